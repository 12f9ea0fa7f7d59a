// The netplay admit barrier against a scripted transport: the session's entry points it calls are
// link wraps answering from a per-pass script, with the SDL millisecond clock, the performance
// counter and the sleeps injected (a sleep or receive wait moves the clock on by the script's step,
// so no case waits for real). The host players, the pad capture, the mod hooks and the switches
// that are read once are wrapped too; the window's events go through SDL's real queue under the
// dummy video driver. The soft exit is the real one (the fake session records its shutdown).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "core/psx_scheduler.h"
#include "debug/crash_trace.h"
#include "host/host_netplay_glue.h"
#include "host/host_settings.h"
#include "host/launcher_handoff.h"
#include "host/netplay_barrier.h"
#include "host/run_modes.h"
#include "input/controller_policy.h"
#include "input/host_players.h"
#include "input/mod_pad_transform.h"
#include "platform/standin_calls.h"
#include "tests/support/netplay_fake.h"

namespace {

// One object holds both the answers the wraps give and what they saw, so assigning a fresh Script
// puts a case back to the defaults. The defaults describe a running link that admits on the first
// pass.
struct Script {
    // Clock: each read takes the next queued value, else stays; every sleep and receive wait adds step.
    u64 now = 1000;
    // Popped by __wrap_psx_sdl_get_ticks alone; once it is empty the last value stays, so a case
    // lists the entry read first and then one value for each pass.
    std::deque<u64> clock;
    u64 step = 0;
    u64 counter = 100;
    // Counted by the wrap of psx_netplay_is_running, so it relies on the barrier asking that once
    // in each pass. It is not set back between two admits of one case.
    int pass = 0;
    std::function<void(Script &)> on_pass; // run at the start of every pass
    int admit_at = 1;                      // the pass that admits (0: never)
    int running = 1;
    std::string wait_text = "rb";
    s32 sim = 7, lead = 0;
    std::string link_text = "lan:connecting";
    int liveness_ms = 5000;
    int load = 0, load_failed = 0, peer_gone = 0;
    u32 mismatch_since = 0;
    int desync = 0;
    u32 desync_tick = 0, desync_local = 0, desync_remote = 0;
    int needs_sample = 0, tip_holding = 0, kf_busy = 0, fmv = 0, rb_active = 0, rb_resim = 0;
    u32 sim_tick = 100;
    int local_slot = -1, spectator = 0;
    std::map<int, PsxNetPad> capture; // capture slot -> pad; absent: no device
    int start_held[2] = {0, 0};
    int config_capable = 0;
    int input_features = 0;
    int transform_changes = 0;
    ZIDOviPadOutput transform_out{};
    std::vector<ZIDOviPadFrame> transform_frames;
    s16 axes[6] = {};
    Uint32 sink_takes = 0; // event type the input sink consumes
    int bisect = 0, no_gc_update = 0, no_tiphold = 0, spin = 0;
    std::vector<PsxNetPad> staged;
    std::vector<std::string> paused;
    std::string out, err;
};

Script s;
// Every case ends within a few hundred passes; a barrier still waiting after this many is admitted
// by force, so that a fault fails the case instead of hanging it.
constexpr int kMaxPasses = 100000;

std::string num(long long v) { return std::to_string(v); }
void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

// Cuts like snprintf: at most size - 1 characters and a closing zero. A text of 200 characters in
// a 64-byte buffer leaves 63, which is how the cases tell the size of the barrier's buffers.
void copy_text(const std::string &text, char *buf, size_t size)
{
    if (!buf || !size) return;
    const size_t n = std::min(text.size(), size - 1);
    text.copy(buf, n);
    buf[n] = '\0';
}

} // namespace

