/* Resampling audio buffer: carries the SPU's 44,100 Hz frames to the audio device's rate through a
 * polyphase windowed-sinc filter whose ratio a rate controller trims so that the fill level stays
 * near a target, absorbing the drift between the guest's clock and the sound card's.
 *
 * Pure computation, no SDL. rab_push runs on the emulation thread and rab_pull on the audio thread;
 * the caller keeps them apart with the audio device's lock. The statistics are relaxed atomics so
 * that other threads may read them without the lock.
 *
 * Plain C. */
#ifndef PSX_MEDIA_RESAMPLE_BUFFER_H
#define PSX_MEDIA_RESAMPLE_BUFFER_H

#include "core/psx_types.h"

#ifdef __cplusplus
#include <atomic>
#define PSX_RAB_ATOMIC(type) std::atomic<type>
#else
#define PSX_RAB_ATOMIC(type) type
#endif

PSX_EXTERN_C_BEGIN

typedef struct RabConfig {
    int channels;             /* 1 or 2 */
    double input_rate;        /* Hz */
    double output_rate;       /* Hz */
    int taps;                 /* even, at least 4 */
    int phases;               /* at least 16 */
    double target_ms;         /* fill the controller aims for */
    double capacity_floor_ms; /* the ring holds at least this much */
    double kp;                /* proportional gain */
    double ki;                /* integral gain */
    double correction_limit;  /* |ratio correction| never exceeds this */
    double smoothing_ms;      /* error smoothing time constant */
    double slew_percent_per_s;
    double dead_band_ms;
} RabConfig;

typedef struct Rab {
    RabConfig config;
    int half;            /* taps / 2 */
    float *filter;       /* phases x taps coefficients */
    float *ring;         /* capacity x channels samples, full scale 1.0 */
    u32 capacity;        /* frames */
    u64 written;         /* frames ever written */
    double read_pos;     /* input frames, fractional */
    double step;         /* input frames per output frame */
    double smoothed_error;
    double correction;   /* applied ratio correction */
    double integral;
    double gain;         /* output gain, ramped 0..1 */
    int primed;
    float last[2];       /* last output value per channel */
    PSX_RAB_ATOMIC(u64) frames_pushed;
    PSX_RAB_ATOMIC(u64) frames_pulled;
    PSX_RAB_ATOMIC(u64) underruns;
    PSX_RAB_ATOMIC(u64) overflows;
    PSX_RAB_ATOMIC(double) last_fill_ms;
    PSX_RAB_ATOMIC(double) last_correction;
} Rab;

/* rab_init results. */
enum {
    RAB_OK = 0,
    RAB_ERR_NULL = 1,
    RAB_ERR_CHANNELS = 2,
    RAB_ERR_TAPS = 3,
    RAB_ERR_PHASES = 4,
    RAB_ERR_RATE = 5,
    RAB_ERR_FILTER_MEMORY = 6,
    RAB_ERR_RING_MEMORY = 7
};

void rab_config_defaults(RabConfig *config);
/* Builds the filter, allocates the ring and resets the state. Answers one of the results above. A
 * zero-filled Rab may be passed; an initialised one must be freed first. */
int rab_init(Rab *rab, const RabConfig *config);
void rab_free(Rab *rab);
double rab_fill_ms(const Rab *rab);
/* Appends count interleaved frames; when the ring is full the oldest frames are given up and counted
 * as overflows. */
void rab_push(Rab *rab, const s16 *frames, int count);
/* Produces count interleaved frames. Allocates nothing. */
void rab_pull(Rab *rab, s16 *destination, int count);
/* After a fast-forward sink: re-primes when the fill is below the target and resets the controller. */
void rab_resume_after_sink(Rab *rab);
/* frames pushed, frames pulled, underruns, overflows (u64), last fill ms, last correction (double). */
typedef struct RabStats {
    u64 frames_pushed;
    u64 frames_pulled;
    u64 underruns;
    u64 overflows;
    double last_fill_ms;
    double last_correction;
} RabStats;
void rab_get_stats(const Rab *rab, RabStats *out);

PSX_EXTERN_C_END

#endif
