// Steps 11, 12, 13 and 16 of start-up: settings.toml over the game's values, the memory-card
// folder of "--memcard-dir", the game options and the mods folder, and game mode. The steps
// themselves are in host/startup_phases.h; these are the rules they apply.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"

// Which hotkey pad a code belongs to, in the order of [controller] direct_shortcut's names.
enum HotkeyPad { kHotkeyRewind = 0, kHotkeySaveStateMenu = 1, kHotkeyFastForward = 2, kHotkeyFastForwardToggle = 3 };

// A stored hotkey code as settings.toml gives it: kept when 0, 1..26, 100..111 or above 1000;
// otherwise the pad's default: the game's direct shortcut when it is this pad (1000 plus 2 to the
// power of its button), else with select shortcuts on 1272, 2040 or 1528 (0 for the toggle).
int checked_hotkey_pad(int stored, HotkeyPad pad, int direct_shortcut, int direct_button, bool select_shortcuts);

// Whether settings.toml's [video] fov_scale may be used: finite, above 0 and at most 8.
bool settings_fov_scale_usable(double value);

// The start disc number and the default disc path, from the working roster (the discs this
// program boots), [disc] selected (0 when not set) and whether "--disc" gave a disc.
struct StartDisc {
    s32 number;
    std::filesystem::path default_disc;
};
StartDisc choose_start_disc(const std::vector<std::filesystem::path> &roster, s32 selected, bool disc_given,
                            StartDisc current);

// The file name the game options persist under: the serial ("game" when empty) with its path
// separators replaced by "_", so that it stays inside the memory-card folder, and ".options".
std::filesystem::path game_options_file_name(const std::string &serial);