extern "C" {
u64 __wrap_psx_sdl_get_ticks(void)
{
    if (!s.clock.empty()) {
        // The popped value is kept in now, so the other clock wrap and later reads agree with it.
        s.now = s.clock.front();
        s.clock.pop_front();
    }
    return s.now;
}
u64 __wrap_psx_host_mono_ms(void) { return s.now; }
u64 __wrap_psx_host_counter(void) { return s.counter; }
void __wrap_psx_host_sleep_ms(u64 ms)
{
    record("sleep", num(static_cast<long long>(ms)));
    // The clock moves by the script's step and not by ms; with the default step of 0 a sleep takes
    // no time at all.
    s.now += s.step;
}
void __wrap_psx_netplay_wait_recv(int ms)
{
    record("wait_recv", num(ms));
    s.now += s.step;
}
int __wrap_psx_netplay_is_running(void)
{
    // Compared with ==, so the failure is added once, however often the barrier asks afterwards.
    if (++s.pass == kMaxPasses) ADD_FAILURE() << "the barrier kept waiting: admitted by force";
    // The hook runs after the count and before the answer: it sees 1 on the first pass, and a
    // change it makes to running already holds for that same pass.
    if (s.on_pass) s.on_pass(s);
    return s.running;
}
void __wrap_psx_netplay_admit_wait_info(char *buf, size_t size, s32 *sim, s32 *lead)
{
    copy_text(s.wait_text, buf, size);
    if (sim) *sim = s.sim;
    if (lead) *lead = s.lead;
}
void __wrap_psx_netplay_pump(void) { record("pump"); }
void __wrap_psx_netplay_touch_peer_liveness(void) { record("touch_liveness"); }
int __wrap_psx_netplay_running_liveness_timeout_ms(void) { return s.liveness_ms; }
int __wrap_psx_netplay_in_load_barrier(void) { return s.load; }
int __wrap_psx_netplay_peer_disconnected(int timeout_ms)
{
    record("peer_disconnected", num(timeout_ms));
    return s.peer_gone;
}
u32 __wrap_psx_netplay_rb_boot_dig0_mismatch_since_ms(void) { return s.mismatch_since; }
int __wrap_psx_netplay_consume_load_apply_failed(void) { return s.load_failed; }
void __wrap_psx_netplay_link_diag(char *buf, size_t size) { copy_text(s.link_text, buf, size); }
void __wrap_psx_lobby_pump(void) { record("lobby_pump"); }
int __wrap_psx_netplay_input_desync(u32 *tick, u32 *local, u32 *remote)
{
    // A desync stalls the barrier, so it stops being reported at the pass limit; otherwise the
    // forced admit could not be reached.
    if (!s.desync || s.pass >= kMaxPasses) return 0;
    *tick = s.desync_tick;
    *local = s.desync_local;
    *remote = s.desync_remote;
    return 1;
}
int __wrap_psx_netplay_needs_local_sample(void) { return s.needs_sample; }
void __wrap_psx_netplay_stage_local(const PsxNetPad *pad) { s.staged.push_back(*pad); }
void __wrap_psx_netplay_pad_trace_dev(int player, int fallback, int start_held, u16 buttons)
{
    record("pad_trace", standin_join({num(player), num(fallback), num(start_held), standin_hex(buttons)}));
}
// With >= a later admit in the same case is let in on its first pass, as pass has already gone
// beyond admit_at. This lets staged_pad be called repeatedly without touching the count.
int __wrap_psx_netplay_poll_admit(void) { return (s.admit_at && s.pass >= s.admit_at) || s.pass >= kMaxPasses; }
void __wrap_psx_netplay_rb_flush_resume(void) { record("flush_resume"); }
int __wrap_psx_netplay_rb_tip_holding(void) { return s.tip_holding; }
int __wrap_psx_netplay_rb_media_kf_busy(void) { return s.kf_busy; }
int __wrap_psx_netplay_rb_fmv_media_active(void) { return s.fmv; }
int __wrap_psx_netplay_rb_active(void) { return s.rb_active; }
int __wrap_psx_netplay_rb_is_resimulating(void) { return s.rb_resim; }
u32 __wrap_psx_netplay_sim_tick(void) { return s.sim_tick; }
int __wrap_psx_netplay_local_slot(void) { return s.local_slot; }
int __wrap_psx_netplay_is_spectator(void) { return s.spectator; }
void __wrap_netplay_hold_last_present_tick(void) { record("hold_last_present"); }
int __wrap_netplay_sdl_start_held(int player) { return player == 0 || player == 1 ? s.start_held[player] : 0; }
void __wrap_freeze_heartbeat_set_paused(int paused)
{
    s.paused.push_back(num(paused));
    record("paused", num(paused));
}
void __wrap_starvation_watchdog_heartbeat(void) { record("heartbeat"); }
void __wrap_host_frame_exit(int status, const char *origin) { record("host_frame_exit", num(status) + ", " + origin); }
int __wrap_sio_get_pad_config_capable(int) { return s.config_capable; }
s16 __wrap_psx_sdl_get_gamepad_axis(SDL_GameController *, int axis) { return axis >= 0 && axis < 6 ? s.axes[axis] : 0; }
void __wrap_psx_sdl_update_gamepads(void) { record("update_gamepads"); }
int __wrap_psx_host_input_sink_dispatch(const void *event)
{
    // A sink_takes of 0 means that the sink takes nothing.
    return s.sink_takes && static_cast<const SDL_Event *>(event)->type == s.sink_takes;
}
int __wrap_mod_pad_transform_run(int index, const ZIDOviPadFrame *frame, const ZIDOviPadOutput *, ZIDOviPadOutput *out)
{
    record("transform", num(index));
    // The frame is kept before the answer is chosen, so a transform that changes nothing can still
    // be checked for what it was given. In that case out is left untouched.
    s.transform_frames.push_back(*frame);
    if (!s.transform_changes) return 0;
    *out = s.transform_out;
    return 1;
}
int __wrap_psx_start_bisect_enabled(void) { return s.bisect; }
int __wrap_psx_start_bisect_no_gc_update_in_admit(void) { return s.no_gc_update; }
int __wrap_psx_start_bisect_no_tiphold_capture(void) { return s.no_tiphold; }
int __wrap_psx_start_bisect_spin_log(void) { return s.spin; }
void __wrap_psx_start_bisect_log(const char *path, u32 sim, int sdl, int cap, int deb, int sio, int latch,
                                 int tip_hold, int resim)
{
    record("bisect_log", standin_join({path, num(sim), num(sdl), num(cap), num(deb), num(sio), num(latch),
                                       num(tip_hold), num(resim)}));
}
// capture_pad_slot_exclusive(int, PsxNetPad*), refresh_player_devices(),
// QuillfernV4::mod_runtime_netplay_input_active()
int __wrap__Z26capture_pad_slot_exclusiveiP9PsxNetPad(int index, PsxNetPad *pad)
{
    // Recorded before the lookup, so a capture that finds no device still shows in the order of
    // slots tried.
    record("capture", num(index));
    const auto it = s.capture.find(index);
    if (it == s.capture.end()) return 0;
    *pad = it->second;
    return 1;
}
void __wrap__Z22refresh_player_devicesv(void) { record("refresh_player_devices"); }
bool __wrap__ZN11QuillfernV432mod_runtime_netplay_input_activeEv(void) { return s.input_features != 0; }
}

namespace {

using Lines = std::vector<std::string>;

// Keeps the order of the calls, so comparing the list checks the number of calls, their order and
// their arguments together.
std::vector<std::string> args_of(const char *name)
{
    std::vector<std::string> out;
    for (const StandinCall &c : standin_calls_named(name)) out.push_back(c.args);
    return out;
}

size_t count_of(const char *name) { return standin_calls_named(name).size(); }

// The lines of a text that contain needle.
Lines lines_with(const std::string &text, const std::string &needle)
{
    Lines out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts, while a newline at the very end adds no
        // empty line.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

void push_event(Uint32 type, SDL_Keycode key = 0)
{
    SDL_Event e{};
    e.type = type;
    if (type == SDL_KEYDOWN) e.key.keysym.sym = key;
    // SDL_PushEvent returns 1 only if the event was queued; 0 means an event filter dropped it.
    // The assertion leaves this helper only, and the calling case runs on.
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

int queued(Uint32 type)
{
    SDL_Event e;
    // Peeking leaves the event in the queue. Room is given for one event, so the answer is 1 even
    // if several of the type wait.
    return SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, type, type);
}

PsxNetPad pad_of(u16 buttons, u8 a, u8 b, u8 c, u8 d, u8 type) { return PsxNetPad{buttons, {a, b, c, d}, type, 1}; }

// Pads are compared as text so that a failure prints readable values: buttons in hex, the four
// stick bytes in order, then type and validity.
std::string text(const PsxNetPad &p)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04X %02X%02X%02X%02X t%u v%u", p.buttons, p.sticks[0], p.sticks[1], p.sticks[2],
                  p.sticks[3], p.type, p.valid);
    return buf;
}

