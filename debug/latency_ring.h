/* The per-frame latency ring: four clock stamps per host frame (input, paced, swap begin, swap end),
 * written on the presenting thread and read on the emulation thread. Plain C. */
#ifndef PSX_LATENCY_RING_H
#define PSX_LATENCY_RING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_LATENCY_RING_ENTRIES 4096u

/* The marks of latency_ring_mark. */
enum { LATENCY_MARK_PACED = 1, LATENCY_MARK_SWAP_BEGIN = 2, LATENCY_MARK_SWAP_END = 3 };

/* Stamps are ticks of the ring's clock (the summary and the dump give microseconds); stamps of 0
 * were not taken; an entry holds frame `seq` only while its seq word says so. */
typedef struct LatencyRingEntry {
    u64 input, paced, swap_begin, swap_end;
    u64 seq;
} LatencyRingEntry;

/* Opens the entry of the next host frame and stamps its input. */
void latency_ring_frame_begin(void);
/* Stamps paced (1), swap_begin (2) or swap_end (3) of the newest entry; anything else, or an empty
 * ring, does nothing. */
void latency_ring_mark(int mark);
/* The input of the frame taken again right before a low-latency present. */
void latency_ring_restamp_input(void);
/* The present mode (effective swap interval) that the presenter runs with. */
void latency_ring_set_present_mode(int mode);
/* The backend that presents: "software", "opengl" or "vulkan" (up to 15 characters; null is
 * ignored). */
void latency_ring_set_backend(const char *name);

/* Frames begun so far. */
u64 latency_ring_frames(void);
/* 1 and a copy of the entry when it still holds that frame. */
int latency_ring_entry(u64 frame, LatencyRingEntry *out);
/* The statistics over the last `window` frames (below 1: 240) as a JSON object; answers the length
 * written. A 2,048-byte buffer always suffices. */
int latency_ring_summary_json(char *buf, int size, int window);
/* The raw stamps of the last `count` frames (0 or less: 120) in microseconds relative to the first
 * written frame's input, as a JSON array; answers the length written. */
int latency_ring_dump_json(char *buf, int size, int count);

/* The counter the stamps are taken with and its ticks per second (null: the ring's own clock, the
 * CPU's time-stamp counter where the kernel keeps time with it, else the monotonic clock in
 * nanoseconds), and emptying the ring: for tests. */
typedef u64 (*LatencyRingCounter)(void);
void latency_ring_set_counter(LatencyRingCounter counter, u64 frequency);
void latency_ring_clear(void);

PSX_EXTERN_C_END

#endif
