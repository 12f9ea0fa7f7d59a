/* High-level emulation of BIOS calls: six event services of the B0 table served in the host,
 * and the boot skip that returns at once from the BIOS shell. Plain C: the compiled BIOS calls
 * the hook. */
#ifndef PSX_BIOS_HLE_H
#define PSX_BIOS_HLE_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxBiosHlePlanInputs {
    u32 hle_requested;
    u32 keep_intro;
    u32 fast_boot;
    u32 has_deliver_event_anchor;
    u32 has_shell_entry_anchor;
    u32 game_entry_known;
} PsxBiosHlePlanInputs;

typedef struct PsxBiosHlePlanOutputs {
    u32 call_hle;
    u32 boot_skip;
    u32 kernel_call_tier_unavailable;
    u32 boot_skip_unavailable;
} PsxBiosHlePlanOutputs;

enum { PSX_HLE_PASSED = 0, PSX_HLE_HANDLED = 1, PSX_HLE_BOOT_SKIP = 2 };

#define PSX_HLE_RING_ENTRIES 16384u
typedef struct PsxHleRingEntry {
    u64 seq;
    u64 first_cycle;
    u64 last_cycle;
    u32 vector;
    u32 function;
    u32 a[4];
    u32 ra;
    u32 result;
    u32 repeat;
    u32 current_tcb;
    u8 outcome;
    u8 in_exception;
} PsxHleRingEntry;

/* The hook the compiled BIOS calls at kernel-call vectors and at the shell entry; null when
 * neither shortcut is on. A non-zero answer means the call is done (result in v0). */
extern int (*g_psx_bios_hle_hook)(CPUState *cpu, u32 vector);

/* The recorder of BIOS calls (table vector 0xA0/0xB0/0xC0, function number, the function's address
 * in the kernel's table or 0, a0-a3, ra), installed from above; null records nothing. With a
 * recorder the compiled BIOS passes every call through bios_hle_dispatch, which records it and,
 * with neither shortcut on, lets it run. */
typedef void (*PsxBioscallRecordFn)(u32 table, u32 index, u32 function, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
void psx_bios_hle_set_call_recorder(PsxBioscallRecordFn recorder);
PsxBioscallRecordFn psx_bios_hle_call_recorder(void);

/* The shortcuts the inputs ask for and the image's anchors allow, configured; the outputs also say
 * which shortcut was asked for but cannot be had (the host reports it). */
PsxBiosHlePlanOutputs psx_bios_hle_plan(const PsxBiosHlePlanInputs *inputs);
void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
int psx_bios_hle_boot_turbo_active(void);
const char *psx_bios_hle_backend_name(void);
u64 psx_hle_ring_seq(void);
const PsxHleRingEntry *psx_hle_ring_entry(u64 seq);
/* Empties the call ring (sequence 0); for tests that fold calls from a known state. */
void psx_hle_ring_reset(void);
/* Test-only: appends a record as it stands, its seq set to the running total. */
void psx_hle_ring_seed(const PsxHleRingEntry *entry);
int bios_hle_dispatch(CPUState *cpu, u32 vector);

PSX_EXTERN_C_END

#endif
