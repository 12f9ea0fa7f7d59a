// The MDEC device in its default model: a command runs in full the moment its last parameter word
// arrives, and a decode's whole output waits in a growable buffer until the guest reads it through
// the data port or DMA channel 1. The buffers only grow and survive commands and resets, so steady
// movie playback allocates nothing.
#include "media/mdec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "media/mdec_internal.h"
#include "media/mdec_snapshot.h"

// Takes command and parameter words from the guest, runs each finished command and hands the
// result back as output words. Both the data port and DMA input end in begin_command or the
// parameter collectors, and the last parameter calls execute_command. Collected words, tables and
// unread output all live in the one record, with output_pos and output_size marking what is left
// to read. When source_mdec_enabled is set, the register and DMA entry points pass the call to the
// source_ functions instead, so a change to the default model has no effect there.
u32 g_mdec_decode_count;
// Readers treat a stamp ahead of psx_cycle_count as no colour decode.
u64 mdec_last_color_decode_cycle = mdec::kNoColorDecode;

namespace mdec {

Record record;

namespace {

constexpr u32 kCommandDecode = 1;
constexpr u32 kCommandQuantTables = 2;
constexpr u32 kCommandScaleTable = 3;
constexpr u32 kInputFirstCapacity = 256;
constexpr u32 kStatusNoOutput = 1u << 31;
constexpr u32 kStatusInputFull = 1u << 30;
constexpr u32 kStatusBusy = 1u << 29;
constexpr u32 kStatusDataInRequest = 1u << 28;
constexpr u32 kStatusDataOutRequest = 1u << 27;
constexpr u32 kControlReset = 1u << 31;
// Output still to be read above which the device reports itself busy.
constexpr u32 kBusyOutputBytes = 128;
constexpr u64 kCyclesPerTenMs = 338688;
constexpr u64 kCyclesFiveMs = 169344;

Record &m = record;

bool output_pending() { return m.output_pos < m.output_size; }
bool parameters_missing() { return m.input_count < m.expected_halfwords; }

// Ends the command but leaves its output and the input buffer's capacity in place, so a finished
// decode can still be read.
void go_idle()
{
    m.expected_halfwords = 0;
    m.input_count = 0;
    m.busy = 0;
}

} // namespace

bool grow_input(u32 halfwords)
{
    if (m.input_capacity >= halfwords)
        return true;
    // Doubles from 256 until the request fits: 600 halfwords give 1,024. A decode asks for at most
    // 2 * 65,535 = 131,070, which stops at 131,072, so the doubling cannot overflow.
    u32 capacity = m.input_capacity ? m.input_capacity : kInputFirstCapacity;
    while (capacity < halfwords)
        capacity *= 2;
    void *grown = std::realloc(m.input, static_cast<size_t>(capacity) * sizeof(u16));
    // A failed realloc leaves the old block valid, and record still describes it correctly.
    if (!grown)
        return false;
    m.input = static_cast<u16 *>(grown);
    m.input_capacity = capacity;
    return true;
}

namespace {

// The top three bits pick the command. A decode counts its parameters in 32-bit words in the low
// 16 bits: 0x30000010 is command 1 with 16 words, or 32 halfwords. A result of 0 tells
// begin_command that nothing is to be collected.
u32 parameter_halfwords(u32 word)
{
    switch (word >> 29) {
    case kCommandDecode:
        return 2 * (word & 0xFFFF);
    case kCommandQuantTables:
        return word & 1 ? 64 : 32;
    case kCommandScaleTable:
        return 64;
    default:
        return 0;
    }
}

void begin_command(u32 word)
{
    m.command = word;
    m.current_block = kCurrentBlock;
    m.output_bit15 = (word >> 25) & 1;
    m.output_signed = (word >> 26) & 1;
    m.output_depth = (word >> 27) & 3;
    m.busy = 1;
    m.input_count = 0;
    m.expected_halfwords = parameter_halfwords(word);
    // A command without parameters, or one whose buffer cannot be had, is dropped here and never
    // reaches execute_command. The output format bits taken above stay and show in the status.
    if (m.expected_halfwords == 0 || !grow_input(m.expected_halfwords))
        go_idle();
}

// Low byte first: index 3 is the high byte of halfword 1.
u8 parameter_byte(u32 index) { return static_cast<u8>(m.input[index / 2] >> (8 * (index & 1))); }

void load_quant_tables()
{
    for (u32 i = 0; i < 64; i++)
        m.luma_table[i] = parameter_byte(i);
    if (m.command & 1) {
        for (u32 i = 0; i < 64; i++)
            m.chroma_table[i] = parameter_byte(64 + i);
    } else {
        std::memcpy(m.chroma_table, m.luma_table, sizeof m.chroma_table);
    }
}

// Stored transposed and pre-shifted, so that both IDCT passes read rows of it.
void load_scale_table()
{
    // Entry 10, row 1 and column 2, goes to 2 * 8 + 1 = 17, row 2 and column 1. The inner cast
    // restores the sign before the shift, so negative factors stay negative.
    for (u32 i = 0; i < 64; i++)
        m.scale_table[(i % 8) * 8 + i / 8] = static_cast<s16>(static_cast<s16>(m.input[i]) >> 3);
}

void execute_command()
{
    switch (m.command >> 29) {
    case kCommandDecode:
        execute_decode();
        break;
    case kCommandQuantTables:
        load_quant_tables();
        break;
    case kCommandScaleTable:
        load_scale_table();
        break;
    default:
        break;
    }
    // Last, because the handlers above still read the collected input. The next word then starts a
    // new command.
    go_idle();
}

// A word that completes the command with its low half loses its high half.
void append_parameter_word(u32 word)
{
    m.input[m.input_count++] = static_cast<u16>(word);
    if (parameters_missing())
        m.input[m.input_count++] = static_cast<u16>(word >> 16);
}

void receive_word(u32 word)
{
    // With no command open, or none still short of parameters, the word is itself a command.
    if (!m.busy || !parameters_missing()) {
        begin_command(word);
        return;
    }
    append_parameter_word(word);
    if (!parameters_missing())
        execute_command();
}

// Takes up to count parameter words at once; answers how many it took.
u32 take_parameter_words(const u32 *words, u32 count)
{
    // Call this only while a command is short of parameters; begin_command has already made room
    // for all of them.
    const u32 missing = m.expected_halfwords - m.input_count;
    const u32 n = count < (missing + 1) / 2 ? count : (missing + 1) / 2;
    // Words that fit entirely are copied in one go. If 5 halfwords are missing, 3 words are needed
    // but just 2 fit, and the third goes through append_parameter_word, which stores its low half
    // alone.
    const u32 whole = n * 2 <= missing ? n : n - 1;
    std::memcpy(m.input + m.input_count, words, static_cast<size_t>(whole) * 4);
    m.input_count += whole * 2;
    if (whole < n)
        append_parameter_word(words[whole]);
    if (!parameters_missing())
        execute_command();
    return n;
}

void reset_record()
{
    // The buffers and tables are set aside because the assignment below wipes the whole record:
    // the buffers would leak, and the guest's tables would be lost to a control reset.
    u16 *const input = m.input;
    const u32 input_capacity = m.input_capacity;
    u8 *const output = m.output;
    const u32 output_capacity = m.output_capacity;
    u8 luma[64], chroma[64];
    s16 scale[64];
    std::memcpy(luma, m.luma_table, sizeof luma);
    std::memcpy(chroma, m.chroma_table, sizeof chroma);
    std::memcpy(scale, m.scale_table, sizeof scale);
    m = Record{};
    m.input = input;
    m.input_capacity = input_capacity;
    m.output = output;
    m.output_capacity = output_capacity;
    std::memcpy(m.luma_table, luma, sizeof luma);
    std::memcpy(m.chroma_table, chroma, sizeof chroma);
    std::memcpy(m.scale_table, scale, sizeof scale);
    m.output_depth = kDepth15;
    m.current_block = kCurrentBlock;
}

void write_control(u32 value)
{
    // The reset runs first so that the DMA enables in the same word survive it: 0xE0000000 resets
    // and then switches both on.
    if (value & kControlReset)
        reset_record();
    m.enable_dma_out = (value >> 29) & 1;
    m.enable_dma_in = (value >> 30) & 1;
}

u32 status_word()
{
    const bool pending = output_pending();
    const bool collecting = m.busy && parameters_missing();
    u32 status = 0;
    if (!pending)
        status |= kStatusNoOutput;
    // Input also counts as full while output waits, which matches mdec_dma_write_ready refusing
    // new words until it is read.
    if (pending || (m.busy && !collecting))
        status |= kStatusInputFull;
    if (m.busy || (pending && m.output_size - m.output_pos > kBusyOutputBytes))
        status |= kStatusBusy;
    if (!pending && m.enable_dma_in && (!m.busy || collecting))
        status |= kStatusDataInRequest;
    if (pending && m.enable_dma_out)
        status |= kStatusDataOutRequest;
    // Masked: a restored state may carry any byte in these fields.
    status |= static_cast<u32>(m.output_depth & 3) << 25;
    status |= static_cast<u32>(m.output_signed & 1) << 24;
    status |= static_cast<u32>(m.output_bit15 & 1) << 23;
    status |= static_cast<u32>(m.current_block & 7) << 16;
    // Words still missing, less one: 32 halfwords give 33 / 2 - 1 = 15. Collecting means at least
    // one is missing, so this never drops below 0; otherwise the field reads 0xFFFF.
    status |= collecting ? (m.expected_halfwords - m.input_count + 1) / 2 - 1 : 0xFFFF;
    return status;
}

void drain_if_read_out()
{
    // Both go back to 0 together, so read-out data no longer counts as pending and the buffer
    // itself is kept.
    if (m.output_pos >= m.output_size)
        m.output_pos = m.output_size = 0;
}

// The next output word without counting anything; pending output is assumed.
u32 next_output_word()
{
    const u32 left = m.output_size - m.output_pos;
    // A tail shorter than a word is padded with zero bytes: with 3 bytes left, the fourth byte of
    // the word stays 0.
    const u32 n = left < 4 ? left : 4;
    u32 word = 0;
    std::memcpy(&word, m.output + m.output_pos, n);
    m.output_pos += n;
    drain_if_read_out();
    return word;
}

// 0 for the default model, else the reference profile's cycles per block; an unknown name stops
// the process.
u32 chosen_block_cycles()
{
    const char *model = std::getenv("PSX_MDEC_SOURCE_MODEL");
    // Unset and empty both choose the default model.
    if (model == nullptr || model[0] == '\0')
        return 0;
    const u32 cycles = source_profile_block_cycles(model);
    if (cycles == 0) {
        std::fputs("[mdec-source] unknown model\n", stderr);
        std::fflush(stderr);
        std::exit(2);
    }
    return cycles;
}

void release_buffers()
{
    std::free(m.input);
    std::free(m.output);
}

} // namespace
} // namespace mdec

