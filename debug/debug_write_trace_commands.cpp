// Dumps of the memory-write rings, the per-address boot-write summary, the armed-range list, watch
// removal and guest word reads. Each reply is composed whole in a buffer sized from the request.
#include "debug/debug_write_trace_commands.h"

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/trace_reply.h"
#include "debug/watchpoints.h"

namespace {

using namespace trace_reply;

// Clears the top three address bits, so the cached and uncached mirrors of one location compare
// equal: 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
// One past the highest value the mask can leave, used as the exclusive upper bound when a request
// names none.
constexpr u32 kPhysicalEnd = 0x20000000u;
// Size of the transitions array in BootSummary. Changes past it are still counted, so
// transition_count can exceed the number of values listed.
constexpr u32 kTransitionsListed = 8;

// A half-open physical address window read from two request keys.
struct AddressWindow {
    // Since hi is exclusive, a window whose lo equals or exceeds its hi holds nothing.
    u32 lo, hi;
    bool holds(u32 address) const { return address >= lo && address < hi; }
};

// Starts from the whole physical space and lets each key that is present replace one bound. A
// request with only a lo of 0x80010000 gives the window 0x00010000 to 0x20000000. The handlers put
// the same keys through addresses_valid first and stop if that check fails.
AddressWindow address_window(const char *request, const char *lo_key, const char *hi_key)
{
    AddressWindow w{0, kPhysicalEnd};
    u32 value = 0;
    if (request_address(request, lo_key, &value)) w.lo = value & kPhysicalMask;
    if (request_address(request, hi_key, &value)) w.hi = value & kPhysicalMask;
    return w;
}

// A ring written at a head: how many records it holds and the slot of the i-th visited one.
struct HeadWalk {
    // head is the slot the next record will go to, already reduced below size, and available never
    // exceeds size.
    u64 size, head, available;
    bool newest;

    // Maps visit number i to a ring slot in either direction. With size 8, head 3 and a full ring,
    // oldest first visits 3, 4, 5 and so on, while newest first visits 2, 1, 0, 7. Callers keep i
    // below available, or they would read slots that were not written yet.
    u64 slot(u64 i) const
    {
        // Until the ring fills, the oldest record is still in slot 0. Once full, the slot about to
        // be overwritten holds the oldest.
        const u64 oldest = available < size ? 0 : head;
        // Adding size before subtracting keeps the unsigned sum from wrapping below zero when head
        // is 0.
        return newest ? (head + size - 1 - i % size) % size : (oldest + i) % size;
    }
};

// total counts the records ever written, so it is capped at size to give what the ring still
// holds: 5 written into 8 slots gives 5, and 20 written gives 8. The modulo accepts a head that is
// either free-running or already wrapped.
HeadWalk head_walk(u64 total, u64 head, u64 size, bool newest)
{
    return {size, head % size, total < size ? total : size, newest};
}

// The conditions of one wtrace_dump request. A record has to meet all of them.
struct WtraceFilter {
    AddressWindow addr;
    // Kept apart from the window because records with pc 0 pass when no pc bound was asked for,
    // but not otherwise.
    bool pc_given;
    AddressWindow pc;
    // Both frame bounds are inclusive, and a negative one is switched off.
    int frame_lo, frame_hi;

    bool keeps(const PsxWtraceEntry &e) const
    {
        // The stored address is compared unmasked against masked bounds, so this relies on the
        // ring holding physical addresses. The pc below is masked first.
        if (!addr.holds(e.addr)) return false;
        // The explicit zero test is needed because the default lower bound of 0 would let a pc of
        // 0 through.
        if (pc_given && (e.pc == 0 || !pc.holds(e.pc & kPhysicalMask))) return false;
        // The sign test comes before the cast; otherwise -1 would turn into 0xFFFFFFFF and reject
        // nearly all frames. Equal bounds, such as 120 and 120, select a single frame.
        if (frame_lo >= 0 && e.frame < static_cast<u32>(frame_lo)) return false;
        return frame_hi < 0 || e.frame <= static_cast<u32>(frame_hi);
    }
};

// Appends one record as a JSON object. emitted is the number already written, so 0 leaves out the
// leading comma. The arguments are positional and must stay in the order of the keys.
void put_wtrace(Reply *r, u32 emitted, const PsxWtraceEntry &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                       "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                       "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                       "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                       "\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                       emitted ? "," : "", ull(e.seq), e.addr, e.old, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp,
                       e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, e.w,
                       e.dma_ch);
}

