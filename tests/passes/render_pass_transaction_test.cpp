// The render-pass transaction over a real machine: guest draw functions store, send GPU words, read
// devices and run away through the real bus, cycle model and interpreter, and every byte of guest
// state is back afterwards. The GL side is a recording fake (the link wraps its entry points).
// Cases that need a fresh process (the environment switches are read once) run as death tests in
// the threadsafe style, which starts the binary anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../support/guest_machine.h"
#include "../support/netplay_fake.h"
#include "render_pass_machine.h"
#include "core/core_hooks.h"
#include "core/dma.h"
#include "core/exec_words.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/ram_store_plain.h"
#include "core/timers.h"
#include "debug/frame_trace.h"
#include "disc/cdrom.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/overlay_dispatch.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "host/host_wire_machine.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "passes/present_passes.h"
#include "passes/render_pass.h"
#include "states/boot_state.h"

namespace {

// ---- The fake GL side ----

struct FakeGl {
    int unavailable[4] = {0, 0, 0, 0}; // pass, stereo, local view, local pair
    // Answers all four begin calls, whichever kind of transaction is under way.
    int begin_ok = 1;
    // Passed on through the begin diagnosis when a begin is refused. While it is null, the
    // transaction records "gl_begin" as the reason instead.
    const char *begin_reason = nullptr;
    int end_ok = 1;
    // A running count, as the transaction sees it. Only growth during a pass is a fault, so a test
    // may start from a value above 0.
    u32 leaks = 0;
    u32 leaks_during_pass = 0;
    int verify_vram = 1;
    // The calls in the order they came, with the arguments the tests care about. Tests index into
    // it, so an extra note_call in a wrapper shifts the positions they expect.
    std::vector<std::string> calls;
};
FakeGl s_gl;

// The sessions around the machine that can forbid a pass: netplay is the shared scriptable fake,
// the self-check and the rewind overlay are wrapped here.
struct FakeSessions {
    int netplay = 0;
    int resimulating = 0;
    int selfcheck_resim = 0;
    int rewind_open = 0;
    // The one member the fakes write themselves: it counts how often the local view was cleared.
    // The others are answers set by a test.
    int local_view_clears = 0;
};
FakeSessions s_sessions;

// Replaces the whole record, including local_view_clears, so a test has to read that count before
// it calls this again. The netplay part goes to the shared fake as well, because netplay is asked
// there and not here.
void set_sessions(const FakeSessions &sessions)
{
    s_sessions = sessions;
    netplay_fake_set_session(sessions.netplay, sessions.resimulating);
}

void note_call(const std::string &call) { s_gl.calls.push_back(call); }

} // namespace

extern "C" {
// The linker's wrap option sends calls of gl_renderer_pass_unavailable to the function with the
// __wrap_ prefix. A nonzero answer is the status the transaction is refused with.
int __wrap_gl_renderer_pass_unavailable(void) { return s_gl.unavailable[0]; }
int __wrap_gl_renderer_stereo_unavailable(void) { return s_gl.unavailable[1]; }
int __wrap_gl_renderer_local_view_unavailable(void) { return s_gl.unavailable[2]; }
int __wrap_gl_renderer_local_pair_unavailable(void) { return s_gl.unavailable[3]; }
int __wrap_gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse)
{
    note_call("pass_begin " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
              std::to_string(h) + " " + std::to_string(open_generation) + " " + std::to_string(period) + " " +
              std::to_string(reuse));
    return s_gl.begin_ok;
}
// The rectangle is left out of the log. The reuse flag is kept because it tells whether the backup
// of the previous transaction was taken over.
int __wrap_gl_renderer_stereo_begin(int, int, int, int, int reuse)
{
    note_call("stereo_begin " + std::to_string(reuse));
    return s_gl.begin_ok;
}
int __wrap_gl_renderer_local_view_begin(int, int, int, int)
{
    note_call("local_view_begin");
    return s_gl.begin_ok;
}
int __wrap_gl_renderer_local_pair_begin(int, int, int, int, int reuse)
{
    note_call("local_pair_begin " + std::to_string(reuse));
    return s_gl.begin_ok;
}
void __wrap_gl_renderer_pass_end(u32 anchor, int ok)
{
    note_call("pass_end " + std::to_string(anchor) + " " + std::to_string(ok));
}
int __wrap_gl_renderer_local_view_end(int commit)
{
    note_call("local_view_end " + std::to_string(commit));
    return s_gl.end_ok;
}
int __wrap_gl_renderer_stereo_end(int eye, int ok)
{
    note_call("stereo_end " + std::to_string(eye) + " " + std::to_string(ok));
    return s_gl.end_ok;
}
void __wrap_gl_renderer_pass_begin_diag(GlPassBeginDiag *out)
{
    if (!out) return;
    *out = GlPassBeginDiag{};
    out->reason = s_gl.begin_reason;
    // Not one of the refusal statuses 1 to 6 that the status tests expect, so a 7 in last_failure
    // can only have come through this diagnosis.
    out->status = 7;
}
u32 __wrap_gl_renderer_pass_leaks(void) { return s_gl.leaks; }
// 1 says VRAM is unchanged after the restore. A test sets 0 to make the verification find a
// difference without touching a pixel.
int __wrap_gl_renderer_pass_verify_vram(void) { return s_gl.verify_vram; }
double __wrap_gl_renderer_pass_note_cost(u64)
{
    note_call("note_cost");
    return 0.0;
}
void __wrap_gl_renderer_pass_service_presents(void) { note_call("service_presents"); }

int __wrap_psx_selfcheck_resim_active(void) { return s_sessions.selfcheck_resim; }
int __wrap_psx_rewind_is_open(void) { return s_sessions.rewind_open; }
void __wrap_psx_netplay_local_view_clear(void) { ++s_sessions.local_view_clears; }

// Refuses the growth of a buffer to the size the test names (0: none).
size_t g_refused_realloc_size;
void *__real_realloc(void *block, size_t size);
// Catches reallocations in the whole test binary, so a test that sets the refused size must clear
// it again before it goes on. Size 0 is passed through, which lets 0 mean that nothing is refused.
void *__wrap_realloc(void *block, size_t size)
{
    return size != 0 && size == g_refused_realloc_size ? nullptr : __real_realloc(block, size);
}
}

