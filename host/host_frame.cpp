// The per-VBlank host frame. The body does the frame's work in a fixed order and answers whether
// the frame was presented or skipped; the wrapper keeps the guest cadence, ticks dynamic
// resolution and, in netplay, paces after the barrier (offline pacing happens in the body, right
// before the present).
#include "host/host_frame.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/bios_hle.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "host/host_settings.h"
#include "core/psx_video_timing.h"
#include "debug/debug_input_route.h"
#include "debug/debug_runtime.h"
#include "debug/host_span_ring.h"
#include "debug/latency_ring.h"
#include "debug/openxr_ready.h"
#include "debug/post_load_probe.h"
#include "disc/cdrom.h"
#include "exec/code_provider.h"
#include "exec/fntrace.h"
#include "exec/overlay_capture.h"
#include "gl/gl_rth.h"
#include "gl/gpu_gl_renderer.h"
#include "passes/frame_gen.h"
#include "gl/render_thread.h"
#include "host/cadence_settings.h"
#include "host/dynres.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/sdl_facade.h"
#include "host/host_audio_step.h"
#include "host/host_frame_dispatch.h"
#include "host/host_frame_pad.h"
#include "host/host_frame_services.h"
#include "host/runtime_perf.h"
#include "host/host_netplay_glue.h"
#include "host/host_pause_loops.h"
#include "host/menu_host.h"
#include "host/netplay_barrier.h"
#include "host/host_settings.h"
#include "host/present_cadence.h"
#include "host/replay_frame_host.h"
#include "host/run_modes.h"
#include "host/savestate_frontend.h"
#include "host/savestate_menu.h"
#include "host/session_mods.h"
#include "host/software_present.h"
#include "host/turbo_loads_gate.h"
#include "host/video_settings.h"
#include "host/video_telemetry.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "input/controller_rumble.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/host_players.h"
#include "input/local_mouse_sdl.h"
#include "input/mod_controller_source.h"
#include "input/sio.h"
#include "input/pad_sampling.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_rb.h"
#include "media/mdec.h"
#include "states/psx_rewind.h"
#include "states/replay_session.h"
#include "states/savestate.h"
#include "ui/host_osd.h"
#include "ui/host_overlay.h"
#include "ui/psx_runtime_menu.h"

extern "C" {
int s_presentation_fast_forward = 0;
u64 g_turbo_loads_frames = 0;
}

namespace {

constexpr u64 kControllerRetryMs = 500;
constexpr int kTurboPresentEvery = 30;
constexpr int kFastForwardMaxDivider = 4;
constexpr u32 kFastForwardOsdMs = 900;
constexpr size_t kTitleBytes = 256;
constexpr double kNtscFps = 59.94;
constexpr double kPalFps = 50.0;
constexpr u16 kStartPressed = 0xFFF7;
constexpr int kFmvXaHold = 4;
constexpr int kSpanAutocaptureTick = 1;
constexpr int kSpanProviderPoll = 2;

// What the render thread and frame generation had counted at a report.
struct ReportCounts {
    u64 render_queue_wait_ns = 0, render_busy_ns = 0;
    u64 generated = 0, real = 0;
    bool render_thread = false;
};

struct FrameReport {
    int interval_ms = -1; // -1 not read
    u64 first_ms = 0, last_ms = 0, last_frames = 0, last_counter = 0;
    double wait_seconds = 0.0; // pacer waits since the last report
    ReportCounts last_counts;
};

struct ExitAfter {
    long long limit_ms = -1; // -1 not read
    u64 first_ms = 0;
};

struct FpsReadout {
    u64 last_counter = 0, last_frames = 0;
    char base_title[kTitleBytes] = {};
    int seen_enabled = -1; // the switch as the last frame saw it; -1 before the first frame
};

struct FrameState {
    FrameReport report;
    ExitAfter exit_after;
    FpsReadout fps;
    LoadTransitionRecord transitions[LOAD_TRANSITION_RING] = {};
    u64 transition_total = 0;
    int last_reading = 0, last_loading = 0, last_turbo = 0;
    TurboLoadsGate turbo_gate{};
    u64 last_controller_retry_ms = 0;
    int fast_forward_down = 0, fast_forward_divider = 0;
    int turbo_present_skip = 0;
    int fmv_present_skip = 0;
    u32 fmv_last_decodes = 0;
    int fmv_hold = 0;
    bool fast_forward_input_held = false;
    bool widescreen_engage_done = false;
    bool render_thread_asked = false;
};

FrameState s_state;

std::vector<PsxModFrameHook> &mod_frame_hooks()
{
    static std::vector<PsxModFrameHook> hooks;
    return hooks;
}


u64 ticks_ms() { return psx_sdl_get_ticks(); }

// Decimal milliseconds from the environment; empty, absent, malformed or negative is 0 (off).
long long env_ms(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !v[0]) return 0;
    char *end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end != v && n > 0 ? n : 0;
}

