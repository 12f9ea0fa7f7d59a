/* The starvation ring and watchdog. This system keeps neither: every entry point does nothing and
 * the ring reads as empty. Their callers: the serial port, the debug server's poll and reply sends,
 * the host's modal loops and the cycle model. Plain C. */
#ifndef PSX_STARVATION_RING_H
#define PSX_STARVATION_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* One serial-port trace entry: type, byte, a type-specific value, CTRL, STAT and whether a byte
 * shifts. */
typedef struct StarvationRingEntry {
    u32 type, byte, extra, ctrl, stat, shifting;
} StarvationRingEntry;

void starvation_ring_record(u32 type, u32 byte, u32 extra, u32 ctrl, u32 stat, u32 shifting);
/* The host loop is alive. */
void starvation_watchdog_heartbeat(void);
/* Periodic hooks of the guest clock (every 0x10000 and 0x100000 guest cycles). */
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
void starvation_ring_dump(void);
void starvation_ring_reset(void);
/* Entries recorded: always 0. */
u64 starvation_ring_total(void);
/* 1 and the entry when held: never. */
int starvation_ring_get(u64 index, StarvationRingEntry *out);

PSX_EXTERN_C_END

#endif
