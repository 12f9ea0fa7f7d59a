// The README's key tables against the bindings a fresh start has: every default hotkey and every
// default pad key of player 1 appears in the row of its action.
#include <SDL2/SDL.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/host_keymap.h"
#include "input/psx_keybinds.h"

namespace {

// The rows of the README's tables ("|" lines) in its "Keys" section.
std::vector<std::string> key_table_rows()
{
    // A file that can't be opened gives no rows, which the tests' checks for empty results turn
    // into failures.
    std::ifstream in(PSX_README);
    std::vector<std::string> rows;
    bool in_keys = false;
    for (std::string line; std::getline(in, line);) {
        // Every heading line decides anew, so the section ends at the next heading without "
        // Keys", even a deeper one.
        if (line.rfind("#", 0) == 0) in_keys = line.find(" Keys") != std::string::npos;
        if (in_keys && line.rfind("|", 0) == 0) rows.push_back(line);
    }
    return rows;
}

// The row that names the action in backticks, or "".
std::string row_of(const std::vector<std::string> &rows, const std::string &name)
{
    // The first match wins. The backticks on both sides keep a name from matching inside a longer
    // one.
    for (const std::string &row : rows)
        if (row.find("`" + name + "`") != std::string::npos) return row;
    return {};
}

// Modifiers are joined in the fixed order Ctrl, Alt, Shift, so the README must write them that
// way: a key listed as "Shift+Ctrl+" would not be found.
std::string key_text(const HostKeyBinding &binding)
{
    std::string text;
    if (binding.modifiers & HOST_KEYMAP_MOD_CTRL) text += "Ctrl+";
    if (binding.modifiers & HOST_KEYMAP_MOD_ALT) text += "Alt+";
    if (binding.modifiers & HOST_KEYMAP_MOD_SHIFT) text += "Shift+";
    return text + SDL_GetKeyName(static_cast<SDL_Keycode>(binding.keycode));
}

TEST(ReadmeKeys, EveryDefaultHotkeyIsInTheRowOfItsAction)
{
    const std::vector<std::string> rows = key_table_rows();
    ASSERT_FALSE(rows.empty()) << "no key table in the README's Keys section";
    host_keymap_load(nullptr);
    for (int action = 0; action < HOST_KEYMAP_ACTION_COUNT; ++action) {
        const std::string name = host_keymap_action_name(action);
        const std::string row = row_of(rows, name);
        ASSERT_FALSE(row.empty()) << "no row for " << name;
        const HostKeymapEntry *entry = host_keymap_entry(action);
        // An action without a default key fails here, and every one of its bindings must stand in
        // the same row.
        ASSERT_GT(entry->count, 0u) << name;
        for (u32 i = 0; i < entry->count; ++i)
            EXPECT_NE(row.find("`" + key_text(entry->bindings[i]) + "`"), std::string::npos)
                << name << " " << key_text(entry->bindings[i]) << " in: " << row;
    }
}

TEST(ReadmeKeys, EveryDefaultPadKeyIsInTheRowOfItsButton)
{
    const std::vector<std::string> rows = key_table_rows();
    psx_keybinds_reset();
    for (int button = 0; button < psx_keybinds_button_count(); ++button) {
        const int code = psx_keybinds_get_button(1, button);
        // Code 0 marks a button without a key, which needs no row. Unlike hotkeys, pad buttons may
        // be unbound.
        if (code == 0) continue;
        const std::string name = psx_keybinds_button_name(button);
        const std::string row = row_of(rows, name);
        ASSERT_FALSE(row.empty()) << "no row for " << name;
        const std::string key = psx_keybinds_control_name(code);
        EXPECT_NE(row.find("`" + key + "`"), std::string::npos) << name << " " << key << " in: " << row;
    }
}

} // namespace
