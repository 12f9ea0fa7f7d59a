// The dirty-RAM interpreter's debug commands.
#include "debug/dirty_ram_commands.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text_source_guard.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/probe_trace.h"
#include "debug/trace_reply.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_watches.h"
#include "exec/dispatch_probe.h"
#include "host/present_shot.h"

namespace {

// Answers debug requests about the dirty-RAM interpreter by reading its global counters, logs and
// snapshots and writing them out as JSON, and arms its watches by storing request values into
// those globals. A handler typically checks its address arguments, applies the ones given,
// composes the reply in a bounded text buffer and sends it under the request's id. The two dump
// commands write the held log entry to a capture file instead and answer with its name. The watch
// commands clear the old result when they arm, so a later status reply does not show a stale hit.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
constexpr size_t kStatsSize = 65536;
// Rows stop once the stats text has passed this mark, which leaves 65536 - 63487 = 2049 bytes for
// the row that crosses it, the counts, the bitmaps and the closing brackets. Adding fields after
// the rows eats into that reserve.
constexpr size_t kPerPcFull = 63487;
constexpr size_t kDirtyWordsFull = 65471;
// Keeps 64 bytes back for the end of the stats reply. A word starting at 65471 takes 13 bytes and
// ends at 65484; the 32-byte heading of the last array and the 3-byte close then end at 65519,
// inside 65536.
constexpr size_t kTextWordsFull = 65472;
constexpr size_t kBlockLogSize = 4u << 20;
constexpr size_t kFlowLogSize = 2u << 20;
constexpr size_t kInsnLogSize = 16u << 20;
// Large enough for a register reply: the 32 registers take 19 + 31 * 18 = 577 bytes, and the rest
// is the fixed heading.
constexpr size_t kRegsReplySize = 2048;
constexpr size_t kPathMax = 512;
constexpr int kProbeTraceDefault = 200;

// Indexed by general register number, so the order must match the register arrays handed to
// put_regs.
const char *const kRegisterNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                        "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Used by start_log only; the stats handler calls malloc directly. finish_log releases the block
// with std::free, so a replacement must return memory that std::free accepts, or null to exercise
// the out-of-memory answer.
void *(*s_alloc)(size_t) = std::malloc;

// True only when the key yielded a value. Callers preload their default into the output and rely
// on it staying there when the key is absent.
bool hex_arg(const char *request, const char *key, u32 *out) { return json_get_u32(request, key, out) > 0; }

// A composed reply: pieces are appended while they fit, so a full text still takes its tail.
struct Text {
    char *data;
    size_t size;
    // Bytes written so far without the terminator; put keeps it below size, so the terminator has
    // room.
    size_t used;
};

void put(Text *text, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends a piece whole or not at all. A piece that does not fit leaves used unchanged, so a
// later, shorter piece can still be added and no half-written JSON remains.
void put(Text *text, const char *format, ...)
{
    if (text->used >= text->size) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text->data + text->used, text->size - text->used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted without the terminator, so equality is already too
    // long: with 10 bytes left, 9 characters fit and 10 do not. The terminator goes back at the
    // old end to hide the truncated output.
    if (n < 0 || static_cast<size_t>(n) >= text->size - text->used) {
        text->data[text->used] = '\0';
        return;
    }
    text->used += static_cast<size_t>(n);
}

// Writes the 32 registers and then closes both the regs object and the reply around it. The caller
// must have just opened "regs":{ and must append nothing afterwards.
void put_regs(Text *text, const u32 *regs)
{
    for (int i = 0; i < 32; ++i) put(text, "%s\"%s\":\"0x%08X\"", i == 0 ? "" : ",", kRegisterNames[i], regs[i]);
    put(text, "}}\n");
}

// Carries the filter and the counts across calls of visit_per_pc, so paging and comma placement
// hold however many runs of entries the table is handed over in.
struct PerPcWalk {
    Text *text;
    u32 lo, hi;
    int skip, matching, emitted;
};

// Appends the entries whose physical address lies in [lo, hi). Rows that are skipped or no longer
// fit still count as matching, so the caller learns how many there are in total and can page
// through them.
void visit_per_pc(DirtyRamPcEntry *first, u32 count, void *context)
{
    PerPcWalk *walk = static_cast<PerPcWalk *>(context);
    for (u32 i = 0; i < count; ++i) {
        const DirtyRamPcEntry &e = first[i];
        // Compares without the segment bits, as lo and hi were masked the same way: 0x80010000 and
        // 0xA0010000 both become 0x00010000. The row itself still shows the unmasked pc.
        const u32 physical = e.pc & kPhysicalMask;
        if (e.pc == 0 || e.hits == 0 || physical < walk->lo || physical >= walk->hi) continue;
        // The increment has to happen on each match, before either reason to drop the row. With
        // skip 2, the matches numbered 0 and 1 are passed over and number 2 is the first one
        // written; a negative skip passes over none.
        if (walk->matching++ < walk->skip || walk->text->used > kPerPcFull) continue;
        put(walk->text,
            "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
            "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
            walk->emitted == 0 ? "" : ",", e.pc, static_cast<unsigned long long>(e.hits),
            static_cast<unsigned long long>(e.insns), static_cast<unsigned long long>(e.entries), e.occ_crc,
            static_cast<unsigned>(e.occ_ok), e.ext_ra);
        // Counts written rows only, and a value of zero is what suppresses the comma before the
        // first one.
        ++walk->emitted;
    }
}

// Writes the bitmap words as a comma-separated list without brackets, which the caller supplies.
// It stops early once the text reaches full, so a short list means the reply ran out of room, not
// that the remaining words are zero.
void put_words(Text *text, u32 (*word)(u32), size_t full)
{
    const u32 count = dirty_ram_get_bitmap_word_count();
    for (u32 i = 0; i < count && text->used < full; ++i) put(text, "%s\"0x%08X\"", i == 0 ? "" : ",", word(i));
}

// Half-open: lo matches and hi does not, so equal bounds match nothing. With the default bounds
// only 0xFFFFFFFF itself falls outside.
bool in_range(u32 value, u32 lo, u32 hi) { return value >= lo && value < hi; }

void put_insn_entry(Text *text, const DirtyRamInsnLog &e)
{
    put(text,
        "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
        "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
        "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
        "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\","
        "\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
        "\"frame\":%u,\"transferred\":%u}",
        static_cast<unsigned long long>(e.seq), e.pc, e.insn, e.next_pc, e.target, e.before_s0, e.after_s0, e.sp,
        e.ra, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.at, e.k0, e.k1, e.current_tcb, e.task_ptr,
        e.task_mode, e.task_submode, e.frame, static_cast<unsigned>(e.transferred));
}

// On success the caller owns the buffer and must end with finish_log, which frees it. On failure
// the error reply has already been sent, so the caller just returns.
bool start_log(int id, size_t size, Text *text)
{
    text->data = static_cast<char *>(s_alloc(size));
    text->size = size;
    text->used = 0;
    if (text->data) return true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    return false;
}

// Closes the entries array and the reply, sends it and frees the buffer; the text must not be used
// afterwards.
void finish_log(Text *text, int emitted)
{
    put(text, "],\"emitted\":%d}\n", emitted);
    debug_server_send_line(text->data);
    std::free(text->data);
}

// The requested dump file inside the captures folder, or the "open failed" answer and null.
FILE *open_dump(int id, const char *request, const char *fallback, char *path)
{
    // The caller's buffer must hold kPathMax bytes, as both the requested name and the fallback
    // are written with that limit.
    if (!json_get_str(request, "path", path, kPathMax)) std::snprintf(path, kPathMax, "%s", fallback);
    // A folder below the captures folder must already be there.
    FILE *file = present_shot_open_capture_file_in(path, 0);
    if (!file) debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
    return file;
}

// Ends the JSON array that the handler opened, closes the file before answering, so the client can
// read the finished file once the reply arrives, and reports the name and entry count.
void close_dump(int id, FILE *file, const char *path, int entries)
{
    std::fputs("]\n", file);
    std::fclose(file);
    char escaped[kPathMax * 6];
    json_escape_string(escaped, sizeof escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

} // namespace

extern "C" {

// Null restores malloc, which lets a test undo its replacement.
void debug_dirty_ram_set_alloc_for_tests(void *(*alloc)(size_t size)) { s_alloc = alloc ? alloc : std::malloc; }

// Reports the run counters, a page of per-pc rows and the dirty and text bitmaps in one reply.
// Only lo, hi and skip are read, and they affect the per-pc rows alone. To page, a client repeats
// the request with skip raised by the number of rows already received.
void handle_dirty_ram_stats(int id, const char *request)
{
    // Checked before the buffer is allocated, so this early return has nothing to free.
    if (!trace_reply::addresses_valid(id, request, {"lo", "hi"})) return;
    u32 lo = 0, hi = 0xFFFFFFFFu;
    if (hex_arg(request, "lo", &lo)) lo &= kPhysicalMask;
    if (hex_arg(request, "hi", &hi)) hi &= kPhysicalMask;
    Text text{static_cast<char *>(std::malloc(kStatsSize)), kStatsSize, 0};
    if (!text.data) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    put(&text,
        "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
        "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
        id, static_cast<unsigned long long>(g_dirty_ram_blocks_run),
        static_cast<unsigned long long>(g_dirty_ram_insns_run), static_cast<unsigned long long>(g_dirty_ram_aborts),
        static_cast<unsigned long long>(g_dirty_ram_guard_yields),
        static_cast<unsigned long long>(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
    PerPcWalk walk{&text, lo, hi, json_get_int(request, "skip", 0), 0, 0};
    dirty_ram_pc_table_visit_claimed(visit_per_pc, &walk);
    // Clamps the reported number to what was really passed over: skip 10 with 4 matches gives 4,
    // skip 3 with 10 matches gives 3, and a negative skip gives 0.
    const int skipped = walk.skip < walk.matching ? (walk.skip > 0 ? walk.skip : 0) : walk.matching;
    put(&text, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
        walk.matching, skipped, walk.emitted);
    put_words(&text, dirty_ram_get_bitmap_word, kDirtyWordsFull);
    u64 mismatches = 0;
    PsxTextMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    put(&text,
        "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
        "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
        "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
        static_cast<unsigned long long>(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(),
        static_cast<unsigned long long>(mismatches), last.range_start, last.range_length, last.address,
        static_cast<unsigned>(last.live_byte), static_cast<unsigned>(last.image_byte));
    put_words(&text, dirty_ram_text_modified_bitmap_word, kTextWordsFull);
    put(&text, "],\"text_diverged_bitmap_words\":[");
    put_words(&text, dirty_ram_text_diverged_bitmap_word, kTextWordsFull);
    put(&text, "]}\n");
    debug_server_send_line(text.data);
    std::free(text.data);
}

// The reason is free text placed inside a JSON string, so it is escaped first; a quote or
// backslash in it would otherwise break the reply. The other values describe the last unsupported
// instruction and the block entry it was reached from.
void handle_dirty_ram_unsupported(int id, const char *)
{
    char reason[512];
    json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
                          id, static_cast<unsigned long long>(g_dirty_ram_aborts),
                          static_cast<unsigned long long>(g_dirty_ram_unsupported_midblock),
                          g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                          g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
                          g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

// The log holds one entry, the latest, while total counts all that were recorded. So available is
// 0 or 1, and emitted can be 0 with available 1 when the held entry lies outside the asked range.
void handle_dirty_flow_log(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"target_lo", "target_hi"})) return;
    Text text;
    if (!start_log(id, kFlowLogSize, &text)) return;
    // Unlike the stats bounds, these are not masked: a range from 0x80010000 to 0x80020000 does
    // not match a target recorded as 0x00010000.
    u32 lo = 0, hi = 0xFFFFFFFFu;
    hex_arg(request, "target_lo", &lo);
    hex_arg(request, "target_hi", &hi);
    const u64 total = g_dirty_ram_flow_log_seq;
    put(&text,
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
        "\"entries\":[",
        id, static_cast<unsigned long long>(total), total > 0 ? 1ull : 0ull, lo, hi);
    const DirtyRamFlowLog &e = g_dirty_ram_flow_log;
    const int emitted = total > 0 && in_range(e.target, lo, hi);
    if (emitted)
        put(&text,
            "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
            static_cast<unsigned long long>(e.seq), e.pc, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.frame);
    finish_log(&text, emitted);
}

// Same single-entry reply as the flow log, filtered by pc. With changed_only set, the entry must
// also have altered s0, so an instruction that wrote back the same value is left out.
void handle_dirty_insn_log(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"pc_lo", "pc_hi"})) return;
    Text text;
    if (!start_log(id, kInsnLogSize, &text)) return;
    u32 lo = 0, hi = 0xFFFFFFFFu;
    hex_arg(request, "pc_lo", &lo);
    hex_arg(request, "pc_hi", &hi);
    const int changed_only = json_get_int(request, "changed_only", 0) != 0;
    const u64 total = g_dirty_ram_insn_log_seq;
    put(&text,
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
        "\"changed_only\":%d,\"entries\":[",
        id, static_cast<unsigned long long>(total), total > 0 ? 1ull : 0ull, lo, hi, changed_only);
    const DirtyRamInsnLog &e = g_dirty_ram_insn_log;
    const int emitted =
        total > 0 && in_range(e.pc, lo, hi) && (!changed_only || e.after_s0 != e.before_s0);
    if (emitted) put_insn_entry(&text, e);
    finish_log(&text, emitted);
}

// Same reply shape as the flow log, but for the latest block entry and with t0 to t2 added. The
// range is compared with the target exactly as recorded.
void handle_dirty_block_log(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"target_lo", "target_hi"})) return;
    Text text;
    if (!start_log(id, kBlockLogSize, &text)) return;
    u32 lo = 0, hi = 0xFFFFFFFFu;
    hex_arg(request, "target_lo", &lo);
    hex_arg(request, "target_hi", &hi);
    const u64 total = g_dirty_ram_block_log_seq;
    put(&text,
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
        "\"entries\":[",
        id, static_cast<unsigned long long>(total), total > 0 ? 1ull : 0ull, lo, hi);
    const DirtyRamBlockLog &e = g_dirty_ram_block_log;
    const int emitted = total > 0 && in_range(e.target, lo, hi);
    if (emitted)
        put(&text,
            "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
            "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
            static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.t0, e.t1, e.t2,
            e.frame);
    finish_log(&text, emitted);
}

