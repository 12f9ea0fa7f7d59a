// The rollback self-check against a fake machine: its state is one counter that the "guest"
// advances every frame, the blob is that counter and the PC, and every digest is a function of the
// counter (a case can make one part differ in one pass). The scheduler's resume is a longjmp back
// into the frame loop, as the real one leaves to the scheduler loop; the link wraps the rest of the
// machine (CMakeLists.txt).
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/idle_skip.h"
#include "core/memory.h"
#include "input/psx_net_pad.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/psx_selfcheck.h"

namespace {

// Sits in main RAM above the low addresses the resume check refuses, so by default the poll's own
// PC is accepted at once and a snapshot follows the opening of a window by one frame.
constexpr u32 kGuestPc = 0x80010000u;

// Every knob the cases turn and every effect they count lives here, so assigning a fresh
// FakeMachine{} undoes a whole case. The defaults describe a machine on which windows open,
// snapshots work and all passes agree.
struct FakeMachine {
    int netplay = 0, hle = 1, game_started = 1, depth24 = 0, savestate = 0;
    // save_ok = 0 makes the save report failure, while save_without_blob makes it report success
    // with a null buffer. The self-check has a separate abort reason for each.
    int save_ok = 1, save_without_blob = 0, load_ok = 1;
    int present = 1;  // the host frame flushes a present-time load
    // The poll PC is the first candidate for the resume address; the two irq PCs are asked next,
    // and 0 stands for "no candidate".
    u32 poll_pc = kGuestPc, irq_check_pc = 0, irq_resume_pc = 0;
    u32 state = 0;    // what the guest computes, one step a frame
    // With no prime passes, loads 1, 2 and 3 start counted passes 1, 2 and 3. That is how a case
    // aims a difference at one pass: from load 3 on, only the last pass differs.
    int loads = 0;    // snapshot loads so far in the case
    // From this load on (0: never), the part named by differ_part ("*": all) digests differently;
    // in every frame of the window, or only in the one at differ_index when that is not negative.
    int differ_from_load = 0;
    std::string differ_part;
    int differ_index = -1;
    u32 snap_state = 0; // the state the snapshot holds: frame i of the window computes snap_state + 1 + i
    int gpr_differ_from_load = 0;  // likewise the general registers 1 to 13
    int freeze = 0, snap_loaded = 0, resumes = 0;
    // Starts at a value no digest call is expected to leave, so reading 0 afterwards shows both
    // that digests were taken and that the PC had been zeroed in the copy handed over.
    u32 last_digest_pc = 0xFFFFFFFFu;
    std::vector<std::pair<int, PsxNetPad>> applied;
};

FakeMachine g_fake;
CPUState g_cpu;
// Set by run_frames and valid only while that call is still on the stack, so a load may happen
// only inside run_frames.
jmp_buf g_resume;
// Static and volatile so that the count survives the longjmp; a plain local changed after setjmp
// would have an indeterminate value.
volatile int g_frames_left = 0;

// The multiplier is odd, so two different states never share a digest for the same part, and the
// salt keeps the parts apart at equal state. A frame that re-simulates to the same state therefore
// gives the same digest, whichever pass it runs in.
u32 part_digest(const char *part, u32 salt)
{
    u32 value = g_fake.state * 2654435761u + salt;
    const bool named = g_fake.differ_part == part || g_fake.differ_part == "*";
    // With a snapshot at state 900 and differ_index 17, only state 918 matches. The digest taken
    // right after a load sees state 900 itself, so a case with an index of 0 or more leaves the
    // post-load comparison equal.
    const bool frame = g_fake.differ_index < 0 ||
                       g_fake.state == g_fake.snap_state + 1 + static_cast<u32>(g_fake.differ_index);
    // Flipping one bit always changes the value, and does so identically in every affected pass,
    // so two passes that both differ from the recording still agree with each other.
    if (g_fake.differ_from_load && g_fake.loads >= g_fake.differ_from_load && named && frame)
        value ^= 0x00100000u;
    return value;
}

// setenv copies the text and here replaces an earlier value, so a caller may pass a pointer that
// lives only for the call.
void set_env(const char *name, const char *value) { setenv(name, value, 1); }

// Every variable a case may set. A new setting has to be added here too, or its value leaks from
// one case into the next.
const char *const kSettings[] = {"PSX_RB_SELFCHECK",           "PSX_RB_SELFCHECK_INTERVAL",
                                 "PSX_RB_SELFCHECK_SPAN",      "PSX_RB_SELFCHECK_FAULT",
                                 "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                                 "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED",
                                 "PSX_RB_SELFCHECK_VERDICT"};

} // namespace