namespace {

// kReturn serves as the guest return address and as the end given to dirty_ram_run_span. The
// programs written from kCode on must stay below it.
constexpr u32 kCode = 0x80010000u, kReturn = 0x80010100u;

// A fresh machine and render-pass session, with every fake back at rest.
void boot_machine(CPUState &cpu)
{
    render_pass_test_boot(cpu);
    s_gl = FakeGl();
    set_sessions(FakeSessions());
    // These globals outlive a test. A failed ASSERT can leave one set, and the next test's
    // transactions would then be refused with a status it does not expect.
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_psx_guest_time_frozen = 0;
    s_presentation_fast_forward = 0;
}

// Returns a copy, so a test can hold the counts from before a transaction and compare them with
// those after it.
RenderPassStats stats()
{
    RenderPassStats s;
    render_pass_get_stats(&s);
    return s;
}

// A plain pass needs an alpha from 1 to 65535. The tests send 0 for eyes, local views and local
// pairs.
RenderPassRequest request(u32 alpha = 0x8000)
{
    return RenderPassRequest{sizeof(RenderPassRequest), alpha, 0, 0, 320, 240};
}

// Serializes the machine so that two moments can be compared with ==. A failed save gives an empty
// vector, and two of those would compare equal, so a caller must first assert that its reference
// is not empty.
std::vector<u8> machine_state(CPUState &cpu)
{
    u8 *buffer = nullptr;
    size_t length = 0;
    if (!boot_state_save_buffer_raw(&cpu, 0xB105C0DEu, kCode, &buffer, &length)) return {};
    std::vector<u8> blob(buffer, buffer + length);
    std::free(buffer);
    return blob;
}

// Guest draw functions: what they do, and how far they got.
struct Guest {
    // What the draw function returns: 1 asks to keep the pass, 0 to discard it. In nested it
    // carries the result of the inner transaction instead.
    int answer = 1;
    // Stays 0 if the call was refused or was aborted before its last step, which is how tests tell
    // an abort from a normal return.
    int reached_end = 0;
    CPUState *cpu = nullptr;
};

int draw_answer(CPUState *, void *user, u32)
{
    Guest *g = static_cast<Guest *>(user);
    g->reached_end = 1;
    return g->answer;
}

// Changes every kind of guest state a pass may touch, through the real bus paths.
void touch_everything(CPUState *cpu)
{
    psx_write_word(0x80001000u, 0xCAFEF00Du);      // RAM
    psx_write_half(0x1F800010u, 0x1234u);          // scratchpad
    psx_write_word(0x1F801074u, 0x7FFu);           // I_MASK (passes)
    psx_write_word(0x1F8010A0u, 0x00100000u);      // DMA 2 MADR (passes)
    psx_write_word(0x1F8010A4u, 0x00010010u);      // DMA 2 BCR (passes)
    psx_write_word(0x1F801810u, 0xE1000123u);      // GP0 draw mode (passes)
    psx_write_word(0x1F801810u, 0x20FFFFFFu);      // GP0: a polygon left waiting for its vertices
    psx_write_half(0x1F801D80u, 0x3FFFu);          // SPU volume (dropped)
    psx_write_word(0x1F801100u, 0x55u);            // root counter 0 (dropped)
    psx_write_word(0x1F801080u, 0x1u);             // DMA 0 (dropped)
    cpu->gpr[8] = 0x11111111u;
    cpu->hi = 0x22222222u;
    cpu->gte_data[9] = 0x333u;
    cpu->gte_ctrl[24] = 0x4444u;
    // Also the pc that the device-read report has to print, since read_spu calls this function
    // before it reads.
    cpu->pc = 0x80023450u;
}

int draw_everything(CPUState *cpu, void *user, u32)
{
    touch_everything(cpu);
    return draw_answer(cpu, user, 0);
}

int read_spu(CPUState *cpu, void *user, u32)
{
    touch_everything(cpu);
    (void)psx_read_half(0x1F801C00u);
    // Not reached during a pass: the read above leaves by longjmp, and reached_end stays 0 as the
    // proof.
    return draw_answer(cpu, user, 0);
}

// A host call that raised two nesting depths and never came back down.
int read_spu_inside_host_call(CPUState *cpu, void *user, u32)
{
    // The abort jumps over this frame, so nothing here lowers the two depths again. The
    // transaction has to restore them from what it saved.
    ++g_call_unit_depth;
    ++g_mem_host_store_depth;
    return read_spu(cpu, user, 0);
}

// Runs guest time forward well past the default watchdog limit.
int run_away(CPUState *cpu, void *user, u32)
{
    touch_everything(cpu);
    // 100 million cycles in steps of 1000. The loop is not meant to finish, as the watchdog leaves
    // from inside it.
    for (int i = 0; i < 100000; ++i) psx_advance_cycles(1000);
    return draw_answer(cpu, user, 0);
}

int nested(CPUState *cpu, void *user, u32)
{
    Guest *g = static_cast<Guest *>(user);
    Guest inner;
    const RenderPassRequest r = request();
    // Runs while the outer transaction is still inside its guest function. The result goes out
    // through g->answer, because the return value below decides whether the outer pass is kept.
    g->answer = render_transaction(cpu, &r, draw_answer, &inner, RENDER_PASS_KIND_PASS);
    g->reached_end = 1;
    return 1;
}

class RenderPassTransaction : public ::testing::Test {
protected:
    // The fixture object, and with it cpu, is new for each test, but the machine and the session
    // statistics are global, so they are booted here and reset afterwards.
    void SetUp() override { boot_machine(cpu); }
    void TearDown() override { render_pass_reset_session(); }
    CPUState cpu{};
};

// ---- Arguments and status ----

struct ArgumentCase {
    const char *what;
    RenderPassRequest request;
    bool null_fn;
    int kind;
};

TEST_F(RenderPassTransaction, BadArgumentsAreRefusedOnceEachWithoutTouchingTheGlSide)
{
    // Each row breaks one thing. 15 is one byte short of the struct, and 0 and 65536 are the
    // values just outside the alpha range, whose two ends are run as good passes further down.
    const ArgumentCase cases[] = {
        {"struct size 15", {15, 0x8000, 0, 0, 320, 240}, false, RENDER_PASS_KIND_PASS},
        {"w 0", {16, 0x8000, 0, 0, 0, 240}, false, RENDER_PASS_KIND_PASS},
        {"h 0", {16, 0x8000, 0, 0, 320, 0}, false, RENDER_PASS_KIND_EYE0},
        {"null function", {16, 0x8000, 0, 0, 320, 240}, true, RENDER_PASS_KIND_PASS},
        {"alpha 0", {16, 0, 0, 0, 320, 240}, false, RENDER_PASS_KIND_PASS},
        {"alpha 65536", {16, 65536, 0, 0, 320, 240}, false, RENDER_PASS_KIND_PASS},
    };
    u64 refused = 0;
    for (const ArgumentCase &c : cases) {
        SCOPED_TRACE(c.what);
        Guest g;
        EXPECT_EQ(render_transaction(&cpu, &c.request, c.null_fn ? nullptr : draw_answer, &g, c.kind), 0);
        const RenderPassStats s = stats();
        // Exactly one more per row: a refusal counted twice or not at all fails at the row that
        // caused it.
        EXPECT_EQ(s.argument_refused, ++refused);
        EXPECT_STREQ(s.last_failure.reason, "arguments");
        EXPECT_EQ(s.last_failure.struct_size, c.request.struct_size);
        EXPECT_EQ(g.reached_end, 0);
    }
    EXPECT_TRUE(s_gl.calls.empty());
    for (u32 alpha : {1u, 65535u}) {
        Guest g;
        const RenderPassRequest r = request(alpha);
        EXPECT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PASS), 1) << alpha;
        // Two more calls are logged after pass_end in a finished pass, so it is third from the
        // end.
        EXPECT_EQ(s_gl.calls.at(s_gl.calls.size() - 3), "pass_end " + std::to_string(alpha) + " 1");
    }
    EXPECT_EQ(stats().passes, 2u);
    EXPECT_EQ(stats().argument_refused, refused);
}