// The policy callback's answer and the two things it was asked. Only the answer is put back by
// reset(), so the other two mean something only after a case that installed the callback.
u32 policy_answer = 1;
u32 policy_mode_asked = 0;
u32 policy_dpad = 0;
u32 answer_policy(const PsxControllerPolicyQuery *q)
{
    policy_mode_asked = q->current_mode;
    policy_dpad = q->dpad_active;
    return policy_answer;
}

class NetplayBarrier : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // SDL picks its video driver inside SDL_Init, so the variable has to be set first.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // Runs before and after each test, and again inside cases that loop over a table, since the
    // script, the environment, SDL's queue and the globals all outlive a single admit. The fake
    // session is set after the recorded calls are cleared, the same pairing the cases use in
    // mid-test.
    static void reset()
    {
        s = Script{};
        standin_calls_reset();
        netplay_fake_set_session(1, 0);
        netplay_barrier_reset();
        host_netplay_glue_reset();
        for (const char *v : {"PSX_NET_ADMIT_STALL_MS", "PSX_NET_TEST_INPUT_SEED", "PSX_NET_TEST_INPUT_FROM",
                              "PSX_NET_TEST_INPUT_HOLD", "PSX_NETPLAY_TIMING"})
            unsetenv(v);
        // The queue is shared by the whole suite, and some cases end with a close request still in
        // it.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        psx_clear_return_to_lobby();
        psx_crash_trace_set_exit_origin("");
        // The default is a match started from the lobby, where an ending goes back there; the case
        // for the other way clears this flag.
        g_netplay_from_lobby = 1;
        g_headless = 0;
        g_netplay_content_negotiation = 0;
        g_players[0] = PlayerInput{};
        g_players[1] = PlayerInput{};
        controller_policy_reset();
        policy_answer = 1;
    }

    // One admit with its standard output and error kept in s.out and s.err.
    static void admit(int buttons)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        netplay_barrier_admit(buttons);
        // Assigned and not appended, so after a second admit the texts hold that admit's output
        // alone.
        s.err = testing::internal::GetCapturedStderr();
        s.out = testing::internal::GetCapturedStdout();
    }

    static std::string exit_origin() { return psx_crash_trace_exit_origin(); }

    // The pad one admitting pass stages for the word (negative: captured).
    static PsxNetPad staged_pad(int buttons)
    {
        // Asks for exactly one sample and clears earlier ones, so the single staged pad belongs to
        // this admit. As the function returns a value it cannot use ASSERT; with nothing staged it
        // reports the failure and returns an empty pad instead of reading past the end.
        s.needs_sample = 1;
        s.staged.clear();
        admit(buttons);
        EXPECT_EQ(s.staged.size(), 1u);
        return s.staged.empty() ? PsxNetPad{} : s.staged.back();
    }
};

// ---- Admission ----

TEST_F(NetplayBarrier, AdmitsAfterItsPassesWithTheFreezeDetectorPausedAndReleasedAroundTheFlush)
{
    s.admit_at = 3;
    admit(-1);
    EXPECT_EQ(s.pass, 3);
    // Paused on entry (1), released and paused again around the flush of passes 1 and 2 (0, 1, 0,
    // 1), then released for good on admission (0).
    EXPECT_EQ(s.paused, (Lines{"1", "0", "1", "0", "1", "0"}));
    const std::vector<StandinCall> calls = standin_calls();
    int flushes = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name != "flush_resume") continue;
        ++flushes;
        // Guards the two neighbour reads: at i = 0 the index i - 1 would wrap round.
        ASSERT_TRUE(i > 0 && i + 1 < calls.size());
        EXPECT_EQ(calls[i - 1].name + calls[i - 1].args, "paused0");
        EXPECT_EQ(calls[i + 1].name + calls[i + 1].args, "paused1");
    }
    EXPECT_EQ(flushes, 2) << "no flush on the admitting pass";
    // Only the two passes that were not admitted wait and beat, while the lobby is pumped on the
    // admitting pass as well.
    EXPECT_EQ(count_of("wait_recv"), 2u);
    EXPECT_EQ(count_of("heartbeat"), 2u);
    EXPECT_EQ(count_of("touch_liveness"), 1u) << "liveness is touched on the first pass only";
    EXPECT_EQ(count_of("lobby_pump"), 3u);
    EXPECT_EQ(args_of("peer_disconnected"), (Lines{"5000", "5000", "5000"}));
    EXPECT_TRUE(standin_calls_named("psx_netplay_shutdown").empty());
}

TEST_F(NetplayBarrier, TheLivenessTimeOutIsTheSessionsOnlyWhileTheLinkIsUpOutsideALoad)
{
    s.admit_at = 3;
    s.on_pass = [](Script &sc) {
        // Pass 1 has the link down, pass 2 has it up, and pass 3 has it up inside a load; the
        // time-outs asked for are therefore 0, 5000 and 0.
        sc.running = sc.pass != 1;
        sc.load = sc.pass == 3;
    };
    admit(-1);
    EXPECT_EQ(args_of("peer_disconnected"), (Lines{"0", "5000", "0"}));
}

TEST_F(NetplayBarrier, TimingCountsTheGuestBetweenAdmitsAndTheTimeInside)
{
    setenv("PSX_NETPLAY_TIMING", "1", 1);
    host_netplay_glue_reset();
    s.counter = 100;
    // Each admit takes one pass, so the counter moves by 40 inside each of them.
    s.on_pass = [](Script &sc) { sc.counter += 40; };
    admit(-1); // 100 .. 140
    s.pass = 0;
    s.counter = 200;
    admit(-1); // guest 140 .. 200, inside 200 .. 240
    NetplayTimingReport report{};
    ASSERT_TRUE(netplay_timing_take(&report));
    // Two admits enclose one stretch of guest time: 200 - 140 = 60. The time inside adds up over
    // both: 40 + 40 = 80.
    EXPECT_EQ(report.frames, 1u);
    EXPECT_EQ(report.guest_ticks, 60u);
    EXPECT_EQ(report.admit_ticks, 80u);
}

// ---- Time-outs ----

struct TimeoutCase {
    const char *name;
    int running, load;
    const char *stall_ms; // PSX_NET_ADMIT_STALL_MS, null: unset
    u64 limit;            // ms after which it times out
    const char *line;     // the line up to its stall text
    // 63 and 95 characters are what buffers of 64 and 96 bytes keep, so the load time-out is seen
    // to use a larger one than the other two.
    size_t stall_chars;   // what its buffer keeps of a long stall text
    const char *origin;
};

