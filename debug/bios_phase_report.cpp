// The BIOS boot-phase line. The counts are taken at the game-entry hook, which runs before the
// interpreter folds and clears its table, so they cover the boot alone.
#include "debug/bios_phase_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/frame_count.h"
#include "core/game_started.h"
#include "exec/fntrace.h"

namespace {

// Sums the interpreter's dispatch counts per address range and prints them as one line. Installing
// sets two triggers, the game-entry hook and an exit handler, and the line count they share lets
// the exit handler stay silent once a line is out. Both triggers normally walk the claimed table
// chunks into a zeroed tally that the formatter turns into text; a start latched without the entry
// hook gets the short form with no counts. The classifying and summing steps can also be called on
// a plain table.
constexpr u32 kPhysMask = 0x1FFFFFFFu;
// Added to an address in the shell's RAM copy it gives the ROM address printed in the line:
// 0x30000 becomes 0x1FC18000.
constexpr u32 kShellRomOffset = 0x1FBE8000u;
constexpr size_t kLineCapacity = 384;

bool s_installed = false;
int s_lines = 0;

// Adds to what out already holds, so that several chunks build one tally; the caller has to zero
// it before the first chunk.
void add_entries(const DirtyRamPcEntry *first, u32 count, BiosPhaseCounts *out)
{
    for (u32 i = 0; first != nullptr && i < count; ++i) {
        const DirtyRamPcEntry &e = first[i];
        if (e.pc == 0 || e.hits == 0)
            continue;
        // Mirrors of one address count together: 0x80030010 and 0xA0030010 both become 0x00030010,
        // a shell address.
        const u32 phys = e.pc & kPhysMask;
        const int place = bios_phase_place(phys);
        out->hits[place] += e.hits;
        // A zero pcs count means lo and hi hold no address yet, so the increment has to come after
        // this test.
        if (out->pcs[place] == 0) {
            out->lo[place] = out->hi[place] = phys;
        } else if (phys < out->lo[place]) {
            out->lo[place] = phys;
        } else if (phys > out->hi[place]) {
            out->hi[place] = phys;
        }
        ++out->pcs[place];
    }
}

void add_claimed_chunk(DirtyRamPcEntry *first, u32 count, void *context)
{
    add_entries(first, count, static_cast<BiosPhaseCounts *>(context));
}

void print_line(const char *end, const BiosPhaseCounts *counts)
{
    char line[kLineCapacity];
    if (bios_phase_format(line, sizeof line, end, s_frame_count, counts) < 0)
        return;
    std::printf("%s\n", line);
    std::fflush(stdout);
    // Counted only after printing: a line that could not be formatted leaves the exit handler free
    // to try again.
    ++s_lines;
}

// Only the claimed chunks of the table can hold live entries: the rest is never read.
void print_counted(const char *end)
{
    BiosPhaseCounts counts{};
    dirty_ram_pc_table_visit_claimed(add_claimed_chunk, &counts);
    print_line(end, &counts);
}

void bios_phase_on_game_entry(void)
{
    if (s_lines == 0)
        print_counted("game_entry");
}

void bios_phase_on_exit(void)
{
    if (s_lines != 0)
        return;
    // The game has started but no entry line came out, so the table may no longer hold the boot
    // alone; the short form leaves the counts out.
    if (fntrace_is_game_started())
        print_line("latch_without_entry", nullptr);
    else
        print_counted("exit_no_game_entry");
}

} // namespace

int bios_phase_report_install(void)
{
    if (s_installed)
        return 1;
    s_installed = true;
    g_fntrace_game_entry_hook = bios_phase_on_game_entry;
    return std::atexit(bios_phase_on_exit);
}

int bios_phase_place(u32 physical)
{
    if (physical < 0x10000u)
        return BIOS_PHASE_KERNEL;
    if (physical >= 0x30000u && physical <= 0x5AFFFu)
        return BIOS_PHASE_SHELL;
    if (physical >= 0x5B000u && physical <= 0x97FEFu)
        return BIOS_PHASE_SHELL_TAIL;
    return BIOS_PHASE_OTHER;
}

void bios_phase_count_table(const DirtyRamPcEntry *table, int count, BiosPhaseCounts *out)
{
    if (out == nullptr)
        return;
    *out = BiosPhaseCounts{};
    // Testing the sign before the cast keeps a negative count from becoming a huge unsigned one.
    if (count > 0)
        add_entries(table, static_cast<u32>(count), out);
}

int bios_phase_format(char *buf, size_t size, const char *end, u64 frame, const BiosPhaseCounts *counts)
{
    if (buf == nullptr || size == 0)
        return -1;
    if (end == nullptr)
        end = "?";
    int n;
    if (counts == nullptr) {
        n = std::snprintf(buf, size, "quillfern: bios phase: end=%s frame=%" PRIu64, end, frame);
    } else {
        char rom[32] = "none";
        // Without a shell entry lo and hi are still zero, and adding the offset would print an
        // address nobody ran.
        if (counts->pcs[BIOS_PHASE_SHELL] != 0)
            std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", counts->lo[BIOS_PHASE_SHELL] + kShellRomOffset,
                          counts->hi[BIOS_PHASE_SHELL] + kShellRomOffset);
        const u64 total = counts->hits[0] + counts->hits[1] + counts->hits[2] + counts->hits[3];
        n = std::snprintf(buf, size,
                          "quillfern: bios phase: end=%s frame=%" PRIu64 " disp_interp=%" PRIu64 " kernel=%" PRIu64
                          " shell=%" PRIu64 " shell_tail=%" PRIu64 " other=%" PRIu64 " shell_pcs=%u shell_rom=%s",
                          end, frame, total, counts->hits[0], counts->hits[1], counts->hits[2], counts->hits[3],
                          counts->pcs[BIOS_PHASE_SHELL], rom);
    }
    // snprintf answers the length it wanted, so n equal to size already means that the last
    // character was lost to the terminator.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return -1;
    }
    return n;
}

int bios_phase_report_lines(void) { return s_lines; }