TEST_F(RenderPassTransaction, ATransactionFromInsideAGuestCallIsBusy)
{
    Guest outer;
    const RenderPassRequest r = request();
    EXPECT_EQ(render_transaction(&cpu, &r, nested, &outer, RENDER_PASS_KIND_PASS), 1);
    // The inner transaction was refused while the outer one was kept, so passes stays at 1. Status
    // 6 is the busy answer.
    EXPECT_EQ(outer.answer, 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.status_refused, 1u);
    EXPECT_STREQ(s.last_failure.reason, "status");
    EXPECT_EQ(s.last_failure.status, 6u);
    EXPECT_EQ(s.passes, 1u);
}

TEST_F(RenderPassTransaction, TheGlSideAnswersForItsKindAndItsRefusalIsRecorded)
{
    // Index 1 is the stereo answer, which an eye asks, and its value 2 becomes the status
    // unchanged. A local pair asks index 3, which is still 0, so it runs although stereo is
    // unavailable.
    s_gl.unavailable[1] = 2;
    Guest g;
    const RenderPassRequest r = request(0);
    EXPECT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_EYE1), 0);
    EXPECT_EQ(stats().last_failure.status, 2u);
    EXPECT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PAIR0), 1) << "local pairs are asked apart";
    s_gl.begin_ok = 0;
    s_gl.begin_reason = "backup_hr";
    const RenderPassRequest pass = request();
    EXPECT_EQ(render_transaction(&cpu, &pass, draw_answer, &g, RENDER_PASS_KIND_PASS), 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.begin_refused, 1u);
    EXPECT_STREQ(s.last_failure.reason, "backup_hr");
    EXPECT_EQ(s.last_failure.status, 7u);
    s_gl.begin_reason = nullptr;
    EXPECT_EQ(render_transaction(&cpu, &pass, draw_answer, &g, RENDER_PASS_KIND_PASS), 0);
    EXPECT_STREQ(stats().last_failure.reason, "gl_begin");
}

struct StatusCase {
    const char *what;
    int kind;
    int lockstep;
    int frozen;
    int gl;
    u32 status;
};

TEST_F(RenderPassTransaction, StatusesAreAskedInTheirOrder)
{
    // Two rows set two causes at once to fix the order. Lockstep with the GL side at 1 gives 4, so
    // the session is asked before the GL side. Frozen time with the GL side at 1 gives 1, so the
    // GL side is asked before busy.
    const StatusCase cases[] = {
        {"local view without a netplay session", RENDER_PASS_KIND_LOCAL_VIEW, 0, 0, 0, 4},
        {"lockstep recording before the GL side", RENDER_PASS_KIND_PASS, 1, 0, 1, 4},
        {"the GL side before busy", RENDER_PASS_KIND_EYE0, 0, 1, 1, 1},
        {"guest time already frozen", RENDER_PASS_KIND_PAIR1, 0, 1, 0, 6},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.what);
        g_ls_mode = c.lockstep;
        g_psx_guest_time_frozen = c.frozen;
        // Sets all four answers, so a row does not depend on which of them its kind asks.
        for (int &answer : s_gl.unavailable) answer = c.gl;
        Guest g;
        const RenderPassRequest r = request(c.kind == RENDER_PASS_KIND_PASS ? 0x8000 : 0);
        EXPECT_EQ(render_transaction(&cpu, &r, draw_answer, &g, c.kind), 0);
        g_ls_mode = 0;
        g_psx_guest_time_frozen = 0;
        const RenderPassStats s = stats();
        EXPECT_STREQ(s.last_failure.reason, "status");
        EXPECT_EQ(s.last_failure.status, c.status);
        EXPECT_EQ(g.reached_end, 0);
    }
    // The status is settled before anything is begun, so a refusal leaves no GL work to close.
    EXPECT_TRUE(s_gl.calls.empty());
}

struct SessionCase {
    const char *what;
    int kind;
    FakeSessions sessions;
    int replay;
    int fast_forward;
    u32 status; // 0: the pass runs
};