TEST_F(NetplayBarrier, TimesOutAtItsLimitOnTheFakeClockAndReturnsToTheLobby)
{
    const char *link = "quillfern: netplay link stall timeout";
    const char *load = "quillfern: netplay state barrier timeout";
    const char *admit_stall = "quillfern: netplay admit stall timeout";
    // A load takes precedence over a link that is down. The environment's limit counts from 2000
    // to 600000, both included; 1999 and 600001 fall back to 20000. It governs the admit stall,
    // while link and load have 90000.
    const TimeoutCase cases[] = {
        {"link down", 0, 0, nullptr, 90000, link, 63, "netplay_link_stall"},
        {"shared load", 1, 1, nullptr, 90000, load, 95, "netplay_load_stall"},
        {"shared load, link down", 0, 1, nullptr, 90000, load, 95, "netplay_load_stall"},
        {"admit default", 1, 0, nullptr, 20000, admit_stall, 63, "netplay_admit_stall"},
        {"admit 1999", 1, 0, "1999", 20000, admit_stall, 63, "netplay_admit_stall"},
        {"admit 600001", 1, 0, "600001", 20000, admit_stall, 63, "netplay_admit_stall"},
        {"admit 2000", 1, 0, "2000", 2000, admit_stall, 63, "netplay_admit_stall"},
        {"admit 600000", 1, 0, "600000", 600000, admit_stall, 63, "netplay_admit_stall"},
    };
    for (const TimeoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.stall_ms) setenv("PSX_NET_ADMIT_STALL_MS", c.stall_ms, 1);
        s.running = c.running;
        s.load = c.load;
        s.lead = 3;
        s.wait_text = std::string(200, 'w');
        // No pass admits, so the time-out is the only way out of the barrier.
        s.admit_at = 0;
        // Entry and the first pass at 1000, then one millisecond short of the limit, then the limit.
        s.clock = {1000, 1000, 1000 + c.limit - 1, 1000 + c.limit};
        // With a limit of 2000 the reads are 1000, 1000, 2999 and 3000: pass 2 has waited 1999 ms
        // and goes on, pass 3 has waited 2000 ms and ends. The limit itself already counts as
        // timed out.
        admit(-1);
        EXPECT_EQ(s.pass, 3) << "the pass one millisecond short goes on";
        EXPECT_EQ(exit_origin(), c.origin);
        // The ending is told on standard output, the time-out with its details on standard error.
        EXPECT_EQ(s.out, std::string("quillfern: netplay ended (") + c.origin + ") \u2014 returning to lobby\n");
        EXPECT_EQ(lines_with(s.err, "timeout"), (Lines{std::string(c.line) + " sim=7 stall=" +
                                                        std::string(c.stall_chars, 'w') +
                                                        " lead=3 \u2014 returning to lobby"}));
        EXPECT_EQ(count_of("psx_netplay_shutdown"), 1u);
        // Leaving through a time-out must release the freeze detector too, or it would stay paused
        // after the match.
        EXPECT_EQ(s.paused.back(), "0");
        EXPECT_TRUE(psx_return_to_lobby_requested());
    }
}

TEST_F(NetplayBarrier, ALeadThatKeepsGrowingNeverTimesOut)
{
    setenv("PSX_NET_ADMIT_STALL_MS", "2000", 1);
    s.step = 1000;
    s.admit_at = 40;
    // The lead rises on each pass, and each rise restarts the stall. The 39 waits add up to 39000
    // ms, far over the limit of 2000, without a time-out.
    s.on_pass = [](Script &sc) { sc.lead = sc.pass; };
    admit(-1);
    EXPECT_EQ(s.pass, 40);
    EXPECT_TRUE(lines_with(s.err, "timeout").empty());

    // The first lead seen is taken as it is, however low: a later higher one restarts the stall.
    reset();
    setenv("PSX_NET_ADMIT_STALL_MS", "2000", 1);
    s.step = 1000;
    s.admit_at = 0;
    // Passes 1 and 2 at 1000 and 2000 see -5. Pass 3 at 3000 sees -1 and restarts the stall, so
    // the limit of 2000 is reached at 5000, on pass 5. If a starting value of 0 were assumed, -1
    // would be no rise and pass 3 would already time out.
    s.on_pass = [](Script &sc) { sc.lead = sc.pass < 3 ? -5 : -1; };
    admit(-1);
    EXPECT_EQ(s.pass, 5) << "stall from pass 3 (restarted), timing out two passes later";
}

TEST_F(NetplayBarrier, StallTextsAreCutToTheirBuffersAndAnEmptyOnePrintsAsAQuestionMark)
{
    const std::string long_text(400, 'w');
    s.wait_text = long_text;
    s.link_text = std::string(400, 'k');
    s.running = 0;
    s.admit_at = 0;
    // Entry is at 1000. Pass 1 at 3000 is 2000 ms later and prints progress; pass 2 at 91000 is
    // 90000 ms after entry and times out. Counted from pass 1 it would be only 88000, so the
    // link's limit runs from entry.
    s.clock = {1000, 3000, 91000};
    admit(-1);
    const Lines progress = lines_with(s.err, "admit waiting");
    // The pass that times out prints no progress line of its own, hence one line and not two.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0], "quillfern: netplay admit waiting sim=7 stall=" + long_text.substr(0, 95) +
                               " lead=0 (2000ms, linking)");
    const Lines link = lines_with(s.err, "link not up");
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0], "quillfern: netplay link not up: " + std::string(319, 'k'));
    const Lines stall = lines_with(s.err, "link stall timeout");
    ASSERT_EQ(stall.size(), 1u);
    EXPECT_EQ(stall[0], "quillfern: netplay link stall timeout sim=7 stall=" + long_text.substr(0, 63) +
                            " lead=0 \u2014 returning to lobby");

    reset();
    s.wait_text = "";
    s.running = 1;
    s.admit_at = 0;
    // Pass 2 is 20000 ms after pass 1, which is the default admit limit.
    s.clock = {1000, 1000, 21000};
    admit(-1);
    EXPECT_EQ(lines_with(s.err, "timeout"),
              (Lines{"quillfern: netplay admit stall timeout sim=7 stall=? lead=0 \u2014 returning to lobby"}));
}

