// Windows cut out of the serial-port and kernel trace rings. Streamed replies carry the comma
// between two entries in the piece of the entry after it, so a reply cut at the server's size cap
// ends on a whole entry and still closes as valid JSON.
#include <cstdio>
#include <cstdlib>

#include "core/frame_count.h"
#include "core/memory.h"
#include "debug/debug_serial_trace_commands.h"
#include "debug/debug_serial_window_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_text.h"
#include "debug/debug_startup.h"
#include "debug/sio_ctrl_reg_trace.h"
#include "debug/sreg_trace.h"
#include "input/sio.h"

namespace {

// Stand in for "before" and "after" when the request leaves them out: a request centred on byte
// 100 covers bytes 92 to 116.
constexpr int kWindowBefore = 8;
constexpr int kWindowAfter = 16;
// Caps "window" in the saved-register search, and with it the buffer allocated there: 80 records
// on either side plus the match make 161 records of 640 bytes, and 512 more for the header, 103552
// bytes in all.
constexpr int kSregWindowMax = 80;
// Room reckoned for one record of text_put_sreg. With every number at its widest a record takes
// under 450 characters; a field added to that format has to stay within this figure.
constexpr size_t kSregBytesPerRecord = 640;
constexpr u32 kEvcbBlockBytes = 4 * PSX_EVCB_BLOCK_WORDS;
constexpr u32 kEventTablePointer = 0x120;
constexpr u32 kEventTableSize = 0x124;
constexpr u32 kGuestCounter = 0x7514;
constexpr u32 kGuestFlagByte = 0x755A;
constexpr u32 kGuestFlagWord = 0x75C0;
// The functions a saved-register record must come from while "yield_only" is on, which it is
// unless the request turns it off.
constexpr u32 kYieldFunctions[] = {0x800223E0u, 0x800171D4u, 0x8005B40Cu};

unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

int clamp_int(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// The text goes into the JSON unescaped, so pass plain literals without quotes or backslashes.
void send_error(int id, const char *error) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error); }

// The inclusive byte-sequence window around B.
struct Window {
    s64 lo, hi;
    bool holds(s64 value) const { return value >= lo && value <= hi; }
};

// A negative before or after counts as zero, so the centre itself is inside the window whatever
// the request says. Around 5 with 8 before and 16 after the window is 0 to 21: the lower end stops
// at 0. The sums are done in 64 bits, so a large "after" cannot wrap.
Window window_around(s64 centre, int before, int after)
{
    const s64 back = before > 0 ? before : 0;
    return {back >= centre ? 0 : centre - back, after < 0 ? centre : centre + after};
}

Window window_from_request(const char *request, int centre)
{
    return window_around(centre, json_get_int(request, "before", kWindowBefore), json_get_int(request, "after", kWindowAfter));
}

// Closes the list opened by the handler's header piece. It goes out as a tail because a tail may
// use the space kept free under the reply cap, and so still fits after entries have been refused.
// The count is of entries handed to the server, including those it dropped at the cap.
void send_end(int emitted)
{
    char tail[64];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}\n", emitted);
    debug_server_send_tail(tail);
}

// The comma before every entry but the first stays on the entry's own line.
void send_ctrl_write(const SioCtrlRegTraceEntry &e, bool first)
{
    // An entry at its widest needs a little over 400 characters. Keep that margin when adding
    // fields: snprintf would cut a longer entry before its closing brace and spoil the whole
    // reply.
    char line[768];
    std::snprintf(line, sizeof line,
                  "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
                  "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                  "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
                  first ? "" : ",", ull(e.seq), e.store_pc, e.func, e.value, e.byte_seq, e.cpu_pc, e.ra, e.sp, e.v0,
                  e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.i_stat, e.i_mask, e.width, e.in_exception, e.counter);
    debug_server_send_line(line);
}

// A byte sequence that the request must carry; a negative one is refused like a missing one.
bool required_sequence(int id, const char *request, const char *key, const char *error, int *out)
{
    *out = json_get_int(request, key, -1);
    // Zero passes. On failure the error reply has already been sent, so the caller just returns.
    if (*out >= 0) return true;
    send_error(id, error);
    return false;
}

