// The voice engine: key-on and key-off, ADPCM block fetch and decoding with loop flags, the pitch
// counter with pitch modulation and Gaussian interpolation. The default model decodes whole
// blocks of 28 samples; the key-timing model decodes four samples at a time into a small ring,
// holds new voices back for four samples and applies key events at sample boundaries.
#include <cstddef>
#include <cstring>

#include "media/spu_internal.h"

namespace spu {

namespace {

// Produces one output sample per call for a voice, fed by the ADPCM blocks that block_source
// returns. Hardware voices are rendered in number order because each output is the next one's
// pitch-modulation input. The default model fetches a block when sample_index reaches 28; the
// key-timing model, for hardware voices alone, keeps a 32-entry ring per voice in source_decode.
// In both, the sample is scaled by the envelope level from before adsr_step, and the pitch step
// then moves the read position for the next call.
constexpr s32 kFilterWeights[16][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
constexpr u32 kMaxStep = 0x4000;
constexpr u32 kReferenceMaxStep = 0x3FFF;
// Key timing decodes only while the ring holds at most this many samples.
constexpr u32 kReferenceRefill = 10;
constexpr u8 kReferencePlayDelay = 4;
constexpr u8 kReferenceKeyOffGuard = 2;

bool is_hw(u32 v) { return v < SPU_HW_VOICES; }

s32 nibble_value(u8 byte, u32 n) { return (s32)(s8)(u8)(((byte >> (4 * n)) & 0xFu) << 4) >> 4; }

// Hardware voice v's bit of a low/high register pair, read from the one halfword that holds it.
bool voice_bit(u32 low_index, u32 v) { return (spu_regs[low_index + (v >> 4)] >> (v & 15u)) & 1u; }

bool noise_enabled(u32 v)
{
    if (is_hw(v))
        return voice_bit(kRegNoiseLow, v);
    return private_modes[v - kPrivateVoiceBase] & 1u;
}

bool pitch_modulated(u32 v) { return v >= 1 && is_hw(v) && voice_bit(kRegPitchModLow, v); }

void set_endx(u32 v)
{
    if (is_hw(v))
        endx_latch |= 1u << v;
}

// Gaussian interpolation of four samples, oldest first, at the counter's fraction.
s16 interpolate(s32 oldest, s32 older, s32 old, s32 newest, u32 pitch_counter)
{
    // Bits 4 to 11 of the counter pick one of 256 positions: a fraction of 0x800 gives i = 128 and
    // table entries 127, 383, 384 and 128.
    const u32 i = (pitch_counter >> 4) & 0xFFu;
    const s32 sum = oldest * spu_gauss_table[255 - i] + older * spu_gauss_table[511 - i] +
                    old * spu_gauss_table[256 + i] + newest * spu_gauss_table[i];
    return (s16)(sum >> 15);
}

// A loop end that was played: jump to the repeat address, then either repeat or end the sound.
// Answers whether the voice repeats.
bool follow_loop_end(u32 v)
{
    Voice &voice = voices[v];
    voice.current_address = voice.repeat_address;
    if (voice.flags & kFlagRepeat) {
        if (voice.active)
            event_record(SPU_EVENT_LOOP_REPEAT, v, voice.repeat_address);
        return true;
    }
    if (voice.active)
        event_record(SPU_EVENT_LOOP_RELEASE, v, voice.current_address);
    return false;
}

void release_silent(Voice &voice)
{
    voice.env_phase = kRelease;
    voice.env_level = 0;
    voice.env_counter = 0;
}

// ---- Default model ----

void decode_block(Voice &voice, const u8 *block)
{
    u32 shift = block[0] & 0xFu;
    if (shift > 12)
        shift = 12;
    // Rows 5 to 15 of the table are not listed and so are zero, which makes those header values
    // decode like filter 0.
    const s32 *w = kFilterWeights[block[0] >> 4];
    // Must come before the loop overwrites samples: the first positions of the new block
    // interpolate with the last three samples of the old one.
    std::memcpy(voice.history, voice.samples + kSamplesPerBlock - 3, sizeof voice.history);
    s32 s1 = voice.s1, s2 = voice.s2;
    for (u32 k = 0; k < kSamplesPerBlock; k++) {
        // The nibble sits in the top four of 16 bits before the shift: 7 at shift 4 is 28672 >> 4
        // = 1792. Weights are in 64ths, and the 32 rounds their sum.
        const s32 base = (s32)(s16)(u16)(nibble_value(block[2 + k / 2], k & 1) << 12) >> shift;
        const s16 sample = clamp16(base + ((s1 * w[0] + s2 * w[1] + 32) >> 6));
        voice.samples[k] = sample;
        s2 = s1;
        s1 = sample;
    }
    voice.s1 = (s16)s1;
    voice.s2 = (s16)s2;
}

// Once per block: kept out of line so that the per-sample path stays small.
[[gnu::noinline]] void fetch_block(u32 v)
{
    Voice &voice = voices[v];
    // These are the flags of the block just finished, so its loop end takes effect here, before
    // the next address is used.
    if ((voice.flags & kFlagLoopEnd) && !follow_loop_end(v))
        release_silent(voice);
    u32 t = voice.current_address & kRamMask;
    if (t + SPU_BLOCK_BYTES > SPU_RAM_BYTES)
        t = 0;
    if (voice.bank == 0)
        irq_check_if_enabled(t, SPU_BLOCK_BYTES);
    const u8 *block = block_source(voice, t);
    decode_block(voice, block);
    const u8 flags = block[1];
    if (flags & kFlagLoopStart) {
        // The register counts in 8-byte units and voice_start undoes this: 0x1010 is stored as
        // 0x202, and (0x202 >> 1) * 16 is 0x1010 again.
        voice.repeat_address = t;
        if (is_hw(v))
            spu_regs[v * 8 + kVoiceRepeat] = (u16)(t >> 3);
    }
    voice.flags = flags;
    voice.current_address = (t + SPU_BLOCK_BYTES) & kRamMask;
    // Here the end bit is set as soon as the end block is fetched; the key-timing model sets it
    // when decoding moves on past that block.
    if (flags & kFlagLoopEnd)
        set_endx(v);
    // Subtracting keeps the overshoot: an index of 30 becomes 2, so no sample is lost to the block
    // change.
    voice.sample_index -= (s32)kSamplesPerBlock;
}

s16 block_sample(const Voice &voice, s32 index)
{
    return index >= 0 ? voice.samples[index] : voice.history[3 + index];
}

s16 interpolated_sample(const Voice &voice)
{
    const s32 i = voice.sample_index;
    if (i >= 3)
        return interpolate(voice.samples[i - 3], voice.samples[i - 2], voice.samples[i - 1], voice.samples[i],
                           voice.pitch_counter);
    return interpolate(block_sample(voice, i - 3), block_sample(voice, i - 2), block_sample(voice, i - 1),
                       block_sample(voice, i), voice.pitch_counter);
}

void step_pitch(Voice &voice, u32 step)
{
    if (step > kMaxStep)
        step = kMaxStep;
    voice.pitch_counter += step;
    voice.sample_index += (s32)(voice.pitch_counter >> 12);
    voice.pitch_counter &= 0xFFFu;
}

// One default-model step of voice v, its register block, noise and pitch-modulation bits taken
// once by the caller: the loop over the hardware voices gets the whole step inlined. tap: the
// shadow mixer's tap is being filled.
template <bool tap>
[[gnu::always_inline]] inline s32 render_default_with(u32 v, const u16 *regs, bool noise, bool modulated,
                                                      s32 previous_output)
{
    Voice &voice = voices[v];
    const u32 pitch = regs[kVoicePitch];
    // An idle voice with a pitch keeps stepping and fetching, so its interrupt checks and end bits
    // go on. At pitch 0 with no fetch due nothing would change.
    if (!voice.active && pitch == 0 && voice.sample_index < (s32)kSamplesPerBlock)
        return 0;
    if (voice.sample_index >= (s32)kSamplesPerBlock)
        fetch_block(v);
    s32 output = 0;
    if (voice.active) {
        if (tap)
            shadow_tap_voice(v, regs);
        const s32 sample = noise ? (s16)noise_lfsr : interpolated_sample(voice);
        const s32 level = voice.env_level;
        adsr_step(v, regs);
        output = clamp16((level * sample) >> 15);
        if (voice.env_phase == kRelease && voice.env_level == 0)
            voice.active = 0;
    }
    // An output of 0 leaves the pitch as it is, -0x8000 stops it, and 0x4000 turns 0x1000 into
    // 0x1800.
    step_pitch(voice, modulated ? (u16)(((s32)(s16)pitch * (previous_output + 0x8000)) >> 15) : pitch);
    return output;
}

s32 render_default(u32 v, s32 previous_output)
{
    const u16 *regs = is_hw(v) ? spu_regs + 8 * v : private_regs[v - kPrivateVoiceBase];
    if (shadow_tap_frame != nullptr)
        return render_default_with<true>(v, regs, noise_enabled(v), pitch_modulated(v), previous_output);
    return render_default_with<false>(v, regs, noise_enabled(v), pitch_modulated(v), previous_output);
}

// ---- Key-timing model ----

bool reference_irq_point(const Voice &voice) { return voice.bank == 0; }

void reference_block_start(u32 v)
{
    Voice &voice = voices[v];
    SourceDecode &d = source_decode[v];
    if (voice.flags & kFlagLoopEnd) {
        set_endx(v);
        // A voice playing noise keeps its envelope at a loop end without repeat, unlike in the
        // default model.
        if (!follow_loop_end(v) && !noise_enabled(v))
            release_silent(voice);
    }
    const u32 t = voice.current_address & kRamMask;
    if (reference_irq_point(voice))
        irq_check_if_enabled(t, 2);
    const u8 *block = block_source(voice, t);
    d.shift = block[0] & 0xFu;
    d.filter = block[0] >> 4;
    voice.flags = block[1];
    // A repeat address marked as written wins over the block's loop-start flag; key_on clears the
    // mark.
    if ((voice.flags & kFlagLoopStart) && !d.repeat_written) {
        voice.repeat_address = t;
        spu_regs[v * 8 + kVoiceRepeat] = (u16)(t >> 3);
    }
    // Leaving the header makes the address unaligned until seven data halfwords, 28 samples, are
    // read; the next aligned address then starts a new block.
    voice.current_address = (t + 2) & kRamMask;
}

// Shifts above 12 leave only the sign, -128 or 0, where the default model treats them as 12.
// Otherwise -3 at shift 10 is -3 * 4 = -12.
s32 reference_base(s32 nibble, u32 shift)
{
    if (shift <= 12)
        return nibble * (1 << (12 - shift));
    return nibble < 0 ? -128 : 0;
}

void reference_decode_four(u32 v)
{
    Voice &voice = voices[v];
    SourceDecode &d = source_decode[v];
    if ((voice.current_address & 0xFu) == 0)
        reference_block_start(v);
    const u32 address = voice.current_address & kRamMask;
    if (reference_irq_point(voice))
        irq_check_if_enabled(address, 2);
    const u8 *block = block_source(voice, address & ~0xFu);
    const u32 half = (u32)block[address & 0xFu] | ((u32)block[(address & 0xFu) + 1] << 8);
    const s32 *w = kFilterWeights[d.filter];
    for (u32 n = 0; n < 4; n++) {
        const s32 nibble = (s32)(s8)(u8)(((half >> (4 * n)) & 0xFu) << 4) >> 4;
        // Each product is shifted down on its own with no rounding, so results can differ from
        // decode_block: s1 = 1 with weight 60 adds 0 here and 1 there.
        const s16 sample =
            clamp16(reference_base(nibble, d.shift) + ((voice.s1 * w[0]) >> 6) + ((voice.s2 * w[1]) >> 6));
        voice.s2 = voice.s1;
        voice.s1 = sample;
        d.ring[d.write] = sample;
        d.write = (d.write + 1) & 31u;
    }
    d.buffered += 4;
    voice.current_address = (address + 2) & kRamMask;
}

s16 reference_interpolated_sample(const Voice &voice, const SourceDecode &d)
{
    const auto at = [&d](u32 k) { return (s32)d.ring[(d.read + k) & 31u]; };
    return interpolate(at(0), at(1), at(2), at(3), voice.pitch_counter);
}

void reference_step_pitch(Voice &voice, SourceDecode &d, u32 pitch, bool modulated, s32 previous_output)
{
    s32 step = (s32)pitch;
    if (modulated)
        step += ((s32)(s16)pitch * previous_output) >> 15;
    step = step < 0 ? 0 : (step > (s32)kReferenceMaxStep ? (s32)kReferenceMaxStep : step);
    voice.pitch_counter += (u32)step;
    // At most 4: the largest step plus the largest fraction is 0x3FFF + 0xFFF = 0x4FFE. One decode
    // of four samples per step therefore keeps up.
    const u32 advance = voice.pitch_counter >> 12;
    d.buffered = (u8)(d.buffered > advance ? d.buffered - advance : 0);
    d.read = (u8)((d.read + advance) & 31u);
    voice.pitch_counter &= 0xFFFu;
    voice.sample_index = d.read;
}

// One key-timing step of hardware voice v, its register block, noise and pitch-modulation bits
// taken once by the caller.
[[gnu::always_inline]] inline s32 render_reference_with(u32 v, const u16 *regs, bool noise, bool modulated,
                                                        s32 previous_output)
{
    Voice &voice = voices[v];
    SourceDecode &d = source_decode[v];
    if (d.buffered > kReferenceRefill) {
        // Nothing is decoded this step, but the halfword read last is checked again, so a bank 0
        // voice makes an interrupt check on every step.
        if (reference_irq_point(voice))
            irq_check_if_enabled((voice.current_address - 2) & kRamMask, 2);
    } else {
        reference_decode_four(v);
    }
    const s32 sample = noise ? (s16)noise_lfsr : reference_interpolated_sample(voice, d);
    const s32 level = voice.env_level;
    // While the delay runs, the ring fills to 4, 8 and 12 samples over the first three steps, but
    // neither envelope nor pitch moves; the fifth step is the first to advance.
    if (source_play_delay[v] != 0) {
        source_play_delay[v]--;
    } else {
        adsr_step(v, regs);
        reference_step_pitch(voice, d, regs[kVoicePitch], modulated, previous_output);
    }
    return (level * sample) >> 15;
}

s32 render_reference(u32 v, s32 previous_output)
{
    return render_reference_with(v, spu_regs + 8 * v, noise_enabled(v), pitch_modulated(v), previous_output);
}

} // namespace

void voice_start(u32 v, u16 start_reg, u16 repeat_reg)
{
    Voice &voice = voices[v];
    const u32 bank = voice.next_bank;
    // Everything laid out from repeat_address to the end of Voice is zeroed, so the order of its
    // fields decides what a key-on keeps.
    std::memset(reinterpret_cast<u8 *>(&voice) + offsetof(Voice, repeat_address), 0,
                sizeof(Voice) - offsetof(Voice, repeat_address));
    voice.bank = bank;
    voice.active = 1;
    voice.current_address = ((u32)start_reg >> 1) * 16;
    voice.repeat_address = ((u32)repeat_reg >> 1) * 16;
    voice.sample_index = (s32)kSamplesPerBlock;
    voice.env_phase = kAttack;
}

void key_on(u32 mask)
{
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        if (!((mask >> v) & 1u))
            continue;
        voice_start(v, spu_regs[v * 8 + kVoiceStart], spu_regs[v * 8 + kVoiceRepeat]);
        if (key_timing()) {
            SourceDecode &d = source_decode[v];
            d.read = d.write = d.buffered = 0;
            d.repeat_written = 0;
            source_play_delay[v] = kReferencePlayDelay;
        }
        endx_latch &= ~(1u << v);
        key_on_count++;
        event_record(SPU_EVENT_KEY_ON, v, voices[v].current_address);
    }
}

void key_off(u32 mask)
{
    for (u32 v = 0; v < SPU_HW_VOICES; v++) {
        if (!((mask >> v) & 1u))
            continue;
        Voice &voice = voices[v];
        bool release;
        // render_reference_with never clears active, so key timing goes by the envelope phase.
        // Unless keyoff_model() holds, a key-off is dropped while the play delay is still 4 or 3,
        // the first two steps after a key-on.
        if (!key_timing())
            release = voice.active != 0;
        else
            release = voice.env_phase != kRelease &&
                      (keyoff_model() || source_play_delay[v] <= kReferenceKeyOffGuard);
        if (!release)
            continue;
        voice.env_phase = kRelease;
        voice.env_counter = 0;
        event_record(SPU_EVENT_KEY_OFF, v, voice.current_address);
    }
}

void apply_pending_keys()
{
    const u32 off = pending_key_off;
    const u32 on = pending_key_on;
    if ((off | on) == 0)
        return;
    pending_key_off = pending_key_on = 0;
    // Off goes first, so a voice in both masks ends up keyed on.
    key_off(off);
    key_on(on);
}

// Returns the last output so that a range can be split: 0 to 12, then 12 to 24 with the returned
// value, chains the modulation as one call would. An empty range returns previous_output.
s32 render_hardware_voices(u32 first, u32 end, s32 previous_output, s32 *outputs)
{
    const u32 noise = reg_mask24(kRegNoiseLow);
    const u32 modulated = reg_mask24(kRegPitchModLow) & ~1u;
    if (key_timing()) {
        for (u32 v = first; v < end; v++)
            previous_output = outputs[v] = render_reference_with(v, spu_regs + 8 * v, (noise >> v) & 1u,
                                                                 (modulated >> v) & 1u, previous_output);
        return previous_output;
    }
    if (shadow_tap_frame != nullptr) {
        for (u32 v = first; v < end; v++)
            previous_output = outputs[v] = render_default_with<true>(v, spu_regs + 8 * v, (noise >> v) & 1u,
                                                                     (modulated >> v) & 1u, previous_output);
        return previous_output;
    }
    for (u32 v = first; v < end; v++)
        previous_output = outputs[v] = render_default_with<false>(v, spu_regs + 8 * v, (noise >> v) & 1u,
                                                                  (modulated >> v) & 1u, previous_output);
    return previous_output;
}

s32 voice_render(u32 v, s32 previous_output)
{
    // Private voices use the default model in either timing mode.
    if (is_hw(v) && key_timing())
        return render_reference(v, previous_output);
    return render_default(v, previous_output);
}

} // namespace spu
