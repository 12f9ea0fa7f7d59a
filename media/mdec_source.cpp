// The MDEC's reference timing model: a decoder paced by a cycle credit, with 32-word input and
// output FIFOs, a fixed cost per 8x8 block and a RAM offset for every output word, so that the
// DMA controller can rebuild 16-pixel-wide macroblocks from the 8x8 blocks it emits. Guest-visible
// timing comes only from the credit: one cycle per command word, the profile's cost per completed
// block, a cap of 128 cycles, and FIFO space. It cannot be advanced in large steps: credit above
// the cap is lost, and a completed block holds all further work until its cost is paid.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "media/mdec_internal.h"

namespace mdec {

SourceRecord source_mdec;
u32 source_mdec_enabled;
s16 source_cr[64];
s16 source_cb[64];

namespace {

constexpr u32 kCommandDecode = 1;
constexpr u32 kCommandQuantTables = 2;
constexpr u32 kCommandScaleTable = 3;
constexpr u16 kAllTaken = 0xFFFF;
constexpr u32 kLargestAdvance = 1000000;
constexpr u32 kControlReset = 1u << 31;
constexpr u32 kControlDataIn = 1u << 30;
constexpr u32 kControlDataOut = 1u << 29;
constexpr u32 kTableKindQuant = 2;
constexpr u32 kTableKindScale = 3;
enum Slot : u32 { kSlotCr, kSlotCb, kSlotY1 };
enum Phase : u32 { kPhaseIdle, kPhaseTaken, kPhaseParameters, kPhasePaying, kPhaseEmitting };

struct Profile {
    const char *name;
    u32 block_cycles;
};
constexpr Profile kProfiles[] = {
    {"octoshock-2.3", 474},    {"nymashock-1.29.0", 512}, {"nymashock-1.32.1", 512},
    {"octoshock-2.4.2", 512},  {"octoshock-2.6.2", 512},
};

SourceRecord &s = source_mdec;

bool colour_command(u32 command) { return (command >> 28) & 1; }
u32 command_depth(u32 command) { return (command >> 27) & 3; }

void set_unqualified() { s.unqualified = 1; }

// ---- FIFOs ----

bool in_fifo_full() { return s.in_count >= kSourceFifoWords; }
bool out_fifo_full() { return s.out_count >= kSourceFifoWords; }

void push_input(u32 word)
{
    s.in_fifo[(s.in_read + s.in_count) % kSourceFifoWords] = word;
    s.in_count++;
}

u32 pop_input()
{
    const u32 word = s.in_fifo[s.in_read % kSourceFifoWords];
    s.in_read = (s.in_read + 1) % kSourceFifoWords;
    s.in_count--;
    return word;
}

void push_output(u32 word)
{
    s.out_fifo[(s.out_read + s.out_count) % kSourceFifoWords] = word;
    s.out_count++;
}

u32 pop_output()
{
    const u32 word = s.out_fifo[s.out_read % kSourceFifoWords];
    s.out_read = (s.out_read + 1) % kSourceFifoWords;
    s.out_count--;
    return word;
}

// ---- Block assembly ----

// Decodes the assembled block and answers 1; the model is unqualified when the decoder writes
// more than a block's worth of words.
u32 complete_block()
{
    s.run_tracker = 0;
    const u32 words = s.decode_block(s.context, s.command, s.slot, s.block_halfwords, s.block_count, s.pixel_buffer);
    if (words > kSourcePixelWords)
        set_unqualified();
    s.block_count = 0;
    if (s.slot > kSlotCb)
        s.pixel_count = words;
    s.slot = colour_command(s.command) ? (s.slot + 1) % 6 : static_cast<u32>(kSlotY1);
    return 1;
}

// One halfword of a decode command; answers the blocks it completed (0 or 1).
u32 assemble_halfword(u16 h)
{
    if (h == kEndOfBlock && s.run_tracker == 0)
        return 0; // padding between blocks
    if (s.block_count >= kSourceBlockHalfwords) {
        set_unqualified();
        return 0;
    }
    s.block_halfwords[s.block_count++] = h;
    if (h == kEndOfBlock)
        return complete_block();
    if (s.run_tracker == 0) {
        s.run_tracker = 1;
        return 0;
    }
    s.run_tracker += (h >> 10) + 1u;
    return s.run_tracker > 63 ? complete_block() : 0;
}

// ---- The phases ----

void begin_decode()
{
    s.out_read = 0;
    s.out_count = 0;
    s.run_tracker = 0;
    s.block_count = 0;
    s.pixel_count = 0;
    s.slot = colour_command(s.command) ? static_cast<u32>(kSlotCr) : static_cast<u32>(kSlotY1);
    const u32 depth = command_depth(s.command);
    s.ram_stride = depth == kDepth24 ? 6 : depth == kDepth15 ? 4 : 0;
    s.ram_row = 0;
    s.ram_countdown = s.ram_stride;
    s.in_counter = static_cast<u16>((s.command & 0xFFFF) - 1);
}

// Phase 1: a command waits for credit, then says how many parameter words it takes.
void interpret_command()
{
    switch (s.command >> 29) {
    case kCommandDecode:
        begin_decode();
        s.phase = kPhaseParameters;
        break;
    case kCommandQuantTables:
        s.quant_index = 0;
        s.in_counter = s.command & 1 ? 31 : 15;
        s.phase = kPhaseParameters;
        break;
    case kCommandScaleTable:
        s.scale_index = 0;
        s.in_counter = 31;
        s.phase = kPhaseParameters;
        break;
    default:
        s.in_counter = static_cast<u16>(s.command);
        s.phase = kPhaseIdle;
        break;
    }
}

// Phase 2: one parameter word. Table words cost nothing; a decode word pays for the blocks it
// completes before their output may be emitted.
void take_parameter()
{
    const u32 word = pop_input();
    s.in_counter = static_cast<u16>(s.in_counter - 1);
    switch (s.command >> 29) {
    case kCommandDecode: {
        s.pixel_count = 0;
        const u32 blocks = assemble_halfword(static_cast<u16>(word)) + assemble_halfword(static_cast<u16>(word >> 16));
        s.credit -= static_cast<s32>(s.block_cycles * blocks);
        s.phase = kPhasePaying;
        return;
    }
    case kCommandQuantTables:
        s.table_word(s.context, kTableKindQuant, s.quant_index, word);
        s.quant_index = (s.quant_index + 4) % 128;
        break;
    case kCommandScaleTable:
        s.table_word(s.context, kTableKindScale, s.scale_index, word);
        s.scale_index = (s.scale_index + 2) % 64;
        break;
    default:
        break;
    }
    if (s.in_counter == kAllTaken)
        s.phase = kPhaseIdle;
}

// Phase 4; answers false while the output FIFO is full.
bool emit_pixels()
{
    while (s.pixel_read < s.pixel_count) {
        if (out_fifo_full())
            return false;
        push_output(s.pixel_buffer[s.pixel_read++ % kSourcePixelWords]);
    }
    s.phase = s.in_counter == kAllTaken ? kPhaseIdle : kPhaseParameters;
    return true;
}

// Runs the phases until one has to wait (or the model meets a case it does not reproduce).
void run()
{
    if (s.credit > kSourceCreditCap)
        s.credit = kSourceCreditCap;
    while (!s.unqualified) {
        switch (s.phase) {
        case kPhaseIdle:
            s.in_command = 0;
            if (s.in_count == 0)
                return;
            s.command = pop_input();
            s.credit -= 1;
            s.in_command = 1;
            s.phase = kPhaseTaken;
            break;
        case kPhaseTaken:
            if (s.credit < 1)
                return;
            interpret_command();
            break;
        case kPhaseParameters:
            if (s.in_count == 0)
                return;
            take_parameter();
            break;
        case kPhasePaying:
            if (s.credit < 1)
                return;
            s.pixel_read = 0;
            s.phase = kPhaseEmitting;
            break;
        default:
            if (!emit_pixels())
                return;
            break;
        }
    }
}

void run_checked()
{
    source_check_unqualified();
    run();
    source_check_unqualified();
}

void accept_input(u32 word, bool from_cpu)
{
    if (in_fifo_full())
        return;
    push_input(word);
    if (from_cpu && !s.in_command && s.credit < 1)
        s.credit = 1;
    run_checked();
}

void reset_model()
{
    s.command = 0;
    s.in_counter = 0;
    s.credit = 0;
    s.quant_index = 0;
    s.scale_index = 0;
    s.slot = 0;
    s.pixel_count = 0;
    s.unqualified = 0;
    s.phase = kPhaseIdle;
    s.in_command = 0;
    s.run_tracker = 0;
    s.block_count = 0;
    s.in_read = s.in_count = 0;
    s.out_read = s.out_count = 0;
}

// Rows 0-7 of the first block go 12 words apart when the stride is 6; rows 8-15 (the next
// block) start a stride to the right of the first block's and step back 7 strides each time the
// row count wraps, so that the DMA rebuilds 16-pixel-wide rows.
s32 ram_offset()
{
    const s32 stride = s.ram_stride;
    s32 offset = static_cast<s32>(s.ram_row % 8) * stride;
    if (s.ram_row & 8)
        offset -= 7 * stride;
    return offset;
}

void step_ram_row()
{
    s.ram_countdown = static_cast<u8>(s.ram_countdown - 1);
    if (s.ram_countdown == 0) {
        s.ram_countdown = s.ram_stride;
        s.ram_row = static_cast<u8>(s.ram_row + 1);
    }
}

// ---- Block arithmetic ----

// The scale table as received, rearranged into the stored (transposed, pre-shifted) form that
// the inverse DCT of the default model reads.
void stored_scale(s16 out[64])
{
    for (u32 f = 0; f < 8; f++)
        for (u32 p = 0; p < 8; p++)
            out[p * 8 + f] = static_cast<s16>(record.scale_table[f * 8 + p] >> 3);
}

void decode_samples(const u16 *halfwords, u32 n, const u8 table[64], s16 samples[64])
{
    Coefficients coefficients;
    u32 position = 0;
    if (!decode_coefficients(halfwords, n, &position, table, &coefficients)) {
        std::memset(samples, 0, 64 * sizeof(s16));
        return;
    }
    s16 scale[64];
    stored_scale(scale);
    idct_block_scalar(scale, coefficients.c, samples);
}

void store_bytes(u32 *out, const u8 *bytes, u32 count)
{
    std::memset(out, 0, (count + 3) / 4 * 4);
    std::memcpy(out, bytes, count);
}

u32 convert_luma_block(u32 command, u32 slot, const s16 luma[64], u32 *out)
{
    const u32 depth = command_depth(command);
    const u32 quadrant = slot - kSlotY1;
    const u32 row_base = quadrant & 2 ? 4 : 0;
    const u32 column_base = quadrant & 1 ? 4 : 0;
    const u32 pixel_bytes = depth == kDepth24 ? 3 : 2;
    u8 bytes[64 * 3];
    for (u32 y = 0; y < 8; y++)
        for (u32 x = 0; x < 8; x++) {
            const u32 chroma = (row_base + y / 2) * 8 + column_base + x / 2;
            emit_rgb_pixel(bytes + (y * 8 + x) * pixel_bytes, depth, luma[y * 8 + x], source_cb[chroma],
                           source_cr[chroma], (command >> 26) & 1, (command >> 25) & 1);
        }
    store_bytes(out, bytes, 64 * pixel_bytes);
    return 64 * pixel_bytes / 4;
}

u32 convert_mono_block(u32 command, const s16 samples[64], u32 *out)
{
    const int is_signed = (command >> 26) & 1;
    u8 bytes[64];
    if (command_depth(command) == kDepth8) {
        for (u32 i = 0; i < 64; i++)
            bytes[i] = mono8_sample(samples[i], is_signed);
        store_bytes(out, bytes, 64);
        return 16;
    }
    for (u32 i = 0; i < 64; i += 2)
        bytes[i / 2] = static_cast<u8>(mono4_sample(samples[i], is_signed) | mono4_sample(samples[i + 1], is_signed) << 4);
    store_bytes(out, bytes, 32);
    return 8;
}

} // namespace

u32 source_decode_block(void *, u32 command, u32 slot, const u16 *halfwords, u32 n, u32 *out)
{
    const bool colour = colour_command(command);
    const bool chroma = colour && slot <= kSlotCb;
    s16 samples[64];
    decode_samples(halfwords, n, chroma ? record.chroma_table : record.luma_table, samples);
    if (!colour)
        return convert_mono_block(command, samples, out);
    if (chroma) {
        std::memcpy(slot == kSlotCr ? source_cr : source_cb, samples, sizeof samples);
        return 0;
    }
    if (slot == kSlotY1) {
        mdec_last_color_decode_cycle = psx_cycle_count;
        g_mdec_decode_count++;
    }
    return convert_luma_block(command, slot, samples, out);
}

void source_table_word(void *, u32 kind, u32 index, u32 word)
{
    if (kind == kTableKindQuant) {
        for (u32 i = 0; i < 4; i++) {
            const u32 at = (index + i) % 128;
            u8 *table = at < 64 ? record.luma_table : record.chroma_table;
            table[at % 64] = static_cast<u8>(word >> (8 * i));
        }
    } else if (kind == kTableKindScale) {
        record.scale_table[index % 64] = static_cast<s16>(word);
        record.scale_table[(index + 1) % 64] = static_cast<s16>(word >> 16);
    }
}

u32 source_profile_block_cycles(const char *name)
{
    for (const Profile &p : kProfiles)
        if (std::strcmp(name, p.name) == 0)
            return p.block_cycles;
    return 0;
}

void source_clear()
{
    source_mdec = SourceRecord{};
    source_mdec_enabled = 0;
    std::memset(source_cr, 0, sizeof source_cr);
    std::memset(source_cb, 0, sizeof source_cb);
}

void source_start(u32 block_cycles)
{
    source_clear();
    std::memset(record.luma_table, 0, sizeof record.luma_table);
    std::memset(record.chroma_table, 0, sizeof record.chroma_table);
    std::memset(record.scale_table, 0, sizeof record.scale_table);
    s.decode_block = source_decode_block;
    s.table_word = source_table_word;
    s.context = nullptr;
    s.block_cycles = block_cycles;
    source_mdec_enabled = 1;
}

void source_check_unqualified()
{
    if (!s.unqualified)
        return;
    std::fputs("[mdec-source] unqualified operation or decode\n", stderr);
    std::fflush(stderr);
    std::exit(2);
}

u32 source_read(u32 address)
{
    if (!(address & 4))
        return s.out_count ? pop_output() : 0;
    u32 status = s.in_counter;
    if (s.out_count == 0)
        status |= 1u << 31;
    if (in_fifo_full())
        status |= 1u << 30;
    if (s.in_command)
        status |= 1u << 29;
    if (source_dma_write_ready())
        status |= 1u << 28;
    if (source_dma_read_ready())
        status |= 1u << 27;
    status |= ((s.command >> 25) & 0xF) << 23;
    return status;
}

void source_write(u32 address, u32 value)
{
    if (!(address & 4)) {
        accept_input(value, true);
        return;
    }
    s.control = value & 0x7FFFFFFF;
    if (value & kControlReset)
        reset_model();
}

void source_dma_write_word(u32 word) { accept_input(word, false); }

u32 source_dma_write_words(const u32 *words, u32 count)
{
    u32 taken = 0;
    while (taken < count && !in_fifo_full())
        accept_input(words[taken++], false);
    return taken;
}

u32 source_dma_read_word()
{
    s32 offset;
    return mdec_source_dma_read(&offset);
}

u32 source_dma_read_words(u32 *out, u32 count)
{
    u32 stored = 0;
    while (stored < count && s.out_count != 0)
        out[stored++] = source_dma_read_word();
    return stored;
}

int source_dma_write_ready()
{
    return (s.control & kControlDataIn) && s.in_command && s.in_count == 0 && s.in_counter != kAllTaken;
}

int source_dma_read_ready() { return (s.control & kControlDataOut) && out_fifo_full(); }

} // namespace mdec

using mdec::source_mdec;

void mdec_source_advance(u32 cycles)
{
    if (!mdec::source_mdec_enabled)
        return;
    mdec::source_check_unqualified();
    if (cycles > mdec::kLargestAdvance) {
        mdec::set_unqualified();
        mdec::source_check_unqualified();
    }
    const s64 credit = static_cast<s64>(source_mdec.credit) + cycles;
    source_mdec.credit = static_cast<s32>(credit < mdec::kSourceCreditCap ? credit : mdec::kSourceCreditCap);
    mdec::run_checked();
}

u32 mdec_source_dma_read(s32 *offset)
{
    if (!mdec::source_mdec_enabled) {
        std::fputs("[mdec-source] DMA output read while the reference model is off\n", stderr);
        std::abort();
    }
    mdec::source_check_unqualified();
    if (source_mdec.out_count == 0) {
        *offset = 0;
        return 0;
    }
    const u32 word = mdec::pop_output();
    *offset = mdec::ram_offset();
    mdec::step_ram_row();
    mdec::run_checked();
    return word;
}