TEST_F(RenderPassTransaction, NetplayRewindAndFastForwardRefuseTheKindsTheyForbid)
{
    FakeSessions netplay;
    netplay.netplay = 1;
    FakeSessions resim;
    resim.resimulating = 1;
    FakeSessions selfcheck;
    selfcheck.selfcheck_resim = 1;
    FakeSessions rewind;
    rewind.rewind_open = 1;
    // Netplay alone forbids passes, eyes and local pairs, but it is what a local view needs. Fast
    // forward gives 5 even to a local view that would otherwise run.
    const SessionCase cases[] = {
        {"a local view in a netplay session runs", RENDER_PASS_KIND_LOCAL_VIEW, netplay, 0, 0, 0},
        {"a local pair in a netplay session", RENDER_PASS_KIND_PAIR0, netplay, 0, 0, 4},
        {"a pass in a netplay session without the permission", RENDER_PASS_KIND_PASS, netplay, 0, 0, 4},
        {"an eye in a netplay session without the permission", RENDER_PASS_KIND_EYE1, netplay, 0, 0, 4},
        {"a netplay re-simulation", RENDER_PASS_KIND_EYE0, resim, 0, 0, 4},
        {"a self-check re-simulation", RENDER_PASS_KIND_PAIR1, selfcheck, 0, 0, 4},
        {"the rewind overlay open", RENDER_PASS_KIND_PASS, rewind, 0, 0, 4},
        {"a lockstep replay", RENDER_PASS_KIND_EYE0, FakeSessions(), 1, 0, 4},
        {"fast forward", RENDER_PASS_KIND_PASS, FakeSessions(), 0, 1, 5},
        {"fast forward on a local view in a netplay session", RENDER_PASS_KIND_LOCAL_VIEW, netplay, 0, 1, 5},
        {"a local pair with the sessions off runs", RENDER_PASS_KIND_PAIR0, FakeSessions(), 0, 0, 0},
    };
    for (const SessionCase &c : cases) {
        SCOPED_TRACE(c.what);
        set_sessions(c.sessions);
        g_ls_replay_active = c.replay;
        s_presentation_fast_forward = c.fast_forward;
        s_gl.calls.clear();
        Guest g;
        const RenderPassRequest r = request(c.kind == RENDER_PASS_KIND_PASS ? 0x8000 : 0);
        const u64 refused = stats().status_refused;
        const int kept = render_transaction(&cpu, &r, draw_answer, &g, c.kind);
        // Read before set_sessions below, which would put the count back to 0.
        const int clears = s_sessions.local_view_clears;
        set_sessions(FakeSessions());
        g_ls_replay_active = 0;
        s_presentation_fast_forward = 0;
        const RenderPassStats s = stats();
        if (c.status) {
            EXPECT_EQ(kept, 0);
            EXPECT_EQ(s.status_refused, refused + 1);
            EXPECT_STREQ(s.last_failure.reason, "status");
            EXPECT_EQ(s.last_failure.status, c.status);
            EXPECT_EQ(g.reached_end, 0);
            EXPECT_TRUE(s_gl.calls.empty());
        } else {
            EXPECT_EQ(kept, 1);
            EXPECT_EQ(s.status_refused, refused);
            EXPECT_EQ(g.reached_end, 1);
        }
        EXPECT_EQ(clears, c.kind == RENDER_PASS_KIND_LOCAL_VIEW && !c.status ? 1 : 0) << "a kept local view is cleared";
    }
    // Two rows ask for a local view in a netplay session, but the one under fast forward was
    // refused.
    EXPECT_EQ(stats().local_views, 1u);
}

struct StatusStep {
    const char *what;
    u32 status;
    void (*take_away)();
};

TEST_F(RenderPassTransaction, EachStatusHidesTheOnesAfterIt)
{
    const RenderPassRequest r = request();
    testing::internal::CaptureStderr();
    // Eight device-read faults switch passes off for the session, which is the first status of the
    // chain below.
    for (int i = 0; i < 8; ++i) {
        Guest g;
        render_transaction(&cpu, &r, read_spu, &g, RENDER_PASS_KIND_PASS);
    }
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(stats().disabled, 1);
    // From here on five causes hold at once: passes disabled, a re-simulation, fast forward, the
    // GL side unavailable and guest time frozen. Each transaction may report only the first one
    // still standing.
    FakeSessions resimulating;
    resimulating.resimulating = 1;
    set_sessions(resimulating);
    s_presentation_fast_forward = 1;
    s_gl.unavailable[0] = 2;
    g_psx_guest_time_frozen = 1;
    s_gl.calls.clear();
    // Each step takes away the source of the status it saw.
    const StatusStep steps[] = {
        {"passes disabled", 3, render_pass_reset_session},
        {"a netplay re-simulation", 4, [] { set_sessions(FakeSessions()); }},
        {"fast forward", 5, [] { s_presentation_fast_forward = 0; }},
        {"the GL side", 2, [] { s_gl.unavailable[0] = 0; }},
        {"guest time frozen", 6, [] { g_psx_guest_time_frozen = 0; }},
    };
    for (const StatusStep &step : steps) {
        SCOPED_TRACE(step.what);
        Guest g;
        EXPECT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PASS), 0);
        EXPECT_EQ(stats().last_failure.status, step.status);
        step.take_away();
    }
    EXPECT_TRUE(s_gl.calls.empty());
    // With the last cause gone the same request runs, so nothing else had been refusing it.
    Guest g;
    EXPECT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PASS), 1);
}

TEST_F(RenderPassTransaction, TheBackupIsReusedOnlyWhileNothingHappenedSinceTheRestore)
{
    Guest g;
    const RenderPassRequest r = request(0);
    ASSERT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PAIR0), 1);
    ASSERT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PAIR1), 1);
    psx_write_word(0x80002000u, 1); // the game stored something
    ASSERT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PAIR0), 1);
    psx_advance_cycles(10); // guest time moved
    ASSERT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PAIR1), 1);
    // A local pair logs two calls, its begin and its end, so the begins sit at the even positions.
    // Only the second transaction directly follows a restore; the store before the third and the
    // 10 cycles before the fourth each force a new backup.
    const std::vector<std::string> begins = {s_gl.calls[0], s_gl.calls[2], s_gl.calls[4], s_gl.calls[6]};
    EXPECT_EQ(begins, (std::vector<std::string>{"local_pair_begin 0", "local_pair_begin 1", "local_pair_begin 0",
                                                "local_pair_begin 0"}));
}

// Draws for 3,000 guest cycles.
int draw_for_a_while(CPUState *cpu, void *user, u32)
{
    for (int i = 0; i < 3; ++i) psx_advance_cycles(1000);
    return draw_answer(cpu, user, 0);
}

TEST_F(RenderPassTransaction, EyesOfATracedFrameRecordTheirCyclesAndTheBaselineReuse)
{
    ASSERT_EQ(psx_frame_trace_set_enabled(1), 1);
    ASSERT_EQ(psx_frame_trace_open(), 1);
    Guest g;
    const RenderPassRequest r = request(0);
    ASSERT_EQ(render_transaction(&cpu, &r, draw_for_a_while, &g, RENDER_PASS_KIND_EYE0), 1);
    ASSERT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_EYE1), 1);
    psx_frame_trace_commit();
    PsxFrameTraceRecord record;
    ASSERT_EQ(psx_frame_trace_read(&record, 1), 1u);
    // Three steps of 1000 cycles in the left eye. The right eye runs draw_answer, which charges
    // nothing.
    EXPECT_EQ(record.cycles_l, 3000u);
    EXPECT_EQ(record.cycles_r, 0u);
    EXPECT_EQ(record.flags & PSX_FRAME_TRACE_BASELINE_REUSED, PSX_FRAME_TRACE_BASELINE_REUSED);
    RenderStereoStats stereo;
    render_stereo_get_stats(&stereo);
    // The first eye saved the checkpoint and the second took it over, as no store and no guest
    // time came between them.
    EXPECT_EQ(stereo.checkpoint_saves, 1u);
    EXPECT_EQ(stereo.checkpoint_reuses, 1u);
    EXPECT_EQ(stereo.eye_cycles[1] - stereo.eye_cycles[0], 0u) << "guest time is back after each eye";
    // Tracing is global, so it is switched off and emptied for the tests that follow.
    psx_frame_trace_set_enabled(0);
    psx_frame_trace_reset();
}

