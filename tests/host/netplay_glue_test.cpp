// The host shell's netplay glue against a scripted session (netplay_fake.h) and recorded neighbours:
// the link wraps the renderers' switches and presents, the frame's exit, the present cadence, the
// overlay pin's release, the rollback's boot-mismatch clock and replay ticks, the SDL clock, focus,
// keyboard and gamepad reads, and the software present's last step. The software held frame is
// drawn for real by SDL's software renderer under the dummy video driver and read back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stdio_ext.h>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "core/psx_scheduler.h"
#include "debug/crash_trace.h"
#include "gpu/gpu_render.h"
#include "host/frame_pacing.h"
#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_netplay_glue.h"
#include "host/launcher_handoff.h"
#include "host/netplay_start.h"
#include "host/present_cadence.h"
#include "host/software_present.h"
#include "host/video_settings.h"
#include "input/host_hotkeys.h"
#include "input/host_players.h"
#include "netplay/netplay_exit_reason.h"
#include "platform/standin_calls.h"
#include "tests/support/netplay_fake.h"

namespace {

// The answers the wrapped calls give and the few facts they note down. The fixture's reset()
// assigns a fresh Script before and after each test, so the defaults below are what a test gets
// unless it sets a field itself.
struct Script {
    u64 now_ms = 1000;
    int gl_hold_presents = 1;
    int dual = 0;
    int backend = GR_SOFTWARE;
    int present_path = 0; // what ensure_sw_sdl_present answers
    u32 mismatch_since = 0;
    u32 replay_ticks = 0;
    // Buttons are active low: a clear bit means pressed, so 0xFFFF is a pad with nothing held.
    // Start is bit 3, which makes 0xFFF7 Start alone and 0x0008 every button of the low 16 except
    // Start.
    s32 pad_word = 0xFFFF;
    int focus = 1;
    int start_button = 0;
    // Bytes still waiting in the stdio buffer when the call arrived. Zero shows that the text
    // printed before the call had already been flushed; a capture read after the call could not
    // tell the difference.
    size_t pending_out_at_lobby_request = 0;
    size_t pending_err_at_exit = 0;
    std::vector<u32> presented_pixels; // read back at the software present: inside, outside the held frame
};

// One shared instance, because the wrapped functions have fixed C signatures and no parameter
// through which a test could hand them its state.
Script s;

std::string num(long long v) { return std::to_string(v); }
void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

} // namespace

extern "C" {
// The __wrap_ names rely on the linker's --wrap option: calls from other objects to
// psx_sdl_get_ticks land here instead. A function that is wrapped here but not listed for the
// linker would go on to its real body, and the test would see no recorded call.
u64 __wrap_psx_sdl_get_ticks(void) { return s.now_ms; }
void __wrap_gl_renderer_set_interpolation_suspended(int on) { record("gl_renderer_set_interpolation_suspended", num(on)); }
int __wrap_gl_renderer_present_hold_last(void)
{
    record("gl_renderer_present_hold_last");
    return s.gl_hold_presents;
}
void __wrap_gl_renderer_sync_cpu(void) { record("gl_renderer_sync_cpu"); }
int __wrap_gl_renderer_set_cpu_auth_dual(int on)
{
    record("gl_renderer_set_cpu_auth_dual", num(on));
    // Kept as well as recorded, so that a later gl_renderer_cpu_auth_dual() reports what the code
    // under test has just set. gr_set_backend and gr_backend are paired in the same way.
    s.dual = on;
    return on;
}
int __wrap_gl_renderer_cpu_auth_dual(void) { return s.dual; }
void __wrap_gl_renderer_restage_vram_after_savestate(void) { record("gl_renderer_restage_vram_after_savestate"); }
void __wrap_gl_renderer_invalidate_present(void) { record("gl_renderer_invalidate_present"); }
void __wrap_vk_renderer_sync_cpu(void) { record("vk_renderer_sync_cpu"); }
void __wrap_vk_renderer_shutdown(void) { record("vk_renderer_shutdown"); }
void __wrap_gr_set_backend(int kind)
{
    record("gr_set_backend", num(kind));
    s.backend = kind;
}
int __wrap_gr_backend(void) { return s.backend; }
void __wrap_gr_set_scale(int scale) { record("gr_set_scale", num(scale)); }
void __wrap_sw_set_faithful_authority(int on) { record("sw_set_faithful_authority", num(on)); }
void __wrap_latency_ring_set_backend(const char *name) { record("latency_ring_set_backend", name); }
int __wrap_ensure_sw_sdl_present(void)
{
    record("ensure_sw_sdl_present");
    return s.present_path;
}
void __wrap_host_frame_exit(int status, const char *origin)
{
    s.pending_err_at_exit = __fpending(stderr);
    record("host_frame_exit", num(status) + ", " + origin);
}
void __wrap_apply_present_cadence(void) { record("apply_present_cadence"); }
void __wrap_overlay_loader_tier_release(u32 holder) { record("overlay_loader_tier_release", num(holder)); }
void __real_psx_request_return_to_lobby(void);
void __wrap_psx_request_return_to_lobby(void)
{
    s.pending_out_at_lobby_request = __fpending(stdout);
    record("psx_request_return_to_lobby");
    // The real function runs too, because the tests also check the flag it raises through
    // psx_return_to_lobby_requested().
    __real_psx_request_return_to_lobby();
}
u32 __wrap_psx_netplay_rb_boot_dig0_mismatch_since_ms(void) { return s.mismatch_since; }
u32 __wrap_psx_netplay_rb_take_replay_ticks(void)
{
    // Reading clears the count, so replayed ticks reach a single report: with 1 scripted, the
    // first take gives 1 and the next gives 0.
    const u32 ticks = s.replay_ticks;
    s.replay_ticks = 0;
    return ticks;
}
void __wrap_host_osd_draw_sdl(SDL_Renderer *) { record("host_osd_draw_sdl"); }
void __wrap_software_present_with_telemetry(SDL_Renderer *renderer)
{
    record("software_present_with_telemetry");
    s.presented_pixels.clear();
    // The first point lies inside the held frame's destination, (10, 10) to (30, 30), and the
    // second outside it. The pixels are read here because this call stands in the place of the
    // present, and SDL does not promise the back buffer's contents once a present has happened.
    for (const SDL_Point p : {SDL_Point{20, 20}, SDL_Point{2, 2}}) {
        const SDL_Rect one{p.x, p.y, 1, 1};
        u32 pixel = 0;
        SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        s.presented_pixels.push_back(pixel);
    }
}
s32 __wrap_psx_keybinds_pad_word(const u8 *, int player)
{
    record("psx_keybinds_pad_word", num(player));
    // The player number recorded is the one passed in, which counts from 1: slot 0 of g_players
    // asks for player 1.
    return s.pad_word;
}
int __wrap_psx_sdl_window_has_input_focus(SDL_Window *)
{
    record("psx_sdl_window_has_input_focus");
    return s.focus;
}
int __wrap_psx_sdl_get_gamepad_button(SDL_GameController *, int button)
{
    record("psx_sdl_get_gamepad_button", num(button));
    return s.start_button;
}
const u8 *__wrap_psx_sdl_get_keyboard_state(int *count)
{
    // Static because the caller gets a bare pointer that has to outlive the call, as with SDL's
    // own key array. All entries are zero, so no key is ever down.
    static const u8 keys[SDL_NUM_SCANCODES] = {};
    if (count) *count = SDL_NUM_SCANCODES;
    return keys;
}
}

