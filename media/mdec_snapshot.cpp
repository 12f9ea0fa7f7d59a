// The MDEC's save-state section and debug records. Writing and reading go through a bounded
// cursor, so that no field is read or written past the end of the section; a section is parsed
// and checked whole before anything of the MDEC changes.
#include "media/mdec_snapshot.h"

#include <cstring>
#include <initializer_list>

#include "core/psx_cycles.h"
#include "core/psx_le.h"
#include "core/state_check.h"
#include "core/zero_fill.h"
#include "media/mdec_internal.h"

namespace mdec {
namespace {

// Version 1 and version 2 sections go through the same read_record and the same limits; the
// versions differ only in how apply_colour_age treats an age of 1000.
constexpr u32 kOldVersion = 1;
// A version-1 section wrote this colour age when there had been no colour decode.
constexpr u64 kOldNoColourAge = 1000;
// Four characters without a terminating zero, so the tag is written and compared by length and
// must not be passed to string functions.
constexpr u8 kTailTag[4] = {'S', 'M', 'F', '1'};
// The least that grow_to_fit asks for under the default model, so that restoring a small or empty
// section still leaves usable buffers.
constexpr u32 kInputFloorHalfwords = 256;
constexpr u32 kOutputFloorBytes = 4096;

// The event with sequence number n belongs in slot n % MDEC_TRACE_CAPACITY, and s_trace_seq is one
// past the newest number, so both must be cleared together.
MdecTraceEvent s_trace[MDEC_TRACE_CAPACITY];
u64 s_trace_seq;

// ---- Bounded cursors ----

struct Writer {
    u8 *at;
    u8 *end;
    bool fits(size_t n) const { return static_cast<size_t>(end - at) >= n; }
    void bytes(const void *src, size_t n)
    {
        // A write that does not fit is dropped whole and moves the cursor to the end, so every
        // later non-empty write is dropped too and no field lands at a wrong offset.
        if (!fits(n)) {
            at = end;
            return;
        }
        // A null source means n zero bytes; write_buffers uses this to keep the section at its
        // announced length.
        if (src)
            std::memcpy(at, src, n);
        else
            std::memset(at, 0, n);
        at += n;
    }
    void u8v(u8 v) { bytes(&v, 1); }
    void u16v(u16 v)
    {
        u8 b[2];
        psx_le16_put(b, v);
        bytes(b, 2);
    }
    void u32v(u32 v)
    {
        u8 b[4];
        psx_le32_put(b, v);
        bytes(b, 4);
    }
    void u64v(u64 v)
    {
        u32v(static_cast<u32>(v));
        u32v(static_cast<u32>(v >> 32));
    }
};

// A failed take clears ok for good: later reads yield null or 0 even if they would fit. Callers
// can therefore read a run of fields and test ok once, before trusting any of the values.
struct Reader {
    const u8 *at;
    const u8 *end;
    bool ok = true;
    size_t left() const { return static_cast<size_t>(end - at); }
    const u8 *take(size_t n)
    {
        if (!ok || left() < n) {
            ok = false;
            return nullptr;
        }
        const u8 *p = at;
        at += n;
        return p;
    }
    u8 u8v()
    {
        const u8 *p = take(1);
        return p ? *p : 0;
    }
    u16 u16v()
    {
        const u8 *p = take(2);
        return p ? psx_le16_get(p) : 0;
    }
    u32 u32v()
    {
        const u8 *p = take(4);
        return p ? psx_le32_get(p) : 0;
    }
    u64 u64v()
    {
        // The low word is read in its own statement because the operands of | have no fixed
        // evaluation order, and the two reads must follow the order in which Writer::u64v wrote
        // them.
        const u64 low = u32v();
        return low | static_cast<u64>(u32v()) << 32;
    }
};

// ---- The section as parsed ----

struct Section {
    // Callers value-initialise a Section, so the pointers in record and source, which the section
    // does not carry, are null until the apply functions fill them in. The halfwords and output
    // pointers refer into the caller's bytes and are valid only as long as those are.
    u32 version;
    Record record; // scalar fields and tables only; the buffers are described below
    u32 reserved[2];
    u64 colour_age;
    const u8 *halfwords; // input_count little-endian halfwords
    const u8 *output;    // output_size bytes
    bool has_tail;
    SourceRecord source; // the tail's fields
    s16 cr[64];
    s16 cb[64];
};

// The order and widths here are the format, and read_record must mirror them. They add up to
// MDEC_SNAPSHOT_FIXED_BYTES: 15 words (60), 8 single bytes, two 64-byte tables (128), 64 scale
// entries (128), two counts (8) and the colour age (8) make 340.
void write_record(Writer &w)
{
    const Record &m = record;
    w.u32v(MDEC_SNAPSHOT_VERSION);
    w.u32v(m.command);
    w.u32v(m.expected_halfwords);
    w.u32v(m.last_status);
    w.u32v(m.decode_macroblocks);
    w.u32v(m.decode_blocks);
    w.u32v(m.decode_stop_reason);
    w.u32v(m.decode_input_pos);
    w.u32v(m.decode_input_end);
    w.u32v(m.dma_in_words);
    w.u32v(m.dma_out_words);
    w.u32v(m.dma_read_underflows);
    w.u32v(m.output_pos);
    // Two reserved words, written as 0 and read back into Section::reserved, which keeps the
    // fields after them at their offsets.
    w.u32v(0);
    w.u32v(0);
    w.u8v(m.output_bit15);
    w.u8v(m.output_signed);
    w.u8v(m.output_depth);
    w.u8v(m.current_block);
    w.u8v(m.busy);
    w.u8v(m.input_full);
    w.u8v(m.enable_dma_in);
    w.u8v(m.enable_dma_out);
    w.bytes(m.luma_table, 64);
    w.bytes(m.chroma_table, 64);
    for (s16 v : m.scale_table)
        w.u16v(static_cast<u16>(v));
    w.u32v(m.input_count);
    w.u32v(m.output_size);
    // The age is stored instead of the absolute cycle, and apply_colour_age turns it back into a
    // cycle using the counter at the time of reading.
    w.u64v(mdec_color_age_cycles());
}

void write_buffers(Writer &w)
{
    const Record &m = record;
    // Exactly input_count halfwords are written, with 0 for any the buffer does not hold, because
    // mdec_snapshot_bytes has already counted them all.
    for (u32 i = 0; i < m.input_count; i++)
        w.u16v(m.input && i < m.input_capacity ? m.input[i] : 0);
    // The output is all or nothing: without a buffer, or with a size above its capacity, stored is
    // 0 and the second write below fills all output_size bytes with zeros.
    const u32 stored = m.output && m.output_size <= m.output_capacity ? m.output_size : 0;
    w.bytes(m.output, stored);
    w.bytes(nullptr, m.output_size - stored);
}

// Writes MDEC_SNAPSHOT_SOURCE_TAIL_BYTES in the order read_tail_fields expects. The two function
// pointers and the context are left out because they are host addresses; a new field has to be
// added to the writer, the reader and the byte count alike.
void write_tail(Writer &w)
{
    const SourceRecord &s = source_mdec;
    w.bytes(kTailTag, 4);
    w.u32v(s.block_cycles);
    for (u32 v : s.in_fifo)
        w.u32v(v);
    for (u32 v : s.out_fifo)
        w.u32v(v);
    for (u32 v : s.pixel_buffer)
        w.u32v(v);
    for (u32 v : {s.in_read, s.in_count, s.out_read, s.out_count, s.command, s.control, s.phase, s.in_command,
                  s.run_tracker, s.block_count, s.slot, s.pixel_count, s.pixel_read, s.quant_index, s.scale_index})
        w.u32v(v);
    // The credit may be negative, so its bit pattern is stored: -511 becomes 0xFFFFFE01, and the
    // cast in read_tail_fields restores the sign.
    w.u32v(static_cast<u32>(s.credit));
    w.u16v(s.in_counter);
    for (u16 v : s.block_halfwords)
        w.u16v(v);
    w.u8v(s.ram_row);
    w.u8v(s.ram_countdown);
    w.u8v(s.ram_stride);
    w.u32v(s.unqualified);
    for (s16 v : source_cr)
        w.u16v(static_cast<u16>(v));
    for (s16 v : source_cb)
        w.u16v(static_cast<u16>(v));
}

// Only copies values; nothing is checked here. parse has already made sure that the fixed part is
// present, and calls record_in_limits before any count read here is used.
void read_record(Reader &r, Section &out)
{
    Record &m = out.record;
    out.version = r.u32v();
    m.command = r.u32v();
    m.expected_halfwords = r.u32v();
    m.last_status = r.u32v();
    m.decode_macroblocks = r.u32v();
    m.decode_blocks = r.u32v();
    m.decode_stop_reason = r.u32v();
    m.decode_input_pos = r.u32v();
    m.decode_input_end = r.u32v();
    m.dma_in_words = r.u32v();
    m.dma_out_words = r.u32v();
    m.dma_read_underflows = r.u32v();
    m.output_pos = r.u32v();
    out.reserved[0] = r.u32v();
    out.reserved[1] = r.u32v();
    m.output_bit15 = r.u8v();
    m.output_signed = r.u8v();
    m.output_depth = r.u8v();
    m.current_block = r.u8v();
    m.busy = r.u8v();
    m.input_full = r.u8v();
    m.enable_dma_in = r.u8v();
    m.enable_dma_out = r.u8v();
    if (const u8 *p = r.take(64))
        std::memcpy(m.luma_table, p, 64);
    if (const u8 *p = r.take(64))
        std::memcpy(m.chroma_table, p, 64);
    for (s16 &v : m.scale_table)
        v = static_cast<s16>(r.u16v());
    m.input_count = r.u32v();
    m.output_size = r.u32v();
    out.colour_age = r.u64v();
}

using psx_state::FieldCheck;

bool record_in_limits(const Section &s)
{
    const Record &m = s.record;
    FieldCheck c("MDEC");
    c.rule(s.version == kOldVersion || s.version == MDEC_SNAPSHOT_VERSION, "version", "%u is neither %u nor %u",
           s.version, kOldVersion, MDEC_SNAPSHOT_VERSION);
    c.at_most("expected halfwords", m.expected_halfwords, MDEC_SNAPSHOT_MAX_INPUT_HALFWORDS);
    // Together with the limit above, this bounds input_count to 0x1FFFE, so parse takes at most
    // 262,140 bytes of halfwords and apply_record writes no further than the buffer that
    // grow_to_fit sized.
    c.at_most("input count", m.input_count, m.expected_halfwords);
    c.at_most("output size", m.output_size, MDEC_SNAPSHOT_MAX_OUTPUT_BYTES);
    c.at_most("output position", m.output_pos, m.output_size);
    c.at_most("decode input end", m.decode_input_end, MDEC_SNAPSHOT_MAX_INPUT_HALFWORDS);
    c.at_most("decode input position", m.decode_input_pos, m.decode_input_end);
    c.flag("output bit 15", m.output_bit15);
    c.flag("output signed", m.output_signed);
    c.range("output depth", m.output_depth, 0, 3);
    c.range("current block", m.current_block, kCurrentBlock, kCurrentBlock);
    c.flag("busy", m.busy);
    c.range("input full", m.input_full, 0, 0);
    c.flag("DMA in enabled", m.enable_dma_in);
    c.flag("DMA out enabled", m.enable_dma_out);
    return c.ok();
}

// Leaves decode_block, table_word and context unset; apply_tail supplies them from the running
// model.
void read_tail_fields(Reader &r, Section &out)
{
    SourceRecord &s = out.source;
    s.block_cycles = r.u32v();
    for (u32 &v : s.in_fifo)
        v = r.u32v();
    for (u32 &v : s.out_fifo)
        v = r.u32v();
    for (u32 &v : s.pixel_buffer)
        v = r.u32v();
    for (u32 *v : {&s.in_read, &s.in_count, &s.out_read, &s.out_count, &s.command, &s.control, &s.phase,
                   &s.in_command, &s.run_tracker, &s.block_count, &s.slot, &s.pixel_count, &s.pixel_read,
                   &s.quant_index, &s.scale_index})
        *v = r.u32v();
    s.credit = static_cast<s32>(r.u32v());
    s.in_counter = r.u16v();
    for (u16 &v : s.block_halfwords)
        v = r.u16v();
    s.ram_row = r.u8v();
    s.ram_countdown = r.u8v();
    s.ram_stride = r.u8v();
    s.unqualified = r.u32v();
    for (s16 &v : out.cr)
        v = static_cast<s16>(r.u16v());
    for (s16 &v : out.cb)
        v = static_cast<s16>(r.u16v());
}

// A block being assembled holds at most one halfword per coefficient position it has reached
// (run_tracker), and a block that reached position 63 is complete; a tail that breaks this would
// stop the process at the next halfword, so it is refused instead.
bool tail_in_limits(const SourceRecord &s)
{
    // The cost comes from the running model and is signed so that it can be negated for the credit
    // range. A parameter word is taken with at least 1 credit and completes at most one block, so
    // at 512 cycles per block the credit falls no lower than 1 - 512 = -511.
    const s32 cost = static_cast<s32>(source_mdec.block_cycles);
    FieldCheck c("MDEC");
    c.item("source");
    c.rule(s.block_cycles == source_mdec.block_cycles, "block cycles", "%u differ from this profile's %u",
           s.block_cycles, source_mdec.block_cycles);
    c.at_most("input read index", s.in_read, 31);
    c.at_most("output read index", s.out_read, 31);
    c.at_most("input count", s.in_count, 32);
    c.at_most("output count", s.out_count, 32);
    c.bits("control", s.control, 0x7FFFFFFFu);
    c.at_most("phase", s.phase, 4);
    c.at_most("in command", s.in_command, 1);
    c.at_most("run tracker", s.run_tracker, 63);
    c.at_most("block count", s.block_count, s.run_tracker);
    // The first halfword of a block sets both to 1 and complete_block zeroes both, so they are
    // zero together. For example, a second halfword with 3 in its top six bits moves the tracker
    // from 1 to 5 and the count to 2.
    c.rule((s.run_tracker == 0) == (s.block_count == 0), "block count", "%u does not go with run tracker %u",
           s.block_count, s.run_tracker);
    c.range("credit", s.credit, -cost, kSourceCreditCap);
    c.at_most("slot", s.slot, 5);
    c.at_most("pixel count", s.pixel_count, 48);
    c.at_most("pixel read", s.pixel_read, 48);
    c.at_most("quantisation index", s.quant_index, 127);
    c.at_most("scale index", s.scale_index, 63);
    c.rule(s.ram_stride == 0 || s.ram_stride == 4 || s.ram_stride == 6, "RAM stride", "%u is none of 0, 4, 6",
           s.ram_stride);
    // begin_decode loads the countdown with the stride and step_ram_row reloads it on reaching 0,
    // so it stays in 1..stride. With a stride of 0 the byte wraps from 0 to 255 and counts on
    // down, so any value can occur and none is refused.
    c.rule(s.ram_stride == 0 || (s.ram_countdown >= 1 && s.ram_countdown <= s.ram_stride), "RAM countdown",
           "%u is outside 1..%u", s.ram_countdown, s.ram_stride);
    // A model restored as unqualified would end the process at its next operation, so such a
    // section is refused here.
    c.range("unqualified", s.unqualified, 0, 0);
    return c.ok();
}

// The tail must be exactly the rest of the section.
bool parse_tail(Reader &r, Section &out)
{
    // The exact length is tested before anything is read, so the takes that follow cannot run
    // short.
    if (r.left() != MDEC_SNAPSHOT_SOURCE_TAIL_BYTES) {
        psx_state_refuse("MDEC", "source tail of %zu bytes is not %u", r.left(), MDEC_SNAPSHOT_SOURCE_TAIL_BYTES);
        return false;
    }
    const u8 *tag = r.take(4);
    if (!tag || std::memcmp(tag, kTailTag, 4) != 0) {
        psx_state_refuse("MDEC", "source tail tag SMF1 is missing");
        return false;
    }
    read_tail_fields(r, out);
    return r.ok && r.left() == 0 && tail_in_limits(out.source);
}

bool parse(const u8 *section, u32 size, Section &out)
{
    if (!section)
        return false;
    // Tested first so that a short section is reported by its length and not as a list of zero
    // fields out of limits.
    if (size < MDEC_SNAPSHOT_FIXED_BYTES) {
        psx_state_refuse("MDEC", "section of %u bytes is shorter than %u", size, MDEC_SNAPSHOT_FIXED_BYTES);
        return false;
    }
    Reader r{section, section + size};
    read_record(r, out);
    if (!r.ok || !record_in_limits(out))
        return false;
    // The halfwords come before the output bytes, as write_buffers puts them. Both counts have
    // passed record_in_limits by now, and Reader::take compares them with the bytes left.
    out.halfwords = r.take(2 * static_cast<size_t>(out.record.input_count));
    out.output = r.take(out.record.output_size);
    if (!r.ok) {
        psx_state_refuse("MDEC", "section of %u bytes is shorter than its %u halfwords and %u output bytes", size,
                         out.record.input_count, out.record.output_size);
        return false;
    }
    // The running model decides whether a tail is expected, not the section: while the reference
    // model runs, a section without a tail is refused for its length.
    out.has_tail = source_mdec_enabled != 0;
    return !out.has_tail || parse_tail(r, out);
}

bool grow_to_fit(const Section &s)
{
    const Record &m = s.record;
    const bool default_model = !source_mdec_enabled;
    // Room is made for all the halfwords the command announced, not just those received, so that
    // the rest can still arrive. Under the default model, 10 received of 64 announced asks for the
    // floor of 256, while 1,000 announced asks for 1,000.
    u32 halfwords = m.input_count > m.expected_halfwords ? m.input_count : m.expected_halfwords;
    if (default_model && halfwords < kInputFloorHalfwords)
        halfwords = kInputFloorHalfwords;
    u32 bytes = m.output_size;
    // The floor applies only when there is no output buffer yet; an existing one is enough for an
    // empty output.
    if (default_model && bytes == 0 && record.output_capacity == 0)
        bytes = kOutputFloorBytes;
    return grow_input(halfwords) && grow_output(bytes);
}

void apply_tail(const Section &s)
{
    SourceRecord next = s.source;
    // These are null in the parsed copy, and the model calls the first two for blocks and table
    // words, so the running model's values must be carried over before the assignment.
    next.decode_block = source_mdec.decode_block;
    next.table_word = source_mdec.table_word;
    next.context = source_mdec.context;
    next.block_cycles = source_mdec.block_cycles;
    source_mdec = next;
    std::memcpy(source_cr, s.cr, sizeof source_cr);
    std::memcpy(source_cb, s.cb, sizeof source_cb);
}

void apply_record(const Section &s)
{
    Record next = s.record;
    // The buffers stay with the live record, only their contents are replaced. grow_to_fit must
    // have succeeded before this point, since the copies below do not check capacity.
    next.input = record.input;
    next.input_capacity = record.input_capacity;
    next.output = record.output;
    next.output_capacity = record.output_capacity;
    for (u32 i = 0; i < next.input_count; i++)
        next.input[i] = psx_le16_get(s.halfwords + 2 * static_cast<size_t>(i));
    // With no output bytes either pointer may be of no use to memcpy, which must not be given a
    // null pointer even for a length of 0.
    if (next.output_size)
        std::memcpy(next.output, s.output, next.output_size);
    record = next;
}

void apply_colour_age(const Section &s)
{
    // The age counts back from the present cycle, so psx_cycle_count must already hold the
    // restored value. At cycle 5,000 an age of 1,200 gives 3,800; an age above 5,000 would wrap
    // below zero and is taken as no colour decode.
    const u64 now = psx_cycle_count;
    const bool none = s.colour_age == ~u64{0} || s.colour_age > now ||
                      (s.version == kOldVersion && s.colour_age == kOldNoColourAge);
    mdec_last_color_decode_cycle = none ? kNoColorDecode : now - s.colour_age;
}

} // namespace
} // namespace mdec