using mdec::record;

void mdec_init(void)
{
    // Has to precede the assignment, which overwrites the only pointers to the buffers.
    // release_buffers leaves them dangling, so it must always be followed by such an overwrite.
    mdec::release_buffers();
    record = mdec::Record{};
    std::memset(record.luma_table, 1, sizeof record.luma_table);
    std::memset(record.chroma_table, 1, sizeof record.chroma_table);
    record.output_depth = mdec::kDepth15;
    record.current_block = mdec::kCurrentBlock;
    g_mdec_decode_count = 0;
    mdec_last_color_decode_cycle = mdec::kNoColorDecode;
    mdec_debug_clear();
    mdec::source_clear();
    const u32 block_cycles = mdec::chosen_block_cycles();
    if (block_cycles != 0)
        mdec::source_start(block_cycles);
}

u32 mdec_read(u32 address)
{
    if (mdec::source_mdec_enabled)
        return mdec::source_read(address);
    // Addresses that are multiples of 8 are the data port; others read the status. A data read
    // shares the DMA path, so it is counted in dma_out_words too.
    if ((address & 7) == 0)
        return mdec_dma_read_word();
    record.last_status = mdec::status_word();
    return record.last_status;
}

void mdec_write(u32 address, u32 value)
{
    if (mdec::source_mdec_enabled) {
        mdec::source_write(address, value);
        return;
    }
    if ((address & 7) == 0)
        mdec::receive_word(value);
    else
        mdec::write_control(value);
}