namespace {

// The recorded calls (the fake's session calls among them), "name(args)", in order.
std::vector<std::string> calls()
{
    std::vector<std::string> out;
    for (const StandinCall &c : standin_calls()) out.push_back(c.name + "(" + c.args + ")");
    return out;
}

using Calls = std::vector<std::string>;

// Base of all the tests here. The glue keeps its state in globals, so they are put back both
// before a test and after it; a new global that a test changes belongs in reset(), or it leaks
// into whichever test runs next.
class NetplayGlue : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        s = Script{};
        standin_calls_reset();
        host_netplay_glue_reset();
        psx_video_settings_reset();
        unsetenv("PSX_NETPLAY_TIMING");
        g_netplay_from_lobby = 0;
        g_netplay_vsync_forced_off = 0;
        s_netplay_overlay_pinned = 0;
        g_netplay_exit_reason_text.clear();
        // About 16.68 ms, which rounds to a hold interval of 17 ms. The software held-frame tests
        // count on that value without setting a period themselves.
        g_frame_period_ms = 1000.0 / 59.94;
        psx_clear_return_to_lobby();
        psx_crash_trace_set_exit_origin("");
        g_players[0] = PlayerInput{};
        g_players[1] = PlayerInput{};
    }

    // A session that runs, with PSX_NETPLAY_TIMING as given (null: unset).
    static void timing_session(const char *timing)
    {
        netplay_fake_set_session(1, 0);
        if (timing)
            setenv("PSX_NETPLAY_TIMING", timing, 1);
        else
            unsetenv("PSX_NETPLAY_TIMING");
        // Done after the variable has changed, so that the glue starts from the new setting and
        // carries over no gaps or sums from before.
        host_netplay_glue_reset();
    }

    // One admit counted, so that the timing report can be taken.
    static void count_one_admit()
    {
        // A frame is counted on entering an admit after an earlier one has ended. Here the admit
        // from 1 to 1 adds no admit time, and entering at 2 closes one frame with 1 tick of guest
        // time.
        netplay_timing_admit_left(1, 1);
        netplay_timing_admit_entered(2);
    }

    // Forgets the calls recorded so far; the session still runs.
    static void forget_calls()
    {
        standin_calls_reset();
        netplay_fake_set_session(1, 0);
    }

    static void present_at(u64 ms)
    {
        // The clock has to be moved first, since the present is noted at the time the wrapped tick
        // count gives.
        s.now_ms = ms;
        netplay_note_present();
    }

    // Runs a soft exit and returns what it printed to stdout, with stderr in err when asked for.
    // It can return in the non-lobby case too, because the wrapped host_frame_exit only records.
    static std::string soft_exit(const char *origin, std::string *err = nullptr)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        netplay_soft_exit(origin);
        // Collected even when err is null: googletest allows one capture per stream at a time, so
        // one left open would abort the next call.
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return testing::internal::GetCapturedStdout();
    }
};

// ---- Soft exit ----