extern "C" {
// With the linker's --wrap option, calls to a symbol X go to __wrap_X. The names must match
// exactly, hence the C linkage around these definitions.
int __wrap_psx_netplay_active(void) { return g_fake.netplay; }
int __wrap_psx_hle_scheduler_enabled(void) { return g_fake.hle; }
int __wrap_fntrace_is_game_started(void) { return g_fake.game_started; }
int __wrap_gpu_display_is_depth24(void) { return g_fake.depth24; }
int __wrap_savestate_pending(void) { return g_fake.savestate; }
u32 __wrap_psx_last_irq_check_pc(void) { return g_fake.irq_check_pc; }
u32 __wrap_psx_compiled_irq_resume_pc(void) { return g_fake.irq_resume_pc; }
void __wrap_overlay_loader_set_load_freeze(int on) { g_fake.freeze = on; }
void __wrap_psx_frontend_on_rb_snap_loaded(void) { ++g_fake.snap_loaded; }
// Copies the pad, so the list stays valid whatever the caller does with its own afterwards. Cases
// clear the list just before the frame they want to look at.
void __wrap_psx_pad_apply_to_sio(int port, const PsxNetPad *pad) { g_fake.applied.emplace_back(port, *pad); }

// The blob is two u32 words, the state and then the PC, which is where "bytes=8" in the expected
// snap lines comes from. The buffer is malloc'd and handed to the caller; the fake keeps no
// pointer to it.
int __wrap_boot_state_save_buffer_raw(CPUState *cpu, u32, u32, u8 **out, size_t *out_len)
{
    if (!g_fake.save_ok) return 0;
    if (g_fake.save_without_blob) {
        *out = nullptr;
        *out_len = 0;
        return 1;
    }
    // Taken from the guest state, not the host frame count, because the two drift apart: each load
    // rewinds the state. After a first window of span 4 without primes, frame 916 has state 904,
    // so a window opening at frame 1036 snapshots state 1024.
    g_fake.snap_state = g_fake.state;
    u32 words[2] = {g_fake.state, cpu->pc};
    *out = static_cast<u8 *>(std::malloc(sizeof words));
    std::memcpy(*out, words, sizeof words);
    *out_len = sizeof words;
    return 1;
}

// Undoes the save in the same word order. A failed load changes nothing and is not counted, so the
// pass numbers derived from the load count stay right.
int __wrap_boot_state_load_buffer(const u8 *blob, size_t len, u32, u32, CPUState *cpu)
{
    if (!g_fake.load_ok || len != 8) return 0;
    ++g_fake.loads;
    u32 words[2];
    std::memcpy(words, blob, sizeof words);
    g_fake.state = words[0];
    cpu->pc = words[1];
    const bool differ = g_fake.gpr_differ_from_load && g_fake.loads >= g_fake.gpr_differ_from_load;
    // Writes 13 registers, one more than the dump prints, so that its cut-off can be tested. They
    // are written on every load, which makes passes without the difference agree on zeros.
    for (u32 r = 1; r <= 13; ++r) cpu->gpr[r] = differ ? 0x100u + r : 0;
    return 1;
}

// Must not return: the caller's stack belongs to the frame that the load has just discarded. The
// jump lands in run_frames, which goes on with the next frame.
[[noreturn]] void __wrap_psx_scheduler_resume_at(u32 pc)
{
    // The address to resume at has to be the one the load has just put back into the CPU state;
    // otherwise the guest would continue somewhere other than where the snapshot was taken.
    EXPECT_EQ(pc, g_cpu.pc);
    ++g_fake.resumes;
    longjmp(g_resume, 1);
}

// The part names have to be those the self-check prints, since cases search its output for them;
// the irq field, for one, is reported as "clk". The title and core parts get a digest too, so a
// case can show that a difference there is not compared.
void __wrap_netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigestParts *out)
{
    g_fake.last_digest_pc = cpu->pc;
    out->cpu = part_digest("cpu", 1);
    out->irq = part_digest("clk", 2);
    out->timers = part_digest("tim", 3);
    out->ram = part_digest("ram", 4);
    out->dirty = part_digest("dirty", 5);
    out->title = part_digest("title", 6);
    out->core = part_digest("core", 7);
}
u32 __wrap_netplay_av_digest(void) { return part_digest("av", 8); }
u32 __wrap_netplay_aux_digest(void) { return part_digest("aux", 9); }
u32 __wrap_netplay_cdrom_digest(void) { return part_digest("cd", 10); }
u32 __wrap_netplay_spad_digest(void) { return part_digest("spad", 11); }
u32 __wrap_netplay_dma_digest(void) { return part_digest("dma", 12); }
void __wrap_netplay_sio_digest_parts(NetplaySioDigestParts *out)
{
    const char *names[5] = {"sioR", "sioP", "sioM", "sioT", "sio5"};
    // Salts 13 to 17 continue after the 12 used above, so no two parts share one.
    for (u32 i = 0; i < 5; ++i) out->parts[i] = part_digest(names[i], 13 + i);
}
}

namespace {

// One host frame: a block edge, the guest's work, the frame step and the present.
void one_frame()
{
    psx_selfcheck_poll(&g_cpu, g_fake.poll_pc);
    ++g_fake.state;
    psx_selfcheck_finish_frame(0);
    // When the recording or a pass has just ended, this call loads the snapshot and does not
    // return, so nothing may follow it here that has to run every frame.
    if (g_fake.present) psx_selfcheck_flush_load();
}

// Runs n frames; a load resumes the loop where the scheduler loop would resume the guest.
void run_frames(int n)
{
    g_frames_left = n;
    // Has to be in this function, not in one_frame, because a longjmp may only target a function
    // that has not returned. The return value is ignored: first entry and every later jump both go
    // on with the loop.
    setjmp(g_resume);
    while (g_frames_left > 0) {
        // Counted down before the frame runs, since a frame that ends in a load never comes back
        // here. Counting afterwards would run an extra frame for every load.
        g_frames_left = g_frames_left - 1;
        one_frame();
    }
}

// Frames until the self-check defers presents (a window opened), at most limit; how many ran.
int frames_until_window(int limit)
{
    for (int n = 1; n <= limit; ++n) {
        run_frames(1);
        if (psx_selfcheck_defer_present()) return n;
    }
    return -1;
}

// A file that cannot be opened reads as an empty string, which fails the comparison with any
// expected verdict text.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Both the self-check's own state and the environment outlive a test, so they are reset before and
// after each one. Cases that loop over a table repeat the reset themselves, because SetUp runs
// once per test and not once per row.
class SelfCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_selfcheck_reset_for_tests();
        for (const char *name : kSettings) unsetenv(name);
        g_fake = FakeMachine{};
        g_cpu = CPUState{};
        g_cpu.pc = kGuestPc;
        // The RAM size bounds which resume addresses count as valid; the address cases rely on RAM
        // ending at 0x80200000.
        g_psx_ram_size = 2u * 1024u * 1024u;
        g_idle_skip_enabled = 0;
    }

    void TearDown() override
    {
        psx_selfcheck_reset_for_tests();
        for (const char *name : kSettings) unsetenv(name);
    }

    // Turns the self-check on with the given settings (span 4, interval 120 unless given).
    std::string start(std::vector<std::pair<const char *, const char *>> settings = {})
    {
        set_env("PSX_RB_SELFCHECK", "1");
        set_env("PSX_RB_SELFCHECK_SPAN", "4");
        set_env("PSX_RB_SELFCHECK_INTERVAL", "120");
        for (const auto &[name, value] : settings) set_env(name, value);
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&g_cpu, 0x1234u, 0x80010000u);
        return testing::internal::GetCapturedStderr();
    }

    // Runs to the first window (frame 900) and through it; what it printed.
    std::string run_window(int frames = 60)
    {
        testing::internal::CaptureStderr();
        run_frames(900 + frames);
        return testing::internal::GetCapturedStderr();
    }
};

