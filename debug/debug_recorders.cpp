// Recorders behind the machine's debug hooks. Each is a few stores and a bounded open-addressing
// probe, on the emulation thread, with no lock: the commands and the crash report read the rings
// as they stand.
#include "debug/debug_recorders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug_words.h"
#include "core/exec_words.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/ring_pages.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"

// Files what the emulator's hooks report into fixed static arrays that are later read through the
// getters. Unknown dispatches and BIOS calls each go into a ring, where a new record overwrites
// the oldest, and into a table that counts distinct keys. The frame record buffer and the
// instruction histogram instead stop at their limits and count what they refuse. A RAM read is
// kept only when both the watch window and the armed frame match, so debug_read_watch_set and
// debug_rec_arm are both needed, in either order.
volatile u32 g_psx_last_fn_entry = 0;

namespace {

// About 2^32 divided by the golden ratio, the usual multiplicative hash factor; being odd, it
// sends neighbouring words to different slots of a power-of-two table.
constexpr u32 kFibonacci = 0x9E3779B1u;

PsxUnknownDispatchEntry s_unknown_ring[PSX_UNKNOWN_RING_ENTRIES];
// Counts all records since the last reset and does not wrap with the ring; only the slot index is
// taken modulo the ring size.
u64 s_unknown_seq = 0;
PsxUnknownUniqueSlot s_unknown_unique[PSX_UNKNOWN_UNIQUE_SLOTS];
u32 s_unknown_unique_count = 0;
// Nothing writes the dispatch ring: its sequence stays 0, so the crash report's tail is empty.
u32 s_dispatch_ring[65536];

PsxBioscallEntry s_bioscall_ring[PSX_BIOSCALL_RING_ENTRIES];
u64 s_bioscall_seq = 0;
PsxBioscallUniqueSlot s_bioscall_unique[PSX_BIOSCALL_UNIQUE_SLOTS];
u32 s_bioscall_unique_count = 0;

PsxRecRecord s_rec_buf[PSX_REC_BUF_RECORDS];
u32 s_rec_count = 0;
u32 s_rec_overflow = 0;
s64 s_rec_frame = -1;
u32 s_rwatch_lo = 0;
u32 s_rwatch_hi = 0;

PsxInstructionRow s_instruction_rows[PSX_INSTRUCTION_ROWS];
// Doubles as the sequence number of the next event, so first_seq and the site rows' seq share one
// numbering.
u64 s_instruction_events = 0;
u64 s_instruction_dropped = 0;
u32 s_instruction_sites[PSX_INSTRUCTION_MAX_SITES];
u32 s_instruction_site_count = 0;
PsxInstructionSiteRow s_instruction_site_rows[PSX_INSTRUCTION_SITE_ROWS];
// Parallel to s_instruction_site_rows: the same index describes the same event, and
// s_instruction_site_retained bounds both.
PsxInstructionContextRow s_instruction_context_rows[PSX_INSTRUCTION_SITE_ROWS];
u32 s_instruction_site_retained = 0;
u32 s_instruction_site_dropped = 0;

int s_fmv_quiet = 0;

u32 frame_low(void) { return static_cast<u32>(s_frame_count); }

// The effective cycle counts the cycles charged but not yet committed.
u64 effective_cycle(void) { return psx_cycle_count + g_psx_cyc_batch; }

// Returns the tag held in the cache entry this address maps to, whether or not it belongs to the
// address. The mask needs PSX_ICACHE_WORDS to be a power of two.
u32 icache_tag(u32 address) { return g_psx_icache_tv[(address >> 2) & (PSX_ICACHE_WORDS - 1)]; }

// The FMV-quiet switch: on unless PSX_DEBUG_FMV_QUIET is set and starts with '0'; read once.
int fmv_quiet_switch(void)
{
    static int s_switch = -1;
    if (s_switch < 0) {
        const char *value = std::getenv("PSX_DEBUG_FMV_QUIET");
        s_switch = value && value[0] == '0' ? 0 : 1;
    }
    return s_switch;
}

bool is_instruction_site(u32 address)
{
    for (u32 i = 0; i < s_instruction_site_count; ++i)
        if (s_instruction_sites[i] == address) return true;
    return false;
}

// Keeps the first PSX_INSTRUCTION_SITE_ROWS hits and counts later ones as dropped. It must run
// before the caller raises s_instruction_events, so that the row carries the number of the very
// event being counted.
void record_instruction_site(u32 address, u64 cycle, u64 effective)
{
    if (s_instruction_site_retained >= PSX_INSTRUCTION_SITE_ROWS) {
        ++s_instruction_site_dropped;
        return;
    }
    const u32 row = s_instruction_site_retained++;
    s_instruction_site_rows[row] = {address,          s_instruction_events, cycle, effective, icache_tag(address),
                                    static_cast<u32>(g_psx_icache_active == 1)};
    s_instruction_context_rows[row] = {static_cast<u32>(g_precise_mode),
                                       static_cast<u32>(psx_get_in_exception() ? 1 : 0),
                                       i_stat,
                                       i_mask,
                                       g_slice_last_block,
                                       g_slice_last_committed,
                                       g_slice_fired,
                                       g_slice_irq_taken};
}

} // namespace

