// Stand-ins for the clock services that traps, the scheduler, the BIOS call emulation and
// interrupt delivery use, until cycle accounting lands: time stands still.
#include "core/data_shards.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"

u32 g_psx_gcs_recip_q16 = 0x10000;
u32 g_psx_gcs_frac = 0;
s32 g_psx_guest_time_frozen = 0;
static u64 s_cycles = 0;
void psx_advance_cycles(u32 n) { s_cycles += n; }
u64 psx_get_cycle_count(void) { return s_cycles; }
void psx_cycles_flush_pending(void) {}
void psx_cycles_drop_pending_after_escape(void) {}
u32 interrupts_service_scheduled_events(void) { return 0; }
void interrupts_note_dispatch(void) {}
void ds_note_thread_switch(void) {}
