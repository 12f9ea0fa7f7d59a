// The movie path's hot loops in SSE2 (always present on x86-64): the inverse DCT with 16-bit lanes
// and 32-bit sums, and the conversion of 8-pixel rows to 24- and 15-bit output. They must equal
// the scalar formulas bit for bit; self_check compares them before the decoder is first used.
#include <emmintrin.h>

#include <cstring>

#include "media/mdec_internal.h"

namespace mdec {

namespace {

constexpr u32 kCheckBlocks = 512;
// The first blocks of the check hold only a DC of 0, 100, up to 700, so that the shortcut for such
// blocks is compared as well.
constexpr u32 kCheckDcOnlyBlocks = 8;
constexpr u32 kCheckRowsUnsigned = 256;
constexpr u32 kCheckRowsSigned = 64;

bool s_self_checks_run = false;

// Adds half of 1 << 15 in unsigned arithmetic, so an overflowing sum wraps as the SSE2 additions
// do instead of being undefined. 0x4000 rounds to 1 and 0x3FFF to 0.
s32 round15(s32 sum) { return static_cast<s32>(static_cast<u32>(sum) + 0x4000u) >> 15; }

// Both passes compute out[a][b] = R(sum over k of x[a][k] * scale[b * 8 + k]). A row of x is
// taken as four (x[2j], x[2j + 1]) pairs, each broadcast against the table's pair vectors j.
struct RowSums {
    __m128i lo; // b = 0..3
    __m128i hi; // b = 4..7
};

// The multiply-add yields x[2j] * scale[b * 8 + 2j] + x[2j + 1] * scale[b * 8 + 2j + 1] in lane b.
// The first eight table values serve b = 0 to 3 and the next eight b = 4 to 7. The aligned loads
// require the table to lie on a 16-byte boundary.
inline void accumulate(RowSums &s, __m128i pair, const s16 *table_pairs)
{
    s.lo = _mm_add_epi32(s.lo, _mm_madd_epi16(pair, _mm_load_si128(reinterpret_cast<const __m128i *>(table_pairs))));
    s.hi = _mm_add_epi32(s.hi, _mm_madd_epi16(pair, _mm_load_si128(reinterpret_cast<const __m128i *>(table_pairs + 8))));
}

// pair_mask bit j clear: the pair j of x is known to be zero.
inline RowSums row_sums(const IdctTable *t, __m128i x, u32 pair_mask)
{
    // Each shuffle constant repeats one 32-bit lane, that is one pair of x, across the register:
    // 0x00 takes lane 0, 0x55 lane 1, 0xAA lane 2 and 0xFF lane 3.
    RowSums s{_mm_setzero_si128(), _mm_setzero_si128()};
    if (pair_mask & 1)
        accumulate(s, _mm_shuffle_epi32(x, 0x00), t->pairs[0]);
    if (pair_mask & 2)
        accumulate(s, _mm_shuffle_epi32(x, 0x55), t->pairs[1]);
    if (pair_mask & 4)
        accumulate(s, _mm_shuffle_epi32(x, 0xAA), t->pairs[2]);
    if (pair_mask & 8)
        accumulate(s, _mm_shuffle_epi32(x, 0xFF), t->pairs[3]);
    return s;
}

inline __m128i round_sums(__m128i s) { return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(0x4000)), 15); }

// Keeps the low 16 bits of each 32-bit lane, sign-extended, so the pack cannot saturate.
inline __m128i low16(__m128i s) { return _mm_srai_epi32(_mm_slli_epi32(s, 16), 16); }

