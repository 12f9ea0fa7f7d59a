// Dumps of the recorders below the guest. Each list reply is one line built in a heap buffer sized
// from the count asked for; entries stop while the closing text still fits.
#include <cstdio>
#include <cstdlib>

#include "core/event_ring.h"
#include "debug/debug_record_dump_commands.h"
#include "debug/debug_recorders.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_text.h"
#include "debug/trace_reply.h"
#include "debug/guest_cycle_profile.h"
#include "debug/parity_trace.h"
#include "debug/starvation_ring.h"
#include "host/present_shot.h"

namespace {

using namespace trace_reply;

// Copies recorder and ring contents into JSON replies. A typical handler clamps the count asked
// for, opens a text buffer, walks the records oldest to newest while filtering, appends the
// matches, closes the array and hands the text to reply_send, after which it does not touch it
// again. Error paths taken before that point release what they allocated. The event ring goes to a
// capture file instead of the reply, and the guest profile can do the same as CSV or be summed per
// address in a temporary hash table.
constexpr size_t kTraceTextBytes = 12'582'912;
// 256 bytes below the buffer's end. The loop tests the length before it appends, so an entry begun
// exactly here must fit in that margin together with the closing text.
constexpr size_t kDevtraceStop = 12'582'656;
// The margin is 2048 bytes here because a parity entry carries five arrays with one element per
// watched word.
constexpr size_t kParityStop = 12'580'864;
constexpr int kRecordCountMax = 4'000;
constexpr int kStarvCountMax = 2'048;
// Must stay the index of "mmior" in record_kind's table, since both read the same kind byte.
constexpr int kMmioReadKind = 3;
// Far above the number of rows a reply can list, so the sums stay correct for addresses that do
// not reach the top.
constexpr u32 kGcpSlots = 16'384;
// Limits the work per sample when the table is crowded; beyond it the sample's weight goes to the
// drops.
constexpr u32 kGcpProbes = 64;
constexpr int kGcpTopMax = 256;

using ReplyText = PsxDebugText;

const char *record_kind(u8 kind)
{
    // Indexed by the recorder's kind number, so the order is fixed. A kind outside the table
    // prints "?" instead of reading past its end.
    static const char *const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Reads the value as text because json_get_int returns an int, too narrow for a cycle count. Base
// 0 accepts "500" and "0x1F4" alike, and reads a leading zero as octal. Only a missing key gives
// the fallback; text that is no number gives 0.
u64 u64_arg(const char *request, const char *key, u64 fallback)
{
    char value[32];
    if (!json_get_str(request, key, value, sizeof value)) return fallback;
    return static_cast<u64>(std::strtoull(value, nullptr, 0));
}

// Writes one array with an element per watched word, so the caller's array must hold
// PARITY_TRACE_WATCHES values. Hex elements are quoted because JSON has no hex numbers; decimal
// ones are bare.
void put_word_list(ReplyText &text, const char *key, const u32 *words, bool hex)
{
    psx_debug_text_put(&text, ",\"%s\":[", key);
    for (int i = 0; i < PARITY_TRACE_WATCHES; ++i)
        psx_debug_text_put(&text, hex ? "%s\"0x%08X\"" : "%s%u", i ? "," : "", words[i]);
    psx_debug_text_put(&text, "]");
}

void put_parity_entry(ReplyText &text, const ParityRecord &e, u32 reps, bool first)
{
    // Leaves the object open: the arrays below are appended before the closing brace. The comma
    // goes in front of an entry, which is why the caller says whether it is the first.
    psx_debug_text_put(&text,
                       "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                       "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                       "\"target\":\"0x%08X\"",
                       first ? "" : ",", ull(e.seq), e.frame, ull(e.cycle), reps, parity_kind_str(e.kind),
                       e.current_thread, e.pc, e.ra, e.sp, e.epc_word, e.state_word, e.value);
    // Element i of each of the five arrays belongs to the same watched word: its value, then the
    // pc, cycle, frame and thread of its writer.
    put_word_list(text, "w", e.watch_value, true);
    put_word_list(text, "wwpc", e.writer_pc, true);
    // Written by hand because cycles are 64 bits wide and put_word_list takes 32-bit words.
    psx_debug_text_put(&text, ",\"wwcy\":[");
    for (int i = 0; i < PARITY_TRACE_WATCHES; ++i) psx_debug_text_put(&text, "%s%llu", i ? "," : "", ull(e.writer_cycle[i]));
    psx_debug_text_put(&text, "]");
    put_word_list(text, "wwf", e.writer_frame, false);
    put_word_list(text, "wwt", e.writer_thread, true);
    psx_debug_text_put(&text, "}");
}

// Consecutive dispatches that agree in kind, EPC and every watched word are one transition.
bool same_dispatch(const ParityRecord &a, const ParityRecord &b)
{
    // Sequence number, cycle, pc, sp and thread are deliberately not compared, so dispatches that
    // differ only in those still count as repeats.
    if (a.kind != PARITY_KIND_DISPATCH || b.kind != PARITY_KIND_DISPATCH || a.epc_word != b.epc_word) return false;
    for (int i = 0; i < PARITY_TRACE_WATCHES; ++i)
        if (a.watch_value[i] != b.watch_value[i]) return false;
    return true;
}

void put_fingerprint(ReplyText &text, const PsxFingerprintEntry &e, bool first)
{
    // The ring stores the frame plus one, so a stored 101 prints as frame 100. Words 0, 1, 3, 4
    // and 6 print as 16-digit hex, words 2, 5 and 7 as decimal counts.
    psx_debug_text_put(&text,
                       "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                       "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                       first ? "" : ",", e.frame_plus_one - 1, ull(e.words[0]), ull(e.words[1]), ull(e.words[2]),
                       ull(e.words[3]), ull(e.words[4]), ull(e.words[5]), ull(e.words[6]), ull(e.words[7]), ull(e.count),
                       ull(e.cycle));
}


// The common members of a guest-profile reply, without the closing brace.
void put_gcp_common(ReplyText &text, int id)
{
    const u64 total = guest_cycle_profile_total();
    GuestCycleSample oldest{}, newest{};
    // With no samples, total - 1 would wrap to the largest 64-bit number; the zeroed samples then
    // supply the frames and cycles instead.
    if (total > 0) {
        guest_cycle_profile_get(guest_cycle_profile_oldest(), &oldest);
        guest_cycle_profile_get(total - 1, &newest);
    }
    psx_debug_text_put(&text,
                       "{\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                       "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                       id, guest_cycle_profile_period(), ull(total), guest_cycle_profile_capacity(), oldest.frame, newest.frame,
                       ull(oldest.cycle), ull(newest.cycle));
}

u32 gcp_address(const GuestCycleSample &s, char key)
{
    // Only the first letter of the request's key matters, so "b" and "block" group alike. An
    // unlisted letter groups by fn.
    switch (key) {
    case 'b': return s.block;
    case 'r': return s.ra;
    case 'n': return s.native;
    case 'd': return s.disp;
    default: return s.fn;
    }
}

// Weights summed per address in an open-addressed table of fixed size; an address that finds
// neither its slot nor a free one within the probe limit is counted as dropped.
struct GcpTable {
    // Three parallel arrays of kGcpSlots elements, zeroed and owned by the handler. Occupancy is a
    // separate array so that address 0 can be a key. gcp_table_add updates only the slots and the
    // drops; the handler adds up rows and weight.
    u32 *addresses;
    u64 *weights;
    u8 *used;
    u64 rows, weight, drops;
};

void gcp_table_add(GcpTable &table, u32 address, u32 weight)
{
    // Guest instructions are 4 bytes apart, so the address is divided by 4 before the
    // multiplicative hash. 0x80010000 lands in slot 0 and 0x80010004 in slot 14769. Addresses 64
    // KiB apart share a starting slot and are separated by probing.
    u32 slot = ((address / 4) * 0x9E3779B1u) % kGcpSlots;
    for (u32 probe = 0; probe < kGcpProbes; ++probe, slot = (slot + 1) % kGcpSlots) {
        // Moves on only past a slot held by another address; a free slot or the address's own ends
        // the search. This finds earlier entries because no slot is released while samples are
        // still being added.
        if (table.used[slot] && table.addresses[slot] != address) continue;
        table.used[slot] = 1;
        table.addresses[slot] = address;
        // Adds for new and known addresses alike, relying on the weights starting at zero.
        table.weights[slot] += weight;
        return;
    }
    // Drops are measured in weight, not in samples, so they compare directly with the total
    // weight.
    table.drops += weight;
}

// The used slot with the largest total (the first in slot order on a tie), or -1 when none is left.
int gcp_table_heaviest(const GcpTable &table)
{
    // The strict comparison below keeps the earlier slot on equal totals, which makes the order
    // repeatable for the same table.
    int best = -1;
    for (u32 slot = 0; slot < kGcpSlots; ++slot)
        if (table.used[slot] && (best < 0 || table.weights[slot] > table.weights[best])) best = static_cast<int>(slot);
    return best;
}

} // namespace

extern "C" {

// Here the offset counts matching reads, not recorder positions. With reads at positions 2, 5 and
// 9, offset 1 starts at the entry whose "i" is 5, so a client pages by adding the number of
// entries it received.
void handle_record_reads_dump(int id, const char *request)
{
    const int asked_offset = json_get_int(request, "offset", 0);
    const int offset = asked_offset < 0 ? 0 : asked_offset;
    const int count = clamp_int(json_get_int(request, "count", 1'500), 1, kRecordCountMax);
    ReplyText text{};
    // An entry takes at most about 75 characters, so 112 each leaves room; the 512 covers the
    // header and closing text. The default count gives 168,512 bytes.
    if (!reply_open(text, static_cast<size_t>(count) * 112 + 512)) return send_error(id, "oom");
    const u32 total = debug_rec_count();
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                       static_cast<long long>(debug_rec_frame()), total, offset);
    int skipped = 0, written = 0;
    for (u32 i = 0; i < total && written < count; ++i) {
        const PsxRecRecord *r = debug_rec_get(i);
        // A missing record and one of another kind are both passed over without using up the
        // offset or the count.
        if (!r || r->kind != kMmioReadKind) continue;
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        psx_debug_text_put(&text, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", written ? "," : "", i,
                           r->address, r->value, r->pc);
        ++written;
    }
    psx_debug_text_put(&text, "]}\n");
    reply_send(text);
}

void handle_record_frame_dump(int id, const char *request)
{
    const int offset = json_get_int(request, "offset", 0);
    const int count = clamp_int(json_get_int(request, "count", 1'500), 1, kRecordCountMax);
    const int kind = json_get_int(request, "kind", -1);
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(count) * 160 + 512)) return send_error(id, "oom");
    const u32 total = debug_rec_count();
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                       id, static_cast<long long>(debug_rec_frame()), total, debug_rec_overflow(), offset);
    int written = 0;
    // Unlike the reads dump, the offset is a recorder position, before the kind filter. To page,
    // continue from the last "i" plus one. A negative offset starts at 0, though the reply echoes
    // it as asked.
    for (u32 i = offset < 0 ? 0 : static_cast<u32>(offset); i < total && written < count; ++i) {
        const PsxRecRecord *r = debug_rec_get(i);
        // A negative kind, the default, lets each kind through; a number no record has gives an
        // empty list.
        if (!r || (kind >= 0 && r->kind != kind)) continue;
        psx_debug_text_put(&text,
                           "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                           "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                           written ? "," : "", i, record_kind(r->kind), r->address, r->value, r->pc, r->ra, ull(r->cycle));
        ++written;
    }
    psx_debug_text_put(&text, "]}\n");
    reply_send(text);
}

void handle_devtrace_dump(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 65'536), 1, static_cast<int>(DEVICE_TRACE_RING_ENTRIES));
    const u64 cyc_lo = u64_arg(request, "cyc_lo", 0);
    // The upper bound is exclusive: 100 to 200 keeps cycles 100 to 199. The default is the largest
    // 64-bit value.
    const u64 cyc_hi = u64_arg(request, "cyc_hi", ~u64{0});
    const int src = json_get_int(request, "src", -1);
    // The records are copied out first, and the filters then run on the copy.
    auto *events = static_cast<DeviceTraceRecord *>(std::malloc(static_cast<size_t>(count) * sizeof(DeviceTraceRecord)));
    ReplyText text{};
    // If the record array is missing, the text buffer is not opened, so freeing the array, null or
    // not, is the whole cleanup.
    if (!events || !reply_open(text, kTraceTextBytes)) {
        std::free(events);
        return send_error(id, "oom");
    }
    // The count limits what is copied before filtering. "count" reports the copied records and
    // "emitted" those that passed, so a narrow window can give few entries from a large count.
    const int got = device_trace_get(events, count);
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                       ull(device_trace_total()), device_trace_is_armed(), static_cast<u32>(got));
    u32 emitted = 0;
    for (int i = 0; i < got && text.length <= kDevtraceStop; ++i) {
        const DeviceTraceRecord &e = events[i];
        if (e.cycle < cyc_lo || e.cycle >= cyc_hi || (src >= 0 && e.source != static_cast<u32>(src))) continue;
        psx_debug_text_put(&text, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                           emitted ? "," : "", ull(e.seq), ull(e.cycle), e.frame, e.source, device_source_str(e.source),
                           e.value);
        ++emitted;
    }
    psx_debug_text_put(&text, "],\"emitted\":%u}\n", emitted);
    std::free(events);
    reply_send(text);
}

void handle_parity_dump(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", static_cast<int>(PARITY_TRACE_RING_ENTRIES)), 1,
                                static_cast<int>(PARITY_TRACE_RING_ENTRIES));
    const bool transitions = json_get_int(request, "transitions", 0) != 0;
    auto *events = static_cast<ParityRecord *>(std::malloc(static_cast<size_t>(count) * sizeof(ParityRecord)));
    ReplyText text{};
    if (!events || !reply_open(text, kTraceTextBytes)) {
        std::free(events);
        return send_error(id, "oom");
    }
    const int got = parity_trace_get(events, count);
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                       ull(parity_trace_total()), parity_trace_is_armed(), parity_trace_is_frozen(), static_cast<u32>(got));
    u32 emitted = 0, reps = 1;
    for (int i = 0; i < got && text.length <= kParityStop; ++i) {
        // In transition mode a record is held back while its successor matches, so a run appears
        // as its last record with the run's length. Three equal dispatches followed by a different
        // one give an entry with "reps":3 and one with "reps":1. The bound on i + 1 both avoids
        // reading past the copy and makes the last run come out.
        if (transitions && i + 1 < got && same_dispatch(events[i], events[i + 1])) {
            ++reps;
            continue;
        }
        put_parity_entry(text, events[i], reps, emitted == 0);
        ++emitted;
        reps = 1;
    }
    psx_debug_text_put(&text, "],\"emitted\":%u}\n", emitted);
    std::free(events);
    reply_send(text);
}

