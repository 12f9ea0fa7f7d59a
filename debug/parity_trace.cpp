// The parity trace. Everything runs on the emulation thread (bus writes, dispatch, commands), so
// nothing here locks. The rings are static and zero-filled: their pages are committed only once
// written.
#include "debug/parity_trace.h"

#include <algorithm>
#include <cstring>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "debug/ring_pages.h"

// Records CPU events in a ring together with the guest's current thread, the watched words and who
// last wrote them, and keeps a second ring of reads that touch those words. Bus writes update the
// last-writer table, and each new record copies it, which ties a value to the store behind it.
// Configure first, then arm: nothing is recorded while the trace is disarmed or frozen. A trigger
// value freezes both rings and the writer table until parity_trace_reset; arming again does not
// lift the freeze.
static_assert(sizeof(ParityRecord) == 200, "the parity record layout is what readers of the dumps expect");

namespace {

// The BIOS keeps a pointer to its process record here; that record's first word is the current
// thread record.
constexpr u32 kProcessRecordPointer = 0x108;

struct LastWriter {
    u32 pc;
    u64 cycle;
    u32 frame;
    u32 thread;
};

struct ParityConfig {
    u32 watched_thread;
    u32 trigger;
    int epc_offset;
    int state_offset;
    int watch_count;
    u32 watch[PARITY_TRACE_WATCHES];
};

int s_armed = 0;
int s_frozen = 0;
ParityConfig s_config = {};
LastWriter s_writers[PARITY_TRACE_WATCHES] = {};
u32 s_last_current_tcb = 0;
ParityRecord s_ring[PARITY_TRACE_RING_ENTRIES];
ParityRecord s_rring[PARITY_TRACE_RING_ENTRIES];
u64 s_seq = 0;
u64 s_rseq = 0;

u32 physical(u32 address) { return address & 0x1FFFFFFFu; }

// The watch slot whose word [w, w + 4) overlaps the physical bytes [lo, hi).
bool watch_overlaps(int slot, u32 lo, u32 hi)
{
    // An address of 0 marks an unused slot. Comparing half-open ranges catches partial overlaps:
    // for a watch at 0x100, a byte store at 0x103 counts and one at 0x104 does not.
    if (slot >= s_config.watch_count || s_config.watch[slot] == 0) return false;
    const u32 w = physical(s_config.watch[slot]);
    return w < hi && lo < w + 4;
}

void copy_writer(ParityRecord &record, int slot)
{
    record.writer_pc[slot] = s_writers[slot].pc;
    record.writer_cycle[slot] = s_writers[slot].cycle;
    record.writer_frame[slot] = s_writers[slot].frame;
    record.writer_thread[slot] = s_writers[slot].thread;
}

int copy_newest(const ParityRecord *ring, u64 total, ParityRecord *out, int max)
{
    if (!out || max <= 0) return 0;
    const u64 n = std::min<u64>({static_cast<u64>(max), total, PARITY_TRACE_RING_ENTRIES});
    // Gives the newest entries, oldest first: with 10 recorded and max 3, entries 7, 8 and 9. The
    // mask works as a modulo only while the ring size is a power of two.
    for (u64 i = 0; i < n; ++i) out[i] = ring[(total - n + i) & (PARITY_TRACE_RING_ENTRIES - 1)];
    return static_cast<int>(n);
}

} // namespace

void parity_trace_config(u32 watched_thread, u32 trigger, int epc_offset, int state_offset, const u32 *watch,
                         int count)
{
    s_config = {};
    s_config.watched_thread = watched_thread;
    s_config.trigger = trigger;
    s_config.epc_offset = epc_offset;
    s_config.state_offset = state_offset;
    s_config.watch_count = std::clamp(count, 0, PARITY_TRACE_WATCHES);
    if (watch)
        for (int i = 0; i < s_config.watch_count; ++i) s_config.watch[i] = watch[i];
    std::memset(s_writers, 0, sizeof s_writers);
    // Earlier reads and writers belong to the previous watch slots, so both are dropped. The event
    // ring, its sequence and a freeze stay as they are.
    s_rseq = 0;
}

// Every guest store passes the bus's write hook: it is installed only while the trace is armed.
void parity_trace_arm(int on)
{
    s_armed = on ? 1 : 0;
    g_core_hooks.parity_trace_note_write = s_armed ? parity_trace_note_write : nullptr;
}
int parity_trace_is_armed(void) { return s_armed; }
int parity_trace_is_frozen(void) { return s_frozen; }
u64 parity_trace_total(void) { return s_seq; }
u64 parity_trace_reads_total(void) { return s_rseq; }
u32 parity_trace_last_current_thread(void) { return s_last_current_tcb; }