int mdec_dma_write_ready(void)
{
    if (mdec::source_mdec_enabled)
        return mdec::source_dma_write_ready();
    // Refusing input while output waits keeps the next command from starting before the guest has
    // read the last result.
    if (mdec::output_pending())
        return 0;
    return !record.busy || mdec::parameters_missing();
}

void mdec_dma_write_word(u32 word)
{
    if (mdec::source_mdec_enabled)
        mdec::source_dma_write_word(word);
    else
        mdec::receive_word(word);
}

u32 mdec_dma_write_words(const u32 *words, u32 count)
{
    if (mdec::source_mdec_enabled)
        return mdec::source_dma_write_words(words, count);
    u32 taken = 0;
    // Checked again on each round because the words just taken may have finished a decode. The
    // loop then stops, and a result below count tells the caller which words are still to be sent.
    while (taken < count && !mdec::output_pending()) {
        if (record.busy && mdec::parameters_missing())
            taken += mdec::take_parameter_words(words + taken, count - taken);
        else
            mdec::begin_command(words[taken++]);
    }
    return taken;
}

int mdec_dma_read_ready(void)
{
    if (mdec::source_mdec_enabled)
        return mdec::source_dma_read_ready();
    return mdec::output_pending();
}

u32 mdec_dma_read_word(void)
{
    if (mdec::source_mdec_enabled)
        return mdec::source_dma_read_word();
    // Counted even when nothing is pending; such a read returns 0 and is also noted as an
    // underflow.
    ++record.dma_out_words;
    if (!mdec::output_pending()) {
        ++record.dma_read_underflows;
        return 0;
    }
    return mdec::next_output_word();
}