// The file is created through the captures folder's opener: inside that folder, reached through
// no symbolic link, and a regular file.
void handle_event_ring_dump(int id, const char *request)
{
    char path[256];
    // A missing and an empty path both select the default name.
    if (!json_get_str(request, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "event_ring.json");
    FILE *file = present_shot_open_capture_file(path);
    if (!file) return send_error(id, "event_ring file open failed");
    const long entries = event_ring_dump_stream(file);
    // Closed before the entry count is examined, so the file is released on failure too. The
    // result matters because buffered data may be written only here, and a full disk can show up
    // at this point.
    const bool closed = std::fclose(file) == 0;
    if (entries < 0 || !closed) return send_error(id, "event_ring file open failed");
    char escaped[512];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%ld}\n", id, escaped, entries);
}

void handle_frame_fingerprint(int id, const char *request)
{
    if (json_get_int(request, "reset_on_load", 0) != 0) {
        // Only sets the shared flag and replies; no entries are returned and the other arguments
        // are ignored.
        s_fp_reset_on_load = 1;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    const int count = clamp_int(json_get_int(request, "count", 1'024), 1, static_cast<int>(PSX_FP_RING_ENTRIES));
    const int frame_lo = json_get_int(request, "frame_lo", -1);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(count) * 320 + 512)) return send_error(id, "oom");
    // Until the ring has filled, the oldest entry is at index 0. Once it is full, the oldest is at
    // the head position, the next to be overwritten, and the walk wraps round from there.
    const bool full = s_fp_total >= PSX_FP_RING_ENTRIES;
    const u32 available = full ? PSX_FP_RING_ENTRIES : static_cast<u32>(s_fp_total);
    const u32 start = full ? s_fp_head % PSX_FP_RING_ENTRIES : 0;
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(s_fp_total),
                       available);
    int written = 0;
    // Runs from the oldest entry, so when more match than the count allows, the newest are the
    // ones left out. A frame range reaches them.
    for (u32 i = 0; i < available && written < count; ++i) {
        const PsxFingerprintEntry &e = s_fp_ring[(start + i) % PSX_FP_RING_ENTRIES];
        if (!frame_within(e.frame_plus_one - 1, frame_lo, frame_hi)) continue;
        put_fingerprint(text, e, written == 0);
        ++written;
    }
    psx_debug_text_put(&text, "]}\n");
    reply_send(text);
}