// ---- Byte for byte ----

struct RoundCase {
    const char *what;
    RenderPassGuestFn fn;
    int answer;
    const char *failure;
};

TEST_F(RenderPassTransaction, TheWholeMachineIsByteForByteTheSameAroundEveryOutcome)
{
    // Gives the places that touch_everything overwrites values of their own. A restore that merely
    // cleared them or went back to the boot state would then be noticed: I_MASK holds 5 here and
    // 0x7FF during the pass.
    psx_write_word(0x80001000u, 0x01020304u);
    psx_write_word(0x1F801074u, 0x5u);
    psx_advance_cycles(5000);
    cpu.gpr[8] = 0x77u;
    const std::vector<u8> before = machine_state(cpu);
    ASSERT_FALSE(before.empty());
    const RoundCase cases[] = {
        {"kept", draw_everything, 1, nullptr},
        {"discarded", draw_everything, 0, nullptr},
        {"watchdog abort", run_away, 1, "guest-cycle watchdog"},
        {"device-read abort", read_spu, 1, "read from an uncheckpointed device"},
    };
    for (const RoundCase &c : cases) {
        SCOPED_TRACE(c.what);
        Guest g;
        g.answer = c.answer;
        const RenderPassRequest r = request();
        // The counts grow across the four rounds, so each round is measured against its own start.
        const RenderPassStats s0 = stats();
        testing::internal::CaptureStderr();
        const int kept = render_transaction(&cpu, &r, c.fn, &g, RENDER_PASS_KIND_PASS);
        const std::string err = testing::internal::GetCapturedStderr();
        // Kept only when the guest answered 1 and nothing aborted it. The watchdog and device-read
        // rows answer 1 as well, so their 0 comes from the fault alone.
        EXPECT_EQ(kept, c.answer && !c.failure);
        EXPECT_EQ(g.reached_end, c.failure ? 0 : 1);
        EXPECT_EQ(machine_state(cpu), before);
        // The blob covers the serialized state. This line and the next read a register and a RAM
        // word directly, without going through the serializer.
        EXPECT_EQ(cpu.gpr[8], 0x77u);
        EXPECT_EQ(psx_read_word(0x80001000u), 0x01020304u);
        const RenderPassStats s = stats();
        EXPECT_GT(s.dropped[0], s0.dropped[0]) << "SPU store dropped";
        EXPECT_GT(s.dropped[2], s0.dropped[2]) << "root counter store dropped";
        EXPECT_GT(s.dropped[3], s0.dropped[3]) << "DMA 0 store dropped";
        if (c.failure) {
            EXPECT_NE(err.find(std::string("quillfern: render pass rolled back (") + c.failure + ")"), std::string::npos)
                << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    const RenderPassStats s = stats();
    EXPECT_EQ(s.passes, 1u);
    EXPECT_EQ(s.discarded, 1u);
    EXPECT_EQ(s.watchdog, 1u);
    EXPECT_EQ(s.device_reads, 1u);
    // Watchdog and device read both count as aborts, on top of their own counters. The discarded
    // round does not, because its guest function returned normally.
    EXPECT_EQ(s.aborted, 2u);
}

// ---- Faults ----

TEST_F(RenderPassTransaction, ADeviceReadAbortsTheCallAndIsReported)
{
    Guest g;
    const RenderPassRequest r = request();
    const u64 cycle = psx_get_cycle_count();
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&cpu, &r, read_spu, &g, RENDER_PASS_KIND_PASS), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.reached_end, 0);
    EXPECT_EQ(psx_get_cycle_count(), cycle);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(s.last_device_read, 0x1F801C00u);
    // The width in bytes: the read was psx_read_half.
    EXPECT_EQ(s.last_device_read_width, 2u);
    EXPECT_STREQ(s.last_failure.reason, "device_read");
    EXPECT_NE(err.find("quillfern: render pass device read=0x1F801C00 pc=0x80023450 "), std::string::npos) << err;
    EXPECT_NE(err.find("quillfern: render pass rolled back (read from an uncheckpointed device)\n"), std::string::npos)
        << err;
    // The GL side is closed even after an abort, with ok 0 and the anchor 0 in place of the
    // request's alpha.
    EXPECT_EQ(s_gl.calls.at(1), "pass_end 0 0");
}

TEST_F(RenderPassTransaction, AnAbortInsideAHostCallNamesAndRepairsTheSkippedExits)
{
    Guest g;
    const RenderPassRequest r = request();
    const int unit = g_call_unit_depth, store = g_mem_host_store_depth;
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&cpu, &r, read_spu_inside_host_call, &g, RENDER_PASS_KIND_PASS), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quillfern: render pass rolled back (read from an uncheckpointed device; restored skipped "
                       "exits: call unit +1, host store depth +1)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_call_unit_depth, unit);
    EXPECT_EQ(g_mem_host_store_depth, store);
    const RenderPassStats s = stats();
    // Counts transactions that needed a repair, not repaired words: two depths were off here, and
    // the count is 1.
    EXPECT_EQ(s.nesting_repairs, 1u);
    EXPECT_STREQ(s.last_abort_detail, "call unit +1, host store depth +1");
}

// The mod runtime's hook context as a test-owned record.
PsxModFunctionEntryContext s_mod_context;
// The record has to be reachable through the core hooks, since the transaction saves and restores
// it by calling them. With the hooks set, an abort can name the mod words and put them back.
void save_mod_context(PsxModFunctionEntryContext *out) { *out = s_mod_context; }
void restore_mod_context(const PsxModFunctionEntryContext *in) { s_mod_context = *in; }
void no_pending_cycles() {}
int s_mod_owner;