void parity_trace_reset(void)
{
    // A plain memset would write, and so commit, every page of both rings.
    ring_pages_clear(s_ring, sizeof s_ring);
    ring_pages_clear(s_rring, sizeof s_rring);
    s_seq = 0;
    s_rseq = 0;
    s_frozen = 0;
    std::memset(s_writers, 0, sizeof s_writers);
    s_last_current_tcb = 0;
}

void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 value, ParityReadWord read, void *context)
{
    if (!s_armed || s_frozen || !read) return;
    u32 current = read(context, kProcessRecordPointer);
    if (current != 0) current = read(context, current);
    // Set before the thread filter, because parity_trace_note_write attributes stores to this
    // thread and needs it for unwatched threads too.
    s_last_current_tcb = current;
    const u32 watched = s_config.watched_thread;
    if (watched != 0 && current != watched) return;

    ParityRecord &record = s_ring[s_seq & (PARITY_TRACE_RING_ENTRIES - 1)];
    record = {};
    record.seq = s_seq;
    record.frame = parity_host_frame();
    record.kind = kind;
    record.cycle = parity_host_cycle();
    record.current_thread = current;
    record.pc = pc;
    record.ra = ra;
    record.sp = sp;
    record.value = value;
    if (watched != 0) {
        record.epc_word = read(context, watched + static_cast<u32>(s_config.epc_offset));
        record.state_word = read(context, watched + static_cast<u32>(s_config.state_offset));
    }
    for (int slot = 0; slot < PARITY_TRACE_WATCHES; ++slot) {
        if (slot < s_config.watch_count && s_config.watch[slot] != 0)
            record.watch_value[slot] = read(context, s_config.watch[slot]);
        copy_writer(record, slot);
    }
    ++s_seq;
    // The matching record is already counted, so it stays as the newest entry and only its kind is
    // replaced. A trigger of 0 means none is set.
    if (s_config.trigger != 0 && value == s_config.trigger) {
        s_frozen = 1;
        record.kind = PARITY_KIND_TRIGGER;
    }
}

void parity_trace_note_write(u32 address, u32 length, u32 pc)
{
    if (!s_armed || s_frozen) return;
    const u32 lo = physical(address);
    // A length of 0 is taken as one byte, so a store exactly at a watched address still matches.
    const u32 hi = lo + (length ? length : 1);
    for (int slot = 0; slot < PARITY_TRACE_WATCHES; ++slot)
        if (watch_overlaps(slot, lo, hi))
            s_writers[slot] = {pc, parity_host_cycle(), parity_host_frame(), s_last_current_tcb};
}

void parity_trace_note_read(u32 address, u32 value, u32 pc)
{
    if (!s_armed || s_frozen) return;
    const u32 lo = physical(address);
    // Only the first overlapping slot is recorded, so a word watched twice gives one record per
    // read.
    int slot = 0;
    while (slot < PARITY_TRACE_WATCHES && !watch_overlaps(slot, lo, lo + 4)) ++slot;
    if (slot == PARITY_TRACE_WATCHES) return;
    ParityRecord &record = s_rring[s_rseq & (PARITY_TRACE_RING_ENTRIES - 1)];
    record = {};
    record.seq = s_rseq;
    record.frame = parity_host_frame();
    record.cycle = parity_host_cycle();
    record.pc = pc;
    // The read address is kept in epc_word here and kind stays 0, so these records make sense only
    // as part of the read ring.
    record.epc_word = address;
    record.value = value;
    record.watch_value[slot] = value;
    copy_writer(record, slot);
    ++s_rseq;
}

int parity_trace_get(ParityRecord *out, int max) { return copy_newest(s_ring, s_seq, out, max); }
int parity_trace_reads_get(ParityRecord *out, int max) { return copy_newest(s_rring, s_rseq, out, max); }

const char *parity_kind_str(u32 kind)
{
    // Indexed by kind, so the order must match the PARITY_KIND values.
    static const char *const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

u32 parity_host_frame(void) { return static_cast<u32>(s_frame_count); }
u64 parity_host_cycle(void) { return psx_get_cycle_count(); }

u32 parity_rw_cb(void *cpu, u32 address)
{
    const CPUState *state = static_cast<const CPUState *>(cpu);
    // Lets a CPU state serve as the context of a ParityReadWord callback; a null state or read
    // function gives 0.
    return state && state->read_word ? state->read_word(address) : 0;
}