// The ring keeps serial-port records (type, byte, value, CTRL, STAT): "kind" is the record's type;
// the timing and guest fields it does not keep print as 0.
void handle_starv_ring(int id, const char *request)
{
    const int count = clamp_int(json_get_int(request, "count", 128), 1, kStarvCountMax);
    const int kind = json_get_int(request, "kind", -1);
    const u64 total = starvation_ring_total();
    if (total == 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
    auto *seqs = static_cast<u64 *>(std::malloc(static_cast<size_t>(count) * sizeof(u64)));
    auto *events = static_cast<StarvationRingEntry *>(std::malloc(static_cast<size_t>(count) * sizeof(StarvationRingEntry)));
    int collected = 0;
    // Walks backwards from the newest, so the count keeps the latest matches. With total 10 and
    // count 3 it collects 9, 8 and 7. Failed allocations skip the loop and are reported by the
    // shared check below.
    for (u64 seq = total; seqs && events && seq > 0 && collected < count; --seq) {
        StarvationRingEntry e{};
        // Going backwards, the first record that cannot be read ends the search, as older ones
        // would have been overwritten before it.
        if (!starvation_ring_get(seq - 1, &e)) break;
        if (kind >= 0 && e.type != static_cast<u32>(kind)) continue;
        // The sequence number is kept beside the record because a kind filter leaves gaps, so it
        // cannot be worked out from the position.
        seqs[collected] = seq - 1;
        events[collected++] = e;
    }
    ReplyText text{};
    // Sized by what was collected, not by the count asked for, hence after the walk. The two extra
    // shares hold the header and the closing text.
    if (!seqs || !events || !reply_open(text, (static_cast<size_t>(collected) + 2) * 160)) {
        std::free(seqs);
        std::free(events);
        return send_error(id, "oom");
    }
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id, ull(total), collected);
    // Reverses the collected order, so the example above prints 7, 8, 9.
    for (int i = collected - 1, n = 0; i >= 0 && text.length + 192 <= text.size; --i, ++n)
        psx_debug_text_put(&text, "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":0,\"us\":0,\"func\":\"0x00000000\",\"store_pc\":\"0x00000000\",\"in_exc\":0}",
                           n ? "," : "", ull(seqs[i]), events[i].type);
    psx_debug_text_put(&text, "]}");
    std::free(seqs);
    std::free(events);
    reply_send(text);
}

