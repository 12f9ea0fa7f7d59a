/* The BIOS boot-phase report: one line on standard output that sums the interpreter's dispatch
 * counts by BIOS region (kernel, the shell's RAM copy, its tail, the rest) when the game's entry is
 * reached, or at exit when it never was. Plain C. */
#ifndef PSX_BIOS_PHASE_REPORT_H
#define PSX_BIOS_PHASE_REPORT_H

#include <stddef.h>

#include "core/psx_types.h"
#include "exec/dirty_ram_dispatch.h"

PSX_EXTERN_C_BEGIN

/* Places, in index order: below 0x10000, the shell's RAM copy 0x30000..0x5AFFF, its tail
 * 0x5B000..0x97FEF, everything else. */
enum {
    BIOS_PHASE_KERNEL = 0,
    BIOS_PHASE_SHELL = 1,
    BIOS_PHASE_SHELL_TAIL = 2,
    BIOS_PHASE_OTHER = 3,
    BIOS_PHASE_PLACES = 4
};

typedef struct BiosPhaseCounts {
    u64 hits[BIOS_PHASE_PLACES];
    u32 pcs[BIOS_PHASE_PLACES];
    u32 lo[BIOS_PHASE_PLACES];
    u32 hi[BIOS_PHASE_PLACES];
} BiosPhaseCounts;

/* The first call hooks the game's entry and registers the exit line with atexit (its result is
 * answered); later calls answer 1 and do nothing. */
int bios_phase_report_install(void);
/* The place of a physical address. */
int bios_phase_place(u32 physical);
/* Clears out and sums the live entries of the table into it (a null table leaves it cleared). */
void bios_phase_count_table(const DirtyRamPcEntry *table, int count, BiosPhaseCounts *out);
/* The report line without a line feed: the long form with counts, the short one without; a null
 * end reads "?". Answers its length, or -1 with buf emptied when buf is null, size is 0 or the line
 * does not fit. */
int bios_phase_format(char *buf, size_t size, const char *end, u64 frame, const BiosPhaseCounts *counts);
/* Lines printed so far. */
int bios_phase_report_lines(void);

PSX_EXTERN_C_END

#endif