// The same layout as put_wtrace, but without the s registers and the DMA channel.
void put_boot(Reply *r, u32 emitted, const PsxWtraceBootEntry &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                       "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                       "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                       "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                       emitted ? "," : "", ull(e.seq), e.addr, e.old, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp,
                       e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.w);
}

// Takes its comma from the reply's separator helper, unlike the two writers above.
void put_trans(Reply *r, int emitted, const PsxWtraceTransEntry &e)
{
    psx_debug_text_put(&r->text,
                       "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                       "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                       "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                       r->separator(emitted), ull(e.seq), e.addr, e.old, e.new_value, e.pc, e.func, e.ra, e.sp, e.s0, e.s1,
                       e.s2, e.s3, e.stk20, e.stk40, e.frame, e.w);
}

// One address of the boot-write summary.
struct BootSummary {
    u32 addr;
    // writes counts repeats of the same value too, while the transitions below count only changes.
    u64 writes, first_seq, last_seq;
    u32 first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame;
    u32 first_w, last_w, nonzero_writes, min_new, max_new, or_new;
    bool has_ff, has_ffff;
    // The first_nonzero fields mean something only while nonzero_writes is above zero; put_summary
    // leaves them out otherwise.
    u64 first_nonzero_seq;
    u32 first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
    // Counts the first value plus each later change, so it is at least 1 for a started summary.
    u32 transition_count;
    u32 transitions[kTransitionsListed];
};

// Linear search over the entries in use, so the summary costs up to stored records times distinct
// addresses. It must not look past made: the unused entries are zeroed and would match address 0.
BootSummary *summary_find(BootSummary *summaries, int made, u32 addr)
{
    for (int i = 0; i < made; ++i)
        if (summaries[i].addr == addr) return &summaries[i];
    return nullptr;
}

// Fills only the first_ fields and the seeds. The counters and flags rely on the entry being
// zeroed beforehand, and the last_ fields are set by summary_take, which must follow with the same
// record.
void summary_start(BootSummary *s, const PsxWtraceBootEntry &e)
{
    s->addr = e.addr;
    s->first_seq = e.seq;
    s->first_new = e.new_value;
    s->first_pc = e.pc;
    s->first_ra = e.ra;
    s->first_func = e.func;
    s->first_frame = e.frame;
    s->first_w = e.w;
    // Seeding with the first value matters because a zeroed minimum could never rise to the real
    // one.
    s->min_new = s->max_new = s->or_new = e.new_value;
    s->transitions[0] = e.new_value;
    s->transition_count = 1;
}

