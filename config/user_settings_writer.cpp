// settings.toml writer: the whole text from the record, present values only, stored as an edit of
// the player's file where one exists.
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "config/config_values.h"
#include "config/input_file.h"
#include "config/player_settings.h"
#include "config/project_paths.h"
#include "config/toml_file.h"
#include "config/user_settings.h"
#include "config/utf8.h"

namespace fs = std::filesystem;

namespace QuillfernV4 {

namespace {

const char *bool_text(bool value)
{
    return value ? "true" : "false";
}

// A TOML basic string: backslash and quote escaped, control characters (but the tab) as \u.
std::string toml_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if ((byte < 32 && c != '\t') || byte == 127) {
            out += fmt::format("\\u{:04X}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The standard stream's default double format (6 significant digits), independent of the locale.
std::string stream_double(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

const char *renderer_word(s32 renderer)
{
    if (renderer == 1) return "opengl";
    if (renderer == 2) return "vulkan";
    return "software";
}

const char *vsync_word(s32 vsync)
{
    if (vsync == 0) return "immediate";
    if (vsync < 0) return "adaptive";
    if (vsync == 2) return "vrr";
    return "on";
}

double safe_fast_forward_speed(double speed)
{
    if (!std::isfinite(speed)) return 4.0;
    if (speed < 1.0) return 1.0;
    if (speed > 5.0) return 5.0;
    return std::floor(speed * 10.0 + 0.5) / 10.0;
}

class SettingsText {
public:
    void line(std::string_view prefix, std::string_view value)
    {
        text_ += prefix;
        text_ += value;
        text_ += '\n';
    }
    void line(std::string_view prefix, s32 value) { line(prefix, std::to_string(value)); }
    void flag(std::string_view prefix, bool value) { line(prefix, bool_text(value)); }
    // A text or path value. toml11 refuses a file that is not UTF-8, and the next load would then
    // drop every setting, so the first such value is remembered and the save refused.
    void quoted(std::string_view prefix, std::string_view value)
    {
        if (refused_.empty() && !is_valid_utf8(value)) {
            refused_ = fmt::format("[{}] {}", section_, prefix.substr(0, prefix.find(' ')));
        }
        line(prefix, toml_quoted(value));
    }
    void header(std::string_view section)
    {
        section_ = section;
        text_ += "\n[";
        text_ += section;
        text_ += "]\n";
    }
    void raw(std::string_view text) { text_ += text; }
    const std::string &text() const { return text_; }
    const std::string &refused() const { return refused_; }

private:
    std::string text_;
    std::string section_ = "video";
    std::string refused_;
};

// A decimal TOML integer or float as written (no underscores): what may stand unquoted.
bool is_toml_number(std::string_view text)
{
    size_t i = 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t int_start = i;
    const size_t int_digits = digits();
    if (int_digits == 0 || (int_digits > 1 && text[int_start] == '0')) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

// The value of a number setting as TOML can read it back. The stored text is kept when it is
// already a TOML number; texts the validity check accepts but TOML does not (".5", "1.", "08",
// " 2") are written as the number they stand for, or the whole file would fail to load.
std::string number_value_text(const PlayerSettingSpec &row, const std::string &text)
{
    if (is_toml_number(text)) return text;
    const double value = player_setting_number(text).value_or(0.0);
    if (row.kind == kPlayerSettingInteger) return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{}", value);
}

bool has_registered_entry(const UserSettings &s, std::string_view section)
{
    for (const PlayerSettingSpec &row : kExtraPlayerSettings) {
        if (section == row.section && s.extra_player_settings.count(player_setting_id(row))) return true;
    }
    return false;
}

void write_registered(SettingsText &out, const UserSettings &s, std::string_view section, bool with_header)
{
    if (!has_registered_entry(s, section)) return;
    if (with_header) out.header(section);
    for (const PlayerSettingSpec &row : kExtraPlayerSettings) {
        if (section != row.section) continue;
        const auto entry = s.extra_player_settings.find(player_setting_id(row));
        if (entry == s.extra_player_settings.end() || !player_setting_valid(row, entry->second)) continue;
        const std::string prefix = std::string(row.key) + " = ";
        if (row.kind == kPlayerSettingBool) {
            out.line(prefix, entry->second);
        } else if (row.kind == kPlayerSettingInteger || row.kind == kPlayerSettingReal) {
            out.line(prefix, number_value_text(row, entry->second));
        } else {
            out.quoted(prefix, entry->second);
        }
    }
}

void write_video(SettingsText &out, const UserSettings &s)
{
    out.raw("# quillfern user settings - written by the launcher. Safe to hand-edit.\n"
            "# Overrides the bundled game.toml; the command line overrides this file.\n"
            "\n"
            "settings_format = 2\n"
            "\n"
            "[video]\n");
    if (s.has_renderer) out.line("renderer          = ", toml_quoted(renderer_word(s.renderer)));
    if (s.has_window_width) out.line("window_width      = ", s.window_width);
    if (s.has_fov_scale) out.line("fov_scale         = ", stream_double(s.fov_scale));
    if (s.has_auto_skip_fmv) out.flag("auto_skip_fmv     = ", s.auto_skip_fmv);
    if (s.has_fast_boot) out.flag("fast_boot         = ", s.fast_boot);
    if (s.has_bios_hle) out.flag("bios_hle          = ", s.bios_hle);
    if (s.has_fullscreen) out.line("fullscreen        = ", s.fullscreen);
    if (s.has_low_latency_input) out.flag("low_latency_input = ", s.low_latency_input);
    if (s.has_render_thread) out.flag("render_thread = ", s.render_thread);
    if (s.has_present_thread) out.flag("present_thread = ", s.present_thread);
    if (s.has_frame_generation) out.flag("frame_generation = ", s.frame_generation);
    if (s.has_vsync) out.line("vsync             = ", toml_quoted(vsync_word(s.vsync)));
    if (s.has_frame_interpolation) out.flag("frame_interpolation = ", s.frame_interpolation);
    if (s.has_frame_interpolation_fps) out.line("frame_interpolation_fps = ", s.frame_interpolation_fps);
    if (s.has_aspect_ratio) out.line("aspect_ratio      = ", toml_quoted(fmt::format("{}:{}", s.aspect_w, s.aspect_h)));
    if (s.has_adaptive_view) out.flag("adaptive_view     = ", s.adaptive_view);
}

void write_hotkeys(SettingsText &out, const UserSettings &s)
{
    if (!(s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad ||
          s.has_fast_forward_speed || s.has_fast_forward_toggle)) {
        return;
    }
    out.header("hotkeys");
    if (s.has_rewind_pad) out.line("rewind_pad = ", s.rewind_pad);
    if (s.has_save_state_menu_pad) out.line("save_state_menu_pad = ", s.save_state_menu_pad);
    if (s.has_fast_forward_speed)
        out.line("fast_forward_speed = ", stream_double(safe_fast_forward_speed(s.fast_forward_speed)));
    if (s.has_fast_forward_toggle)
        out.line("fast_forward_mode = ", toml_quoted(s.fast_forward_toggle ? "toggle" : "hold"));
    if (s.has_fast_forward_pad) out.line("fast_forward_pad = ", s.fast_forward_pad);
    if (s.has_fast_forward_toggle_pad) out.line("fast_forward_toggle_pad = ", s.fast_forward_toggle_pad);
}

std::string stored_path(const fs::path &p, const fs::path &settings_folder, const fs::path &root)
{
    return relative_to_folder(p, settings_folder, root).string();
}

void write_paths(SettingsText &out, const UserSettings &s, const fs::path &folder)
{
    if (s.has_skip_launcher) {
        out.header("launcher");
        out.flag("skip_launcher = ", s.skip_launcher);
    }
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        out.header("netplay");
        if (name) out.quoted("player_name = ", s.player_name);
        if (lobby) out.quoted("lobby_url = ", s.lobby_url);
    }
    if (s.has_bios_path) {
        out.header("bios");
        out.quoted("path = ", stored_path(s.bios_path, folder, {}));
    }
    if (s.has_disc_path || s.has_disc_selected) {
        out.header("disc");
        if (s.has_disc_path) out.quoted("path = ", stored_path(s.disc_path, folder, {}));
        if (s.has_disc_selected) out.line("selected = ", s.disc_selected);
    }
    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        const fs::path &root = user_settings_install_root();
        out.header("memcard");
        if (s.has_memcard_dir) out.quoted("dir     = ", stored_path(s.memcard_dir, folder, root));
        if (s.has_card1) out.quoted("card1   = ", stored_path(s.card1, folder, root));
        if (s.has_card2) out.quoted("card2   = ", stored_path(s.card2, folder, root));
        if (s.has_enable1) out.flag("enable1 = ", s.enable1);
        if (s.has_enable2) out.flag("enable2 = ", s.enable2);
    }
}

bool any_controller_value(const UserSettings &s)
{
    if (has_registered_entry(s, "controller")) return true;
    if (s.has_deadzone_all || s.has_multitap || s.has_multitap_analog || s.has_jogcon_force_feedback ||
        s.has_mouse_sensitivity || s.has_mouse_capture) {
        return true;
    }
    for (int p = 0; p < kSettingsPlayers; ++p) {
        if (s.has_pad_device[p] || s.has_pad_mode[p] || s.has_pad_deadzone[p]) return true;
    }
    return false;
}

void write_controller(SettingsText &out, const UserSettings &s)
{
    if (!any_controller_value(s)) return;
    out.header("controller");
    write_registered(out, s, "controller", false);
    for (int p = 0; p < kSettingsPlayers; ++p) {
        if (s.has_pad_device[p]) out.quoted(std::string(kDevKeys[p]) + " = ", s.pad_device[p]);
        if (s.has_pad_mode[p])
            out.line(std::string(kModeKeys[p]) + "   = ", toml_quoted(pad_mode_to_string(s.pad_mode[p])));
        if (s.has_pad_deadzone[p]) out.line(std::string(kDzKeys[p]) + " = ", s.pad_deadzone[p]);
    }
    if (s.has_multitap) out.flag("multitap  = ", s.multitap);
    if (s.has_multitap_analog) out.flag("multitap_analog = ", s.multitap_analog);
    if (s.has_jogcon_force_feedback) out.flag("jogcon_force_feedback = ", s.jogcon_force_feedback);
    if (s.has_mouse_sensitivity) out.line("mouse_sensitivity = ", fmt::format("{:.3f}", s.mouse_sensitivity));
    if (s.has_mouse_capture) out.flag("mouse_capture = ", s.mouse_capture);
    if (s.has_pad_deadzone[0]) {
        out.line("deadzone  = ", s.pad_deadzone[0]);
    } else if (s.has_deadzone_all) {
        out.line("deadzone  = ", s.deadzone_all);
    }
}

void write_tail(SettingsText &out, const UserSettings &s)
{
    if (s.has_language) {
        out.header("localization");
        out.quoted("language = ", s.language);
    }
    if (s.has_lumbra_mode || s.has_extra_early || s.has_extra_late) {
        out.header("lumbra_timing");
        if (s.has_lumbra_mode) out.quoted("mode = ", s.lumbra_mode);
        if (s.has_extra_early) out.line("extra_early = ", s.extra_early);
        if (s.has_extra_late) out.line("extra_late = ", s.extra_late);
    }
}

// The writer's text with the format line of a file of that format (none for a file without one).
std::string with_format(std::string text, s32 settings_format)
{
    const std::string format_line = "settings_format = 2\n";
    const size_t at = text.find(format_line);
    if (at != std::string::npos)
        text.replace(at, format_line.size(), settings_format ? fmt::format("settings_format = {}\n", settings_format) : "");
    return text;
}

// The writer's text for the record as read from the file, with the file's own format line.
std::string text_as_read(const fs::path &path, const UserSettings &as_read)
{
    return with_format(user_settings_text(path, as_read), as_read.settings_format);
}

// The new text as the player's file should come to read: its own format line is kept, unless the
// text holds a boot key, which counts only in files of format 2 and later.
std::string text_in_files_format(const fs::path &path, const std::string &text, const UserSettings &as_read)
{
    if (as_read.settings_format >= 2) return with_format(text, as_read.settings_format);
    const UserSettings saved = user_settings_from_text(text, path.string());
    return saved.has_fast_boot || saved.has_bios_hle ? text : with_format(text, as_read.settings_format);
}

// Two records that the writer stores alike, in files of the same format.
bool stored_alike(const fs::path &path, const UserSettings &a, const UserSettings &b)
{
    return !a.parse_failed && !b.parse_failed && a.settings_format == b.settings_format &&
           user_settings_text(path, a) == user_settings_text(path, b);
}

// The player's file with the new text's changes edited in, when that reads back as the new text
// does; the new text itself for a missing, empty or unparsable file, and when the edit cannot be
// made or would read back otherwise (a key written as a dotted key or in an inline table, say).
std::string text_keeping_edits(const fs::path &path, const std::string &text)
{
    std::string file;
    if (!psx::read_input_file(path, kConfigFileMaxBytes, file)) return text;
    if (file.find_first_not_of(" \t\r\n") == std::string::npos) return text;
    const UserSettings as_read = user_settings_from_text(file, path.string());
    if (as_read.parse_failed) return text;
    const std::string after = text_in_files_format(path, text, as_read);
    const std::optional<std::string> edited = edit_user_settings_text(file, text_as_read(path, as_read), after);
    if (!edited) return text;
    const bool alike = stored_alike(path, user_settings_from_text(*edited, path.string()),
                                    user_settings_from_text(after, path.string()));
    return alike ? *edited : text;
}

} // namespace

std::string user_settings_text(const fs::path &path, const UserSettings &s, std::string *refused_key)
{
    SettingsText out;
    write_video(out, s);
    write_registered(out, s, "video", false);
    write_registered(out, s, "runtime", true);
    write_registered(out, s, "audio", true);
    write_hotkeys(out, s);
    write_paths(out, s, path.parent_path());
    write_controller(out, s);
    write_tail(out, s);
    if (refused_key) *refused_key = out.refused();
    return out.text();
}

bool save_user_settings(const fs::path &path, const UserSettings &settings)
{
    std::string refused;
    const std::string text = user_settings_text(path, settings, &refused);
    if (!refused.empty()) {
        fmt::print(stderr, "quillfern: {} not saved: {} is not valid UTF-8\n", path.string(), refused);
        return false;
    }
    return replace_config_file(path, text_keeping_edits(path, text));
}

} // namespace QuillfernV4
