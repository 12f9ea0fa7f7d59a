// The hotkey bindings of config.ini's [KeyMap] section. The launcher writes the file; we read it
// as outside input (size-capped, regular files only) and fall back to the defaults for every
// action the file does not name.
#include "input/host_keymap.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/input_file.h"
#include "host/program_paths.h"
#include "input/ini_text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxFileBytes = 256u << 10;
// The longest piece handed to the reader at once, newline included: a 512-byte buffer less its
// terminator.
constexpr std::size_t kLineChars = 511;
constexpr std::size_t kValueChars = 255;

// Indexed by action number, so the order must follow the HOST_KEYMAP_ constants. These are also
// the names that config.ini has to use, compared without regard to case.
const char *const kNames[HOST_KEYMAP_ACTION_COUNT] = {
    "Fullscreen", "Turbo",   "VolumeUp",     "VolumeDown", "DisplayPerf",  "Rewind",
    "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark", "OpenLauncher", "MouseCapture",
    "ReplayRecord", "RuntimeMenu", "SwapControllerPorts", "AnalogMode", "QuickSave", "QuickLoad",
    "ReinsertDisc",
};

struct Default {
    int action;
    HostKeyBinding binding;
};

constexpr u32 kCtrl = HOST_KEYMAP_MOD_CTRL;
constexpr u32 kAlt = HOST_KEYMAP_MOD_ALT;
constexpr u32 kShift = HOST_KEYMAP_MOD_SHIFT;

// Each row holds keycode, SDL scancode and modifiers. An action may have several rows, and their
// order counts: host_keymap_label shows only the first, so Fullscreen reads F11 and not
// Alt+Return.
const Default kDefaults[] = {
    {HOST_KEYMAP_FULLSCREEN, {SDLK_F11, 68, 0}},
    {HOST_KEYMAP_FULLSCREEN, {SDLK_RETURN, 40, kAlt}},
    {HOST_KEYMAP_FULLSCREEN, {SDLK_f, 9, kCtrl}},
    {HOST_KEYMAP_TURBO, {SDLK_TAB, 43, 0}},
    {HOST_KEYMAP_VOLUME_UP, {SDLK_KP_PLUS, 87, 0}},
    {HOST_KEYMAP_VOLUME_DOWN, {SDLK_KP_MINUS, 86, 0}},
    {HOST_KEYMAP_DISPLAY_PERF, {SDLK_f, 9, 0}},
    {HOST_KEYMAP_REWIND, {SDLK_F8, 65, 0}},
    {HOST_KEYMAP_SAVE_STATE_MENU, {SDLK_F7, 64, 0}},
    {HOST_KEYMAP_SCANLINES, {SDLK_F6, 63, 0}},
    {HOST_KEYMAP_TURBO_TOGGLE, {SDLK_F9, 66, 0}},
    {HOST_KEYMAP_CAPTURE_MARK, {SDLK_m, 16, kCtrl}},
    {HOST_KEYMAP_OPEN_LAUNCHER, {SDLK_l, 15, kCtrl}},
    {HOST_KEYMAP_OPEN_LAUNCHER, {SDLK_F10, 67, 0}},
    {HOST_KEYMAP_MOUSE_CAPTURE, {SDLK_F10, 67, kCtrl}},
    {HOST_KEYMAP_REPLAY_RECORD, {SDLK_F12, 69, 0}},
    {HOST_KEYMAP_RUNTIME_MENU, {SDLK_F1, 58, 0}},
    {HOST_KEYMAP_SWAP_CONTROLLER_PORTS, {SDLK_F6, 63, kCtrl}},
    {HOST_KEYMAP_ANALOG_MODE, {SDLK_F3, 60, 0}},
    {HOST_KEYMAP_QUICK_SAVE, {SDLK_F5, 62, 0}},
    {HOST_KEYMAP_QUICK_LOAD, {SDLK_F5, 62, kShift}},
    {HOST_KEYMAP_REINSERT_DISC, {SDLK_c, 6, kCtrl}},
};