TEST_F(NetplayGlue, APeerLeavingDuringABootMismatchLeftBecauseOfTheMismatch)
{
    const std::string boot_text = netplay_exit_reason_text("netplay_boot_mismatch");
    const std::string peer_text = netplay_exit_reason_text("netplay_peer_disconnect");
    // If the two reasons had the same text, the comparisons below would pass whichever one was
    // chosen.
    ASSERT_NE(boot_text, peer_text);
    g_netplay_from_lobby = 1;

    // A nonzero time means that a boot mismatch is under way, and 0 that there is none. With 4321
    // the peer's leaving is reported under the mismatch's origin in the printed line, the player's
    // text and the crash trace alike.
    s.mismatch_since = 4321;
    EXPECT_EQ(soft_exit("netplay_peer_disconnect"),
              "quillfern: netplay ended (netplay_boot_mismatch) \u2014 returning to lobby\n");
    EXPECT_EQ(g_netplay_exit_reason_text, boot_text);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_boot_mismatch");

    s.mismatch_since = 0;
    EXPECT_EQ(soft_exit("netplay_peer_disconnect"),
              "quillfern: netplay ended (netplay_peer_disconnect) \u2014 returning to lobby\n");
    EXPECT_EQ(g_netplay_exit_reason_text, peer_text);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_peer_disconnect");

    s.mismatch_since = 4321;
    soft_exit("netplay_link_stall");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_link_stall") << "only a peer's leaving is renamed";
    EXPECT_EQ(g_netplay_exit_reason_text, netplay_exit_reason_text("netplay_link_stall"));
}

TEST_F(NetplayGlue, AnOriginWithoutAPlayersTextLeavesTheTextEmpty)
{
    g_netplay_from_lobby = 1;
    // Filled beforehand to show that the exit clears an old reason, which the lobby would
    // otherwise show for the wrong match.
    g_netplay_exit_reason_text = "an earlier match's reason";
    soft_exit("netplay_escape");
    EXPECT_EQ(g_netplay_exit_reason_text, "");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_escape");
}

TEST_F(NetplayGlue, TheSessionItsVsyncOverrideAndItsOverlayPinEndInOrder)
{
    g_netplay_from_lobby = 1;
    g_netplay_vsync_forced_off = 1;
    s_netplay_overlay_pinned = 1;
    soft_exit("menu_to_frontend");
    // The cadence is applied again first, then the session is shut down, then the overlay pin is
    // released, and the lobby is asked for last, when nothing of the match is left. The 1 is the
    // holder that the pin is released for.
    EXPECT_EQ(calls(), (Calls{"apply_present_cadence()", "psx_netplay_shutdown()", "overlay_loader_tier_release(1)",
                              "psx_request_return_to_lobby()"}));
    EXPECT_EQ(g_netplay_vsync_forced_off, 0);
    EXPECT_EQ(s_netplay_overlay_pinned, 0);

    // A second exit finds both flags at zero and skips their calls. This matters for the pin,
    // which must be released once for each time it was taken.
    standin_calls_reset();
    soft_exit("menu_to_frontend");
    EXPECT_EQ(calls(), (Calls{"psx_netplay_shutdown()", "psx_request_return_to_lobby()"}))
        << "nothing was forced or pinned any more";
}

TEST_F(NetplayGlue, ALobbyMatchAsksToReturnAfterItsFlushedLineAndGoesOn)
{
    g_netplay_from_lobby = 1;
    std::string err;
    EXPECT_EQ(soft_exit("netplay_admit_stall", &err),
              "quillfern: netplay ended (netplay_admit_stall) \u2014 returning to lobby\n");
    EXPECT_EQ(err, "") << "the lobby shows the reason";
    EXPECT_EQ(s.pending_out_at_lobby_request, 0u) << "the line was flushed before the request";
    // The request only raises a flag; soft_exit has returned to its caller, and the absence of
    // host_frame_exit shows that the process was to live on.
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_TRUE(standin_calls_named("host_frame_exit").empty());
}

TEST_F(NetplayGlue, AMatchOutsideTheLobbyEndsTheProcessWithStatus0)
{
    std::string err;
    // The from-lobby flag is 0 after reset(), so stdout stays empty and the reason goes to stderr,
    // there being no lobby to show it.
    EXPECT_EQ(soft_exit("netplay_load_stall", &err), "");
    EXPECT_EQ(err, std::string("quillfern: ") + netplay_exit_reason_text("netplay_load_stall") + "\n");
    EXPECT_EQ(s.pending_err_at_exit, 0u);
    EXPECT_EQ(calls(), (Calls{"psx_netplay_shutdown()", "host_frame_exit(0, netplay_load_stall)"}));
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);

    standin_calls_reset();
    EXPECT_EQ(soft_exit("sdl_window_close", &err), "");
    EXPECT_EQ(err, "") << "no reason, no line";
    EXPECT_EQ(calls(), (Calls{"psx_netplay_shutdown()", "host_frame_exit(0, sdl_window_close)"}));
}

// ---- Held frames ----

TEST_F(NetplayGlue, TheHoldIntervalIsTheRoundedPeriodWithin8To33Ms)
{
    // Halves round away from zero, then the limits apply: 20.5 gives 21 and 7.5 gives 8. A period
    // that rounds to zero gets the lower limit, but one that rounds below zero gets the upper, so
    // -0.4 gives 8 while -0.5 rounds to -1 and gives 33. NaN and infinity also give 33.
    const struct {
        double period;
        u32 ms;
    } cases[] = {{16.7, 17}, {50.0, 33}, {5.0, 8}, {0.0, 8}, {-3.0, 33}, {-0.4, 8}, {-0.5, 33}, {7.5, 8},
                 {8.4, 8},   {20.5, 21}, {32.5, 33}, {33.0, 33}, {1e300, 33}, {NAN, 33}, {INFINITY, 33}};
    for (const auto &c : cases) EXPECT_EQ(netplay_hold_interval_ms(c.period), c.ms) << c.period;
}