using Text = PsxDebugText;

// Builds the word from four single-byte guest reads, lowest address in the lowest bits: bytes 78
// 56 34 12 give 0x12345678.
u32 guest_word(u32 address)
{
    u32 word = 0;
    for (u32 i = 0; i < 4; ++i) word |= psx_read_byte(address + i) << (8 * i);
    return word;
}

// Reads straight from the RAM array with no bounds check; the caller makes sure offset + 3 is
// inside it.
u32 ram_word(const u8 *ram, u32 offset)
{
    // The top byte is widened to u32 before its shift, since a value of 0x80 or more shifted by 24
    // would overflow a signed int.
    return ram[offset] | ram[offset + 1] << 8 | ram[offset + 2] << 16 | static_cast<u32>(ram[offset + 3]) << 24;
}

// Needs evcb_base and entry_count already set, with entry_count no larger than the blocks array.
// Blocks that cannot be read keep what they held, which is zero for the caller here.
void fill_event_blocks(PsxEvcbSnapshot &s)
{
    const u8 *ram = memory_get_ram_ptr();
    // Turns the guest address into a RAM offset by dropping its segment bits: with a 2 MB mask,
    // 0xA000E004 becomes 0xE004. The constant also keeps the offset under 8 MB.
    const u32 base = s.evcb_base & g_psx_ram_mask & 0x7FFFFFu;
    for (u32 i = 0; i < s.entry_count; ++i) {
        const u32 start = base + kEvcbBlockBytes * i;
        // A block that would run past the end of RAM is left out whole, never read in part.
        if (!ram || start + kEvcbBlockBytes > g_psx_ram_size) continue;
        for (u32 w = 0; w < 5; ++w) s.blocks[i][w] = ram_word(ram, start + 4 * w);
    }
}

// ---- Saved-register search ----

struct SregFilter {
    // A flag of its own, because 0 is a value a request may ask for and cannot double as "no
    // filter".
    bool by_tcb;
    u32 tcb;
    // Both ends are included.
    u32 frame_lo, frame_hi;
    bool zero, yield_only;
};

// json_get_str rewrites a bare decimal as hex, so with base 0 the field 100 arrives as "0x64" and
// still reads as 100. Quoted text is not rewritten: there base 0 follows the prefix, and "010" is
// octal 8. Text that is not a number gives 0.
u32 address_field(const char *request, const char *key, int base, u32 fallback)
{
    char text[64];
    if (!json_get_str(request, key, text, sizeof text)) return fallback;
    return static_cast<u32>(std::strtoul(text, nullptr, base));
}

bool is_yield_function(u32 func)
{
    for (u32 f : kYieldFunctions)
        if (f == func) return true;
    return false;
}

// A slot counts only while it carries the very number asked for; one that holds another record
// fails the test.
bool sreg_present(const SregTraceEntry *ring, u64 seq) { return ring[seq % SREG_TRACE_ENTRIES].seq == seq; }

// Conditions are joined by "and"; a switched-off one lets the record through. The zero test wants
// both s[0] and s[1] to be 0.
bool sreg_matches(const SregTraceEntry &e, const SregFilter &f)
{
    if (f.by_tcb && e.tcb != f.tcb) return false;
    if (e.frame < f.frame_lo || e.frame > f.frame_hi) return false;
    if (f.zero && (e.s[0] != 0 || e.s[1] != 0)) return false;
    return !f.yield_only || is_yield_function(e.func);
}

void text_put_sreg(Text &text, const SregTraceEntry &e, bool first)
{
    psx_debug_text_put(&text,
             "%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
             "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
             "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
             "\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\","
             "\"task_mode\":\"0x%08X\",\"reason\":%u}",
             first ? "" : ",", ull(e.seq), e.frame, e.tcb, e.func, e.ra, e.sp, e.s[0], e.s[1], e.s[2], e.s[3],
             e.prev_s[0], e.prev_s[1], e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk40, e.task_state,
             e.task_mode, e.reason);
}

} // namespace

