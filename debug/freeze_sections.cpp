// Freeze-dump sections. They run in a fatal-signal handler as well, so every entry is formatted
// straight into the writer: no allocation, no stdio, no locks (nothing else writes the rings then).
#include "debug/freeze_sections.h"

#include "core/dma.h"
#include "debug/debug_runtime.h"
#include "debug/debug_startup.h"
#include "exec/dirty_ram_dispatch.h"

// Prints the debug rings as JSON values through a DumpWriter, one exported function per section.
// Such a function picks a ring and its running total, chooses the window of newest entries and
// walks it oldest first, handing each slot to a put_ helper that opens the entry with open_entry
// and shares a `first` flag for the commas. The write rings and the thread and restore traces are
// printed as found; frame history, function entries, dirty blocks and DMA entries are printed only
// when the record carries the expected number. The rings are only read here, never written.
PsxThreadTraceEntry g_debug_thread_trace[PSX_THREAD_TRACE_ENTRIES];
u64 g_debug_thread_trace_seq = 0;
PsxRestoreTraceEntry g_debug_restore_trace[PSX_RESTORE_TRACE_ENTRIES];
u64 g_debug_restore_trace_seq = 0;

namespace {

// ---- Entry pieces: `prefix` carries the punctuation and key, as in "," "\"addr\":" ----

void put_hex32(DumpWriter *w, const char *key, u32 value)
{
    // The value goes out as a quoted string because JSON numbers have no hexadecimal form.
    dump_writer_text(w, key);
    dump_writer_text(w, "\"0x");
    dump_writer_hex(w, value, 8);
    dump_writer_text(w, "\"");
}

void put_hex16(DumpWriter *w, const char *key, u32 value)
{
    dump_writer_text(w, key);
    dump_writer_text(w, "\"0x");
    dump_writer_hex(w, value, 4);
    dump_writer_text(w, "\"");
}

void put_dec(DumpWriter *w, const char *key, u64 value)
{
    // The number is left unquoted. The prefix may also open a nested object or close an array, as
    // put_frame and the DMA section do, so the caller must balance the brackets.
    dump_writer_text(w, key);
    dump_writer_dec(w, value);
}

void put_string(DumpWriter *w, const char *key, const char *text)
{
    // The text is not escaped, so it must hold no quote, backslash or control character. The fixed
    // kind names meet that; a name taken from a record goes through put_function_name instead.
    dump_writer_text(w, key);
    dump_writer_text(w, "\"");
    dump_writer_text(w, text);
    dump_writer_text(w, "\"");
}

// Opens an entry: "," before all but the first, then "{\"seq\":N".
void open_entry(DumpWriter *w, bool *first, const char *first_key, u64 value)
{
    // The comma goes before an entry, not after it, because a walker that skips slots cannot tell
    // which entry will be the last.
    dump_writer_text(w, *first ? "{" : ",{");
    *first = false;
    // The key is a parameter because frame records start with "frame" where the others start with
    // "seq".
    put_dec(w, first_key, value);
}

u64 min_u64(u64 a, u64 b) { return a < b ? a : b; }

// ---- Writes: all-writes and write ring (rule 1) ----

// Calls emit(slot) for the entries the write rings print: the newest min(total, limit) before the
// ring wraps, the newest min(limit, capacity) ending at the head after it.
template <typename Emit> void walk_write_ring(u64 total, u64 head, u64 capacity, u32 limit, Emit emit)
{
    // Until the ring wraps, a slot number equals its sequence and the head is not needed: total 5
    // with limit 3 visits slots 2, 3 and 4.
    if (total < capacity) {
        const u64 n = min_u64(total, limit);
        for (u64 s = total - n; s < total; ++s)
            emit(s);
        return;
    }
    const u64 n = min_u64(limit, capacity);
    // The head is taken as the slot after the newest entry. Adding the capacity keeps end - n from
    // going below zero in unsigned arithmetic, as n is at most the capacity. With capacity 8, head
    // 3 and limit 4, end is 11 and i runs from 7 to 10, which visits slots 7, 0, 1 and 2.
    const u64 end = head % capacity + capacity;
    for (u64 i = end - n; i < end; ++i)
        emit(i % capacity);
}

// Like the other entry printers, takes the writer, the list's `first` flag and one record, so that
// the generic list writers can call any of them the same way.
void put_wtrace_all(DumpWriter *w, bool *first, const PsxWtraceAllEntry &e)
{
    open_entry(w, first, "\"seq\":", e.seq);
    put_hex32(w, ",\"addr\":", e.addr);
    put_hex32(w, ",\"new\":", e.new_value);
    put_hex32(w, ",\"pc\":", e.pc);
    put_hex32(w, ",\"ra\":", e.ra);
    put_dec(w, ",\"frame\":", e.frame);
    put_dec(w, ",\"w\":", e.w);
    dump_writer_text(w, "}");
}

void put_wtrace(DumpWriter *w, bool *first, const PsxWtraceEntry &e)
{
    open_entry(w, first, "\"seq\":", e.seq);
    put_hex32(w, ",\"addr\":", e.addr);
    put_hex32(w, ",\"old\":", e.old);
    put_hex32(w, ",\"new\":", e.new_value);
    put_hex32(w, ",\"ra\":", e.ra);
    put_hex32(w, ",\"func\":", e.func);
    put_hex32(w, ",\"pc\":", e.pc);
    put_hex32(w, ",\"cpu_pc\":", e.cpu_pc);
    put_hex32(w, ",\"sp\":", e.sp);
    put_hex32(w, ",\"v0\":", e.v0);
    put_hex32(w, ",\"v1\":", e.v1);
    put_hex32(w, ",\"a0\":", e.a0);
    put_hex32(w, ",\"a1\":", e.a1);
    put_hex32(w, ",\"a2\":", e.a2);
    put_hex32(w, ",\"a3\":", e.a3);
    put_hex32(w, ",\"t0\":", e.t0);
    put_hex32(w, ",\"t1\":", e.t1);
    put_dec(w, ",\"frame\":", e.frame);
    put_dec(w, ",\"w\":", e.w);
    dump_writer_text(w, "}");
}

// A write ring as a JSON list (empty when the ring was never allocated).
template <typename Entry, typename Put>
void write_write_ring(DumpWriter *w, const Entry *ring, u64 total, u64 head, u64 capacity, u32 limit, Put put)
{
    dump_writer_text(w, "[");
    if (ring) {
        // The flag belongs to one list; the printers clear it through the pointer when the first
        // entry opens.
        bool first = true;
        // The lambda is passed as a template argument and called directly, so no heap-backed
        // function object is involved, which the signal handler could not afford.
        walk_write_ring(total, head, capacity, limit, [&](u64 slot) { put(w, &first, ring[slot]); });
    }
    dump_writer_text(w, "]");
}

// ---- Frame history (rule 3) ----

// The recorded name, cut at its array and kept to characters that need no escaping in JSON.
void put_function_name(DumpWriter *w, const char (&name)[32])
{
    dump_writer_text(w, ",\"last_func\":\"");
    // The loop is bounded by the array, so a name that fills all 32 bytes without a terminator
    // still ends.
    for (char c : name) {
        if (c == '\0')
            break;
        // Bytes from 0x80 up fail this test whether char is signed (they are negative) or unsigned
        // (they are above 0x7E). Each rejected byte becomes one '?', so the name a"b prints as a?b
        // and keeps its length.
        const bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        const char out = plain ? c : '?';
        dump_writer_bytes(w, &out, 1);
    }
    dump_writer_text(w, "\"");
}

void put_frame(DumpWriter *w, bool *first, const PsxFrameRecord &r)
{
    open_entry(w, first, "\"frame\":", r.frame);
    dump_writer_text(w, ",\"verify\":");
    dump_writer_signed(w, r.verify);
    put_hex32(w, ",\"sr\":", r.sr);
    put_hex32(w, ",\"cause\":", r.cause);
    put_hex32(w, ",\"epc\":", r.epc);
    put_hex32(w, ",\"i_stat\":", r.i_stat);
    put_hex32(w, ",\"i_mask\":", r.i_mask);
    put_hex16(w, ",\"pad\":", r.pad);
    put_hex16(w, ",\"sio_stat\":", r.sio_stat);
    put_hex16(w, ",\"sio_ctrl\":", r.sio_ctrl);
    put_dec(w, ",\"dispatch_count\":", r.dispatch_count);
    put_dec(w, ",\"total_dispatches\":", r.total_dispatches);
    // This prefix opens the nested "disp" object; the closing brace after "off" ends it, and the
    // last brace of the function ends the entry.
    put_dec(w, ",\"disp\":{\"x\":", r.display_x);
    put_dec(w, ",\"y\":", r.display_y);
    put_dec(w, ",\"w\":", r.display_w);
    put_dec(w, ",\"h\":", r.display_h);
    put_dec(w, ",\"off\":", r.display_off);
    dump_writer_text(w, "}");
    put_function_name(w, r.last_function);
    dump_writer_text(w, "}");
}

// First index of the window of the frame-history and function-entry rings.
u64 window_start(u64 count, u64 capacity, u32 limit)
{
    // Starts at the oldest index the ring can still hold, then moves forward if the limit is
    // tighter. With count 10 and capacity 8 the start is 2; limit 3 moves it to 7, while limit 20
    // leaves it at 2. A limit of 0 gives start == count, an empty window.
    u64 start = count > capacity ? count - capacity : 0;
    // Testing limit < count first keeps the unsigned subtraction from wrapping.
    if (limit < count && count - limit > start)
        start = count - limit;
    return start;
}

// ---- Traces ----

void put_thread(DumpWriter *w, bool *first, const PsxThreadTraceEntry &e)
{
    open_entry(w, first, "\"seq\":", e.seq);
    // The kind is printed as a number beside its name, so a value without a known name can still
    // be identified.
    put_dec(w, ",\"kind\":", e.kind);
    put_string(w, ",\"name\":", thread_trace_kind_name(e.kind));
    put_hex32(w, ",\"current_tcb\":", e.current_tcb);
    put_hex32(w, ",\"target_tcb\":", e.target_tcb);
    put_hex32(w, ",\"current_state\":", e.current_state);
    put_hex32(w, ",\"target_state\":", e.target_state);
    put_hex32(w, ",\"target_pc\":", e.target_pc);
    put_hex32(w, ",\"func\":", e.func);
    put_hex32(w, ",\"store_pc\":", e.store_pc);
    put_hex32(w, ",\"ra\":", e.ra);
    put_hex32(w, ",\"sp\":", e.sp);
    put_hex32(w, ",\"a0\":", e.a0);
    put_hex32(w, ",\"a1\":", e.a1);
    put_hex32(w, ",\"sr\":", e.sr);
    put_hex32(w, ",\"epc\":", e.epc);
    put_hex32(w, ",\"istat\":", e.istat);
    put_hex32(w, ",\"imask\":", e.imask);
    put_dec(w, ",\"frame\":", e.frame);
    put_dec(w, ",\"in_exc\":", e.in_exc);
    dump_writer_text(w, "}");
}

void put_restore(DumpWriter *w, bool *first, const PsxRestoreTraceEntry &e)
{
    open_entry(w, first, "\"seq\":", e.seq);
    put_dec(w, ",\"kind\":", e.kind);
    put_string(w, ",\"name\":", restore_trace_kind_name(e.kind));
    put_dec(w, ",\"jmp\":", e.jmp);
    put_hex32(w, ",\"target\":", e.target);
    put_hex32(w, ",\"cpu_pc\":", e.cpu_pc);
    put_hex32(w, ",\"func\":", e.func);
    put_hex32(w, ",\"store_pc\":", e.store_pc);
    put_dec(w, ",\"byte_seq\":", e.byte_seq);
    put_hex32(w, ",\"ra\":", e.ra);
    put_hex32(w, ",\"sp\":", e.sp);
    put_hex32(w, ",\"sr\":", e.sr);
    put_hex32(w, ",\"epc\":", e.epc);
    put_hex32(w, ",\"istat\":", e.istat);
    put_hex32(w, ",\"imask\":", e.imask);
    put_dec(w, ",\"frame\":", e.frame);
    put_dec(w, ",\"in_exc\":", e.in_exc);
    dump_writer_text(w, "}");
}

// Rule 2: the newest min(total, capacity, limit) sequences, slots not checked.
template <typename Entry, typename Put>
void write_trace(DumpWriter *w, const Entry *ring, u64 total, u64 capacity, u32 limit, Put put)
{
    // Taking the minimum with total keeps total - n from wrapping while the ring is not yet full.
    const u64 n = min_u64(min_u64(total, capacity), limit);
    bool first = true;
    dump_writer_text(w, "[");
    for (u64 s = total - n; s < total; ++s)
        put(w, &first, ring[s & (capacity - 1)]);
    dump_writer_text(w, "]");
}

void put_fn_entry(DumpWriter *w, bool *first, const PsxFnEntryRecord &e)
{
    open_entry(w, first, "\"seq\":", e.seq);
    put_hex32(w, ",\"func\":", e.func);
    put_hex32(w, ",\"ra\":", e.ra);
    put_hex32(w, ",\"a0\":", e.a0);
    put_hex32(w, ",\"a1\":", e.a1);
    put_hex32(w, ",\"a2\":", e.a2);
    put_hex32(w, ",\"a3\":", e.a3);
    put_hex32(w, ",\"t1\":", e.t1);
    put_dec(w, ",\"frame\":", e.frame);
    dump_writer_text(w, "}");
}

void put_dirty_block(DumpWriter *w, bool *first, const DirtyRamBlockLog &e)
{
    open_entry(w, first, "\"seq\":", e.seq);
    put_hex32(w, ",\"target\":", e.target);
    put_hex32(w, ",\"ra\":", e.ra);
    put_hex32(w, ",\"a0\":", e.a0);
    put_hex32(w, ",\"a1\":", e.a1);
    put_hex32(w, ",\"a2\":", e.a2);
    put_hex32(w, ",\"a3\":", e.a3);
    put_hex32(w, ",\"t0\":", e.t0);
    put_hex32(w, ",\"t1\":", e.t1);
    put_hex32(w, ",\"sp\":", e.sp);
    put_dec(w, ",\"frame\":", e.frame);
    dump_writer_text(w, "}");
}

// Returns a fixed literal for any input, so a kind outside the three cases still gives put_string
// valid text.
const char *dma_trace_kind_name(u32 kind)
{
    switch (kind) {
    case DMA_TRACE_START: return "start";
    case DMA_TRACE_DICR_WRITE: return "write";
    case DMA_TRACE_COMPLETE: return "complete";
    default: return "unknown";
    }
}

void put_dma(DumpWriter *w, bool *first, const DmaTraceEntry &e)
{
    open_entry(w, first, "\"seq\":", e.seq);
    put_dec(w, ",\"frame\":", e.frame);
    put_string(w, ",\"kind\":", dma_trace_kind_name(e.kind));
    put_dec(w, ",\"ch\":", e.ch);
    put_dec(w, ",\"words\":", e.words);
    put_hex32(w, ",\"addr\":", e.addr);
    put_hex32(w, ",\"val\":", e.val);
    put_hex32(w, ",\"mask\":", e.mask);
    put_hex32(w, ",\"madr\":", e.madr);
    put_hex32(w, ",\"bcr\":", e.bcr);
    put_hex32(w, ",\"chcr\":", e.chcr);
    put_hex32(w, ",\"dpcr\":", e.dpcr);
    put_hex32(w, ",\"dicr_before\":", e.dicr_before);
    put_hex32(w, ",\"dicr_after\":", e.dicr_after);
    put_hex32(w, ",\"i_stat_before\":", e.i_stat_before);
    put_hex32(w, ",\"i_stat_after\":", e.i_stat_after);
    put_hex32(w, ",\"func\":", e.func);
    put_hex32(w, ",\"pc\":", e.pc);
    dump_writer_text(w, "}");
}

} // namespace