// The CSV file is created through the captures folder's opener: inside that folder, reached
// through no symbolic link, and a regular file.
void handle_gcp_ring(int id, const char *request)
{
    const int asked_lo = json_get_int(request, "frame_lo", 0);
    const int asked_hi = json_get_int(request, "frame_hi", -1);
    // Both frame bounds are inclusive. A negative lower bound means 0, and a negative upper bound
    // means no limit, which is the default.
    const u64 frame_lo = asked_lo < 0 ? 0 : static_cast<u64>(asked_lo);
    const u64 frame_hi = asked_hi < 0 ? ~u64{0} : static_cast<u64>(asked_hi);
    const int top = clamp_int(json_get_int(request, "top", 32), 1, kGcpTopMax);
    char path[512];
    char key[16];
    const bool has_path = json_get_str(request, "path", path, sizeof path) && path[0];
    const bool has_key = json_get_str(request, "key", key, sizeof key) && key[0];
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(top) * 96 + 1'024)) return send_error(id, "oom");
    // A path takes precedence: the CSV is written and a key in the same request is ignored. With
    // neither, the reply holds just the common members.
    if (has_path) {
        FILE *file = present_shot_open_capture_file(path);
        u64 rows = 0, weight = 0;
        // A failed open makes both flags false, so opening, writing and closing share one error
        // reply.
        const bool written = file && guest_cycle_profile_write_csv(file, frame_lo, frame_hi, &rows, &weight);
        // Evaluated even when the write failed, so an opened file is closed on each route.
        const bool closed = file && std::fclose(file) == 0;
        if (!written || !closed) {
            // reply_send is not reached on this route, so the text buffer is released here.
            std::free(text.data);
            return send_error(id, "cannot open path");
        }
        put_gcp_common(text, id);
        psx_debug_text_put(&text, ",\"rows\":%llu,\"weight\":%llu}", ull(rows), ull(weight));
        return reply_send(text);
    }
    put_gcp_common(text, id);
    if (!has_key) {
        psx_debug_text_put(&text, "}");
        return reply_send(text);
    }
    // calloc is required, not just convenient: slots must start unused and weights must start at
    // zero.
    GcpTable table{static_cast<u32 *>(std::calloc(kGcpSlots, sizeof(u32))), static_cast<u64 *>(std::calloc(kGcpSlots, sizeof(u64))),
                   static_cast<u8 *>(std::calloc(kGcpSlots, 1)), 0, 0, 0};
    if (!table.addresses || !table.weights || !table.used) {
        std::free(table.addresses);
        std::free(table.weights);
        std::free(table.used);
        std::free(text.data);
        return send_error(id, "oom");
    }
    const u64 total = guest_cycle_profile_total();
    // A sample that can no longer be read is passed over, and the walk goes on to the next.
    for (u64 seq = guest_cycle_profile_oldest(); seq < total; ++seq) {
        GuestCycleSample sample{};
        if (!guest_cycle_profile_get(seq, &sample) || sample.frame < frame_lo || sample.frame > frame_hi) continue;
        gcp_table_add(table, gcp_address(sample, key[0]), sample.weight);
        // Counted even when the table had no slot for the address, so "rows" and "weight" cover
        // each sample in the frame range, dropped or not.
        ++table.rows;
        table.weight += sample.weight;
    }
    char escaped_key[64];
    json_escape_string(escaped_key, sizeof escaped_key, key);
    psx_debug_text_put(&text, ",\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", escaped_key,
                       ull(table.rows), ull(table.weight), ull(table.drops));
    for (int n = 0; n < top; ++n) {
        const int slot = gcp_table_heaviest(table);
        if (slot < 0) break;
        // The share is of the whole weight, drops included: 250 of 1000 prints 0.2500. The test
        // avoids dividing by zero when the samples weigh nothing.
        const double share = table.weight ? static_cast<double>(table.weights[slot]) / static_cast<double>(table.weight) : 0.0;
        psx_debug_text_put(&text, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "",
                           table.addresses[slot], ull(table.weights[slot]), share);
        // Releasing the slot lets the next pass find the next heaviest. It also breaks the probe
        // chains, so nothing may be added to the table after this loop begins.
        table.used[slot] = 0;
    }
    psx_debug_text_put(&text, "]}");
    std::free(table.addresses);
    std::free(table.weights);
    std::free(table.used);
    reply_send(text);
}

} // extern "C"