// ---- Initialisation and settings ----

TEST_F(SelfCheck, InitStaysOffWithoutTheSwitchOrTheHleScheduler)
{
    // "0x" has to count as off although it is neither empty nor "0", while "yes" in the next test
    // turns the self-check on. Being off also has to be silent.
    for (const char *value : {"", "0", "0x"}) {
        set_env("PSX_RB_SELFCHECK", value);
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&g_cpu, 0, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << '"' << value << '"';
        EXPECT_EQ(psx_selfcheck_enabled(), 0);
    }
    g_fake.hle = 0;
    EXPECT_EQ(start(), "quillfern: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
}

TEST_F(SelfCheck, InitForcesIdleSkipOffAndPrintsItsSettings)
{
    g_idle_skip_enabled = 1;
    // Set up by hand because start() would override the span and interval, and this case checks
    // the built-in defaults of 32 and 600.
    set_env("PSX_RB_SELFCHECK", "yes");
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&g_cpu, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: selfcheck — idle_skip forced off\n"
              "quillfern: selfcheck enabled interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430\n");
    EXPECT_EQ(g_idle_skip_enabled, 0);
    EXPECT_EQ(psx_selfcheck_enabled(), 1);
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    EXPECT_EQ(psx_selfcheck_resim_active(), 0);
    EXPECT_EQ(psx_selfcheck_input_locked(), 0);
    EXPECT_EQ(psx_selfcheck_replay_input(), 0);
}

TEST_F(SelfCheck, SettingsAreClampedAsDocumented)
{
    const struct {
        const char *name, *value, *expected;
    } cases[] = {
        {"PSX_RB_SELFCHECK_SPAN", "200", "span=120"},
        {"PSX_RB_SELFCHECK_SPAN", "1", "span=4"},
        {"PSX_RB_SELFCHECK_INTERVAL", "50", "interval=120"},
        {"PSX_RB_SELFCHECK_INTERVAL", "2000000", "interval=1000000"},
        {"PSX_RB_SELFCHECK_PRIME", "9", "prime=4"},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", "rate=1"},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", "seed=1"},
        {"PSX_RB_SELFCHECK_MASH_SEED", "4294967296", "seed=4294967295"},
        {"PSX_RB_SELFCHECK_MASH_SEED", "", "seed=12648430"},
        {"PSX_RB_SELFCHECK_FAULT", "3", "fault=1"},
        {"PSX_RB_SELFCHECK_MASH", "2", "mash=1"},
    };
    for (const auto &c : cases) {
        psx_selfcheck_reset_for_tests();
        for (const char *name : kSettings) unsetenv(name);
        set_env("PSX_RB_SELFCHECK", "1");
        set_env(c.name, c.value);
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&g_cpu, 0, 0);
        const std::string out = testing::internal::GetCapturedStderr();
        const std::string want = c.expected;
        // The character after the value matters: "seed=1" is also the start of "seed=12648430", so
        // a plain search would pass with the default seed. The seed is printed last, hence the
        // newline as a second possible end.
        EXPECT_TRUE(out.find(want + " ") != std::string::npos || out.find(want + "\n") != std::string::npos)
            << c.name << "=" << c.value << ": " << out;
    }
}

// ---- Windows ----

TEST_F(SelfCheck, FirstWindowOpensAtFrame900OnlyWhenAllowed)
{
    const struct {
        const char *what;
        // Applied after start() and never lifted, so a blocked row has to stay without a window
        // for all 1000 frames.
        std::function<void()> block;
    } cases[] = {
        {"nothing blocks", [] {}},
        {"the game has not started", [] { g_fake.game_started = 0; }},
        {"the display is 24-bit", [] { g_fake.depth24 = 1; }},
        {"a save state is pending", [] { g_fake.savestate = 1; }},
    };
    for (const auto &c : cases) {
        psx_selfcheck_reset_for_tests();
        g_fake = FakeMachine{};
        start();
        c.block();
        const int opened = frames_until_window(1000);
        EXPECT_EQ(opened, c.what == std::string("nothing blocks") ? 900 : -1) << c.what;
        EXPECT_EQ(g_fake.freeze, opened > 0 ? 1 : 0) << c.what;
    }
    psx_selfcheck_reset_for_tests();
    g_fake = FakeMachine{};
    start();
    // Only the frame step runs here, as neither the poll nor the present is needed to open a
    // window.
    for (int n = 0; n < 1000; ++n) psx_selfcheck_finish_frame(1);
    EXPECT_EQ(psx_selfcheck_defer_present(), 0) << "no_window keeps windows from opening";
    // Frame 900 is long past, yet the first step that allows a window opens one at once: a blocked
    // window stays due and is not moved on by an interval.
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 1);
}

