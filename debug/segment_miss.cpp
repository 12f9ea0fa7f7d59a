// The segment-miss recorder and the publish-site ring. Emulation thread only (dispatch, commands,
// the fatal report), so nothing here locks.
#include "debug/segment_miss.h"

#include <cstring>

#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "core/traps.h"

namespace {

// Records segment misses in a ring and also counts them per address in a fixed hash table, which
// the summary reads in order of frequency. Publishes go to a separate ring with its own sequence,
// untouched by the miss reset. Each running total is both the next record's sequence and, masked
// by the power-of-two ring size, its slot, so new records overwrite the oldest.
struct UniqueMiss {
    u32 address; // 0: empty
    u32 home;
    u32 kind;
    u32 reserved;
    u64 count;
};

PsxSegmentMiss s_ring[PSX_SEGMENT_MISS_RING_ENTRIES];
UniqueMiss s_unique[PSX_SEGMENT_MISS_UNIQUE_ENTRIES];
u64 s_total = 0;
u32 s_unique_count = 0;

PsxPublishEntry g_publish_ring[PSX_PUBLISH_RING_ENTRIES];
u64 s_seq = 0;

// Open addressing with linear probing. Entries are never removed singly, so an empty slot proves
// that the address is absent. Home and kind stay as first recorded. When the table is full, new
// addresses are left out while known ones still count.
void count_unique(u32 address, u32 home, u32 kind)
{
    if (address == 0) return;
    const u32 mask = PSX_SEGMENT_MISS_UNIQUE_ENTRIES - 1;
    for (u32 probe = 0; probe < PSX_SEGMENT_MISS_UNIQUE_ENTRIES; ++probe) {
        // Instructions are 4 bytes apart, so neighbours get neighbouring slots: 0x80010000 starts
        // at 0 and 0x80010004 at 1. Aliases of one address start at the same slot.
        UniqueMiss &slot = s_unique[((address >> 2) + probe) & mask];
        if (slot.address == address) {
            ++slot.count;
            return;
        }
        if (slot.address == 0) {
            slot = {address, home, kind, 0, 1};
            ++s_unique_count;
            return;
        }
    }
}

// Whether a comes before b in the summary's order: count descending, then address ascending.
bool before(const UniqueMiss &a, const UniqueMiss &b)
{
    // Addresses in the table are unique, so no two entries tie; the summary relies on this to step
    // from one to the next.
    return a.count != b.count ? a.count > b.count : a.address < b.address;
}

} // namespace

u32 psx_segment_miss_home(u32 address, PsxHasFunction has_function)
{
    if (!has_function) return 0;
    static const u32 kBases[] = {0x00000000u, 0x80000000u, 0xA0000000u};
    for (const u32 base : kBases) {
        // Swaps the top three bits: for 0x80010000 this tries 0x00010000, passes over the address
        // itself, then tries 0xA0010000.
        const u32 alias = (address & 0x1FFFFFFFu) | base;
        // 0 means no home, so it cannot be returned as an alias. An address whose low 29 bits are
        // zero ends here on the first base.
        if (alias == 0) return 0;
        if (alias != address && has_function(alias)) return alias;
    }
    return 0;
}

u32 psx_segment_miss_note(u32 address, PsxHasFunction has_function, u32 context1, u32 context2, u32 value)
{
    if (!has_function || has_function(address)) return 0;
    const u32 home = psx_segment_miss_home(address, has_function);
    // Recorded even when no alias has a function, with home 0.
    psx_segment_miss_record(address, home, context1, context2, value);
    return home;
}

void psx_segment_miss_record(u32 address, u32 home, u32 context1, u32 context2, u32 value)
{
    psx_segment_miss_record_kind(PSX_SEGMENT_MISS_GAME, address, home, context1, context2, value);
}

void psx_segment_miss_record_kind(u32 kind, u32 address, u32 home, u32 context1, u32 context2, u32 value)
{
    s_ring[s_total & (PSX_SEGMENT_MISS_RING_ENTRIES - 1)] = {s_total, address, home, context1, context2, value, kind};
    ++s_total;
    // A miss at address 0 enters the ring and the total but not the table, where 0 marks an empty
    // slot.
    count_unique(address, home, kind);
}

