// settings.toml reader. Forgiving by design: a key of the wrong type or out of range is treated
// as absent so the game's own value stays in force.
#include "config/user_settings.h"

#include <cmath>
#include <locale>
#include <optional>
#include <sstream>
#include <system_error>

#include <toml.hpp>

#include "config/config_values.h"
#include "config/player_settings.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace QuillfernV4 {

// The key tables are indexed by the zero-based player number, so entry 0 holds the p1 key. They
// must stay in player order and grow with kSettingsPlayers, or the added players would have null
// keys.
const std::array<const char *, kSettingsPlayers> kDevKeys = {"p1_device", "p2_device", "p3_device", "p4_device",
                                                             "p5_device"};
const std::array<const char *, kSettingsPlayers> kAnalogKeys = {"p1_analog", "p2_analog", "p3_analog", "p4_analog",
                                                                "p5_analog"};
const std::array<const char *, kSettingsPlayers> kModeKeys = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const std::array<const char *, kSettingsPlayers> kDzKeys = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone",
                                                            "p5_deadzone"};

namespace {

// Inclusive upper bound for the pad bindings in read_hotkeys; a negative or larger number counts
// as absent.
constexpr s64 kMaxPadBinding = 2098151;
constexpr s64 kMaxDeadzone = 32767;

// Typed look-ups that answer "absent" for a missing key or a value of another type. Asking a
// section that is not a table raises toml11's type error, which leaves the reader.
const toml::value *find_key(const toml::value &section, const char *key)
{
    // at() throws for a missing key, hence the test first. The pointer returned refers into the
    // section, so it is good only while the document lives.
    if (!section.contains(key)) return nullptr;
    return &section.at(key);
}

std::optional<bool> get_bool(const toml::value &section, const char *key)
{
    const toml::value *v = find_key(section, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->as_boolean();
}

std::optional<s64> get_integer(const toml::value &section, const char *key)
{
    const toml::value *v = find_key(section, key);
    // A float is not converted, so 5.0 where an integer is wanted counts as absent.
    if (!v || !v->is_integer()) return std::nullopt;
    return v->as_integer();
}

std::optional<s64> get_integer_in(const toml::value &section, const char *key, s64 lo, s64 hi)
{
    const std::optional<s64> v = get_integer(section, key);
    // Both ends are allowed. The comparison is made in 64 bits, before take() narrows the value:
    // 4294967936 is refused here, though cut to 32 bits it would become 640 and pass as a window
    // width.
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return v;
}

std::optional<double> get_number(const toml::value &section, const char *key)
{
    const toml::value *v = find_key(section, key);
    if (!v) return std::nullopt;
    // Whole numbers are accepted too, so a setting written as 2 reads the same as 2.0.
    if (v->is_integer()) return static_cast<double>(v->as_integer());
    if (v->is_floating()) return v->as_floating();
    return std::nullopt;
}

std::optional<std::string> get_string(const toml::value &section, const char *key)
{
    const toml::value *v = find_key(section, key);
    if (!v || !v->is_string()) return std::nullopt;
    return toml::get<std::string>(*v);
}

std::optional<std::string> get_nonempty_string(const toml::value &section, const char *key)
{
    std::optional<std::string> v = get_string(section, key);
    // An empty string counts as absent, so a key left as "" does not replace the value in force
    // with nothing.
    if (v && v->empty()) return std::nullopt;
    return v;
}

// Field and flag change together, and an absent value touches neither. A later call for the same
// field can therefore override an earlier one but not clear it. The cast does not check the range,
// so callers with a limit must apply it first.
template <typename T, typename U>
void take(const std::optional<U> &value, bool &has, T &field)
{
    if (!value) return;
    field = static_cast<T>(*value);
    has = true;
}

// The words are matched exactly, in lower case; "OpenGL" is as unknown as a misspelling and leaves
// the renderer unset.
std::optional<s32> renderer_code(const std::optional<std::string> &word)
{
    if (!word) return std::nullopt;
    if (*word == "software") return 0;
    if (*word == "opengl") return 1;
    if (*word == "vulkan") return 2;
    return std::nullopt;
}

// Some codes have two spellings: "on" and "vsync" both give 1, "off" and "immediate" both give 0.
// An unknown word leaves the setting unset.
std::optional<s32> vsync_code(const std::optional<std::string> &word)
{
    if (!word) return std::nullopt;
    if (*word == "on" || *word == "vsync") return 1;
    if (*word == "off" || *word == "immediate") return 0;
    if (*word == "adaptive") return -1;
    if (*word == "vrr") return 2;
    return std::nullopt;
}

std::optional<s32> fullscreen_code(const toml::value &video)
{
    const toml::value *v = find_key(video, "fullscreen");
    if (!v) return std::nullopt;
    if (v->is_integer()) {
        const s32 mode = static_cast<s32>(v->as_integer());
        // Unlike the ranged look-ups, a number outside 0..2 is not dropped: 3 becomes 0 and still
        // counts as set.
        return (mode >= 0 && mode <= 2) ? mode : 0;
    }
    if (v->is_boolean()) return v->as_boolean() ? 1 : 0;
    return std::nullopt;
}

void read_video(UserSettings &s, const toml::value &video)
{
    take(renderer_code(get_string(video, "renderer")), s.has_renderer, s.renderer);
    take(get_integer_in(video, "window_width", 640, 7680), s.has_window_width, s.window_width);
    take(get_number(video, "fov_scale"), s.has_fov_scale, s.fov_scale);
    take(get_bool(video, "auto_skip_fmv"), s.has_auto_skip_fmv, s.auto_skip_fmv);
    take(get_bool(video, "turbo_loads"), s.has_turbo_loads, s.turbo_loads);
    take(get_bool(video, "fast_boot"), s.has_fast_boot, s.fast_boot);
    take(get_bool(video, "bios_hle"), s.has_bios_hle, s.bios_hle);
    // Boot keys count only in files of format 2 and later.
    if (s.settings_format < 2 && (s.has_fast_boot || s.has_bios_hle)) {
        // The flag records that an older file held such keys. Only the has_ flags are taken back;
        // fast_boot and bios_hle keep what was read, so they mean something only when their flags
        // are set.
        s.legacy_boot_keys_ignored = true;
        s.has_fast_boot = false;
        s.has_bios_hle = false;
    }
    take(fullscreen_code(video), s.has_fullscreen, s.fullscreen);
    take(get_bool(video, "low_latency_input"), s.has_low_latency_input, s.low_latency_input);
    take(get_bool(video, "render_thread"), s.has_render_thread, s.render_thread);
    take(get_bool(video, "present_thread"), s.has_present_thread, s.present_thread);
    take(get_bool(video, "frame_generation"), s.has_frame_generation, s.frame_generation);
    take(vsync_code(get_string(video, "vsync")), s.has_vsync, s.vsync);
    take(get_bool(video, "frame_interpolation"), s.has_frame_interpolation, s.frame_interpolation);
    if (const std::optional<s64> fps = get_integer(video, "frame_interpolation_fps")) {
        const s32 rate = static_cast<s32>(*fps);
        // Accepts 0 or 90 and above. A rate such as 60, or a negative one, leaves the setting
        // unset.
        if (rate == 0 || rate > 89)
            take(std::optional<s32>(rate), s.has_frame_interpolation_fps, s.frame_interpolation_fps);
    }
    if (const std::optional<std::string> aspect = get_string(video, "aspect_ratio")) {
        // The parser writes straight into the two aspect fields, and the flag goes up only when it
        // reports success.
        if (parse_aspect_ratio(*aspect, s.aspect_w, s.aspect_h)) s.has_aspect_ratio = true;
    }
    take(get_bool(video, "adaptive_view"), s.has_adaptive_view, s.adaptive_view);
}

void read_hotkeys(UserSettings &s, const toml::value &hotkeys)
{
    take(get_integer_in(hotkeys, "rewind_pad", 0, kMaxPadBinding), s.has_rewind_pad, s.rewind_pad);
    take(get_integer_in(hotkeys, "save_state_menu_pad", 0, kMaxPadBinding), s.has_save_state_menu_pad,
         s.save_state_menu_pad);
    if (const std::optional<double> speed = get_number(hotkeys, "fast_forward_speed")) {
        if (std::isfinite(*speed) && *speed >= 1.0 && *speed <= 5.0) {
            // Rounds to the nearest tenth: 2.36 gives floor(23.6 + 0.5) = 24, so 2.4. The limits
            // 1.0 and 5.0 round to themselves, so the result stays in range.
            s.fast_forward_speed = std::floor(*speed * 10.0 + 0.5) / 10.0;
            s.has_fast_forward_speed = true;
        }
    }
    if (const std::optional<std::string> mode = get_string(hotkeys, "fast_forward_mode")) {
        // The choice is stored as a boolean, so the word is checked first; otherwise any unknown
        // word would read as hold.
        if (*mode == "hold" || *mode == "toggle") {
            s.fast_forward_toggle = *mode == "toggle";
            s.has_fast_forward_toggle = true;
        }
    }
    take(get_integer_in(hotkeys, "fast_forward_pad", 0, kMaxPadBinding), s.has_fast_forward_pad, s.fast_forward_pad);
    take(get_integer_in(hotkeys, "fast_forward_toggle_pad", 0, kMaxPadBinding), s.has_fast_forward_toggle_pad,
         s.fast_forward_toggle_pad);
}

void read_disc(UserSettings &s, const toml::value &disc)
{
    take(get_nonempty_string(disc, "path"), s.has_disc_path, s.disc_path);
    if (const std::optional<s64> selected = get_integer(disc, "selected")) {
        const s32 number = static_cast<s32>(*selected);
        // A number below 1 is raised to 1 and still counts as a selection, so 0 and -3 both pick
        // disc 1.
        s.disc_selected = number < 1 ? 1 : number;
        s.has_disc_selected = true;
    }
}

void read_memcard(UserSettings &s, const toml::value &memcard)
{
    take(get_nonempty_string(memcard, "dir"), s.has_memcard_dir, s.memcard_dir);
    take(get_nonempty_string(memcard, "card1"), s.has_card1, s.card1);
    take(get_nonempty_string(memcard, "card2"), s.has_card2, s.card2);
    take(get_bool(memcard, "enable1"), s.has_enable1, s.enable1);
    take(get_bool(memcard, "enable2"), s.has_enable2, s.enable2);
}

// Compares exactly against lower-case words, so the caller has to lower the mode first.
bool is_lumbra_mode(const std::string &mode)
{
    for (const char *known : {"stock", "off", "medium", "permissive", "easy", "custom"}) {
        if (mode == known) return true;
    }
    return false;
}

void read_lumbra_timing(UserSettings &s, const toml::value &lumbra)
{
    if (const std::optional<std::string> mode = get_string(lumbra, "mode")) {
        // The lowered form is also what gets stored: "Easy" in the file becomes "easy" in the
        // settings.
        const std::string lowered = ascii_lower(*mode);
        if (is_lumbra_mode(lowered)) take(std::optional<std::string>(lowered), s.has_lumbra_mode, s.lumbra_mode);
    }
    // 0 is a valid value here and sets the flag, which keeps it apart from a missing key.
    take(get_integer_in(lumbra, "extra_early", 0, 60), s.has_extra_early, s.extra_early);
    take(get_integer_in(lumbra, "extra_late", 0, 60), s.has_extra_late, s.extra_late);
}

void read_controller(UserSettings &s, const toml::value &controller)
{
    for (int p = 0; p < kSettingsPlayers; ++p) {
        take(get_nonempty_string(controller, kDevKeys[p]), s.has_pad_device[p], s.pad_device[p]);
        if (const std::optional<bool> analog = get_bool(controller, kAnalogKeys[p])) {
            take(std::optional<s32>(*analog ? kPadModeAnalog : kPadModeDigital), s.has_pad_mode[p], s.pad_mode[p]);
        }
        // Read after the analog key on purpose of order: both write pad_mode, so when a player has
        // both keys the mode word wins.
        if (const std::optional<std::string> mode = get_string(controller, kModeKeys[p])) {
            take(std::optional<s32>(pad_mode_from_settings_string(*mode, kPadModeAnalog)), s.has_pad_mode[p],
                 s.pad_mode[p]);
        }
        take(get_integer_in(controller, kDzKeys[p], 0, kMaxDeadzone), s.has_pad_deadzone[p], s.pad_deadzone[p]);
    }
    take(get_bool(controller, "multitap"), s.has_multitap, s.multitap);
    take(get_bool(controller, "multitap_analog"), s.has_multitap_analog, s.multitap_analog);
    take(get_bool(controller, "jogcon_force_feedback"), s.has_jogcon_force_feedback, s.jogcon_force_feedback);
    if (const std::optional<double> sensitivity = get_number(controller, "mouse_sensitivity")) {
        // A NaN fails both comparisons and infinity fails the upper one, so neither needs a test
        // of its own.
        if (*sensitivity >= 0.05 && *sensitivity <= 10.0) {
            take(sensitivity, s.has_mouse_sensitivity, s.mouse_sensitivity);
        }
    }
    take(get_bool(controller, "mouse_capture"), s.has_mouse_capture, s.mouse_capture);
    // Must follow the player loop, which decides who has a deadzone already. With p1_deadzone =
    // 3000 and deadzone = 8000, player 1 keeps 3000 and the others get 8000. A player value out of
    // range, such as 40000, counts as absent and is filled as well.
    if (const std::optional<s64> deadzone = get_integer_in(controller, "deadzone", 0, kMaxDeadzone)) {
        take(deadzone, s.has_deadzone_all, s.deadzone_all);
        // The shared deadzone fills every player that has none of its own.
        for (int p = 0; p < kSettingsPlayers; ++p) {
            // Sets the player's own flag too, so afterwards a filled deadzone looks the same as
            // one given for that player.
            if (!s.has_pad_deadzone[p]) take(deadzone, s.has_pad_deadzone[p], s.pad_deadzone[p]);
        }
    }
}

// The classic locale fixes the decimal point as a dot and leaves out digit grouping, whatever the
// global locale is. Seventeen digits are enough to read the same double back, at the price of
// longer text: 0.1 becomes 0.10000000000000001.
std::string real_as_text(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << value;
    return out.str();
}

// The registered value as text by the row's kind; nullopt for a value of another type.
std::optional<std::string> registered_value_text(const PlayerSettingSpec &row, const toml::value &value)
{
    switch (row.kind) {
    case kPlayerSettingBool:
        if (value.is_boolean()) return value.as_boolean() ? "true" : "false";
        return std::nullopt;
    case kPlayerSettingText:
    case kPlayerSettingChoice:
        if (value.is_string()) return toml::get<std::string>(value);
        return std::nullopt;
    case kPlayerSettingResolution:
        // A resolution may be a word such as "4k" or a bare number such as 1080. A value that is
        // not a string falls through to the numeric case, which turns 1080 into "1080".
        if (value.is_string()) return toml::get<std::string>(value);
        [[fallthrough]];
    default:
        if (value.is_integer()) return std::to_string(value.as_integer());
        if (value.is_floating()) return real_as_text(value.as_floating());
        return std::nullopt;
    }
}

// Handles the settings described by table rows instead of by code. A value is kept only if its
// type suits the row's kind and its text passes player_setting_valid; otherwise no entry is made,
// which is how absence shows here.
void read_registered_settings(UserSettings &s, const toml::value &root)
{
    for (const PlayerSettingSpec &row : kExtraPlayerSettings) {
        if (!root.contains(row.section)) continue;
        const toml::value *value = find_key(root.at(row.section), row.key);
        if (!value) continue;
        const std::optional<std::string> text = registered_value_text(row, *value);
        if (text && player_setting_valid(row, *text)) s.extra_player_settings[player_setting_id(row)] = *text;
    }
}

void read_document(UserSettings &s, const toml::value &root)
{
    // Has to come before read_video, which looks at settings_format to decide whether the boot
    // keys count. A format outside 1..999 leaves the default in place.
    if (const std::optional<s64> format = get_integer_in(root, "settings_format", 1, 999)) {
        s.settings_format = static_cast<s32>(*format);
    }
    if (root.contains("video")) read_video(s, root.at("video"));
    if (root.contains("hotkeys")) read_hotkeys(s, root.at("hotkeys"));
    if (root.contains("launcher"))
        take(get_bool(root.at("launcher"), "skip_launcher"), s.has_skip_launcher, s.skip_launcher);
    if (root.contains("netplay")) {
        take(get_nonempty_string(root.at("netplay"), "player_name"), s.has_player_name, s.player_name);
        take(get_nonempty_string(root.at("netplay"), "lobby_url"), s.has_lobby_url, s.lobby_url);
    }
    if (root.contains("bios")) take(get_nonempty_string(root.at("bios"), "path"), s.has_bios_path, s.bios_path);
    if (root.contains("disc")) read_disc(s, root.at("disc"));
    if (root.contains("memcard")) read_memcard(s, root.at("memcard"));
    if (root.contains("localization")) {
        take(get_nonempty_string(root.at("localization"), "language"), s.has_language, s.language);
    }
    if (root.contains("lumbra_timing")) read_lumbra_timing(s, root.at("lumbra_timing"));
    if (root.contains("controller")) read_controller(s, root.at("controller"));
    read_registered_settings(s, root);
}

} // namespace

UserSettings user_settings_from_text(const std::string &text, const std::string &name)
{
    UserSettings settings;
    try {
        // Reading the document sits inside the try block as well, so a section of the wrong type,
        // such as video = 5, also ends as parse_failed.
        read_document(settings, parse_toml_text(text, name));
    } catch (const std::exception &) {
        // The exception may come after some sections were stored, so the half-filled settings are
        // replaced by defaults before the flag is set.
        settings = UserSettings{};
        settings.parse_failed = true;
    }
    return settings;
}

UserSettings load_user_settings(const fs::path &path)
{
    UserSettings settings;
    if (path.empty()) return settings;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file, or one whose status cannot be read, gives plain defaults without setting
    // parse_failed; only a file found here and then refused or malformed sets it.
    if (ec || !fs::exists(status)) return settings;

    toml::value root;
    try {
        root = parse_toml_file(path);
    } catch (const std::exception &) {
        // Nothing has been read into settings yet at this point, so they hold defaults apart from
        // this flag.
        settings.parse_failed = true;
        return settings;
    }
    // Runs outside the try block, so the type error for a section that is not a table goes to the
    // caller.
    read_document(settings, root);
    return settings;
}

} // namespace QuillfernV4
