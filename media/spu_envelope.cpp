// Envelopes, volume sweeps and the noise generator: one step each per output sample.
#include "media/spu_internal.h"

namespace spu {

namespace {

constexpr s32 kMaxLevel = 0x7FFF;

// One rate step: a level change applied whenever the counter's bit 15 fills.
struct RateStep {
    s32 step;
    s32 increment;
};

// shift 0-31, step bits 0-3. Decreases step by -8 + bits, increases by 7 - bits; shifts below 11
// make the step larger, shifts above 11 the counter slower. level is the magnitude the
// exponential forms scale with.
RateStep rate_step(u32 shift, u32 step_bits, bool decrease, bool exponential, s32 level, bool frozen)
{
    RateStep r;
    const s32 base = decrease ? -8 + (s32)step_bits : 7 - (s32)step_bits;
    r.step = shift < 11 ? base * (1 << (11 - shift)) : base;
    r.increment = shift <= 11 ? 0x8000 : 0x8000 >> (shift - 11);
    if (exponential && decrease) {
        r.step = (r.step * level) >> 15;
    } else if (exponential && level >= 0x6000) {
        if (shift < 10) {
            r.step >>= 2;
        } else if (shift == 10) {
            r.step >>= 1;
            r.increment >>= 1;
        } else {
            r.increment >>= 2;
        }
    }
    if (r.increment == 0 && !frozen)
        r.increment = 1;
    return r;
}

s32 clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Counter and level: the step applies when bit 15 of the counter fills. Answers whether it did.
bool advance(s32 &counter, s32 &level, const RateStep &r, s32 lo, s32 hi)
{
    counter += r.increment;
    if (!(counter & 0x8000))
        return false;
    counter = 0;
    level = clamp(level + r.step, lo, hi);
    return true;
}

struct PhaseParams {
    u32 shift;
    u32 step_bits;
    bool decrease;
    bool exponential;
};

PhaseParams phase_params(u8 phase, u16 adsr_low, u16 adsr_high)
{
    switch (phase) {
    case kAttack:
        return {(adsr_low >> 10) & 0x1Fu, (adsr_low >> 8) & 3u, false, (adsr_low & 0x8000u) != 0};
    case kDecay:
        return {(adsr_low >> 4) & 0xFu, 0, true, true};
    case kSustain:
        return {(adsr_high >> 8) & 0x1Fu, (adsr_high >> 6) & 3u, (adsr_high & 0x4000u) != 0, (adsr_high & 0x8000u) != 0};
    default:
        return {adsr_high & 0x1Fu, 0, true, (adsr_high & 0x20u) != 0};
    }
}

// Rate 127 (shift 31, step bits 3) and a release with shift 31 never move.
bool envelope_frozen(u8 phase, const PhaseParams &p)
{
    return p.shift == 31 && (p.step_bits == 3 || phase == kRelease);
}

// The full envelope step for the phase's parameters; answers the counter increment the step
// used, 0 for a frozen rate (which moves nothing).
s32 envelope_step(Voice &voice, u16 adsr_low, u16 adsr_high)
{
    const PhaseParams p = phase_params(voice.env_phase, adsr_low, adsr_high);
    if (envelope_frozen(voice.env_phase, p))
        return 0;
    const RateStep r = rate_step(p.shift, p.step_bits, p.decrease, p.exponential, voice.env_level, false);
    s32 level = voice.env_level;
    const bool changed = advance(voice.env_counter, level, r, 0, kMaxLevel);
    voice.env_level = (s16)level;
    const s32 sustain_top = (((s32)(adsr_low & 0xFu)) + 1) << 11;
    if (changed && voice.env_phase == kDecay && level < sustain_top)
        voice.env_phase = kSustain;
    return r.increment;
}

// Most envelope steps only add to the counter: the level moves when bit 15 fills. The increment
// depends on the registers, the phase, the model and (exponential rises) whether the level is at
// 0x6000 or above; the last increment is kept per voice under that key, so that a step whose
// counter cannot fire skips the phase's parameters and its rate step.
struct EnvelopeRate {
    u64 key;       // 0: nothing cached
    s32 increment; // 0: a frozen rate
};
EnvelopeRate s_rates[kVoices];

u64 envelope_rate_key(const Voice &voice, u16 adsr_low, u16 adsr_high, bool reference)
{
    return (u64)adsr_low | (u64)adsr_high << 16 | (u64)voice.env_phase << 32 | (u64)reference << 34 |
           (u64)(voice.env_level >= 0x6000) << 35 | 1ull << 36;
}

// Takes the cached step when it only adds to the counter (or a frozen rate does nothing).
bool counter_stays_below(Voice &voice, const EnvelopeRate &rate)
{
    const s32 counter = voice.env_counter + rate.increment;
    if (counter & 0x8000)
        return false;
    voice.env_counter = counter;
    return true;
}

} // namespace

void adsr_run(u32 v)
{
    Voice &voice = voices[v];
    // A sustain at rate 127 never moves and no phase change can follow it: the common held note.
    if (voice.env_phase == kSustain && (voice_reg(v, kVoiceAdsrHigh) & 0x1FC0u) == 0x1FC0u)
        return;
    const bool reference = v < SPU_HW_VOICES && key_timing();
    if (!reference && voice.env_phase == kAttack && voice.env_level == kMaxLevel)
        voice.env_phase = kDecay;
    const u16 adsr_low = voice_reg(v, kVoiceAdsrLow);
    const u16 adsr_high = voice_reg(v, kVoiceAdsrHigh);
    const u64 key = envelope_rate_key(voice, adsr_low, adsr_high, reference);
    EnvelopeRate &rate = s_rates[v];
    if (rate.key != key || !counter_stays_below(voice, rate)) {
        rate.key = key;
        rate.increment = envelope_step(voice, adsr_low, adsr_high);
    }
    if (reference && voice.env_phase == kAttack && voice.env_level == kMaxLevel)
        voice.env_phase = kDecay;
}

void sweep_env_step(Sweep &sweep, u16 value, bool signed_stepping)
{
    if (!(value & 0x8000u)) {
        if (signed_stepping)
            sweep.level = fixed_volume_level(value);
        return;
    }
    const bool exponential = (value & 0x4000u) != 0;
    const bool decrease = (value & 0x2000u) != 0;
    const bool negative = (value & 0x1000u) != 0;
    const u32 shift = (value >> 2) & 0x1Fu;
    const u32 step_bits = value & 3u;
    const bool frozen = (value & 0x7Fu) == 0x7Fu;
    if (signed_stepping) {
        const s32 magnitude = sweep.level < 0 ? -(s32)sweep.level : sweep.level;
        RateStep r = rate_step(shift, step_bits, decrease, exponential, magnitude, frozen);
        if (negative)
            r.step = -r.step;
        const s32 lo = -32768;
        const s32 hi = decrease && negative ? 0 : kMaxLevel;
        s32 level = sweep.level;
        advance(sweep.counter, level, r, decrease && !negative ? 0 : lo, hi);
        sweep.level = (s16)level;
        return;
    }
    s32 magnitude;
    if (!negative)
        magnitude = sweep.level > 0 ? sweep.level : 0;
    else if (sweep.level > 0)
        magnitude = 0;
    else
        magnitude = sweep.level == -32768 ? kMaxLevel : -(s32)sweep.level;
    const RateStep r = rate_step(shift, step_bits, decrease, exponential, magnitude, frozen);
    advance(sweep.counter, magnitude, r, 0, kMaxLevel);
    sweep.level = (s16)(negative ? -magnitude : magnitude);
}

void noise_step(u16 spucnt_value)
{
    noise_timer -= (s32)((spucnt_value >> 8) & 3u) + 4;
    if (noise_timer >= 0)
        return;
    const u32 l = noise_lfsr;
    const u32 feedback = ~((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1u;
    noise_lfsr = (u16)((l << 1) | feedback);
    const s32 period = 0x20000 >> ((spucnt_value >> 10) & 0xFu);
    noise_timer += period;
    if (noise_timer < 0)
        noise_timer += period;
}

} // namespace spu
