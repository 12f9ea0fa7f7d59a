// Storage of the interpreter's diagnostic records and watch settings.
#include "exec/dirty_ram_watches.h"

#include <cstring>

#include "exec/dispatch_probe.h"

extern "C" {

// Holds settings and last-hit records as plain globals with C linkage, so that debug commands and
// the interpreter share them directly, without accessors. One function counts dispatcher entries
// towards the instruction-log freeze and another zeroes the whole set. The freeze flag itself
// lives with the instruction log, not among these globals.
DirtyRamFlowLog g_dirty_ram_flow_log;
u64 g_dirty_ram_flow_log_seq = 0;

u32 g_insn_freeze_addr = 0;
u32 g_insn_freeze_nth = 0;
u32 g_insn_freeze_count = 0;

u32 g_insn_freeze_on_target = 0;
int g_freeze_snap_valid = 0;
u32 g_freeze_snap_pc = 0;
u32 g_freeze_snap_insn = 0;
u32 g_freeze_snap_tcb = 0;
u32 g_freeze_snap_gpr[32];

u32 g_insn_gate_lo = 0;
u32 g_insn_gate_hi = 0;

u32 g_ra_load_watch = 0;
int g_ra_load_snap_valid = 0;
u32 g_ra_load_snap_pc = 0;
u32 g_ra_load_snap_insn = 0;
u32 g_ra_load_snap_before_ra = 0;
u32 g_ra_load_snap_srcaddr = 0;
u32 g_ra_load_snap_gpr[32];

u32 g_s3_smear_lo = 0;
u32 g_s3_smear_hi = 0;
u32 g_s3_smear_excl = 0;
int g_s3_smear_valid = 0;
u32 g_s3_smear_pc = 0;
u32 g_s3_smear_insn = 0;
u32 g_s3_smear_old = 0;
u32 g_s3_smear_new = 0;
u32 g_s3_smear_tgt = 0;
u32 g_s3_smear_frame = 0;

void dirty_ram_insn_freeze_note(u32 physical)
{
    // Once the log is frozen, entries are no longer counted, so the count stays at the value that
    // froze it.
    if (g_insn_freeze_addr == 0 || physical != g_insn_freeze_addr || g_insn_log_frozen) return;
    // With nth at 3, the first two entries only count and the third freezes; nth 0 or 1 freezes at
    // the first.
    if (++g_insn_freeze_count >= g_insn_freeze_nth) g_insn_log_frozen = 1;
}

void dirty_ram_watches_reset(void)
{
    g_dirty_ram_flow_log = DirtyRamFlowLog{};
    g_dirty_ram_flow_log_seq = 0;
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_freeze_on_target = 0;
    g_freeze_snap_valid = 0;
    g_freeze_snap_pc = g_freeze_snap_insn = g_freeze_snap_tcb = 0;
    std::memset(g_freeze_snap_gpr, 0, sizeof g_freeze_snap_gpr);
    g_insn_gate_lo = g_insn_gate_hi = 0;
    g_ra_load_watch = 0;
    g_ra_load_snap_valid = 0;
    g_ra_load_snap_pc = g_ra_load_snap_insn = g_ra_load_snap_before_ra = g_ra_load_snap_srcaddr = 0;
    std::memset(g_ra_load_snap_gpr, 0, sizeof g_ra_load_snap_gpr);
    g_s3_smear_lo = g_s3_smear_hi = g_s3_smear_excl = 0;
    g_s3_smear_valid = 0;
    g_s3_smear_pc = g_s3_smear_insn = g_s3_smear_old = g_s3_smear_new = g_s3_smear_tgt = g_s3_smear_frame = 0;
}

} // extern "C"