TEST_F(SelfCheck, ResumePcCandidatesTakeTheFirstValidOne)
{
    // The rows bracket the accepted range. 0x80000FFC is refused and 0x00001000 taken; 0x80010002
    // is not a multiple of 4; 0x801FFFFC is the last word of the 2 MiB of RAM and 0x80200000 the
    // first address past it; 0xBFC00180 is refused and 0xBFC01000 taken.
    const struct {
        u32 caller, irq_check;
        const char *expected; // the snap line's pc and suffix, or null for no snapshot
    } cases[] = {
        {0x80000080u, 0x80020000u, "pc=0x80020000 bytes=8 span=4 csv="},
        {0x80000000u, 0x80020000u, "pc=0x80020000"},
        {0x80000FFCu, 0, nullptr},
        {0x80010002u, 0, nullptr},
        {0xBFC00180u, 0, nullptr},
        {0x80000000u + 2u * 1024u * 1024u, 0, nullptr},
        {0xBFC01000u, 0, "pc=0xbfc01000 bytes=8"},
        {0x801FFFFCu, 0, "pc=0x801ffffc bytes=8"},
        {0x00001000u, 0, "pc=0x00001000 bytes=8"},
    };
    for (const auto &c : cases) {
        psx_selfcheck_reset_for_tests();
        g_fake = FakeMachine{};
        // The return address and the PC are candidates too. With both at 0, a row with an invalid
        // caller and no irq PC has nothing left to fall back on and must give no snapshot.
        g_cpu.pc = 0;
        g_cpu.gpr[31] = 0;
        start();
        g_fake.poll_pc = c.caller;
        g_fake.irq_check_pc = c.irq_check;
        const std::string out = run_window(1);
        const size_t snap = out.find("quillfern: selfcheck win#1 snap boundary=900 ");
        if (!c.expected) {
            EXPECT_EQ(snap, std::string::npos) << std::hex << c.caller << ": " << out;
            continue;
        }
        ASSERT_NE(snap, std::string::npos) << std::hex << c.caller;
        const std::string line = out.substr(snap, out.find('\n', snap) - snap);
        EXPECT_NE(line.find(c.expected), std::string::npos) << line;
        // The suffix marks a PC that did not come from the poll's caller. In this table that is so
        // exactly in the rows that give an irq check PC, as their caller address is invalid.
        EXPECT_EQ(line.find(" (picked)") != std::string::npos, c.irq_check != 0) << line;
    }
    g_cpu.pc = kGuestPc;
}

TEST_F(SelfCheck, LaterCandidatesAreAskedInOrder)
{
    // Each row zeroes the candidate that won the row before, so the next in line has to win: irq
    // check, irq resume, return address (register 31), then the PC.
    const struct {
        u32 irq_check, irq_resume, ra, pc, expected;
    } cases[] = {
        {0x80020000u, 0x80030000u, 0x80040000u, 0x80050000u, 0x80020000u},
        {0, 0x80030000u, 0x80040000u, 0x80050000u, 0x80030000u},
        {0, 0, 0x80040000u, 0x80050000u, 0x80040000u},
        {0, 0, 0, 0x80050000u, 0x80050000u},
    };
    for (const auto &c : cases) {
        psx_selfcheck_reset_for_tests();
        g_fake = FakeMachine{};
        start();
        // An address of 0 is refused, which takes the caller out of the contest in every row.
        g_fake.poll_pc = 0;
        g_fake.irq_check_pc = c.irq_check;
        g_fake.irq_resume_pc = c.irq_resume;
        g_cpu.gpr[31] = c.ra;
        g_cpu.pc = c.pc;
        const std::string out = run_window(1);
        char want[64];
        std::snprintf(want, sizeof want, "pc=0x%08x", c.expected);
        EXPECT_NE(out.find(want), std::string::npos) << want << " in " << out;
    }
    g_cpu.gpr[31] = 0;
    g_cpu.pc = kGuestPc;
}