// The low 9 bits as a signed value, clamped to -128..127, packed to 16-bit lanes.
inline __m128i samples(const RowSums &s)
{
    // Shifting up and back by 23 keeps nine bits and their sign. A rounded sum of 300 becomes 300
    // - 512 = -212 and is then clamped to -128, not to 127. Nine-bit values also pass through the
    // saturating pack unchanged.
    const __m128i lo = _mm_srai_epi32(_mm_slli_epi32(round_sums(s.lo), 23), 23);
    const __m128i hi = _mm_srai_epi32(_mm_slli_epi32(round_sums(s.hi), 23), 23);
    const __m128i packed = _mm_packs_epi32(lo, hi);
    return _mm_min_epi16(_mm_max_epi16(packed, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}

// Interleaves 16-bit, then 32-bit, then 64-bit units, so lane j of r[i] ends up as lane i of r[j].
// The second IDCT pass depends on this to find all u of one output row in a single register.
inline void transpose8x8(__m128i r[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Only the DC is non-zero: the first pass has one row, T0[y] = R(dc * scale[y * 8]), and each
// sample is R(T0[y] * scale[x * 8]).
void idct_dc_only(const IdctTable *t, const s16 scale_column0[8], s32 dc, s16 out[64])
{
    for (u32 y = 0; y < 8; y++) {
        // The narrowing to 16 bits matches the scalar first pass, which also stores its
        // intermediate values as s16.
        const s16 t0 = static_cast<s16>(round15(dc * scale_column0[y]));
        // The cast to u16 matters for negative values: a sign-extended one would fill the
        // neighbouring lane with ones, and the pair would no longer be (t0, 0).
        const __m128i x = _mm_cvtsi32_si128(static_cast<u16>(t0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + y * 8), samples(row_sums(t, x, 1)));
    }
}

u32 row_mask(u64 nonzero)
{
    u32 mask = 0;
    // Each stored row owns one byte of the mask; bit 9, for instance, marks row 1.
    for (u32 row = 0; row < 8; row++)
        if ((nonzero >> (row * 8)) & 0xFF)
            mask |= 1u << row;
    return mask;
}

// Rows 2j and 2j+1 both zero let the second pass skip pair j.
u32 pair_mask(u32 rows)
{
    u32 mask = 0;
    // With only rows 0 and 2 in use, rows is 5, and both pair 0 and pair 1 are needed, giving 3.
    for (u32 j = 0; j < 4; j++)
        if (rows & (3u << (2 * j)))
            mask |= 1u << j;
    return mask;
}

// ---- Colour conversion of 8 pixels in 16-bit lanes ----

struct Channels {
    __m128i r, g, b; // -128..127
};

inline __m128i load_chroma_doubled(const s16 c[4])
{
    // Reads exactly four samples, so the right half of the last chroma row does not run past its
    // block. The unpack turns c0, c1, ... into c0, c0, c1, c1, ..., one sample for two
    // neighbouring pixels.
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c));
    return _mm_unpacklo_epi16(four, four);
}

inline __m128i wrap_clamp_lanes(__m128i v)
{
    // Shifting by 7 keeps the low nine bits of each 16-bit lane. A sum of 305 wraps to -207 and is
    // clamped to -128, so strong overflow turns dark, as in the scalar formula.
    const __m128i wrapped = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);
    return _mm_min_epi16(_mm_max_epi16(wrapped, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}

// 359 = 256 + 103 and 454 = 256 + 198 keep every product within 16 bits; green's products fit
// already, and dividing their cleared sums by 8 first keeps the total within 16 bits too.
inline Channels rgb_channels(const s16 y8[8], const s16 cb4[4], const s16 cr4[4])
{
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y8));
    const __m128i cb = load_chroma_doubled(cb4);
    const __m128i cr = load_chroma_doubled(cr4);
    const __m128i half = _mm_set1_epi16(128);
    // 359 * 127 = 45593 would not fit a signed lane, but 103 * 127 + 128 = 13209 does. The 256 *
    // cr taken out of the product comes back as a plain cr after the shift by 8.
    const __m128i r_term = _mm_add_epi16(cr, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(cr, _mm_set1_epi16(103)), half), 8));
    const __m128i b_term = _mm_add_epi16(cb, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(198)), half), 8));
    const __m128i g_cb = _mm_srai_epi16(_mm_and_si128(_mm_mullo_epi16(cb, _mm_set1_epi16(-88)), _mm_set1_epi16(-32)), 3);
    // The shift by 3 drops the same three bits that the scalar formula clears with & ~7, so this
    // product needs no mask of its own.
    const __m128i g_cr = _mm_srai_epi16(_mm_mullo_epi16(cr, _mm_set1_epi16(-183)), 3);
    // With both terms already divided by 8, rounding by 16 and shifting by 5 equals adding 128 and
    // shifting by 8. Undivided, the terms could reach 11264 + 23424 = 34688 and overflow the lane.
    // For cb = cr = 10 it is (-112 - 229 + 16) >> 5 = -11, as in emit_rgb_pixel.
    const __m128i g_term = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(g_cb, g_cr), _mm_set1_epi16(16)), 5);
    return Channels{wrap_clamp_lanes(_mm_add_epi16(y, r_term)), wrap_clamp_lanes(_mm_add_epi16(y, g_term)),
                    wrap_clamp_lanes(_mm_add_epi16(y, b_term))};
}

