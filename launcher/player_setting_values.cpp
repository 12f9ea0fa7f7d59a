/*
 * Moves player settings between a UserSettings record and plain text, so that a caller can name
 * one by its "section.key" id whether it sits in a typed field or in the extra map. The getter and
 * the setter each walk their own chain of id comparisons, and both fall back to the map for an id
 * the chain does not take. The merge joins the two: it loads the file into a record of its own,
 * then carries over, row by row, what the getter finds there. The device-word conversions stand
 * apart and share only the trimming helpers.
 */
#include "launcher/player_setting_values.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>

namespace QuillfernV4 {

namespace {

// The backward search stops at begin, so text made only of blanks gives an empty range and an
// empty string instead of an end that lies before begin.
std::string trimmed(const std::string &text)
{
    // The parameter is unsigned char because std::isspace is undefined for negative values, which
    // a plain char holding a non-ASCII byte can be.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
    return std::string(begin, end);
}

std::string trimmed_lower(const std::string &text)
{
    std::string word = trimmed(text);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    return word;
}

// The words excluded here must stay the same as those launcher_source_from_device singles out, or
// a word would count as a gamepad in one direction only.
bool is_gamepad_word(const std::string &device)
{
    const std::string word = trimmed_lower(device);
    return word != "none" && word != "" && word != "keyboard" && word != "mouse" && word != "guncon";
}

} // namespace

int launcher_source_from_device(const std::string &device, bool mouse_allowed, bool guncon_allowed)
{
    const std::string word = trimmed_lower(device);
    if (word == "none" || word.empty()) return 0;
    // A mouse that is not allowed has to end here as 0; falling through would reach the last line
    // and count it as a gamepad.
    if (word == "mouse") return mouse_allowed ? 3 : 0;
    if (word == "guncon") return guncon_allowed ? 4 : 0;
    if (word == "keyboard") return 1;
    return 2;
}

// A device the launcher cannot offer in this build (the mouse or the GunCon not allowed) shows as
// no source there; choosing "none" then must not overwrite the player's stored choice.
std::string launcher_device_from_source(int kind, const std::string &current, bool mouse_allowed, bool guncon_allowed)
{
    if (kind == 3 && mouse_allowed) return "mouse";
    if (kind == 4 && guncon_allowed) return "guncon";
    const std::string word = trimmed_lower(current);
    // Kinds 3 and 4 get this far only when they are not allowed. With kind 0, the mouse not
    // allowed and " Mouse " stored, the answer is "mouse"; with the mouse allowed it is "none".
    if (kind <= 0 || kind == 3 || kind == 4) {
        if (!mouse_allowed && word == "mouse") return "mouse";
        if (!guncon_allowed && word == "guncon") return "guncon";
        return "none";
    }
    if (kind == 1) return "keyboard";
    // The word is trimmed but keeps its case, so " Pad-A " comes back as "Pad-A", while a stored
    // "keyboard" becomes "gamepad".
    return is_gamepad_word(current) ? trimmed(current) : "gamepad";
}

} // namespace QuillfernV4

