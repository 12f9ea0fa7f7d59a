// The mixer: the lazy catch-up that renders one output sample per 768 guest cycles, the per-sample
// mix (voices, CD audio, capture buffers, noise, reverb, main volume), and the rings around it: the
// CD-audio input from the drive and the output that the host audio pump takes.
#include <cstring>
#include <initializer_list>

#include "core/psx_cycles.h"
#include "core/zero_fill.h"
#include "media/spu_internal.h"
#include "media/spu_shadow.h"

namespace spu {

s16 cd_ring[2 * SPU_CD_RING_FRAMES];
u64 cd_consumed_frames = 0;
u32 cd_read_pos = 0;
u32 cd_write_pos = 0;

namespace {

constexpr u32 kOutMask = SPU_OUTPUT_RING_FRAMES - 1;

// Capture buffers, each 1 KiB at the bottom of sound RAM.
constexpr u32 kCaptureCdLeft = 0x000;
constexpr u32 kCaptureCdRight = 0x400;
constexpr u32 kCaptureVoice1 = 0x800;
constexpr u32 kCaptureVoice3 = 0xC00;

// Render clock: the guest cycle up to which samples exist.
u64 s_clock = 0;
bool s_clock_valid = false;
u32 s_clock_carry = 0; // cycles of a partial sample to subtract when the clock is re-established
bool s_catching_up = false;

s16 s_block[2 * SPU_CHUNK_FRAMES];
s16 s_voice_sum[2 * SPU_CHUNK_FRAMES]; // the clamped dry voice sums of the chunk (tap 3)

s16 s_out[2 * SPU_OUTPUT_RING_FRAMES];
u32 s_out_head = 0;
u32 s_out_count = 0;
u64 s_out_drops = 0;

SpuPcmOverlayFn s_pcm_overlay = nullptr;
SpuOutputGateFn s_output_suppressed = nullptr;

// What a chunk takes from SPUCNT at its start.
struct ChunkControl {
    u16 cnt;
    bool enabled;
    bool cd_audio;
    bool cd_reverb;
    bool reverb_write;
    bool unmuted;
    u32 voice_count; // 48 while private voices are in use, else 24
};

// The sums of one sample.
struct Mix {
    s32 dry_l, dry_r;
    s32 rev_l, rev_r;
    s32 capture1, capture3; // outputs of voices 1 and 3, before volume
};

ChunkControl chunk_control()
{
    const u16 cnt = spucnt();
    ChunkControl c;
    c.cnt = cnt;
    c.enabled = (cnt & kCntEnable) != 0;
    c.cd_audio = (cnt & kCntCdAudio) != 0;
    c.cd_reverb = (cnt & kCntCdReverb) != 0;
    c.reverb_write = (cnt & kCntReverbWrite) != 0;
    c.unmuted = (cnt & kCntUnmute) != 0;
    c.voice_count = private_enabled ? kVoices : SPU_HW_VOICES;
    return c;
}

bool voice_can_sound(u32 v)
{
    const Voice &voice = voices[v];
    if (voice.active || voice.sample_index > (s32)kSamplesPerBlock - 1)
        return true;
    return v < SPU_HW_VOICES && voice_reg(v, kVoicePitch) != 0;
}

bool any_voice_can_sound(u32 voice_count)
{
    for (u32 v = 0; v < voice_count; v++)
        if (voice_can_sound(v))
            return true;
    return false;
}


// A fixed volume needs no call: the signed form only refreshes its level, the other form leaves it.
inline void step_voice_sweep(Sweep &sweep, u16 value, bool signed_stepping)
{
    if (value & 0x8000u)
        sweep_env_step(sweep, value, signed_stepping);
    else if (signed_stepping)
        sweep.level = fixed_volume_level(value);
}

void step_voice_sweeps(u32 voice_count)
{
    // Hardware voices in key timing step in the signed form, which also refreshes fixed volumes;
    // elsewhere only volumes in sweep mode move.
    const bool signed_stepping = key_timing();
    for (u32 v = 0; v < voice_count; v++) {
        const u16 *regs = v < SPU_HW_VOICES ? spu_regs + 8 * v : private_regs[v - kPrivateVoiceBase];
        const bool hardware_signed = signed_stepping && v < SPU_HW_VOICES;
        step_voice_sweep(sweep_voice_env[2 * v], regs[kVoiceVolLeft], hardware_signed);
        step_voice_sweep(sweep_voice_env[2 * v + 1], regs[kVoiceVolRight], hardware_signed);
    }
}

void capture_write(u32 buffer, s32 sample)
{
    const u32 address = (buffer + capture_pos) & kRamMask;
    irq_check_if_enabled(address, 2);
    spu_ram[address] = (u8)sample;
    spu_ram[address + 1] = (u8)((u32)sample >> 8);
}

// regs: the voice's eight registers (its block of the register file, or its private block).
inline void add_voice(Mix &m, u32 v, const u16 *regs, s32 output, bool to_reverb)
{
    const s32 left = (output * volume_level(regs[kVoiceVolLeft], sweep_voice_env[2 * v])) >> 15;
    const s32 right = (output * volume_level(regs[kVoiceVolRight], sweep_voice_env[2 * v + 1])) >> 15;
    m.dry_l += left;
    m.dry_r += right;
    if (to_reverb) {
        m.rev_l += left;
        m.rev_r += right;
    }
}

// The hardware voices in order (each hands its output to the next for pitch modulation), then the
// private ones. Key timing writes the two voice captures as the voices come out.
void mix_voices(const ChunkControl &c, Mix &m)
{
    s32 outputs[SPU_HW_VOICES];
    if (key_timing()) {
        render_hardware_voices(0, 2, 0, outputs);
        capture_write(kCaptureVoice1, outputs[1]);
        render_hardware_voices(2, 4, outputs[1], outputs);
        capture_write(kCaptureVoice3, outputs[3]);
        render_hardware_voices(4, SPU_HW_VOICES, outputs[3], outputs);
    } else {
        render_hardware_voices(0, SPU_HW_VOICES, 0, outputs);
    }
    m.capture1 = outputs[1];
    m.capture3 = outputs[3];
    const u32 reverb_mask = reg_mask24(kRegReverbOnLow);
    for (u32 v = 0; v < SPU_HW_VOICES; v++)
        if (outputs[v] != 0)
            add_voice(m, v, spu_regs + 8 * v, outputs[v], (reverb_mask >> v) & 1u);
    for (u32 v = SPU_HW_VOICES; v < c.voice_count; v++) {
        const s32 output = voice_render(v, 0);
        const u32 p = v - kPrivateVoiceBase;
        if (output != 0)
            add_voice(m, v, private_regs[p], output, (private_modes[p] & SPU_PRIVATE_REVERB) != 0);
    }
}

// Pops one CD frame (whether CD audio is enabled or not) and mixes it when enabled.
void mix_cd(const ChunkControl &c, Mix &m, s32 &cd_left, s32 &cd_right)
{
    cd_left = cd_right = 0;
    if (cd_frame_count > 0) {
        cd_left = cd_ring[2 * cd_read_pos];
        cd_right = cd_ring[2 * cd_read_pos + 1];
        cd_read_pos = cd_read_pos + 1 == SPU_CD_RING_FRAMES ? 0 : cd_read_pos + 1;
        cd_frame_count--;
        cd_consumed_frames++;
    } else if (c.cd_audio && cd_push_frames != 0) {
        cd_underflow_frames++;
    }
    if (!c.cd_audio)
        return;
    const s32 left = (cd_left * (s16)spu_regs[kRegCdVolLeft]) >> 15;
    const s32 right = (cd_right * (s16)spu_regs[kRegCdVolRight]) >> 15;
    m.dry_l += left;
    m.dry_r += right;
    if (c.cd_reverb) {
        m.rev_l += left;
        m.rev_r += right;
    }
}

s16 apply_main_volume(s32 dry, s32 main_level)
{
    const s32 out = (s32)clamp16(dry) * main_level >> 15;
    return (s16)(out > 32767 ? 32767 : out);
}

void release_hardware_voices()
{
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        voices[v].env_phase = kRelease;
        voices[v].env_level = 0;
        voices[v].env_counter = 0;
    }
}

// One sample while the SPU runs, or in key timing while it is disabled.
// run_voices is false in the reduced loop (every voice silent) and in key timing with the SPU
// disabled: then neither the voices nor their sweeps move and the voice sums are 0.
void render_sample(const ChunkControl &c, bool run_voices, s16 *frame, s16 *voice_sum)
{
    const bool key = key_timing();
    const s32 main_l = volume_level(spu_regs[kRegMainVolLeft], sweep_main_env[0]);
    const s32 main_r = volume_level(spu_regs[kRegMainVolRight], sweep_main_env[1]);
    shadow_tap_next_frame((s16)main_l, (s16)main_r, c.enabled);
    sweep_env_step(sweep_main_env[0], spu_regs[kRegMainVolLeft], key);
    sweep_env_step(sweep_main_env[1], spu_regs[kRegMainVolRight], key);

    Mix m{};
    if (run_voices) {
        step_voice_sweeps(c.voice_count);
        mix_voices(c, m);
    }
    if (key && !c.unmuted)
        m = Mix{0, 0, 0, 0, m.capture1, m.capture3};
    voice_sum[0] = clamp16(m.dry_l);
    voice_sum[1] = clamp16(m.dry_r);

    s32 cd_left, cd_right;
    mix_cd(c, m, cd_left, cd_right);
    capture_write(kCaptureCdLeft, cd_left);
    capture_write(kCaptureCdRight, cd_right);
    if (!key || !run_voices) {
        capture_write(kCaptureVoice1, m.capture1);
        capture_write(kCaptureVoice3, m.capture3);
    }
    capture_pos = (capture_pos + 2) & 0x3FFu;

    noise_step(c.cnt);
    reverb_sample(m.rev_l, m.rev_r, c.reverb_write, m.dry_l, m.dry_r);
    frame[0] = apply_main_volume(m.dry_l, main_l);
    frame[1] = apply_main_volume(m.dry_r, main_r);

    if (key) {
        apply_pending_keys();
        if (!c.enabled)
            release_hardware_voices();
    }
}

// The default model with the SPU disabled: silence, zeros into the capture buffers, all else holds.
void render_disabled_sample(s16 *frame, s16 *voice_sum)
{
    shadow_tap_next_frame(0, 0, false);
    frame[0] = frame[1] = 0;
    voice_sum[0] = voice_sum[1] = 0;
    for (u32 buffer : {kCaptureCdLeft, kCaptureCdRight, kCaptureVoice1, kCaptureVoice3})
        capture_write(buffer, 0);
    capture_pos = (capture_pos + 2) & 0x3FFu;
}

void render_samples(const ChunkControl &c, u32 count)
{
    const bool key = key_timing();
    if (!c.enabled && !key) {
        for (u32 i = 0; i < count; i++)
            render_disabled_sample(s_block + 2 * i, s_voice_sum + 2 * i);
        return;
    }
    const bool reduced = !key && !spu_shadow_enabled() && !any_voice_can_sound(c.voice_count);
    const bool run_voices = c.enabled && !reduced;
    for (u32 i = 0; i < count; i++)
        render_sample(c, run_voices, s_block + 2 * i, s_voice_sum + 2 * i);
}

void note_statistics(u32 count)
{
    s32 chunk_peak = 0;
    for (u32 i = 0; i < count; i++) {
        const s32 left = s_block[2 * i] < 0 ? -(s32)s_block[2 * i] : s_block[2 * i];
        const s32 right = s_block[2 * i + 1] < 0 ? -(s32)s_block[2 * i + 1] : s_block[2 * i + 1];
        const s32 m = left > right ? left : right;
        nonzero_frames += m != 0;
        if (m > chunk_peak)
            chunk_peak = m;
    }
    render_frames += count;
    last_peak = chunk_peak;
    if (chunk_peak > peak)
        peak = chunk_peak;
}

// Appends a chunk (at most 2,048 frames) as one frame at a time would: a full ring drops its oldest
// frame for each new one.
void output_append(const s16 *frames, u32 count)
{
    if (s_out_count + count > SPU_OUTPUT_RING_FRAMES) {
        const u32 overflow = s_out_count + count - SPU_OUTPUT_RING_FRAMES;
        s_out_drops += overflow;
        s_out_head = (s_out_head + overflow) & kOutMask;
        s_out_count -= overflow;
    }
    u32 at = (s_out_head + s_out_count) & kOutMask;
    u32 left = count;
    while (left > 0) {
        const u32 run = left < SPU_OUTPUT_RING_FRAMES - at ? left : SPU_OUTPUT_RING_FRAMES - at;
        std::memcpy(s_out + 2 * at, frames, sizeof(s16) * 2 * run);
        frames += 2 * run;
        left -= run;
        at = (at + run) & kOutMask;
    }
    s_out_count += count;
}

void render_chunk(u32 count, bool keep_output)
{
    refresh_status_mirror();
    const ChunkControl c = chunk_control();
    shadow_tap_begin_chunk(count);
    render_samples(c, count);
    shadow_tap_frame = nullptr;
    audio_trace_pcm(AUDIO_TAP_VOICE_SUM, s_voice_sum, (int)count);
    note_statistics(count);
    spu_shadow_process(s_block, (int)count);
    if (s_pcm_overlay)
        s_pcm_overlay(s_block, (int)count);
    audio_trace_pcm(AUDIO_TAP_SPU_OUTPUT, s_block, (int)count);
    if (keep_output)
        output_append(s_block, count);
}

void cd_ring_clear()
{
    psx_zero_fill(cd_ring, sizeof cd_ring);
    cd_read_pos = cd_write_pos = 0;
    cd_frame_count = 0;
    cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

// Makes room for count frames by dropping the oldest buffered ones.
void cd_make_room(u32 count)
{
    const u32 room = SPU_CD_RING_FRAMES - cd_frame_count;
    if (count <= room)
        return;
    const u32 drop = count - room;
    cd_read_pos = (cd_read_pos + drop) % SPU_CD_RING_FRAMES;
    cd_frame_count -= drop;
    cd_overflow_frames += drop;
}

void cd_ring_write(const s16 *frames, u32 count)
{
    u32 left = count;
    while (left > 0) {
        const u32 run = left < SPU_CD_RING_FRAMES - cd_write_pos ? left : SPU_CD_RING_FRAMES - cd_write_pos;
        std::memcpy(cd_ring + 2 * cd_write_pos, frames, sizeof(s16) * 2 * run);
        frames += 2 * run;
        left -= run;
        cd_write_pos = (cd_write_pos + run) % SPU_CD_RING_FRAMES;
    }
    cd_frame_count += count;
}

} // namespace

void mixer_reset()
{
    s_clock = psx_get_cycle_count();
    s_clock_valid = true;
    s_clock_carry = 0;
    s_catching_up = false;
    spu_output_flush();
    s_out_drops = 0;
    cd_ring_clear();
}

u32 mixer_clock_phase()
{
    const u64 now = psx_get_cycle_count();
    if (!s_clock_valid || now < s_clock)
        return 0;
    const u64 behind = now - s_clock;
    return behind < SPU_CYCLES_PER_SAMPLE ? (u32)behind : SPU_CYCLES_PER_SAMPLE - 1;
}

void mixer_restore_clock(u32 phase)
{
    const u64 now = psx_get_cycle_count();
    s_clock = now >= phase ? now - phase : now;
    s_clock_carry = 0;
    s_clock_valid = true;
    spu_output_flush();
}

void cd_ring_restore(u32 count)
{
    cd_read_pos = 0;
    cd_write_pos = count % SPU_CD_RING_FRAMES;
    cd_frame_count = count;
}

} // namespace spu