TEST_F(NetplayBarrier, OutsideTheLobbyATimedOutMatchEndsThroughTheFrameExitAndTheBarrierGoesOn)
{
    g_netplay_from_lobby = 0;
    s.running = 0;
    s.admit_at = 3;
    // The wrapped frame exit records and returns, so the barrier carries on: pass 2 at 91000
    // reaches the limit, pass 3 at 92000 is still over it and asks for the exit again before it is
    // admitted.
    s.clock = {1000, 1000, 91000, 92000};
    admit(-1);
    EXPECT_EQ(s.pass, 3);
    EXPECT_EQ(args_of("host_frame_exit"), (Lines{"0, netplay_link_stall", "0, netplay_link_stall"}));
    EXPECT_EQ(s.paused.back(), "0");
}

// ---- Progress ----

TEST_F(NetplayBarrier, ProgressEveryTwoSecondsLinkingFromEntryThenFromTheStallStart)
{
    s.admit_at = 8;
    s.lead = 1;
    // Entry 1000; passes at 1000, 2500, 3000 (link down: 2000 ms since entry) then, with the link up
    // and its stall started at 4000: 4000, 5000 (1000 ms of stall), 6000, 7000 (3000 ms), 8500.
    s.clock = {1000, 1000, 2500, 3000, 4000, 5000, 6000, 7000, 8500};
    s.on_pass = [](Script &sc) { sc.running = sc.pass >= 4; };
    admit(-1);
    // The two seconds run from the last line printed, while the figure shown is the length of the
    // wait: 3000 - 1000 = 2000 while linking, then 5000 - 4000 = 1000 and 7000 - 4000 = 3000. The
    // passes at 2500, 6000 and 8500 come less than two seconds after the entry or the last line.
    EXPECT_EQ(lines_with(s.err, "admit waiting"),
              (Lines{"quillfern: netplay admit waiting sim=7 stall=rb lead=1 (2000ms, linking)",
                     "quillfern: netplay admit waiting sim=7 stall=rb lead=1 (1000ms)",
                     "quillfern: netplay admit waiting sim=7 stall=rb lead=1 (3000ms)"}));
    EXPECT_EQ(lines_with(s.err, "link not up"), (Lines{"quillfern: netplay link not up: lan:connecting"}));
}

// ---- The match ending ----

