// The SPU event ring: key-ons, key-offs, loop ends and interrupts, newest 1,048,576 kept. The
// ring lives in zero-filled storage, and a reset clears only the entries written since the last
// one, so the pages a session never reaches cost nothing.
#include <cstring>

#include "core/frame_count.h"
#include "media/spu_internal.h"

namespace spu {

namespace {

constexpr u32 kRingMask = SPU_EVENT_RING_ENTRIES - 1;

SpuEventEntry s_events[SPU_EVENT_RING_ENTRIES];
u32 s_event_idx = 0;
u64 s_event_seq = 0;

u32 entries_written() { return s_event_seq < SPU_EVENT_RING_ENTRIES ? (u32)s_event_seq : SPU_EVENT_RING_ENTRIES; }

void fill_voice_registers(SpuEventEntry &e, u32 voice)
{
    if (voice >= kVoices)
        return;
    e.pitch = (s16)voice_reg(voice, kVoicePitch);
    e.adsr_low = (s16)voice_reg(voice, kVoiceAdsrLow);
    e.adsr_high = (s16)voice_reg(voice, kVoiceAdsrHigh);
    e.left_volume = (s16)voice_reg(voice, kVoiceVolLeft);
    e.right_volume = (s16)voice_reg(voice, kVoiceVolRight);
}

} // namespace

void event_record(u8 kind, u32 voice, u32 value)
{
    SpuEventEntry &e = s_events[s_event_idx];
    e = SpuEventEntry{};
    e.sequence = ++s_event_seq;
    e.frame = (u32)s_frame_count;
    e.kind = kind;
    e.voice = (u8)voice;
    e.value = value;
    fill_voice_registers(e, voice);
    s_event_idx = (s_event_idx + 1) & kRingMask;
}

void events_clear()
{
    std::memset(s_events, 0, sizeof(SpuEventEntry) * entries_written());
    s_event_idx = 0;
    s_event_seq = 0;
}

} // namespace spu

extern "C" {

u64 spu_event_total(void) { return spu::s_event_seq; }

u32 spu_event_get(SpuEventEntry *out, u32 n)
{
    if (out == nullptr || n == 0)
        return 0;
    const u32 available = spu::entries_written();
    const u32 count = n < available ? n : available;
    const u32 first = (spu::s_event_idx - count) & spu::kRingMask;
    for (u32 i = 0; i < count; i++)
        out[i] = spu::s_events[(first + i) & spu::kRingMask];
    return count;
}

void spu_event_reset(void) { spu::events_clear(); }

} // extern "C"