double counter_seconds(u64 from, u64 to)
{
    const u64 freq = psx_host_counter_frequency();
    return freq ? static_cast<double>(to - from) / static_cast<double>(freq) : 0.0;
}

ReportCounts report_counts()
{
    RtStats stats{};
    rt_get_stats(&stats);
    ReportCounts c;
    c.render_queue_wait_ns = stats.frame_wait_ns + stats.ring_full_wait_ns + stats.acquire_wait_ns;
    c.render_busy_ns = stats.busy_ns;
    c.render_thread = stats.running != 0;
    gl_renderer_frame_gen_counts(&c.generated, &c.real);
    return c;
}

// A counter's growth since the last report; a counter that started again counts from zero.
u64 grown(u64 now, u64 before) { return now >= before ? now - before : now; }

double per_second(u64 count, double seconds) { return seconds > 0.0 ? static_cast<double>(count) / seconds : 0.0; }

void frame_report_tick()
{
    FrameReport &r = s_state.report;
    const u64 now = ticks_ms();
    if (r.interval_ms < 0) {
        r.interval_ms = static_cast<int>(std::min<long long>(env_ms("PSX_FRAME_REPORT_MS"), 0x7FFFFFFF));
        r.first_ms = r.last_ms = now;
        r.last_counter = psx_host_counter();
        r.last_frames = s_frame_count;
        if (r.interval_ms) {
            r.last_counts = report_counts();
            std::printf("quillfern: frame report every %d ms\n", r.interval_ms);
        }
    }
    if (!r.interval_ms || now - r.last_ms < static_cast<u64>(r.interval_ms)) return;
    const u64 counter = psx_host_counter();
    const ReportCounts counts = report_counts();
    const ReportCounts &last = r.last_counts;
    const double since_last = static_cast<double>(now - r.last_ms) / 1000.0;
    const double since_first = static_cast<double>(now - r.first_ms) / 1000.0;
    const double s = counter_seconds(r.last_counter, counter);
    const u64 frames = s_frame_count - r.last_frames;
    const double queue_wait = static_cast<double>(grown(counts.render_queue_wait_ns, last.render_queue_wait_ns)) * 1e-9;
    const double emu_busy = s > 0.0 ? (1.0 - (r.wait_seconds + queue_wait) / s) * 100.0 : 0.0;
    const double render_busy =
        s > 0.0 && counts.render_thread
            ? static_cast<double>(grown(counts.render_busy_ns, last.render_busy_ns)) * 1e-9 * 100.0 / s
            : 0.0;
    std::printf("quillfern: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                static_cast<unsigned long long>(s_frame_count), static_cast<unsigned long long>(now - r.first_ms),
                per_second(frames, since_last), per_second(s_frame_count, since_first), emu_busy, render_busy,
                dynres_current_level(), dynres_load_estimate(), per_second(grown(counts.generated, last.generated), s),
                per_second(grown(counts.real, last.real), s));
    std::fflush(stdout);
    r.last_ms = now;
    r.last_counter = counter;
    r.last_frames = s_frame_count;
    r.last_counts = counts;
    r.wait_seconds = 0.0;
}