TEST_F(NetplayBarrier, APeerGoneABootMismatchHeldOrAFailedLoadEndTheMatch)
{
    struct Case {
        const char *name;
        // Run after reset(), which would otherwise wipe what it sets.
        std::function<void()> arrange;
        const char *origin;
    };
    const Case cases[] = {
        {"peer gone", [] { s.peer_gone = 1; }, "netplay_peer_disconnect"},
        {"load failed", [] { s.load_failed = 1; }, "netplay_load_failed"},
        {"boot mismatch", [] {
             s.mismatch_since = 5000;
             // Pass 2 at 7999 has held the mismatch for 2999 ms and goes on; pass 3 at 8000 makes
             // it 3000 and ends the match.
             s.clock = {5000, 5000, 7999, 8000};
         },
         "netplay_boot_mismatch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        s.admit_at = 0;
        c.arrange();
        admit(-1);
        EXPECT_EQ(exit_origin(), c.origin);
        EXPECT_EQ(s.paused.back(), "0");
        EXPECT_EQ(count_of("lobby_pump"), static_cast<size_t>(s.pass - 1)) << "the ending pass leaves at once";
        EXPECT_EQ(lines_with(s.err, "boot digest").size(), std::string(c.origin) == "netplay_boot_mismatch" ? 1u : 0u);
    }
    // The script still holds the last case of the table here, so the boot mismatch has to stay
    // last.
    EXPECT_EQ(s.pass, 3) << "the mismatch ends the match once held 3000 ms";
    EXPECT_EQ(lines_with(s.err, "boot digest"),
              (Lines{"quillfern: netplay boot digest mismatch held 3000 ms \u2014 returning to lobby"}));
}

// ---- Input desync ----

TEST_F(NetplayBarrier, AnInputDesyncIsSaidOncePerAdmitAndReadsNoEvents)
{
    s.admit_at = 4;
    s.desync_tick = 321;
    s.desync_local = 0xFFEF;
    s.desync_remote = 0xBFFF;
    s.on_pass = [](Script &sc) {
        // Passes 1 to 3 are stalled by the desync, and pass 4 is clear and admits.
        sc.desync = sc.pass < 4;
        if (sc.pass == 1) push_event(SDL_QUIT);
    };
    admit(-1);
    const std::string line = "quillfern: netplay INPUT desync tick=321 local=0000ffef remote=0000bfff \u2014 stalled\n";
    EXPECT_EQ(s.out, line);
    // A stalled pass sleeps for 16 ms in place of the receive wait, once for each of the three
    // passes.
    EXPECT_EQ(args_of("sleep"), (Lines{"16", "16", "16"}));
    EXPECT_EQ(count_of("wait_recv"), 0u);
    EXPECT_EQ(count_of("update_gamepads"), 0u);
    // The admitting pass leaves before it reads any events, so the request is still there at the
    // end.
    EXPECT_EQ(queued(SDL_QUIT), 1) << "the close request waits for the desync to clear";
    EXPECT_EQ(count_of("psx_netplay_shutdown"), 0u);

    // Said again after an admit.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // The count must start again: going on from 4, no pass would be below 3 and no desync would be
    // reported.
    s.pass = 0;
    s.on_pass = [](Script &sc) { sc.desync = sc.pass < 3; };
    admit(-1);
    EXPECT_EQ(s.out, line);
}

// ---- Events ----

TEST_F(NetplayBarrier, WindowEventsCloseOrEscapeTheMatchOrRefreshTheDevices)
{
    struct Case {
        const char *name;
        Uint32 type;
        SDL_Keycode key;
        const char *origin; // null: the match goes on
    };
    const Case cases[] = {
        {"close", SDL_QUIT, 0, "sdl_window_close"},
        {"escape", SDL_KEYDOWN, SDLK_ESCAPE, "netplay_barrier_escape"},
        {"another key", SDL_KEYDOWN, SDLK_a, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // A case that should end the match is given no admitting pass, so a missed event cannot
        // pass for an admission.
        s.admit_at = c.origin ? 0 : 3;
        const Uint32 type = c.type;
        const SDL_Keycode key = c.key;
        s.on_pass = [type, key](Script &sc) {
            // Pushed from within a pass, as a close request queued before entry is discarded.
            if (sc.pass == 2) push_event(type, key);
        };
        admit(-1);
        // The event is read in the same pass that queued it, so the match ends on pass 2.
        EXPECT_EQ(s.pass, c.origin ? 2 : 3);
        EXPECT_EQ(exit_origin(), c.origin ? c.origin : "");
        EXPECT_EQ(s.paused.back(), "0");
    }

    reset();
    s.admit_at = 3;
    s.on_pass = [](Script &sc) {
        if (sc.pass != 1) return;
        push_event(SDL_CONTROLLERDEVICEADDED);
        push_event(SDL_CONTROLLERDEVICEREMOVED);
    };
    admit(-1);
    // The devices are refreshed for each of the two events, though both are read in one pass.
    EXPECT_EQ(count_of("refresh_player_devices"), 2u);
    EXPECT_EQ(count_of("update_gamepads"), 2u) << "once per drained queue";
}

TEST_F(NetplayBarrier, AnEventTheInputSinkTakesIsSkippedAndHeadlessRunsReadNone)
{
    s.sink_takes = SDL_QUIT;
    s.admit_at = 3;
    s.on_pass = [](Script &sc) {
        if (sc.pass == 1) push_event(SDL_QUIT);
    };
    admit(-1);
    EXPECT_EQ(exit_origin(), "");
    // The sink was offered the event after it had left the queue, so the close request is gone
    // without ending the match.
    EXPECT_EQ(queued(SDL_QUIT), 0) << "taken from the queue by the sink";

    reset();
    g_headless = 1;
    s.admit_at = 3;
    s.on_pass = [](Script &sc) {
        if (sc.pass == 1) push_event(SDL_QUIT);
    };
    admit(-1);
    EXPECT_EQ(exit_origin(), "");
    // A headless run does not touch the queue at all, unlike the sink case above, where the event
    // was removed.
    EXPECT_EQ(queued(SDL_QUIT), 1);
    EXPECT_EQ(count_of("update_gamepads"), 0u);
}

TEST_F(NetplayBarrier, AQuitPendingAtEntryIsDiscarded)
{
    push_event(SDL_QUIT);
    // Two passes are needed: pass 1 reads the events and would act on the request if entry had
    // left it. With one pass the barrier would admit before reading any.
    s.admit_at = 2;
    admit(-1);
    EXPECT_EQ(exit_origin(), "");
    EXPECT_EQ(queued(SDL_QUIT), 0);
}

TEST_F(NetplayBarrier, TheBisectSwitchesChangeOnlyTheStepsTheyName)
{
    s.admit_at = 2;
    s.no_gc_update = 1;
    admit(-1);
    EXPECT_EQ(count_of("update_gamepads"), 0u);
    EXPECT_EQ(count_of("wait_recv"), 1u);

    reset();
    // No sample is asked for here, so the one staged pad comes from the tip hold alone.
    s.tip_holding = 1;
    s.admit_at = 1;
    admit(-1);
    EXPECT_EQ(s.staged.size(), 1u) << "a tip hold refreshes the capture";
    EXPECT_EQ(count_of("hold_last_present"), 0u) << "admitted before the hold";

    reset();
    s.tip_holding = 1;
    // The switch stops the capture during the hold, but the hold itself goes on and shows as 1 in
    // the log below.
    s.no_tiphold = 1;
    s.spin = 1;
    s.start_held[0] = 1;
    s.admit_at = 1;
    admit(-1);
    EXPECT_TRUE(s.staged.empty());
    // 100 is the script's sim tick, the 1 after it comes from start_held[0], and the later 1 is
    // the tip hold.
    EXPECT_EQ(args_of("bisect_log"), (Lines{"spin, 100, 1, -1, -1, -1, 0, 1, 0"}));

    reset();
    s.spin = 1;
    g_headless = 1;
    admit(-1);
    EXPECT_EQ(count_of("bisect_log"), 0u) << "not in headless runs";
}

TEST_F(NetplayBarrier, ThePictureIsHeldWhileTheRollbackHoldsOrAMovieRuns)
{
    struct Case {
        int tip, kf, fmv, active, resim;
        size_t holds;
    };
    // The first two flags hold the picture each on its own. A movie does so only with the rollback
    // active and not resimulating: 0, 0, 1, 1, 0 holds, while 0, 0, 1, 1, 1 does not.
    const Case cases[] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1},
                          {0, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 1, 1, 0}};
    for (const Case &c : cases) {
        reset();
        // Keeps the tip hold's capture out of these cases.
        s.no_tiphold = 1;
        s.tip_holding = c.tip;
        s.kf_busy = c.kf;
        s.fmv = c.fmv;
        s.rb_active = c.active;
        s.rb_resim = c.resim;
        // Gives one waiting pass before the admitting one, so the count can be 0 or 1.
        s.admit_at = 2;
        admit(-1);
        EXPECT_EQ(count_of("hold_last_present"), c.holds) << c.tip << c.kf << c.fmv << c.active << c.resim;
    }
}

// ---- The local pad ----

TEST_F(NetplayBarrier, TheFirst64TicksStageAReleasedPad)
{
    // 63 is the last tick of the quiet start. Buttons are active low, so the word 0x0000 has
    // everything pressed and still comes out as 0xFFFF. The type is worked out as usual: 2 for the
    // word of a config-capable pad, and 1 for the captured pad below.
    s.sim_tick = 63;
    s.config_capable = 1;
    g_players[0].pad_mode = kPadModeAnalog;
    EXPECT_EQ(text(staged_pad(0x0000)), text(pad_of(0xFFFF, 0x80, 0x80, 0x80, 0x80, 2)));
    s.sim_tick = 0;
    s.capture[0] = pad_of(0x0000, 0x10, 0xF0, 0x20, 0xE0, 1);
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFFF, 0x80, 0x80, 0x80, 0x80, 1)));
    // From tick 64 the word counts: 0xFFDF has bit 5 clear, which is right, and the analog player
    // gets it as 0xFF on the first stick byte.
    s.sim_tick = 64;
    EXPECT_EQ(text(staged_pad(0xFFDF)), text(pad_of(0xFFDF, 0xFF, 0x80, 0x80, 0x80, 2)));
}