// ---- Unknown dispatches ----

namespace {

// Linear probing from the word address: physical 0x1008 is word 1026, so probing starts at slot 2.
// Stopping at the first empty slot works only because entries are never removed singly, just
// cleared all together. When every slot holds another address the loop runs out and the table
// stays as it is.
void unknown_unique_count_one(u32 physical)
{
    u32 slot = (physical / 4) % PSX_UNKNOWN_UNIQUE_SLOTS;
    for (u32 probe = 0; probe < PSX_UNKNOWN_UNIQUE_SLOTS; ++probe, slot = (slot + 1) % PSX_UNKNOWN_UNIQUE_SLOTS) {
        PsxUnknownUniqueSlot &entry = s_unknown_unique[slot];
        if (entry.physical == physical) {
            ++entry.count;
            return;
        }
        if (entry.physical == 0) {
            entry = {physical, 1};
            ++s_unknown_unique_count;
            return;
        }
    }
}

} // namespace

void psx_unknown_dispatch_record(u32 target, u32 physical, u32 ra, u32 a0, u32 a1)
{
    const u64 seq = s_unknown_seq++;
    s_unknown_ring[seq % PSX_UNKNOWN_RING_ENTRIES] = {seq, target, physical, ra, a0, a1, frame_low()};
    unknown_unique_count_one(physical);
}

// The walk starts at the oldest record still held. With 70000 recorded, 65536 are held and
// sequences 4464 to 69999 are counted, so addresses seen only in overwritten records vanish from
// the table.
void psx_unknown_unique_rebuild(void)
{
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    const u64 held = s_unknown_seq < PSX_UNKNOWN_RING_ENTRIES ? s_unknown_seq : PSX_UNKNOWN_RING_ENTRIES;
    for (u64 seq = s_unknown_seq - held; seq < s_unknown_seq; ++seq)
        unknown_unique_count_one(s_unknown_ring[seq % PSX_UNKNOWN_RING_ENTRIES].physical);
}

// The index is a sequence number, wrapped here; if that record was overwritten, the newer one in
// its slot comes back, which its seq field reveals.
void crash_trace_unknown_get(PsxUnknownDispatchEntry *out, u64 index)
{
    if (out) *out = s_unknown_ring[index % PSX_UNKNOWN_RING_ENTRIES];
}

u64 crash_trace_unknown_seq_get(void) { return s_unknown_seq; }
const PsxUnknownUniqueSlot *psx_unknown_unique_slots(void) { return s_unknown_unique; }
u32 psx_unknown_unique_count(void) { return s_unknown_unique_count; }
u32 crash_trace_dispatch_ring_get(u32 index) { return s_dispatch_ring[index % 65536u]; }
u64 crash_trace_dispatch_seq_get(void) { return 0; }

// ---- BIOS calls ----