void exit_after_tick()
{
    ExitAfter &e = s_state.exit_after;
    if (e.limit_ms < 0) {
        e.limit_ms = env_ms("PSX_EXIT_AFTER_MS");
        e.first_ms = ticks_ms();
        if (e.limit_ms) std::printf("quillfern: will exit after %lld ms (PSX_EXIT_AFTER_MS)\n", e.limit_ms);
    }
    if (!e.limit_ms || ticks_ms() - e.first_ms < static_cast<u64>(e.limit_ms)) return;
    std::printf("quillfern: PSX_EXIT_AFTER_MS reached, exiting\n");
    host_frame_exit(0, "exit_after_ms");
}

bool fps_readout_enabled()
{
    if (s_fps_telemetry_enabled < 0) {
        const char *v = std::getenv("PSX_FPS_TELEMETRY");
        s_fps_telemetry_enabled = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_fps_telemetry_enabled == 1;
}

// The FPS hotkey flips the switch inside the event drain; the next frame puts the window's own
// title back when it went off, and starts counting afresh either way.
void follow_fps_toggle(bool enabled)
{
    FpsReadout &f = s_state.fps;
    const int now = enabled ? 1 : 0;
    if (f.seen_enabled >= 0 && f.seen_enabled != now) {
        if (!now && f.base_title[0] && sdl_window) SDL_SetWindowTitle(sdl_window, f.base_title);
        f = FpsReadout{};
    }
    f.seen_enabled = now;
}

// With netplay timing, the line also says where the time of a frame went (guest, admit barrier,
// rollback replay) and how evenly the presents came; those counters then start afresh.
void write_fps_line(double fps, double ratio)
{
    const auto frames = static_cast<unsigned long long>(s_frame_count);
    NetplayTimingReport t{};
    if (netplay_timing_take(&t)) {
        const double ms_per_tick = 1000.0 / static_cast<double>(std::max<u64>(1, psx_host_counter_frequency()));
        const double n = static_cast<double>(t.frames);
        const double replay = static_cast<double>(psx_netplay_rb_take_replay_ticks()) * 100.0 / n;
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     fps, ratio, frames, static_cast<double>(t.guest_ticks) * ms_per_tick / n,
                     static_cast<double>(t.admit_ticks) * ms_per_tick / n, replay, t.gap_p95_ms, t.gap_max_ms,
                     static_cast<unsigned long long>(t.gaps));
    } else {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, ratio, frames);
    }
    std::fflush(stderr);
}

void fps_readout_tick(u64 counter)
{
    const bool enabled = fps_readout_enabled();
    follow_fps_toggle(enabled);
    if (!enabled) return;
    FpsReadout &f = s_state.fps;
    if (!f.last_counter) {
        f.last_counter = counter;
        f.last_frames = s_frame_count;
        if (!f.base_title[0] && sdl_window)
            std::snprintf(f.base_title, sizeof f.base_title, "%s", SDL_GetWindowTitle(sdl_window));
        return;
    }
    const double seconds = counter_seconds(f.last_counter, counter);
    if (seconds < 1.0) return;
    const double fps = static_cast<double>(s_frame_count - f.last_frames) / seconds;
    const double ratio = fps / (psx_video_timing_is_pal() ? kPalFps : kNtscFps);
    const double display = g_frame_interpolation && g_gl_active
                               ? (g_frame_interpolation_fps > 0 ? g_frame_interpolation_fps : g_host_refresh_hz)
                               : 0.0;
    if (!g_headless && sdl_window) {
        PsxVideoCadenceSummary cadence{};
        const double present_fps = psx_video_telemetry_cadence(1000, 0, &cadence);
        char title[kTitleBytes];
        int n = display > 0.0 ? std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]",
                                              f.base_title, fps, ratio, display)
                              : std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", f.base_title, fps, ratio);
        n = std::clamp(n, 0, static_cast<int>(sizeof title) - 1);
        std::snprintf(title + n, sizeof title - static_cast<size_t>(n), " [Present %.1f fps, %u hitch, max %u ms]",
                      present_fps, cadence.hitches, cadence.max_us / 1000);
        SDL_SetWindowTitle(sdl_window, title);
        char status[96];
        if (display > 0.0)
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, ratio, display);
        else
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, ratio);
        host_osd_set_status(status);
    }
    write_fps_line(fps, ratio);
    f.last_counter = counter;
    f.last_frames = s_frame_count;
}

} // namespace

