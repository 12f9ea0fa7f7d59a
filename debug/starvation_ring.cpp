// Nothing starves this system's host loop in a way worth a ring: the entry points stay so that
// their callers need no switch, and the ring reads as empty.
#include "debug/starvation_ring.h"

void starvation_ring_record(u32, u32, u32, u32, u32, u32) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_dump(void) {}
void starvation_ring_reset(void) {}
u64 starvation_ring_total(void) { return 0; }
int starvation_ring_get(u64, StarvationRingEntry *) { return 0; }
