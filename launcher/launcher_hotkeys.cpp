// The launcher's hotkey lists: the model holds each action's list as text, config.ini's [KeyMap]
// holds the same text, and every edit writes the one line it changed through the INI key/value
// writer so that the player's other lines stay as they were.
#include "launcher/launcher_hotkeys.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "input/ini_text.h"
#include "launcher/launcher_ini_kv.h"

// The index is the action number: it also selects the entry in kHotkeyDef and in the model's
// hotkey_labels, so the arrays must keep the same order. The strings are the keys looked up and
// written in config.ini, so renaming one orphans the player's existing line.
const char *const kHotkeyKey[LM_HOTKEYS] = {
    "Fullscreen",    "Reset",          "Pause",         "PauseDimmed",   "Turbo",
    "WindowBigger",  "WindowSmaller",  "VolumeUp",      "VolumeDown",    "DisplayPerf",
    "ToggleRenderer", "SolarBrighter", "SolarDimmer",   "SolarLive",     "Rewind",
    "SaveStateMenu", "OpenLauncher",   "TurboToggle",   "QuickSave",     "QuickLoad",
    "Scanlines",     "ReplayRecord",   "AnalogMode",    "RuntimeMenu",   "SwapControllerPorts",
    "MouseCapture",  "CaptureMark",
};

// Default lists by action index; an empty string means the action starts without a key.
const char *const kHotkeyDef[LM_HOTKEYS] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab",      "",         "",         "Keypad +", "Keypad -",
    "F",          "R",      "",        "",   "",         "F8",       "F7",       "Ctrl+L",   "F9",
    "F5",         "Shift+F5", "F6",    "F12", "F3",      "F1",       "Ctrl+F6",  "Ctrl+F10", "Ctrl+M",
};

