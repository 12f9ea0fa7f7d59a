// The launcher's side of the player's settings that the game session needs at start: device words
// as the launcher's input sources and back, the registry of player settings (the typed ones, then
// the registered extra ones), the settings as text both ways, and the merge of settings.toml's
// player settings into a settings record.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "config/player_settings.h"
#include "config/user_settings.h"

namespace QuillfernV4 {

// 0 none, 1 keyboard, 2 gamepad (any other word), 3 mouse, 4 GunCon (the last two only when
// allowed, else none); the word is compared without surrounding blanks and case.
int launcher_source_from_device(const std::string &device, bool mouse_allowed, bool guncon_allowed);

// "none", "keyboard", the current word trimmed when it is a gamepad's (else "gamepad"), "mouse",
// "guncon". No source (or one not allowed) keeps a current "mouse" or "guncon" that is not allowed.
std::string launcher_device_from_source(int kind, const std::string &current, bool mouse_allowed,
                                        bool guncon_allowed);

} // namespace QuillfernV4

// The player settings that UserSettings keeps in typed fields, as registry rows.
constexpr size_t kExistingPlayerSettingCount = 7;
extern const std::array<QuillfernV4::PlayerSettingSpec, kExistingPlayerSettingCount> kExistingPlayerSettings;

// Every row of kExistingPlayerSettings, then every row of QuillfernV4::kExtraPlayerSettings.
void each_player_setting(const std::function<void(const QuillfernV4::PlayerSettingSpec &)> &visit);

// The registry row whose id is id; null when there is none.
const QuillfernV4::PlayerSettingSpec *player_setting_named(std::string_view id);

// A number in general notation with 17 significant digits (as a stream with precision 17).
std::string player_setting_text(double value);

// The setting "section.key" of settings as text, and whether settings sets it: the typed keys
// (video.fast_boot, video.bios_hle, video.low_latency_input, video.fov_scale, controller.mouse_capture,
// controller.mouse_sensitivity, memcard.dir) from their fields when present, every other id (and a
// typed key that is not present) from the registered map.
bool player_setting_typed_get(const QuillfernV4::UserSettings &settings, const std::string &id, std::string &text);

// Stores text as the setting "section.key" of settings: the four boolean typed keys become true
// exactly for "true", the two real ones the number the text reads as (left alone when it reads as
// none), memcard.dir the path; every other id goes into the registered map.
void player_setting_typed_set(QuillfernV4::UserSettings &settings, const std::string &id, const std::string &text);

// Reads the settings file again and copies into settings what the launcher does not edit itself
// ([video] adaptive_view and [lumbra_timing], present or not) and every player setting the file
// sets; the others keep settings' values. A file that cannot be read as settings changes nothing.
void player_settings_merge(const std::filesystem::path &settings_path, QuillfernV4::UserSettings &settings);