// Folds one record into its summary. Values 0, 5, 5, 0 give 4 writes, 2 nonzero writes and the
// transitions 0, 5, 0 with a count of 3. Records must arrive oldest first for first, last and
// transitions to be in time order.
void summary_take(BootSummary *s, const PsxWtraceBootEntry &e, bool fresh)
{
    // For a fresh entry last_new is still zero and not a real earlier value, so comparing would
    // list the first value twice. Minimum, maximum and OR need updating only here, since a
    // repeated value cannot alter them.
    if (!fresh && s->last_new != e.new_value) {
        if (s->transition_count < kTransitionsListed) s->transitions[s->transition_count] = e.new_value;
        ++s->transition_count;
        s->min_new = e.new_value < s->min_new ? e.new_value : s->min_new;
        s->max_new = e.new_value > s->max_new ? e.new_value : s->max_new;
        s->or_new |= e.new_value;
    }
    ++s->writes;
    s->last_seq = e.seq;
    s->last_new = e.new_value;
    s->last_pc = e.pc;
    s->last_ra = e.ra;
    s->last_func = e.func;
    s->last_frame = e.frame;
    s->last_w = e.w;
    // Both flags test the whole written value, so 0x1FF sets neither.
    if (e.new_value == 0xFFu) s->has_ff = true;
    if (e.new_value == 0xFFFFu) s->has_ffff = true;
    // Zero writes end here, so anything that must be updated for them has to stay above this line.
    if (e.new_value == 0) return;
    // The post-increment lets only the first nonzero write through.
    if (s->nonzero_writes++ == 0) {
        s->first_nonzero_seq = e.seq;
        s->first_nonzero_new = e.new_value;
        s->first_nonzero_pc = e.pc;
        s->first_nonzero_frame = e.frame;
    }
}

const char *word(bool flag) { return flag ? "true" : "false"; }

// Appends one summary. transitions_end is a text length, not a count: no further transition value
// is started once the reply has reached it, which leaves room for the closing part.
void put_summary(Reply *r, bool first, const BootSummary &s, size_t transitions_end)
{
    psx_debug_text_put(&r->text,
                       "%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                       "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                       "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                       "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
                       "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                       first ? "" : ",", s.addr, ull(s.writes), ull(s.first_seq), ull(s.last_seq), s.first_new, s.last_new,
                       s.first_pc, s.last_pc, s.first_ra, s.last_ra, s.first_func, s.last_func, s.first_frame,
                       s.last_frame, s.first_w, s.last_w, s.nonzero_writes, s.min_new, s.max_new, s.or_new,
                       word(s.has_ff), word(s.has_ffff));
    if (s.nonzero_writes)
        psx_debug_text_put(&r->text,
                           ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                           "\"first_nonzero_frame\":%u",
                           ull(s.first_nonzero_seq), s.first_nonzero_new, s.first_nonzero_pc, s.first_nonzero_frame);
    psx_debug_text_put(&r->text, ",\"transitions\":[");
    const u32 listed = s.transition_count < kTransitionsListed ? s.transition_count : kTransitionsListed;
    // One more value takes 13 characters, the tail below at most 32 and the caller's closing 2.
    // These 47 fit in the 64 that the caller keeps beyond transitions_end.
    for (u32 i = 0; i < listed && r->text.length < transitions_end; ++i)
        psx_debug_text_put(&r->text, "%s\"0x%08X\"", i ? "," : "", s.transitions[i]);
    psx_debug_text_put(&r->text, "],\"transition_count\":%u}", s.transition_count);
}

} // namespace

