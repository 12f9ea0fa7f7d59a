// settings.toml: the player's own choices. Every known key is an optional value (a has_ flag and
// the value); the writer stores exactly the present values.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/psx_types.h"

namespace QuillfernV4 {

constexpr int kSettingsPlayers = 5;

struct UserSettings {
    std::map<std::string, std::string> extra_player_settings; // registered settings by id
    s32 settings_format = 0;
    bool legacy_boot_keys_ignored = false;
    bool parse_failed = false;

    bool has_renderer = false;
    s32 renderer = 1;
    bool has_window_width = false;
    s32 window_width = 1280;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    s32 fullscreen = 0;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    s32 vsync = 1;
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    s32 frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    bool has_aspect_ratio = false;
    s32 aspect_w = 4;
    s32 aspect_h = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind_pad = false;
    s32 rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    s32 save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    s32 fast_forward_pad = 1528;
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;
    bool has_fast_forward_toggle = false;
    bool fast_forward_toggle = false;
    bool has_fast_forward_toggle_pad = false;
    s32 fast_forward_toggle_pad = 0;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    s32 disc_selected = 1;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;
    std::array<bool, kSettingsPlayers> has_pad_device{};
    std::array<std::string, kSettingsPlayers> pad_device = {"keyboard", "none", "none", "none", "none"};
    std::array<bool, kSettingsPlayers> has_pad_mode{};
    std::array<s32, kSettingsPlayers> pad_mode = {1, 1, 1, 1, 1};
    std::array<bool, kSettingsPlayers> has_pad_deadzone{};
    std::array<s32, kSettingsPlayers> pad_deadzone = {3277, 3277, 3277, 3277, 3277};
    bool has_deadzone_all = false;
    s32 deadzone_all = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;
    bool has_mouse_sensitivity = false;
    double mouse_sensitivity = 1.0;
    bool has_mouse_capture = false;
    bool mouse_capture = true;
    bool has_language = false;
    std::string language = "en";
    bool has_lumbra_mode = false;
    std::string lumbra_mode = "stock";
    bool has_extra_early = false;
    s32 extra_early = 0;
    bool has_extra_late = false;
    s32 extra_late = 0;

    bool operator==(const UserSettings &) const = default;
};

// Controller slot key names, players 1 to 5.
extern const std::array<const char *, kSettingsPlayers> kDevKeys;
extern const std::array<const char *, kSettingsPlayers> kAnalogKeys;
extern const std::array<const char *, kSettingsPlayers> kModeKeys;
extern const std::array<const char *, kSettingsPlayers> kDzKeys;

// Always returns a record: defaults for an empty path or a missing file, defaults with
// parse_failed for an unparsable one. A known section (or the section of a registered player
// setting) that is not a table raises toml11's type error.
UserSettings load_user_settings(const std::filesystem::path &path);

// The record of settings.toml text already in memory, checked and parsed as a file is (`name`
// stands for the file): defaults with parse_failed when it cannot be parsed.
UserSettings user_settings_from_text(const std::string &text, const std::string &name);

// The player's file text changed line by line from `before` to `after`, two texts of
// user_settings_text: a key whose value is the same in both keeps its line; a changed value
// replaces the value where it stands (the rest of the line stays); a new key joins its table
// (after its neighbours in the writer's order, else after the table's last key), written with the
// indentation and the blanks around "=" of the nearest key line of the file (padded to the same
// "=" column when the file lines its keys up), and a missing table is added; a key only in `before`
// loses its line. Every other byte stays. Nullopt when a value to change or drop spreads over
// several lines.
std::optional<std::string> edit_user_settings_text(std::string_view file, std::string_view before,
                                                   std::string_view after);

// The text save_user_settings writes for the file at path (paths are stored relative to its folder).
// *refused_key (when given) names the first text or path value that is not valid UTF-8, as
// "[section] key", and is empty when there is none.
std::string user_settings_text(const std::filesystem::path &path, const UserSettings &settings,
                               std::string *refused_key = nullptr);

// Stores the record in settings.toml. A file the player may have edited keeps everything the record
// does not change (comments, spacing, unknown keys and tables): the save is a line edit of it
// (edit_user_settings_text), used when the edited text reads back as the record; otherwise, and for
// a missing, empty or unparsable file, the whole text is written anew. True when the file was
// replaced completely. An existing file that cannot be written is left untouched (false), and so is
// one whose new text would hold a value that is not valid UTF-8 (false, the refused key printed to
// standard error).
bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings);

} // namespace QuillfernV4
