// The BIOS boot-phase line: places, counting, the two forms, and the line printed at exit by a run
// that stayed in the BIOS or whose entry line was never printed (each in a child process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/game_started.h"
#include "crash_child.h"
#include "debug/bios_phase_report.h"
#include "exec/fntrace.h"

namespace {

// The cases build small tables of program counters and hit counts, let the counter sort them into
// boot regions by physical address, and compare the formatted line character by character. entry
// zeroes the fields it does not set, and line_of turns the formatter's buffer and length into a
// string. What installing does lasts for the whole process, so the install and exit cases run in
// child processes and are judged by exit status and captured output.
DirtyRamPcEntry entry(u32 pc, u64 hits)
{
    DirtyRamPcEntry e{};
    e.pc = pc;
    e.hits = hits;
    return e;
}

std::string line_of(const char *end, u64 frame, const BiosPhaseCounts *counts)
{
    char buf[384];
    const int n = bios_phase_format(buf, sizeof buf, end, frame, counts);
    // A negative length is reported and becomes an empty string; cast to size_t it would ask for a
    // huge one.
    EXPECT_GE(n, 0);
    return n >= 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(BiosPhase, PlacesByPhysicalAddress)
{
    // Mostly the edges of each range: the kernel runs through 0xFFFF, the shell from 0x30000 to
    // 0x5AFFF and its tail up to 0x97FEF. Addresses outside these count as other, the gap between
    // kernel and shell included.
    struct Case {
        u32 phys;
        int place;
    } cases[] = {{0x0, BIOS_PHASE_KERNEL},           {0xFFFC, BIOS_PHASE_KERNEL},        {0x10000, BIOS_PHASE_OTHER},
                 {0x2FFFF, BIOS_PHASE_OTHER},        {0x30000, BIOS_PHASE_SHELL},        {0x5AFFF, BIOS_PHASE_SHELL},
                 {0x5B000, BIOS_PHASE_SHELL_TAIL},   {0x97FEF, BIOS_PHASE_SHELL_TAIL},   {0x97FF0, BIOS_PHASE_OTHER},
                 {0x1FC00000, BIOS_PHASE_OTHER}};
    for (const Case &c : cases)
        EXPECT_EQ(bios_phase_place(c.phys), c.place) << std::hex << c.phys;
}

TEST(BiosPhase, CountsTheBootByRegion)
{
    // The addresses are virtual and lose their segment bits: 0xA0000500 becomes 0x500, kernel, and
    // 0xBFC00000 becomes 0x1FC00000, other. The rows with pc 0 or no hits add nothing, so the
    // total is 7 + 5 + 13 + 8 = 33 rather than 133.
    const std::vector<DirtyRamPcEntry> table = {entry(0x80030000u, 3), entry(0x8005AFFCu, 4), entry(0x8005B000u, 5),
                                                entry(0x80020000u, 6), entry(0xBFC00000u, 7), entry(0xA0000500u, 8),
                                                entry(0, 100),         entry(0x80040000u, 0)};
    BiosPhaseCounts counts;
    bios_phase_count_table(table.data(), static_cast<int>(table.size()), &counts);
    EXPECT_EQ(counts.pcs[BIOS_PHASE_SHELL], 2u);
    EXPECT_EQ(counts.hits[BIOS_PHASE_SHELL_TAIL], 5u);
    EXPECT_EQ(counts.pcs[BIOS_PHASE_OTHER], 2u);
    EXPECT_EQ(counts.lo[BIOS_PHASE_OTHER], 0x20000u);
    EXPECT_EQ(counts.hi[BIOS_PHASE_OTHER], 0x1FC00000u);
    // shell_rom is the lowest and highest shell address moved by 0x1FBE8000: 0x30000 gives
    // 0x1FC18000 and 0x5AFFC gives 0x1FC42FFC.
    EXPECT_EQ(line_of("game_entry", 12, &counts),
              "quillfern: bios phase: end=game_entry frame=12 disp_interp=33 kernel=8 shell=7 shell_tail=5 other=13 "
              "shell_pcs=2 shell_rom=0x1FC18000-0x1FC42FFC");

    // A null table counts as empty whatever length comes with it, and the reused counts are
    // cleared rather than added to.
    bios_phase_count_table(nullptr, 5, &counts);
    EXPECT_EQ(line_of("game_entry", 0, &counts),
              "quillfern: bios phase: end=game_entry frame=0 disp_interp=0 kernel=0 shell=0 shell_tail=0 other=0 "
              "shell_pcs=0 shell_rom=none");
}

TEST(BiosPhase, ShortFormNullEndAndTooSmallBuffer)
{
    // Without counts the line stops after the frame number.
    EXPECT_EQ(line_of("latch_without_entry", 9, nullptr), "quillfern: bios phase: end=latch_without_entry frame=9");
    EXPECT_EQ(line_of(nullptr, 1, nullptr), "quillfern: bios phase: end=? frame=1");
    // Filled beforehand, so the check below shows that a line that does not fit leaves an empty
    // string, not a cut one.
    char buf[16] = "zzz";
    EXPECT_EQ(bios_phase_format(buf, sizeof buf, "game_entry", 0, nullptr), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(bios_phase_format(buf, 0, "game_entry", 0, nullptr), -1);
    EXPECT_EQ(bios_phase_format(nullptr, 64, "game_entry", 0, nullptr), -1);
}

TEST(BiosPhase, InstallHooksTheGameEntryOnce)
{
    ChildRun run;
    run_child(run, [] {
        // Cleared first, so that a hook found afterwards must come from the install.
        g_fntrace_game_entry_hook = nullptr;
        const int first = bios_phase_report_install();
        const bool hooked = g_fntrace_game_entry_hook != nullptr;
        const int second = bios_phase_report_install();
        // Two calls of the hook must still print a single line.
        g_fntrace_game_entry_hook();
        g_fntrace_game_entry_hook();
        _exit(first == 0 && hooked && second == 1 && bios_phase_report_lines() == 1 ? 0 : 1);
    });
    EXPECT_TRUE(run.exited_with(0)) << run.status;
}

TEST(BiosPhase, ExitLinePrintedOnceForARunThatNeverReachedTheGame)
{
    // Each body ends in std::exit, which runs the exit handlers; the line under test is printed
    // there unless the hook has already printed it.
    struct Case {
        const char *name;
        void (*body)();
        std::string out;
    } cases[] = {
        {"quit in the BIOS",
         [] {
             bios_phase_report_install();
             std::exit(0);
         },
         "quillfern: bios phase: end=exit_no_game_entry frame=0 disp_interp=0 kernel=0 shell=0 shell_tail=0 "
         "other=0 shell_pcs=0 shell_rom=none\n"},
        {"game started without the entry line",
         [] {
             bios_phase_report_install();
             // Marks the game as started without calling the hook, so the exit line takes the
             // short form, without counts.
             fntrace_restore_game_started(1);
             std::exit(0);
         },
         "quillfern: bios phase: end=latch_without_entry frame=0\n"},
        {"entry line already printed",
         [] {
             bios_phase_report_install();
             g_fntrace_game_entry_hook();
             std::exit(0);
         },
         "quillfern: bios phase: end=game_entry frame=0 disp_interp=0 kernel=0 shell=0 shell_tail=0 other=0 "
         "shell_pcs=0 shell_rom=none\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run;
        run_child(run, [&] {
            // The line goes to standard output: here into a file of the child's folder.
            if (!std::freopen("out.txt", "w", stdout))
                _exit(97);
            // Does not return: std::exit inside the body also flushes standard output into the
            // file that is read below.
            c.body();
        });
        EXPECT_TRUE(run.exited_with(0)) << run.status;
        EXPECT_EQ(run.read("out.txt"), c.out);
    }
}

} // namespace