// The live table. An entry with count 0 is either untouched or, with emptied set, deliberately
// left without a key by the file; apply_defaults fills only the first kind.
HostKeymapEntry s_actions[HOST_KEYMAP_ACTION_COUNT];

// The groups present in a modifier mask, each as its whole group mask.
u32 groups_of(u32 modifiers)
{
    // One bit of a group is enough to yield the whole group, so the left and the right key of a
    // modifier compare equal. Bits outside the three groups, such as Num Lock, drop out and cannot
    // spoil a match.
    u32 out = 0;
    for (u32 group : {kCtrl, kAlt, kShift})
        if (modifiers & group)
            out |= group;
    return out;
}

bool same_groups(u32 a, u32 b) { return groups_of(a) == groups_of(b); }

const HostKeymapEntry *entry(int action)
{
    return action >= 0 && action < HOST_KEYMAP_ACTION_COUNT ? &s_actions[action] : nullptr;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && ini_text::lower(s.substr(0, prefix.size())) == ini_text::lower(prefix);
}

// "Shift+", "Ctrl+" and "Alt+" in any number and order, then an SDL key name.
void add_piece(HostKeymapEntry &action, std::string_view piece)
{
    u32 modifiers = 0;
    // Passes are repeated until one strips nothing, so order does not matter. For "Ctrl+Shift+F5"
    // the first pass removes "Ctrl+", the second "Shift+", and the third finds no prefix and ends
    // with "F5".
    for (bool more = true; more;) {
        more = false;
        for (auto [prefix, group] : {std::pair{"shift+", kShift}, std::pair{"ctrl+", kCtrl}, std::pair{"alt+", kAlt}}) {
            if (starts_with_nocase(piece, prefix)) {
                piece.remove_prefix(std::strlen(prefix));
                modifiers |= group;
                more = true;
            }
        }
    }
    const std::string name(ini_text::trim(piece));
    const SDL_Keycode keycode = SDL_GetKeyFromName(name.c_str());
    if (keycode == SDLK_UNKNOWN) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
        return;
    }
    // Keys beyond the limit are dropped silently; the ones listed first are kept.
    if (action.count >= HOST_KEYMAP_MAX_BINDINGS)
        return;
    // The scancode is looked up by the same name and is 0 if SDL knows none. Such a binding still
    // matches events by keycode, but host_keymap_down skips it.
    action.bindings[action.count++] = {(u32)keycode, (u32)SDL_GetScancodeFromName(name.c_str()), modifiers};
}

bool adds_nothing(std::string_view piece)
{
    const std::string l = ini_text::lower(piece);
    return piece.empty() || l == "(unbound)" || l == "none";
}

int action_named(std::string_view name)
{
    const std::string l = ini_text::lower(name);
    for (int i = 0; i < HOST_KEYMAP_ACTION_COUNT; ++i)
        if (l == ini_text::lower(kNames[i]))
            return i;
    return -1;
}

void keymap_line(int action, std::string_view value)
{
    HostKeymapEntry &a = s_actions[action];
    // The entry is cleared first, so when the file names an action twice the last line replaces
    // the earlier one instead of adding to it.
    a = HostKeymapEntry{};
    value = value.substr(0, kValueChars);
    std::size_t start = 0;
    // Without another comma the piece runs to the end and start becomes size + 1, which ends the
    // loop. An empty piece, as in "F5,,F6", is skipped by adds_nothing.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos)
            comma = value.size();
        const std::string_view piece = ini_text::trim(value.substr(start, comma - start));
        if (!adds_nothing(piece))
            add_piece(a, piece);
        start = comma + 1;
    }
    // True for "none", for an empty value and for a line with only unknown keys. It keeps
    // apply_defaults from giving the action its default keys back.
    a.emptied = a.count == 0;
}