// The ring's write index locates its records: a restored state carries the sequence numbers on
// while the index does not follow them.
void handle_sio_irq_window(int id, const char *request)
{
    int centre = 0;
    if (!required_sequence(id, request, "byte_seq", "missing byte_seq", &centre)) return;
    const Window window = window_from_request(request, centre);
    const int source = json_get_int(request, "src", -1);
    const SioIrqEntry *ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_irq_ring(&ring, &next);
    // Without a ring nothing is available, so the loop below never touches the null pointer.
    const u32 available = !ring ? 0 : total < SIO_IRQ_ENTRIES ? total : SIO_IRQ_ENTRIES;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                          "\"entries\":[",
                          id, total, available, centre, source);
    int emitted = 0;
    // Interrupt records are chosen by the byte number they carry, not by a number of their own, so
    // every stored record is examined, oldest first.
    for (u32 i = 0; i < available; ++i) {
        // The oldest record lies `available` slots behind the write index. With 3 records and the
        // index at 3 this visits slots 0, 1 and 2; with a full ring it starts at the index itself.
        // Adding the ring size first keeps the unsigned subtraction from going below zero.
        const SioIrqEntry &e = ring[(next + SIO_IRQ_ENTRIES - available + i) % SIO_IRQ_ENTRIES];
        // A negative "src", the default, lets every source through.
        if (!window.holds(e.trace_seq) || (source >= 0 && e.source != source)) continue;
        debug_send_sio_irq_entry(&e, emitted == 0);
        ++emitted;
    }
    send_end(emitted);
}

// Byte records are numbered from 1; the newest, number `total`, sits just before the write index.
void handle_sio_trace_window(int id, const char *request)
{
    int centre = 0;
    if (!required_sequence(id, request, "seq", "missing seq", &centre)) return;
    const int before = json_get_int(request, "before", kWindowBefore);
    const int after = json_get_int(request, "after", kWindowAfter);
    const SioTraceEntry *ring = nullptr;
    u32 next = 0;
    const u32 total = sio_get_trace(&ring, &next);
    // Number of the oldest record still held: 5 more records than the ring has slots make it 6,
    // and 0 means nothing was recorded.
    const u64 oldest = total > SIO_TRACE_ENTRIES ? total - SIO_TRACE_ENTRIES + 1 : (total ? 1 : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                          static_cast<u32>(oldest), centre);
    int emitted = 0;
    if (total && ring) {
        const s64 back = before > 0 ? before : 0;
        // The -1 marks a window reaching below record 1, which the next line replaces with the
        // oldest record: centre 5 with 8 before starts there.
        const s64 wanted_lo = back < centre ? centre - back : -1;
        const u64 lo = wanted_lo >= static_cast<s64>(oldest) ? static_cast<u64>(wanted_lo) : oldest;
        u64 hi = after < 0 ? static_cast<u64>(centre) : static_cast<u64>(centre) + static_cast<u64>(after);
        // A centre beyond the newest record can leave lo above hi, and the list is then empty:
        // with 100 records, 200 with 8 before gives 192 to 100.
        if (hi > total) hi = total;
        for (u64 n = lo; n <= hi; ++n) {
            // Counts back from the newest record: n equal to total is the slot just before the
            // write index, total - 1 the one before that. Since n is at least the oldest number,
            // the distance stays below the ring size and the sum cannot go negative.
            const SioTraceEntry &e = ring[(next + SIO_TRACE_ENTRIES - 1 - (total - n)) % SIO_TRACE_ENTRIES];
            if (e.seq != n) continue;
            debug_send_sio_trace_entry(&e, emitted == 0);
            ++emitted;
        }
    }
    send_end(emitted);
}