TEST_F(NetplayBarrier, TestInputScriptsThePad)
{
    // Null may be passed here because a script that is off writes nothing.
    EXPECT_FALSE(netplay_test_input(100, nullptr)) << "off without a seed";
    // Reset before the environment changes, so that the next question reads it anew.
    netplay_barrier_reset();
    setenv("PSX_NET_TEST_INPUT_SEED", "0", 1);
    // A seed of 0 counts as no seed.
    EXPECT_FALSE(netplay_test_input(100, nullptr));

    netplay_barrier_reset();
    setenv("PSX_NET_TEST_INPUT_SEED", "12345", 1);
    setenv("PSX_NET_TEST_INPUT_FROM", "96", 1);
    testing::internal::CaptureStderr();
    u16 b = 0;
    // Before the starting tick the script is already on, hence true, but holds nothing: 0xFFFF.
    EXPECT_TRUE(netplay_test_input(95, &b));
    EXPECT_EQ(b, 0xFFFF);
    // The words of ticks 96, 104, ... 184, worked out from the script's hash.
    const u16 golden[] = {0xFFFF, 0xFFFF, 0xFFFF, 0x7FBF, 0xFFFF, 0xFFFF,
                          0xFFFF, 0xEF7F, 0xFFFF, 0xEFEF, 0xEFDF, 0x7FEF};
    for (u32 i = 0; i < 12; ++i) {
        // A word lasts eight ticks: word 3 covers 120 to 127, and the twelfth ends at tick 191.
        for (u32 t = 96 + 8 * i; t < 104 + 8 * i; ++t) {
            ASSERT_TRUE(netplay_test_input(t, &b));
            EXPECT_EQ(b, golden[i]) << "tick " << t;
        }
        // 0x7FBF inverts to 0x8040: one direction (0x0040) and one face button (0x8000). A word
        // that is not idle must have exactly one of each, and nothing from 0x0F0F, where Start,
        // Select and the shoulder buttons lie.
        const u16 pressed = static_cast<u16>(~b);
        if (pressed) {
            EXPECT_EQ(__builtin_popcount(pressed & 0x00F0), 1);
            EXPECT_EQ(__builtin_popcount(pressed & 0xF000), 1);
            EXPECT_EQ(pressed & 0x0F0F, 0);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=12345, from sim tick 96): this player's pad "
              "is scripted. Test tooling only.\n");

    netplay_barrier_reset();
    setenv("PSX_NET_TEST_INPUT_HOLD", "1x", 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(netplay_test_input(95, &b));
    EXPECT_EQ(b, 0xFFFF);
    // Seed and starting tick are still set. The hashed word of tick 120 would be 0x7FBF, and the
    // hold replaces it by 0xBFFF; tick 95 above still comes too early for either.
    EXPECT_TRUE(netplay_test_input(120, &b));
    EXPECT_EQ(b, 0xBFFF);
    // Ends this capture, as the test library allows one for standard error at a time and
    // staged_pad starts its own.
    testing::internal::GetCapturedStderr();

    // Staged with centred sticks as an analog pad, ahead of the word and the capture.
    s.sim_tick = 120;
    // Everything in this pad differs from the scripted one, type included, so a wrong source would
    // show at once.
    s.capture[0] = pad_of(0x0000, 0x10, 0x10, 0x10, 0x10, 0);
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xBFFF, 0x80, 0x80, 0x80, 0x80, 1)));
    EXPECT_EQ(count_of("capture"), 0u);
}

TEST_F(NetplayBarrier, CaptureFallsBackToTheOtherPlayerThenToTheNeutralPad)
{
    s.start_held[0] = 1;
    s.capture[0] = pad_of(0xFFF7, 0x70, 0x90, 0x30, 0x80, 1);
    s.capture[1] = pad_of(0xFFEF, 0x80, 0x80, 0x80, 0x80, 0);
    // 0x70 and 0x90 lie 16 from the centre and are pulled to 0x80; 0x30 lies 80 away and is kept.
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFF7, 0x80, 0x80, 0x30, 0x80, 1))) << "normalised";
    EXPECT_EQ(args_of("capture"), (Lines{"0"}));
    EXPECT_EQ(args_of("pad_trace"), (Lines{"0, 0, 1, 0x0000FFF7"}));

    // Clears the calls so the lists below cover the next admit only. The session has to be set
    // again afterwards.
    standin_calls_reset();
    netplay_fake_set_session(1, 0);
    s.capture.erase(0);
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFEF, 0x80, 0x80, 0x80, 0x80, 0)));
    EXPECT_EQ(args_of("capture"), (Lines{"0", "1"}));
    // The trace names the player whose pad was used, here 1, and that player's own Start state,
    // which is 0.
    EXPECT_EQ(args_of("pad_trace"), (Lines{"1, 1, 0, 0x0000FFEF"}));

    standin_calls_reset();
    netplay_fake_set_session(1, 0);
    s.capture.clear();
    // The session's slot and the host player differ here: slot 3 is captured first, and the
    // fallback is the other one of the two host players, counted from player 1.
    s.local_slot = 3;
    s.bisect = 1;
    standin_answer_set("psx_netplay_input_player", "1");
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFFF, 0x80, 0x80, 0x80, 0x80, 1)));
    EXPECT_EQ(args_of("capture"), (Lines{"3", "0"})) << "the session's slot, then the other host player";
    EXPECT_EQ(args_of("pad_trace"), (Lines{"1, 1, 0, 0x0000FFFF"}));
    EXPECT_EQ(args_of("bisect_log"), (Lines{"cap, 100, 0, 0, -1, -1, 0, 0, 0"}));

    // Headless: the neutral pad, or the word rule while content is negotiated.
    reset();
    g_headless = 1;
    s.capture[0] = pad_of(0x0000, 0x10, 0x10, 0x10, 0x10, 1);
    g_players[0].pad_mode = kPadModeDigital;
    // The neutral pad is of type 1 although the player's mode is digital. Under the word rule
    // below, that mode gives type 0.
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFFF, 0x80, 0x80, 0x80, 0x80, 1)));
    g_netplay_content_negotiation = 1;
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFFF, 0x80, 0x80, 0x80, 0x80, 0)));
    EXPECT_EQ(count_of("capture"), 0u);
}