// Takes the text line by line and remembers between calls whether the current section is [KeyMap].
// Bindings in other sections, or before the first header, are ignored.
class Reader {
public:
    void line(std::string_view text)
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (text.empty() || text.front() == '#' || text.front() == ';' || text.front() == '\r' || text.front() == '\n')
            return;
        if (text.front() == '[') {
            const std::size_t close = text.find(']');
            const std::string_view name = text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1);
            // Any other section header turns this off again, and a later [KeyMap] header turns it
            // back on.
            in_keymap_ = ini_text::lower(name) == "keymap";
            return;
        }
        if (!in_keymap_)
            return;
        // Only the first '=' splits the line, so "VolumeUp = =" binds the equals key.
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            return;
        const int action = action_named(ini_text::trim(text.substr(0, eq)));
        if (action >= 0)
            keymap_line(action, ini_text::trim(text.substr(eq + 1)));
    }

private:
    bool in_keymap_ = false;
};

// Lines longer than the reader's buffer are taken in pieces, as a line reader with a 512-byte
// buffer would.
void read_file(const char *path)
{
    std::string text;
    std::string why;
    // A file that cannot be read is no error for the caller: the table stays empty and
    // apply_defaults then fills in every action.
    if (!psx::read_input_file(path, kMaxFileBytes, text, &why)) {
        std::fprintf(stderr, "host_keymap: cannot read %s (%s); default hotkeys\n", path, why.c_str());
        return;
    }
    Reader reader;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        // The newline belongs to its piece, and end is at least one past start, so the loop always
        // advances. A line of 600 characters is read as 511 and then 89, the second part being
        // parsed as a line of its own.
        end = std::min(end, start + kLineChars);
        reader.line(std::string_view(text).substr(start, end - start));
        start = end;
    }
}

void apply_defaults()
{
    // Recorded before any default is added, because adding one raises count. Tested inside the
    // loop instead, Fullscreen would look set by the file after F11 and lose Alt+Return and
    // Ctrl+F.
    bool set_by_file[HOST_KEYMAP_ACTION_COUNT];
    for (int i = 0; i < HOST_KEYMAP_ACTION_COUNT; ++i)
        set_by_file[i] = s_actions[i].count > 0 || s_actions[i].emptied;
    for (const Default &d : kDefaults) {
        HostKeymapEntry &a = s_actions[d.action];
        if (!set_by_file[d.action] && a.count < HOST_KEYMAP_MAX_BINDINGS)
            a.bindings[a.count++] = d.binding;
    }
}

bool regular_file_at(const fs::path &path)
{
    std::error_code ec;
    // The error_code overload returns false for a missing or unreadable path where the other one
    // could throw.
    return fs::is_regular_file(path, ec);
}

const char *word_for(char c)
{
    switch (c) {
    case '\'': case '"': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
    }
}

std::string key_part(u32 keycode)
{
    const char *name = SDL_GetKeyName((SDL_Keycode)keycode);
    if (!name || !*name)
        return "?";
    // Only names of one character are turned into words, so the key "+" becomes "PLUS", which
    // cannot be confused with the "+" that joins modifiers in a label.
    if (name[1] == '\0') {
        if (const char *word = word_for(name[0]))
            return word;
    }
    std::string out(name);
    for (char &c : out) {
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        const unsigned char u = (unsigned char)c;
        // After the change to upper case, whatever lies outside space to 'Z' becomes '?'. This
        // works on bytes, so a letter that takes two bytes in UTF-8 shows as two question marks.
        if (u < 32 || u > 'Z')
            c = '?';
    }
    return out;
}

std::string binding_label(const HostKeyBinding &b)
{
    std::string out;
    if (b.modifiers & kCtrl)
        out += "Ctrl+";
    if (b.modifiers & kAlt)
        out += "Alt+";
    if (b.modifiers & kShift)
        out += "Shift+";
    return out + key_part(b.keycode);
}