// Leaves every nesting word of the report changed, then reads a device.
int unbalance_everything(CPUState *cpu, void *user, u32)
{
    ++g_psx_cyc_bb_defer;
    ++g_call_unit_depth;
    u32 depth = 0, function = 0;
    overlay_loader_native_nesting(&depth, &function);
    overlay_loader_set_native_nesting(depth + 1, 0x80040000u);
    g_overlay_flush_pending_cycles = no_pending_cycles;
    ++g_dma_exec_depth;
    ++g_mem_host_store_depth;
    // Flipped and not set, so the flag differs from its saved value whatever that was.
    g_dirty_interp_active ^= 1u;
    g_precise_mode ^= 1;
    g_exec_phase = 2;
    const DirtyRamLdDelay load = {2, 0x1234u, 0, 1};
    dirty_ram_ld_delay_restore(&load);
    ++s_mod_context.entry_depth;
    s_mod_context.plugin = &s_mod_owner;
    s_mod_context.finish_requested = 1;
    psx_snapshot_host_call_restore(psx_snapshot_host_call_depth() + 1);
    u32 lo = 0, hi = 0;
    dirty_ram_span_get(&lo, &hi);
    // Only the upper end of the span moves, by one instruction word, which is enough for it to
    // differ from the saved one.
    dirty_ram_span_set(lo, hi + 4);
    return read_spu(cpu, user, 0);
}

TEST_F(RenderPassTransaction, TheAbortReportNamesEveryWordInOrderCutAt191Characters)
{
    g_core_hooks.mod_runtime_function_entry_context_save = save_mod_context;
    g_core_hooks.mod_runtime_function_entry_context_restore = restore_mod_context;
    s_mod_context = PsxModFunctionEntryContext{};
    const u32 phase = g_exec_phase;
    // A starting phase other than 0 shows that the saved value comes back and not a default. The
    // report gives the value found first and the restored one second, hence "2->1".
    g_exec_phase = 1;
    const u32 host_calls = static_cast<u32>(psx_snapshot_host_call_depth());
    Guest g;
    const RenderPassRequest r = request();
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&cpu, &r, unbalance_everything, &g, RENDER_PASS_KIND_PASS), 0);
    testing::internal::GetCapturedStderr();
    const std::string full = "cycle deferral +1, call unit +1, shard stack +1, shard cycle hook, DMA depth +1, "
                             "host store depth +1, interpreter flag, precise flag, exec phase 2->1, pending load, "
                             "mod entries +1, mod owner, mod completion context, host adapter depth " +
                             std::to_string(host_calls) + "->" + std::to_string(host_calls + 1) + ", guest span";
    const RenderPassStats s = stats();
    // The first 190 characters end with "mod owner" and the comma after it is number 191, so the
    // later words never appear in the text. The checks below show that the host call depth is
    // restored even though its entry was cut off.
    EXPECT_EQ(std::string(s.last_abort_detail), full.substr(0, 191));
    EXPECT_EQ(s.nesting_repairs, 1u);
    EXPECT_EQ(s_mod_context.entry_depth, 0);
    EXPECT_EQ(s_mod_context.plugin, nullptr);
    EXPECT_EQ(g_exec_phase, 1u);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_EQ(static_cast<u32>(psx_snapshot_host_call_depth()), host_calls);
    // The hooks and the phase are global and would leak into later tests.
    g_core_hooks.mod_runtime_function_entry_context_save = nullptr;
    g_core_hooks.mod_runtime_function_entry_context_restore = nullptr;
    g_exec_phase = phase;
}

TEST_F(RenderPassTransaction, TheEighthFaultDisablesPassesUntilTheNextSession)
{
    const RenderPassRequest r = request();
    testing::internal::CaptureStderr();
    // One more than the limit: eight transactions fault, and the ninth is refused with status 3
    // before its guest function runs. That is why device_reads stops at 8.
    for (int i = 0; i < 9; ++i) {
        Guest g;
        EXPECT_EQ(render_transaction(&cpu, &r, read_spu, &g, RENDER_PASS_KIND_PASS), 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string disabled = "quillfern: render passes disabled for this session after 8 faults\n";
    const size_t at = err.find(disabled);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(disabled, at + 1), std::string::npos) << "printed once";
    RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 8u);
    EXPECT_EQ(s.disabled, 1);
    EXPECT_EQ(s.last_failure.status, 3u);
    Guest g;
    EXPECT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PASS), 0);
    render_pass_reset_session();
    // A new session lifts the block and starts the counts again at 0.
    EXPECT_EQ(render_transaction(&cpu, &r, draw_answer, &g, RENDER_PASS_KIND_PASS), 1);
    s = stats();
    EXPECT_EQ(s.disabled, 0);
    EXPECT_EQ(s.device_reads, 0u);
}

int leak_vram(CPUState *cpu, void *user, u32)
{
    // Stands in for the GL side refusing a VRAM write while the pass is drawing. The guest
    // function then returns normally, so only the changed count reveals the fault.
    ++s_gl.leaks;
    return draw_answer(cpu, user, 0);
}

TEST_F(RenderPassTransaction, AVramWriteRefusedDuringThePassIsAFault)
{
    Guest g;
    const RenderPassRequest r = request();
    s_gl.leaks = 5; // refused before this pass: not its fault
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&cpu, &r, leak_vram, &g, RENDER_PASS_KIND_PASS), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quillfern: render pass rolled back (VRAM write outside the pass rect)\n");
    // Only the growth during the pass counts: 6 after it less 5 before it.
    EXPECT_EQ(stats().vram_leaks, 1u);
    EXPECT_EQ(stats().aborted, 1u);
    EXPECT_EQ(s_gl.calls.at(1), "pass_end 0 0");
}

TEST_F(RenderPassTransaction, SessionResetZeroesTheDroppedStores)
{
    Guest g;
    const RenderPassRequest r = request();
    ASSERT_EQ(render_transaction(&cpu, &r, draw_everything, &g, RENDER_PASS_KIND_PASS), 1);
    EXPECT_GT(stats().dropped[0], 0u);
    render_pass_reset_session();
    const RenderPassStats s = stats();
    // Covers each class in turn, not just the SPU stores shown to be above 0 before the reset.
    for (u64 d : s.dropped) EXPECT_EQ(d, 0u);
    EXPECT_EQ(s.pass_attempts, 0u);
}

// ---- A plug-in's hook aborted inside its try block ----