extern "C" {

// A gamepad pulled out is reopened at once; an empty gamepad slot is retried every 500 ms. At most
// one reopen a frame.
void recover_disconnected_controllers(u64 now)
{
    for (int slot = 0; slot < 2; ++slot) {
        PlayerInput &p = g_players[slot];
        if (p.device != kPlayerDeviceGamepad) continue;
        if (p.gamepad && !SDL_GameControllerGetAttached(p.gamepad)) {
            std::fprintf(stderr, "quillfern input: detached controller slot=%d instance=%d; recovering\n", slot + 1,
                         p.instance);
            s_state.last_controller_retry_ms = now;
            refresh_player_devices();
            return;
        }
        if (!p.gamepad && now - s_state.last_controller_retry_ms >= kControllerRetryMs) {
            s_state.last_controller_retry_ms = now;
            refresh_player_devices();
            return;
        }
    }
}

void host_frame_fps_readout(u64 counter) { fps_readout_tick(counter); }

void host_frame_fps_counters_reset(void)
{
    s_state.fps.last_counter = 0;
    s_state.fps.last_frames = s_frame_count;
}

int host_frame_fmv_skip_step(u32 decodes, int xa_active)
{
    const bool changed = decodes != s_state.fmv_last_decodes;
    s_state.fmv_last_decodes = decodes;
    if (changed) {
        if (xa_active) {
            s_state.fmv_hold = kFmvXaHold;
            return 1;
        }
        if (!g_fmv_skip_no_xa) return 0;
        s_state.fmv_hold = g_fmv_skip_no_xa_hold;
        return s_state.fmv_hold >= 1 ? 1 : 0;
    }
    if (s_state.fmv_hold <= 0) return 0;
    --s_state.fmv_hold;
    return s_state.fmv_hold != 0 && (xa_active || g_fmv_skip_no_xa) ? 1 : 0;
}

void mod_register_frame_hook(PsxModFrameHook hook)
{
    if (hook) mod_frame_hooks().push_back(hook);
}

} // extern "C"

namespace {

bool game_started() { return fntrace_is_game_started() != 0; }

// Turbo loads for this frame, and the loading state the transitions ring records.
int turbo_and_loading(int *loading, int *window_reads)
{
    *loading = game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active()) ? 1 : 0;
    *window_reads = 0;
    int turbo = 0;
    if (!turbo_loads_gate_allowed(g_turbo_loads_enabled, psx_netplay_active(), psx_selfcheck_resim_active(),
                                  input_route_session_armed())) {
        turbo_loads_gate_reset(&s_state.turbo_gate);
    } else if (!game_started()) {
        turbo = turbo_loads_gate_step(&s_state.turbo_gate, 0, 0, g_turbo_load_release_frames);
    } else {
        const bool depth24 = gpu_display_is_depth24() != 0;
        const int reading = depth24 ? 0 : cdrom_data_load_read_now();
        const int load = depth24 ? 0 : cdrom_load_in_progress() && !cdrom_xa_mode_enabled();
        turbo = cdrom_savestate_cd_wait_active()
                    ? 1
                    : turbo_loads_gate_step(&s_state.turbo_gate, reading, load, g_turbo_load_release_frames);
        *window_reads = turbo_loads_gate_window_reads(&s_state.turbo_gate);
    }
    if (psx_bios_hle_boot_turbo_active()) turbo = 1;
    return turbo;
}

// Headless runs have no devices: the replay, the override or the self-check's mash drive the
// ports, else both pads are released.
void apply_headless_input(int word)
{
    u16 mash = 0;
    if (replay_session_owns_p1()) {
        apply_replay_p1_to_sio();
    } else if (word >= 0) {
        apply_input_override_to_sio(static_cast<u16>(word));
    } else if (psx_selfcheck_mash_override(&mash)) {
        apply_input_override_to_sio(mash);
    } else {
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
    }
    apply_debug_pad_overrides();
}

