// keybinds.ini: where it lives, how it is read over the binding tables and how it is written from
// them, and the names of controls in it.
#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "input/ini_text.h"
#include "input/psx_keybinds_internal.h"
#include "input/psx_keybinds_text.h"

namespace fs = std::filesystem;

namespace keybinds {
namespace {

// Loads and saves the keyboard bindings as text. psx_keybinds_init derives the path, then either
// writes a missing file from the current tables or reads the existing one: read_ini_line turns a
// line into a section or a key with two codes, and Reader stores those in the shared binding
// tables under the section last opened. Saving builds the full text from the same tables and
// replaces the file. s_ini_path and s_path_refused carry the outcome of init to later saves, so
// init must run first for a save to land beside the executable.
constexpr std::size_t kMaxPathChars = 1023;
constexpr std::size_t kMaxNameChars = 31;
// A written file is about 4 KB; anything far larger is not a bindings file.
constexpr std::uint64_t kMaxFileBytes = 1u << 20;

std::string s_ini_path;   // empty until a path was derived
// Separate from the empty path, which alone would let a save fall back to the current folder.
bool s_path_refused = false;

// Entries carry no newline; file_text adds it. Each must start with # so that the reader skips it.
const char *const kHeader[] = {
    "# Quillfern Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit values, then start the game again to use them.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
    "# Each input accepts an optional SECOND binding after a comma - both",
    "# assert the input:  cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
    "#",
    "# Every player slot defaults to the same keyboard map. Rebind per slot",
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
};

const char *const kGunconComments[] = {
    "# GunCon light gun (a player whose device is \"guncon\"). The pointer",
    "# aims. a / b are the gun's side buttons (A left side, B right side).",
    "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).",
    "# offscreen_shot: held, no light AND trigger: one press fires off-screen (reload).",
};

struct Alias {
    const char *name;
    int code;
};

// Searched after SDL's own names, with the input lower-cased, so entries must be lower case to
// match.
const Alias kAliases[] = {
    {"enter", 40},      {"return", 40},      {"tab", 43},         {"space", 44},       {"lshift", 225},
    {"rshift", 229},    {"lctrl", 224},      {"rctrl", 228},      {"lalt", 226},       {"ralt", 230},
    {"backslash", 49},  {"escape", 41},      {"esc", 41},         {"backspace", 42},   {"none", 0},
    {"", 0},            {"mouse1", 513},     {"mouse2", 514},     {"mouse3", 515},     {"mouse4", 516},
    {"mouse5", 517},    {"lmb", 513},        {"mouse left", 513}, {"mmb", 514},        {"mouse middle", 514},
    {"rmb", 515},       {"mouse right", 515}, {"mouse x1", 516},  {"mouse x2", 517},
};

// Indexed by code minus 513. Their lower-case forms are in kAliases, which is how a written name
// reads back to the same code.
const char *const kMouseNames[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

using ini_text::lower;
using ini_text::trim;

// The file beside the executable: after a trailing separator, inside a folder the path names, in
// the path's own folder, or in the current folder for a bare name.
std::string derive_path(const char *exe_path)
{
    if (!exe_path || !exe_path[0]) return "keybinds.ini";
    const std::string p = exe_path;
    std::string prefix;
    std::error_code ec;
    // The folder test comes before the split at the last slash; otherwise a folder given as
    // /opt/game would put the file in /opt. An executable /opt/game/run gives
    // /opt/game/keybinds.ini.
    if (p.back() == '/' || p.back() == '\\') {
        prefix = p;
    } else if (fs::is_directory(p, ec)) {
        prefix = p + "/";
    } else if (const std::size_t slash = p.find_last_of("/\\"); slash != std::string::npos) {
        prefix = p.substr(0, slash + 1);
    }
    return prefix + "keybinds.ini";
}

// Session rows are not written, only the players' own primaries and alternates and the light-gun
// actions.
std::string file_text()
{
    std::string text;
    char line[160];
    for (const char *h : kHeader) text.append(h).append("\n");
    text.append("\n");
    for (int p = 0; p < kPlayers; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text.append(line);
        for (int i = 0; i < kButtons; ++i) {
            const int alt = s_alt_binds[p][i];
            // The comma appears only with an alternate; a default cross gives "cross     = X". An
            // unbound primary with an alternate is written as None before the comma, which keeps
            // the two in their places.
            if (alt != 0)
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kInputs[i].key, psx_keybinds_control_name(s_binds[p][i]),
                              psx_keybinds_control_name(alt));
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", kInputs[i].key, psx_keybinds_control_name(s_binds[p][i]));
            text.append(line);
        }
        text.append("\n");
    }
    text.append("[guncon]\n");
    for (const char *c : kGunconComments) text.append(c).append("\n");
    for (int a = 0; a < kGunconActions; ++a) {
        if (s_guncon[a][1] != 0)
            std::snprintf(line, sizeof line, "%-14s = %s, %s\n", s_guncon_names[a], psx_keybinds_control_name(s_guncon[a][0]),
                          psx_keybinds_control_name(s_guncon[a][1]));
        else
            std::snprintf(line, sizeof line, "%-14s = %s\n", s_guncon_names[a], psx_keybinds_control_name(s_guncon[a][0]));
        text.append(line);
    }
    text.append("\n");
    return text;
}

// Unwritable places are skipped without a message; a missing folder is not created.
void write_file(const std::string &path)
{
    const fs::path target(path);
    std::error_code ec;
    // A bare file name has no parent and skips this test, so it goes to the current folder.
    if (target.has_parent_path() && !fs::is_directory(target.parent_path(), ec)) return;
    if (QuillfernV4::replace_config_file(target, file_text())) std::fprintf(stderr, "[Keybinds] Wrote %s\n", path.c_str());
}

// Under kNone, values are dropped; that covers lines before the first section and those in unknown
// sections.
enum class Section { kNone, kPlayer, kGuncon };

// Holds the open section between lines, so lines must be fed in file order.
struct Reader {
    Section section = Section::kNone;
    int player = 0; // 0-based, for kPlayer

