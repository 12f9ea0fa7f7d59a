/* The render thread and its command ring. The emulation thread records variable-sized commands
 * into one ring; the render thread executes them in order through a callback. The ring paces the
 * producer (a bounded number of guest frames ahead, and a wait when it is full), and any code that
 * needs the OpenGL context on the emulation thread takes the render thread with rt_acquire.
 *
 * Nothing here knows OpenGL: the executor of a record, the context binder and an optional timer
 * tick come in through RtConfig. The producer-side calls (rt_start, rt_stop, rt_cmd_begin,
 * rt_cmd_commit, rt_frame_end, rt_drain, rt_acquire, rt_release) belong to one thread, the
 * emulation thread; flags and statistics may be read from any thread. Plain C. */
#ifndef PSX_GL_RENDER_THREAD_H
#define PSX_GL_RENDER_THREAD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Bit 15 of the header flags marks a frame marker (a control record, op 0). */
#define RT_FLAG_FRAME_MARKER 0x8000u
/* The smallest ring accepted; the OpenGL backend uses 32 MiB. */
#define RT_MIN_RING_BYTES (1024u * 1024u)
#define RT_ACQUIRE_EVENT_SLOTS 64

/* One record: this header, then the payload padded to a multiple of 16 bytes. */
typedef struct RtCmdHeader {
    u32 record_size;  /* bytes from this header to the next one */
    u16 op;           /* 1 and up: a command; 0: a control record (filler or frame marker) */
    u16 flags;        /* bits 0-3 belong to the command; bit 15 marks a frame marker */
    u32 payload_size; /* the payload bytes the producer asked for */
    u32 sequence;     /* one step per command record and frame marker; 0 for a filler */
} RtCmdHeader;

typedef void (*RtExecFn)(void *user, const RtCmdHeader *header, const void *payload);
/* bind 1: make the context current on the calling thread; 0: release it from the calling thread. */
typedef void (*RtContextFn)(void *user, s32 bind);
/* Returns the next deadline in monotonic ns, or 0 for none. */
typedef u64 (*RtTickFn)(void *user, u64 now_ns);

typedef struct RtConfig {
    u64 ring_bytes;       /* a power of two, at least RT_MIN_RING_BYTES */
    s32 max_frames_ahead; /* 0 or less means 1 */
    RtExecFn exec;
    RtContextFn context;
    void *user;
    RtTickFn tick; /* optional */
} RtConfig;

typedef struct RtStats {
    u64 records_committed;
    u64 bytes_committed; /* command records only, header and padding included */
    u64 frames_produced;
    u64 frames_consumed;
    u64 acquires;
    u64 releases;
    u64 oversize_refusals;
    u64 frame_waits;
    u64 ring_full_waits;
    u64 frame_wait_ns;
    u64 ring_full_wait_ns;
    u64 acquire_wait_ns;
    u64 busy_ns;
    u64 idle_ns;
    u64 high_water; /* largest head - tail after a commit, in bytes, with the tail as the producer
                       last read it (at the frame end or when short of room): at most a frame's
                       records above the true fill, never above the ring */
    s32 max_frames_ahead;
    u32 running;
    u32 held;
} RtStats;

typedef struct RtAcquireEvent {
    u64 frames_produced; /* at the acquire */
    u64 wait_ns;
    const char *name; /* a static string; "?" when none was given */
} RtAcquireEvent;

/* 1 when the thread runs; 0 (nothing started, the context stays with the caller) when already
 * running, for a null config, a missing exec or context callback, a ring below 1 MiB or not a
 * power of two, or when the ring or the thread cannot be made. The caller has the context current;
 * it passes to the render thread. */
int rt_start(const RtConfig *config);
/* Executes what is recorded (unless held), stops and joins the thread, gives the context to the
 * caller and frees the ring. Nothing when not running. */
void rt_stop(void);

/* Reserves a record and returns its payload, or null when not running, a record is already open,
 * op is 0, or the record would be larger than half the ring (counted as an oversize refusal; the
 * caller then does the work directly under rt_acquire). Waits while the ring is full. */
void *rt_cmd_begin(u16 op, u16 flags, u32 payload_bytes);
/* Publishes the reserved record; nothing when none is open. */
void rt_cmd_commit(void);
/* Appends a frame marker and waits while more than max_frames_ahead frames are unconsumed. */
void rt_frame_end(void);
/* Returns once every committed record has been executed; nothing when not running or held. */
void rt_drain(void);
/* Drains, parks the render thread and makes the context current on the caller until rt_release.
 * name is a static string naming the caller (null records "?"). Nothing when not running or
 * already held. */
void rt_acquire(const char *name);
void rt_release(void);

int rt_running(void);
int rt_held(void);
int rt_on_render_thread(void);
/* Frames produced - frames consumed - 1, never below 0. */
u64 rt_frames_ahead(void);
u64 rt_render_idle_ns(void);
u64 rt_backpressure_events(void);
/* On the render thread only: brings the tick deadline forward to deadline_ns (0 is ignored). */
void rt_tick_at(u64 deadline_ns);
u64 rt_now_ns(void);
void rt_get_stats(RtStats *out);
/* Copies the most recent acquire events, newest first; returns min(events ever, 64, max). */
int rt_acquire_events(RtAcquireEvent *out, s32 max);

PSX_EXTERN_C_END

#endif