void handle_sio_ctrl_reg_window(int id, const char *request)
{
    int centre = 0;
    if (!required_sequence(id, request, "byte_seq", "missing byte_seq", &centre)) return;
    const Window window = window_from_request(request, centre);
    const SioCtrlRegTraceEntry *ring = nullptr;
    const u64 total = sio_ctrl_reg_trace_get(&ring);
    const u64 available = total < SIO_CTRL_REG_TRACE_ENTRIES ? total : SIO_CTRL_REG_TRACE_ENTRIES;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          ull(total), ull(available), centre);
    int emitted = 0;
    // Here a record's number gives its slot directly, counted from 0. The window is on byte_seq,
    // though, so all held records are gone through.
    for (u64 k = total - available; k < total; ++k) {
        const SioCtrlRegTraceEntry &e = ring[k % SIO_CTRL_REG_TRACE_ENTRIES];
        if (e.seq != k || !window.holds(e.byte_seq)) continue;
        send_ctrl_write(e, emitted == 0);
        ++emitted;
    }
    send_end(emitted);
}

void handle_sio_ctrl_reg_trace(int id, const char *request)
{
    const SioCtrlRegTraceEntry *ring = nullptr;
    const u64 total = sio_ctrl_reg_trace_get(&ring);
    const u64 available = total < SIO_CTRL_REG_TRACE_ENTRIES ? total : SIO_CTRL_REG_TRACE_ENTRIES;
    // A negative count becomes 0 and yields an empty list.
    u64 count = static_cast<u64>(clamp_int(json_get_int(request, "count", 200), 0, SIO_CTRL_REG_TRACE_ENTRIES));
    if (count > available) count = available;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total),
                          ull(available));
    for (u64 k = total - count; k < total; ++k) send_ctrl_write(ring[k % SIO_CTRL_REG_TRACE_ENTRIES], k == total - count);
    debug_server_send_tail("]}\n");
}

// Tools still ask for it; no serial-port PC trace stands behind it, so the window is always empty.
void handle_sio_pc_window(int id, const char *request)
{
    int centre = 0;
    if (!required_sequence(id, request, "byte_seq", "missing byte_seq", &centre)) return;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id, centre);
    send_end(0);
}

void handle_sreg_trace_find(int id, const char *request)
{
    const SregTraceEntry *ring = nullptr;
    const u64 total = sreg_trace_get(&ring);
    if (total == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
        return;
    }
    SregFilter filter{};
    // The result is 1 for a value, 0 for a missing key and -1 for a malformed one. Digits are read
    // as hex, but a bare decimal has been converted before that: 10 means ten, while the quoted
    // "10" means 0x10.
    const int tcb = json_get_u32(request, "tcb", &filter.tcb);
    if (tcb < 0) return debug_server_send_bad_number(id, "tcb");
    filter.by_tcb = tcb > 0;
    filter.frame_lo = address_field(request, "frame_lo", 0, 0);
    filter.frame_hi = address_field(request, "frame_hi", 0, 0xFFFFFFFFu);
    // Both conditions are on by default, so a plain request finds only records of the yield
    // functions with the first two registers zero; send 0 to lift either.
    filter.zero = json_get_int(request, "zero", 1) != 0;
    filter.yield_only = json_get_int(request, "yield_only", 1) != 0;
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const u64 window = static_cast<u64>(clamp_int(json_get_int(request, "window", 24), 0, kSregWindowMax));
    const u64 available = total < SREG_TRACE_ENTRIES ? total : SREG_TRACE_ENTRIES;
    const u64 oldest = total - available;

    // Held records are numbered below total, so total itself can stand for "no match". The search
    // ends at the first hit, from the oldest record up or, with "newest", from the latest down.
    u64 match = total;
    for (u64 i = 0; i < available && match == total; ++i) {
        const u64 k = newest ? total - 1 - i : oldest + i;
        if (sreg_present(ring, k) && sreg_matches(ring[k % SREG_TRACE_ENTRIES], filter)) match = k;
    }
    // For the default window of 24 this is 49 records and 31872 bytes.
    const size_t size = (2 * window + 1) * kSregBytesPerRecord + 512;
    char *buffer = static_cast<char *>(std::malloc(size));
    // Nothing has been sent yet at this point, so the error is the whole reply.
    if (!buffer) {
        send_error(id, "oom");
        return;
    }
    Text text{buffer, size, 0};
    buffer[0] = '\0';
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,", id, ull(total),
             ull(available), ull(oldest));
    if (match == total) {
        psx_debug_text_put(&text, "\"found\":false,\"entries\":[]}");
    } else {
        const SregTraceEntry &m = ring[match % SREG_TRACE_ENTRIES];
        psx_debug_text_put(&text, "\"found\":true,\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[", ull(match), m.frame);
        // Compared by addition because match - window would wrap when the match lies near the
        // start: match 10 with window 24 starts at the oldest record.
        const u64 lo = match > oldest + window ? match - window : oldest;
        const u64 hi = match + window < total - 1 ? match + window : total - 1;
        // Lies 640 bytes short of the buffer's end, so a record begun just under it still fits
        // along with the closing brackets.
        const size_t stop = (2 * window + 1) * kSregBytesPerRecord - 128;
        bool first = true;
        for (u64 k = lo; k <= hi && text.length < stop; ++k) {
            const SregTraceEntry &e = ring[k % SREG_TRACE_ENTRIES];
            // Neighbours are held to the tcb filter alone. The frame, zero and yield conditions
            // pick the match, and the entries around it show what came before and after.
            if (!sreg_present(ring, k) || (filter.by_tcb && e.tcb != filter.tcb)) continue;
            text_put_sreg(text, e, first);
            first = false;
        }
        psx_debug_text_put(&text, "]}");
    }
    // The server copies the text into its reply buffer, so the buffer can be freed straight after.
    debug_server_send_line(buffer);
    std::free(buffer);
}

