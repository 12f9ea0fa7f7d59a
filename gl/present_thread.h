/* The present thread: takes the swap of finished frames off the thread that draws them. The
 * drawing side draws each frame into one of 2 to 4 swap slots, hands it over with an opaque
 * payload and goes on at once in the next free slot; the present thread presents the handed-over
 * slots in order with a context of its own and leaves an opaque result per slot, which the drawing
 * side collects when it reuses that slot. Nothing here knows OpenGL: the context binder, the
 * presenter and the disposer of results are callbacks. One drawing thread calls pt_submit,
 * pt_current and pt_drain; any thread may read the statistics. Plain C. */
#ifndef PSX_GL_PRESENT_THREAD_H
#define PSX_GL_PRESENT_THREAD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PT_MIN_SLOTS 2
#define PT_MAX_SLOTS 4

enum { PT_SLOT_FREE = 0, PT_SLOT_DRAWING = 1, PT_SLOT_QUEUED = 2, PT_SLOT_PRESENTING = 3 };

/* bind 1: make the present context current on the calling thread, nonzero = success;
 * bind 0: release it (the result is ignored). */
typedef s32 (*PtContextFn)(void *user, s32 bind);
typedef u64 (*PtPresentFn)(void *user, u32 slot, u64 payload);
typedef void (*PtDisposeFn)(void *user, u64 result);

typedef struct PtConfig {
    s32 slot_count; /* 2 to 4 */
    PtContextFn context;
    PtPresentFn present;
    PtDisposeFn dispose; /* optional */
    void *user;
} PtConfig;

typedef struct PtStats {
    u64 submits;
    u64 presents;
    u64 submit_waits; /* hand-overs that found no free slot */
    u64 submit_wait_ns;
    u64 present_ns_total;
    u64 present_ns_max;
    s32 slot_count;
    s32 deepest_queue;
} PtStats;

/* 1 when the thread runs with its context bound; 0 when already running, for a null config, a
 * missing context or present callback, a slot count outside 2..4, a thread that cannot be made,
 * or a context callback that reported failure (the thread is joined; nothing runs). */
int pt_start(const PtConfig *config);
/* Presents what is queued, disposes every uncollected result, releases the thread's context and
 * joins it. Nothing when not running. */
void pt_stop(void);
/* Hands the current slot over with payload and returns the next slot to draw into, waiting while
 * none is free; -1 when not running. The reused slot's result goes to *result when given, else to
 * the dispose callback; *wait_ns receives the time waited. Both outputs may be null. */
int pt_submit(u64 payload, u64 *result, u64 *wait_ns);
/* Returns when nothing is queued or being presented; nothing when not running. */
void pt_drain(void);
/* The slot the drawing side draws into, or -1 when not running. */
int pt_current(void);
int pt_running(void);
/* All zero when never started; nothing for a null pointer. */
void pt_get_stats(PtStats *out);

PSX_EXTERN_C_END

#endif
