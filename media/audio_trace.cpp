// The audio trace. The event ring lives in zero-filled storage and a reset clears only the entries
// written since the last one, so a session that logs little never touches most of its pages.
#include "media/audio_trace.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps running totals for the audio path: levels per tap, a ring of events and counters derived
// from those events. audio_trace_pcm feeds the taps, while audio_trace_event stamps each event
// with the frame last noted and the SPU tap's frame count, stores it and passes it to count_event.
// s_event_count only rises between resets and serves as sequence number, write position and
// measure of how much of the ring is filled. The mask works because the ring size is a power of
// two.
constexpr u32 kRingMask = AUDIO_TRACE_EVENT_ENTRIES - 1;
constexpr u32 kDefaultRate = 44100;
constexpr s32 kLoudLevel = 256;

struct Tap {
    u64 frames;
    u64 nonzero;
    u64 loud;
    s32 peak;
};

struct Counters {
    u64 pump_calls;
    u64 pump_skips;
    u64 underruns;
    u32 queue_high;
    u32 queue_low;
    u64 mutes;
    u64 unmutes;
};

// queue_low starts at the highest u32 so that the first pump logged replaces it whatever its fill.
constexpr Counters kFreshCounters = {0, 0, 0, 0, 0xFFFFFFFFu, 0, 0};

Tap s_taps[AUDIO_TRACE_TAPS];
u32 s_rates[AUDIO_TRACE_TAPS] = {kDefaultRate, kDefaultRate, kDefaultRate, kDefaultRate};
Counters s_counters = kFreshCounters;
u32 s_noted_frame = 0;

AudioTraceEvent s_events[AUDIO_TRACE_EVENT_ENTRIES];
u64 s_event_count = 0;

// Once the ring has wrapped, all entries are in use and the count stays at the ring size.
u32 entries_held() { return s_event_count < AUDIO_TRACE_EVENT_ENTRIES ? (u32)s_event_count : AUDIO_TRACE_EVENT_ENTRIES; }

// Widened before the abs, so -32768 gives 32768, which an s16 could not hold.
s32 magnitude(s16 sample) { return std::abs((s32)sample); }

void count_event(u32 type, u32 extra)
{
    switch (type) {
    case AUDIO_EVENT_PUMP:
        s_counters.pump_calls++;
        if (extra > s_counters.queue_high)
            s_counters.queue_high = extra;
        if (extra < s_counters.queue_low)
            s_counters.queue_low = extra;
        break;
    case AUDIO_EVENT_PUMP_SKIP:
        s_counters.pump_skips++;
        break;
    case AUDIO_EVENT_UNDERRUN:
        s_counters.underruns++;
        break;
    case AUDIO_EVENT_MUTE:
        s_counters.mutes++;
        break;
    case AUDIO_EVENT_UNMUTE:
        s_counters.unmutes++;
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

void audio_trace_init(void)
{
    std::memset(s_taps, 0, sizeof s_taps);
    s_counters = kFreshCounters;
    s_noted_frame = 0;
    // Must come before s_event_count is zeroed, because entries_held derives the range to clear
    // from it.
    std::memset(s_events, 0, sizeof(AudioTraceEvent) * entries_held());
    s_event_count = 0;
}

void audio_trace_set_tap_rate(u32 tap, u32 rate)
{
    if (tap < AUDIO_TRACE_TAPS && rate != 0)
        s_rates[tap] = rate;
}

u32 audio_trace_tap_rate(u32 tap) { return tap < AUDIO_TRACE_TAPS ? s_rates[tap] : kDefaultRate; }

void audio_trace_note_frame(u32 frame) { s_noted_frame = frame; }

void audio_trace_pcm(u32 tap, const s16 *frames, int count)
{
    if (frames == nullptr || count <= 0 || tap >= AUDIO_TRACE_TAPS)
        return;
    Tap &t = s_taps[tap];
    for (int i = 0; i < count; i++) {
        const s32 left = magnitude(frames[2 * i]);
        const s32 right = magnitude(frames[2 * i + 1]);
        // A frame is judged by its louder channel and counted once: samples -300 and 10 give 300,
        // which is both nonzero and loud, while exactly 256 is not loud.
        const s32 m = left > right ? left : right;
        t.nonzero += m > 0;
        t.loud += m > kLoudLevel;
        if (m > t.peak)
            t.peak = m;
    }
    t.frames += (u64)count;
}

void audio_trace_event(u32 type, u32 value, u32 extra)
{
    // After 524,288 events the index returns to 0 and the oldest entry is overwritten.
    AudioTraceEvent &e = s_events[s_event_count & kRingMask];
    e.sequence = s_event_count;
    e.tap0_frames = s_taps[AUDIO_TAP_SPU_OUTPUT].frames;
    e.frame = s_noted_frame;
    e.type = (u16)type;
    e.reserved = 0;
    e.value = value;
    e.extra = extra;
    s_event_count++;
    count_event(type, extra);
}

void audio_trace_get_stats(AudioTraceStats *out)
{
    if (out == nullptr)
        return;
    std::memset(out, 0, sizeof *out);
    for (u32 tap = 0; tap < AUDIO_TRACE_TAPS; tap++) {
        out->tap_frames[tap] = s_taps[tap].frames;
        out->tap_nonzero_frames[tap] = s_taps[tap].nonzero;
        out->tap_loud_frames[tap] = s_taps[tap].loud;
        out->tap_peak[tap] = s_taps[tap].peak;
    }
    out->pump_calls = s_counters.pump_calls;
    out->pump_skips = s_counters.pump_skips;
    out->underruns = s_counters.underruns;
    out->queue_high_water = s_counters.queue_high;
    // Turns the starting value back into 0 when no pump has been logged.
    out->queue_low_water = s_counters.queue_low == 0xFFFFFFFFu ? 0 : s_counters.queue_low;
    out->mute_events = s_counters.mutes;
    out->unmute_events = s_counters.unmutes;
    out->events_recorded = s_event_count;
}

u64 audio_trace_tap_total(u32 tap) { return tap < AUDIO_TRACE_TAPS ? s_taps[tap].frames : 0; }

u64 audio_trace_events_total(void) { return s_event_count; }

u32 audio_trace_events_get(AudioTraceEvent *out, u32 n)
{
    if (out == nullptr || n == 0)
        return 0;
    const u32 held = entries_held();
    const u32 count = n < held ? n : held;
    // Sequence number of the oldest event to copy. With 10 recorded and n = 3 this is 7, so events
    // 7, 8 and 9 come out; masking each index carries the copy over the ring's end.
    const u64 first = s_event_count - count;
    for (u32 i = 0; i < count; i++)
        out[i] = s_events[(first + i) & kRingMask];
    return count;
}

int audio_trace_dump_wav(u32, AudioTraceFileOpener, const char *, s64, s64) { return -1; }

} // extern "C"
