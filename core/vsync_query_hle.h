/* The VSync-query shortcut: the game library's VSync routine called in query mode (a0 = -1) is
 * replayed without running its code, and during a CD load a call from a registered site first
 * skips guest time to the next interrupt-relevant event. Plain C. */
#ifndef PSX_VSYNC_QUERY_HLE_H
#define PSX_VSYNC_QUERY_HLE_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The routine's entry, the VBlank-counter variable, the variables holding the GPUSTAT and timer-1
 * port addresses, and the routine's cached timer-1 value (0 = not configured). */
void psx_vsync_query_hle_configure(u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                                   u32 timer1_cache_addr);
/* At the configured routine: counts the call and runs the shortcut; 1 when handled (the CPU then
 * stands at the caller's return address), 0 when the guest code must run. Other PCs: 0. */
int psx_vsync_query_hle_try(CPUState *cpu, u32 pc);
/* The same with explicit addresses, for compiled call sites. */
int psx_vsync_query_hle_enter(CPUState *cpu, u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                              u32 timer1_cache_addr);

void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
/* Answers the previous setting. */
int psx_vsync_query_hle_set_horizon_any(int on);

/* Each appends one site; 0, a duplicate or a 49th site is ignored. */
void psx_vsync_query_hle_add_event_horizon_site(u32 pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc);

/* The statistics as JSON members without braces; answers what snprintf answers. */
int psx_vsync_query_hle_stats_json(char *buffer, u32 size);
/* Hits and skipped cycles of both site kinds together; either pointer may be null. */
void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles);

/* Seam for tests and tools: whether a CD load is in progress, the next event and the CD-ROM's
 * next interrupt (each null restores the device's own). */
typedef int (*PsxVsyncLoadProbe)(void);
typedef u32 (*PsxVsyncNextEventProbe)(void);
typedef u32 (*PsxVsyncCdromIrqProbe)(u32 irq_mask);
void psx_vsync_query_hle_set_probes(PsxVsyncLoadProbe load, PsxVsyncNextEventProbe next_event,
                                    PsxVsyncCdromIrqProbe cdrom_irq);

/* Forgets the configuration, the sites and the counters and restores the initial switches and
 * the devices' own probes. */
void psx_vsync_query_hle_reset(void);

PSX_EXTERN_C_END

#endif
