// Listings of the serial port's and the memory card's traces. The long lists are streamed: a head
// piece, one piece per entry and a closing piece. The comma between two entries travels in the
// same piece as the entry after it (the wire still shows it on a line of its own), so a reply cut
// at the server's size cap ends on a whole entry and its closing piece keeps it valid JSON.
#include <cstdio>

#include "core/memory.h"
#include "debug/debug_serial_trace_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_text.h"
#include "debug/debug_startup.h"
#include "input/card_data_writes.h"
#include "input/card_read_summary.h"
#include "input/sio.h"
#include "input/sio_card.h"

// Handlers for the trace commands take a recorder's ring with its next-write position and total,
// cut the requested count to what the ring holds, and walk that window from oldest to newest,
// turning records into JSON. Streamed replies need their head first, then the entries, then the
// tail; the card data writes and the read summary are instead composed in one buffer that stops
// taking entries near its end. Filters apply inside the chosen window, so a filtered reply can
// hold fewer entries than its count. The two counters defined here are only reported by this code,
// in the event block statistics.
u64 s_evcb_unwound_count = 0;
int s_evcb_pending_active = 0;

namespace {

constexpr int kSioTraceCountMax = static_cast<int>(SIO_TRACE_ENTRIES);
constexpr int kCardTxnCountMax = static_cast<int>(SIO_CARD_TXN_RING);
constexpr int kCardDataWritesCountMax = static_cast<int>(CARD_DATA_WRITES_RING);
constexpr size_t kCardDataWritesBytes = 65'536;
// Tested with < here and with <= for the read summary, so both loops start an entry only while at
// least 513 bytes remain: 65,536 - 65,023 and 16,384 - 15,871. That room has to hold one whole
// entry and the closing piece.
constexpr size_t kCardDataWritesStop = 65'024;
constexpr size_t kReadSummaryBytes = 16'384;
constexpr size_t kReadSummaryStop = 15'871;
constexpr int kEvcbMaxEntries = 32;

int clamp_int(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// The requested count, cut to the records a ring holds while it has not wrapped yet.
int count_within(int requested, u64 total, u64 capacity)
{
    // With 10 records in a ring of 4,096, a request for 64 becomes 10. Once the ring is full the
    // request passes unchanged, so callers must already have limited it to the capacity. It must
    // not be negative either, since the cast would turn it into a huge number.
    return total < capacity && static_cast<u64>(requested) > total ? static_cast<int>(total) : requested;
}

// Slot of the i-th of the last n records of a ring whose next write goes to `next`.
u32 slot_of(u32 next, u32 n, u32 i, u32 capacity) { return (next + capacity - n + i) % capacity; }

using Text = PsxDebugText;

const char *separator(int first) { return first ? "" : ",\n"; }

// These codes are also the values the "src" argument of handle_sio_irq_dump is compared with.
const char *irq_source_name(u8 source) { return source == 1 ? "card" : source == 2 ? "pad" : "unknown"; }

} // namespace

// The JSON keys differ from the field names: mc_pre and mc_post are the card state before and
// after, irq_cd is the countdown and ctr is guest_byte. Clients read the keys, so a renamed field
// must not change them. A nonzero first leaves out the leading comma.
void debug_send_sio_trace_entry(const SioTraceEntry *entry, int first)
{
    const SioTraceEntry &e = *entry;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                  "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
                  "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                  separator(first), e.seq, e.tx, e.rx, e.card_state_before, e.card_state_after, e.device_before,
                  e.device_after, e.ctrl, e.func, e.card_aborted, e.countdown, e.in_exception, e.guest_byte, e.sr,
                  e.parked_state[0], e.parked_state[1]);
    debug_server_send_line(line);
}

// As in the byte trace, the keys are fixed apart from the field names: byte_seq carries trace_seq,
// mc_state carries card_state and counter_7514 carries guest_byte.
void debug_send_sio_irq_entry(const SioIrqEntry *entry, int first)
{
    const SioIrqEntry &e = *entry;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                  "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                  "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                  separator(first), e.seq, irq_source_name(e.source), e.slot, e.delay_low, e.trace_seq, e.card_state,
                  e.device, e.ctrl, e.func, e.guest_byte, e.istat_before, e.istat_after);
    debug_server_send_line(line);
}