// The frame's input sampling and the self-check's frame step; answers the frame's input word (the
// override, or the replay's).
int sample_frame_input(int input_override)
{
    if (psx_netplay_active()) {
        psx_selfcheck_finish_frame(1); // a running self-check turns itself off for good
        psx_netplay_finish_frame();
        return input_override;
    }
    mod_controller_source_begin_frame();
    int word = input_override;
    if (!psx_selfcheck_input_locked()) word = replay_frame_host_run(input_override);
    // While the self-check loads or re-simulates, its recorded pads drive the ports.
    if (!psx_selfcheck_replay_input()) {
        if (!g_headless)
            sample_pad_into_sio(word);
        else
            apply_headless_input(word);
        env_pad_hold_apply();
    }
    // More pads than the two ports carry without a multitap would record what the game never sees.
    psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
    return word;
}

void adaptive_view_tick()
{
    if (!g_ws_adaptive_view || !sdl_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    int num = g_video_aspect_num, den = g_video_aspect_den;
    if (!psx_adaptive_view_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den)) return;
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    if (sdl_renderer) software_present_set_logical(software_present_scale());
}

void pace(double period_ms)
{
    const u64 before = psx_host_counter();
    const u64 perf_before = runtime_perf_enabled() ? runtime_perf_counter() : 0;
    frame_pacer_wait(&s_frame_pacer, period_ms);
    const u64 after = psx_host_counter();
    if (runtime_perf_enabled()) runtime_perf_add_pacer(runtime_perf_counter() - perf_before);
    s_state.report.wait_seconds += counter_seconds(before, after);
    dynres_note_pacer_wait(after - before);
    latency_ring_mark(1);
}

// Fast forward held: presents one frame in N (4 at "max") and paces at period / m. True when this
// frame is skipped.
bool fast_forward_skips(bool held, bool *paced)
{
    if (!held) {
        s_state.fast_forward_divider = 0;
        s_state.fast_forward_down = 0;
        return false;
    }
    const double m = manual_fast_forward_multiplier();
    const int n = host_frame_fast_forward_divider(m);
    s_presentation_fast_forward = 1;
    if (!s_state.fast_forward_down && !g_manual_turbo_latched) {
        char text[48];
        if (m < 0.0)
            std::snprintf(text, sizeof text, "Fast forward: max");
        else
            std::snprintf(text, sizeof text, "Fast forward: %.1fx", m);
        host_osd_push(text, kFastForwardOsdMs);
    }
    s_state.fast_forward_down = 1;
    if (m >= 1.0 && g_frame_period_ms > 0.0) {
        pace(g_frame_period_ms / m);
        *paced = true;
    }
    s_state.fast_forward_divider = (s_state.fast_forward_divider + 1) % n;
    return s_state.fast_forward_divider != 0;
}

bool turbo_skips(bool turbo, bool *paced)
{
    if (!turbo) return false;
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0.0) {
        pace(g_frame_period_ms / static_cast<double>(g_turbo_load_wall_multiplier));
        *paced = true;
    }
    s_state.turbo_present_skip = (s_state.turbo_present_skip + 1) % kTurboPresentEvery;
    return s_state.turbo_present_skip != 0;
}

bool fmv_present_skips()
{
    s_state.fmv_present_skip = (s_state.fmv_present_skip + 1) % kTurboPresentEvery;
    return s_state.fmv_present_skip != 0;
}

// A skipping movie frame ends the movie the game's own way: the movie's end value written into
// the game's table of movie lengths, or, without a table, Start pressed on pad 1 for this frame.
bool fmv_auto_skip_tick()
{
    if (!host_frame_fmv_skip_step(mdec_get_decode_count(), cdrom_xa_stream_active())) return false;
    if (g_fmv_skip_total_table) {
        const u32 movie = psx_read_byte(static_cast<u32>(g_fmv_skip_movie_id));
        psx_host_write_half(static_cast<u32>(g_fmv_skip_total_table) + 2u * movie,
                            static_cast<u32>(g_fmv_skip_end_total) & 0xFFFFu);
    } else {
        sio_set_pad_state_slot(0, kStartPressed);
    }
    return true;
}

