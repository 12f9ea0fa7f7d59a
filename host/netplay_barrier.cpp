/*
 * Holds the emulation thread before a frame until the session admits it or the match ends.
 * netplay_barrier_admit decodes the input word once, then repeats barrier_pass, which serves the
 * session, tests for an ended match, stages the local pad and polls for admission, in that order.
 * The pad comes from the test script, a captured device or the word, then passes through the input
 * features and the neutral start-up ticks before it is shared. Apart from admission, the wait is
 * left only once a return to the lobby is requested, which the ending paths check after their soft
 * exit. The desync latch, the stall limit and the test script outlive a call until
 * netplay_barrier_reset.
 */
#include "host/netplay_barrier.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/psx_scheduler.h"
#include "debug/freeze_dump.h"
#include "debug/starvation_ring.h"
#include "host/frame_pacing.h"
#include "host/host_netplay_glue.h"
#include "host/host_settings.h"
#include "host/run_modes.h"
#include "host/sdl_facade.h"
#include "input/controller_policy.h"
#include "input/host_players.h"
#include "input/mod_pad_transform.h"
#include "input/pad_sampling.h"
#include "input/sio.h"
#include "netplay/netplay_bios_settle.h"
#include "netplay/netplay_mod_policy.h"
#include "netplay/netplay_pads.h"
#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "netplay/start_diag.h"
#include "ui/host_overlay.h"