// One snapshot with its blocks, composed whole (on the same lines as separate pieces would be).
void emit_evcb_snapshot_json(const PsxEvcbSnapshot *snapshot, int first)
{
    const PsxEvcbSnapshot &s = *snapshot;
    char buffer[8'192];
    Text text{buffer, sizeof buffer, 0};
    buffer[0] = '\0';
    psx_debug_text_put(&text,
             "%s{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
             "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
             "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[\n",
             separator(first), static_cast<unsigned long long>(s.seq), static_cast<unsigned long long>(s.fn_entry_seq),
             s.tag ? "exit" : "entry", s.evcb_base, s.evcb_total_bytes, s.entry_count, s.a0, s.a1, s.v0,
             s.counter_7514, s.flag_755a, s.flag_75c0, s.frame);
    // The head reports entry_count as recorded, while the list stops at the blocks a snapshot can
    // store. A larger count therefore comes with a list shorter than it says, and the loop never
    // reads past the array.
    const u32 count = s.entry_count < PSX_EVCB_MAX_BLOCKS ? s.entry_count : PSX_EVCB_MAX_BLOCKS;
    for (u32 i = 0; i < count; ++i) {
        const u32 *b = s.blocks[i];
        psx_debug_text_put(&text,
                 "%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                 "\"fhandler\":\"0x%08X\"}\n",
                 i ? ",\n" : "", i, b[0], b[1], b[2], b[3], b[4]);
    }
    psx_debug_text_put(&text, "]}");
    debug_server_send_line(buffer);
}

namespace {

const char *txn_end_reason(u8 kind)
{
    // Indexed by the close code, so the order of the names is part of the meaning: 1 is "success",
    // 4 is "abort_slot". Codes from 7 up give "unknown".
    static const char *const kNames[] = {"open", "success", "abort_reselect", "abort_reset", "abort_slot",
                                          "abort_bad_cmd", "abort_other"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

// Each byte on a line of its own, a comma line between two, and a line feed after the last.
void text_put_bytes(Text &text, const u8 *bytes, u32 count)
{
    for (u32 i = 0; i < count; ++i) psx_debug_text_put(&text, "%s\"0x%02X\"\n", i ? ",\n" : "", bytes[i]);
}

// One transaction with its byte lists, composed whole so that it is never cut in the middle.
void emit_card_txn_json(const SioCardTxn &t, bool live, bool first)
{
    // Each stored byte takes up to 9 characters in each of the two lists (comma, line feed, six
    // for the quoted value, line feed), so 18 in all. Take this into account when raising
    // SIO_CARD_TXN_BYTES.
    char buffer[8'192];
    Text text{buffer, sizeof buffer, 0};
    buffer[0] = '\0';
    psx_debug_text_put(&text,
             "%s{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
             "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
             "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
             separator(first), t.seq, t.slot, t.cmd, t.sector, t.byte_count, t.address_acks, t.trace_seq_open,
             t.trace_seq_last, t.func_open, t.func_close, txn_end_reason(t.close_kind), t.state_close,
             live ? "true" : "false");
    // A transaction can run longer than the bytes kept for it. "bytes" gives its full length,
    // while both lists end at the stored part.
    const u32 stored = t.byte_count < SIO_CARD_TXN_BYTES ? t.byte_count : SIO_CARD_TXN_BYTES;
    psx_debug_text_put(&text, "\n");
    text_put_bytes(text, t.sent, stored);
    psx_debug_text_put(&text, "],\"rx\":[\n");
    text_put_bytes(text, t.answered, stored);
    psx_debug_text_put(&text, "]}");
    debug_server_send_line(buffer);
}

// Kind 0 and kinds beyond the table both read "?", so a client cannot tell them apart.
const char *handoff_kind_name(u8 kind)
{
    static const char *const kNames[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

void send_handoff(const SioCardHandoff &e, bool first)
{
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                  "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                  separator(first), handoff_kind_name(e.kind), e.byte, e.imask, e.store_pc, e.func, e.ctrl, e.stat,
                  e.card_state, static_cast<unsigned long long>(e.cycle));
    debug_server_send_line(line);
}

void send_imask_write(const ImaskTraceEntry &e, bool first)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                  "\"b7c\":%d,\"exc\":%d}",
                  separator(first), e.old_mask, e.new_mask, e.function, e.store_pc, e.width_bits, e.bit7_set,
                  e.bit7_cleared, e.in_exception);
    debug_server_send_line(line);
}

// Sends head and tail like a streamed list, with total and available fixed at 0 and no entry
// between them.
void send_empty_list(int id)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ULL, 0);
    debug_server_send_tail("]}");
}

} // namespace

void handle_sio_trace(int id, const char *request)
{
    const SioTraceEntry *ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_trace(&ring, &next);
    // A count of 0 or less is raised to 1, then cut to the records present, so an empty trace
    // still gives 0 and the loop does not run.
    int n = count_within(clamp_int(json_get_int(request, "count", 64), 1, kSioTraceCountMax), total, SIO_TRACE_ENTRIES);
    if (!ring) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, n);
    // Walks from oldest to newest across the wrap: with capacity 8, next 3 and n 5, the slots read
    // are 6, 7, 0, 1, 2.
    for (int i = 0; i < n; ++i)
        debug_send_sio_trace_entry(&ring[slot_of(next, static_cast<u32>(n), static_cast<u32>(i), SIO_TRACE_ENTRIES)], i == 0);
    debug_server_send_tail("]}");
}

