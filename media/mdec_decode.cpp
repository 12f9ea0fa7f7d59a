// The default model's decode command: run-length halfwords become dequantised coefficients,
// the inverse DCT turns each block into samples, and colour macroblocks (Cr, Cb, Y1-Y4) or
// monochrome blocks are packed into the output buffer in the command's depth.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "media/mdec_internal.h"

namespace mdec {

// The console's zigzag order, transposed because coefficient blocks are stored transposed.
const u8 zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

namespace {

// Bounds of a dequantised coefficient. Both fit an s16, so clamping before store() keeps its
// narrowing cast from changing the value.
constexpr s32 kCoefficientMin = -16384;
constexpr s32 kCoefficientMax = 16383;
constexpr u32 kOutputFirstCapacity = 4096;
constexpr u32 kMacroblockBytes24 = 16 * 16 * 3;
constexpr u32 kMacroblockBytes15 = 16 * 16 * 2;
constexpr u32 kBlockBytes8 = 64;
constexpr u32 kBlockBytes4 = 32;

// Values of decode_stop_reason. The second is a base to which decode_colour adds the slot it was
// filling, so its stops run from 2 (no Cr) to 7 (no Y4).
enum StopReason : u32 { kStopBetweenMacroblocks = 1, kStopBeforeCr = 2 };
// The order of a macroblock's blocks in the input, also used as index into the decoded blocks. The
// chroma slots must come first, because decode_colour picks the quantisation table with slot <=
// kSlotCb.
enum Slot : u32 { kSlotCr, kSlotCb, kSlotY1, kSlotY2, kSlotY3, kSlotY4, kSlots };

// Rebuilt by execute_decode for each command and read by decode_rle_block, which therefore needs a
// prepared table.
IdctTable s_idct;
// Where a macroblock goes when the output buffer could not grow for it.
alignas(16) u8 s_discard[kMacroblockBytes24];

// Shifting left by 22 drops the six upper bits and puts bit 9 in the sign position; the shift back
// copies it down. 0x1FF gives 511, 0x200 gives -512 and 0x3FF gives -1.
s32 sign_extend10(u16 h) { return static_cast<s32>(static_cast<u32>(h) << 22) >> 22; }

s32 clamp_coefficient(s32 c)
{
    return c < kCoefficientMin ? kCoefficientMin : c > kCoefficientMax ? kCoefficientMax : c;
}

// Pulls a scaled value one step towards zero, as the console rounds its products.
s32 round_toward_zero(s32 scaled, s32 v) { return v > 0 ? scaled - 8 : v < 0 ? scaled + 8 : scaled; }

// For v = 10 and q = 2 this is 320 - 8 = 312, and for v = -10 it is -312. A zero q bypasses the
// table and the rounding step: 10 becomes 320.
s32 dequantise_dc(s32 v, u32 q) { return q == 0 ? v * 32 : round_toward_zero(v * static_cast<s32>(q) * 16, v); }

s32 dequantise_ac(s32 v, u32 q)
{
    // The shift by 3 rounds down, so signs are not symmetric: with q = 3, v = 3 gives (9 >> 3) *
    // 16 - 8 = 8, but v = -3 gives -2 * 16 + 8 = -24.
    return q == 0 ? v * 32 : round_toward_zero(((v * static_cast<s32>(q)) >> 3) * 16, v);
}

void store(Coefficients *out, u32 index, s32 value)
{
    // The mask uses the same transposed index as the array, so each byte of it describes one
    // stored row. Bits are set but not cleared here, which works because decode_coefficients
    // writes an index at most once per block.
    out->c[index] = static_cast<s16>(value);
    if (value != 0)
        out->nonzero |= u64{1} << index;
}

// Room for bytes more output; null when the buffer cannot grow (the caller then discards).
u8 *reserve_output(u32 bytes)
{
    Record &m = record;
    const u32 needed = m.output_size + bytes;
    if (!grow_output(needed))
        return nullptr;
    u8 *dst = m.output + m.output_size;
    // The size moves only after growth succeeded, so a discarded macroblock leaves no gap in the
    // output. The returned pointer holds until the next growth, since realloc may move the buffer.
    m.output_size = needed;
    return dst;
}

// Rows top to bottom, left half from Y1/Y3 and right half from Y2/Y4, each pixel with the chroma
// sample of its 2x2 square.
void convert_macroblock(u8 *dst, const s16 (*blocks)[64])
{
    const Record &m = record;
    const bool depth24 = m.output_depth == kDepth24;
    for (u32 row = 0; row < 16; row++) {
        // Offset from the upper to the lower pair of luma blocks. Row 9, for example, reads row 1
        // of Y3 and Y4 and row 4 of the chroma blocks.
        const u32 top = row < 8 ? 0 : 2;
        const s16 *left = blocks[kSlotY1 + top] + (row & 7) * 8;
        const s16 *right = blocks[kSlotY2 + top] + (row & 7) * 8;
        const s16 *cr = blocks[kSlotCr] + (row / 2) * 8;
        const s16 *cb = blocks[kSlotCb] + (row / 2) * 8;
        if (depth24) {
            mdec_encode_row24_sse2(dst, left, cb, cr, m.output_signed);
            // The right half starts 8 pixels of 3 bytes further on and takes chroma samples 4 to 7
            // of the same row.
            mdec_encode_row24_sse2(dst + 24, right, cb + 4, cr + 4, m.output_signed);
            dst += 48;
        } else {
            mdec_encode_row15_sse2(dst, left, cb, cr, m.output_signed, m.output_bit15);
            mdec_encode_row15_sse2(dst + 16, right, cb + 4, cr + 4, m.output_signed, m.output_bit15);
            dst += 32;
        }
    }
}

void decode_colour()
{
    Record &m = record;
    const u32 end = m.input_count;
    const u32 bytes = m.output_depth == kDepth24 ? kMacroblockBytes24 : kMacroblockBytes15;
    alignas(16) s16 blocks[kSlots][64];
    u32 position = 0;
    for (;;) {
        if (position >= end) {
            m.decode_stop_reason = kStopBetweenMacroblocks;
            break;
        }
        u32 slot = 0;
        // Stops at the first block for which no input is left, with slot naming it. If input runs
        // out after Cr and Cb, slot is 2 and the stop reason becomes 4.
        while (slot < kSlots &&
               decode_rle_block(blocks[slot], slot <= kSlotCb ? m.chroma_table : m.luma_table, &position, end))
            slot++;
        // An incomplete macroblock produces no output, though its finished blocks are already in
        // decode_blocks. Input that ends in padding markers also stops here, with slot 0.
        if (slot < kSlots) {
            m.decode_stop_reason = kStopBeforeCr + slot;
            break;
        }
        // Output is reserved only once all six blocks exist. If that fails, the macroblock is
        // still converted into the discard buffer, so the input position and the counters advance
        // as usual.
        u8 *dst = reserve_output(bytes);
        convert_macroblock(dst ? dst : s_discard, blocks);
        m.decode_macroblocks++;
    }
    m.decode_input_pos = position;
    // Stamped at the end of each colour command, even one that completed no macroblock;
    // decode_mono leaves it alone.
    mdec_last_color_decode_cycle = psx_cycle_count;
}

void pack_mono(u8 *dst, const s16 samples[64])
{
    const Record &m = record;
    if (m.output_depth == kDepth8) {
        for (u32 i = 0; i < 64; i++)
            dst[i] = mono8_sample(samples[i], m.output_signed);
        return;
    }
    // Two samples share a byte, the earlier one in the low nibble.
    for (u32 i = 0; i < 64; i += 2)
        dst[i / 2] = static_cast<u8>(mono4_sample(samples[i], m.output_signed) |
                                     mono4_sample(samples[i + 1], m.output_signed) << 4);
}

void decode_mono()
{
    Record &m = record;
    const u32 end = m.input_count;
    // Any depth other than 24, 15 or 8 bits reaches this point and is packed as 4-bit.
    const u32 bytes = m.output_depth == kDepth8 ? kBlockBytes8 : kBlockBytes4;
    alignas(16) s16 samples[64];
    u32 position = 0;
    while (position < end && decode_rle_block(samples, m.luma_table, &position, end)) {
        u8 *dst = reserve_output(bytes);
        pack_mono(dst ? dst : s_discard, samples);
        m.decode_macroblocks++;
    }
    m.decode_stop_reason = kStopBetweenMacroblocks;
    m.decode_input_pos = position;
}

u8 unsigned_or_signed(s32 v, int is_signed) { return static_cast<u8>(is_signed ? v : v + 128); }

u32 five_bits(s32 v)
{
    // Adds 128 to remove the sign and 4 to round to the nearest step of 8. 0 gives 132 >> 3 = 16,
    // while 127 gives 259 >> 3 = 32, which has to be limited to 31.
    const u32 x = static_cast<u32>(v + 128 + 4) >> 3;
    return x > 31 ? 31 : x;
}

// The check costs millions of host instructions: it is run at the first decode, not at every
// start, and once per process (the arithmetic it compares does not change while it runs).
void check_fast_paths_once()
{
    if (fast_paths_checked())
        return;
    if (!self_check(0xC0FFEEu, 0xBADC0DEEu)) {
        std::fputs("[mdec] the fast decoding paths disagree with the reference arithmetic\n", stderr);
        std::abort();
    }
}

} // namespace

bool grow_output(u32 bytes)
{
    Record &m = record;
    if (bytes <= m.output_capacity)
        return true;
    // Doubles from the current capacity, so repeated small requests seldom reallocate. The sixth
    // 24-bit macroblock needs 4608 bytes and takes the buffer from 4096 to 8192.
    u32 capacity = m.output_capacity ? m.output_capacity : kOutputFirstCapacity;
    while (capacity < bytes)
        capacity *= 2;
    // The result is kept apart from m.output because a failed realloc leaves the old block
    // allocated; buffer and capacity then stay valid as they were.
    void *grown = std::realloc(m.output, capacity);
    if (!grown)
        return false;
    m.output = static_cast<u8 *>(grown);
    m.output_capacity = capacity;
    return true;
}

int decode_coefficients(const u16 *input, u32 count, u32 *position, const u8 table[64], Coefficients *out)
{
    u32 pos = *position;
    // End markers before a block are padding. This also swallows the marker that may follow a
    // block which already ended at coefficient 63.
    while (pos < count && input[pos] == kEndOfBlock)
        pos++;
    if (pos >= count) {
        *position = pos;
        return 0;
    }
    std::memset(out->c, 0, sizeof out->c);
    out->nonzero = 0;
    // The first halfword carries the block's quantiser scale in its upper six bits and the DC
    // level in the lower ten. The scale applies to the AC levels only.
    const u16 first = input[pos++];
    const u32 qscale = first >> 10;
    store(out, 0, clamp_coefficient(dequantise_dc(sign_extend10(first), table[0])));
    u32 k = 0;
    // Running out of input inside a block ends it like an end marker: the remaining coefficients
    // stay zero and the block counts as complete.
    while (pos < count) {
        const u16 h = input[pos++];
        if (h == kEndOfBlock)
            break;
        // The upper six bits count the zeros to skip. From k = 1, a run of 2 leads to k = 4, which
        // is stored at index 9.
        k += (h >> 10) + 1u;
        // A run past the last coefficient ends the block; its halfword is consumed and its level
        // dropped.
        if (k > 63)
            break;
        // The quantisation table is indexed in zigzag order by k, whereas the coefficient is
        // stored at its transposed linear position.
        const s32 value = dequantise_ac(sign_extend10(h), table[k] * qscale);
        store(out, zigzag_to_linear[k], clamp_coefficient(value));
        if (k == 63)
            break;
    }
    *position = pos;
    return 1;
}

int decode_rle_block(s16 out[64], const u8 table[64], u32 *position, u32 count)
{
    Coefficients coefficients;
    if (!decode_coefficients(record.input, count, position, table, &coefficients))
        return 0;
    record.decode_blocks++;
    idct_block_sse2(&s_idct, &coefficients, out);
    return 1;
}

void execute_decode()
{
    Record &m = record;
    // A new command drops whatever output was still unread, but keeps the allocated buffer for
    // reuse.
    m.output_size = 0;
    m.output_pos = 0;
    m.dma_out_words = 0;
    m.dma_read_underflows = 0;
    m.decode_macroblocks = 0;
    m.decode_blocks = 0;
    m.decode_stop_reason = 0;
    m.decode_input_pos = 0;
    m.decode_input_end = m.input_count;
    g_mdec_decode_count++;
    check_fast_paths_once();
    // Runs before any block is decoded, so that a scale table changed since the last command takes
    // effect.
    idct_prepare(&s_idct, m.scale_table);
    if (m.output_depth == kDepth24 || m.output_depth == kDepth15)
        decode_colour();
    else
        decode_mono();
}

void emit_rgb_pixel(u8 *dst, u32 depth, s32 y, s32 cb, s32 cr, int is_signed, int bit15)
{
    // Fixed-point products with 8 fractional bits, 128 being the rounding half. This scalar form
    // is the reference that self_check holds the 24-bit row conversion to.
    const s32 r = wrap_clamp(y + ((359 * cr + 128) >> 8));
    // The low bits of each product are cleared before the sum. With cb = cr = 10, -880 becomes
    // -896 and -1830 becomes -1832, and (-2728 + 128) >> 8 is -11.
    const s32 g = wrap_clamp(y + ((((-88 * cb) & ~31) + ((-183 * cr) & ~7) + 128) >> 8));
    const s32 b = wrap_clamp(y + ((454 * cb + 128) >> 8));
    if (depth == kDepth24) {
        dst[0] = unsigned_or_signed(r, is_signed);
        dst[1] = unsigned_or_signed(g, is_signed);
        dst[2] = unsigned_or_signed(b, is_signed);
        return;
    }
    u32 pixel = five_bits(r) | five_bits(g) << 5 | five_bits(b) << 10;
    // Flips the top bit of each five-bit field (bits 4, 9 and 14), which turns the offset values
    // into two's complement.
    if (is_signed)
        pixel ^= 0x4210;
    if (bit15)
        pixel |= 0x8000;
    dst[0] = static_cast<u8>(pixel);
    dst[1] = static_cast<u8>(pixel >> 8);
}

u8 mono8_sample(s32 v, int is_signed) { return unsigned_or_signed(v, is_signed); }

u8 mono4_sample(s32 v, int is_signed)
{
    // Offset 128 plus a rounding half of 8. -128 gives 0 and 0 gives 8, while 127 gives 263 >> 4 =
    // 16 and is limited to 15.
    u32 nibble = static_cast<u32>(v + 136) >> 4;
    if (nibble > 15)
        nibble = 15;
    return static_cast<u8>(is_signed ? nibble ^ 8 : nibble);
}

} // namespace mdec
