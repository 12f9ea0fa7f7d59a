#include "launcher/player_setting_values.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace QuillfernV4 {

namespace {

std::string trimmed_lower(const std::string &text)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
    std::string word(begin, end);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    return word;
}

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
    if (word == "keyboard") return 1;
    if (word == "mouse" && mouse_allowed) return 3;
    if (word == "guncon" && guncon_allowed) return 4;
    return 2;
}

std::string launcher_device_from_source(int kind, const std::string &current, bool mouse_allowed, bool guncon_allowed)
{
    switch (kind) {
    case 1: return "keyboard";
    case 2: return is_gamepad_word(current) ? current : "gamepad";
    case 3: return mouse_allowed ? "mouse" : "none";
    case 4: return guncon_allowed ? "guncon" : "none";
    default: return "none";
    }
}

} // namespace QuillfernV4

std::string player_setting_text(double value)
{
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

bool player_setting_typed_get(const QuillfernV4::UserSettings &s, const std::string &id, std::string &text)
{
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    if (id == "video.fast_boot") return s.has_fast_boot && (text = flag(s.fast_boot), true);
    if (id == "video.bios_hle") return s.has_bios_hle && (text = flag(s.bios_hle), true);
    if (id == "video.low_latency_input") return s.has_low_latency_input && (text = flag(s.low_latency_input), true);
    if (id == "controller.mouse_capture") return s.has_mouse_capture && (text = flag(s.mouse_capture), true);
    if (id == "video.fov_scale") return s.has_fov_scale && (text = player_setting_text(s.fov_scale), true);
    if (id == "controller.mouse_sensitivity")
        return s.has_mouse_sensitivity && (text = player_setting_text(s.mouse_sensitivity), true);
    if (id == "memcard.dir") return s.has_memcard_dir && (text = s.memcard_dir.string(), true);
    const auto found = s.extra_player_settings.find(id);
    if (found == s.extra_player_settings.end()) return false;
    text = found->second;
    return true;
}

void player_settings_merge(const std::filesystem::path &settings_path, QuillfernV4::UserSettings &settings)
{
    const QuillfernV4::UserSettings file = QuillfernV4::load_user_settings(settings_path);
    for (const auto &[id, value] : file.extra_player_settings) settings.extra_player_settings[id] = value;
    if (file.has_fov_scale) {
        settings.has_fov_scale = true;
        settings.fov_scale = file.fov_scale;
    }
    if (file.has_low_latency_input) {
        settings.has_low_latency_input = true;
        settings.low_latency_input = file.low_latency_input;
    }
    if (file.has_mouse_sensitivity) {
        settings.has_mouse_sensitivity = true;
        settings.mouse_sensitivity = file.mouse_sensitivity;
    }
    if (file.has_mouse_capture) {
        settings.has_mouse_capture = true;
        settings.mouse_capture = file.mouse_capture;
    }
}