void handle_sio_irq_dump(int id, const char *request)
{
    const SioIrqEntry *ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_irq_ring(&ring, &next);
    int n = count_within(clamp_int(json_get_int(request, "count", 64), 1, kSioTraceCountMax), total, SIO_IRQ_ENTRIES);
    if (!ring) n = 0;
    // Any negative value, including the default, means no filter; 1 keeps the card's interrupts
    // and 2 the pad's.
    const int source = json_get_int(request, "src", -1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                          n, source);
    // Counts what was really sent, not the loop index. If the filter skips record 0, the first
    // entry sent must still go out without a comma, or the array would not parse.
    int emitted = 0;
    for (int i = 0; i < n; ++i) {
        const SioIrqEntry &e = ring[slot_of(next, static_cast<u32>(n), static_cast<u32>(i), SIO_IRQ_ENTRIES)];
        if (source >= 0 && e.source != source) continue;
        debug_send_sio_irq_entry(&e, emitted == 0);
        ++emitted;
    }
    // The number of entries that passed the filter is known only after the walk, so it travels in
    // the closing piece. "shown" in the head is the size of the window searched.
    char tail[64];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", emitted);
    debug_server_send_tail(tail);
}

void handle_card_txn_dump(int id, const char *request)
{
    const SioCardTxn *ring = nullptr;
    u32 next = 0;
    int open = 0;
    const u32 total = sio_get_card_txns(&ring, &next, &open);
    int n = count_within(clamp_int(json_get_int(request, "count", 16), 1, kCardTxnCountMax), total, SIO_CARD_TXN_RING);
    if (!ring) n = 0;
    const int slot = json_get_int(request, "slot", -1);
    const SioCardTxn *live = sio_get_card_txn_live();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,"
                          "\"entries\":[",
                          id, total, open ? "true" : "false", slot, n);
    int emitted = 0;
    for (int i = 0; i < n; ++i) {
        const SioCardTxn &t = ring[slot_of(next, static_cast<u32>(n), static_cast<u32>(i), SIO_CARD_TXN_RING)];
        // The slot filter works inside the window: with count 16 and ten of those transactions on
        // the other slot, six are sent, and older matches are not looked up to fill the gap.
        if (slot >= 0 && t.slot != slot) continue;
        emit_card_txn_json(t, false, emitted == 0);
        ++emitted;
    }
    // The transaction still in progress is kept apart from the closed ones, so it is added last,
    // as the newest. "count" does not include it, so "emitted" can be one higher than "count".
    if (open && live && (slot < 0 || live->slot == slot)) {
        emit_card_txn_json(*live, true, emitted == 0);
        ++emitted;
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", emitted);
    debug_server_send_tail(tail);
}

void handle_card_handoff(int id, const char *request)
{
    u32 next = 0;
    u32 total = 0;
    const SioCardHandoff *ring = sio_get_card_handoff(&next, &total);
    const u32 capacity = sio_card_handoff_cap();
    int n = json_get_int(request, "count", 64);
    if (n > static_cast<int>(capacity)) n = static_cast<int>(capacity);
    // The test for n > 0 comes first because a negative count cast to unsigned would exceed the
    // total and return the whole ring. As it stands, a negative count falls through to the next
    // line and gives an empty list, and so does 0; there is no minimum of 1 here.
    if (n > 0 && static_cast<u32>(n) > total) n = static_cast<int>(total);
    if (!ring || n < 0) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), static_cast<int>(total), n);
    for (int i = 0; i < n; ++i) send_handoff(ring[slot_of(next, static_cast<u32>(n), static_cast<u32>(i), capacity)], i == 0);
    debug_server_send_tail("]}");
}

void handle_card_data_writes(int id, const char *request)
{
    const CardDataWrite *ring = nullptr;
    u64 sequence = 0;
    u32 head = 0;
    const u32 available = card_data_writes_get(&ring, &sequence, &head);
    int n = clamp_int(json_get_int(request, "count", 256), 1, kCardDataWritesCountMax);
    // The recorder already reports how many records can be read, so this one comparison replaces
    // count_within.
    if (static_cast<u32>(n) > available) n = static_cast<int>(available);
    if (!ring) n = 0;
    // Static keeps 64 KiB off the stack but leaves a single buffer shared by all calls, so the
    // handler must not be entered again before its line has been sent.
    static char buffer[kCardDataWritesBytes];
    Text text{buffer, sizeof buffer, 0};
    buffer[0] = '\0';
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
             static_cast<unsigned long long>(sequence), available, n);
    // "count" is already written when this loop runs. If the size limit ends it early, the reply
    // holds fewer entries than that, and the ones left out are the newest, since the walk starts
    // at the oldest.
    for (int i = 0; i < n && text.length < kCardDataWritesStop; ++i) {
        const CardDataWrite &e = ring[slot_of(head, static_cast<u32>(n), static_cast<u32>(i), CARD_DATA_WRITES_RING)];
        psx_debug_text_put(&text,
                 "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                 "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                 i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                 e.address, e.value, e.width, e.armed_state, e.armed_index, e.armed_slot, e.store_pc, e.func);
    }
    psx_debug_text_put(&text, "]}");
    debug_server_send_line(buffer);
}

