// The candidate table and its indexes (by entry, by 4 KiB code page, the exact-entry bitmap), the
// registration of one compiled function, and validation of code ranges against live RAM.
#include <cstring>

#include "core/memory.h"
#include "core/text_source_guard.h"
#include "disc/crc32.h"
#include "exec/overlay_cache_index.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_loading.h"

namespace overlay {

Candidate g_cand[OVERLAY_CAND_CAP];
int g_cand_count;
u32 g_valid_count;
// Changes with each registration, so a result worked out from the page lists can be recognised as
// old. It skips 0 when it wraps.
u32 g_range_gen = 1;

namespace {

constexpr u32 kEntrySlots = 65536;
constexpr u32 kRangeLinkCap = 262144;

// An open-addressed hash slot that heads a chain of candidates with the same entry, linked through
// Candidate::next.
struct EntrySlot {
    u32 entry; // 0: empty
    int first;
};
EntrySlot s_entry_index[kEntrySlots];

// A list node from a fixed pool. Links are indexes, with -1 as the end, and one candidate has a
// node for each page of each of its ranges.
struct RangeLink {
    int cand;
    int next;
};
int s_page_head[kPages];
int s_page_tail[kPages];
RangeLink s_links[kRangeLinkCap];
u32 s_link_count;
bool s_range_overflow;

// The multiplication spreads nearby entries and the cut to 16 bits keeps the result inside the
// 65,536 slots, so probing runs on from the last slot to slot 0.
u32 probe_slot(u32 entry, u32 i) { return u16(entry * 0x9E3779B1u + i); }

bool range_fits_ram(u32 start, u32 length)
{
    // Comparing the length with the room left avoids adding start and length, which could
    // overflow. With 2 MiB of RAM, start 0x1FF000 leaves 0x1000 bytes: a length of 0x1000 fits and
    // 0x1004 doesn't.
    return (start & kIoBits) == 0 && length != 0 && length <= g_psx_ram_size - (start & g_psx_ram_mask);
}

void reset_range_index()
{
    // Filling with 0xFF bytes makes every int -1, the end mark of the lists.
    std::memset(s_page_head, 0xFF, sizeof s_page_head);
    std::memset(s_page_tail, 0xFF, sizeof s_page_tail);
    s_link_count = 0;
    s_range_overflow = false;
}

// Inserts candidate c into its entry's chain, ordered by flavour (newest first among equals).
void index_by_entry(int c)
{
    const u32 entry = g_cand[c].entry;
    for (u32 i = 0; i < kEntrySlots; ++i) {
        EntrySlot &slot = s_entry_index[probe_slot(entry, i)];
        if (slot.entry == entry) {
            int *link = &slot.first;
            // Stops at the first candidate whose flavour is not higher. Adding a 2 to a chain of
            // 3, 2, 1 gives 3, new 2, old 2, 1.
            while (*link >= 0 && g_cand[*link].flavour > g_cand[c].flavour)
                link = &g_cand[*link].next;
            g_cand[c].next = *link;
            *link = c;
            return;
        }
        // Entries aren't removed one by one, so the first empty slot proves that the entry isn't
        // in the index.
        if (slot.entry == 0) {
            slot = {entry, c};
            g_cand[c].next = -1;
            return;
        }
    }
    g_cand[c].next = -1; // a full index leaves the candidate unreachable by entry
}

void link_range_pages(int c)
{
    const Candidate &cand = g_cand[c];
    for (u32 r = 0; r < cand.range_count && !s_range_overflow; ++r) {
        const u32 start = cand.range_start[r];
        if (start >= kRamLimit)
            continue;
        const u32 first = start >> kPageShift;
        // The last byte decides the last page: start 0x1000 with length 0x1000 ends at 0x1FFF and
        // stays in page 1. The 64-bit sum can't wrap, and a length of 0 still gets the page of its
        // start.
        u64 last = (u64(start) + (cand.range_len[r] != 0 ? cand.range_len[r] - 1 : 0)) >> kPageShift;
        if (last > kPages - 1)
            last = kPages - 1;
        for (u32 page = first; page <= last; ++page) {
            if (s_link_count >= kRangeLinkCap) {
                // From here on the page lists are incomplete and stay so until the reset. Whoever
                // walks them has to ask range_index_overflowed before taking a missing link as
                // proof that no candidate covers a page.
                s_range_overflow = true;
                break;
            }
            const int link = int(s_link_count++);
            s_links[link] = {c, -1};
            if (s_page_tail[page] >= 0)
                s_links[s_page_tail[page]].next = link;
            else
                s_page_head[page] = link;
            // Appending at the tail keeps each page's list in order of registration.
            s_page_tail[page] = link;
        }
    }
}

} // namespace

u32 ranges_pagegen_sum(const u32 *starts, const u32 *lengths, u32 count)
{
    // The sum may wrap and leaves out ranges outside RAM, so it is good only for comparing with an
    // earlier sum over the same ranges.
    u32 sum = 0;
    for (u32 r = 0; r < count; ++r)
        if (range_fits_ram(starts[r], lengths[r]))
            sum += overlay_watch_pagegen_sum(starts[r] & g_psx_ram_mask & kPhysMask, lengths[r]);
    return sum;
}

bool ranges_live_crc(const u32 *starts, const u32 *lengths, u32 count, u32 *crc)
{
    const u8 *ram = memory_get_ram_ptr();
    u32 value = 0xFFFFFFFFu;
    for (u32 r = 0; r < count; ++r) {
        if (ram == nullptr || !range_fits_ram(starts[r], lengths[r]))
            return false;
        // One CRC runs through the ranges in the order given, so the same ranges in another order
        // give another value.
        value = crc32_update(value, ram + (starts[r] & g_psx_ram_mask & kPhysMask), lengths[r]);
    }
    *crc = ~value;
    return true;
}

bool ranges_match(const u32 *starts, const u32 *lengths, u32 count, u32 crc)
{
    // The cheap refusals come first: a range outside RAM or a different CRC ends the test before
    // the delay slots are looked at.
    u32 live = 0;
    return ranges_live_crc(starts, lengths, count, &live) && live == crc &&
           ranges_delay_slots_hashed(starts, lengths, count);
}

int entry_chain_head(u32 physical)
{
    for (u32 i = 0; i < kEntrySlots; ++i) {
        const EntrySlot &slot = s_entry_index[probe_slot(physical, i)];
        if (slot.entry == physical)
            return slot.first;
        if (slot.entry == 0)
            return -1;
    }
    return -1;
}

bool register_function(const ManFunc &f, int library, u8 flavour, OverlayFunctionFn fn)
{
    if (f.entry == 0 || f.range_count == 0)
        return false;
    if (g_cand_count >= OVERLAY_CAND_CAP)
        return false;
    if (!man_structurally_valid(&f))
        return false;
    // The refusals above come before the count moves, so a rejected function leaves the tables as
    // they were. From here registration succeeds, even when the code in RAM doesn't match.
    const int c = g_cand_count++;
    Candidate &cand = g_cand[c];
    std::memset(&cand, 0, sizeof cand);
    cand.entry = f.entry & kPhysMask;
    cand.fn = fn;
    cand.library = u16(library);
    // The segment bits are kept apart because entry and ranges are stored as physical addresses,
    // which is what both indexes look up.
    cand.segment = f.entry & kSegMask;
    cand.flavour = flavour;
    cand.range_count = f.range_count;
    for (u32 r = 0; r < f.range_count; ++r) {
        cand.range_start[r] = f.range_start[r] & kPhysMask;
        cand.range_len[r] = f.range_len[r];
        if (range_fits_ram(cand.range_start[r], cand.range_len[r]))
            overlay_watch_set_range(cand.range_start[r], cand.range_len[r]);
    }
    cand.crc = f.crc;
    // Taken before the bytes are hashed, so the generation kept with the candidate is not newer
    // than the verdict in state.
    cand.val_gen = ranges_pagegen_sum(cand.range_start, cand.range_len, cand.range_count);
    cand.state = ranges_match(cand.range_start, cand.range_len, cand.range_count, cand.crc) ? kValid : kStale;
    index_by_entry(c);
    overlay_exact_entry_set(cand.entry);
    link_range_pages(c);
    g_range_gen = g_range_gen == 0xFFFFFFFFu ? 1 : g_range_gen + 1;
    // A stale candidate stays indexed but isn't counted.
    if (cand.state == kValid)
        ++g_valid_count;
    return true;
}

// Candidates linked to the page of a physical address: the first link, then next_range_link.
int first_range_link(u32 physical) { return physical < kRamLimit ? s_page_head[physical >> kPageShift] : -1; }
// The link must come from first_range_link or an earlier next, and must not be -1, since it is
// used as an index without a test.
int range_link(int link, int *next)
{
    *next = s_links[link].next;
    return s_links[link].cand;
}
bool range_index_overflowed() { return s_range_overflow; }
u32 range_link_count() { return s_link_count; }

void reset_candidates()
{
    std::memset(s_entry_index, 0, sizeof s_entry_index);
    reset_range_index();
    // The old records stay in g_cand; register_function clears each one when it takes the place
    // again.
    g_cand_count = 0;
    g_valid_count = 0;
    g_range_gen = 1;
}

// The tables read as empty before the first reset.
[[maybe_unused]] const bool s_candidates_cleared = (reset_range_index(), true);

} // namespace overlay