namespace {

using ini_text::copy_cut;
using ini_text::equals_nocase;
using ini_text::starts_nocase;

// Positions of "Fullscreen" and "OpenLauncher" in kHotkeyKey, to be changed along with any
// reordering of that table.
constexpr int kFullscreen = 0;
constexpr int kOpenLauncher = 16;
constexpr size_t kListCap = 259;
constexpr char kUnbound[] = "(unbound)";

bool valid_action(int action) { return action >= 0 && action < LM_HOTKEYS; }

// Falls back to a config.ini in the working directory when the global path is null or empty.
const char *config_path()
{
    return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}

// A model without a system, or a system without an id, counts as not PS1 and gets the shared
// defaults.
bool is_psx(const LauncherModel *model)
{
    const LauncherSystemProfile *system = model->media.system;
    return system && system->id && std::strcmp(system->id, "psx") == 0;
}

// The PS1 keeps F11 and Ctrl+F (its own habits) beside the shared launcher's bindings.
const char *default_list(const LauncherModel *model, int action)
{
    if (is_psx(model) && action == kFullscreen) return "F11,Alt+Return,Ctrl+F";
    if (is_psx(model) && action == kOpenLauncher) return "Ctrl+L,F10";
    return kHotkeyDef[action];
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters, so it lives no longer than they do.
std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// An empty token, "None" and the display text "(unbound)" all stand for no key, in any letter
// case.
bool means_nothing(std::string_view token)
{
    return token.empty() || equals_nocase(token, "None") || equals_nocase(token, kUnbound);
}

// Leaves out empty for key 0 or a key SDL has no name for; callers take that as "no binding".
// Modifiers go in the fixed order Ctrl, Alt, Shift, so Shift and Ctrl with F5 become
// "Ctrl+Shift+F5".
void format_hotkey(u32 key, u32 mods, char out[LAUNCHER_HOTKEY_TOKEN_CAP])
{
    out[0] = '\0';
    if (key == 0) return;
    const char *name = SDL_GetKeyName(static_cast<SDL_Keycode>(key));
    if (!name || !name[0]) return;
    std::string token;
    if (mods & LAUNCHER_HOTKEY_MOD_CTRL) token += "Ctrl+";
    if (mods & LAUNCHER_HOTKEY_MOD_ALT) token += "Alt+";
    if (mods & LAUNCHER_HOTKEY_MOD_SHIFT) token += "Shift+";
    token += name;
    copy_cut(out, LAUNCHER_HOTKEY_TOKEN_CAP, token);
}

// Reverses format_hotkey, answering 0 when SDL doesn't know the key name. It strips known prefixes
// instead of splitting at '+', because names such as "Keypad +" contain that character themselves.
int hotkey_token(const char *text, u32 *key, u32 *mods)
{
    char buffer[LAUNCHER_HOTKEY_TOKEN_CAP];
    copy_cut(buffer, sizeof buffer, text ? text : "");
    std::string_view rest = trim_blanks(buffer);
    static const struct {
        std::string_view prefix;
        u32 mask;
    } kPrefixes[] = {{"Ctrl+", LAUNCHER_HOTKEY_MOD_CTRL},
                     {"Alt+", LAUNCHER_HOTKEY_MOD_ALT},
                     {"Shift+", LAUNCHER_HOTKEY_MOD_SHIFT}};
    u32 mask = 0;
    // Goes round until a full pass strips nothing, so prefixes may come in any order:
    // "Shift+Ctrl+A" and "Ctrl+Shift+A" give the same mask.
    for (bool matched = true; matched;) {
        matched = false;
        for (const auto &p : kPrefixes)
            if (starts_nocase(rest, p.prefix)) {
                rest.remove_prefix(p.prefix.size());
                mask |= p.mask;
                matched = true;
            }
    }
    const std::string name(trim_blanks(rest));
    *key = static_cast<u32>(SDL_GetKeyFromName(name.c_str()));
    *mods = mask;
    return *key != 0;
}

void set_model_text(LauncherModel *model, int action, std::string_view list)
{
    copy_cut(model->hotkey_labels[action], sizeof model->hotkey_labels[action], list.empty() ? kUnbound : list);
}

// An emptied list is stored as "None" rather than left blank, so that the file states outright
// that the action has no key; without a line, reload_hotkey_display would leave the default in
// place.
void write_list(LauncherModel *model, int action, const std::string &list)
{
    launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[action], list.empty() ? "None" : list.c_str());
    set_model_text(model, action, list);
}

// One [KeyMap] line "key = value # comment": sets the action it names, ignores anything else.
void read_keymap_line(LauncherModel *model, std::string_view line)
{
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = trim_blanks(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    // The comment goes before the trimming, so "F5 # save" ends up as "F5"; without a '#', find
    // answers npos and the whole value stays.
    value = value.substr(0, value.find('#'));
    value = trim_blanks(value);
    for (int action = 0; action < LM_HOTKEYS; ++action)
        if (equals_nocase(key, kHotkeyKey[action])) {
            set_model_text(model, action, means_nothing(value) ? kUnbound : value);
            return;
        }
}

// Only lines under a [KeyMap] header count, whatever its letter case. The section may occur more
// than once, and a later line for the same action replaces an earlier one.
void read_keymap_sections(LauncherModel *model, std::string_view text)
{
    bool in_keymap = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moves past the line before it is examined, since the continue below would otherwise loop
        // on it for ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && (blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // For "[KeyMap]" the bracket is at 7, giving 6 characters; with no closing bracket the
            // count is huge and substr stops at the line's end.
            const std::string_view name = line.substr(1, line.find(']') - 1);
            in_keymap = equals_nocase(name, "KeyMap");
        } else if (in_keymap) {
            read_keymap_line(model, line);
        }
    }
}

} // namespace