inline __m128i select_bytes(__m128i v, u64 lo, u64 hi)
{
    // The intrinsic takes the upper half first, hence hi before lo; lo masks bytes 0 to 7 and hi
    // bytes 8 to 15.
    return _mm_and_si128(v, _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)));
}

// Pixels as R, G, B, 0 in each 32-bit lane (four per register) -> 24 packed bytes.
inline void store_rgb24(u8 dst[24], __m128i px_lo, __m128i px_hi)
{
    const __m128i three_bytes = _mm_set1_epi64x(0xFFFFFF);
    const __m128i upper_three = _mm_set1_epi64x(0xFFFFFF000000LL);
    // Each 64-bit lane: pixel 2i in bytes 0-2, pixel 2i+1 in bytes 3-5.
    const __m128i c01 = _mm_or_si128(_mm_and_si128(px_lo, three_bytes), _mm_and_si128(_mm_srli_epi64(px_lo, 8), upper_three));
    const __m128i c23 = _mm_or_si128(_mm_and_si128(px_hi, three_bytes), _mm_and_si128(_mm_srli_epi64(px_hi, 8), upper_three));
    // Bytes 0 to 5 come from the low lane of c01. Moving c01 down by two bytes brings its upper
    // lane to bytes 6 to 11, selected by two masks as it straddles the middle of the register. The
    // first four bytes of c23 fill 12 to 15.
    const __m128i first = _mm_or_si128(
        _mm_or_si128(select_bytes(c01, 0xFFFFFFFFFFFFULL, 0), select_bytes(_mm_srli_si128(c01, 2), 0xFFFF000000000000ULL, 0xFFFFFFFFULL)),
        _mm_slli_si128(c23, 12));
    // The remaining eight bytes: bytes 4 and 5 of c23 move to 0 and 1, and its upper lane moves
    // down by six to 2 to 7.
    const __m128i second = _mm_or_si128(select_bytes(_mm_srli_si128(c23, 4), 0xFFFFULL, 0),
                                        select_bytes(_mm_srli_si128(c23, 6), 0xFFFFFFFFFFFF0000ULL, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), first);
    // Stores only the low eight bytes, so that the row ends at byte 24 and nothing behind the
    // output is overwritten.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 16), second);
}

inline __m128i five_bit_lanes(__m128i v)
{
    // 132 is the offset 128 plus the rounding 4 of five_bits. The inputs are at least -128, so the
    // sum stays positive and only the upper limit is needed.
    return _mm_min_epi16(_mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(132)), 3), _mm_set1_epi16(31));
}

u32 next_random(u32 &x)
{
    // A linear congruential step modulo 2^32. The same seed repeats the same test data, so the
    // outcome of the check does not vary between runs.
    x = x * 1664525u + 1013904223u;
    return x;
}

void check_scale_table(s16 scale[64])
{
    // Entries are multiples of 256 from -1024 to 1024. Adding 9 makes the remainder non-negative:
    // r = 7, c = 0 gives -7, then 2, then -512. Off the diagonal no entry equals its mirror image,
    // so swapping rows and columns would change the table.
    for (s32 r = 0; r < 8; r++)
        for (s32 c = 0; c < 8; c++)
            scale[r * 8 + c] = static_cast<s16>(256 * ((((c - r) % 9) + 9) % 9 - 4));
}

void check_block(u32 index, u32 &x, Coefficients *block)
{
    std::memset(block->c, 0, sizeof block->c);
    block->nonzero = 0;
    for (u32 i = 0; i < 64; i++) {
        // After the DC-only blocks, the upper half of each random number is moved to
        // -32768..32767, wider than the range the decoder clamps to. The DC-only blocks draw no
        // random numbers.
        const s32 value = index < kCheckDcOnlyBlocks ? (i == 0 ? static_cast<s32>(index) * 100 : 0)
                                                     : static_cast<s32>(next_random(x) >> 16) - 32768;
        block->c[i] = static_cast<s16>(value);
        // The mask must match the contents, because idct_block_sse2 chooses its path and skips
        // rows by it.
        if (value != 0)
            block->nonzero |= u64{1} << i;
    }
}

