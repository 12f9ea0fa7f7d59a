// The preload record of the interpreter report: the fold of the dispatch PC table at game entry,
// after which the table counts only what runs once the game's own code has started.
#include "exec/interp_preload.h"

#include <cstring>

namespace {

constexpr u32 kPhysMask = 0x1FFFFFFFu;

int place_of(u32 pc, u32 kernel_end, u32 text_lo, u32 text_hi)
{
    const u32 phys = pc & kPhysMask;
    if (phys < kernel_end)
        return 0;
    if (phys >= text_lo && phys < text_hi)
        return 1;
    return 2;
}

} // namespace

void psx_interp_preload_counters(PsxInterpPreload *rec, const u64 run[PSX_INTERP_RUN_COUNTERS],
                                 const u64 miss[2 * PSX_INTERP_MISS_REASONS])
{
    if (rec == nullptr || rec->game_started)
        return;
    if (run != nullptr)
        std::memcpy(rec->run, run, sizeof rec->run);
    if (miss != nullptr)
        std::memcpy(rec->miss, miss, sizeof rec->miss);
}

void psx_interp_preload_close(DirtyRamPcEntry *table, u32 count, u32 kernel_end, u32 text_lo, u32 text_hi,
                              u64 frame, PsxInterpPreload *rec)
{
    if (rec == nullptr)
        return;
    for (u32 i = 0; table != nullptr && i < count; ++i) {
        DirtyRamPcEntry &e = table[i];
        if (e.pc == 0 || e.hits == 0)
            continue;
        const int place = place_of(e.pc, kernel_end, text_lo, text_hi);
        ++rec->addresses[place];
        rec->hits[place] += e.hits;
        rec->entries[place] += e.entries;
        e.hits = e.insns = e.entries = 0;
        e.occ_crc = 0;
        e.occ_ok = 0;
        e.ext_ra = 0;
    }
    rec->game_started = 1;
    rec->frame = frame;
}