// Fills in every default first and then lets the file override them, so a missing file or line
// leaves the default showing.
void reload_hotkey_display(LauncherModel *model)
{
    if (!model) return;
    for (int action = 0; action < LM_HOTKEYS; ++action)
        copy_cut(model->hotkey_labels[action], sizeof model->hotkey_labels[action], default_list(model, action));
    size_t size = 0;
    char *text = read_whole(config_path(), &size);
    if (!text) return;
    read_keymap_sections(model, std::string_view(text, size));
    // The labels hold copies by now, so the file's buffer can go.
    std::free(text);
}

// Splits the label at commas and packs the real tokens from out[0] on, so "F11,,Ctrl+F" fills two
// slots. Entries past the returned count are left unwritten.
int launcher_binds_hotkey_slots(const LauncherModel *model, int action,
                                char out[LAUNCHER_HOTKEY_SLOTS][LAUNCHER_HOTKEY_TOKEN_CAP])
{
    if (!model || !valid_action(action)) return 0;
    std::string_view list = model->hotkey_labels[action];
    int count = 0;
    while (count < LAUNCHER_HOTKEY_SLOTS) {
        const size_t comma = list.find(',');
        const std::string_view token = trim_blanks(list.substr(0, comma));
        if (!means_nothing(token)) copy_cut(out[count++], LAUNCHER_HOTKEY_TOKEN_CAP, token);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return count;
}

// Replaces one binding and rewrites the whole list. A slot equal to the current count appends, a
// higher one is ignored, and key 0 removes the slot so that later ones move up.
void launcher_binds_set_hotkey_slot(LauncherModel *model, int action, int slot, u32 key, u32 mods)
{
    if (!model || !valid_action(action) || slot < 0 || slot >= LAUNCHER_HOTKEY_SLOTS) return;
    char tokens[LAUNCHER_HOTKEY_SLOTS][LAUNCHER_HOTKEY_TOKEN_CAP];
    const int count = launcher_binds_hotkey_slots(model, action, tokens);
    if (slot > count) return;
    char fresh[LAUNCHER_HOTKEY_TOKEN_CAP];
    format_hotkey(key, mods, fresh);
    std::string list;
    // The second condition gives one extra round when appending; that round takes fresh, so the
    // unfilled tokens[count] is never read.
    for (int i = 0; i < count || i == slot; ++i) {
        const char *text = i == slot ? fresh : tokens[i];
        if (!text[0]) continue;
        if (!list.empty()) list += ',';
        list += text;
    }
    write_list(model, action, list.substr(0, kListCap));
}

// Replaces the action's whole list with this one binding; key 0 leaves it unbound.
void launcher_binds_set_hotkey(LauncherModel *model, int action, u32 key, u32 mods)
{
    if (!model || !valid_action(action)) return;
    char token[LAUNCHER_HOTKEY_TOKEN_CAP];
    format_hotkey(key, mods, token);
    write_list(model, action, token);
}

// Compares parsed keys and modifiers, so spelling and prefix order don't matter. Text that names
// no key equals nothing, not even another unbound entry.
int launcher_binds_hotkeys_equal(const char *a, const char *b)
{
    u32 key_a = 0, mods_a = 0, key_b = 0, mods_b = 0;
    if (!hotkey_token(a, &key_a, &mods_a) || !hotkey_token(b, &key_b, &mods_b)) return 0;
    return key_a == key_b && mods_a == mods_b;
}

// Bit n of mask stands for action n: 0x10001 resets Fullscreen (0) and OpenLauncher (16). Any key
// capture in progress ends, even with an empty mask.
void launcher_binds_reset_hotkeys(LauncherModel *model, u32 mask)
{
    if (!model) return;
    model->capture.hotkey_capturing = false;
    for (int action = 0; action < LM_HOTKEYS; ++action) {
        if (!(mask & (1u << action))) continue;
        const char *list = default_list(model, action);
        launcher_ini_kv_write(config_path(), "KeyMap", kHotkeyKey[action], list[0] ? list : "None");
    }
    // Rereads the file instead of setting labels one by one, which also refreshes the actions
    // outside the mask.
    reload_hotkey_display(model);
}
