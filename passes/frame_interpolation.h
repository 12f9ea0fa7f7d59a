/* Temporal blending's timing: the schedule of the presents between two guest frames (when each is
 * due and at which blend fraction) and the tracker of which presents carry a new guest frame.
 * Times in performance-counter ticks. Plain C; a null record is ignored or answers 0. */
#ifndef PSX_FRAME_INTERPOLATION_H
#define PSX_FRAME_INTERPOLATION_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct FrameInterpolationSchedule {
    double anchor;      /* end of the last phase: where the next starts when presentation keeps up */
    double next;        /* the next present */
    double phase_start;
    double phase_end;
    double interval;    /* ticks per output frame; <= 0 = no schedule */
    double fraction_lo; /* blend fraction at the phase start */
    double fraction_hi; /* and at its end */
} FrameInterpolationSchedule;

typedef struct FrameFlipTracker {
    u32 vblanks;     /* since the last new guest frame */
    u32 repeat;      /* VBlanks per guest frame, 1 ... 4 */
    u32 frames_seen; /* stops at 0xFFFFFFFF */
} FrameFlipTracker;

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *sched);
/* Starts the phase of one source frame: 1 and the present interval (interval may be null), or 0
 * after resetting the record when the rates or the tick rate cannot make a schedule. */
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *sched, u64 now, u64 ticks_per_second,
                                             double source_hz, double output_hz, double fraction_lo,
                                             double fraction_hi, double *interval);
/* The same with the fractions 0 and 1. */
int frame_interpolation_schedule_begin(FrameInterpolationSchedule *sched, u64 now, u64 ticks_per_second,
                                       double source_hz, double output_hz, double *interval);
/* 1 with the time and blend fraction of the phase's next present; 0 when the phase has none left. */
int frame_interpolation_schedule_next(FrameInterpolationSchedule *sched, u64 now, u64 *when, float *fraction);
/* 1 with its time when a present is due by now (and not after limit), skipping older ones. */
int frame_interpolation_schedule_due(FrameInterpolationSchedule *sched, u64 now, u64 *when, u64 limit);
/* Moves on by one present interval. */
void frame_interpolation_schedule_consume(FrameInterpolationSchedule *sched);
/* The phase end rounded to a tick; 0 without one. */
u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule *sched);

void frame_flip_tracker_reset(FrameFlipTracker *tracker);
/* Once per captured present: the VBlanks since the last new frame, and the blend fractions (lo, hi)
 * this present spans of the guest frame (lo, hi may be null). */
u32 frame_flip_tracker_vblank(FrameFlipTracker *tracker, int new_frame, double *lo, double *hi);
/* 1 when the present carries a new guest frame: resized, no history, changed, or the origin moved. */
int frame_flip_is_new_frame(int resized, int history_invalid, int changed, s32 x, s32 y, s32 prev_x, s32 prev_y);

PSX_EXTERN_C_END

#endif