u64 psx_segment_miss_total(void) { return s_total; }
u32 psx_segment_miss_unique(void) { return s_unique_count; }
PsxSegmentMiss psx_segment_miss_get(u32 index) { return s_ring[index & (PSX_SEGMENT_MISS_RING_ENTRIES - 1)]; }
const char *psx_segment_miss_kind_name(u32 kind) { return kind == PSX_SEGMENT_MISS_BIOS ? "bios" : "game"; }

int psx_segment_miss_summary(u32 *addresses, u32 *homes, u64 *counts, u32 *kinds, int max)
{
    const UniqueMiss *previous = nullptr;
    int n = 0;
    // Selects without sorting or changing the table: each round scans all slots for the first
    // entry that comes after the previous pick. With counts 5, 9 and 2 it picks 9, 5, 2, then
    // finds nothing and stops.
    while (n < max) {
        const UniqueMiss *pick = nullptr;
        for (const UniqueMiss &slot : s_unique) {
            if (slot.address == 0 || (previous && !before(*previous, slot))) continue;
            if (!pick || before(slot, *pick)) pick = &slot;
        }
        if (!pick) break;
        if (addresses) addresses[n] = pick->address;
        if (homes) homes[n] = pick->home;
        if (counts) counts[n] = pick->count;
        if (kinds) kinds[n] = pick->kind;
        previous = pick;
        ++n;
    }
    return n;
}

void psx_segment_miss_reset(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_unique, 0, sizeof s_unique);
    s_total = 0;
    s_unique_count = 0;
}

int psx_publish_note(u32 site, u32 pc, u32 value)
{
    const int dispatchable = psx_is_dispatchable(pc) ? 1 : 0;
    // Targets that cannot be dispatched are stored too, with the flag at 0.
    g_publish_ring[s_seq & (PSX_PUBLISH_RING_ENTRIES - 1)] = {
        s_seq, psx_get_cycle_count(), static_cast<u32>(s_frame_count), site, pc, value, static_cast<u32>(dispatchable)};
    ++s_seq;
    return dispatchable;
}

u64 psx_publish_seq(void) { return s_seq; }

const PsxPublishEntry *psx_publish_get(u64 index)
{
    // With s_seq at 1500, indices 476 to 1499 are available. Testing index >= s_seq first keeps
    // the subtraction from wrapping. The returned entry is overwritten once 1024 newer publishes
    // have been noted.
    if (index >= s_seq || s_seq - index > PSX_PUBLISH_RING_ENTRIES) return nullptr;
    return &g_publish_ring[index & (PSX_PUBLISH_RING_ENTRIES - 1)];
}

const PsxPublishEntry *psx_publish_last_for(u32 pc)
{
    // Limits the search to written entries; otherwise a zeroed slot would match pc 0.
    const u64 retained = s_seq < PSX_PUBLISH_RING_ENTRIES ? s_seq : PSX_PUBLISH_RING_ENTRIES;
    for (u64 back = 1; back <= retained; ++back) {
        const PsxPublishEntry &e = g_publish_ring[(s_seq - back) & (PSX_PUBLISH_RING_ENTRIES - 1)];
        if (((e.pc ^ pc) & 0x1FFFFFFFu) == 0) return &e;
    }
    return nullptr;
}

const char *psx_publish_site_name(u32 site)
{
    // Indexed by site number, so the order of the names must follow the numbers passed to
    // psx_publish_note.
    static const char *const kNames[] = {"unknown",         "epc_real",        "epc_sentinel", "epc_delay_slot",
                                         "cop0_swi",        "sched_resume_at", "sched_tcb",    "rfe",
                                         "deferred_switch", "precise_exit",    "interp_exit"};
    return site < sizeof kNames / sizeof kNames[0] ? kNames[site] : "unknown";
}
