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

// Grow the input buffer to hold `halfwords` and the output buffer to hold `bytes` (a first
// capacity of 256 halfwords or 4,096 bytes, then doubling); false when memory ran out, with the
// buffer as it was.
bool grow_input(u32 halfwords);
bool grow_output(u32 bytes);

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
// Whether this process has run self_check. The first decode runs it (and stops the process when
// the paths disagree) before the fast paths produce a sample; a start does not.
int fast_paths_checked();

// ---- The reference timing model (mdec_source.cpp) ----

constexpr u32 kSourceFifoWords = 32;
constexpr u32 kSourcePixelWords = 48;
constexpr u32 kSourceBlockHalfwords = 64;
constexpr s32 kSourceCreditCap = 128;

// The cycle-timed model's whole state; plain data, saved field by field in the state section.
struct SourceRecord {
    u32 in_fifo[kSourceFifoWords];
    u32 out_fifo[kSourceFifoWords];
    u32 pixel_buffer[kSourcePixelWords]; // output words of the last decoded block
    u32 in_read;                          // ring index of the oldest input word
    u32 in_count;
    u32 out_read;
    u32 out_count;
    u32 command; // the command word being executed
    u32 control; // bits 0-30 of the last control write
    s32 credit;  // cycles still to spend: at most 128, negative while a block's cost is paid off
    u16 in_counter; // parameter words still to come minus one; 0xFFFF when all are taken
    u16 block_halfwords[kSourceBlockHalfwords];
    u32 phase;       // 0 between commands, 1 command taken, 2 parameters, 3 paying, 4 emitting
    u32 in_command;  // 1 while a command executes
    u32 run_tracker; // 0 before a block's first halfword, else the last coefficient's position + 1
    u32 block_count; // halfwords in block_halfwords
    u32 slot;        // 0 Cr, 1 Cb, 2-5 Y1-Y4 (always 2 for monochrome)
    u32 pixel_count; // words of pixel_buffer to emit
    u32 pixel_read;  // words of pixel_buffer emitted
    u32 quant_index; // next quantisation-table byte (0..127)
    u32 scale_index; // next scale-table entry (0..63)
    u8 ram_row;       // output row counter for the RAM offset
    u8 ram_countdown; // words left in the current output row
    u8 ram_stride;    // words per output row: 6 (24-bit), 4 (15-bit), 0 (monochrome)
    u32 (*decode_block)(void *context, u32 command, u32 slot, const u16 *halfwords, u32 n, u32 *out);
    void (*table_word)(void *context, u32 kind, u32 index, u32 word);
    void *context;
    u32 unqualified; // the model met a case it does not reproduce
    u32 block_cycles;
};

extern SourceRecord source_mdec;
extern u32 source_mdec_enabled;
// The last Cr and Cb sample blocks, kept until the macroblock's four Y blocks are converted.
extern s16 source_cr[64];
extern s16 source_cb[64];

// Cycles per block of a reference profile; 0 when the name is none of them.
u32 source_profile_block_cycles(const char *name);
// Switches the model on for the run with a profile's block cost (the tables are zeroed).
void source_start(u32 block_cycles);
// Everything back to zero with the model off.
void source_clear();

u32 source_read(u32 address);
void source_write(u32 address, u32 value);
void source_dma_write_word(u32 word);
u32 source_dma_write_words(const u32 *words, u32 count);
u32 source_dma_read_word();
u32 source_dma_read_words(u32 *out, u32 count);
int source_dma_write_ready();
int source_dma_read_ready();

// Decodes one buffered block (slot 0 Cr, 1 Cb, 2-5 Y1-Y4) into its output words; answers how many
// (0 for Cr and Cb). The context is ignored.
u32 source_decode_block(void *context, u32 command, u32 slot, const u16 *halfwords, u32 n, u32 *out);
// Kind 2: four quantisation-table bytes at index (mod 128); kind 3: two scale entries at index
// (mod 64), as received. Other kinds do nothing.
void source_table_word(void *context, u32 kind, u32 index, u32 word);

// Stops the process when the model is unqualified (message, exit status 2).
void source_check_unqualified();

} // namespace mdec

// Decode commands executed, and the guest cycle of the last colour decode (kNoColorDecode: none).
extern u32 g_mdec_decode_count;
extern u64 mdec_last_color_decode_cycle;