void psx_bioscall_record(u32 table, u32 index, u32 function, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra)
{
    const u64 seq = s_bioscall_seq++;
    s_bioscall_ring[seq % PSX_BIOSCALL_RING_ENTRIES] = {
        seq, table, index, function, a0, a1, a2, a3, ra, g_debug_current_func_addr, frame_low(),
        static_cast<u8>(psx_get_in_exception() ? 1 : 0)};
    // Table 0xA0 with index 0 hashes to 0x28, slot 40; with index 1 it hashes to 0x9E377999, slot
    // 409.
    const u32 hash = (index * kFibonacci) ^ (table / 4);
    u32 slot = hash % PSX_BIOSCALL_UNIQUE_SLOTS;
    for (u32 probe = 0; probe < PSX_BIOSCALL_UNIQUE_SLOTS; ++probe, slot = (slot + 1) % PSX_BIOSCALL_UNIQUE_SLOTS) {
        PsxBioscallUniqueSlot &entry = s_bioscall_unique[slot];
        // Emptiness is judged by the count, so table 0 with index 0 is a legal key. The test comes
        // before the key comparison because a cleared slot would match that pair.
        if (entry.count == 0) {
            entry = {table, index, 1};
            ++s_bioscall_unique_count;
            return;
        }
        if (entry.table == table && entry.index == index) {
            ++entry.count;
            return;
        }
    }
}

void psx_bioscall_get(PsxBioscallEntry *out, u64 index)
{
    if (out) *out = s_bioscall_ring[index % PSX_BIOSCALL_RING_ENTRIES];
}

u64 psx_bioscall_seq(void) { return s_bioscall_seq; }
const PsxBioscallUniqueSlot *psx_bioscall_unique_slots(void) { return s_bioscall_unique; }
u32 psx_bioscall_unique_count(void) { return s_bioscall_unique_count; }

// ---- Frame record buffer and read watch ----

void debug_rec_arm(s64 frame)
{
    s_rec_frame = frame;
    // Zeroing the count is enough to drop the old records: debug_rec_get refuses any index at or
    // above it, and the array itself is not wiped.
    s_rec_count = 0;
    s_rec_overflow = 0;
}

s64 debug_rec_frame(void) { return s_rec_frame; }
u32 debug_rec_count(void) { return s_rec_count; }
u32 debug_rec_overflow(void) { return s_rec_overflow; }
const PsxRecRecord *debug_rec_get(u32 index) { return index < s_rec_count ? &s_rec_buf[index] : nullptr; }

void debug_read_watch_set(u32 lo, u32 hi)
{
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    // Derived from the bounds, so an empty or reversed window switches the watch off; the armed
    // frame is untouched.
    g_ram_read_watch_active = lo < hi ? 1 : 0;
}

void debug_read_watch_range(u32 *lo, u32 *hi)
{
    if (lo) *lo = s_rwatch_lo;
    if (hi) *hi = s_rwatch_hi;
}

void debug_server_trace_ram_read_watch(u32 ram_offset, u32 value)
{
    if (ram_offset < s_rwatch_lo || ram_offset >= s_rwatch_hi) return;
    // The sign test must come first: -1 cast to u64 would be a huge frame number rather than no
    // frame.
    if (s_rec_frame < 0 || static_cast<u64>(s_rec_frame) != s_frame_count) return;
    if (s_rec_count >= PSX_REC_BUF_RECORDS) {
        ++s_rec_overflow;
        return;
    }
    s_rec_buf[s_rec_count++] = {PSX_REC_RAM_READ, ram_offset, value, 0, 0, psx_get_cycle_count()};
}

// ---- Instruction histogram ----

void input_instruction_histogram_record(u32 address)
{
    if (!g_input_instruction_histogram_active || g_ls_replay_active) return;
    if (s_instruction_events >= PSX_INSTRUCTION_MAX_EVENTS) {
        ++s_instruction_dropped;
        return;
    }
    const u64 cycle = psx_cycle_count;
    const u64 effective = effective_cycle();
    if (s_instruction_site_count && is_instruction_site(address)) record_instruction_site(address, cycle, effective);
    // The mask works as a modulo because the row count is a power of two. Address 0x80010004 is
    // word 0x20004001, whose low 14 bits are 1, so the slot is 0x39B1, 14769. Addresses 64 KB
    // apart start at the same slot and are separated by probing.
    u32 slot = ((address / 4) * kFibonacci) & (PSX_INSTRUCTION_ROWS - 1);
    for (u32 probe = 0; probe < PSX_INSTRUCTION_ROWS; ++probe, slot = (slot + 1) & (PSX_INSTRUCTION_ROWS - 1)) {
        PsxInstructionRow &row = s_instruction_rows[slot];
        if (row.used && row.address == address) {
            ++row.count;
            ++s_instruction_events;
            return;
        }
        if (!row.used) {
            // Only the first hit fills the sequence, cycle and tag fields; later hits raise the
            // count alone.
            row = {address, 1, 1, s_instruction_events, cycle, effective, icache_tag(address),
                   static_cast<u32>(g_psx_icache_active == 1)};
            ++s_instruction_events;
            return;
        }
    }
    // Reached when all rows belong to other addresses; those already in the table go on being
    // counted.
    ++s_instruction_dropped;
}