// Writes the held block entry to a file without any range filter. With nothing recorded the file
// is still a valid, empty array and the reply says 0 entries.
void handle_dirty_block_dump_file(int id, const char *request)
{
    char path[kPathMax];
    FILE *file = open_dump(id, request, "dirty_block_log.json", path);
    if (!file) return;
    const DirtyRamBlockLog &e = g_dirty_ram_block_log;
    const int entries = g_dirty_ram_block_log_seq > 0;
    std::fputs("[", file);
    if (entries)
        std::fprintf(file,
                     "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                     "\"sp\":\"0x%08X\",\"frame\":%u}",
                     static_cast<unsigned long long>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2,
                     e.sp, e.frame);
    close_dump(id, file, path, entries);
}

// File form of the instruction log. It takes neither the pc range nor changed_only, and it leaves
// out at, k0, k1 and the tcb and task fields that the direct reply carries.
void handle_dirty_insn_dump_file(int id, const char *request)
{
    char path[kPathMax];
    FILE *file = open_dump(id, request, "dirty_insn_log.json", path);
    if (!file) return;
    const DirtyRamInsnLog &e = g_dirty_ram_insn_log;
    const int entries = g_dirty_ram_insn_log_seq > 0;
    std::fputs("[", file);
    if (entries)
        std::fprintf(file,
                     "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                     "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                     "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,"
                     "\"transferred\":%u}",
                     static_cast<unsigned long long>(e.seq), e.pc, e.insn, e.next_pc, e.target, e.before_s0,
                     e.after_s0, e.sp, e.ra, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.frame,
                     static_cast<unsigned>(e.transferred));
    close_dump(id, file, path, entries);
}