bool idct_paths_agree(u32 seed)
{
    s16 scale[64];
    check_scale_table(scale);
    IdctTable table;
    idct_prepare(&table, scale);
    u32 x = seed;
    for (u32 i = 0; i < kCheckBlocks; i++) {
        Coefficients block;
        check_block(i, x, &block);
        alignas(16) s16 fast[64];
        s16 reference[64];
        // Both transforms get the same coefficients, but the fast one reads the rearranged table
        // and the scalar one the plain scale, so idct_prepare is checked too.
        idct_block_sse2(&table, &block, fast);
        idct_block_scalar(scale, block.c, reference);
        if (std::memcmp(fast, reference, sizeof fast) != 0)
            return false;
    }
    return true;
}

// The remainder 0..254 becomes a sample from -128 to 126. The cast to s32 comes before the
// subtraction so that it is done in signed arithmetic.
s16 check_sample(u32 &x) { return static_cast<s16>(static_cast<s32>(next_random(x) % 255) - 128); }

bool row_paths_agree(u32 seed)
{
    u32 x = seed;
    for (u32 row = 0; row < kCheckRowsUnsigned + kCheckRowsSigned; row++) {
        // The first 256 rows are compared as unsigned output, the 64 after them as signed output.
        const int is_signed = row >= kCheckRowsUnsigned;
        s16 y[8], cb[4], cr[4];
        for (s16 &v : y)
            v = check_sample(x);
        for (s16 &v : cb)
            v = check_sample(x);
        for (s16 &v : cr)
            v = check_sample(x);
        u8 fast[24], reference[24];
        mdec_encode_row24_sse2(fast, y, cb, cr, is_signed);
        // The reference is built pixel by pixel, with p / 2 sharing each chroma sample between two
        // pixels as load_chroma_doubled does.
        for (u32 p = 0; p < 8; p++)
            emit_rgb_pixel(reference + p * 3, kDepth24, y[p], cb[p / 2], cr[p / 2], is_signed, 0);
        if (std::memcmp(fast, reference, sizeof fast) != 0)
            return false;
    }
    return true;
}

} // namespace

void idct_prepare(IdctTable *table, const s16 scale[64])
{
    // Puts the two factors of a pair side by side for the multiply-add. Entry scale[3 * 8 + 5],
    // for example, belongs to b = 3 and pair 2 and lands in pairs[2][7].
    for (u32 j = 0; j < 4; j++)
        for (u32 b = 0; b < 8; b++) {
            table->pairs[j][2 * b] = scale[b * 8 + 2 * j];
            table->pairs[j][2 * b + 1] = scale[b * 8 + 2 * j + 1];
        }
}

void idct_block_scalar(const s16 scale[64], const s16 coefficients[64], s16 out[64])
{
    // The first pass turns each stored row u into eight values over y, and the second sums over u
    // for each x. No transpose is needed here because the second loop walks down the columns
    // directly.
    s16 first[64]; // first[u * 8 + y]
    for (u32 u = 0; u < 8; u++)
        for (u32 y = 0; y < 8; y++) {
            // The sum is unsigned so that overflow wraps modulo 2^32, exactly as the 32-bit lanes
            // do.
            u32 sum = 0;
            for (u32 v = 0; v < 8; v++)
                sum += static_cast<u32>(coefficients[u * 8 + v] * scale[y * 8 + v]);
            // Keeps the low 16 bits without saturating; low16 reproduces this in the fast path.
            first[u * 8 + y] = static_cast<s16>(round15(static_cast<s32>(sum)));
        }
    for (u32 y = 0; y < 8; y++)
        for (u32 x = 0; x < 8; x++) {
            u32 sum = 0;
            for (u32 u = 0; u < 8; u++)
                sum += static_cast<u32>(first[u * 8 + y] * scale[x * 8 + u]);
            out[y * 8 + x] = static_cast<s16>(wrap_clamp(round15(static_cast<s32>(sum))));
        }
}

