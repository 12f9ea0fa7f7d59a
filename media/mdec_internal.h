// State and arithmetic shared by the MDEC's own files (ports and commands, block decoding, the
// vectorised inverse DCT and colour conversion) and by their tests. Not for other modules: they
// use media/mdec.h.
#pragma once

#include "media/mdec.h"

namespace mdec {

// Output depths (command bits 27-28).
enum Depth : u8 { kDepth4 = 0, kDepth8 = 1, kDepth24 = 2, kDepth15 = 3 };

constexpr u16 kEndOfBlock = 0xFE00;
constexpr u8 kCurrentBlock = 4;
// mdec_last_color_decode_cycle when no colour decode happened (-1000 as a u64).
constexpr u64 kNoColorDecode = ~u64{0} - 999;

// The default model's device record.
struct Record {
    u32 command;
    u32 expected_halfwords;
    u32 input_count;
    u16 *input; // parameter halfwords in arrival order, low half of each word first
    u32 input_capacity;
    u8 *output;
    u32 output_size; // bytes produced and not yet drained
    u32 output_pos;  // bytes already read
    u32 output_capacity;
    u8 luma_table[64];
    u8 chroma_table[64];
    s16 scale_table[64]; // transposed, each entry >> 3: entry p * 8 + f holds M[f][p] >> 3
    u8 output_bit15;
    u8 output_signed;
    u8 output_depth;
    u8 current_block;
    u8 busy;
    u8 input_full;
    u8 enable_dma_in;
    u8 enable_dma_out;
    u32 last_status;
    u32 decode_macroblocks;
    u32 decode_blocks;
    u32 decode_stop_reason;
    u32 decode_input_pos;
    u32 decode_input_end;
    u32 dma_in_words;
    u32 dma_out_words;
    u32 dma_read_underflows;
};

extern Record record;

// ---- Block decoding (mdec_decode.cpp) ----

// Stream position k -> index of the coefficient in the default model's transposed block
// (horizontal frequency * 8 + vertical frequency).
extern const u8 zigzag_to_linear[64];

// One block of dequantised coefficients in transposed order, with a bit per non-zero entry.
struct Coefficients {
    alignas(16) s16 c[64];
    u64 nonzero;
};

// Reads one block's run-length halfwords from input[*position, count), advancing *position.
// Answers 0 when only end-of-block padding (or nothing) is left: no block begins.
int decode_coefficients(const u16 *input, u32 count, u32 *position, const u8 table[64],
                        Coefficients *out);

// decode_coefficients on the record's input, counted in decode_blocks, then the inverse DCT
// with the table the running decode prepared.
int decode_rle_block(s16 out[64], const u8 table[64], u32 *position, u32 count);

// Runs the received decode command into the output buffer and sets the decode counters.
void execute_decode();

// The low 9 bits of v as a two's-complement number, clamped to -128..127.
inline s32 wrap_clamp(s32 v)
{
    const s32 wrapped = static_cast<s32>(static_cast<u32>(v) << 23) >> 23;
    return wrapped < -128 ? -128 : wrapped > 127 ? 127 : wrapped;
}

// One pixel in 24-bit (3 bytes R, G, B) or 15-bit (one little-endian halfword) form.
void emit_rgb_pixel(u8 *dst, u32 depth, s32 y, s32 cb, s32 cr, int is_signed, int bit15);
// One monochrome sample as an 8-bit byte, or as a 4-bit nibble (0..15).
u8 mono8_sample(s32 v, int is_signed);
u8 mono4_sample(s32 v, int is_signed);

// ---- Inverse DCT and row conversion (mdec_fast.cpp) ----

// The scale table rearranged for the vectorised passes: for each pair of columns j, the u32 pair
// (S[b * 8 + 2j], S[b * 8 + 2j + 1]) of rows b = 0..7.
struct IdctTable {
    alignas(16) s16 pairs[4][16];
};

void idct_prepare(IdctTable *table, const s16 scale[64]);
// The straightforward sums of both passes, in the stored (transposed) layouts.
void idct_block_scalar(const s16 scale[64], const s16 coefficients[64], s16 out[64]);
void idct_block_sse2(const IdctTable *table, const Coefficients *in, s16 out[64]);

// 8 pixels of one row: 8 luma samples, 4 chroma samples each used twice.
void mdec_encode_row24_sse2(u8 dst[24], const s16 y[8], const s16 cb[4], const s16 cr[4],
                            int is_signed);
void mdec_encode_row15_sse2(u8 dst[16], const s16 y[8], const s16 cb[4], const s16 cr[4],
                            int is_signed, int bit15);

// Compares the fast inverse DCT and 24-bit row conversion with the scalar formulas on blocks and
// rows drawn from the two seeds; 1 when every result is identical.
int self_check(u32 idct_seed, u32 row_seed);

} // namespace mdec

// Decode commands executed, and the guest cycle of the last colour decode (kNoColorDecode: none).
extern u32 g_mdec_decode_count;
extern u64 mdec_last_color_decode_cycle;