// Kinds start at 1, so a zeroed record reads as "unknown". Numbers and names must stay in step
// with the code that records them.
const char *restore_trace_kind_name(u32 kind)
{
    switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
    }
}

void debug_server_freeze_dump_wtrace_all_json(DumpWriter *w, u32 limit)
{
    const PsxDebugRings &r = g_debug_rings;
    if (w)
        write_write_ring(w, r.wtrace_all, r.wtrace_all_seq, r.wtrace_all_head, PSX_WTRACE_ALL_ENTRIES, limit,
                         put_wtrace_all);
}

void debug_server_freeze_dump_wtrace_json(DumpWriter *w, u32 limit)
{
    const PsxDebugRings &r = g_debug_rings;
    if (w)
        write_write_ring(w, r.wtrace, r.wtrace_seq, r.wtrace_head, PSX_WTRACE_ENTRIES, limit, put_wtrace);
}

void debug_server_freeze_dump_frame_history_json(DumpWriter *w, u32 limit)
{
    if (!w)
        return;
    const PsxDebugRings &r = g_debug_rings;
    dump_writer_text(w, "[");
    // A ring that was never allocated, an empty history or a zero limit leaves the list empty, but
    // the brackets are still printed so the section stays valid JSON.
    if (r.frame_history && r.history_count > 0 && limit > 0) {
        bool first = true;
        for (u64 f = window_start(r.history_count, PSX_FRAME_HISTORY_ENTRIES, limit); f < r.history_count; ++f) {
            const PsxFrameRecord *record =
                reinterpret_cast<const PsxFrameRecord *>(&r.frame_history[f % PSX_FRAME_HISTORY_ENTRIES]);
            // A slot holding another frame is skipped, and the window is not widened to make up
            // for it, so fewer than limit entries may print. The index is cut to 32 bits for the
            // comparison: index 0x100000005 matches a record of frame 5.
            if (record->frame == static_cast<u32>(f))
                put_frame(w, &first, *record);
        }
    }
    dump_writer_text(w, "]");
}

