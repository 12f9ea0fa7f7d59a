/*
 * Holds the presentation settings and overlays them with environment values, where a variable that
 * is missing, malformed or out of range leaves the current value alone, so the step can be
 * repeated over settings changed in between.
 */
#include "host/cadence_settings.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "host/smooth_60fps.h"

int g_video_vsync = 1;
int g_low_latency_input = 1;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;

namespace {

// The variable as a whole decimal number; nothing when unset, empty or not a number.
std::optional<int> env_decimal(const char *name)
{
    const char *text = std::getenv(name);
    if (!text || !text[0]) return std::nullopt;
    const std::string_view view(text);
    int value = 0;
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    // The number must reach the end of the text: 60 passes, while 60fps stops at the f and gives
    // nothing, as does a number too large for int.
    if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
    return value;
}

void set_flag_from_env(const char *name, int &flag)
{
    if (const std::optional<int> value = env_decimal(name)) flag = *value != 0;
}

} // namespace

void present_apply_start_environment(void)
{
    set_flag_from_env("PSX_LOW_LATENCY_INPUT", g_low_latency_input);
    if (const std::optional<int> mode = env_decimal("PSX_VSYNC"); mode && *mode >= -1 && *mode <= 2)
        g_video_vsync = *mode;
    set_flag_from_env("PSX_SMOOTH_60FPS", g_smooth_60fps);
    set_flag_from_env("PSX_FRAME_INTERPOLATION", g_frame_interpolation);
    // A rate from 1 to 89 is ignored and the earlier one stays.
    if (const std::optional<int> fps = env_decimal("PSX_FRAME_INTERPOLATION_FPS"); fps && (*fps == 0 || *fps >= 90))
        g_frame_interpolation_fps = *fps;
}

void cadence_settings_reset(void)
{
    g_video_vsync = 1;
    g_low_latency_input = 1;
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
}