using namespace mdec;

u64 mdec_snapshot_bytes(void)
{
    // The 2ull makes the sum 64-bit, so a total too large for the 32-bit size that the readers
    // take is detected instead of wrapping. With 100 halfwords, 768 output bytes and the reference
    // model on, it is 340 + 200 + 768 + 913 = 2,221.
    const u64 total = MDEC_SNAPSHOT_FIXED_BYTES + 2ull * record.input_count + record.output_size +
                      (source_mdec_enabled ? MDEC_SNAPSHOT_SOURCE_TAIL_BYTES : 0);
    return total > 0xFFFFFFFFull ? 0 : total;
}

void mdec_snapshot_write(u8 *destination)
{
    // The size is computed afresh here, so the MDEC must not change between the caller's own
    // mdec_snapshot_bytes call, which sized the destination, and this one.
    const u64 size = mdec_snapshot_bytes();
    if (!destination || size == 0)
        return;
    Writer w{destination, destination + size};
    write_record(w);
    write_buffers(w);
    if (source_mdec_enabled)
        write_tail(w);
}

int mdec_snapshot_validate(const u8 *section, u32 size)
{
    mdec::Section parsed{};
    return mdec::parse(section, size, parsed);
}

int mdec_snapshot_prepare(const u8 *section, u32 size)
{
    mdec::Section parsed{};
    // Lets a caller get the allocations done before committing to a restore; mdec_snapshot_read
    // still parses and grows again for itself.
    return mdec::parse(section, size, parsed) && mdec::grow_to_fit(parsed);
}

