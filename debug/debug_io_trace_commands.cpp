// Dumps of the device diagnostic rings. Each reply is one line built in a buffer sized from the
// count asked for; a list stops while its next entry and closing text still fit, and never grows
// past what one reply can carry, so a long dump is cut at a whole entry and still parses.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/interrupt_delivery.h"
#include "debug/debug_io_trace_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/debug_trace_text.h"
#include "debug/trace_reply.h"
#include "geometry/gte_precision.h"
#include "gpu/gpu_debug.h"
#include "media/mdec_snapshot.h"

namespace {

using namespace trace_reply;

// Sizes the words array of Gp0FrameRecord and caps how many words put_gp0_record prints. A record
// whose n is larger still reports that n: with n = 20 the reply says 20 and lists 12 words.
constexpr int kGp0WordsMax = 12;
constexpr int kGp0BldMax = 6;
// Bytes of reply buffer reserved per requested trace entry. Together with kTraceBigCount it gives
// kTraceBigBuffer exactly: 262,144 * 512 = 134,217,728 bytes, or 128 MiB, so the buffer size stops
// growing just where the formula reaches the cap.
constexpr size_t kTraceEntryBytes = 512;
constexpr size_t kTraceBigCount = 262'144;
constexpr size_t kTraceBigBuffer = size_t{128} << 20;
// 0x7FFFF00 is 134,217,472, which is kTraceBigBuffer less 256 bytes. It is the same distance from
// the end that smaller GP1 dumps get from count * kTraceEntryBytes.
constexpr size_t kGp1BigStop = 0x7FFFF00;
// Room for the longest trace entry and the list's closing text.
constexpr size_t kEntryRoom = 640;

// One GP0 command record of a frame as the GP0 ring hands it out.
struct Gp0FrameRecord {
    // The GP0 ring's dump function cannot see this file-local type and fills the array as raw
    // memory, so field order, widths and array lengths must match what it writes. seq, op, n and
    // ot fill the first 8 bytes without padding, and a whole record is 100 bytes.
    u32 seq;
    u8 op, n;
    u16 ot;
    u32 src, pc, func, ra;
    u32 words[kGp0WordsMax];
    u32 csp;
    // A zero word ends this list early; put_gp0_record stops at the first one.
    u32 bld[kGp0BldMax];
};

using ReplyText = PsxDebugText;

// The text length past which a list takes no further entry: the command's own stop, lowered so
// the reply stays within the piece the server carries.
size_t list_stop(size_t own_stop, size_t buffer_size)
{
    size_t stop = own_stop;
    // The loops test the length before writing an entry, so the entry that passes the test still
    // needs kEntryRoom bytes behind it. For count = 1 a trace buffer is 768 bytes and the
    // command's own stop 512; 512 + 640 does not fit, so the stop becomes 128. A buffer no larger
    // than the room gives 0 rather than an unsigned wrap.
    if (stop + kEntryRoom > buffer_size) stop = buffer_size > kEntryRoom ? buffer_size - kEntryRoom : 0;
    const u64 piece = debug_server_piece_limit();
    // Applied after the buffer limit, so the lower of the two wins. A stop of 0 lets no entry in,
    // and the caller then closes an empty list.
    if (piece < stop + kEntryRoom) stop = piece > kEntryRoom ? static_cast<size_t>(piece - kEntryRoom) : 0;
    return stop;
}

// ---- GTE rings: the GTE writes the entries' text itself ----

using GteWriter = int (*)(char *text, size_t size, int count);

// The writer's text of the newest count entries, or null when it cannot be allocated.
char *gte_entries(GteWriter writer, int count, size_t bytes_each, int *emitted)
{
    // The extra 256 bytes leave room beyond the per-entry estimate. For the default 64 latch
    // entries at 720 bytes this asks for 46,336 bytes.
    const size_t size = static_cast<size_t>(count) * bytes_each + 256;
    char *entries = static_cast<char *>(std::malloc(size));
    if (!entries) return nullptr;
    // Ends the text before the writer runs, so a writer that adds nothing leaves an empty string
    // for the strlen and %s that follow.
    entries[0] = '\0';
    *emitted = writer(entries, size, count);
    // The caller owns this block and frees it with std::free. On the null return above, *emitted
    // was not touched, which is why the callers start it at 0.
    return entries;
}

// Shared by the latch and RTP dumps, which differ only in the name of the total. It never frees
// entries, even when the reply buffer cannot be opened, so the caller can free them once on a
// single path.
void send_gte_dump(int id, const char *total_key, u64 total, int emitted, const char *entries)
{
    ReplyText text{};
    // The buffer is measured from the finished text, not from the count, with 256 bytes for the
    // fixed members around it.
    if (!reply_open(text, std::strlen(entries) + 256)) return send_error(id, "oom");
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"%s\":%llu,\"emitted\":%d,\"entries\":[%s]}", id, total_key,
                       ull(total), emitted, entries);
    reply_send(text);
}