u32 mdec_dma_read_words(u32 *out, u32 count)
{
    if (mdec::source_mdec_enabled)
        return mdec::source_dma_read_words(out, count);
    u32 stored = 0;
    // Whole words are copied in bulk and the loop below takes the padded tail. With 10 bytes
    // pending and count 5, 2 words are copied, 1 follows from the last 2 bytes, and 3 is returned.
    // Unlike the single read, running short is not counted as an underflow.
    const u32 whole = (record.output_size - record.output_pos) / 4;
    if (whole > 0 && count > 0) {
        stored = count < whole ? count : whole;
        std::memcpy(out, record.output + record.output_pos, static_cast<size_t>(stored) * 4);
        record.output_pos += stored * 4;
        mdec::drain_if_read_out();
    }
    while (stored < count && mdec::output_pending())
        out[stored++] = mdec::next_output_word();
    record.dma_out_words += stored;
    return stored;
}

void mdec_debug_dma_in_start(u32) {}
void mdec_debug_dma_out_start(u32) {}
void mdec_debug_dma_out_end(void) {}
void mdec_debug_dma_in_end(void *, u32 words) { record.dma_in_words += words; }

int mdec_source_active(void) { return mdec::source_mdec_enabled != 0; }

u32 mdec_get_decode_count(void) { return g_mdec_decode_count; }

int mdec_recently_active(u32 n)
{
    const u64 now = psx_cycle_count;
    if (now < mdec_last_color_decode_cycle)
        return 0;
    // The window is n steps of 10 ms plus 5 ms: n = 2 allows 2 * 338,688 + 169,344 = 846,720
    // cycles, or 25 ms. The constants are u64, so a large n does not wrap at 32 bits.
    return now - mdec_last_color_decode_cycle <= n * mdec::kCyclesPerTenMs + mdec::kCyclesFiveMs;
}

u64 mdec_color_age_cycles(void)
{
    const u64 now = psx_cycle_count;
    // Without a usable stamp the answer is the largest u64, so a caller testing for a small age
    // sees it as long ago.
    if (now < mdec_last_color_decode_cycle)
        return ~u64{0};
    return now - mdec_last_color_decode_cycle;
}
