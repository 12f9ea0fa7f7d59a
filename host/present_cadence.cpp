/*
 * Turns the guest's frame period and the measured panel rate into one pacing period,
 * g_frame_period_ms, and derives from it the swap interval handed to the presenters. A change of
 * video standard resets the period and forces a new probe; the probe measures the panel,
 * present_cadence_take_panel picks the period and apply_present_cadence passes the interval on.
 * The state is plain globals without a lock, and the period must be settled before the interval is
 * computed. Asking for synchronized swaps and letting vsync own the clock are separate decisions:
 * the second also needs the panel to match the guest.
 */
#include "host/present_cadence.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_video_timing.h"
#include "debug/latency_ring.h"
#include "gl/gpu_gl_renderer.h"
#include "host/cadence_settings.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "input/host_hotkeys.h"
#include "media/spu_shadow.h"
#include "host/sdl_facade.h"
#include "host/sdl_facade_video.h"
#include "host/smooth_60fps.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "netplay/psx_netplay.h"
#include "vulkan/gpu_vk_renderer.h"

extern "C" {

int g_present_vsync_disabled = 0;
u32 g_present_slow_count = 0;
int g_netplay_vsync_forced_off = 0;
double g_guest_frame_period_ms = PSX_NTSC_FRAME_PERIOD_MS;
double g_frame_period_ms = PSX_NTSC_FRAME_PERIOD_MS;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
// A real display index never equals -1, so the first probe is not held back by the once-a-second
// limit.
int g_host_refresh_display_idx = -1;
u64 g_host_refresh_last_probe_ms = 0;
int g_video_timing_generation_seen = 0;
int g_mod_native_vblank_rate = 0;
u64 s_frame_pacer = 0;
int g_frame_interpolation_blend = 0;
int g_frame_interpolation_source = 0;

} // extern "C"

