/* The guest cycle profile: a sampling profiler in guest time. The cycle model calls the sampler
 * every sample period of guest cycles; each sample says where the guest was and how many periods
 * it stands for. Emulation thread only. Plain C. */
#ifndef PSX_GUEST_CYCLE_PROFILE_H
#define PSX_GUEST_CYCLE_PROFILE_H

#include <stdio.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_GCP_DEFAULT_PERIOD 4096u
#define PSX_GCP_CAPACITY 524288u

/* Flag bit: the guest was inside an exception. */
#define PSX_GCP_IN_EXCEPTION 1u

typedef struct GuestCycleSample {
    u64 cycle;
    u32 frame;
    u32 block;
    u32 fn;
    u32 ra;
    u32 native;
    u32 disp;
    u32 weight;
    u8 phase;
    u8 flags;
} GuestCycleSample;

/* The dispatch-tracking word the samples read beside the last logged function entry
 * (g_psx_last_fn_entry of debug/debug_recorders.h): the last block, 0 unless compiled game code
 * writes it. */
extern u32 g_psx_last_block;

/* Reads PSX_GCP_PERIOD (C notation; unset or empty: 4,096; 0: sampling off), hands the period and
 * the sampler to the cycle model and answers the period. The debug server installs it when it
 * starts listening: only its commands read the samples. */
u32 guest_cycle_profile_install(void);
/* Takes the sampler back from the cycle model; the samples taken stay readable. */
void guest_cycle_profile_uninstall(void);
/* The sampler the cycle model calls: one sample standing for `weight` periods. */
void guest_cycle_profile_sample(u64 cycle, u32 weight);

u32 guest_cycle_profile_period(void);
u64 guest_cycle_profile_total(void);
u32 guest_cycle_profile_capacity(void);
/* The oldest sequence still held. */
u64 guest_cycle_profile_oldest(void);
/* 1 and the sample when seq is held; 0 otherwise. */
int guest_cycle_profile_get(u64 seq, GuestCycleSample *out);
/* Writes the held samples whose frame lies in frame_lo..frame_hi (unsigned: all ones means no
 * upper bound) as CSV to the caller's open file, which the caller closes; rows and weight (each
 * may be null) receive the row count and weight sum. 0 for a null file or a failed write. */
int guest_cycle_profile_write_csv(FILE *file, u64 frame_lo, u64 frame_hi, u64 *rows, u64 *weight);

PSX_EXTERN_C_END

#endif