TEST_F(SelfCheck, WithoutAResumePcThePollRetriesUntilTheDeadline)
{
    start();
    g_fake.poll_pc = 0x80000080u;
    g_cpu.pc = 0;
    ASSERT_EQ(frames_until_window(1000), 900);
    testing::internal::CaptureStderr();
    // The window opened at 900, so these are frames 901 to 909. Every poll finds no usable PC, and
    // the self-check has to keep waiting without a word.
    run_frames(9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the deadline is the frame counter + 10";
    g_fake.poll_pc = kGuestPc;
    g_cpu.pc = kGuestPc;
    testing::internal::CaptureStderr();
    // The poll of frame 910 still sees counter 909, inside the deadline of 910, so the snapshot is
    // taken there and its boundary is 909, not the 900 at which the window opened.
    run_frames(1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("snap boundary=909 pc=0x80010000"), std::string::npos)
        << "a late opportunity still counts";
    psx_selfcheck_reset_for_tests();
    g_fake = FakeMachine{};
    start();
    g_fake.poll_pc = 0;
    g_cpu.pc = 0;
    ASSERT_EQ(frames_until_window(1000), 900);
    testing::internal::CaptureStderr();
    // Frames 901 to 911: the deadline of 910 has to be passed, not just reached. The next window
    // then opens 120 frames after frame 911, at 1031.
    run_frames(11);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillfern: selfcheck win#1 aborted (no BB-edge save opportunity)\n");
    EXPECT_EQ(g_fake.freeze, 0);
    EXPECT_EQ(frames_until_window(1000), 120) << "the next window one interval later";
    g_cpu.pc = kGuestPc;
}

// ---- Deterministic windows ----

TEST_F(SelfCheck, ADeterministicMachinePassesAfterItsPrimePasses)
{
    // A prime pass is an extra load and re-simulation before the three counted passes. With 2
    // primes the window is 1 recording and 5 passes of 4 frames, 24 in all, and the run adds one
    // spare frame.
    const struct {
        const char *prime;
        int ambient;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}};
    for (const auto &c : cases) {
        psx_selfcheck_reset_for_tests();
        g_fake = FakeMachine{};
        start({{"PSX_RB_SELFCHECK_PRIME", c.prime}});
        const std::string out = run_window(4 * (4 + c.ambient) + 1);
        EXPECT_EQ(count_of(out, "ambient-prime begin pc=0x80010000 span=4 via=present"), c.ambient) << out;
        EXPECT_EQ(count_of(out, "ambient-prime pass done"), c.ambient > 1 ? c.ambient - 1 : 0) << out;
        EXPECT_EQ(count_of(out, "ambient-prime done — starting counted resims"), c.ambient ? 1 : 0) << out;
        EXPECT_NE(out.find("quillfern: selfcheck win#1 replay#1 begin pc=0x80010000 span=4 post_load core="), std::string::npos);
        // Two matches for three counted passes: the first one prints its post-load digest without
        // a comparison, and the second and third are compared.
        EXPECT_EQ(count_of(out, "post_load MATCH parts=- "), 2) << out;
        EXPECT_NE(out.find("quillfern: selfcheck win#1 PASS warm-resim(#2vs#3) 0/4; cold(#1vs#2) mismatched=0/4; "
                           "restore-drift 0/4 (pass=1 fail=0)\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(g_fake.loads, 3 + c.ambient);
        EXPECT_EQ(g_fake.resumes, 3 + c.ambient);
        EXPECT_EQ(g_fake.snap_loaded, 3 + c.ambient);
        EXPECT_EQ(g_fake.last_digest_pc, 0u) << "digests are taken of a copy with PC 0";
        EXPECT_EQ(g_fake.freeze, 0) << "overlay loading is unfrozen at the verdict";
        EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    }
}

TEST_F(SelfCheck, TheNextWindowOpensOneIntervalAfterTheVerdict)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    // Recording ends at frame 904; the three passes at 908, 912 and 916; 916 + 120 = 1036.
    const std::string out = run_window(16 + 120 + 1);
    EXPECT_NE(out.find("quillfern: selfcheck win#2 snap boundary=1036 "), std::string::npos) << out;
}

TEST_F(SelfCheck, AnInjectedFaultIsSeenColdAndStillPasses)
{
    // The fake's own differences stay off, so the one mismatch comes from the self-check's
    // injected fault. It shows only between passes 1 and 2, and a cold mismatch does not fail a
    // window; only a warm one does.
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}, {"PSX_RB_SELFCHECK_SPAN", "8"}, {"PSX_RB_SELFCHECK_FAULT", "1"}});
    const std::string out = run_window(8 * 4 + 1);
    EXPECT_NE(out.find("quillfern: selfcheck win#1 fault injected idx=4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("quillfern: selfcheck win#1 COLD idx=4 parts=ram raw_pc="), std::string::npos) << out;
    EXPECT_NE(out.find("quillfern: selfcheck win#1 cold idx=4 gpr_diff n=0 (none)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("quillfern: selfcheck win#1 PASS warm-resim(#2vs#3) 0/8; cold(#1vs#2) mismatched=1/8; "
                       "restore-drift 0/8 (pass=1 fail=0)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, "DIVERGE"), 0);
}

TEST_F(SelfCheck, ADmaDigestChangedOnPassThreeFails)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    g_fake.differ_part = "dma";
    // Passes 1 and 2 still agree, so the cold count stays 0 while the warm comparison fails in all
    // 4 frames. In the expected line, "first_idx=0" next to a count of 0 means that there was no
    // mismatch, not that frame 0 had one.
    g_fake.differ_from_load = 3;
    const std::string out = run_window(17);
    EXPECT_NE(out.find("quillfern: selfcheck win#1 replay#3 begin pc=0x80010000 span=4 post_load MISMATCH parts=dma "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("quillfern: selfcheck win#1 DIVERGE idx=0 parts=dma core="), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "DIVERGE idx="), 4);
    EXPECT_NE(out.find("quillfern: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=4/4 first_idx=0; "
                       "cold(#1vs#2) mismatched=0/4 first_idx=0; restore-drift 0/4 (pass=0 fail=1)\n"),
              std::string::npos)
        << out;
}

// One frame of 32 that re-simulates differently in the third pass is one warm mismatch: the window
// fails, with one DIVERGE line naming that frame.
TEST_F(SelfCheck, OneFrameDivergingInPassThreeFailsTheWindow)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}, {"PSX_RB_SELFCHECK_SPAN", "32"}});
    g_fake.differ_part = "ram";
    g_fake.differ_from_load = 3;
    g_fake.differ_index = 17;
    // The recording and three passes of 32 frames make 128, plus one spare frame.
    const std::string out = run_window(32 * 4 + 1);
    EXPECT_EQ(count_of(out, " DIVERGE "), 1) << out;
    EXPECT_NE(out.find("quillfern: selfcheck win#1 DIVERGE idx=17 parts=ram core="), std::string::npos) << out;
    EXPECT_NE(out.find("quillfern: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=1/32 first_idx=17; "
                       "cold(#1vs#2) mismatched=0/32 first_idx=0; restore-drift 0/32 (pass=0 fail=1)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, " PASS "), 0) << out;
}

// The verdict file: replaced at start-up, then the run's verdict after every window, FAIL for good
// once one window failed.
TEST_F(SelfCheck, TheVerdictFileSaysPassOrFailAfterEveryWindow)
{
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::string path = ::testing::TempDir() + "selfcheck_verdict_" + std::to_string(::getpid()) + ".txt";
    {
        std::FILE *stale = std::fopen(path.c_str(), "w");
        ASSERT_NE(stale, nullptr);
        // A passing result left over from before: if start-up did not replace it, a run that never
        // reached a verdict would read as a pass.
        std::fputs("PASS\nwindows=9 pass=9 fail=0\n", stale);
        std::fclose(stale);
    }
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}, {"PSX_RB_SELFCHECK_VERDICT", path.c_str()}});
    EXPECT_EQ(read_file(path), "NONE\nwindows=0 pass=0 fail=0\n") << "an earlier run's file does not stand";
    run_window(17);
    EXPECT_EQ(read_file(path), "PASS\nwindows=1 pass=1 fail=0\n");
    g_fake.differ_part = "dma";
    // The load count goes on across windows. Three loads have been made so far, so the value is 6,
    // and loads 4 and 5 of the second window still agree.
    g_fake.differ_from_load = g_fake.loads + 3; // the third pass of the next window
    g_fake.differ_index = 2;
    testing::internal::CaptureStderr();
    // The first verdict falls in frame 916 and this run starts after frame 917. The second window
    // opens at 1036 and ends at 1052, inside the 140 frames that lead to 1057; the third runs from
    // 1172 to 1188, inside the next 140.
    run_frames(140);
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_NE(out.find("win#2 FAIL warm-resim(#2vs#3) mismatched=1/4 first_idx=2;"), std::string::npos) << out;
    EXPECT_EQ(read_file(path), "FAIL\nwindows=2 pass=1 fail=1\n");
    g_fake.differ_from_load = 0;
    testing::internal::CaptureStderr();
    run_frames(140);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(path), "FAIL\nwindows=3 pass=2 fail=1\n") << "a later pass does not clear the failure";
    std::remove(path.c_str());
}