// ---- Rings with a head ----

struct HeadRing {
    // Null while the trace is not initialized; the handlers test it before any slot is read.
    const PsxMmioTraceEntry *ring;
    // total counts the records ever written and can exceed size; head marks the slot after the
    // newest record. Both are copied when the view is built, so one dump works from one pair of
    // values.
    u64 total, head;
    u32 size;
};

// Before the ring wraps only the first total slots hold records; after that all of them do. Walks
// must keep i below this value, or head_ring_slot would lead to an unwritten slot.
u32 head_ring_available(const HeadRing &r) { return r.total < r.size ? static_cast<u32>(r.total) : r.size; }

// The slot of the i-th record walked: oldest first from slot 0 (or the head once wrapped), or
// newest first from the slot before the head.
u32 head_ring_slot(const HeadRing &r, u32 i, bool newest)
{
    const u64 head = r.head % r.size;
    // Adding size before subtracting keeps the unsigned sum from going below zero when head is 0.
    // With size 8, head 3 and total 11, i = 0 gives (3 + 8 - 1) % 8 = slot 2 and i = 3 gives slot
    // 7.
    if (newest) return static_cast<u32>((head + r.size - 1 - i % r.size) % r.size);
    // Once wrapped, the slot at head is the next to be overwritten and so holds the oldest record.
    // With size 8, head 3 and total 11 the walk runs 3, 4 and on to 7, then 0, 1, 2.
    const u64 start = r.total < r.size ? 0 : head;
    return static_cast<u32>((start + i) % r.size);
}

// Leaves the entries array and the object open. The caller appends the entries and then closes
// both with the emitted count, which is only known after the walk.
void put_head_ring_head(ReplyText &text, int id, const HeadRing &r)
{
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(r.total),
                       head_ring_available(r));
}

size_t trace_buffer_size(int count)
{
    // At 262,144 entries and above the buffer stays at 128 MiB, whatever the count. The default of
    // 65,536 gives 33,554,688 bytes.
    return static_cast<size_t>(count) >= kTraceBigCount ? kTraceBigBuffer : static_cast<size_t>(count) * kTraceEntryBytes + 256;
}

// first drops the leading comma. Callers derive it from the number emitted, not from the slot
// index, because filters may have skipped earlier records.
void put_io_entry(ReplyText &text, const PsxMmioTraceEntry &e, bool first)
{
    psx_debug_text_put(&text,
                       "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                       "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                       "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                       "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                       first ? "" : ",", ull(e.seq), e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.a2,
                       e.a3, e.sr, e.epc, e.i_stat, e.i_mask, e.frame, e.w);
}