    void open_section(const std::string &name)
    {
        // This is -1 for [guncon] and unknown names; store indexes with it only under kPlayer,
        // where it is 0 or more. Section names are matched in their exact case, unlike keys.
        player = player_of_section(name);
        section = name == "guncon" ? Section::kGuncon : player >= 0 ? Section::kPlayer : Section::kNone;
    }

    // Overwrites without removing the code from other inputs, unlike the setters. That keeps the
    // default arrows on both the pad directions and the left stick after a load. A key given twice
    // keeps its last value, and unknown keys are ignored.
    void store(const std::string &key, int primary, int alternate)
    {
        if (section == Section::kPlayer) {
            const int input = input_of_key(key);
            if (input < 0) return;
            s_binds[player][input] = primary;
            s_alt_binds[player][input] = alternate;
        } else if (section == Section::kGuncon) {
            for (int a = 0; a < kGunconActions; ++a) {
                if (key == s_guncon_names[a]) {
                    s_guncon[a][0] = primary;
                    s_guncon[a][1] = alternate;
                }
            }
        }
    }

    void line(std::string_view raw)
    {
        const IniLine parsed = read_ini_line(raw);
        if (parsed.kind == IniLine::Kind::kSection)
            open_section(parsed.name);
        else if (parsed.kind == IniLine::Kind::kValue)
            store(parsed.name, parsed.primary, parsed.alternate);
    }
};

// A player left with no primary at all gets the default row back (its alternates stay).
void restore_empty_players()
{
    // Only a row whose primaries are all 0 qualifies, so unbinding some inputs in the file is
    // respected.
    for (int p = 0; p < kPlayers; ++p) {
        bool any = false;
        for (int i = 0; i < kButtons; ++i) any = any || s_binds[p][i] != 0;
        if (!any) std::memcpy(s_binds[p], kDefaultRow, sizeof kDefaultRow);
    }
}

void read_file(const std::string &path)
{
    std::string text;
    std::string why;
    // The whole text is read before any table changes, so a failed read leaves the bindings as
    // they were.
    if (!psx::read_input_file(path, kMaxFileBytes, text, &why)) {
        std::fprintf(stderr, "[Keybinds] Cannot read %s (%s); bindings unchanged\n", path.c_str(), why.c_str());
        return;
    }
    // Player rows get no such reset: inputs the file does not mention keep their current codes.
    reset_guncon();
    Reader reader;
    for_each_line(text, [&reader](std::string_view raw) { reader.line(raw); });
    // Must follow the last line, since a row can only be judged empty once its whole section has
    // been stored.
    restore_empty_players();
    std::fprintf(stderr, "[Keybinds] Loaded %s\n", path.c_str());
}

void load_or_create(const std::string &path)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // Tested before ec, because a missing file may set ec as well and would then not be created.
    // symlink_status does not follow links, so a dangling link counts as existing and is not
    // written over.
    if (status.type() == fs::file_type::not_found) {
        write_file(path);
        return;
    }
    if (ec) return;
    read_file(path);
}

} // namespace

