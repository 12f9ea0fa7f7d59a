/*
 * Ties a netplay session to the host shell: it locks drawing to VRAM held by the software
 * rasteriser, keeps the last picture on screen during a hold, ends the session, and measures
 * timing. The lock is requested through psx_frontend_netplay_force_sw_gpu, which may be called
 * repeatedly: once a set-up has succeeded, later calls try to reassert it first. Held pictures and
 * ordinary ones both pass through netplay_note_present, which collects the gaps between them. The
 * admit timers work as a pair, entered then left, and netplay_timing_take hands out the totals and
 * starts a new window. A stored time of 0 means that nothing was recorded yet.
 */
#include "host/host_netplay_glue.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_scheduler.h"
#include "debug/crash_trace.h"
#include "debug/latency_ring.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/launcher_handoff.h"
#include "host/netplay_start.h"
#include "host/present_cadence.h"
#include "host/sdl_facade.h"
#include "host/savestate_frontend.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "input/host_players.h"
#include "input/psx_keybinds.h"
#include "netplay/netplay_exit_reason.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_rb.h"
#include "vulkan/gpu_vk_renderer.h"

namespace {

constexpr u32 kHoldMinMs = 8;
constexpr u32 kHoldMaxMs = 33;
constexpr u32 kMaxPresentGaps = 128;
constexpr u16 kPadStart = 1u << 3;
constexpr int kMaxVideoScale = 32;

int s_np_timing_enabled = -1; // PSX_NETPLAY_TIMING: -1 not read yet
u64 s_np_guest_ticks = 0;     // between the end of one admit and the start of the next
u64 s_np_admit_ticks = 0;     // inside admits
u64 s_np_timing_frames = 0;   // admits measured
u64 s_np_last_admit_end = 0;  // 0 = none yet
u64 s_present_last_ms = 0;    // 0 = none
u32 s_present_gaps_n = 0;
// Filled up to its limit and then left alone: further gaps are dropped until netplay_timing_take
// empties it.
u32 s_present_gaps_ms[kMaxPresentGaps] = {};
u64 s_hold_last_ms = 0;

int clamped_video_scale() { return std::clamp(g_video_scale, 1, kMaxVideoScale); }

// A lock already in place is kept up without touching the renderers' contents: true when it
// still holds, false when the set-up must run again.
bool reassert_lock()
{
    if (g_gl_active) {
        if (s_netplay_gl_present && g_gl_fbo_present && gl_renderer_cpu_auth_dual()) {
            // Selecting the backend again would only repeat its start-up line.
            if (gr_backend() != GR_OPENGL) gr_set_backend(GR_OPENGL);
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_scale(clamped_video_scale());
            s_netplay_sim_native_scale = 1;
            return true;
        }
        if (!g_gl_fbo_present) {
            gr_set_scale(1);
            return true;
        }
        return false;
    }
    if (!g_vk_active && sdl_renderer && sdl_texture && sdl_pixel_buf) {
        gr_set_scale(1);
        return true;
    }
    return false;
}

// OpenGL keeps presenting at the player's scale what the software rasteriser, at scale 1, holds
// as the VRAM truth: nothing is ever read back from OpenGL.
void set_up_dual_raster()
{
    const int scale = clamped_video_scale();
    gr_set_backend(GR_OPENGL);
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_scale(scale);
    g_gl_fbo_present = 1;
    s_netplay_gl_present = 1;
    s_netplay_sim_native_scale = 1;
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    s_netplay_sw_gpu_locked = 1;
    latency_ring_set_backend("opengl");
    std::fprintf(stderr, "quillfern: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                 scale);
    std::fflush(stderr);
}

void set_up_software()
{
    g_gl_fbo_present = 0;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(GR_SOFTWARE);
    gr_set_scale(1);
    s_netplay_sim_native_scale = 1;
    s_netplay_gl_present = 0;
    if (ensure_sw_sdl_present() != 0) {
        // Leaving the lock off makes the next psx_frontend_netplay_force_sw_gpu call run the
        // set-up again instead of reasserting.
        s_netplay_sw_gpu_locked = 0;
        std::fprintf(stderr, "quillfern: netplay SW GPU forced but present path failed (expect black/empty window "
                             "\u2014 will retry)\n");
    } else {
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("software");
        std::fprintf(stderr, "quillfern: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    }
    std::fflush(stderr);
}

bool hold_interval_running(u64 now)
{
    return s_hold_last_ms && now - s_hold_last_ms < netplay_hold_interval_ms(g_frame_period_ms);
}

void note_held_present(u64 now)
{
    netplay_note_present();
    s_hold_last_ms = now ? now : 1;
}

} // namespace

extern "C" {

int host_pause_refuse_netplay(const char *) { return psx_netplay_active() ? 1 : 0; }

void netplay_soft_exit(const char *origin)
{
    const char *id = origin ? origin : "";
    // A peer that left while the boot digests disagreed left because of the mismatch.
    if (std::strcmp(id, "netplay_peer_disconnect") == 0 && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
        id = "netplay_boot_mismatch";
    const char *reason = netplay_exit_reason_text(id);
    g_netplay_exit_reason_text = reason ? reason : "";
    psx_crash_trace_set_exit_origin(id);
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    netplay_release_overlay_pin();
    // From the lobby the return is only requested, and host_frame_exit is not reached.
    if (g_netplay_from_lobby) {
        std::printf("quillfern: netplay ended (%s) \u2014 returning to lobby\n", id);
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (reason) {
        std::fprintf(stderr, "quillfern: %s\n", reason);
        std::fflush(stderr);
    }
    // Called from inside the VBlank while the render, present and audio threads may run: the
    // frame's own ending stops them before the process exits.
    host_frame_exit(0, id);
}

void netplay_hold_last_present_tick(void)
{
    const u64 now = psx_sdl_get_ticks();
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        if (hold_interval_running(now)) return;
        // Only a successful hold starts a new interval; after a failed one the next tick tries
        // again at once.
        if (gl_renderer_present_hold_last()) note_held_present(now);
        return;
    }
    if (hold_interval_running(now) || g_vk_active) return;
    if (!sdl_renderer || !sdl_texture || !sdl_held_frame_valid) return;
    rewind_pause_present();
    note_held_present(now);
}

void netplay_note_present(void)
{
    if (!psx_netplay_active() || !netplay_timing_enabled()) return;
    const u64 now = psx_sdl_get_ticks();
    // The first present only sets the starting point, and a clock that went backwards yields no
    // gap, as the unsigned subtraction would wrap to a huge value.
    if (s_present_last_ms && now >= s_present_last_ms && s_present_gaps_n < kMaxPresentGaps) {
        const u64 gap = now - s_present_last_ms;
        s_present_gaps_ms[s_present_gaps_n++] = static_cast<u32>(std::min<u64>(gap, UINT32_MAX));
    }
    s_present_last_ms = now ? now : 1;
}

int netplay_sdl_start_held(int player)
{
    if (player != 0 && player != 1) return 0;
    const PlayerInput &p = g_players[player];
    if (p.device == kPlayerDeviceGamepad)
        return psx_sdl_get_gamepad_button(p.gamepad, SDL_CONTROLLER_BUTTON_START) ? 1 : 0;
    if (p.device != kPlayerDeviceKeyboard) return 0;
    // Focus matters for the keyboard only; a gamepad has already answered above.
    if (sdl_window && !psx_sdl_window_has_input_focus(sdl_window)) return 0;
    const u8 *keys = psx_sdl_get_keyboard_state(nullptr);
    if (!keys) return 0;
    // The pad word is active low, so a cleared Start bit means pressed. Players count from 0 here
    // and from 1 in the key bindings.
    return (psx_keybinds_pad_word(keys, player + 1) & kPadStart) == 0 ? 1 : 0;
}

void psx_frontend_netplay_force_sw_gpu(void)
{
    sw_set_faithful_authority(1);
    if (s_netplay_sw_gpu_locked && reassert_lock()) return;
    // Runs before a set-up changes the backend. In dual mode it is skipped, since the software
    // rasteriser already holds the VRAM truth.
    if (g_gl_active && gr_backend() == GR_OPENGL && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    // Vulkan is synced and then closed here, so the choice below falls to the software path unless
    // OpenGL is active.
    if (g_vk_active) {
        vk_renderer_sync_cpu();
        vk_renderer_shutdown();
        g_vk_active = 0;
        s_netplay_gl_present = 0;
    }
    if (g_gl_active)
        set_up_dual_raster();
    else
        set_up_software();
}

} // extern "C"

u32 netplay_hold_interval_ms(double frame_period_ms)
{
    // Written as a negation so that NaN, which fails the comparison, also lands on the upper
    // limit.
    if (!(frame_period_ms < kHoldMaxMs)) return kHoldMaxMs;
    const double rounded = std::round(frame_period_ms);
    // A negative value must not reach the unsigned cast. Examples: 16.67 gives 17, 4.0 is raised
    // to 8, and 40.0 has already answered 33.
    if (rounded < 0.0) return kHoldMaxMs;
    return std::clamp(static_cast<u32>(rounded), kHoldMinMs, kHoldMaxMs);
}

bool netplay_timing_enabled()
{
    if (s_np_timing_enabled < 0) {
        const char *v = std::getenv("PSX_NETPLAY_TIMING");
        // Only the first character counts: unset, empty or starting with 0 is off. The answer is
        // kept until the reset.
        s_np_timing_enabled = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_np_timing_enabled == 1;
}

// Guest time is the stretch between admits. If one ends at 1000 and the next enters at 1600, 600
// ticks are added; the first admit has no earlier end and adds no frame.
void netplay_timing_admit_entered(u64 entry_counter)
{
    if (!netplay_timing_enabled()) return;
    if (!entry_counter || !s_np_last_admit_end || entry_counter < s_np_last_admit_end) return;
    s_np_guest_ticks += entry_counter - s_np_last_admit_end;
    ++s_np_timing_frames;
}

void netplay_timing_admit_left(u64 entry_counter, u64 now_counter)
{
    if (!netplay_timing_enabled()) return;
    if (now_counter >= entry_counter) s_np_admit_ticks += now_counter - entry_counter;
    s_np_last_admit_end = now_counter;
}

bool netplay_timing_take(NetplayTimingReport *out)
{
    if (!netplay_timing_enabled() || !s_np_timing_frames) return false;
    u32 *gaps = s_present_gaps_ms;
    const u32 n = s_present_gaps_n;
    // Sorting in place loses the order of arrival, which does not matter because the count is
    // cleared below.
    std::sort(gaps, gaps + n);
    *out = NetplayTimingReport{};
    out->guest_ticks = s_np_guest_ticks;
    out->admit_ticks = s_np_admit_ticks;
    out->frames = s_np_timing_frames;
    out->gaps = n;
    if (n) {
        // With n = 20 the index is (1900 - 95) / 100 = 18, the 19th smallest gap; with n = 128 it
        // is 120.
        out->gap_p95_ms = gaps[n > 1 ? (n * 95 - 95) / 100 : 0];
        out->gap_max_ms = gaps[n - 1];
    }
    // The last admit end and the last present stay, so the first interval of the next window is
    // still measured.
    s_present_gaps_n = 0;
    s_np_guest_ticks = 0;
    s_np_admit_ticks = 0;
    s_np_timing_frames = 0;
    return true;
}

void host_netplay_glue_reset()
{
    // Makes the next query read the environment again. The gap array needs no clearing, as its
    // count bounds the reads.
    s_np_timing_enabled = -1;
    s_np_guest_ticks = 0;
    s_np_admit_ticks = 0;
    s_np_timing_frames = 0;
    s_np_last_admit_end = 0;
    s_present_last_ms = 0;
    s_present_gaps_n = 0;
    s_hold_last_ms = 0;
}