TEST_F(NetplayBarrier, AWordIsPresentedAsThePolicyOrThePlayersModeSays)
{
    // Bits 5 and 4 clear, so the word is 0xFFCF with right and up held. As an analog pad that is
    // 0xFF on the first stick byte and 0x00 on the second.
    constexpr u16 kRightUp = 0xFFFF & ~(1u << 5) & ~(1u << 4);
    struct Case {
        const char *name;
        bool policy;
        u32 answer;
        u32 mode;
        int capable;
        PsxNetPad expected;
    };
    // Policy answer 1 means analog and 2 digital, both over the player's own mode; 7 is invalid
    // and leaves that mode in charge. A config-capable pad becomes type 2 either way, and only the
    // sticks then show which was chosen. NeGcon mode presents a word as digital.
    const Case cases[] = {
        {"policy analog", true, 1, kPadModeDigital, 0, pad_of(kRightUp, 0xFF, 0x00, 0x80, 0x80, 1)},
        {"policy analog, capable", true, 1, kPadModeDigital, 1, pad_of(kRightUp, 0xFF, 0x00, 0x80, 0x80, 2)},
        {"policy digital", true, 2, kPadModeAnalog, 0, pad_of(kRightUp, 0x80, 0x80, 0x80, 0x80, 0)},
        {"policy digital, capable", true, 2, kPadModeAnalog, 1, pad_of(kRightUp, 0x80, 0x80, 0x80, 0x80, 2)},
        {"policy invalid, analog player", true, 7, kPadModeAnalog, 0, pad_of(kRightUp, 0xFF, 0x00, 0x80, 0x80, 1)},
        {"policy invalid, digital player", true, 7, kPadModeDigital, 0, pad_of(kRightUp, 0x80, 0x80, 0x80, 0x80, 0)},
        {"no policy, analog", false, 0, kPadModeAnalog, 0, pad_of(kRightUp, 0xFF, 0x00, 0x80, 0x80, 1)},
        {"no policy, NeGcon mode", false, 0, kPadModeNegcon, 0, pad_of(kRightUp, 0x80, 0x80, 0x80, 0x80, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        g_players[0].device = kPlayerDeviceKeyboard;
        g_players[0].pad_mode = c.mode;
        s.config_capable = c.capable;
        // Installed after reset(), which clears the controller policies.
        if (c.policy) g_mod_controller_policy[0].callback = answer_policy;
        policy_answer = c.answer;
        EXPECT_EQ(text(staged_pad(kRightUp)), text(c.expected));
        if (c.policy) {
            // The callback is told the player's mode in its own numbering: 2 for digital, 1 for
            // analog.
            EXPECT_EQ(policy_mode_asked, c.mode == kPadModeDigital ? 2u : 1u);
            // Right and up are held in the word, so the direction pad is reported as active.
            EXPECT_EQ(policy_dpad, 1u);
        }
        // Players count from 1 in the message, so index 0 appears as player 1.
        const Lines invalid = {"quillfern: mod controller policy returned invalid mode 7 (player 1)"};
        EXPECT_EQ(lines_with(s.err, "invalid mode"), c.answer == 7 ? invalid : Lines{});
    }
}

TEST_F(NetplayBarrier, OwnViewInputFeaturesReshapeThePadOfSlotsZeroAndOne)
{
    s.input_features = 1;
    s.local_slot = 1;
    s.transform_changes = 1;
    // The seven bytes at the end all differ, so a swapped output shows. For type 3 the pad takes
    // the first, the seventh, the fifth and the sixth: 11 77 55 66.
    s.transform_out = ZIDOviPadOutput{40, 0xFFFE, 3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    g_players[0].device = kPlayerDeviceGamepad;
    s.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = 32767;
    // 16384 x 255 + 16383 = 4194303, which divided by 32767 gives 128; cutting off without the
    // added half would give 127.
    s.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = 16384;
    s.capture[1] = pad_of(0xFFFF, 0x80, 0x80, 0x80, 0x80, 1);
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFFE, 0x11, 0x77, 0x55, 0x66, 3))) << "NeGcon outputs";
    ASSERT_EQ(s.transform_frames.size(), 1u);
    const ZIDOviPadFrame &f = s.transform_frames[0];
    EXPECT_EQ(f.player_index, 1u);
    EXPECT_EQ(f.pad_type, 1u);
    EXPECT_EQ(f.flags, 7u);
    EXPECT_EQ(f.left_trigger, 255u);
    EXPECT_EQ(f.right_trigger, 128u);

    // (v x 255 + 16383) / 32767, rounded: 1000 gives 8.
    for (const auto &[v, byte] : std::vector<std::pair<s16, u32>>{{0, 0}, {-5, 0}, {1000, 8}}) {
        // Cleared for each value, so the single frame checked below is the one from this admit.
        s.transform_frames.clear();
        s.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = v;
        s.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] = v;
        staged_pad(-1);
        ASSERT_EQ(s.transform_frames.size(), 1u);
        EXPECT_EQ(s.transform_frames[0].left_trigger, byte) << v;
        EXPECT_EQ(s.transform_frames[0].right_trigger, byte) << v;
    }

    s.transform_out.pad_type = 1;
    // Type 1 takes the first four bytes in order as its sticks, and the other three are not used.
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFFE, 0x11, 0x22, 0x33, 0x44, 1)));
    s.transform_out.pad_type = 0;
    // A digital result has centred sticks, whatever bytes the transform put out.
    EXPECT_EQ(text(staged_pad(-1)), text(pad_of(0xFFFE, 0x80, 0x80, 0x80, 0x80, 0)));

    // A word has no triggers; a transform that changes nothing leaves the pad.
    s.transform_frames.clear();
    s.transform_changes = 0;
    g_players[0].pad_mode = kPadModeDigital;
    EXPECT_EQ(text(staged_pad(0xFFF7)), text(pad_of(0xFFF7, 0x80, 0x80, 0x80, 0x80, 0)));
    ASSERT_EQ(s.transform_frames.size(), 1u);
    EXPECT_EQ(s.transform_frames[0].flags, 0u);

    // Not for another slot, a spectator, or without the features.
    for (const std::function<void()> &arrange : std::vector<std::function<void()>>{
             [] { s.local_slot = 2; }, [] { s.spectator = 1; }, [] { s.input_features = 0; }}) {
        // Each round starts from a state in which the transform would run and then breaks one
        // condition, so the zero below is due to that condition alone.
        s.local_slot = 0;
        s.spectator = 0;
        s.input_features = 1;
        arrange();
        // Drops the transform calls of the earlier admits, which would otherwise be counted below.
        standin_calls_reset();
        netplay_fake_set_session(1, 0);
        staged_pad(0xFFF7);
        EXPECT_EQ(count_of("transform"), 0u);
    }
}

} // namespace