int mdec_snapshot_read(const u8 *section, u32 size)
{
    mdec::Section parsed{};
    // Everything that can fail happens here. The apply steps below have no failure path, so a
    // restore is never left half done.
    if (!mdec::parse(section, size, parsed) || !mdec::grow_to_fit(parsed))
        return 0;
    if (parsed.has_tail)
        mdec::apply_tail(parsed);
    mdec::apply_record(parsed);
    mdec::apply_colour_age(parsed);
    return 1;
}

void mdec_debug_get_state(MdecDebugState *out)
{
    if (!out)
        return;
    // The initialiser below is positional and must follow the member order of MdecDebugState,
    // which differs from that of Record: depth, signed, bit 15.
    const Record &m = record;
    *out = MdecDebugState{m.command,           m.expected_halfwords, m.input_count,        m.output_size,
                          m.output_pos,        m.output_depth,       m.output_signed,      m.output_bit15,
                          m.busy,              m.input_full,         m.enable_dma_in,      m.enable_dma_out,
                          m.last_status,       m.decode_macroblocks, m.decode_blocks,      m.decode_stop_reason,
                          m.decode_input_pos,  m.decode_input_end,   m.dma_in_words,       m.dma_out_words,
                          m.dma_read_underflows};
}

const char *mdec_debug_event_kind_name(u32 kind)
{
    // Indexed by MdecTraceKind, so a new kind needs its name at the same position; entry 0 also
    // serves for values past the end.
    static const char *const kNames[] = {"unknown",   "reset",         "ctrl_write",   "cmd_begin",
                                         "cmd_done",  "decode_done",   "dma_in_start", "dma_in_end",
                                         "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : kNames[0];
}

u64 mdec_debug_get_event_total(void) { return s_trace_seq; }

u32 mdec_debug_copy_events(u64 from_seq, u64 to_seq, MdecTraceEvent *out, u32 max)
{
    if (!out || max == 0)
        return 0;
    const u64 total = s_trace_seq;
    // Only the newest MDEC_TRACE_CAPACITY events survive in the ring. With a total of 5,000 the
    // oldest is 904, so a request for 0 to 10,000 is narrowed to 904 up to 5,000, which is 4,096
    // events. A range that ends up empty copies nothing.
    const u64 oldest = total > MDEC_TRACE_CAPACITY ? total - MDEC_TRACE_CAPACITY : 0;
    const u64 first = from_seq > oldest ? from_seq : oldest;
    const u64 last = to_seq < total ? to_seq : total;
    u32 copied = 0;
    for (u64 seq = first; seq < last && copied < max; seq++)
        out[copied++] = s_trace[seq % MDEC_TRACE_CAPACITY];
    return copied;
}

void mdec_debug_clear(void)
{
    psx_zero_fill(s_trace, sizeof s_trace);
    // Numbering restarts at 0, so sequence numbers a caller kept from before no longer refer to
    // the same events.
    s_trace_seq = 0;
}