namespace {

// Buttons are active-low: a set bit is a released button, so all ones is an idle pad.
constexpr u16 kNothingHeld = 0xFFFF;
constexpr u8 kCentre = 0x80;
constexpr u16 kStart = 1u << 3;
constexpr u16 kUp = 1u << 4, kRight = 1u << 5, kDown = 1u << 6, kLeft = 1u << 7;
constexpr u16 kDirections = kUp | kRight | kDown | kLeft;
// All released but bit 14, the one button the hold script keeps down.
constexpr u16 kCrossHeld = 0xBFFF;
// Pad types as netplay exchanges them; 2 is a configuration-capable (DualShock) pad.
constexpr u8 kTypeDigital = 0, kTypeAnalog = 1, kTypeDualShock = 2, kTypeNegcon = 3;
// The first simulated frames see released pads whatever is held, so that every peer boots alike.
constexpr u32 kLastNeutralTick = 63;

// The link and load limits count from entry into the barrier; the admit limit counts from the
// later stall_start.
constexpr u64 kLinkStallMs = 90000;
constexpr u64 kLoadStallMs = 90000;
constexpr u32 kBootMismatchHoldMs = 3000;
constexpr u64 kProgressEveryMs = 2000;
// A setting outside the range is replaced by the default, not clamped: 1000 gives 20000, not 2000.
constexpr u32 kAdmitStallDefaultMs = 20000, kAdmitStallMinMs = 2000, kAdmitStallMaxMs = 600000;
constexpr u64 kDesyncSleepMs = 16;
constexpr int kReceiveWaitMs = 1;

// Text buffers, each as large as the line it feeds needs.
constexpr size_t kPassInfoBytes = 8;
constexpr size_t kProgressInfoBytes = 96;
constexpr size_t kStallInfoBytes = 64;
constexpr size_t kLinkTextBytes = 320;

int desync_logged = 0;    // the input-desync line was written since the last admit
u32 s_admit_stall_ms = 0; // 0 = not read yet
// seed_read is separate from seed because a seed of 0 is a valid answer, "off", and must not send
// every later call back to the environment.
struct TestInput {
    u32 seed = 0, from = 0, hold = 0, seed_read = 0;
};
TestInput s_test_input;

// What the frame's input word says, worked out once per admit.
struct FrameInput {
    bool capture;   // no word: the local pad is captured here
    u16 buttons;    // 0xFFFF when capturing
    bool direction; // any of Up, Right, Down, Left pressed
    u8 x, y;        // the left stick the directions make
};

// A negative word gives an idle input with centred sticks. When opposite directions are both held,
// Right wins over Left and Down over Up. For example 0xFFDF has only bit 5 clear, so direction is
// true, x is 0xFF and y stays 0x80.
FrameInput frame_input(int buttons)
{
    FrameInput in{};
    in.capture = buttons < 0;
    in.buttons = in.capture ? kNothingHeld : static_cast<u16>(buttons);
    const auto pressed = [&](u16 bit) { return (in.buttons & bit) == 0; };
    in.direction = (in.buttons & kDirections) != kDirections;
    in.x = pressed(kRight) ? 0xFF : pressed(kLeft) ? 0x00 : kCentre;
    in.y = pressed(kDown) ? 0xFF : pressed(kUp) ? 0x00 : kCentre;
    return in;
}

// Released and centred, but marked as a valid analog pad, so it can be staged like a real one.
PsxNetPad neutral_pad() { return PsxNetPad{kNothingHeld, {kCentre, kCentre, kCentre, kCentre}, kTypeAnalog, 1}; }

void centre_sticks(PsxNetPad &pad) { std::fill(pad.sticks, pad.sticks + 4, kCentre); }

// ---- The local pad ----

int barrier_input_player()
{
    // Other values, negative ones included, become host player 0, so captured_pad can take the
    // result as one of two players and derive the other from it.
    const int player = psx_netplay_input_player();
    return player == 0 || player == 1 ? player : 0;
}

void log_capture(int player, const PsxNetPad &pad)
{
    if (!psx_start_bisect_enabled()) return;
    const int tip_hold = psx_netplay_rb_tip_holding() ? 1 : 0;
    psx_start_bisect_log("cap", psx_netplay_sim_tick(), netplay_sdl_start_held(player), (pad.buttons & kStart) == 0,
                         -1, -1, 0, tip_hold, psx_netplay_is_resimulating() ? 1 : 0);
}

// One player's pad through the capture slot given; traced with fallback as the trace's flag.
bool capture_player(int player, int slot, int fallback, PsxNetPad *pad)
{
    // The capture goes into a local copy, so a failed attempt leaves the caller's pad untouched
    // for the next one.
    PsxNetPad captured = neutral_pad();
    if (!capture_pad_slot_exclusive(slot, &captured)) return false;
    captured.valid = 1;
    // Normalised before the trace and the log, so both record the buttons that are handed on.
    psx_netplay_normalize_pad(&captured);
    psx_netplay_pad_trace_dev(player, fallback, netplay_sdl_start_held(player), captured.buttons);
    log_capture(player, captured);
    *pad = captured;
    return true;
}

// This peer's player, else the other host player, else nobody's: the neutral pad.
PsxNetPad captured_pad()
{
    const int player = barrier_input_player();
    const int slot = psx_netplay_local_slot();
    PsxNetPad pad{};
    // The first attempt captures into the session's slot, or into the player's own number while
    // there is no slot. The second takes the other player by number and is traced as a fallback.
    if (capture_player(player, slot >= 0 ? slot : player, 0, &pad)) return pad;
    const int other = player == 0 ? 1 : 0;
    if (capture_player(other, other, 1, &pad)) return pad;
    // With nobody to capture, the neutral pad takes the same normalise, trace and log steps, so an
    // idle sample is recorded too.
    pad = neutral_pad();
    psx_netplay_normalize_pad(&pad);
    psx_netplay_pad_trace_dev(player, 1, netplay_sdl_start_held(player), pad.buttons);
    log_capture(player, pad);
    return pad;
}

// Host player 0's presentation of the word: a mod policy's choice, else the player's own mode.
bool word_is_analog(const FrameInput &in)
{
    const PlayerInput &player = g_players[0];
    // A policy, when registered, decides alone: the device test and the player's own mode below
    // are not reached.
    if (g_mod_controller_policy[0].callback) {
        PsxControllerPolicyQuery query{};
        query.player_number = 1;
        // The policy sees just two modes: whatever is not digital is presented as analog. The
        // sticks are reported centred because the word carries buttons only.
        query.current_mode = player.pad_mode == kPadModeDigital ? kPadModeDigital : kPadModeAnalog;
        query.requested_mode = query.current_mode;
        query.dpad_active = in.direction ? 1 : 0;
        query.buttons = in.buttons;
        query.lx = query.ly = query.rx = query.ry = kCentre;
        return controller_policy_ask(0, &query, player.pad_mode) == kPadModeAnalog;
    }
    // With no device assigned and developer input enabled, the word counts as analog, so its
    // directions also move the left stick.
    if (player.device == kPlayerDeviceNone && dev_any_input_enabled()) return true;
    return player.pad_mode == kPadModeAnalog;
}

// On a configuration-capable port both modes report type 2, and only the sticks tell them apart.
// With Right held, analog mode sends x = 0xFF as well as the button, while digital mode leaves the
// sticks centred.
PsxNetPad pad_from_word(const FrameInput &in)
{
    // The port's configuration capability is what the session announced for host player 0.
    const bool dualshock = sio_get_pad_config_capable(0) != 0;
    PsxNetPad pad = neutral_pad();
    pad.buttons = in.buttons;
    if (word_is_analog(in)) {
        pad.sticks[0] = in.x;
        pad.sticks[1] = in.y;
        pad.type = dualshock ? kTypeDualShock : kTypeAnalog;
    } else {
        pad.type = dualshock ? kTypeDualShock : kTypeDigital;
    }
    return pad;
}

// Keeps the neutral pad's analog type and centred sticks whatever mode the player uses, so a
// script drives buttons alone.
PsxNetPad test_input_pad(u16 buttons)
{
    PsxNetPad pad = neutral_pad();
    pad.buttons = buttons;
    return pad;
}

// The analog triggers of the host player this peer captures, when that player is a gamepad.
void add_triggers(ZIDOviPadFrame &frame)
{
    // A negative player number counts as player 0; one above 1 is turned away before it can index
    // g_players.
    const int player = std::max(psx_netplay_input_player(), 0);
    if (player > 1 || g_players[player].device != kPlayerDeviceGamepad) return;
    SDL_GameController *gamepad = g_players[player].gamepad;
    // The flags mark the trigger bytes as present. For other devices they stay 0, like the bytes
    // themselves.
    frame.flags = PAD_FRAME_HOST_GAMEPAD | PAD_FRAME_LEFT_TRIGGER | PAD_FRAME_RIGHT_TRIGGER;
    frame.left_trigger = pad_trigger_byte(psx_sdl_get_gamepad_axis(gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    frame.right_trigger = pad_trigger_byte(psx_sdl_get_gamepad_axis(gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
}

// The own-view input features of this player's slot shape the pad before it is shared.
void apply_input_features(PsxNetPad &pad, bool captured)
{
    // When the features are off, for a spectator, or outside slots 0 and 1, the pad is shared as
    // it was made.
    if (!QuillfernV4::mod_runtime_netplay_input_active() || psx_netplay_is_spectator()) return;
    const int slot = psx_netplay_local_slot();
    if (slot != 0 && slot != 1) return;
    // The frame describes what was read and proposed is the result if nothing changes it. out
    // starts as a copy of proposed, so a field the transform leaves alone keeps the player's
    // value.
    ZIDOviPadFrame frame{};
    frame.struct_size = sizeof frame;
    frame.player_index = static_cast<u32>(slot);
    frame.buttons = pad.buttons;
    frame.lx = pad.sticks[0];
    frame.ly = pad.sticks[1];
    frame.rx = pad.sticks[2];
    frame.ry = pad.sticks[3];
    frame.pad_type = pad.type;
    if (captured) add_triggers(frame);
    ZIDOviPadOutput proposed{};
    proposed.struct_size = sizeof proposed;
    proposed.buttons = pad.buttons;
    proposed.pad_type = pad.type;
    proposed.lx = pad.sticks[0];
    proposed.ly = pad.sticks[1];
    proposed.rx = pad.sticks[2];
    proposed.ry = pad.sticks[3];
    ZIDOviPadOutput out = proposed;
    // A false result discards out and leaves the pad as it was.
    if (!mod_pad_transform_run(slot, &frame, &proposed, &out)) return;
    pad.buttons = static_cast<u16>(out.buttons);
    pad.type = static_cast<u8>(out.pad_type);
    // The type decides what the four stick bytes mean, so it must be taken over from out before
    // they are filled.
    if (pad.type == kTypeNegcon) {
        // A NeGcon's twist, L, I and II, in the order the port's NeGcon setter reads them back.
        pad.sticks[0] = static_cast<u8>(out.lx);
        pad.sticks[1] = static_cast<u8>(out.negcon_l);
        pad.sticks[2] = static_cast<u8>(out.negcon_i);
        pad.sticks[3] = static_cast<u8>(out.negcon_ii);
    } else if (pad.type != kTypeDigital) {
        pad.sticks[0] = static_cast<u8>(out.lx);
        pad.sticks[1] = static_cast<u8>(out.ly);
        pad.sticks[2] = static_cast<u8>(out.rx);
        pad.sticks[3] = static_cast<u8>(out.ry);
    } else {
        // A digital pad has no sticks; centring them keeps earlier stick values from being shared
        // with it.
        centre_sticks(pad);
    }
}

// The script outranks every other source. A capture request reads the devices unless the run is
// headless; headless, it yields the neutral pad, or under content negotiation goes through
// pad_from_word, where the capture word reads as nothing held. A word that is not a capture
// request always goes through pad_from_word.
PsxNetPad local_pad(const FrameInput &in)
{
    PsxNetPad pad{};
    u16 scripted = kNothingHeld;
    if (netplay_test_input(psx_netplay_sim_tick(), &scripted))
        pad = test_input_pad(scripted);
    else if (in.capture && !g_headless)
        pad = captured_pad();
    else if (in.capture && !g_netplay_content_negotiation)
        pad = neutral_pad();
    else
        pad = pad_from_word(in);
    apply_input_features(pad, in.capture);
    // Must come after the input features, or a transform could press something during ticks 0 to
    // 63. The pad type is kept; only buttons and sticks are neutralised.
    if (psx_netplay_sim_tick() <= kLastNeutralTick) {
        pad.buttons = kNothingHeld;
        centre_sticks(pad);
    }
    return pad;
}

// ---- The barrier ----

struct Barrier {
    // The state of one wait, built anew for each frame. entry_counter is filled only when timing
    // is enabled. stall_start means nothing until stall_started is set, and max_lead is the
    // highest peer lead seen since the link came up.
    FrameInput input;
    u64 t0;
    u64 entry_counter;
    u64 last_log;
    s32 max_lead = 0;
    u64 stall_start = 0;
    bool stall_started = false;
    bool seen_running = false;
    bool first_pass = true;
};

// Clamped at 0: the times are unsigned, so a start later than now would otherwise wrap to a huge
// span and fire every time-out at once.
u64 since(u64 now, u64 then) { return now >= then ? now - then : 0; }

bool lobby_requested() { return psx_return_to_lobby_requested() != 0; }

// The stall text ("?" when empty), the tick and the peer's lead, read into a buffer of size bytes.
struct WaitInfo {
    char text[kProgressInfoBytes];
    s32 sim, lead;
};

// size may be smaller than the buffer to shorten the text, but must not exceed kProgressInfoBytes.
WaitInfo wait_info(size_t size)
{
    WaitInfo info{};
    psx_netplay_admit_wait_info(info.text, size, &info.sim, &info.lead);
    if (!info.text[0]) {
        info.text[0] = '?';
        info.text[1] = '\0';
    }
    return info;
}

// One time-out line and the soft exit it ends in; true when the barrier leaves.
bool time_out(const char *format, size_t info_size, const char *origin)
{
    // The format must take an unsigned, a string and an int, in that order, since the arguments
    // are fixed here. A false result means the soft exit did not request the lobby, and the wait
    // goes on.
    const WaitInfo info = wait_info(info_size);
    std::fprintf(stderr, format, static_cast<unsigned>(info.sim), info.text, info.lead);
    std::fflush(stderr);
    netplay_soft_exit(origin);
    return lobby_requested();
}

// last_log starts at the entry time, so a wait shorter than two seconds prints nothing. Once the
// link is up the printed time is that of the current stall, not of the whole wait.
void progress(Barrier &b, u64 now, bool running)
{
    if (since(now, b.last_log) < kProgressEveryMs) return;
    b.last_log = now;
    const WaitInfo info = wait_info(kProgressInfoBytes);
    const u64 elapsed = running && b.stall_started ? since(now, b.stall_start) : since(now, b.t0);
    std::fprintf(stderr, "quillfern: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n",
                 static_cast<unsigned>(info.sim), info.text, info.lead, static_cast<unsigned long long>(elapsed),
                 running ? "" : ", linking");
    if (!running) {
        char link[kLinkTextBytes] = {};
        psx_netplay_link_diag(link, sizeof link);
        std::fprintf(stderr, "quillfern: netplay link not up: %s\n", link);
    }
    std::fflush(stderr);
}

// The session's service of this pass; the peer's liveness time-out (0: none) for it.
int serve_session(Barrier &b, u64 now, bool running)
{
    // While linking there is no liveness limit and no stall clock; kLinkStallMs in match_ended
    // bounds this phase.
    if (!running) {
        psx_netplay_pump();
        // Done on the first pass only; repeated on each pass it would keep renewing the liveness
        // that match_ended tests.
        if (b.first_pass) psx_netplay_touch_peer_liveness();
        return 0;
    }
    // The stall clock starts on the first pass with the link up, so time spent linking is not
    // charged to the admit limit.
    if (!b.stall_started) {
        b.stall_start = now;
        b.stall_started = true;
    }
    char info[kPassInfoBytes] = {};
    s32 sim = 0, lead = 0;
    // Only the lead is wanted here, hence the tiny text buffer. It is read before the pump, so
    // each pass compares the lead left by the one before.
    psx_netplay_admit_wait_info(info, sizeof info, &sim, &lead);
    // The first lead only sets the baseline. From a baseline of 3, later leads of 2 or 3 change
    // nothing, while 4 restarts the stall clock and becomes the new mark.
    if (!b.seen_running) {
        b.max_lead = lead;
    } else if (lead > b.max_lead) {
        // A peer that keeps getting ahead is alive: its stall starts again.
        b.stall_start = now;
        b.max_lead = lead;
    }
    psx_netplay_pump();
    if (b.first_pass) psx_netplay_touch_peer_liveness();
    b.seen_running = true;
    // A shared load can keep a peer silent for long, so the liveness limit is lifted and
    // kLoadStallMs applies instead.
    return psx_netplay_in_load_barrier() ? 0 : psx_netplay_running_liveness_timeout_ms();
}

// Every way the match can end while the barrier waits, else the progress line; true when the
// barrier leaves.
bool match_ended(Barrier &b, u64 now, bool running, int liveness_ms)
{
    // Each soft exit is followed by a look at the lobby request. If none was made, the checks
    // below still run in the same pass.
    if (psx_netplay_peer_disconnected(liveness_ms)) {
        netplay_soft_exit("netplay_peer_disconnect");
        if (lobby_requested()) return true;
    }
    if (netplay_boot_mismatch_final(psx_netplay_rb_boot_dig0_mismatch_since_ms(),
                                    static_cast<u32>(psx_host_mono_ms()), kBootMismatchHoldMs)) {
        std::fprintf(stderr, "quillfern: netplay boot digest mismatch held %u ms \u2014 returning to lobby\n",
                     kBootMismatchHoldMs);
        std::fflush(stderr);
        netplay_soft_exit("netplay_boot_mismatch");
        if (lobby_requested()) return true;
    }
    if (psx_netplay_consume_load_apply_failed()) {
        netplay_soft_exit("netplay_load_failed");
        if (lobby_requested()) return true;
    }
    // Exactly one time limit applies per pass, and the load barrier comes first even when the link
    // is up. Its limit counts from entry, so waiting done before the load began is included.
    if (psx_netplay_in_load_barrier()) {
        if (since(now, b.t0) >= kLoadStallMs)
            return time_out("quillfern: netplay state barrier timeout sim=%u stall=%s lead=%d \u2014 returning to "
                            "lobby\n",
                            kProgressInfoBytes, "netplay_load_stall");
    } else if (running) {
        // With entry at 10000 ms, the link up at 40000 and the default limit, the wait times out
        // at 60000, unless a growing lead has moved stall_start.
        if (since(now, b.stall_start) >= netplay_admit_stall_ms())
            return time_out("quillfern: netplay admit stall timeout sim=%u stall=%s lead=%d \u2014 returning to "
                            "lobby\n",
                            kStallInfoBytes, "netplay_admit_stall");
    } else if (since(now, b.t0) >= kLinkStallMs) {
        return time_out("quillfern: netplay link stall timeout sim=%u stall=%s lead=%d \u2014 returning to lobby\n",
                        kStallInfoBytes, "netplay_link_stall");
    }
    progress(b, now, running);
    return false;
}

// An input desync stalls the session until it clears: said once per admit, nothing else is read.
bool input_desync()
{
    u32 tick = 0, local = 0, remote = 0;
    if (!psx_netplay_input_desync(&tick, &local, &remote)) return false;
    // The latch is cleared by admitted, so a desync in a later wait is reported again.
    if (!desync_logged) {
        std::printf("quillfern: netplay INPUT desync tick=%u local=%08x remote=%08x \u2014 stalled\n", tick, local,
                    remote);
        std::fflush(stdout);
        desync_logged = 1;
    }
    // barrier_pass returns right after this and skips its receive wait, so without the sleep the
    // loop would spin at full speed. match_ended has already run in the pass, so the time limits
    // still hold during a desync.
    psx_host_sleep_ms(kDesyncSleepMs);
    return true;
}

// A new pad is built only when the session wants one, or while the tip is held and that capture is
// not switched off. Other passes read no pad and at most write the spin line.
void stage_local_sample(const Barrier &b)
{
    const int tip_holding = psx_netplay_rb_tip_holding() ? 1 : 0;
    if (psx_netplay_needs_local_sample() || (tip_holding && !psx_start_bisect_no_tiphold_capture())) {
        const PsxNetPad pad = local_pad(b.input);
        psx_netplay_stage_local(&pad);
        return;
    }
    if (!psx_start_bisect_spin_log() || g_headless) return;
    const int start_held = netplay_sdl_start_held(std::max(psx_netplay_input_player(), 0));
    psx_start_bisect_log("spin", psx_netplay_sim_tick(), start_held, -1, -1, -1, !tip_holding, tip_holding,
                         psx_netplay_is_resimulating() ? 1 : 0);
}

// Clears the desync latch for the next wait. entry_counter is used under the same timing switch
// that filled it.
void admitted(const Barrier &b)
{
    desync_logged = 0;
    if (netplay_timing_enabled()) netplay_timing_admit_left(b.entry_counter, psx_host_counter());
}

// The window's events while the barrier waits; true when the barrier leaves.
bool drain_events()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // The input sink sees each event first; one it consumes, Escape included, cannot end the
        // match.
        if (psx_host_input_sink_dispatch(&event)) continue;
        if (event.type == SDL_QUIT) {
            netplay_soft_exit("sdl_window_close");
            if (lobby_requested()) return true;
        } else if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) {
            netplay_soft_exit("netplay_barrier_escape");
            if (lobby_requested()) return true;
        } else if (event.type == SDL_CONTROLLERDEVICEADDED || event.type == SDL_CONTROLLERDEVICEREMOVED) {
            // Refreshed inside the wait, so a pad plugged in now can supply the next sample staged
            // by the same barrier.
            refresh_player_devices();
        }
    }
    if (!psx_start_bisect_no_gc_update_in_admit()) psx_sdl_update_gamepads();
    return false;
}

// Re-presents the last picture while the tip is held, while media work is busy, or while live
// video plays outside a resimulation; in other waits nothing is drawn here.
void hold_picture()
{
    const bool fmv_live = psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() &&
                          !psx_netplay_rb_is_resimulating();
    if (psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy() || fmv_live) netplay_hold_last_present_tick();
}

// One pass of the wait; true when the barrier leaves.
bool barrier_pass(Barrier &b)
{
    const u64 now = psx_sdl_get_ticks();
    // Read once, so the service, the time limits and the progress line of one pass agree even if
    // the pump changes the state.
    const bool running = psx_netplay_is_running() != 0;
    const int liveness_ms = serve_session(b, now, running);
    b.first_pass = false;
    // Ending is tested before admission, so no further frame is admitted once the lobby has been
    // requested.
    if (match_ended(b, now, running, liveness_ms)) return true;
    psx_lobby_pump();
    if (input_desync()) return false;
    // Staged before the poll, so this pass's sample can already count towards the admission.
    stage_local_sample(b);
    if (psx_netplay_poll_admit()) {
        admitted(b);
        return true;
    }
    // The freeze detector is paused for the whole wait except around this call, so a hang inside
    // it can still be noticed.
    freeze_heartbeat_set_paused(0);
    psx_netplay_rb_flush_resume();
    freeze_heartbeat_set_paused(1);
    if (!g_headless && drain_events()) return true;
    // Catches a request raised by something other than the checks above, which test for it only
    // after their own soft exits.
    if (lobby_requested()) return true;
    hold_picture();
    // The loop's normal pause: it wakes for incoming data or after about 1 ms, so the wait neither
    // spins nor delays an admission much.
    psx_netplay_wait_recv(kReceiveWaitMs);
    starvation_watchdog_heartbeat();
    return false;
}

// An unset variable and text without leading digits both give 0.
u32 read_unsigned(const char *name)
{
    const char *v = std::getenv(name);
    return v ? static_cast<u32>(std::strtoul(v, nullptr, 10)) : 0;
}

} // namespace

// The loop is the only way out, so the detector paused before it is always resumed after it. The
// input word is decoded once, while devices are read afresh for each sample.
extern "C" void netplay_barrier_admit(int buttons)
{
    SDL_PumpEvents();
    // Pumped first so that pending system events are in the queue, then quit events are dropped:
    // only a close request that arrives during the wait ends the match.
    SDL_FlushEvent(SDL_QUIT);
    Barrier b{};
    b.t0 = psx_sdl_get_ticks();
    b.last_log = b.t0;
    if (netplay_timing_enabled()) {
        b.entry_counter = psx_host_counter();
        netplay_timing_admit_entered(b.entry_counter);
    }
    freeze_heartbeat_set_paused(1);
    b.input = frame_input(buttons);
    while (!barrier_pass(b)) {
    }
    freeze_heartbeat_set_paused(0);
}

u32 netplay_admit_stall_ms()
{
    // 0 can mark "not read yet" because no accepted value and no default is 0. Missing or
    // non-numeric text parses as 0 and so takes the default.
    if (!s_admit_stall_ms) {
        const char *v = std::getenv("PSX_NET_ADMIT_STALL_MS");
        const long ms = v ? std::strtol(v, nullptr, 10) : 0;
        const bool taken = ms >= kAdmitStallMinMs && ms <= kAdmitStallMaxMs;
        s_admit_stall_ms = taken ? static_cast<u32>(ms) : kAdmitStallDefaultMs;
    }
    return s_admit_stall_ms;
}

// The answer depends only on the tick and the cached settings, so asking again for a tick, as a
// resimulation may, gives the same buttons.
bool netplay_test_input(u32 sim_tick, u16 *buttons)
{
    TestInput &t = s_test_input;
    if (!t.seed_read) {
        t.seed_read = 1;
        t.seed = read_unsigned("PSX_NET_TEST_INPUT_SEED");
        t.from = read_unsigned("PSX_NET_TEST_INPUT_FROM");
        const char *hold = std::getenv("PSX_NET_TEST_INPUT_HOLD");
        t.hold = hold && hold[0] == '1' ? 1 : 0;
        if (t.seed) {
            std::fprintf(stderr,
                         "quillfern: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=%u, from sim tick %u): this "
                         "player's pad is scripted. Test tooling only.\n",
                         t.seed, t.from);
            std::fflush(stderr);
        }
    }
    if (!t.seed) return false;
    // Before the start tick the answer is still true with nothing held, so the real device stays
    // unread as soon as a seed is set.
    if (sim_tick < t.from) {
        *buttons = kNothingHeld;
        return true;
    }
    if (t.hold) {
        *buttons = kCrossHeld;
        return true;
    }
    // The division makes eight ticks share one value: 64 to 71 all hash 8, so a press lasts long
    // enough to be seen.
    u32 h = (sim_tick / 8) * 0x9E3779B1u ^ t.seed;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    const u32 m = h ^ (h >> 16);
    *buttons = kNothingHeld;
    // One hash bit decides between idle and a press of one direction (bits 4 to 7) with one face
    // button (bits 12 to 15). Picks of 1 and 2 clear bits 5 and 14, giving 0xBFDF.
    if (h & (1u << 20)) {
        const u32 direction = 4 + ((m >> 28) & 3);
        const u32 face = 12 + ((m >> 24) & 3);
        *buttons = static_cast<u16>(kNothingHeld & ~(1u << direction) & ~(1u << face));
    }
    return true;
}

// The next calls read the environment again, and a set seed is announced again.
void netplay_barrier_reset()
{
    desync_logged = 0;
    s_admit_stall_ms = 0;
    s_test_input = TestInput{};
}