void idct_block_sse2(const IdctTable *table, const Coefficients *in, s16 out[64])
{
    // True for an empty block and for one with nothing but bit 0, the DC. A wrong mask would lose
    // coefficients here, as the others are not looked at.
    if (in->nonzero <= 1) {
        s16 column0[8];
        // The even entries of pair 0 are scale[y * 8], the first column of the original table.
        for (u32 y = 0; y < 8; y++)
            column0[y] = table->pairs[0][2 * y];
        idct_dc_only(table, column0, in->c[0], out);
        return;
    }
    const u32 rows = row_mask(in->nonzero);
    __m128i t[8];
    for (u32 u = 0; u < 8; u++) {
        // A row of zeros would give only zeros, since the rounding half alone shifts down to 0;
        // skipping it changes no result.
        if (!(rows & (1u << u))) {
            t[u] = _mm_setzero_si128();
            continue;
        }
        // The aligned load needs the coefficient array on a 16-byte boundary.
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i *>(in->c + u * 8));
        const RowSums s = row_sums(table, x, 0xF);
        t[u] = _mm_packs_epi32(low16(round_sums(s.lo)), low16(round_sums(s.hi)));
    }
    transpose8x8(t);
    // After the transpose the lanes of t[y] are indexed by u, so the rows found empty before the
    // first pass are now the lanes that can be skipped in pairs.
    const u32 pairs = pair_mask(rows);
    for (u32 y = 0; y < 8; y++)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + y * 8), samples(row_sums(table, t[y], pairs)));
}

void mdec_encode_row24_sse2(u8 dst[24], const s16 y[8], const s16 cb[4], const s16 cr[4], int is_signed)
{
    const Channels c = rgb_channels(y, cb, cr);
    // Flipping the top bit of a signed byte adds 128 modulo 256, which is the unsigned form: -128
    // becomes 0 and 127 becomes 255. With signed output the mask is zero and the bytes stay as
    // they are.
    const __m128i flip = _mm_set1_epi8(is_signed ? 0 : static_cast<char>(0x80));
    const __m128i r = _mm_xor_si128(_mm_packs_epi16(c.r, c.r), flip);
    const __m128i g = _mm_xor_si128(_mm_packs_epi16(c.g, c.g), flip);
    const __m128i b = _mm_xor_si128(_mm_packs_epi16(c.b, c.b), flip);
    // Interleaving R with G, B with zero, and then those 16-bit pairs gives the R, G, B, 0 lanes
    // that store_rgb24 expects.
    const __m128i rg = _mm_unpacklo_epi8(r, g);
    const __m128i b0 = _mm_unpacklo_epi8(b, _mm_setzero_si128());
    store_rgb24(dst, _mm_unpacklo_epi16(rg, b0), _mm_unpackhi_epi16(rg, b0));
}

void mdec_encode_row15_sse2(u8 dst[16], const s16 y[8], const s16 cb[4], const s16 cr[4], int is_signed,
                            int bit15)
{
    const Channels c = rgb_channels(y, cb, cr);
    __m128i px = _mm_or_si128(five_bit_lanes(c.r), _mm_slli_epi16(five_bit_lanes(c.g), 5));
    px = _mm_or_si128(px, _mm_slli_epi16(five_bit_lanes(c.b), 10));
    // The three colour fields occupy bits 0 to 14, so bit 15 is clear beforehand and the XOR sets
    // it just as the OR in emit_rgb_pixel does. One XOR thus covers both the sign flips and the
    // extra bit.
    const u16 flip = static_cast<u16>((is_signed ? 0x4210 : 0) | (bit15 ? 0x8000 : 0));
    px = _mm_xor_si128(px, _mm_set1_epi16(static_cast<short>(flip)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), px);
}

int self_check(u32 idct_seed, u32 row_seed)
{
    // Marks the check as run before its result is known; check_fast_paths_once acts on the return
    // value and ends the process on a mismatch. The rows are compared only if the transforms
    // agreed.
    s_self_checks_run = true;
    return idct_paths_agree(idct_seed) && row_paths_agree(row_seed);
}

int fast_paths_checked() { return s_self_checks_run ? 1 : 0; }

} // namespace mdec