TEST_F(SelfCheck, RestoreDriftIsCountedAgainstTheRecording)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    g_fake.differ_part = "av";
    // From load 1 on every pass differs from the recording, but in the same way, so the passes
    // agree with each other. The drift is reported in all 4 frames and the window still passes.
    g_fake.differ_from_load = 1;
    const std::string out = run_window(17);
    EXPECT_NE(out.find("PASS warm-resim(#2vs#3) 0/4; cold(#1vs#2) mismatched=0/4; "
                       "restore-drift 4/4 (first idx=0 parts=av) (pass=1 fail=0)\n"),
              std::string::npos)
        << out;
}

TEST_F(SelfCheck, DifferingPartsAreNamedInFixedOrder)
{
    // The rows with null change a digest that the fake does supply and expect a pass, which pins
    // down that title, core and sio5 take no part in the comparison.
    const struct {
        const char *part, *expected; // null: not compared
    } cases[] = {
        {"cpu", "cpu"},   {"clk", "clk"},   {"tim", "tim"},   {"ram", "ram"},   {"dirty", "dirty"},
        {"av", "av"},     {"aux", "aux"},   {"cd", "cd"},     {"spad", "spad"}, {"dma", "dma"},
        {"sioR", "sioR"}, {"sioP", "sioP"}, {"sioM", "sioM"}, {"sioT", "sioT"}, {"title", nullptr},
        {"core", nullptr}, {"sio5", nullptr},
    };
    for (const auto &c : cases) {
        psx_selfcheck_reset_for_tests();
        g_fake = FakeMachine{};
        start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
        g_fake.differ_part = c.part;
        g_fake.differ_from_load = 3;
        const std::string out = run_window(17);
        // The blank after the name ends the list of parts, so the check also proves that no second
        // part was reported.
        if (c.expected)
            EXPECT_NE(out.find(std::string("DIVERGE idx=0 parts=") + c.expected + " "), std::string::npos) << c.part;
        else
            EXPECT_NE(out.find(" PASS "), std::string::npos) << c.part << ": " << out;
    }
}

TEST_F(SelfCheck, AllDifferingPartsAreListedInOrder)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    g_fake.differ_part = "*";
    g_fake.differ_from_load = 3;
    const std::string out = run_window(17);
    EXPECT_NE(out.find("DIVERGE idx=0 parts=cpu,clk,tim,ram,dirty,av,aux,cd,spad,dma,sioR,sioP,sioM,sioT core="),
              std::string::npos)
        << out;
}