// Each row needs a matching branch in typed_text and in player_setting_typed_set. A row without
// one would have its value kept in the extra map and its typed field never touched.
const std::array<QuillfernV4::PlayerSettingSpec, kExistingPlayerSettingCount> kExistingPlayerSettings = {{
    {"video", "fov_scale", "Projection scale (0-8)", "Display", QuillfernV4::kPlayerSettingReal, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", QuillfernV4::kPlayerSettingBool, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", QuillfernV4::kPlayerSettingBool, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", QuillfernV4::kPlayerSettingBool, 0,
     1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", QuillfernV4::kPlayerSettingText, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity (0.05-10)", "General", QuillfernV4::kPlayerSettingReal,
     0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", QuillfernV4::kPlayerSettingBool, 0, 1, ""},
}};

void each_player_setting(const std::function<void(const QuillfernV4::PlayerSettingSpec &)> &visit)
{
    for (const QuillfernV4::PlayerSettingSpec &row : kExistingPlayerSettings) visit(row);
    for (const QuillfernV4::PlayerSettingSpec &row : QuillfernV4::kExtraPlayerSettings) visit(row);
}

// The walk does not stop at a match, so if two rows shared an id the later one would win, and an
// extra row would hide a typed one. The pointer refers to the table's own row, not to a copy.
const QuillfernV4::PlayerSettingSpec *player_setting_named(std::string_view id)
{
    const QuillfernV4::PlayerSettingSpec *found = nullptr;
    each_player_setting([&](const QuillfernV4::PlayerSettingSpec &row) {
        if (QuillfernV4::player_setting_id(row) == id) found = &row;
    });
    return found;
}

std::string player_setting_text(double value)
{
    std::ostringstream out;
    // Seventeen significant digits let a double survive the trip to text and back, at the price of
    // long forms: 0.1 becomes "0.10000000000000001", while 2.0 is just "2".
    out.precision(17);
    out << value;
    return out.str();
}

namespace {

std::string flag_text(bool on) { return on ? "true" : "false"; }

// The value of a typed id whose present flag is set.
std::optional<std::string> typed_text(const QuillfernV4::UserSettings &s, const std::string &id)
{
    // Id and present flag are tested together, so a typed id that is not set ends as nullopt and
    // the getter goes on to look in the map.
    if (id == "video.fast_boot" && s.has_fast_boot) return flag_text(s.fast_boot);
    if (id == "video.bios_hle" && s.has_bios_hle) return flag_text(s.bios_hle);
    if (id == "video.low_latency_input" && s.has_low_latency_input) return flag_text(s.low_latency_input);
    if (id == "controller.mouse_capture" && s.has_mouse_capture) return flag_text(s.mouse_capture);
    if (id == "video.fov_scale" && s.has_fov_scale) return player_setting_text(s.fov_scale);
    if (id == "controller.mouse_sensitivity" && s.has_mouse_sensitivity)
        return player_setting_text(s.mouse_sensitivity);
    if (id == "memcard.dir" && s.has_memcard_dir) return s.memcard_dir.string();
    return std::nullopt;
}

} // namespace

bool player_setting_typed_get(const QuillfernV4::UserSettings &s, const std::string &id, std::string &text)
{
    // The typed field wins over a map entry with the same id. When neither holds the setting, text
    // is left as the caller passed it.
    if (std::optional<std::string> typed = typed_text(s, id)) {
        text = std::move(*typed);
        return true;
    }
    const auto found = s.extra_player_settings.find(id);
    if (found == s.extra_player_settings.end()) return false;
    text = found->second;
    return true;
}

namespace {

// The flag becomes present whatever the text is, so "TRUE" or "1" is stored as an explicit false.
void set_flag(bool &present, bool &value, const std::string &text)
{
    present = true;
    value = text == "true";
}

void set_real(bool &present, double &value, const std::string &text)
{
    // Parsing comes before both assignments, so text that is no number keeps an earlier value
    // together with its present flag.
    const std::optional<double> number = QuillfernV4::player_setting_number(text);
    if (!number) return;
    present = true;
    value = *number;
}

} // namespace

void player_setting_typed_set(QuillfernV4::UserSettings &s, const std::string &id, const std::string &text)
{
    // Each branch returns, which keeps a typed id from also landing in the extra map at the end.
    if (id == "video.fast_boot") return set_flag(s.has_fast_boot, s.fast_boot, text);
    if (id == "video.bios_hle") return set_flag(s.has_bios_hle, s.bios_hle, text);
    if (id == "video.low_latency_input") return set_flag(s.has_low_latency_input, s.low_latency_input, text);
    if (id == "controller.mouse_capture") return set_flag(s.has_mouse_capture, s.mouse_capture, text);
    if (id == "video.fov_scale") return set_real(s.has_fov_scale, s.fov_scale, text);
    if (id == "controller.mouse_sensitivity") return set_real(s.has_mouse_sensitivity, s.mouse_sensitivity, text);
    if (id == "memcard.dir") {
        s.has_memcard_dir = true;
        s.memcard_dir = text;
        return;
    }
    s.extra_player_settings[id] = text;
}

void player_settings_merge(const std::filesystem::path &settings_path, QuillfernV4::UserSettings &settings)
{
    // Loading into a separate record keeps settings whole on failure: both failure exits come
    // before the first assignment to it.
    QuillfernV4::UserSettings file;
    try {
        file = QuillfernV4::load_user_settings(settings_path);
    } catch (const std::exception &) {
        return; // a known section that is no table: the file is as unreadable as a broken one
    }
    if (file.parse_failed) return;
    // These pairs are copied flag and all, so a key missing from the file also becomes missing in
    // settings. The loop below differs: a setting the file lacks keeps its current value.
    settings.has_adaptive_view = file.has_adaptive_view;
    settings.adaptive_view = file.adaptive_view;
    settings.has_lumbra_mode = file.has_lumbra_mode;
    settings.lumbra_mode = file.lumbra_mode;
    settings.has_extra_early = file.has_extra_early;
    settings.extra_early = file.extra_early;
    settings.has_extra_late = file.has_extra_late;
    settings.extra_late = file.extra_late;
    each_player_setting([&](const QuillfernV4::PlayerSettingSpec &row) {
        const std::string id = QuillfernV4::player_setting_id(row);
        std::string text;
        // Values travel as text, so a real number relies on player_setting_text losing no digits
        // before set_real parses it again.
        if (player_setting_typed_get(file, id, text)) player_setting_typed_set(settings, id, text);
    });
}