// Guest programs for the hook: both store to RAM, the scratchpad and I_MASK; one then reads the
// SPU, the other spins in "b .".
constexpr u32 kReadsDevice = kCode, kSpins = kCode + 0x40; // both below kReturn
// These seven words and the four that write_program adds make 11 words, 0x2C bytes. That fits into
// the 0x40 bytes between the two entries, so the programs do not overlap.
const u32 kStores[] = {
    0x3C088000u, // lui  t0, 0x8000
    0x35081000u, // ori  t0, t0, 0x1000
    0x3C09CAFEu, // lui  t1, 0xCAFE
    0xAD090000u, // sw   t1, 0(t0)          RAM
    0x3C0A1F80u, // lui  t2, 0x1F80
    0xA5490010u, // sh   t1, 0x10(t2)       scratchpad
    0xAD491074u, // sw   t1, 0x1074(t2)     I_MASK
};
constexpr u32 kReadSpu = 0x954B1C00u; // lhu t3, 0x1C00(t2)
// A branch offset counts in words from the delay slot, so -1 leads back to the branch itself.
constexpr u32 kBranchToSelf = 0x1000FFFFu;

// The zero word after last is a nop, and it is the delay slot when last is a branch. The closing
// branch to itself keeps a program whose last word does return from running on into whatever lies
// behind it.
void write_program(u32 entry, u32 last)
{
    u32 at = entry;
    for (u32 word : kStores) {
        psx_write_word(at, word);
        at += 4;
    }
    psx_write_word(at, last);
    psx_write_word(at + 4, 0);
    psx_write_word(at + 8, kBranchToSelf);
    psx_write_word(at + 12, 0);
}

struct PluginCall {
    u32 entry;
    // Set only after the guest span came back. A 0 here together with 0 in s_plugin_catches means
    // that the hook was left neither by a return nor through its catch.
    int returned = 0;
};
int s_plugin_catches;

// A plug-in's draw hook as plug-ins write them: nothing with a destructor in its frame, only a
// try/catch around the guest call. The abort is a longjmp, not an exception, so the catch never
// runs and the call never returns.
int plugin_draw_hook(CPUState *cpu, void *user, u32)
{
    PluginCall *call = static_cast<PluginCall *>(user);
    try {
        dirty_ram_run_span(cpu, call->entry, kReturn, ~0ull >> 8);
    } catch (...) {
        ++s_plugin_catches;
        return 1;
    }
    call->returned = 1;
    return 1;
}

TEST_F(RenderPassTransaction, APluginHookAbortedInsideItsTryBlockNeverEntersItsCatch)
{
    // Both programs are stored before the snapshot, so they belong to the state that each aborted
    // call has to give back.
    write_program(kReadsDevice, kReadSpu);
    write_program(kSpins, kBranchToSelf);
    // Registers 29 and 31 are the MIPS stack pointer and return address.
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = kReturn;
    cpu.pc = kCode;
    const std::vector<u8> before = machine_state(cpu);
    ASSERT_FALSE(before.empty());
    const std::pair<u32, const char *> cases[] = {{kReadsDevice, "read from an uncheckpointed device"},
                                                  {kSpins, "guest-cycle watchdog"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        s_plugin_catches = 0;
        PluginCall call{c.first};
        const RenderPassRequest r = request();
        testing::internal::CaptureStderr();
        const int kept = render_transaction(&cpu, &r, plugin_draw_hook, &call, RENDER_PASS_KIND_PASS);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(kept, 0);
        EXPECT_EQ(s_plugin_catches, 0);
        EXPECT_EQ(call.returned, 0);
        EXPECT_EQ(machine_state(cpu), before);
        EXPECT_NE(err.find(std::string("quillfern: render pass rolled back (") + c.second), std::string::npos) << err;
    }
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    EXPECT_EQ(s.watchdog, 1u);
}

// ---- Fresh processes: the watchdog limit and verification ----

// Runs body in the death-test child and leaves with its answer as the exit code.
template <typename Body> void child(Body body)
{
    // In the threadsafe style the child starts the binary again and runs the test up to its own
    // EXPECT_EXIT. The environment is therefore set before the first transaction of that process
    // reads it, and the machine is booted only here.
    CPUState cpu{};
    boot_machine(cpu);
    // The exit code is all that the parent learns besides stderr, so the bodies return 0 for
    // success and other numbers for failed checks.
    std::exit(body(cpu));
}

// The alpha default suits a plain pass. Callers that run an eye pass 0.
int run_once(CPUState &cpu, RenderPassGuestFn fn, int kind, u32 alpha = 0x8000)
{
    Guest g;
    const RenderPassRequest r = request(alpha);
    return render_transaction(&cpu, &r, fn, &g, kind);
}

// Charges 40,000 guest cycles: past two watchdog checks (every 16,384 cycles).
int short_run(CPUState *cpu, void *user, u32)
{
    for (int i = 0; i < 40; ++i) psx_advance_cycles(1000);
    return draw_answer(cpu, user, 0);
}

class RenderPassFreshProcess : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RenderPassFreshProcess, TheWatchdogEnvironmentCanOnlyLowerTheLimit)
{
    // Each value must be ignored without a message. A limit of 999 would abort the 40,000-cycle
    // run. 8000000 would not, so for that value it is the empty stderr that shows it was not
    // taken.
    for (const char *value : {"999", "8000000", "12x", "-5000"}) {
        SCOPED_TRACE(value);
        setenv("PSX_RENDER_PASS_WATCHDOG", value, 1);
        EXPECT_EXIT(child([](CPUState &cpu) { return run_once(cpu, short_run, RENDER_PASS_KIND_PASS) == 1 ? 0 : 1; }),
                    testing::ExitedWithCode(0), "^$");
    }
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    // 1000 is the lowest value the test shows being accepted, one above the refused 999. The run
    // passes it and is rolled back, so the expected answer is 0.
    EXPECT_EXIT(child([](CPUState &cpu) { return run_once(cpu, short_run, RENDER_PASS_KIND_PASS) == 0 ? 0 : 1; }),
                testing::ExitedWithCode(0),
                "quillfern: render pass watchdog lowered to 1000 guest cycles \\(PSX_RENDER_PASS_WATCHDOG\\)\n");
    unsetenv("PSX_RENDER_PASS_WATCHDOG");
}

TEST_F(RenderPassFreshProcess, ACheckpointWithoutMemoryRefusesThePassAndClosesTheGlSide)
{
    EXPECT_EXIT(child([](CPUState &cpu) {
                    // The RAM backup is recognized by its size, so its allocation fails while
                    // requests of other sizes still succeed.
                    g_refused_realloc_size = memory_get_ram_bytes();
                    const int refused = run_once(cpu, draw_answer, RENDER_PASS_KIND_PASS);
                    g_refused_realloc_size = 0;
                    const RenderPassStats s = stats();
                    if (refused != 0 || s.checkpoint_refused != 1 || std::strcmp(s.last_failure.reason, "checkpoint_ram"))
                        return 2;
                    // The begin had already been made when the checkpoint failed, so it must be
                    // matched by an end with ok 0. A third entry would mean that the pass went on.
                    if (s_gl.calls.size() != 2 || s_gl.calls[1] != "pass_end 0 0") return 3;
                    // With memory available again the next pass works, so the failure leaves
                    // nothing blocked.
                    return run_once(cpu, draw_answer, RENDER_PASS_KIND_PASS) == 1 ? 0 : 4;
                }),
                testing::ExitedWithCode(0), "^$");
}