// Addresses past PSX_INSTRUCTION_MAX_SITES are ignored. Rows already kept for the old list stay
// until the next clear.
void input_instruction_histogram_set_sites(const u32 *sites, u32 count)
{
    s_instruction_site_count = count < PSX_INSTRUCTION_MAX_SITES ? count : PSX_INSTRUCTION_MAX_SITES;
    if (sites && s_instruction_site_count)
        std::memcpy(s_instruction_sites, sites, s_instruction_site_count * sizeof *sites);
}

// The site list survives a clear. The site and context rows are not wiped, since a retained count
// of 0 already makes them invalid.
void input_instruction_histogram_clear(void)
{
    std::memset(s_instruction_rows, 0, sizeof s_instruction_rows);
    s_instruction_events = 0;
    s_instruction_dropped = 0;
    s_instruction_site_retained = 0;
    s_instruction_site_dropped = 0;
}

void input_instruction_histogram_counters(u64 *events, u64 *dropped, u32 *site_rows, u32 *site_dropped)
{
    if (events) *events = s_instruction_events;
    if (dropped) *dropped = s_instruction_dropped;
    if (site_rows) *site_rows = s_instruction_site_retained;
    if (site_dropped) *site_dropped = s_instruction_site_dropped;
}

const PsxInstructionRow *input_instruction_histogram_rows(void) { return s_instruction_rows; }
const PsxInstructionSiteRow *input_instruction_histogram_site_rows(void) { return s_instruction_site_rows; }
const PsxInstructionContextRow *input_instruction_histogram_context_rows(void) { return s_instruction_context_rows; }

// ---- FMV quiet ----

void debug_server_set_fmv_quiet(int on) { s_fmv_quiet = on && fmv_quiet_switch(); }
int debug_server_fmv_quiet(void) { return s_fmv_quiet ? 1 : 0; }

// ---- Small hooks ----

void debug_server_log_call_entry_fn(u32 function) { __atomic_store_n(&g_psx_last_fn_entry, function, __ATOMIC_RELAXED); }
void debug_server_cyc_observe(void) {}
void debug_server_log_probe(u32, u32, u32) {}
void debug_server_trace_dispatch(CPUState *, u32) {}
void debug_server_log_thread_event(u32, CPUState *, u32, u32, u32) {}
void debug_server_log_restore_event(u32, u32, u32) {}
void debug_server_log_sio_write(u32, u32, u32) {}
void debug_server_trace_mmio_read(u32, u32, u32) {}
void debug_server_trace_mmio_write(u32, u32, u32) {}

int ce_profile_json(char *text, int size)
{
    constexpr int kLength = 133;
    // The text has a fixed length: 131 characters from the format, with 0xFFFFFFFF printed as ten
    // digits, and 2 for the closing. The size must exceed it to leave room for the terminator.
    if (!text || size <= kLength) return 0;
    const int head = std::snprintf(text, static_cast<size_t>(size),
                                   "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
                                   "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},"
                                   "\"frames\":[",
                                   0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    std::memcpy(text + head, "]}", 3);
    return head + 2;
}

// Arming frame -1 drops the frame records, and the empty window also clears
// g_ram_read_watch_active. The site list needs its own call because the histogram clear keeps it.
void debug_recorders_reset(void)
{
    ring_pages_clear(s_unknown_ring, sizeof s_unknown_ring);
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_seq = 0;
    s_unknown_unique_count = 0;
    ring_pages_clear(s_bioscall_ring, sizeof s_bioscall_ring);
    std::memset(s_bioscall_unique, 0, sizeof s_bioscall_unique);
    s_bioscall_seq = 0;
    s_bioscall_unique_count = 0;
    debug_rec_arm(-1);
    debug_read_watch_set(0, 0);
    input_instruction_histogram_clear();
    input_instruction_histogram_set_sites(nullptr, 0);
    s_fmv_quiet = 0;
}