using namespace spu;

extern "C" {

void spu_catch_up(void)
{
    const u64 now = psx_get_cycle_count();
    if (!s_clock_valid) {
        s_clock = now > s_clock_carry ? now - s_clock_carry : now;
        s_clock_carry = 0;
        s_clock_valid = true;
    }
    if (now < s_clock) {
        s_clock = now;
        return;
    }
    const u64 samples = (now - s_clock) / SPU_CYCLES_PER_SAMPLE;
    if (samples == 0 || s_catching_up)
        return;
    s_catching_up = true;
    s_clock += samples * SPU_CYCLES_PER_SAMPLE;
    const bool keep_output = s_output_suppressed == nullptr || s_output_suppressed() == 0;
    for (u64 done = 0; done < samples;) {
        const u32 count = samples - done < SPU_CHUNK_FRAMES ? (u32)(samples - done) : SPU_CHUNK_FRAMES;
        render_chunk(count, keep_output);
        done += count;
    }
    s_catching_up = false;
}

void spu_cd_audio_push(const s16 *frames, int n)
{
    spu_catch_up();
    if (frames == nullptr || n < 1)
        return;
    u32 count = (u32)n;
    if (count > SPU_CD_RING_FRAMES) {
        cd_overflow_frames += count - SPU_CD_RING_FRAMES;
        frames += 2 * (count - SPU_CD_RING_FRAMES);
        count = SPU_CD_RING_FRAMES;
    }
    cd_make_room(count);
    cd_ring_write(frames, count);
    cd_push_frames += count;
    audio_trace_pcm(AUDIO_TAP_CD_PUSH, frames, (int)count);
    audio_trace_event(AUDIO_EVENT_CD_PUSH, (u32)psx_get_cycle_count(), cd_frame_count);
}

void spu_cd_audio_reset(void) { cd_ring_clear(); }

u32 spu_output_available(void) { return s_out_count; }

u32 spu_output_pop(s16 *destination, u32 n)
{
    if (destination == nullptr || n == 0)
        return 0;
    const u32 count = n < s_out_count ? n : s_out_count;
    for (u32 i = 0; i < count;) {
        const u32 run = count - i < SPU_OUTPUT_RING_FRAMES - s_out_head ? count - i : SPU_OUTPUT_RING_FRAMES - s_out_head;
        std::memcpy(destination + 2 * i, s_out + 2 * s_out_head, sizeof(s16) * 2 * run);
        s_out_head = (s_out_head + run) & kOutMask;
        i += run;
    }
    s_out_count -= count;
    return count;
}

void spu_output_drop(u32 n)
{
    const u32 count = n < s_out_count ? n : s_out_count;
    s_out_head = (s_out_head + count) & kOutMask;
    s_out_count -= count;
}

void spu_output_flush(void)
{
    s_out_head = 0;
    s_out_count = 0;
}

u64 spu_output_overflow_drops(void) { return s_out_drops; }

void spu_set_pcm_overlay(SpuPcmOverlayFn overlay) { s_pcm_overlay = overlay; }

void spu_set_output_gate(SpuOutputGateFn gate) { s_output_suppressed = gate; }

} // extern "C"