// Has no ring behind it: the limit is ignored and the section is an empty list.
void debug_server_freeze_dump_sio_pc_json(DumpWriter *w, u32)
{
    if (w)
        dump_writer_text(w, "[]");
}

void debug_server_freeze_dump_thread_trace_json(DumpWriter *w, u32 limit)
{
    if (w)
        write_trace(w, g_debug_thread_trace, g_debug_thread_trace_seq, PSX_THREAD_TRACE_ENTRIES, limit, put_thread);
}

void debug_server_freeze_dump_restore_trace_json(DumpWriter *w, u32 limit)
{
    if (w)
        write_trace(w, g_debug_restore_trace, g_debug_restore_trace_seq, PSX_RESTORE_TRACE_ENTRIES, limit,
                    put_restore);
}

void debug_server_freeze_dump_fn_entry_json(DumpWriter *w, u32 limit)
{
    if (!w)
        return;
    const PsxDebugRings &r = g_debug_rings;
    dump_writer_text(w, "[");
    if (r.fn_entry) {
        bool first = true;
        for (u64 s = window_start(r.fn_entry_seq, PSX_FN_RING_ENTRIES, limit); s < r.fn_entry_seq; ++s) {
            const PsxFnEntryRecord &e = r.fn_entry[s & (PSX_FN_RING_ENTRIES - 1)];
            // Drops a slot whose record does not belong to the sequence being walked, instead of
            // printing it out of order.
            if (e.seq == s)
                put_fn_entry(w, &first, e);
        }
    }
    dump_writer_text(w, "]");
}