TEST_F(NetplayGlue, OpenGlShowsTheHeldFrameOncePerIntervalAndTriesNothingElse)
{
    timing_session("1");
    count_one_admit();
    g_gl_active = 1;
    g_frame_period_ms = 16.7; // 17 ms
    s.now_ms = 0;
    netplay_hold_last_present_tick();
    EXPECT_EQ(calls(), (Calls{"gl_renderer_set_interpolation_suspended(1)", "gl_renderer_present_hold_last()"}));

    // Shown at 0, remembered as 1: 16 ms later the interval still runs.
    forget_calls();
    s.now_ms = 17;
    netplay_hold_last_present_tick();
    // Interpolation is suspended again on every tick, including those where the interval keeps the
    // frame from being shown.
    EXPECT_EQ(calls(), (Calls{"gl_renderer_set_interpolation_suspended(1)"}));
    s.now_ms = 18;
    netplay_hold_last_present_tick();
    EXPECT_EQ(standin_calls_named("gl_renderer_present_hold_last").size(), 1u);

    NetplayTimingReport t{};
    ASSERT_TRUE(netplay_timing_take(&t));
    EXPECT_EQ(t.gaps, 1u) << "both held presents were noted";
    EXPECT_EQ(t.gap_max_ms, 17u) << "the first was noted at 1";
}

TEST_F(NetplayGlue, AHeldFrameOpenGlCouldNotShowIsNeitherNotedNorWaitedFor)
{
    timing_session("1");
    count_one_admit();
    g_gl_active = 1;
    // The ticks are 1 ms apart, far inside the interval, yet each one tries again: only a present
    // that succeeded starts the interval or counts towards the gaps.
    s.gl_hold_presents = 0;
    for (u64 ms : {100, 101, 102}) {
        s.now_ms = ms;
        netplay_hold_last_present_tick();
    }
    EXPECT_EQ(standin_calls_named("gl_renderer_present_hold_last").size(), 3u);
    NetplayTimingReport t{};
    ASSERT_TRUE(netplay_timing_take(&t));
    EXPECT_EQ(t.gaps, 0u);
}

TEST_F(NetplayGlue, VulkanShowsNoHeldFrame)
{
    g_vk_active = 1;
    netplay_hold_last_present_tick();
    EXPECT_EQ(calls(), Calls{});
}

// Gives the glue a real window, software renderer and texture through the same globals the host
// uses, so that the pixels drawn can be checked. SDL's video subsystem is started once for the
// suite and the objects are made anew for each test.
class SoftwareHeldFrame : public NetplayGlue {
protected:
    // Opaque, with a different value in each channel (FF, 33, 66, CC), so that swapped channels
    // would not compare equal.
    static constexpr u32 kHeld = 0xFF3366CCu;