// Arms the freeze on an address and starts over. Leaving out addr keeps the current address, but
// nth falls back to 1 each time, so a request without arguments re-arms the same address for its
// first hit.
void handle_insn_freeze(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"addr"})) return;
    u32 address = 0;
    // Stored as a physical address, so 0x80012340 becomes 0x00012340, and the reply shows that
    // masked form.
    if (hex_arg(request, "addr", &address)) g_insn_freeze_addr = address & kPhysicalMask;
    g_insn_freeze_nth = static_cast<u32>(json_get_int(request, "nth", 1));
    // The count and the frozen flag are cleared together; an old count would make the new nth come
    // due early, and a set flag would still report the log as frozen.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

// Only reads, so it can be polled while waiting for the freeze without disturbing the count.
void handle_insn_freeze_status(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          static_cast<unsigned long long>(g_dirty_ram_insn_log_seq));
}

// Stores the target as given, without the mask that handle_insn_freeze applies. It clears the same
// frozen flag as that command, so either one thaws the log, and it also drops the old register
// snapshot.
void handle_insn_freeze_target(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"target"})) return;
    hex_arg(request, "target", &g_insn_freeze_on_target);
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

// Sends the snapshot fields whether or not one was taken, so a reader must look at valid before
// using the pc or the registers.
void handle_insn_freeze_snapshot(int id, const char *)
{
    char reply[kRegsReplySize];
    Text text{reply, sizeof reply, 0};
    put(&text,
        "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
        "\"target\":\"0x%08X\",\"regs\":{",
        id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target);
    put_regs(&text, g_freeze_snap_gpr);
    debug_server_send_line(reply);
}