void run_nested_loops()
{
    if (psx_runtime_menu_is_open()) runtime_menu_host_loop();
    if (savestate_menu_open()) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
    if (psx_host_pause_depth() > 0) host_pause_loop();
}

void run_mod_frame_hooks()
{
    for (const PsxModFrameHook hook : mod_frame_hooks()) hook();
}

// The first frame of a started game engages the widescreen layer and has its projection rebuilt;
// later frames keep it in step with the display.
void widescreen_engage_tick()
{
    if (!s_state.widescreen_engage_done && game_started()) {
        s_state.widescreen_engage_done = true;
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
    }
    if (s_state.widescreen_engage_done) refresh_widescreen_projection();
}


// The part of the body after the input route's boundary; every way out passes the epilogue.
// The render thread is asked for once: it starts only on the OpenGL presenter; every frame with it
// requested configures frame generation and marks the frame boundary.
void render_thread_start_once()
{
    gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
    if (g_gl_active && gl_renderer_render_thread_start(g_render_thread_frames)) {
        apply_present_cadence();
        log_present_cadence();
        // The renderer keeps the frames in flight within its own bounds; the line says what it uses.
        std::printf("quillfern: render thread on (OpenGL, %d frame(s) in flight)\n",
                    std::clamp(g_render_thread_frames, 1, GL_RTH_MAX_FRAMES));
        if (g_frame_generation) {
            gl_renderer_set_frame_generation_method(g_frame_generation_method);
            gl_renderer_set_frame_generation(1);
            std::printf("quillfern: Smooth motion (frame generation) on (render thread, from surplus only)\n");
        }
    } else {
        std::printf("quillfern: render thread requested but not started (needs the OpenGL backend without netplay, "
                    "frame interpolation or a 24-bit display)\n");
        if (g_frame_generation) std::printf("quillfern: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
}

void render_thread_tick()
{
    if (!s_state.render_thread_asked) {
        s_state.render_thread_asked = true;
        render_thread_start_once();
    }
    if (g_frame_generation) {
        const double display = g_video_vsync == 2 && g_host_refresh_max_hz > 0.0 ? g_host_refresh_max_hz : g_host_refresh_hz;
        const double guest = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
        gl_renderer_frame_gen_configure(display, guest);
    }
    gl_renderer_render_thread_frame_boundary();
}

// The windowed frame's events, menus, gamepads and shortcuts. False when the event drain
// asked to leave (a netplay soft exit).
bool windowed_input_steps(int input_override)
{
    psx_local_mouse_begin(sdl_window, local_mouse_live(input_override) ? 1 : 0);
    if (!drain_host_events()) return false;
    host_pause_service();
    host_frame_menu_chord();
    recover_disconnected_controllers(ticks_ms());
    host_frame_pad_shortcut_edges();
    s_state.fast_forward_input_held = fast_forward_toggle_poll_buttons() != 0;
    mouse_capture_sync();
    psx_rewind_note_frame();
    psx_rewind_present_tick(static_cast<u32>(ticks_ms()));
    run_nested_loops();
    return true;
}

// The second input sampling of a low-latency frame, right before the present, so the picture answers the newest input.
void low_latency_resample(int word)
{
    if (!g_low_latency_input || psx_selfcheck_input_locked()) return;
    psx_sdl_update_gamepads();
    SDL_PumpEvents();
    sample_pad_into_sio(word);
    env_pad_hold_apply();
    latency_ring_restamp_input();
}

// The overlay tier's tick: automatic overlay capture may hand a capture to the background compiler, whose finished
// run is judged here on the emulation thread (the loader rescans its cache).
void overlay_tier_tick()
{
    const bool timed = runtime_perf_enabled() != 0;
    u64 perf_start = timed ? runtime_perf_counter() : 0;
    u64 span = host_span_begin();
    overlay_autocapture_tick();
    host_span_end(kSpanAutocaptureTick, span, 0);
    if (timed) runtime_perf_add_autocapture(runtime_perf_counter() - perf_start);
    const CodeProvider *provider = code_provider_active();
    if (provider->poll_main == nullptr) return;
    perf_start = timed ? runtime_perf_counter() : 0;
    span = host_span_begin();
    provider->poll_main();
    host_span_end(kSpanProviderPoll, span, 0);
    if (timed) runtime_perf_add_provider_poll(runtime_perf_counter() - perf_start);
}

VBlankFrameResult frame_work(int input_override, int *turbo_out, int *presented)
{
    host_frame_stamp(static_cast<u32>(s_frame_count), 0, 0);
    psx_local_mouse_begin(sdl_window, local_mouse_live(input_override) ? 1 : 0);
    openxr_ready_report_tick(s_frame_count);
    frame_report_tick();
    exit_after_tick();
    runtime_perf_frame_begin();
    runtime_perf_diag_tick();
    fps_readout_tick(psx_host_counter());
    stack_profile_note_frame(static_cast<u32>(s_frame_count));
    overlay_tier_tick();
    if (g_headless && psx_runtime_menu_is_open()) runtime_menu_host_loop();
    host_frame_claim_pad_shortcuts();
    s_state.fast_forward_input_held = false;
    if (!g_headless) {
        if (!windowed_input_steps(input_override)) return VBlankFrameResult{0, 0, -1};
    } else if (psx_host_pause_depth() > 0) {
        host_pause_loop();
    }
    const int netplay_active = psx_netplay_active() != 0;
    const bool resimulating = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
    const int word = sample_frame_input(input_override);
    if (!g_headless || controller_rumble_traced()) update_controller_rumble();
    latency_ring_frame_begin();
    if (!resimulating) cdrom_savestate_boost_vblank();
    int loading = 0, window_reads = 0;
    const int turbo = turbo_and_loading(&loading, &window_reads);
    *turbo_out = turbo;
    load_transition_note(cdrom_data_read_active(), loading, turbo, window_reads);
    const bool fmv_skip = g_auto_skip_fmv && !netplay_active && !psx_selfcheck_resim_active() && fmv_auto_skip_tick();
    const bool held = g_manual_turbo_latched || s_state.fast_forward_input_held;
    if (!resimulating)
        host_audio_step(turbo, fmv_skip ? 1 : 0, held, static_cast<u32>(s_frame_count));
    else
        s_presentation_fast_forward = turbo || fmv_skip ? 1 : 0;
    run_mod_frame_hooks();
    adaptive_view_tick();
    widescreen_engage_tick();
    if (g_headless) return VBlankFrameResult{netplay_active, 1, input_override};
    if (sdl_window) refresh_host_display_cadence(0, 0);
    bool paced = false;
    if (fast_forward_skips(held, &paced)) return VBlankFrameResult{netplay_active, 1, input_override};
    if (turbo_skips(turbo != 0, &paced)) return VBlankFrameResult{netplay_active, 1, input_override};
    if (fmv_skip && fmv_present_skips()) return VBlankFrameResult{netplay_active, 1, input_override};
    if (!netplay_active && !psx_selfcheck_resim_active()) {
        if (!paced && present_should_wall_pace()) pace(g_frame_period_ms);
        latency_ring_mark(1);
        low_latency_resample(word);
    }
    if (gpu_depth24_present_hold_tick()) return VBlankFrameResult{netplay_active, 0, input_override};
    host_frame_present();
    *presented = 1;
    return VBlankFrameResult{netplay_active, 0, input_override};
}

} // namespace

extern "C" {

int psx_adaptive_view_aspect(int w, int h, int max_num, int max_den, int *num, int *den)
{
    if (w <= 0 || h <= 0) return 0;
    if (3LL * (w - 1) > 4LL * h) {
        if (max_num > 0 && max_den > 0 && static_cast<long long>(w) * max_den >= static_cast<long long>(h) * max_num) {
            *num = max_num;
            *den = max_den;
        } else {
            const int g = std::gcd(w, h);
            *num = w / g;
            *den = h / g;
        }
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

int host_frame_fast_forward_divider(double m)
{
    if (m < 0.0) return kFastForwardMaxDivider;
    return std::max(1, static_cast<int>(std::ceil(m)));
}

u64 load_transition_total(void) { return s_state.transition_total; }

int load_transition_get(u64 seq, LoadTransitionRecord *out)
{
    if (seq >= s_state.transition_total || s_state.transition_total - seq > LOAD_TRANSITION_RING) return 0;
    *out = s_state.transitions[seq % LOAD_TRANSITION_RING];
    return 1;
}

void load_transition_note(int reading, int loading, int turbo, int window_reads)
{
    reading = reading ? 1 : 0;
    loading = loading ? 1 : 0;
    turbo = turbo ? 1 : 0;
    if (reading == s_state.last_reading && loading == s_state.last_loading && turbo == s_state.last_turbo) return;
    s_state.last_reading = reading;
    s_state.last_loading = loading;
    s_state.last_turbo = turbo;
    LoadTransitionRecord r{};
    r.frame = static_cast<u32>(s_frame_count);
    r.host_ms = static_cast<u32>(ticks_ms());
    r.window_reads = static_cast<u16>(std::clamp(window_reads, 0, 65535));
    r.reading = static_cast<u8>(reading);
    r.loading = static_cast<u8>(loading);
    r.turbo = static_cast<u8>(turbo);
    s_state.transitions[s_state.transition_total % LOAD_TRANSITION_RING] = r;
    ++s_state.transition_total;
}

VBlankFrameResult sdl_vblank_present_body(void)
{
    psx_scheduler_top_level_resume_clear();
    debug_server_record_frame();
    ++s_frame_count;
    const int route_status = input_route_session_boundary();
    if (route_status >= 0) host_frame_exit(route_status, "input_route_markers_complete");
    // Both debug getters run exactly once per frame, before port 1 is sampled, whatever wins: they
    // count down frame-limited overrides and drive a preloaded route. A session route's word wins
    // over the debug server's.
    const int route_word = input_route_session_release_override();
    const int debug_word = debug_server_get_input_override();
    pad_sampling_set_debug_port2(debug_server_get_input_override_port2());
    const int input_override = route_word >= 0 ? route_word : debug_word;
    int turbo = 0;
    int presented = 0;
    const VBlankFrameResult result = frame_work(input_override, &turbo, &presented);
    if (runtime_perf_enabled()) runtime_perf_frame_end(runtime_perf_counter());
    post_load_probe_on_vblank(turbo, presented);
    return result;
}

void sdl_vblank_present(void)
{
    sync_guest_cadence_to_video_standard();
    const VBlankFrameResult r = sdl_vblank_present_body();
    if (g_render_thread) render_thread_tick();
    // A self-check load leaves here by longjmp: only plain values may be in scope.
    psx_selfcheck_flush_load();
    dynres_tick();
    if (!r.netplay_active) return;
    const bool lobby = psx_return_to_lobby_requested() != 0;
    if (!lobby && psx_netplay_active()) netplay_barrier_admit(r.input_override);
    psx_netplay_rb_flush_resume();
    if (r.skipped || lobby || psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding()) return;
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return;
    if (g_frame_period_ms > 0.0) pace(g_frame_period_ms);
}

void host_frame_presentation_reset(void)
{
    follow_fps_toggle(false);
    s_state.fps = FpsReadout{};
    s_state.turbo_present_skip = 0;
    s_state.fmv_present_skip = 0;
    s_state.fast_forward_divider = 0;
    gpu_vblank_clear_deferred_present();
    present_session_reset();
}

void host_frame_reset(void)
{
    s_state = FrameState{};
    s_frame_count = 0;
    s_presentation_fast_forward = 0;
    host_audio_step_reset();
    host_frame_dispatch_reset();
    replay_frame_host_reset();
    host_frame_pad_reset();
    runtime_perf_reset();
    mod_frame_hooks().clear();
}

} // extern "C"