// Common body of the two register trace dumps, which pass their own ring and the error text for
// when it is absent. All arguments are read before the reply buffer is opened, so a bad address
// costs no allocation.
void send_io_trace(int id, const char *request, const HeadRing &r, const char *absent)
{
    if (!r.ring) return send_error(id, absent);
    u32 addr = 0;
    // Three outcomes matter here: negative means the address could not be read and is reported,
    // zero means no address filter, and positive makes the walk keep only that exact address.
    // Address 0 can therefore still be asked for.
    const int by_addr = json_get_u32(request, "addr", &addr);
    if (by_addr < 0) return debug_server_send_bad_number(id, "addr");
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const int count = clamp_int(json_get_int(request, "count", 65'536), 1, static_cast<int>(PSX_MMIO_TRACE_ENTRIES));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const size_t size = trace_buffer_size(count);
    ReplyText text{};
    if (!reply_open(text, size)) return send_error(id, "oom");
    const size_t stop = list_stop(size - 256, size);
    put_head_ring_head(text, id, r);
    const u32 available = head_ring_available(r);
    u32 emitted = 0;
    // count limits the matches, not the records looked at, so a filtered search can run through
    // the whole ring. Without "newest" the walk starts at the oldest record, so when more match
    // than count allows, the latest ones are the ones left out.
    for (u32 i = 0; i < available && emitted < static_cast<u32>(count) && text.length < stop; ++i) {
        const PsxMmioTraceEntry &e = r.ring[head_ring_slot(r, i, newest)];
        if ((by_addr && e.addr != addr) || !frame_within(e.frame, frame_lo, frame_hi)) continue;
        put_io_entry(text, e, emitted == 0);
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%u}", emitted);
    reply_send(text);
}

// ---- GP0 records of one frame ----

void put_gp0_record(ReplyText &text, const Gp0FrameRecord &e, bool first, size_t word_stop)
{
    psx_debug_text_put(&text,
                       "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\","
                       "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                       first ? "" : ",", e.seq, e.op, e.n, e.src, e.ot, e.pc, e.func, e.ra);
    const int words = e.n < kGp0WordsMax ? e.n : kGp0WordsMax;
    // The words stop at word_stop, but the closing brackets below are written regardless, so a
    // record cut here still ends as a complete object.
    for (int i = 0; i < words && text.length <= word_stop; ++i)
        psx_debug_text_put(&text, "%s\"0x%08X\"", i ? "," : "", e.words[i]);
    psx_debug_text_put(&text, "]");
    // 0x80 is the VRAM-to-VRAM copy command. Only records with exactly this opcode carry the csp
    // and bld members; a reader of the reply must treat them as optional.
    if (e.op == 0x80) {
        psx_debug_text_put(&text, ",\"csp\":\"0x%08X\",\"bld\":[", e.csp);
        for (int i = 0; i < kGp0BldMax && e.bld[i] != 0 && text.length <= word_stop; ++i)
            psx_debug_text_put(&text, "%s\"0x%08X\"", i ? "," : "", e.bld[i]);
        psx_debug_text_put(&text, "]");
    }
    psx_debug_text_put(&text, "}");
}

// ---- Interrupt-entry contexts ----

void put_irqctx_entry(ReplyText &text, const PsxIrqContextRecord &e, bool first)
{
    // Several reply names differ from the record's fields, so follow the argument order when
    // changing either: take_pc is resume_candidate, real_epc is epc_written, exit_reason is
    // escape_reason, redirects is handler_restarts, and the _saved registers are the _entry
    // fields.
    psx_debug_text_put(&text,
                       "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                       "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                       "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                       "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
                       "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
                       "\"pump_site\":%u,\"exit_cycle\":%llu}",
                       first ? "" : ",", ull(e.seq), ull(e.entry_cycle), e.frame, e.vblank_pending, e.game_word,
                       e.cdrom_dma_active, static_cast<int>(e.dma_exec_depth), e.sr, e.istat, e.imask,
                       e.resume_candidate, e.epc_written, e.exit_pc, e.escape_reason, e.same_thread, e.restored,
                       e.v0_exit, e.v0_entry, e.v1_exit, e.v1_entry, e.ra_exit, e.ra_entry, e.handler_restarts,
                       e.sp_entry, e.pump_site, ull(e.exit_cycle));
}

// Sequence numbers are 64 bits wide, so they are read as text instead of through json_get_int.
// Base 0 accepts decimal and 0x forms, so "0x100" is 256. given tells a missing key from a
// sequence number of 0, since both return 0.
u64 seq_arg(const char *request, const char *key, bool *given)
{
    char value[32];
    *given = json_get_str(request, key, value, sizeof value) != nullptr;
    return *given ? static_cast<u64>(std::strtoull(value, nullptr, 0)) : 0;
}

} // namespace

extern "C" {

void handle_gte_latch_dump(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 256);
    int emitted = 0;
    char *entries = gte_entries(gte_latch_dump_json, count, 720, &emitted);
    if (!entries) return send_error(id, "oom");
    send_gte_dump(id, "latch_total", gte_latch_total(), emitted, entries);
    std::free(entries);
}

void handle_gte_frame_stats(int id, const char *request)
{
    const int frames = clamp_int(json_get_int(request, "frames", 120), 1, 512);
    int emitted = 0;
    char *entries = gte_entries(gte_fstat_dump_json, frames, 96, &emitted);
    if (!entries) return send_error(id, "oom");
    ReplyText text{};
    // There is no early return on failure here, because entries must reach the free at the end on
    // both branches.
    if (reply_open(text, std::strlen(entries) + 256)) {
        psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, entries);
        reply_send(text);
    } else {
        send_error(id, "oom");
    }
    std::free(entries);
}

void handle_gte_intpl_dump(int id, const char *request)
{
    // At the upper limit of 512 the text buffer is 512 * 420 + 256 = 215,296 bytes.
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 512);
    const int offset = json_get_int(request, "offset", 0);
    int emitted = 0;
    char *entries = gte_entries(gte_intpl_ring_dump_json, count, 420, &emitted);
    if (!entries) return send_error(id, "oom");
    ReplyText text{};
    if (reply_open(text, std::strlen(entries) + 256)) {
        psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}",
                           id, ull(gte_intpl_ring_total()), emitted, offset < 0 ? 0 : offset, entries);
        reply_send(text);
    } else {
        send_error(id, "oom");
    }
    std::free(entries);
}