// Each bound is optional and changes on its own; a request with neither just reports the current
// gate. The values are stored unmasked.
void handle_dirty_insn_gate(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"lo", "hi"})) return;
    hex_arg(request, "lo", &g_insn_gate_lo);
    hex_arg(request, "hi", &g_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

void handle_ra_load_watch(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"value"})) return;
    // A new value invalidates the earlier snapshot, since that belonged to the old watch. Without
    // a value the command only reads, which is how a client collects the result after arming.
    if (hex_arg(request, "value", &g_ra_load_watch)) g_ra_load_snap_valid = 0;
    char reply[kRegsReplySize];
    Text text{reply, sizeof reply, 0};
    put(&text,
        "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
        "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
        id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
        g_ra_load_snap_srcaddr);
    put_regs(&text, g_ra_load_snap_gpr);
    debug_server_send_line(reply);
}

void handle_s3_smear_watch(int id, const char *request)
{
    if (!trace_reply::addresses_valid(id, request, {"lo", "hi", "excl"})) return;
    u32 lo = 0;
    // Only a request with lo changes the watch; hi or excl sent alone is ignored and the reply
    // just shows the current state.
    if (hex_arg(request, "lo", &lo)) {
        g_s3_smear_lo = lo;
        // Cleared before the optional keys are read, so nothing carries over from the last watch.
        // A request with lo but no hi therefore leaves hi at 0 and disarms it, as armed means lo
        // below hi.
        g_s3_smear_hi = 0;
        g_s3_smear_excl = 0;
        hex_arg(request, "hi", &g_s3_smear_hi);
        hex_arg(request, "excl", &g_s3_smear_excl);
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\","
                          "\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

// Reports the break range, its hit count and the registers held with it, and changes nothing. The
// paused field is a constant false, not a state that is looked up.
void handle_dirty_break_state(int id, const char *)
{
    const PsxDirtyBreak &b = g_dirty_break;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, b.active ? "true" : "false", b.lo, b.hi, static_cast<unsigned long long>(b.hits), b.target,
                          b.ra, b.a0, b.a1, b.a2, b.a3, b.sp, static_cast<unsigned>(b.frame));
}

// Sends the newest entries, oldest first. The reply goes out in pieces, heading, one send per
// entry, then the tail, so no buffer has to hold it all and no return may come between them.
void handle_probe_trace(int id, const char *request)
{
    const ProbeTraceEntry *ring = nullptr;
    const u64 total = probe_trace_get(&ring);
    const u64 available = total < PROBE_TRACE_ENTRIES ? total : PROBE_TRACE_ENTRIES;
    const int asked = json_get_int(request, "count", kProbeTraceDefault);
    // A negative count becomes 0 before the cast, as it would otherwise turn into a huge unsigned
    // number and be clamped to the whole ring.
    u64 count = asked < 0 ? 0 : static_cast<u64>(asked);
    if (count > available) count = available;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    // count is at most available and so at most total, which keeps the subtraction from wrapping.
    // With 250 entries recorded and still held, the default of 200 sends sequence numbers 50 to
    // 249; the modulo finds each one's slot in the ring.
    for (u64 seq = total - count; seq < total; ++seq) {
        const ProbeTraceEntry &e = ring[seq % PROBE_TRACE_ENTRIES];
        debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                              "\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                              "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                              seq == total - count ? "" : ",", static_cast<unsigned long long>(e.seq), e.pc, e.func,
                              e.store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc,
                              e.istat, e.imask, e.frame, static_cast<unsigned>(e.in_exc));
    }
    debug_server_send_tail("]}\n");
}

} // extern "C"
