// The launcher's side of the player's settings that the game session needs at start: device words
// as the launcher's input sources and back, the registered settings as text, and the merge of
// settings.toml's registered values into a settings record.
#pragma once

#include <filesystem>
#include <string>

#include "config/user_settings.h"

namespace QuillfernV4 {

// 0 none, 1 keyboard, 2 gamepad (any other word), 3 mouse, 4 GunCon (the last two only when
// allowed, else gamepad); the word is compared without surrounding blanks and case.
int launcher_source_from_device(const std::string &device, bool mouse_allowed, bool guncon_allowed);

// "none", "keyboard", the current word when it is a gamepad's (else "gamepad"), "mouse", "guncon".
std::string launcher_device_from_source(int kind, const std::string &current, bool mouse_allowed,
                                        bool guncon_allowed);

} // namespace QuillfernV4

// A number in general notation with 17 significant digits (as a stream with precision 17).
std::string player_setting_text(double value);

// The setting "section.key" of settings as text, and whether settings sets it: the typed keys
// (video.fast_boot, video.bios_hle, video.low_latency_input, video.fov_scale, controller.mouse_capture,
// controller.mouse_sensitivity, memcard.dir) from their fields, the others from the registered map.
bool player_setting_typed_get(const QuillfernV4::UserSettings &settings, const std::string &id, std::string &text);

// Reads the settings file again and copies its registered player settings and the typed keys above
// into settings.
void player_settings_merge(const std::filesystem::path &settings_path, QuillfernV4::UserSettings &settings);