// Blank lines, comments and lines without = return out as constructed. "Cross = X, Mouse1" gives
// the name cross, primary 27 and alternate 513.
IniLine read_ini_line(std::string_view raw)
{
    IniLine out;
    const std::string_view text = trim(raw.substr(0, kMaxLineChars));
    if (text.empty() || text.front() == '#' || text.front() == ';') return out;
    if (text.front() == '[') {
        const std::string_view inner = text.substr(1);
        out.kind = IniLine::Kind::kSection;
        // Text after the bracket is ignored; without a closing bracket, the rest of the line is
        // the name.
        out.name = inner.substr(0, inner.find(']'));
        return out;
    }
    // Splits at the first =, so the equals key can itself be a value, as in "cross = =".
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return out;
    out.kind = IniLine::Kind::kValue;
    out.name = lower(trim(text.substr(0, eq)));
    const std::string_view value = trim(text.substr(eq + 1));
    const std::size_t comma = value.find(',');
    // Without a comma, the position is npos and the whole value is the primary.
    const std::string primary(trim(value.substr(0, comma)));
    const std::string alternate(comma == std::string_view::npos ? std::string_view() : trim(value.substr(comma + 1)));
    // An unknown name gives 0, so a misspelt key unbinds the input instead of keeping its former
    // code.
    out.primary = psx_keybinds_control_from_name(primary.c_str());
    out.alternate = psx_keybinds_control_from_name(alternate.c_str());
    return out;
}

// Compares against the same names file_text writes; the result is 0-based, so player2 gives 1, and
// player6 gives -1.
int player_of_section(std::string_view name)
{
    for (int p = 0; p < kPlayers; ++p) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "player%d", p + 1);
        if (name == expected) return p;
    }
    return -1;
}

// Expects a key already lower-cased, as read_ini_line delivers it.
int input_of_key(std::string_view key)
{
    for (int i = 0; i < kButtons; ++i)
        if (key == kInputs[i].key) return i;
    return -1;
}

int default_code(int input)
{
    return input >= 0 && input < kButtons ? kDefaultRow[input] : 0;
}

} // namespace keybinds

using namespace keybinds;

extern "C" {

void psx_keybinds_init(const char *exe_path)
{
    std::string path = derive_path(exe_path);
    // A path of exactly 1,023 characters still passes.
    if (path.size() > kMaxPathChars) {
        // Drops a path from an earlier call, so that no later save goes to the old place.
        s_ini_path.clear();
        s_path_refused = true;
        std::fprintf(stderr, "[Keybinds] Path of %zu characters refused (at most %zu); keybinds.ini not used\n",
                     path.size(), kMaxPathChars);
        return;
    }
    s_ini_path = std::move(path);
    s_path_refused = false;
    // The tables are not reset first, so bindings set before this call stay unless the file
    // replaces them, and go into a newly created file.
    load_or_create(s_ini_path);
}

void psx_keybinds_save(void)
{
    // Must come before the fallback below, since a refused path leaves s_ini_path empty too.
    if (s_path_refused) return;
    write_file(s_ini_path.empty() ? std::string("keybinds.ini") : s_ini_path);
}

const char *psx_keybinds_control_name(int code)
{
    if (code >= PSX_KEYBINDS_MOUSE1 && code <= PSX_KEYBINDS_MOUSE5) return kMouseNames[code - PSX_KEYBINDS_MOUSE1];
    if (code < 1 || code > 511) return "None";
    const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    // SDL answers with an empty string for a scancode it has no name for.
    return name && name[0] ? name : "None";
}

int psx_keybinds_control_from_name(const char *name)
{
    if (!name) return 0;
    if (name[0]) {
        const SDL_Scancode scancode = SDL_GetScancodeFromName(name);
        if (scancode != SDL_SCANCODE_UNKNOWN) return scancode;
    }
    // The cut at 31 characters cannot cause a false match, because every alias is shorter. "LMB"
    // is not an SDL key name, becomes lmb here and gives 513.
    const std::string key = lower(std::string_view(name).substr(0, kMaxNameChars));
    for (const Alias &alias : kAliases) {
        if (key == alias.name) return alias.code;
    }
    return 0;
}

// The file on disk is left alone. Until the next init, a save goes to the current folder.
void psx_keybinds_reset(void)
{
    reset_binding_tables();
    s_ini_path.clear();
    s_path_refused = false;
}

} // extern "C"
