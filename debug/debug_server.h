/* The debug server's hooks into the guest machine. Plain C. */
#ifndef PSX_DEBUG_SERVER_H
#define PSX_DEBUG_SERVER_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#include "core/cpu_state.h"

/* The CPU registered with the debug server (null until one is). */
extern CPUState *debug_cpu_ptr;
extern int g_ram_read_watch_active;
/* PC of the last guest store and the guest function last entered, published by guest code. */
extern u32 g_debug_last_store_pc;
extern u32 g_debug_current_func_addr;

void debug_server_set_cpu(CPUState *cpu);
void debug_server_trace_mmio_read(u32 address, u32 value, u32 width);
void debug_server_trace_mmio_write(u32 address, u32 value, u32 width);
void debug_server_trace_ram_read_watch(u32 ram_offset, u32 value);
void parity_trace_note_write(u32 address, u32 width, u32 pc);

/* Appends a device event (interrupt line or source, value) to the device trace when armed. */
void device_trace_note(u32 source, u32 value);
/* Periodic hooks of the guest clock (every 0x10000 and 0x100000 guest cycles). */
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);

/* Appends a GPU timeline record (DMA: kind 4 at a linked-list start, 5 at its end). */
void gpu_timeline_note(u32 kind, u32 value, u32 extra);

PSX_EXTERN_C_END

#endif