    static void SetUpTestSuite()
    {
        // Set before the subsystem starts, because SDL picks its video driver at that point. The
        // dummy driver needs no display.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        s_up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    static void TearDownTestSuite()
    {
        if (s_up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    }
    static inline bool s_up = false;

    void SetUp() override
    {
        NetplayGlue::SetUp();
        // A failed assertion here skips the test's body, but TearDown still runs, which is why it
        // checks each object before destroying it.
        ASSERT_TRUE(s_up) << SDL_GetError();
        window_ = SDL_CreateWindow("held", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        sdl_renderer = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(sdl_renderer, nullptr) << SDL_GetError();
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 8, 8);
        ASSERT_NE(sdl_texture, nullptr) << SDL_GetError();
        const std::vector<u32> pixels(64, kHeld);
        SDL_UpdateTexture(sdl_texture, nullptr, pixels.data(), 8 * 4);
        // A held frame of 8 x 8 drawn at (10, 10) .. (30, 30); the rest is cleared.
        sdl_held_src = SDL_Rect{0, 0, 8, 8};
        // The 8 x 8 texture is stretched to 20 x 20. It has a single colour, so the pixel read
        // back does not depend on how SDL filters the scaling.
        sdl_held_dst = SDL_Rect{10, 10, 20, 20};
        sdl_held_frame_valid = 1;
        // The target starts white and the draw colour is left white. Black around the held frame
        // can then only come from the tick setting its own colour and clearing.
        SDL_SetRenderDrawColor(sdl_renderer, 0xFF, 0xFF, 0xFF, 0xFF);
        SDL_RenderClear(sdl_renderer);
    }
    void TearDown() override
    {
        // The texture goes before its renderer and the renderer before its window: destroying a
        // renderer also frees its textures, so the reverse order would destroy the texture twice.
        if (sdl_texture) SDL_DestroyTexture(sdl_texture);
        if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
        if (window_) SDL_DestroyWindow(window_);
        sdl_texture = nullptr;
        sdl_renderer = nullptr;
        sdl_held_frame_valid = 0;
        NetplayGlue::TearDown();
    }
    SDL_Window *window_ = nullptr;
};

TEST_F(SoftwareHeldFrame, TheHeldTextureOverBlackWithTheOsdIsPresentedAndNoted)
{
    timing_session("1");
    count_one_admit();
    s.now_ms = 500;
    netplay_hold_last_present_tick();
    EXPECT_EQ(calls(), (Calls{"host_osd_draw_sdl()", "software_present_with_telemetry()"}));
    ASSERT_EQ(s.presented_pixels.size(), 2u);
    EXPECT_EQ(s.presented_pixels[0], kHeld) << "inside the held frame's destination";
    EXPECT_EQ(s.presented_pixels[1], 0xFF000000u) << "cleared to opaque black around it";

    // This clears only the call log. The time of the last held present and the gap sums stay, so
    // the present at 517 is measured from the one at 500.
    forget_calls();
    s.now_ms = 516; // 16 ms of a 17 ms interval
    netplay_hold_last_present_tick();
    EXPECT_EQ(calls(), Calls{});
    s.now_ms = 517;
    netplay_hold_last_present_tick();
    EXPECT_EQ(standin_calls_named("software_present_with_telemetry").size(), 1u);
    NetplayTimingReport t{};
    ASSERT_TRUE(netplay_timing_take(&t));
    EXPECT_EQ(t.gaps, 1u);
    EXPECT_EQ(t.gap_max_ms, 17u);
}

TEST_F(SoftwareHeldFrame, NothingIsShownWithoutRendererTextureOrHeldFrame)
{
    const auto nothing_shown = [] {
        standin_calls_reset();
        // A step of 100 ms is longer than the longest hold interval, 33 ms, so an empty log cannot
        // be the interval's doing.
        s.now_ms += 100;
        netplay_hold_last_present_tick();
        return calls().empty();
    };
    sdl_held_frame_valid = 0;
    EXPECT_TRUE(nothing_shown()) << "no held frame";
    sdl_held_frame_valid = 1;
    // Each pointer is set aside and put back, both for the next check and for TearDown, which
    // could not destroy an object whose global was left null.
    SDL_Texture *texture = sdl_texture;
    sdl_texture = nullptr;
    EXPECT_TRUE(nothing_shown()) << "no texture";
    sdl_texture = texture;
    SDL_Renderer *renderer = sdl_renderer;
    sdl_renderer = nullptr;
    EXPECT_TRUE(nothing_shown()) << "no renderer";
    sdl_renderer = renderer;
    // The counter-check: with everything restored the same tick does draw, so the empty results
    // above came from the missing piece.
    EXPECT_FALSE(nothing_shown()) << "all three";
}

// ---- Present gaps and admit timing ----

TEST_F(NetplayGlue, GapsAreRecordedOnlyInASessionWithTimingOn)
{
    // An unset or empty value, or one that begins with 0, leaves timing off. That is why 0x1
    // counts as off although it is not zero, while yes counts as on.
    const struct {
        int active;
        const char *timing;
        bool recorded;
    } cases[] = {{1, "1", true},     {1, "yes", true}, {1, nullptr, false}, {1, "", false},
                 {1, "0", false},    {1, "0x1", false}, {0, "1", false}};
    for (const auto &c : cases) {
        reset();
        timing_session(c.timing);
        netplay_fake_set_session(c.active, 0);
        present_at(100);
        present_at(116);
        // The session is switched on after the presents in every case, so that the admit can be
        // counted. An inactive case thus yields a report without gaps, and what differs is only
        // whether the presents were noted.
        netplay_fake_set_session(1, 0);
        count_one_admit();
        NetplayTimingReport t{};
        const bool taken = netplay_timing_take(&t);
        EXPECT_EQ(taken && t.gaps == 1, c.recorded) << c.active << " " << (c.timing ? c.timing : "(unset)");
    }
}

TEST_F(NetplayGlue, AtMost128GapsAndNoneWhenTheClockWentBack)
{
    timing_session("1");
    count_one_admit();
    // 131 presents make 130 gaps of 10 ms, of which 128 are kept. The last present is at 1000 +
    // 1300 = 2300.
    for (u64 i = 0; i <= 130; ++i) present_at(1000 + i * 10);
    NetplayTimingReport t{};
    ASSERT_TRUE(netplay_timing_take(&t));
    EXPECT_EQ(t.gaps, 128u);

    count_one_admit();
    present_at(5000);
    // Taking the report emptied the gaps but kept the time of the last present, so 5000 gives 2700
    // against 2300. The step back to 4990 adds nothing and moves the starting point, so 5003 gives
    // 13 and not 3.
    present_at(4990); // backwards: nothing, but the next gap counts from here
    present_at(5003);
    ASSERT_TRUE(netplay_timing_take(&t));
    EXPECT_EQ(t.gaps, 2u) << "from the last of the 131 to 5000, then 4990 to 5003";
    EXPECT_EQ(t.gap_max_ms, 5000u - 2300u);
    // With two gaps, 13 and 2700, the percentile falls on the smaller one.
    EXPECT_EQ(t.gap_p95_ms, 13u);
}

TEST_F(NetplayGlue, ThePercentileIsTakenFromTheSortedGaps)
{
    // The expected values agree with the sorted gap at index (n - 1) * 95 / 100, rounded down.
    // Three gaps give index 1, the 17 of 16, 17, 40; twenty give index 18, which is 19. The gaps
    // are listed out of order so that an unsorted pick would fail.
    const struct {
        std::vector<u32> gaps;
        u32 p95, max;
    } cases[] = {{{}, 0, 0}, {{7}, 7, 7}, {{40, 16, 17}, 17, 40}, {{5, 4, 3, 2, 1, 20, 19, 18, 17, 16, 15, 14, 13,
                                                                   12, 11, 10, 9, 8, 7, 6},
                                                                  19, 20}};
    for (const auto &c : cases) {
        reset();
        timing_session("1");
        count_one_admit();
        u64 at = 100;
        // The first present only sets the starting point, so n gaps take n + 1 presents, and the
        // empty list still makes one.
        present_at(at);
        for (u32 gap : c.gaps) present_at(at += gap);
        NetplayTimingReport t{};
        ASSERT_TRUE(netplay_timing_take(&t));
        EXPECT_EQ(t.gaps, c.gaps.size());
        EXPECT_EQ(t.gap_p95_ms, c.p95) << c.gaps.size() << " gaps";
        EXPECT_EQ(t.gap_max_ms, c.max);
    }
}

TEST_F(NetplayGlue, AdmitTimingSumsGuestAndAdmitTimeAndStartsAfreshWhenTaken)
{
    timing_session("1");
    NetplayTimingReport t{};
    netplay_timing_admit_entered(1000); // no admit ended yet: no frame
    EXPECT_FALSE(netplay_timing_take(&t));
    // Admit time is 300 here plus 50 from 2300 to 2350, so 350. Guest time is the stretch between
    // admits, 1300 to 2300, so 1000 ticks in one frame.
    netplay_timing_admit_left(1000, 1300);
    netplay_timing_admit_entered(2300);
    netplay_timing_admit_left(2300, 2350);
    netplay_timing_admit_entered(2340); // earlier than the last end: not counted
    present_at(10);
    present_at(26);
    ASSERT_TRUE(netplay_timing_take(&t));
    EXPECT_EQ(t.frames, 1u);
    EXPECT_EQ(t.guest_ticks, 1000u);
    EXPECT_EQ(t.admit_ticks, 350u);
    EXPECT_EQ(t.gaps, 1u);
    EXPECT_FALSE(netplay_timing_take(&t)) << "the sums started afresh";
    // The end of the last admit, 2350, outlives the report that was taken, so this entry closes a
    // frame of 100 guest ticks with no admit time in it.
    netplay_timing_admit_entered(2450);
    ASSERT_TRUE(netplay_timing_take(&t));
    EXPECT_EQ(t.guest_ticks, 100u);
    EXPECT_EQ(t.admit_ticks, 0u);
    EXPECT_EQ(t.gaps, 0u) << "the gaps too";

    timing_session(nullptr);
    netplay_timing_admit_left(1, 1);
    netplay_timing_admit_entered(2);
    EXPECT_FALSE(netplay_timing_take(&t)) << "timing off";
}

// Drives the once-a-second readout with a counter set by hand, so that the rates in the printed
// line come out exact.
class FpsLine : public NetplayGlue {
protected:
    static u64 counter(void *) { return s_counter; }
    void SetUp() override
    {
        NetplayGlue::SetUp();
        // At 1000 ticks a second one tick is one millisecond, which lets the tests give timing in
        // ticks and read it back in ms. It is static because the clock is registered by address
        // and used after SetUp has returned.
        static const PsxHostClock clock = {counter, 1000, nullptr, nullptr};
        psx_host_clock_set(&clock);
        host_frame_reset();
        s_fps_telemetry_enabled = 1;
    }
    void TearDown() override
    {
        s_fps_telemetry_enabled = -1;
        host_frame_reset();
        psx_host_clock_set(nullptr);
        NetplayGlue::TearDown();
    }
    static std::string readout_at(u64 counter_ms)
    {
        s_counter = counter_ms;
        testing::internal::CaptureStderr();
        host_frame_fps_readout(counter_ms);
        return testing::internal::GetCapturedStderr();
    }
    static inline u64 s_counter = 0;
};

TEST_F(FpsLine, NetplayTimingIsReportedAndStartsAfresh)
{
    timing_session("1");
    // Two admits: 30 ticks of guest, 4 inside admits; one replayed tick; gaps 16, 17 and 40 ms.
    netplay_timing_admit_left(100, 102);
    netplay_timing_admit_entered(112);
    netplay_timing_admit_left(112, 113);
    netplay_timing_admit_entered(133);
    // Guest time is 102 to 112 and 113 to 133, together 30, and admit time is 2 + 1 + 1 = 4. Over
    // the two counted frames that prints as 15.00 and 2.00 ms. This last admit has no entry after
    // it, so it adds time but no frame.
    netplay_timing_admit_left(133, 134);
    // One replayed tick against two counted frames is the 50% in the line.
    s.replay_ticks = 1;
    for (u64 ms : {100, 116, 133, 173}) present_at(ms);

    // The first readout prints nothing and sets the base for the next: 160 - 100 = 60 frames over
    // 1000 ms is 60.0 fps. It also leaves the admit sums untouched, as they still appear in the
    // second readout.
    s_frame_count = 100;
    EXPECT_EQ(readout_at(1000), "");
    s_frame_count = 160;
    EXPECT_EQ(readout_at(2000), "[FPS] game: 60.0 fps (1.00x) | frames: 160 | guest=15.00 ms/f admit=2.00 ms/f "
                                "replay=50% present_gap_p95=17 ms max=40 ms (n=3)\n");
    s_frame_count = 220;
    EXPECT_EQ(readout_at(3000), "[FPS] game: 60.0 fps (1.00x) | frames: 220\n") << "no admit counted since";
}

TEST_F(FpsLine, WithoutTimingTheShortLineLeavesTheCountersAlone)
{
    // The session runs but the timing variable is unset, so the short line here is due to the
    // setting and not to a missing session.
    netplay_fake_set_session(1, 0);
    s_frame_count = 0;
    readout_at(1000);
    s_frame_count = 60;
    EXPECT_EQ(readout_at(2000), "[FPS] game: 60.0 fps (1.00x) | frames: 60\n");
}

// ---- Start held ----

TEST_F(NetplayGlue, StartHeldByDeviceFocusAndPlayer)
{
    // Put back at the end, because reset() does not cover this global and the cases overwrite it
    // with the address of a local.
    SDL_Window *const window = sdl_window;
    int window_stand_in = 0;
    // Cases that expect 0 for their player or device have Start down on both the gamepad and the
    // pad word, so nothing else can explain the answer. Button 6 is SDL's Start. Focus is asked
    // about only for a keyboard with a window; without a window the keys are read directly, and
    // without focus they are not read at all.
    const struct {
        const char *what;
        int player;
        u32 device;
        bool window, focus;
        s32 pad_word;
        int button;
        int held;
        Calls asked;
    } cases[] = {
        {"player 2", 2, kPlayerDeviceGamepad, false, true, 0, 1, 0, {}},
        {"player -1", -1, kPlayerDeviceKeyboard, false, true, 0, 1, 0, {}},
        {"gamepad, Start down", 0, kPlayerDeviceGamepad, false, true, 0xFFFF, 1, 1, {"psx_sdl_get_gamepad_button(6)"}},
        {"gamepad, Start up", 1, kPlayerDeviceGamepad, true, false, 0xFFFF, 0, 0, {"psx_sdl_get_gamepad_button(6)"}},
        {"keyboard, Start bit clear", 1, kPlayerDeviceKeyboard, false, true, 0xFFF7, 0, 1,
         {"psx_keybinds_pad_word(2)"}},
        {"keyboard, other bits clear", 0, kPlayerDeviceKeyboard, false, true, 0x0008, 0, 0,
         {"psx_keybinds_pad_word(1)"}},
        {"keyboard, focused window", 0, kPlayerDeviceKeyboard, true, true, 0xFFF7, 0, 1,
         {"psx_sdl_window_has_input_focus()", "psx_keybinds_pad_word(1)"}},
        {"keyboard, window without focus", 0, kPlayerDeviceKeyboard, true, false, 0xFFF7, 0, 0,
         {"psx_sdl_window_has_input_focus()"}},
        {"mouse", 0, kPlayerDeviceMouse, false, true, 0, 1, 0, {}},
        {"none", 1, kPlayerDeviceNone, false, true, 0, 1, 0, {}},
    };
    for (const auto &c : cases) {
        reset();
        // Players -1 and 2 have no slot in g_players, so the test must not write one; the function
        // has to turn them away before it looks up a device.
        if (c.player == 0 || c.player == 1) g_players[c.player].device = c.device;
        sdl_window = c.window ? reinterpret_cast<SDL_Window *>(&window_stand_in) : nullptr;
        s.focus = c.focus;
        s.pad_word = c.pad_word;
        s.start_button = c.button;
        EXPECT_EQ(netplay_sdl_start_held(c.player), c.held) << c.what;
        EXPECT_EQ(calls(), c.asked) << c.what;
    }
    sdl_window = window;
}

// ---- Forcing the software GPU ----

class ForceSwGpu : public NetplayGlue {
protected:
    static std::string force(std::string *out = nullptr)
    {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        psx_frontend_netplay_force_sw_gpu();
        const std::string o = testing::internal::GetCapturedStdout();
        if (out) *out = o;
        return testing::internal::GetCapturedStderr();
    }
    void TearDown() override
    {
        // Cleared and not destroyed, since these point into the fixture's own array and were not
        // made by SDL. Left in place they would dangle once the fixture is gone.
        sdl_renderer = nullptr;
        sdl_texture = nullptr;
        sdl_pixel_buf = nullptr;
        NetplayGlue::TearDown();
    }
    // Stand-ins for the present objects; never dereferenced (the present path is wrapped).
    void present_objects_in_place()
    {
        sdl_renderer = reinterpret_cast<SDL_Renderer *>(&stand_in_[0]);
        sdl_texture = reinterpret_cast<SDL_Texture *>(&stand_in_[1]);
        sdl_pixel_buf = &stand_in_[2];
    }
    u32 stand_in_[3] = {};
};

constexpr const char *kSoftwareLine = "quillfern: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n";

TEST_F(ForceSwGpu, WithoutOpenGlTheSoftwarePathIsLockedIn)
{
    // Both start at values the software path has to override: the framebuffer flag falls to 0, and
    // scale 3 gives way to 1.
    g_gl_fbo_present = 1;
    g_video_scale = 3;
    EXPECT_EQ(force(), kSoftwareLine);
    EXPECT_EQ(calls(), (Calls{"sw_set_faithful_authority(1)", "gl_renderer_set_cpu_auth_dual(0)", "gr_set_backend(0)",
                              "gr_set_scale(1)", "ensure_sw_sdl_present()", "latency_ring_set_backend(software)"}));
    EXPECT_EQ(g_gl_fbo_present, 0);
    EXPECT_EQ(s_netplay_sim_native_scale, 1);
    EXPECT_EQ(s_netplay_gl_present, 0);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);

    // Locked, with the present objects in place: re-asserted without another line.
    present_objects_in_place();
    standin_calls_reset();
    EXPECT_EQ(force(), "");
    EXPECT_EQ(calls(), (Calls{"sw_set_faithful_authority(1)", "gr_set_scale(1)"}));
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
}

TEST_F(ForceSwGpu, AFailedPresentPathUnlocksAndIsTriedAgain)
{
    // On failure the lock is dropped, so the next call goes through the whole switch again and
    // does not take the short path. The latency ring is named only after the present path has
    // worked.
    s.present_path = -1;
    EXPECT_EQ(force(), "quillfern: netplay SW GPU forced but present path failed (expect black/empty window \u2014 "
                       "will retry)\n");
    EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
    EXPECT_TRUE(standin_calls_named("latency_ring_set_backend").empty());

    s.present_path = 0;
    standin_calls_reset();
    EXPECT_EQ(force(), kSoftwareLine);
    EXPECT_EQ(standin_calls_named("ensure_sw_sdl_present").size(), 1u);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
}

TEST_F(ForceSwGpu, OpenGlBecomesADualRasterAtTheClampedVideoScale)
{
    g_gl_active = 1;
    g_gl_fbo_present = 0;
    s.backend = GR_OPENGL;
    // Above the upper limit, so it is cut to 32, in the printed line as in gr_set_scale. The CPU
    // side stays at scale 1 either way.
    g_video_scale = 40;
    EXPECT_EQ(force(), "quillfern: netplay dual-raster (SW@1x CPU-auth + OpenGL@32x present; no FBO readback)\n");
    // The CPU copy is synced before the switch to the dual raster, while OpenGL still holds the
    // current VRAM. Restaging and dropping the old present come after the new scale, so that they
    // act on the final setup.
    EXPECT_EQ(calls(), (Calls{"sw_set_faithful_authority(1)", "gl_renderer_sync_cpu()", "gr_set_backend(1)",
                              "gl_renderer_set_cpu_auth_dual(1)", "gr_set_scale(32)",
                              "gl_renderer_restage_vram_after_savestate()", "gl_renderer_invalidate_present()",
                              "latency_ring_set_backend(opengl)"}));
    EXPECT_EQ(g_gl_fbo_present, 1);
    EXPECT_EQ(s_netplay_gl_present, 1);
    EXPECT_EQ(s_netplay_sim_native_scale, 1);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);

