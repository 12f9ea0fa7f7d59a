/* The audio trace: frame counts and levels at four taps along the audio path, a ring of audio
 * events for the debug server, and pump statistics. Emulation thread only. Plain C. */
#ifndef PSX_AUDIO_TRACE_H
#define PSX_AUDIO_TRACE_H

#include <stdio.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Taps. */
#define AUDIO_TAP_SPU_OUTPUT 0u /* the SPU's output, after the PCM overlay */
#define AUDIO_TAP_CD_PUSH 1u    /* CD-audio frames pushed into the SPU */
#define AUDIO_TAP_HOST 2u       /* host output */
#define AUDIO_TAP_VOICE_SUM 3u  /* the SPU's clamped voice sum */
#define AUDIO_TRACE_TAPS 4u

#define AUDIO_TRACE_EVENT_ENTRIES (1u << 19)

/* Event types (value, extra). */
#define AUDIO_EVENT_SPU_WRITE 1u  /* register address, value */
#define AUDIO_EVENT_PUMP 2u       /* frames, queued bytes or fill in ms */
#define AUDIO_EVENT_PUMP_SKIP 3u  /* queued bytes */
#define AUDIO_EVENT_UNDERRUN 4u   /* count, 0 legacy queue or 1 buffer */
#define AUDIO_EVENT_MUTE 5u
#define AUDIO_EVENT_UNMUTE 6u
#define AUDIO_EVENT_CD_PUSH 7u    /* guest cycle (low 32 bits), frames buffered */
#define AUDIO_EVENT_FF_DISCARD 10u /* frames discarded while fast-forwarding */

typedef struct AudioTraceEvent {
    u64 sequence;   /* 0 for the first event after a reset */
    u64 tap0_frames; /* frames counted on tap 0 when the event was logged */
    u32 frame;      /* the frame last noted with audio_trace_note_frame */
    u16 type;
    u16 reserved;
    u32 value;
    u32 extra;
} AudioTraceEvent;

typedef struct AudioTraceStats {
    u64 tap_frames[AUDIO_TRACE_TAPS];
    u64 tap_nonzero_frames[AUDIO_TRACE_TAPS];
    u64 tap_loud_frames[AUDIO_TRACE_TAPS]; /* larger absolute sample above 256 */
    s32 tap_peak[AUDIO_TRACE_TAPS];
    u64 pump_calls;
    u64 pump_skips;
    u64 underruns;
    u32 queue_high_water;
    u32 queue_low_water; /* 0 until a pump was logged */
    u64 mute_events;
    u64 unmute_events;
    u64 events_recorded;
} AudioTraceStats;

/* Clears taps, events and counters (tap rates stay). */
void audio_trace_init(void);
/* Ignored for a tap above 3 or a rate of 0. */
void audio_trace_set_tap_rate(u32 tap, u32 rate);
/* 44,100 for an unknown tap. */
u32 audio_trace_tap_rate(u32 tap);
void audio_trace_note_frame(u32 frame);
/* Counts count interleaved stereo frames on a tap; ignored for a null pointer, count <= 0 or a
 * tap above 3. */
void audio_trace_pcm(u32 tap, const s16 *frames, int count);
/* Appends an event; pumps, skips, underruns, mutes and unmutes are also counted. */
void audio_trace_event(u32 type, u32 value, u32 extra);
/* Null records are ignored. */
void audio_trace_get_stats(AudioTraceStats *out);
/* Frames counted on a tap, 0 for an unknown one. */
u64 audio_trace_tap_total(u32 tap);
u64 audio_trace_events_total(void);
/* Copies the newest min(n, recorded, ring size) events, oldest first; answers how many. */
u32 audio_trace_events_get(AudioTraceEvent *out, u32 n);
/* Opens the file a dump writes to; null when refused. */
typedef FILE *(*AudioTraceFileOpener)(const char *path);
/* Writes frames of a tap as a WAV file opened through open_file, which is called only once there is
 * something to write. No sample ring is kept, so nothing is written: always -1. */
int audio_trace_dump_wav(u32 tap, AudioTraceFileOpener open_file, const char *path, s64 start, s64 count);

PSX_EXTERN_C_END

#endif