void handle_evcb_walk_dump(int id, const char *request)
{
    const PsxDebugRings &r = g_debug_rings;
    u64 shown = static_cast<u64>(clamp_int(json_get_int(request, "count", 8), 1, PSX_EVCB_RING_ENTRIES));
    if (!r.evcb_ring) {
        send_error(id, "evcb ring not allocated");
        return;
    }
    // With nothing recorded yet this becomes 0 and the snapshot list is empty.
    if (r.evcb_ring_seq < shown) shown = r.evcb_ring_seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                          "\"snapshots\":[",
                          id, ull(r.evcb_ring_seq), ull(r.evcb_ring_entry_count), ull(r.evcb_ring_exit_count),
                          static_cast<int>(shown));
    for (u64 k = r.evcb_ring_seq - shown; k < r.evcb_ring_seq; ++k)
        emit_evcb_snapshot_json(&r.evcb_ring[k % PSX_EVCB_RING_ENTRIES], k == r.evcb_ring_seq - shown);
    debug_server_send_tail("]}\n");
}

// Taken now from guest RAM, not stored in the ring.
void handle_evcb_snapshot(int id, const char *)
{
    if (!debug_cpu_ptr) {
        send_error(id, "no cpu ptr");
        return;
    }
    PsxEvcbSnapshot s{};
    // Marks the snapshot as having no place in the ring's numbering.
    s.seq = s.fn_entry_seq = ~0ULL;
    s.evcb_base = guest_word(kEventTablePointer);
    s.evcb_total_bytes = guest_word(kEventTableSize);
    // Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS convention. They hold what the CPU has at
    // this poll point, not the arguments of an event-table call.
    s.a0 = debug_cpu_ptr->gpr[4];
    s.a1 = debug_cpu_ptr->gpr[5];
    s.v0 = debug_cpu_ptr->gpr[2];
    s.counter_7514 = guest_word(kGuestCounter);
    s.flag_755a = psx_read_byte(kGuestFlagByte);
    s.flag_75c0 = guest_word(kGuestFlagWord);
    s.frame = static_cast<u32>(s_frame_count);
    // Only whole blocks count; left-over bytes are ignored. The cap on the next line keeps a wild
    // size word in guest RAM from running past the blocks array.
    const u32 blocks = s.evcb_total_bytes / kEvcbBlockBytes;
    s.entry_count = blocks < PSX_EVCB_MAX_BLOCKS ? blocks : PSX_EVCB_MAX_BLOCKS;
    fill_event_blocks(s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // Sent as a first entry, so no comma comes between the "snapshot" key and its value.
    emit_evcb_snapshot_json(&s, 1);
    debug_server_send_tail("}\n");
}