// The MIPS loop "b ." with its delay slot, interpreted as a guest span.
int branch_to_self(CPUState *cpu, void *user, u32)
{
    // Written during the pass, so the loop, the two registers and the rest of the guest state are
    // rolled back with it.
    psx_write_word(kCode, 0x1000FFFFu);
    psx_write_word(kCode + 4, 0);
    cpu->gpr[29] = 0x801FFF00u;
    cpu->gpr[31] = kReturn;
    dirty_ram_run_span(cpu, kCode, kReturn, ~0ull >> 8);
    return draw_answer(cpu, user, 0);
}

TEST_F(RenderPassFreshProcess, AnEndlessGuestLoopFiresTheWatchdogOnce)
{
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    EXPECT_EXIT(child([](CPUState &cpu) {
                    const int kept = run_once(cpu, branch_to_self, RENDER_PASS_KIND_PASS);
                    const RenderPassStats s = stats();
                    // The fault is counted once, and watchdog_fired reads 0 again after the
                    // transaction. The pattern fixes only ra, which is kReturn; pc and the last
                    // store are accepted with any value.
                    return !kept && s.watchdog == 1 && s.aborted == 1 && s.watchdog_fired == 0 ? 0 : 1;
                }),
                testing::ExitedWithCode(0),
                "lowered to 1000 guest cycles \\(PSX_RENDER_PASS_WATCHDOG\\)\n"
                "quillfern: render pass watchdog pc=0x[0-9A-F]{8} function=0x[0-9A-F]{8} ra=0x80010100 "
                "last_store=0x[0-9A-F]{8}\n"
                "quillfern: render pass rolled back \\(guest-cycle watchdog; restored skipped exits: interpreter flag, "
                "exec phase 1->0, guest span\\)\n$");
    unsetenv("PSX_RENDER_PASS_WATCHDOG");
}

int unbalanced(CPUState *cpu, void *user, u32)
{
    // The function returns normally with the depth one too high. No abort happens, so it is the
    // verification that has to notice the imbalance.
    ++g_call_unit_depth;
    return draw_answer(cpu, user, 0);
}

TEST_F(RenderPassFreshProcess, VerificationProvesACleanRestore)
{
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    EXPECT_EXIT(child([](CPUState &cpu) {
                    const int kept = run_once(cpu, draw_everything, RENDER_PASS_KIND_PASS);
                    const RenderPassStats s = stats();
                    return kept && s.verify_checks == 1 && s.verify_mismatch == 0 ? 0 : 1;
                }),
                testing::ExitedWithCode(0), "^$");
    setenv("PSX_RENDER_PASS_VERIFY", "0", 1);
    EXPECT_EXIT(child([](CPUState &cpu) {
                    // Would count as a mismatch if the check ran, so this also shows that the
                    // value 0 switches verification off and does not merely silence it.
                    s_gl.verify_vram = 0;
                    run_once(cpu, draw_everything, RENDER_PASS_KIND_PASS);
                    return stats().verify_checks == 0 ? 0 : 1;
                }),
                testing::ExitedWithCode(0), "^$");
    unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(RenderPassFreshProcess, VerificationReportsChangedVramAndDropsBaselineReuse)
{
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    EXPECT_EXIT(child([](CPUState &cpu) {
                    if (run_once(cpu, draw_everything, RENDER_PASS_KIND_EYE0, 0) != 1) return 2;
                    // Set after the first eye, which passed its check and left a checkpoint. The
                    // second eye reuses that checkpoint and then finds VRAM changed, so the save
                    // and the reuse each count 1 although the eye itself fails.
                    s_gl.verify_vram = 0;
                    const int eye1 = run_once(cpu, draw_everything, RENDER_PASS_KIND_EYE1, 0);
                    RenderStereoStats st;
                    render_stereo_get_stats(&st);
                    const RenderPassStats s = stats();
                    if (eye1 != 0 || s.verify_mismatch != 1 || std::strcmp(st.last_failure, "restore_verify") != 0)
                        return 3;
                    return st.checkpoint_reuses == 1 && st.checkpoint_saves == 1 ? 0 : 4;
                }),
                testing::ExitedWithCode(0),
                "^quillfern: pair baseline reuse disabled after a restore-verify mismatch\n"
                "quillfern: RENDER PASS VERIFY mismatch \\(state [0-9a-f]{16} -> [0-9a-f]{16}\\)\n$");
    unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(RenderPassFreshProcess, OnlyTheFirstEightVerifyMismatchesArePrinted)
{
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    EXPECT_EXIT(child([](CPUState &cpu) {
                    s_gl.verify_vram = 0;
                    // All ten mismatches are counted but only eight are printed. The pattern is
                    // anchored at both ends, so a ninth line would fail it. Unlike an eye, a plain
                    // pass is still kept after a mismatch.
                    for (int i = 0; i < 10; ++i)
                        if (run_once(cpu, draw_everything, RENDER_PASS_KIND_PASS) != 1) return 2; // a pass stands
                    return stats().verify_mismatch == 10 ? 0 : 1;
                }),
                testing::ExitedWithCode(0),
                "^(quillfern: RENDER PASS VERIFY mismatch \\(state [0-9a-f]{16} -> [0-9a-f]{16}\\)\n){8}$");
    unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(RenderPassFreshProcess, VerificationFailsAnEyeThatLeftTheHostNestingUnbalanced)
{
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    EXPECT_EXIT(child([](CPUState &cpu) {
                    const int depth = g_call_unit_depth;
                    const int eye = run_once(cpu, unbalanced, RENDER_PASS_KIND_EYE0, 0);
                    // The eye is refused, yet the depth is back at its old value, so a failed
                    // check does not carry the imbalance into later calls.
                    return eye == 0 && g_call_unit_depth == depth && stats().verify_mismatch == 1 ? 0 : 1;
                }),
                testing::ExitedWithCode(0),
                "^quillfern: RENDER PASS VERIFY mismatch \\(host nesting not balanced after the pass\\)\n$");
    unsetenv("PSX_RENDER_PASS_VERIFY");
}

} // namespace