TEST_F(SelfCheck, TheRegisterDumpStopsAtTheTwelfthDifference)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    // The fake digests depend on the state alone, so changed registers by themselves would not
    // make a frame diverge. The dma difference does that, and the register dump comes with it.
    g_fake.differ_part = "dma";
    g_fake.differ_from_load = 3;
    g_fake.gpr_differ_from_load = 3;
    const std::string out = run_window(17);
    std::string list;
    // Pass 3 loads r1 to r13 with 0x101 to 0x10d where the passes before it had 0, so the list
    // starts "r1=00000000/00000101". The thirteenth difference is replaced by the dots.
    for (int r = 1; r <= 12; ++r) {
        char item[32];
        std::snprintf(item, sizeof item, "%sr%d=00000000/%08x", r > 1 ? " " : "", r, 0x100 + r);
        list += item;
    }
    EXPECT_NE(out.find("quillfern: selfcheck win#1 idx=0 gpr_diff n=12 " + list + " ...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("quillfern: selfcheck win#1 post_load gpr_diff n=12 " + list + " ...\n"), std::string::npos)
        << out;
}

// ---- Aborts ----

TEST_F(SelfCheck, EachAbortEndsTheWindowAndArmsTheNextOneIntervalLater)
{
    // Failures of the snapshot are set before the window opens. The save state requests have to
    // arrive inside it: with span 4, 2 frames in is still the recording, and 6 frames in is the
    // middle of the first pass.
    const struct {
        const char *reason;
        std::function<void()> before_window;
        int frames_in; // frames after the snapshot at which `during` is applied
        std::function<void()> during;
    } cases[] = {
        {"user savestate during record", [] {}, 2, [] { g_fake.savestate = 1; }},
        {"user savestate during replay", [] {}, 6, [] { g_fake.savestate = 1; }},
        {"snap save failed", [] { g_fake.save_ok = 0; }, 0, [] {}},
        {"snap load failed", [] { g_fake.load_ok = 0; }, 0, [] {}},
        {"no snap blob", [] { g_fake.save_without_blob = 1; }, 0, [] {}},
        {"no BB-edge load opportunity", [] { g_fake.present = 0; }, 0, [] {}},
    };
    for (const auto &c : cases) {
        psx_selfcheck_reset_for_tests();
        g_fake = FakeMachine{};
        start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
        c.before_window();
        testing::internal::CaptureStderr();
        run_frames(900 + c.frames_in);
        c.during();
        // Long enough for the slowest reason, the load that never finds a present and runs into
        // its deadline, and far shorter than the interval of 120, so no second window can add
        // another abort.
        run_frames(20);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(std::string("quillfern: selfcheck win#1 aborted (") + c.reason + ")\n"), std::string::npos)
            << c.reason << ": " << out;
        EXPECT_EQ(count_of(out, "aborted"), 1) << c.reason;
        EXPECT_EQ(count_of(out, " PASS "), 0) << c.reason;
        EXPECT_EQ(g_fake.freeze, 0) << c.reason;
        EXPECT_EQ(psx_selfcheck_enabled(), 1) << c.reason;
        EXPECT_EQ(psx_selfcheck_defer_present(), 0) << c.reason;
        // The abort's frame: the next window opens exactly one interval after it.
        const size_t at = out.find("aborted");
        ASSERT_NE(at, std::string::npos);
        // Clears the cause of the abort, since a save state still pending would also keep the next
        // window from opening.
        g_fake = FakeMachine{};
        g_fake.poll_pc = 0;
        g_cpu.pc = 0;
        // Some of the 20 frames above passed after the abort, how many depends on the reason, so
        // only the bounds are checked here. The test that follows counts one case exactly.
        const int opened = frames_until_window(200);
        g_cpu.pc = kGuestPc;
        EXPECT_GT(opened, 0) << c.reason;
        EXPECT_LE(opened, 120) << c.reason;
    }
}

TEST_F(SelfCheck, TheNextWindowAfterAnAbortIsExactlyOneIntervalLater)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    g_fake.save_ok = 0;
    run_frames(901); // the window opens at 900 and its snapshot fails in the next frame's poll
    g_fake = FakeMachine{};
    g_fake.poll_pc = 0;
    // The counter stands at 901 after the failed frame, so 1020 is 119 frames away.
    g_cpu.pc = 0;
    // The abort came at counter 900 (before that frame's step): the next window at 1020.
    EXPECT_EQ(frames_until_window(200), 119);
    g_cpu.pc = kGuestPc;
}

// ---- Netplay ----

TEST_F(SelfCheck, NetplayTurnsItOffForGood)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    // Two frames into a window of span 4, so the snapshot exists and overlay loading is frozen.
    // Turning off in this state has to release the freeze as well.
    run_frames(902); // recording
    ASSERT_EQ(psx_selfcheck_resim_active(), 1);
    g_fake.netplay = 1;
    testing::internal::CaptureStderr();
    // Called directly, outside run_frames, so there is nowhere to jump back to. None of the three
    // calls may load a snapshot, and the message has to appear once for all of them.
    psx_selfcheck_poll(&g_cpu, kGuestPc);
    psx_selfcheck_flush_load();
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillfern: selfcheck off (netplay active)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    EXPECT_EQ(g_fake.freeze, 0);
    g_fake.netplay = 0;
    testing::internal::CaptureStderr();
    // Far more than the 900 frames to a first window, so a self-check that came back once netplay
    // ended would show up as output or a load.
    run_frames(2000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_fake.loads, 0);
}

TEST_F(SelfCheck, PollAndFlushDoNothingWhileNetplayIsActive)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    // Without the present the load stays pending after the recording ends at frame 904, which is
    // the state in which a poll or a flush would otherwise be most likely to act.
    g_fake.present = 0;
    run_frames(905); // recording is over: a load waits for the present
    ASSERT_EQ(psx_selfcheck_replay_input(), 1);
    g_fake.netplay = 1;
    psx_selfcheck_flush_load();
    psx_selfcheck_poll(&g_cpu, kGuestPc);
    EXPECT_EQ(g_fake.loads, 0);
    EXPECT_EQ(psx_selfcheck_enabled(), 1) << "only the frame step turns it off";
}

// ---- Pads ----

