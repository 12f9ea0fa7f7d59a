// Reverb: a half-rate (22,050 Hz) network of reflections, combs and all-pass filters over a work
// area at the top of sound RAM. The default model holds the input of every first sample of a pair
// and averages its outputs; key timing resamples through a 20-tap half-band filter. Both read the
// work area always, write it only with SPUCNT bit 7, and check every 2-byte access against the
// interrupt address.
#include <cstring>

#include "media/spu_internal.h"

namespace spu {

u8 rev_phase = 0;
s32 rev_in_hold_l = 0;
s32 rev_in_hold_r = 0;
s32 rev_out_l = 0;
s32 rev_out_r = 0;
s16 src_rvb_in[2][64];
s16 src_rvb_out[2][32];
u8 src_rvb_pos = 0;

namespace {

// Reverb register indices (offset / 2).
enum ReverbReg : u32 {
    dAPF1 = 0x1C0 / 2,
    dAPF2,
    vIIR,
    vCOMB1,
    vCOMB2,
    vCOMB3,
    vCOMB4,
    vWALL,
    vAPF1,
    vAPF2,
    mLSAME,
    mRSAME,
    mLCOMB1,
    mRCOMB1,
    mLCOMB2,
    mRCOMB2,
    dLSAME,
    dRSAME,
    mLDIFF,
    mRDIFF,
    mLCOMB3,
    mRCOMB3,
    mLCOMB4,
    mRCOMB4,
    dLDIFF,
    dRDIFF,
    mLAPF1,
    mRAPF1,
    mLAPF2,
    mRAPF2,
    vLIN,
    vRIN,
};

// The registers one side of the network uses; the cross reflection reads the other side's dDIFF.
struct Side {
    u32 same, diff, d_same, d_diff_other;
    u32 comb[4];
    u32 apf1, apf2;
    u32 vin, vout;
};

constexpr Side kSides[2] = {
    {mLSAME, mLDIFF, dLSAME, dRDIFF, {mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4}, mLAPF1, mLAPF2, vLIN, kRegReverbOutLeft},
    {mRSAME, mRDIFF, dRSAME, dLDIFF, {mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4}, mRAPF1, mRAPF2, vRIN, kRegReverbOutRight},
};
constexpr u32 kCombVolumes[4] = {vCOMB1, vCOMB2, vCOMB3, vCOMB4};

constexpr s32 kHalfBand[20] = {-1,    2,    -10, 35,  -103, 266, -616, 1332, -2960, 10246,
                               10246, -2960, 1332, -616, 266, -103, 35,  -10,  2,     -1};
constexpr s32 kHalfBandCentre = 16384;
static_assert([] {
    for (u32 j = 0; j < 10; j++)
        if (kHalfBand[j] != kHalfBand[19 - j])
            return false;
    return true;
}());

s32 reg(u32 index) { return spu_regs[index]; }
s32 vol(u32 index) { return (s16)spu_regs[index]; }

s32 sat16(s64 value) { return value < -32768 ? -32768 : (value > 32767 ? 32767 : (s32)value); }

s32 area_read(u32 address)
{
    irq_check_if_enabled(address, 2);
    return (s16)(u16)(spu_ram[address] | (spu_ram[address + 1] << 8));
}

void area_write(u32 address, s64 value)
{
    irq_check_if_enabled(address, 2);
    const s16 sample = (s16)sat16(value);
    spu_ram[address] = (u8)sample;
    spu_ram[address + 1] = (u8)((u16)sample >> 8);
}

// ---- Default model ----

// The work area of one default step: positions wrap inside [base, 0x80000).
struct Area {
    s32 base;
    s32 size;
    s32 cur; // rev_cur - base
};

Area current_area()
{
    const s32 base = (s32)reg(kRegReverbStart) * 8;
    return {base, 0x80000 - base, (s32)rev_cur - base};
}

// The byte position of an offset from the current position. The offsets of real presets stay
// within one turn of the area, so the division is rarely needed.
u32 position(const Area &a, s32 offset)
{
    s32 relative = a.cur + offset;
    if (relative >= a.size)
        relative -= a.size;
    if (relative < 0 || relative >= a.size) {
        relative %= a.size;
        if (relative < 0)
            relative += a.size;
    }
    return (u32)(a.base + relative) & 0x7FFFEu;
}

// A register's position, and the halfword before it.
u32 at(const Area &a, u32 index) { return position(a, reg(index) * 8); }
u32 before(const Area &a, u32 index) { return position(a, reg(index) * 8 - 2); }
// The position of one register's distance below another (the all-pass taps).
u32 between(const Area &a, u32 upper, u32 lower) { return position(a, (reg(upper) - reg(lower)) * 8); }

void reflect(const Area &a, u32 target, s32 input, u32 wall_source, bool write_enable)
{
    const s64 previous = area_read(before(a, target));
    const s64 wall = (s64)area_read(at(a, wall_source)) * vol(vWALL) >> 15;
    const s64 value = previous + ((input + wall - previous) * vol(vIIR) >> 15);
    if (write_enable)
        area_write(at(a, target), value);
}

void default_step(s32 in_left, s32 in_right, bool write_enable)
{
    const Area a = current_area();
    const s32 input[2] = {vol(vLIN) * in_left >> 15, vol(vRIN) * in_right >> 15};
    reflect(a, mLSAME, input[0], dLSAME, write_enable);
    reflect(a, mRSAME, input[1], dRSAME, write_enable);
    reflect(a, mLDIFF, input[0], dRDIFF, write_enable);
    reflect(a, mRDIFF, input[1], dLDIFF, write_enable);

    s64 out[2];
    for (u32 s = 0; s < 2; s++) {
        out[s] = 0;
        for (u32 k = 0; k < 4; k++)
            out[s] += (s64)area_read(at(a, kSides[s].comb[k])) * vol(kCombVolumes[k]) >> 15;
    }
    for (u32 s = 0; s < 2; s++) {
        out[s] -= (s64)area_read(between(a, kSides[s].apf1, dAPF1)) * vol(vAPF1) >> 15;
        if (write_enable)
            area_write(at(a, kSides[s].apf1), out[s]);
        out[s] = sat16(out[s]);
    }
    s64 second[2];
    for (u32 s = 0; s < 2; s++) {
        second[s] = (vol(vAPF1) * out[s] >> 15) + area_read(between(a, kSides[s].apf1, dAPF1)) -
                    ((s64)area_read(between(a, kSides[s].apf2, dAPF2)) * vol(vAPF2) >> 15);
        if (write_enable)
            area_write(at(a, kSides[s].apf2), second[s]);
        second[s] = sat16(second[s]);
    }
    s32 *const results[2] = {&rev_out_l, &rev_out_r};
    for (u32 s = 0; s < 2; s++) {
        const s64 mixed = sat16((vol(vAPF2) * second[s] >> 15) + area_read(between(a, kSides[s].apf2, dAPF2)));
        *results[s] = (s32)(mixed * vol(kSides[s].vout) >> 15);
    }

    rev_cur = (rev_cur + 2) & 0x7FFFEu;
    if (rev_cur < (u32)a.base)
        rev_cur = (u32)a.base;
}

// The input of one step: the pair's average, saturated.
s32 pair_input(s32 held, s32 current)
{
    const s64 sum = (s64)held + current;
    if (sum < -0x10000)
        return -32768;
    const s64 half = sum >> 1;
    return half > 32767 ? 32767 : (s32)half;
}

void default_sample(s32 in_left, s32 in_right, bool write_enable, s32 &dry_left, s32 &dry_right)
{
    if (rev_phase == 0) {
        rev_in_hold_l = in_left;
        rev_in_hold_r = in_right;
        rev_phase = 1;
        dry_left += rev_out_l;
        dry_right += rev_out_r;
        return;
    }
    const s32 previous_l = rev_out_l;
    const s32 previous_r = rev_out_r;
    default_step(pair_input(rev_in_hold_l, in_left), pair_input(rev_in_hold_r, in_right), write_enable);
    rev_phase = 0;
    dry_left += (previous_l + rev_out_l) >> 1;
    dry_right += (previous_r + rev_out_r) >> 1;
}

// ---- Key-timing model ----

// Work-area positions count halfwords from the current one; past the end they wrap to the start.
u32 key_position(s32 units, u32 back)
{
    u32 x = (rev_cur >> 1) + (u32)(units * 4) - back;
    if (x & 0x40000u)
        x += (u32)reg(kRegReverbStart) * 4;
    return (x & 0x3FFFFu) * 2;
}

s32 key_read(s32 units, u32 back = 0) { return area_read(key_position(units, back)); }

// Halves a sum that may be twice the 16-bit range, then saturates.
s32 sat_half(s64 doubled) { return sat16(doubled >> 1); }

s32 negate(s32 v) { return v == -32768 ? 32767 : -v; }

// The IIR factor: a × (32768 − vIIR), with the console's own answer for vIIR = −32768.
s64 iir_product(s32 a)
{
    const s32 iir = vol(vIIR);
    if (iir == -32768)
        return a == -32768 ? 0 : -(s64)a * 65536;
    return (s64)a * (32768 - iir);
}

// The half-band taps are symmetric (kHalfBand[j] == kHalfBand[19 - j]): each coefficient
// multiplies the sum of its two samples, ten products instead of twenty, the same sum exactly.
s32 downsample(const s16 *ring)
{
    const u32 pos = src_rvb_pos;
    s64 sum = (s64)kHalfBandCentre * ring[(pos - 19) & 63];
    for (u32 j = 0; j < 10; j++)
        sum += (s64)kHalfBand[j] * (ring[(pos - 38 + 2 * j) & 63] + ring[(pos - 2 * j) & 63]);
    return sat16(sum >> 15);
}

s32 key_step_side(u32 s, bool write_enable)
{
    const Side &side = kSides[s];
    const s32 d = downsample(src_rvb_in[s]);
    const s64 input = (s64)d * vol(side.vin) >> 14;
    const s32 iir_a = sat_half(((s64)key_read(reg(side.d_same)) * vol(vWALL) >> 14) + input);
    const s32 iir_b = sat_half(((s64)key_read(reg(side.d_diff_other)) * vol(vWALL) >> 14) + input);
    const s32 a = sat_half(((s64)iir_a * vol(vIIR) >> 14) + (iir_product(key_read(reg(side.same), 1)) >> 14));
    const s32 b = sat_half(((s64)iir_b * vol(vIIR) >> 14) + (iir_product(key_read(reg(side.diff), 1)) >> 14));
    if (write_enable) {
        area_write(key_position(reg(side.same), 0), a);
        area_write(key_position(reg(side.diff), 0), b);
    }
    s64 acc = 0;
    for (u32 k = 0; k < 4; k++)
        acc += (s64)key_read(reg(side.comb[k])) * vol(kCombVolumes[k]) >> 14;
    const s32 fa = key_read(reg(side.apf1) - reg(dAPF1));
    const s32 fb = key_read(reg(side.apf2) - reg(dAPF2));
    const s32 mda = sat_half(acc + ((s64)fa * negate(vol(vAPF1)) >> 14));
    const s64 feedback = ((s64)mda * vol(vAPF1) >> 14) + ((s64)fb * negate(vol(vAPF2)) >> 14);
    const s32 mdb = sat16(fa + (feedback >> 1));
    const s32 result = sat16(fb + ((s64)mdb * vol(vAPF2) >> 15));
    if (write_enable) {
        area_write(key_position(reg(side.apf1), 0), mda);
        area_write(key_position(reg(side.apf2), 0), mdb);
    }
    return result;
}

s32 upsample(const s16 *ring)
{
    const u32 pos = src_rvb_pos;
    if (!(pos & 1u))
        return ring[((pos >> 1) - 10) & 31];
    const u32 half = pos >> 1;
    s64 sum = 0;
    for (u32 j = 0; j < 10; j++)
        sum += (s64)kHalfBand[j] * (ring[(half - 19 + j) & 31] + ring[(half - j) & 31]);
    return sat16(sum >> 14);
}

void key_sample(s32 in_left, s32 in_right, bool write_enable, s32 &dry_left, s32 &dry_right)
{
    const u32 pos = src_rvb_pos;
    src_rvb_in[0][pos] = clamp16(in_left);
    src_rvb_in[1][pos] = clamp16(in_right);
    if (pos & 1u) {
        for (u32 s = 0; s < 2; s++)
            src_rvb_out[s][pos >> 1] = (s16)key_step_side(s, write_enable);
        rev_cur = (rev_cur + 2) & 0x7FFFEu;
        if (rev_cur == 0)
            rev_cur = (u32)reg(kRegReverbStart) * 8;
    }
    dry_left += upsample(src_rvb_out[0]) * vol(kRegReverbOutLeft) >> 15;
    dry_right += upsample(src_rvb_out[1]) * vol(kRegReverbOutRight) >> 15;
    src_rvb_pos = (u8)((pos + 1) & 63);
}

} // namespace

void reverb_reset()
{
    rev_phase = 0;
    rev_in_hold_l = rev_in_hold_r = 0;
    rev_out_l = rev_out_r = 0;
    std::memset(src_rvb_in, 0, sizeof src_rvb_in);
    std::memset(src_rvb_out, 0, sizeof src_rvb_out);
    src_rvb_pos = 0;
}

void reverb_sample(s32 in_left, s32 in_right, bool write_enable, s32 &dry_left, s32 &dry_right)
{
    if (key_timing())
        key_sample(in_left, in_right, write_enable, dry_left, dry_right);
    else
        default_sample(in_left, in_right, write_enable, dry_left, dry_right);
}

} // namespace spu