// Needed only before host_keymap_load has run. After it, each action either has a binding or is
// marked emptied, and host_keymap_label does not come here for those.
std::string unbound_label(int action)
{
    switch (action) {
    case HOST_KEYMAP_REWIND: return "F8";
    case HOST_KEYMAP_SAVE_STATE_MENU: return "F7";
    case HOST_KEYMAP_MOUSE_CAPTURE: return "Ctrl+F10";
    default: return "";
    }
}

} // namespace

void host_keymap_load(const char *path)
{
    // Clearing the table first keeps bindings of an earlier load from surviving and makes
    // apply_defaults see only what this file set. A null path gives pure defaults.
    for (HostKeymapEntry &a : s_actions)
        a = HostKeymapEntry{};
    if (path)
        read_file(path);
    apply_defaults();
}

void load_host_keymap(const char *exe_path)
{
    // The config.ini beside the executable wins over the one in the working directory. The two are
    // never merged, and with neither present the defaults apply.
    const fs::path beside = sidecar_cfg_path(exe_path, "config.ini");
    if (!beside.empty() && regular_file_at(beside)) {
        host_keymap_load(beside.c_str());
        return;
    }
    host_keymap_load(regular_file_at("config.ini") ? "config.ini" : nullptr);
}

int host_keymap_match_event(int action, u32 keycode, u32 scancode, u32 modifiers)
{
    const HostKeymapEntry *a = entry(action);
    if (!a)
        return 0;
    for (u32 i = 0; i < a->count; ++i) {
        const HostKeyBinding &b = a->bindings[i];
        // Either code is enough, so a binding survives a change of keyboard layout. Scancode 0
        // means unknown and is left out, or unrelated keys without a scancode would match each
        // other.
        const bool key = b.keycode == keycode || (scancode > 0 && b.scancode == scancode);
        // The modifier groups must be equal, not merely contained: Ctrl+F does not trigger a
        // binding on plain F.
        if (key && same_groups(b.modifiers, modifiers))
            return 1;
    }
    return 0;
}

int host_keymap_match(int action, u32 keycode, u32 modifiers)
{
    const HostKeymapEntry *a = entry(action);
    if (!a)
        return 0;
    for (u32 i = 0; i < a->count; ++i)
        if (a->bindings[i].keycode == keycode && same_groups(a->bindings[i].modifiers, modifiers))
            return 1;
    return 0;
}

int host_keymap_down(int action, const u8 *keys, u32 modifiers)
{
    const HostKeymapEntry *a = entry(action);
    if (!a || !keys)
        return 0;
    for (u32 i = 0; i < a->count; ++i) {
        const HostKeyBinding &b = a->bindings[i];
        // keys is indexed by scancode and must hold 512 entries, as SDL's keyboard state does. The
        // bounds keep the lookup inside it and skip bindings without a scancode.
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] && same_groups(b.modifiers, modifiers))
            return 1;
    }
    return 0;
}

const char *host_keymap_label(int action, char *buffer, u32 size)
{
    static char empty[1] = {0};
    if (!buffer || size == 0)
        return empty;
    const HostKeymapEntry *a = entry(action);
    std::string text;
    // Only the first binding is shown. An action that the file emptied gets an empty label, not
    // its default key.
    if (a && a->count > 0)
        text = binding_label(a->bindings[0]);
    else if (a && !a->emptied)
        text = unbound_label(action);
    // A label that is too long is cut to size - 1 characters, so the terminator always fits.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

const char *host_keymap_action_name(int action)
{
    return action >= 0 && action < HOST_KEYMAP_ACTION_COUNT ? kNames[action] : nullptr;
}

// Points into the live table, so what the caller sees changes with the next host_keymap_load. The
// result is null for an action out of range.
const HostKeymapEntry *host_keymap_entry(int action) { return entry(action); }