// Filters the main write ring and replies with at most count records, oldest or newest first.
// Records that fail the filter don't use up count, so the walk may cover the whole ring to find
// matches.
void handle_wtrace_dump(int id, const char *request)
{
    if (!addresses_valid(id, request, {"addr_lo", "addr_hi", "pc_lo", "pc_hi"})) return;
    const PsxWtraceEntry *ring = g_debug_rings.wtrace;
    if (!ring) {
        send_error(id, "trace not initialized");
        return;
    }
    WtraceFilter f{};
    f.addr = address_window(request, "addr_lo", "addr_hi");
    // The bounds stay unmasked here because the reply echoes them; the filter gets masked copies.
    u32 pc_lo = 0, pc_hi = 0xFFFFFFFFu;
    const bool has_pc_lo = request_address(request, "pc_lo", &pc_lo);
    const bool has_pc_hi = request_address(request, "pc_hi", &pc_hi);
    f.pc_given = has_pc_lo || has_pc_hi;
    // Masking the default pc_hi would give 0x1FFFFFFF, which as an exclusive bound would lose the
    // last address. An absent key therefore takes kPhysicalEnd.
    f.pc = {pc_lo & kPhysicalMask, has_pc_hi ? pc_hi & kPhysicalMask : kPhysicalEnd};
    f.frame_lo = json_get_int(request, "frame_lo", -1);
    f.frame_hi = json_get_int(request, "frame_hi", -1);
    const u32 count = static_cast<u32>(clamp_int(json_get_int(request, "count", 256), 1, 2048));
    const HeadWalk walk = head_walk(g_debug_rings.wtrace_seq, g_debug_rings.wtrace_head, PSX_WTRACE_ENTRIES,
                                    json_get_int(request, "newest", 0) != 0);
    // A budget of 512 characters per requested record. The loop starts no record at or beyond it,
    // so emitted can be lower than count even when more records match.
    const size_t stop = static_cast<size_t>(count) * 512;
    Reply r;
    if (!r.open(stop + 256)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text,
                       "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                       "\"entries\":[",
                       id, ull(g_debug_rings.wtrace_seq), static_cast<unsigned>(walk.available), pc_lo, pc_hi);
    u32 emitted = 0;
    for (u64 i = 0; i < walk.available && emitted < count && r.text.length < stop; ++i) {
        const PsxWtraceEntry &e = ring[walk.slot(i)];
        if (f.keeps(e)) put_wtrace(&r, emitted++, e);
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%u}", emitted);
    r.send();
}

// Dumps the boot writes. Unlike the main ring, these records lie in order from slot 0, so they are
// indexed directly, without a head or a wrap.
void handle_wtrace_boot_dump(int id, const char *request)
{
    if (!addresses_valid(id, request, {"addr_lo", "addr_hi"})) return;
    const PsxWtraceBootEntry *ring = g_debug_rings.wtrace_boot;
    if (!ring) {
        send_error(id, "boot trace not initialized");
        return;
    }
    const AddressWindow addr = address_window(request, "addr_lo", "addr_hi");
    const u32 count = static_cast<u32>(clamp_int(json_get_int(request, "count", 256), 1, 1024));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const u64 stored = min_u64(g_debug_rings.wtrace_boot_count, PSX_WTRACE_ENTRIES);
    const size_t stop = static_cast<size_t>(count) * 512;
    Reply r;
    if (!r.open(stop + 256)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
                       ull(g_debug_rings.wtrace_boot_total), static_cast<unsigned>(stored));
    u32 emitted = 0;
    for (u64 i = 0; i < stored && emitted < count && r.text.length < stop; ++i) {
        // With 10 stored, newest first visits 9 down to 0.
        const PsxWtraceBootEntry &e = ring[newest ? stored - 1 - i : i];
        if (addr.holds(e.addr)) put_boot(&r, emitted++, e);
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%u}", emitted);
    r.send();
}

