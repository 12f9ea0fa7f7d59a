/* When a stereo pair costs more than a frame allows: skip the pair on some frames and keep showing
 * the last one, letting a probe pair through now and then to re-measure. Host time in milliseconds.
 * Plain C; every function accepts a null policy and then does nothing (or answers 0). */
#ifndef PSX_STEREO_SHEDDING_H
#define PSX_STEREO_SHEDDING_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct StereoShedPolicy {
    s32 enabled;
    double budget_ms;  /* never negative */
    double probe_ms;   /* the longest streak in time before a probe */
    u32 max_streak;    /* the most frames shed in a row before a probe */
    double hysteresis; /* shedding ends below budget x hysteresis */
    double avg_ms;     /* moving average of the pair cost */
    s32 shedding;
    s32 probe;         /* the next noted pair is a probe */
    u32 streak;        /* frames shed since the streak or the last probe began */
    u64 streak_start_ms;
    u64 last_pair_ms;
    s32 last_pair_valid;
    u64 pairs_noted;
    u64 sheds_total;
} StereoShedPolicy;

/* Clears the record and sets the defaults (on, 8 frames, 250 ms, hysteresis 0.9). */
void stereo_shed_policy_init(StereoShedPolicy *policy);
/* Applies PSX_STEREO_SHED, PSX_STEREO_SHED_PROBE_MS, PSX_STEREO_SHED_MAX_STREAK and
 * PSX_STEREO_SHED_HYSTERESIS, each only when set. */
void stereo_shed_policy_configure_from_env(StereoShedPolicy *policy);
/* Stores max(ms, 0) as the budget and answers it. */
double stereo_shed_policy_set_budget(StereoShedPolicy *policy, double ms);
/* Forgets the measurements (the last pair time and the total sheds stay). */
void stereo_shed_policy_reset(StereoShedPolicy *policy);
/* 1 to skip the pair this frame. */
int stereo_shed_policy_should_shed(StereoShedPolicy *policy, u64 now_ms);
/* The cost of a pair that was rendered, published or not. */
void stereo_shed_policy_note_pair(StereoShedPolicy *policy, u64 now_ms, int published, double ms);
u32 stereo_shed_policy_streak_sheds(const StereoShedPolicy *policy);
/* How long the current streak has lasted (at most 0xFFFFFFFF), 0 when not shedding. */
u32 stereo_shed_policy_streak_ms(const StereoShedPolicy *policy, u64 now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy *policy);
/* The age of the last published pair, 0 without one. */
u64 stereo_shed_policy_pair_age_ms(const StereoShedPolicy *policy, u64 now_ms);

PSX_EXTERN_C_END

#endif
