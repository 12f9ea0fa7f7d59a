// The launcher's generic keyboard bindings and their keybinds.ini.
#include "launcher/talvikui_keybinds.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "input/ini_text.h"
#include "launcher/tvui_family_binds_internal.h"

namespace {

// Keeps one table of scancodes with a row per player and carries it between memory, a text file
// and a held-button mask. Init settles the path first, then lays the file's lines over the
// built-in values, or writes a file when nothing is there. Setters and the reset change the table
// alone, so a caller has to save afterwards to keep the change. Reading a player looks the table
// up afresh on each call, so a new binding works at once.
constexpr int kPlayers = TALVIKUI_KEYBINDS_PLAYERS;
constexpr int kButtons = TALVIKUI_KEYBINDS_BUTTONS;
constexpr std::size_t kPathCap = 512;
// Twelve characters of name and the terminator need 13 bytes, so the longest folder accepted, 497
// characters, still leaves the joined path whole in 512.
constexpr std::size_t kFileNameRoom = 14;
constexpr std::size_t kLineBuffer = 256;
constexpr char kFileName[] = "keybinds.ini";

struct Button {
    const char *name;
    int index;
};

// Each entry's position equals its index: the name getter looks up by position, while the parser
// and the writer go by the index field, so reordering entries would make them disagree.
const Button s_buttons[kButtons] = {{"a", 0},      {"b", 1},     {"x", 2},     {"y", 3},     {"l", 4},  {"r", 5},
                                    {"start", 6},  {"select", 7}, {"up", 8},   {"down", 9},  {"left", 10},
                                    {"right", 11}, {"l2", 12},    {"r2", 13},  {"l3", 14},   {"r3", 15}};
const s32 s_default_binds[kButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// The pad bit of each button (bit n of the mask), from bit 0 up; l2, r2, l3 and r3 have none.
const int kMaskButton[] = {5, 4, 2, 0, 11, 10, 9, 8, 6, 7, 3, 1};

const char *const kFileHead[] = {
    "# Controller Keybinds",
    "# Edit values to customize. Restart the game to apply.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
    "#",
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than",
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.",
    "#",
    "# Both players default to the same keys. Only a player whose Input",
    "# source is Keyboard reads them, so this is not a conflict unless you",
    "# put BOTH players on the keyboard -- rebind one if you do.",
    "",
};

// Starts with the same numbers as s_default_binds so that the getters work before init; change
// both together, or a reset will differ from a fresh start.
s32 s_binds[kPlayers][kButtons] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};
char s_ini_path[kPathCap];

int row_of(int player) { return player == 2 ? 1 : 0; }

const char *current_path() { return s_ini_path[0] ? s_ini_path : kFileName; }

void choose_path(const char *path)
{
    // Written first so that each early return below leaves a usable name in the working folder.
    std::snprintf(s_ini_path, sizeof s_ini_path, "%s", kFileName);
    if (!path) return;
    const std::string_view text = path;
    const std::size_t separator = text.find_last_of("/\\");
    if (separator == std::string_view::npos) return;
    const std::size_t folder = separator + 1;
    if (folder + kFileNameRoom > kPathCap - 1) return;
    // For "saves/game.ini" the last separator is at 5, so folder is 6 and the result is
    // "saves/keybinds.ini".
    std::snprintf(s_ini_path, sizeof s_ini_path, "%.*s%s", static_cast<int>(folder), path, kFileName);
}

int button_of(std::string_view name)
{
    for (const Button &button : s_buttons)
        if (name == button.name) return button.index;
    return -1;
}

void read_file(std::string_view text)
{
    // No section yet: bindings before a known header, or under an unknown one, are skipped.
    int player = -1;
    tvui_binds_for_each_piece(text, kLineBuffer, [&](std::string_view raw) {
        const std::string_view line = ini_text::trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            const std::string_view name = line.substr(1, close == std::string_view::npos ? line.npos : close - 1);
            player = name == "player1" ? 0 : name == "player2" ? 1 : -1;
            return;
        }
        const std::size_t equals = line.find('=');
        if (player < 0 || equals == std::string_view::npos) return;
        const int button = button_of(ini_text::lower(ini_text::trim(line.substr(0, equals))));
        // An unknown key name yields 0, so a misspelt value unbinds the button instead of leaving
        // its default.
        if (button >= 0) s_binds[player][button] = tvui_key_code_from_name(ini_text::trim(line.substr(equals + 1)));
    });
}

std::string file_text()
{
    std::string text;
    for (const char *line : kFileHead) text.append(line).push_back('\n');
    for (int player = 0; player < kPlayers; ++player) {
        text.append("[player").append(std::to_string(player + 1)).append("]\n");
        char line[96];
        for (const Button &button : s_buttons) {
            // The names come from the same rules the parser reverses; "None" reads back as 0.
            std::snprintf(line, sizeof line, "%-7s = %s\n", button.name, tvui_key_name(s_binds[player][button.index]));
            text.append(line);
        }
        text.push_back('\n');
    }
    return text;
}

} // namespace

extern "C" {

void talvikui_keybinds_init(const char *path)
{
    choose_path(path);
    std::string text;
    if (tvui_binds_read_file(s_ini_path, text)) {
        read_file(text);
        std::printf("[Keybinds] Loaded %s\n", s_ini_path);
    } else if (tvui_binds_file_missing(s_ini_path)) {
        // Reached just when nothing is at the path; a file that exists but cannot be read leaves
        // the current keys in use.
        talvikui_keybinds_save();
    }
}

const s32 (*talvikui_keybinds_get(void))[TALVIKUI_KEYBINDS_BUTTONS] { return s_binds; }

int talvikui_keybinds_button_count(void) { return kButtons; }

const char *talvikui_keybinds_button_name(int index)
{
    return index >= 0 && index < kButtons ? s_buttons[index].name : "?";
}

int talvikui_keybinds_get_button(int player, int index)
{
    return index >= 0 && index < kButtons ? s_binds[row_of(player)][index] : 0;
}

void talvikui_keybinds_set_button(int player, int index, int code)
{
    if (index >= 0 && index < kButtons) s_binds[row_of(player)][index] = code;
}

void talvikui_keybinds_reset_player(int player)
{
    std::memcpy(s_binds[row_of(player)], s_default_binds, sizeof s_default_binds);
}

void talvikui_keybinds_save(void)
{
    if (tvui_binds_replace_file(current_path(), file_text())) std::printf("[Keybinds] Wrote %s\n", current_path());
}

u16 talvikui_keybinds_read_player(const u8 keys[], int player)
{
    if (!keys) return 0;
    u16 mask = 0;
    for (int bit = 0; bit < static_cast<int>(std::size(kMaskButton)); ++bit) {
        const int code = s_binds[row_of(player)][kMaskButton[bit]];
        // The range test keeps the lookup inside the array and skips unbound buttons. With a (bit
        // 3) and start (bit 8) held, mask becomes 8 | 256 = 264.
        if (code > 0 && code < SDL_NUM_SCANCODES && keys[code]) mask = static_cast<u16>(mask | 1u << bit);
    }
    return mask;
}

} // extern "C"