void debug_server_freeze_dump_dirty_block_json(DumpWriter *w, u32 limit)
{
    if (!w)
        return;
    const u64 total = g_dirty_ram_block_log_seq;
    bool first = true;
    dump_writer_text(w, "[");
    // Only one record is kept, so the list has at most one entry however large the limit.
    // Sequences start at 0, so the newest is total - 1; testing total > 0 first keeps that from
    // wrapping.
    if (total > 0 && limit > 0 && g_dirty_ram_block_log.seq == total - 1)
        put_dirty_block(w, &first, g_dirty_ram_block_log);
    dump_writer_text(w, "]");
}

void debug_server_freeze_dump_dma_trace_json(DumpWriter *w, u32 limit)
{
    if (!w)
        return;
    const DmaTraceEntry *ring = nullptr;
    // Returns the running total and sets the ring pointer. If the pointer stays null, the loop
    // below does not run and the object is printed with no entries.
    const u64 total = dma_debug_get_trace(&ring);
    const u64 oldest = total > DMA_TRACE_ENTRIES ? total - DMA_TRACE_ENTRIES : 0;
    const u64 want = min_u64(limit, DMA_TRACE_ENTRIES);
    // For a ring of 8 entries, total 20 and limit 3 give oldest 12 and start 17. With total 2 and
    // limit 3 the subtraction would wrap, so the first test falls back to oldest, which is 0.
    const u64 start = total >= want && total - want >= oldest ? total - want : oldest;
    put_dec(w, "{\"total\":", total);
    put_dec(w, ",\"oldest\":", oldest);
    dump_writer_text(w, ",\"entries\":[");
    bool first = true;
    u32 emitted = 0;
    for (u64 s = start; ring && s < total; ++s) {
        const DmaTraceEntry &e = ring[s & (DMA_TRACE_ENTRIES - 1)];
        if (e.seq != s)
            continue;
        put_dma(w, &first, e);
        ++emitted;
    }
    // The prefix closes the entries array first. The count comes last because skipped slots make
    // it known only after the walk; it can be lower than the limit.
    put_dec(w, "],\"emitted\":", emitted);
    dump_writer_text(w, "}");
}