    // A second call re-asserts the dual raster: no line, no copy, no restaging.
    standin_calls_reset();
    EXPECT_EQ(force(), "");
    EXPECT_EQ(calls(), (Calls{"sw_set_faithful_authority(1)", "gl_renderer_set_cpu_auth_dual(1)", "gr_set_scale(32)"}));

    // Without its framebuffer OpenGL only keeps scale 1.
    g_gl_fbo_present = 0;
    standin_calls_reset();
    EXPECT_EQ(force(), "");
    EXPECT_EQ(calls(), (Calls{"sw_set_faithful_authority(1)", "gr_set_scale(1)"}));
}

TEST_F(ForceSwGpu, TheCpuCopyIsSyncedOnlyFromASingleOpenGlRaster)
{
    // Once the dual raster is on, the CPU copy is already the authority, and a sync would write
    // OpenGL's VRAM over it. With the software backend there is nothing in OpenGL to fetch.
    const struct {
        int backend, dual;
        bool synced;
    } cases[] = {{GR_OPENGL, 0, true}, {GR_OPENGL, 1, false}, {GR_SOFTWARE, 0, false}};
    for (const auto &c : cases) {
        // Also clears the lock left by the case before, which would otherwise send this call down
        // the short path with no line printed.
        reset();
        g_gl_active = 1;
        s.backend = c.backend;
        s.dual = c.dual;
        // Zero is below the lower limit and is raised to 1, as the 1x in the line shows.
        g_video_scale = 0;
        EXPECT_EQ(force(), "quillfern: netplay dual-raster (SW@1x CPU-auth + OpenGL@1x present; no FBO readback)\n");
        EXPECT_EQ(standin_calls_named("gl_renderer_sync_cpu").size(), c.synced ? 1u : 0u)
            << c.backend << " " << c.dual;
    }
}

TEST_F(ForceSwGpu, VulkanHandsItsVramOverAndShutsDown)
{
    g_vk_active = 1;
    // Set beforehand to show that leaving Vulkan for the software path clears it.
    s_netplay_gl_present = 1;
    EXPECT_EQ(force(), kSoftwareLine);
    // The VRAM is copied to the CPU before the shutdown, because the renderer cannot be read from
    // afterwards. From there on the calls are those of the plain software path.
    EXPECT_EQ(calls(), (Calls{"sw_set_faithful_authority(1)", "vk_renderer_sync_cpu()", "vk_renderer_shutdown()",
                              "gl_renderer_set_cpu_auth_dual(0)", "gr_set_backend(0)", "gr_set_scale(1)",
                              "ensure_sw_sdl_present()", "latency_ring_set_backend(software)"}));
    EXPECT_EQ(g_vk_active, 0);
    EXPECT_EQ(s_netplay_gl_present, 0);
}

} // namespace