void handle_card_data_writes_reset(int id, const char *)
{
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_card_read_summary(int id, const char *)
{
    CardReadSummary records[CARD_READ_SUMMARY_MAX];
    const u32 count = card_read_summary_get(records);
    char buffer[kReadSummaryBytes];
    Text text{buffer, sizeof buffer, 0};
    buffer[0] = '\0';
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, count,
             static_cast<int>(CARD_READ_SUMMARY_MAX));
    // The bound on CARD_READ_SUMMARY_MAX keeps reads inside the local array whatever count says;
    // the length test leaves room for the entry and the closing piece.
    for (u32 i = 0; i < count && i < CARD_READ_SUMMARY_MAX && text.length <= kReadSummaryStop; ++i) {
        const CardReadSummary &r = records[i];
        char peek[2 * sizeof r.data + 1];
        // Each call writes two digits and a terminator, and the next call overwrites that
        // terminator: bytes 0x4D, 0x43 become "4D43". The extra byte in peek is for the last one.
        for (size_t b = 0; b < sizeof r.data; ++b) std::snprintf(peek + 2 * b, 3, "%02X", r.data[b]);
        psx_debug_text_put(&text,
                 "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                 "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                 "\"data_peek\":\"%s\"}",
                 i ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.slot,
                 r.command, r.sector, r.checksum, r.data_index, r.func, r.store_pc, r.dest, peek);
    }
    psx_debug_text_put(&text, "]}");
    debug_server_send_line(buffer);
}

void handle_card_read_summary_reset(int id, const char *)
{
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_imask_trace(int id, const char *request)
{
    u32 next = 0;
    u64 total = 0;
    const ImaskTraceEntry *ring = memory_get_imask_trace(&next, &total);
    int n = json_get_int(request, "count", 64);
    // Raising the count to 1 before the unsigned comparison below keeps a negative request from
    // turning into a huge one.
    if (n < 1) n = 1;
    // The ring holds the smaller of total and its capacity, so cutting to this also serves as the
    // upper limit on the request.
    const u64 retained = total < PSX_IMASK_TRACE_ENTRIES ? total : PSX_IMASK_TRACE_ENTRIES;
    if (static_cast<u64>(n) > retained) n = static_cast<int>(retained);
    if (!ring) n = 0;
    const int only_cleared = json_get_int(request, "only_b7c", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
                          "\"entries\":[",
                          id, static_cast<int>(memory_get_imask_bit7_set_count()),
                          static_cast<int>(memory_get_imask_bit7_clear_count()), static_cast<int>(total), n);
    // Cleared after the first entry sent rather than after index 0, which the filter may skip.
    bool first = true;
    for (int i = 0; i < n; ++i) {
        const ImaskTraceEntry &e = ring[slot_of(next, static_cast<u32>(n), static_cast<u32>(i), PSX_IMASK_TRACE_ENTRIES)];
        // Skipped records still count in "count", and this reply has no "emitted" field, so
        // clients must count the entries themselves when only_b7c is set.
        if (only_cleared && !e.bit7_cleared) continue;
        send_imask_write(e, first);
        first = false;
    }
    debug_server_send_tail("]}");
}

// Reports counters and fixed limits only and sends no snapshots. The totals come from
// g_debug_rings, the unwound count and the pending flag from the globals defined above.
void handle_evcb_walk_stats(int id, const char *)
{
    const PsxDebugRings &r = g_debug_rings;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}",
                          id, static_cast<unsigned long long>(r.evcb_ring_seq),
                          static_cast<unsigned long long>(r.evcb_ring_entry_count),
                          static_cast<unsigned long long>(r.evcb_ring_exit_count),
                          static_cast<unsigned long long>(s_evcb_unwound_count), s_evcb_pending_active,
                          static_cast<int>(PSX_EVCB_RING_ENTRIES), kEvcbMaxEntries);
}

// Tools still ask for these two; no trace stands behind them, so their lists are always empty.
// Their arguments ("count", "addr_lo", "addr_hi") are accepted and change nothing.
void handle_sio_pc_trace(int id, const char *) { send_empty_list(id); }

// Gives the same fields as send_empty_list, but closes the list in the same piece instead of
// sending a separate tail.
void handle_chain_trace(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[]}", id, 0ULL, 0);
}
