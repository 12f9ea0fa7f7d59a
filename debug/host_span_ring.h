/* Host-time rings of the diagnostics: spans of slow host operations and a stamp per presented
 * frame, written lock-free by any thread. Plain C. */
#ifndef PSX_HOST_SPAN_RING_H
#define PSX_HOST_SPAN_RING_H

#include "core/psx_types.h"
#include "disc/cdrom_hooks.h"

PSX_EXTERN_C_BEGIN

/* The span kind of one disc sector read, HOST_SPAN_DISC_READ, is the disc reader's
 * (disc/cdrom_hooks.h). */
#define HOST_SPAN_RING_ENTRIES 65536u
#define HOST_FRAME_RING_ENTRIES 131072u

typedef struct HostSpanRecord {
    u64 start;    /* host-clock microseconds */
    u32 duration; /* microseconds, capped at 0xFFFFFFFF */
    u32 frame;    /* the frame of the last frame stamp */
    u32 value;
    u16 kind;
    u16 on_emu_thread; /* recorded by the thread that stamps frames */
} HostSpanRecord;

/* Microseconds of the monotonic clock since the first reading of the process. */
u64 host_clock_us(void);
/* The current host time in microseconds: the start stamp for host_span_end. */
u64 host_span_begin(void);
/* Records one span of that kind from start to now; spans shorter than 50 us, or that end before
 * they begin, are dropped. */
void host_span_end(int kind, u64 start, u32 value);
/* Records one span the caller measured; spans shorter than 50 us are dropped. */
void host_span_record(int kind, u64 start, u64 duration, u32 value);
u64 host_span_total(void);
/* 1 and a copy of the span of that sequence while the ring still holds it and no writer holds its
 * slot; 0 otherwise. */
int host_span_get(u64 index, HostSpanRecord *out);
const char *host_span_kind_name(int kind);

/* Once per presented frame, from the emulation thread: the frame number and two values of the
 * caller (the host frame passes the interpreted-instruction count and 0). */
void host_frame_stamp(u32 frame, u32 value1, u32 value2);
u64 host_frame_stamp_total(void);
/* 1 and the stamp of that sequence while it is present and readable; each pointer may be null. */
int host_frame_stamp_get(u64 index, u32 *frame, u64 *time_us, u32 *value1, u32 *value2, u32 *page_faults,
                         u32 *read_kib);

#define HOST_SAMPLER_RING_ENTRIES 1048576u

/* One sample of the host sampling profiler: the sampled host address, the frame and the pass. */
typedef struct HostProfileSample {
    u64 address;
    u32 frame;
    u16 pass;
    u16 reserved;
} HostProfileSample;

/* The host sampling profiler is not present: these answer "unsupported" and "no sample". */
void host_sampler_start(void);
int host_sampler_supported(void);
u64 host_sampler_seq(void);
u64 host_sampler_image_base(void);
int host_sampler_get(u64 index, HostProfileSample *out);

PSX_EXTERN_C_END

#endif