TEST_F(SelfCheck, RecordedPadsDriveTheReSimulation)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    run_frames(900); // the window is open: the next frame's poll takes the snapshot
    // Noted before the snapshot but after the window opened, so both pads go into record 0. The
    // arguments are slot, buttons, four stick bytes and type.
    psx_selfcheck_note_pad(0, 0xFFEF, 1, 2, 3, 4, 1);
    psx_selfcheck_note_pad(1, 0xBFFF, 0x80, 0x80, 0x80, 0x80, 7);
    psx_selfcheck_note_pad(8, 0x0000, 0, 0, 0, 0, 0); // no such slot
    run_frames(4);                                   // records 0 to 3, then the load
    ASSERT_EQ(psx_selfcheck_replay_input(), 1) << "the recorded pads now drive the ports";
    g_fake.applied.clear();
    // The load at the end of frame 904 went back to the snapshot, so frame 905 is record 0 again
    // and has to apply exactly the two pads kept for it.
    run_frames(1); // re-simulates record 0
    ASSERT_EQ(g_fake.applied.size(), 2u);
    EXPECT_EQ(g_fake.applied[0].first, 0);
    EXPECT_EQ(g_fake.applied[0].second.buttons, 0xFFEF);
    EXPECT_EQ(g_fake.applied[0].second.sticks[3], 4);
    EXPECT_EQ(g_fake.applied[0].second.type, 1);
    EXPECT_EQ(g_fake.applied[1].first, 1);
    EXPECT_EQ(g_fake.applied[1].second.type, 0) << "types above 3 are applied as digital";
    g_fake.applied.clear();
    run_frames(1);
    EXPECT_TRUE(g_fake.applied.empty()) << "the staging slots were cleared after record 0";
}

TEST_F(SelfCheck, PadsAreKeptOnlyWhileAWindowSnapshotsOrRecords)
{
    start({{"PSX_RB_SELFCHECK_PRIME", "0"}});
    run_frames(899);
    psx_selfcheck_note_pad(0, 0x1234, 0, 0, 0, 0, 0); // armed: not kept
    // Opens the window at 900, then takes the snapshot and records frame 0 in frame 901. The pad
    // noted at 899 must not have found its way into that record.
    run_frames(2);
    g_fake.applied.clear();
    // Frames 902 to 906: the rest of the recording, the load, and records 0 and 1 of the first
    // pass. Record 0 is the one an early pad would have landed in.
    run_frames(4 + 1);
    EXPECT_TRUE(g_fake.applied.empty());
}

// ---- Generated input ----

TEST_F(SelfCheck, MashWordsFollowTheGeneratorFrameByFrame)
{
    start({{"PSX_RB_SELFCHECK_MASH", "1"}});
    // xorshift32 from 12,648,430 at rate 75, worked by hand through the draw rules.
    const u16 expected[] = {0x7F7F, 0x7F7F, 0xFCBF, 0xFCBF, 0xFCBF, 0xFCBF,
                            0xF9FF, 0xF9FF, 0xF9FF, 0xF9FF, 0xFFFF, 0xF77F};
    u16 word = 0;
    ASSERT_EQ(psx_selfcheck_mash_override(&word), 1);
    EXPECT_EQ(word, 0xFFFF) << "no change before a new frame";
    for (const u16 want : expected) {
        psx_selfcheck_finish_frame(0);
        ASSERT_EQ(psx_selfcheck_mash_override(&word), 1);
        EXPECT_EQ(word, want);
        // Asking again within a frame must not advance the generator, or the input would depend on
        // how often the pad is read and not only on the seed.
        ASSERT_EQ(psx_selfcheck_mash_override(&word), 1);
        EXPECT_EQ(word, want) << "one word per frame";
    }
}

TEST_F(SelfCheck, MashPressesOnlyItsButtonsAndRepeatsWithItsSeed)
{
    const auto words = [this](const char *seed) {
        psx_selfcheck_reset_for_tests();
        start({{"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_MASH_SEED", seed}});
        std::vector<u16> out;
        // Stays below frame 900, so no window opens and the generator is never replaced by
        // recorded pads.
        for (int f = 0; f < 800; ++f) {
            psx_selfcheck_finish_frame(0);
            u16 word = 0;
            psx_selfcheck_mash_override(&word);
            out.push_back(word);
        }
        return out;
    };
    const std::vector<u16> a = words("99"), b = words("99"), c = words("100");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    u16 allowed = 1u << 3;
    // Adds up to bits 3 to 15, the value 0xFFF8, so the check below fails if bit 0, 1 or 2 is ever
    // pressed.
    for (const int bit : {4, 6, 7, 5, 12, 13, 14, 15, 10, 11, 8, 9}) allowed = static_cast<u16>(allowed | (1u << bit));
    bool start_seen = false;
    for (const u16 w : a) {
        // ~w is computed as an int with its upper bits set; the cast cuts it back to the 16 button
        // bits.
        EXPECT_EQ(static_cast<u16>(~w) & ~allowed, 0) << std::hex << w;
        // Bit 3 is tracked on its own to show that it does get pressed within the 800 frames and
        // is not merely allowed.
        start_seen = start_seen || !(w & (1u << 3));
    }
    EXPECT_TRUE(start_seen);
}

TEST_F(SelfCheck, MashNeverActsWhileRecordedPadsDriveTheGame)
{
    start({{"PSX_RB_SELFCHECK_MASH", "1"}, {"PSX_RB_SELFCHECK_PRIME", "0"}});
    // A marker value: when the override returns 0 it must also leave the caller's word as it was.
    u16 word = 0x5555;
    g_fake.present = 0;
    run_frames(905); // recording done, load waits for the present
    ASSERT_EQ(psx_selfcheck_replay_input(), 1);
    EXPECT_EQ(psx_selfcheck_mash_override(&word), 0);
    EXPECT_EQ(word, 0x5555);
    g_fake.present = 1;
    run_frames(1); // loads: re-simulating
    ASSERT_EQ(psx_selfcheck_resim_active(), 1);
    ASSERT_EQ(psx_selfcheck_replay_input(), 1);
    EXPECT_EQ(psx_selfcheck_mash_override(&word), 0);
    EXPECT_EQ(word, 0x5555);
    psx_selfcheck_reset_for_tests();
    // start() only sets variables, so the mash switch from the first half would otherwise still be
    // on.
    unsetenv("PSX_RB_SELFCHECK_MASH");
    start();
    EXPECT_EQ(psx_selfcheck_mash_override(&word), 0) << "mash off";
}

} // namespace