// Works in two passes: it first folds the stored boot writes into one entry per address, then
// composes the reply, whose size depends on how many addresses were found.
void handle_wtrace_boot_summary(int id, const char *request)
{
    if (!addresses_valid(id, request, {"addr_lo", "addr_hi"})) return;
    const PsxWtraceBootEntry *ring = g_debug_rings.wtrace_boot;
    if (!ring) {
        send_error(id, "boot trace not initialized");
        return;
    }
    const AddressWindow addr = address_window(request, "addr_lo", "addr_hi");
    const int max_addrs = clamp_int(json_get_int(request, "max_addrs", 256), 1, 1024);
    // The zeroing is needed, since summary_start sets only some of the fields. This function owns
    // the array and must free it on each way out after this point.
    BootSummary *summaries = static_cast<BootSummary *>(std::calloc(static_cast<size_t>(max_addrs), sizeof *summaries));
    if (!summaries) {
        send_error(id, "oom");
        return;
    }
    const u64 stored = min_u64(g_debug_rings.wtrace_boot_count, PSX_WTRACE_ENTRIES);
    int made = 0;
    bool overflow = false;
    for (u64 i = 0; i < stored; ++i) {
        const PsxWtraceBootEntry &e = ring[i];
        if (!addr.holds(e.addr)) continue;
        BootSummary *s = summary_find(summaries, made, e.addr);
        const bool fresh = !s;
        // A full table drops only addresses not seen before, so the walk goes on instead of
        // stopping. With max_addrs 2, writes to A, B, C, A leave A with 2 writes and set overflow
        // for C.
        if (fresh && made == max_addrs) {
            overflow = true;
            continue;
        }
        if (fresh) {
            s = &summaries[made++];
            summary_start(s, e);
        }
        summary_take(s, e, fresh);
    }
    // With no match this is 0, and the extra 512 characters still hold the empty reply.
    const size_t stop = static_cast<size_t>(made) * 768;
    Reply r;
    if (!r.open(stop + 512)) {
        std::free(summaries);
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[",
                       id, ull(g_debug_rings.wtrace_boot_total), static_cast<unsigned>(stored), made, word(overflow));
    for (int i = 0; i < made && r.text.length < stop; ++i) put_summary(&r, i == 0, summaries[i], stop + 448);
    psx_debug_text_put(&r.text, "]}");
    // The summaries were already formatted into the reply text, so they can go before it is sent.
    std::free(summaries);
    r.send();
}

// The same walk as handle_wtrace_dump over the ring of shorter records, filtered by address only
// and with 200 characters budgeted per record.
void handle_wtrace_all_dump(int id, const char *request)
{
    if (!addresses_valid(id, request, {"addr_lo", "addr_hi"})) return;
    const PsxWtraceAllEntry *ring = g_debug_rings.wtrace_all;
    if (!ring) {
        send_error(id, "wtrace_all not initialized");
        return;
    }
    const AddressWindow addr = address_window(request, "addr_lo", "addr_hi");
    const u32 count = static_cast<u32>(clamp_int(json_get_int(request, "count", 256), 1, 2048));
    const HeadWalk walk = head_walk(g_debug_rings.wtrace_all_seq, g_debug_rings.wtrace_all_head, PSX_WTRACE_ALL_ENTRIES,
                                    json_get_int(request, "newest", 0) != 0);
    const size_t stop = static_cast<size_t>(count) * 200;
    Reply r;
    if (!r.open(stop + 256)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                       ull(g_debug_rings.wtrace_all_seq), static_cast<unsigned>(walk.available));
    u32 emitted = 0;
    for (u64 i = 0; i < walk.available && emitted < count && r.text.length < stop; ++i) {
        const PsxWtraceAllEntry &e = ring[walk.slot(i)];
        if (!addr.holds(e.addr)) continue;
        psx_debug_text_put(&r.text, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                           emitted ? "," : "", ull(e.seq), e.addr, e.new_value, e.pc, e.ra, e.frame, e.w);
        ++emitted;
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%u}", emitted);
    r.send();
}

// Finds records by sequence number instead of a head: number n lives in slot n modulo the ring
// size. A client can poll by passing the total of its last reply as seq_lo, and then gets only
// what was written since.
void handle_wtrace_trans_dump(int id, const char *request)
{
    if (!addresses_valid(id, request, {"addr_lo", "addr_hi"})) return;
    const PsxWtraceTransEntry *ring = g_debug_rings.wtrace_trans;
    if (!ring) {
        send_error(id, "wtrace_trans not initialized");
        return;
    }
    const AddressWindow addr = address_window(request, "addr_lo", "addr_hi");
    const int count = clamp_int(json_get_int(request, "count", 256), 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const u64 total = g_debug_rings.wtrace_trans_seq;
    const u64 available = min_u64(total, PSX_WTRACE_TRANS_ENTRIES);
    // The lowest sequence number still held. With 5000 written to a ring of 4096, that is 904.
    const u64 oldest = total - available;
    u64 start = request_number_or(request, "seq_lo", oldest);
    // A start that was already overwritten moves up to the oldest record. One beyond the end
    // becomes total, which makes zero steps and an empty list.
    start = start < oldest ? oldest : start > total ? total : start;
    // Newest first walks back over all records held, so seq_lo has no effect there.
    if (newest) start = oldest;
    // Sits 448 characters below the buffer size, which leaves room for the last record started and
    // the closing text. count is at least 1, so the subtraction cannot go below zero.
    const size_t stop = static_cast<size_t>(count) * 448 - 192;
    Reply r;
    if (!r.open(static_cast<size_t>(count) * 448 + 256)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total),
                       ull(available));
    int emitted = 0;
    const u64 steps = total - start;
    for (u64 i = 0; i < steps && emitted < count && r.text.length < stop; ++i) {
        const PsxWtraceTransEntry &e = ring[(newest ? total - 1 - i : start + i) % PSX_WTRACE_TRANS_ENTRIES];
        if (addr.holds(e.addr)) put_trans(&r, emitted++, e);
    }
    psx_debug_text_put(&r.text, "],\"emitted\":%d}", emitted);
    r.send();
}

void handle_wtrace_ranges(int id, const char *)
{
    const int count = g_debug_rings.wtrace_range_count;
    Reply r;
    // One range takes 46 characters plus the digits of its slot, so 64 hold it and the loop needs
    // no length check.
    if (!r.open(static_cast<size_t>(count) * 64 + 128)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, count);
    for (int i = 0; i < count; ++i)
        psx_debug_text_put(&r.text, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                           g_debug_rings.wtrace_ranges[i].lo, g_debug_rings.wtrace_ranges[i].hi);
    psx_debug_text_put(&r.text, "]}");
    r.send();
}

// Removes one armed range by its slot number from wtrace_ranges. Later ranges move down a slot, so
// a client that deletes several should go from the highest slot down or list them again in
// between.
void handle_wtrace_del(int id, const char *request)
{
    const int slot = json_get_int(request, "slot", -1);
    const int count = g_debug_rings.wtrace_range_count;
    if (slot < 0 || slot >= count) {
        send_error(id, "invalid slot");
        return;
    }
    PsxTraceRange *ranges = g_debug_rings.wtrace_ranges;
    // The source and target overlap, which memmove allows. With 4 ranges and slot 1, ranges 2 and
    // 3 move to 1 and 2; for the last slot nothing is moved.
    std::memmove(&ranges[slot], &ranges[slot + 1], static_cast<size_t>(count - 1 - slot) * sizeof *ranges);
    g_debug_rings.wtrace_range_count = count - 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Removes the watchpoint set at the given address; a negative result from the removal is reported
// as not found.
void handle_unwatch(int id, const char *request)
{
    u32 address = 0;
    if (!require_address(id, request, "addr", &address)) return;
    if (debug_watchpoint_remove(address) < 0) {
        send_error(id, "watchpoint not found");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_mem_words(int id, const char *request)
{
    u32 address = 0;
    if (!require_address(id, request, "addr", &address)) return;
    const int count = clamp_int(json_get_int(request, "count", 16), 1, 256);
    Reply r;
    // A word takes at most 13 characters, so 32 for each is ample, and the 8 extra shares hold the
    // opening and closing text.
    if (!r.open(static_cast<size_t>(count + 8) * 32)) {
        send_error(id, "oom");
        return;
    }
    psx_debug_text_put(&r.text, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, address);
    // The address is used as the request gave it, segment bits included, and advances 4 bytes per
    // word.
    for (int i = 0; i < count; ++i)
        psx_debug_text_put(&r.text, "%s\"0x%08X\"", i ? "," : "", psx_read_word(address + 4u * static_cast<u32>(i)));
    psx_debug_text_put(&r.text, "]}");
    r.send();
}