void handle_gte_ring_dump(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 64), 1, 4'096);
    int emitted = 0;
    char *entries = gte_entries(gte_rtp_ring_dump_json, count, 720, &emitted);
    if (!entries) return send_error(id, "oom");
    send_gte_dump(id, "total", gte_rtp_ring_total(), emitted, entries);
    std::free(entries);
}

void handle_gpu_frame_dump(int id, const char *request)
{
    const int frame = json_get_int(request, "frame", -1);
    // The frame has no default, so a missing one is an error, and a negative one is treated the
    // same way.
    if (frame < 0) return send_error(id, "missing frame");
    const int count = clamp_int(json_get_int(request, "count", 8'192), 1, 65'536);
    // Zeroed memory means that any word the ring does not fill reads as 0, which also ends a
    // record's bld list.
    auto *records = static_cast<Gp0FrameRecord *>(std::calloc(static_cast<size_t>(count), sizeof(Gp0FrameRecord)));
    if (!records) return send_error(id, "alloc failed");
    int got = gpu_gp0_ring_dump_frame(static_cast<u32>(frame), records, count);
    // The return value indexes records and sizes the reply, so a negative result becomes 0 and one
    // above count is cut to the array's length.
    got = clamp_int(got, 0, count);
    // From here sizes follow the records actually found, not the count asked for. With 100 records
    // the buffer is 40,256 bytes, the list takes no new record past 39,616, and words within a
    // record stop past 40,224.
    const size_t base = static_cast<size_t>(got) * 400;
    ReplyText text{};
    if (!reply_open(text, base + 256)) {
        std::free(records);
        return send_error(id, "alloc failed");
    }
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
                       static_cast<u32>(frame), got, gpu_gp0_ring_max_words());
    const size_t stop = list_stop(base, base + 256);
    for (int i = 0; i < got && text.length < stop; ++i) put_gp0_record(text, records[i], i == 0, base + 224);
    psx_debug_text_put(&text, "]}");
    std::free(records);
    reply_send(text);
}