namespace {

constexpr u64 kProbeIntervalMs = 1000;
// At 59.94 Hz this allows about 1.2 Hz, so a 60 Hz panel matches; a 50 Hz guest allows 1 Hz and
// does not match it.
constexpr double kPanelMatch = 0.02;   // the panel paces when within 2% of the guest rate
// A panel slower than this would hold blocking swaps below the pacing rate: at 59.94 Hz the floor
// is about 58.7 Hz, so 144 Hz passes and 50 Hz does not.
constexpr double kSwapFloor = 0.98;    // vsync is asked for from 98% of the pacing rate up
// Smaller differences between two probes count as the same panel; 59.94 against 60 Hz differs by
// 0.06 and counts as a change.
constexpr double kPanelMoved = 0.05;   // Hz
constexpr size_t kProcVersionBytes = 511;
constexpr size_t kSwapTimingJsonBytes = 2048;

int s_vsync_unreliable = -1; // -1 not decided yet

// Only the first character decides: unset, empty and "0" are off, while "no" is on.
bool switch_on(const char *v) { return v && v[0] && v[0] != '0'; }

bool mode_syncs(int mode) { return mode == 1 || mode == -1; }

double guest_rate() { return g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

// Compares with the guest's rate and not with g_frame_period_ms, which may already hold the
// panel's own period and would then match trivially.
bool panel_matches_guest()
{
    const double guest = guest_rate();
    return g_host_refresh_hz > 0.0 && guest > 0.0 && std::fabs(g_host_refresh_hz - guest) <= kPanelMatch * guest;
}

// Everything but the vsync mode that lets the driver's vsync pace.
bool vsync_may_pace()
{
    // Both callers add the vsync mode and the panel match. A period of 0 means uncapped, so vsync
    // must not hold the frames back then either.
    return !g_present_vsync_disabled && !host_driver_vsync_unreliable() && g_frame_period_ms > 0.0 &&
           !g_frame_interpolation && !g_netplay_vsync_forced_off && !psx_netplay_active();
}

// The environment value when it is a positive decimal number, else fallback.
double env_rate(const char *name, double fallback)
{
    const char *text = std::getenv(name);
    if (!text || !text[0]) return fallback;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // An unmoved end means no number was read. Text after the number is ignored, so "75 Hz" gives
    // 75, while "0" and negative values give the fallback.
    return end != text && v > 0.0 ? v : fallback;
}

void read_proc_version(char *buf, size_t size, bool *ok)
{
    *ok = false;
    buf[0] = '\0';
    FILE *f = std::fopen("/proc/version", "r");
    if (!f) return;
    // One byte is kept for the terminator, so a longer text is cut. An empty read still counts as
    // success and simply contains none of the words looked for.
    const size_t n = std::fread(buf, 1, size - 1, f);
    buf[n] = '\0';
    std::fclose(f);
    *ok = true;
}

} // namespace

extern "C" {

int psx_driver_vsync_unreliable_for(const PsxVsyncTrustInput *in)
{
    if (!in) return 0;
    // Tested before the WSL signs, so the user's override wins even when they are present.
    if (switch_on(in->trust_driver_vsync)) return 0;
    // Being set is enough here: an empty value counts too.
    if (in->wsl_interop || in->wsl_distro_name) return 1;
    const char *v = in->proc_version;
    if (!v) return 0;
    // The search is case-sensitive, hence both spellings; a kernel text containing
    // "microsoft-standard-WSL2" gives 1.
    return std::strstr(v, "Microsoft") || std::strstr(v, "microsoft") || std::strstr(v, "WSL") ||
                   std::strstr(v, "wsl")
               ? 1
               : 0;
}

int host_driver_vsync_unreliable(void)
{
    // Later changes to the environment have no effect until host_driver_vsync_trust_reset, and
    // repeated calls do not read the file again.
    if (s_vsync_unreliable >= 0) return s_vsync_unreliable;
    char version[kProcVersionBytes + 1];
    bool have_version = false;
    read_proc_version(version, sizeof version, &have_version);
    const PsxVsyncTrustInput in{std::getenv("PSX_TRUST_DRIVER_VSYNC"), std::getenv("WSL_INTEROP"),
                                std::getenv("WSL_DISTRO_NAME"), have_version ? version : nullptr};
    s_vsync_unreliable = psx_driver_vsync_unreliable_for(&in);
    return s_vsync_unreliable;
}

void host_driver_vsync_trust_reset(void) { s_vsync_unreliable = -1; }

int present_should_wall_pace(void)
{
    // The renderer is asked only while interpolation is on and OpenGL is active; with another
    // presenter the wall-clock pacer stays in charge.
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
    return g_frame_period_ms > 0.0 ? 1 : 0;
}

int present_effective_swap_interval(void)
{
    if (g_netplay_vsync_forced_off || g_frame_interpolation || g_present_vsync_disabled || psx_netplay_active() ||
        host_driver_vsync_unreliable())
        return 0;
    // Leaving here on a period of 0 also protects the division below.
    if (g_frame_period_ms <= 0.0 || !mode_syncs(g_video_vsync)) return 0;
    const double pacing = 1000.0 / g_frame_period_ms;
    // An unknown panel rate gives no vsync. With pacing at 59.94 Hz, a 144 Hz panel gets
    // synchronized swaps although it does not match the guest.
    if (g_host_refresh_hz <= 0.0 || g_host_refresh_hz < kSwapFloor * pacing) return 0;
    return g_video_vsync;
}

int psx_present_vsync_owns_cadence(void)
{
    // Stricter than a nonzero swap interval: on a 144 Hz panel swaps may be synchronized, yet this
    // answers 0 and the wall clock keeps pacing.
    return mode_syncs(g_video_vsync) && vsync_may_pace() && panel_matches_guest() ? 1 : 0;
}

void apply_present_cadence(void)
{
    // Computed once, so that the presenters and the latency ring get the same value.
    const int interval = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(interval);
    if (g_vk_active) vk_renderer_set_present_mode(interval);
    // This presenter only gets on or off, so adaptive vsync (-1) becomes on.
    if (sdl_renderer) psx_sdl_set_render_vsync(sdl_renderer, interval != 0);
    latency_ring_set_present_mode(interval);
}

void present_cadence_describe(char *buf, size_t size)
{
    if (!buf || size == 0) return;
    const double period = g_frame_period_ms;
    // The order of the branches decides which reason is named when several hold: a chosen vsync
    // mode of 0 is reported before WSL, for instance. The first branch already requires a period
    // above 0, and the second takes the uncapped case away from the rest.
    if (mode_syncs(g_video_vsync) && vsync_may_pace() && panel_matches_guest()) {
        std::snprintf(buf, size, "quillfern: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                      g_host_refresh_hz, period);
    } else if (period <= 0.0) {
        std::snprintf(buf, size, "quillfern: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off) {
        std::snprintf(buf, size, "quillfern: present cadence: wall-clock pacer (%.4f ms/frame)\n", period);
    } else if (host_driver_vsync_unreliable()) {
        std::snprintf(buf, size, "quillfern: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n",
                      period, "under WSL");
    } else if (present_effective_swap_interval() != 0) {
        std::snprintf(buf, size,
                      "quillfern: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz panel\n",
                      period, g_host_refresh_hz);
    } else if (g_host_refresh_hz > 0.0) {
        std::snprintf(buf, size,
                      "quillfern: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                      period, g_host_refresh_hz);
    } else {
        std::snprintf(buf, size,
                      "quillfern: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
                      period);
    }
}

void log_present_cadence(void)
{
    char line[256];
    present_cadence_describe(line, sizeof line);
    std::fputs(line, stdout);
}

void present_cadence_take_panel(int display, double panel_hz, double max_hz, int force_apply)
{
    // Updated even when the panel counts as unchanged and the function returns below; the maximum
    // is never less than the current rate.
    g_host_refresh_max_hz = panel_hz > max_hz ? panel_hz : max_hz;
    if (!force_apply && display == g_host_refresh_display_idx && std::fabs(panel_hz - g_host_refresh_hz) <= kPanelMoved)
        return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = panel_hz;
    // Starts again from the guest's period, so that moving away from a matching panel does not
    // leave that panel's period behind.
    g_frame_period_ms = g_guest_frame_period_ms;
    const double guest = guest_rate();
    if (panel_hz > 0.0 && guest > 0.0 && std::fabs(panel_hz - guest) <= kPanelMatch * guest) {
        // An NTSC guest on a 60 Hz panel is paced at 16.6667 ms instead of 16.6834, about 0.1%
        // faster, to stay in step with the panel; on a 75 Hz panel it keeps 16.6834.
        g_frame_period_ms = 1000.0 / panel_hz;
        std::printf("quillfern: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", panel_hz,
                    g_frame_period_ms);
    } else if (panel_hz > 0.0) {
        std::printf("quillfern: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", panel_hz,
                    guest);
    } else {
        std::printf("quillfern: host refresh unknown; keeping %.2f Hz pacing\n", guest);
    }
    // Comes last because the swap interval is computed from the panel rate and period stored
    // above.
    apply_present_cadence();
}

void refresh_host_display_cadence(int force_apply, int force_probe)
{
    if (!sdl_window) return;
    const int display = psx_sdl_window_display(sdl_window);
    const u64 now = psx_host_mono_ms();
    // A window that moved to another display is probed at once, and so is one whose last probe
    // lies ahead of the clock.
    if (!force_probe && display == g_host_refresh_display_idx && now >= g_host_refresh_last_probe_ms &&
        now - g_host_refresh_last_probe_ms < kProbeIntervalMs)
        return;
    g_host_refresh_last_probe_ms = now ? now : 1;
    double panel = 0.0;
    double max = 0.0;
    SDL_DisplayMode mode;
    // When the mode cannot be read, both rates stay 0, which means unknown, unless the environment
    // supplies them.
    if (psx_sdl_display_current_mode(display, &mode)) {
        if (mode.refresh_rate > 0) panel = mode.refresh_rate;
        max = psx_sdl_display_max_refresh_at(display, mode.w, mode.h);
        if (max < panel) max = panel;
    }
    // Applied after the measurement, so a usable environment value replaces even a successful
    // probe.
    panel = env_rate("PSX_HOST_REFRESH_HZ", panel);
    max = env_rate("PSX_HOST_REFRESH_MAX_HZ", max);
    present_cadence_take_panel(display, panel, max, force_apply);
}

void sync_guest_cadence_to_video_standard(void)
{
    const int generation = static_cast<int>(psx_video_timing_generation());
    if (generation == g_video_timing_generation_seen) return;
    // Noted before the mod check: a change that arrives while a mod fixes the rate is consumed and
    // not applied later.
    g_video_timing_generation_seen = generation;
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? PSX_PAL_FRAME_PERIOD_MS : PSX_NTSC_FRAME_PERIOD_MS;
    // The generation can change without a change of standard; the pacing is then left alone.
    if (period == g_guest_frame_period_ms) return;
    g_guest_frame_period_ms = period;
    // Set here as well because without a window no probe follows to derive it.
    g_frame_period_ms = period;
    std::printf("quillfern: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (sdl_window) {
        // Both are forced: the display and its rate are usually unchanged, so an ordinary refresh
        // would return early and keep the plain guest period even on a matching panel.
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    // Done after the probe, so that the renderer receives the new panel rate and period.
    if (g_frame_interpolation && g_gl_active)
        gl_renderer_set_interpolation(1, g_frame_interpolation_blend, g_host_refresh_hz, g_frame_interpolation_fps,
                                      1000.0 / g_frame_period_ms);
}

int psx_presentation_fast_forward(void) { return s_presentation_fast_forward; }

int psx_display_timing_json(char *buf, size_t size)
{
    const bool pal = psx_video_timing_is_pal() != 0;
    SpuShadowInfo spu{};
    spu_shadow_get_info(&spu);
    char swaps[kSwapTimingJsonBytes];
    // Ended in advance, so that the text is valid even if nothing is written into it.
    swaps[0] = '\0';
    gl_renderer_swap_timing_json(swaps, sizeof swaps);
    // guest_hz is the nominal rate of the video standard, while pacer_hz follows the current
    // period and is 0 when uncapped.
    return std::snprintf(
        buf, size,
        "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
        "\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,"
        "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,"
        "\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
        pal ? 1 : 0, pal ? 50.0 : 59.94, g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0,
        g_host_refresh_hz, g_video_vsync, present_effective_swap_interval(), psx_present_vsync_owns_cadence(),
        s_presentation_fast_forward, spu.enabled, spu.active, static_cast<unsigned long long>(spu.reverts),
        static_cast<double>(spu.last_correlation), static_cast<double>(spu.last_level_ratio),
        static_cast<double>(spu.gain), manual_fast_forward_multiplier(), g_fast_forward_toggle_mode, swaps);
}

void present_session_reset(void)
{
    // Drops a deadline left from before the pause, which would already have passed on resume.
    s_frame_pacer = 0;
    smooth_60_reset();
}

void present_cadence_reset(void)
{
    // Only the values change: nothing is sent to the presenters until the cadence is next applied.
    g_present_vsync_disabled = 0;
    g_present_slow_count = 0;
    g_netplay_vsync_forced_off = 0;
    g_guest_frame_period_ms = PSX_NTSC_FRAME_PERIOD_MS;
    g_frame_period_ms = PSX_NTSC_FRAME_PERIOD_MS;
    g_host_refresh_hz = 0.0;
    g_host_refresh_max_hz = 0.0;
    g_host_refresh_display_idx = -1;
    g_host_refresh_last_probe_ms = 0;
    g_video_timing_generation_seen = 0;
    g_mod_native_vblank_rate = 0;
    s_frame_pacer = 0;
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    host_driver_vsync_trust_reset();
}

} // extern "C"