void handle_gp1_dump(int id, const char *request)
{
    const PsxDebugRings &rings = g_debug_rings;
    const HeadRing r{rings.gp1_trace, rings.gp1_trace_seq, rings.gp1_trace_head, PSX_GP1_TRACE_ENTRIES};
    if (!r.ring) return send_error(id, "gp1 trace not initialized");
    // Kept as 64-bit signed values so the unsigned frame numbers compare correctly with a negative
    // bound: frame_lo = -1 lets every frame pass the lower test, where an unsigned comparison
    // would turn it into 0xFFFFFFFF. Both ends are inclusive.
    const s64 frame_lo = json_get_int(request, "frame_lo", 0);
    const s64 frame_hi = json_get_int(request, "frame_hi", 0x7FFFFFFF);
    const int count = clamp_int(json_get_int(request, "count", 4'096), 1, static_cast<int>(PSX_GP1_TRACE_ENTRIES));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const size_t size = trace_buffer_size(count);
    ReplyText text{};
    if (!reply_open(text, size)) return send_error(id, "oom");
    const bool big = size == kTraceBigBuffer;
    const size_t stop = list_stop(big ? kGp1BigStop : static_cast<size_t>(count) * kTraceEntryBytes, size);
    put_head_ring_head(text, id, r);
    const u32 available = head_ring_available(r);
    u32 emitted = 0;
    for (u32 i = 0; i < available && emitted < static_cast<u32>(count) && text.length < stop; ++i) {
        const PsxMmioTraceEntry &e = r.ring[head_ring_slot(r, i, newest)];
        if (static_cast<s64>(e.frame) < frame_lo || static_cast<s64>(e.frame) > frame_hi) continue;
        psx_debug_text_put(&text,
                           "%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                           "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
                           "\"epc\":\"0x%08X\",\"frame\":%u}",
                           emitted ? "," : "", ull(e.seq), e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.sr,
                           e.epc, e.frame);
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%u}", emitted);
    reply_send(text);
}

void handle_rtrace_dump(int id, const char *request)
{
    const PsxDebugRings &rings = g_debug_rings;
    // Both register traces have the same entry type and length, so the shared body needs only this
    // view and the message for a missing ring.
    send_io_trace(id, request, HeadRing{rings.mmio_rtrace, rings.mmio_rtrace_seq, rings.mmio_rtrace_head, PSX_MMIO_TRACE_ENTRIES},
                  "rtrace not initialized");
}

void handle_mmio_dump(int id, const char *request)
{
    const PsxDebugRings &rings = g_debug_rings;
    send_io_trace(id, request, HeadRing{rings.mmio_trace, rings.mmio_trace_seq, rings.mmio_trace_head, PSX_MMIO_TRACE_ENTRIES},
                  "mmio trace not initialized");
}

void handle_mdec_trace(int id, const char *request)
{
    const u64 total = mdec_debug_get_event_total();
    // Events with lower sequence numbers have been overwritten. The test avoids an unsigned wrap
    // while the ring has not filled.
    const u64 oldest = total > MDEC_TRACE_CAPACITY ? total - MDEC_TRACE_CAPACITY : 0;
    bool lo_given = false, hi_given = false;
    u64 seq_lo = seq_arg(request, "seq_lo", &lo_given);
    u64 seq_hi = seq_arg(request, "seq_hi", &hi_given);
    // Without a lower bound the request covers the last 256 events: a total of 1,000 starts at
    // 744. The next line raises any start, given or default, to the oldest event still held.
    if (!lo_given) seq_lo = total > 256 ? total - 256 : 0;
    if (seq_lo < oldest) seq_lo = oldest;
    if (!hi_given || seq_hi > total) seq_hi = total;
    const int count = clamp_int(json_get_int(request, "count", 256), 1, static_cast<int>(MDEC_TRACE_CAPACITY));
    auto *events = static_cast<MdecTraceEvent *>(std::malloc(static_cast<size_t>(count) * sizeof(MdecTraceEvent)));
    if (!events) return send_error(id, "oom");
    const u32 copied = mdec_debug_copy_events(seq_lo, seq_hi, events, static_cast<u32>(count));
    const size_t base = static_cast<size_t>(copied) * 384;
    ReplyText text{};
    if (!reply_open(text, base + 256)) {
        std::free(events);
        return send_error(id, "oom");
    }
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                       id, ull(total), ull(oldest), ull(seq_lo), ull(seq_hi));
    // base is 0 when nothing was copied, and the test keeps the subtraction from wrapping to a
    // huge stop.
    const size_t stop = base > 128 ? base - 128 : 0;
    for (u32 i = 0; i < copied && text.length < stop; ++i) {
        const MdecTraceEvent &e = events[i];
        psx_debug_text_put(&text,
                           "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                           "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                           "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                           i ? "," : "", ull(e.seq), e.frame, mdec_debug_event_kind_name(e.kind), e.value, e.command,
                           e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
                           e.stop_reason, e.underruns);
    }
    psx_debug_text_put(&text, "],\"emitted\":%u}", copied);
    std::free(events);
    reply_send(text);
}

void handle_dma_hold_ring(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 256), 1, 4'096);
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    DmaHoldStats stats{};
    const DmaHoldEntry *ring = nullptr;
    dma_debug_get_gpu_hold(&stats, &ring);
    const u64 total = stats.count;
    // count is at most 4,096, so this is the smaller of total and count, and total - n below
    // cannot wrap.
    const u64 n = total < 4'096 && total < static_cast<u64>(count) ? total : static_cast<u64>(count);
    const size_t size = static_cast<size_t>(n) * 260 + 256;
    ReplyText text{};
    if (!reply_open(text, size)) return send_error(id, "oom");
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    // Walks the newest n holds from oldest to newest: total 5,000 and count 256 give sequences
    // 4,744 to 4,999, in slots 648 to 903. The frame bounds only thin out this window and do not
    // search further back, unlike the register traces. A null ring gives an empty list.
    for (u64 seq = total - n; ring && seq < total && text.length + 260 < size; ++seq) {
        const DmaHoldEntry &e = ring[seq % 4'096];
        if (!frame_within(e.frame, frame_lo, frame_hi)) continue;
        psx_debug_text_put(&text,
                           "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                           "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                           emitted ? "," : "", ull(e.seq), ull(e.cycle), e.frame, e.held_cycles, e.words, e.steps,
                           e.host_us, e.kick_pc, e.madr, e.in_exc, e.still_active);
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%d}", emitted);
    reply_send(text);
}

void handle_irqctx_ring(int id, const char *request)
{
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const int count = clamp_int(json_get_int(request, "count", 128), 1, static_cast<int>(PSX_IRQCTX_RING_ENTRIES));
    const u64 total = g_irqctx_seq;
    u64 n = static_cast<u64>(count);
    // Keeps total - n from wrapping and keeps the walk off slots that were never written. As count
    // cannot exceed the ring's length, every sequence in the window still has its own slot.
    if (n > total) n = total;
    const size_t base = static_cast<size_t>(n) * 480;
    ReplyText text{};
    if (!reply_open(text, base + 512)) return send_error(id, "oom");
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    // Entries start only below base, which leaves the extra 512 bytes of the buffer for the last
    // one and the closing text. The frame bounds are applied within the newest n records, so a
    // small count can hide older matches.
    for (u64 seq = total - n; seq < total && text.length < base; ++seq) {
        const PsxIrqContextRecord &e = g_irqctx_ring[seq % PSX_IRQCTX_RING_ENTRIES];
        if (!frame_within(e.frame, frame_lo, frame_hi)) continue;
        put_irqctx_entry(text, e, emitted == 0);
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%d}", emitted);
    reply_send(text);
}

} // extern "C"
