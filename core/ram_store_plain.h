// The plain guest store to RAM: no layer between the CPU and memory (overlay cycle flush, render
// pass, lockstep, recording, last-store tracking, DMA execution, a host store), the cache not
// isolated, no word filter or watch, above the low 16 bytes and on a page whose structures need
// nothing but the clearing of its executed-code marks. The interpreter takes it inline before the
// bus's store function, which would do the same; nothing it calls can arm an interpreter hook or
// change how cycles are charged.
#ifndef PSX_RAM_STORE_PLAIN_H
#define PSX_RAM_STORE_PLAIN_H

#include "core/core_hooks.h"
#include "core/data_shards.h"
#include "core/debug_words.h"
#include "core/dma.h"
#include "core/exec_words.h"
#include "core/memory_internal.h"
#include "core/psx_cycles.h"
#include "input/card_data_writes.h"

// Host stores under way (the bus's own writes on the guest's behalf).
extern int g_mem_host_store_depth;

// Stores `size` bytes (1, 2 or 4, aligned) of value at address as the full bus path would when the
// store is plain, and answers true; false, with nothing done, otherwise.
inline __attribute__((always_inline)) bool ram_store_plain(u32 address, u32 value, u32 size)
{
    const u32 phys = address & 0x1FFFFFFFu;
    const u32 p = phys & g_psx_ram_mask;
    // The page test first. A page that only holds executed code loses its marks here, as the bus
    // would clear them; a watched page is left to the bus's function.
    const bool quiet = dirty_ram_store_quiet(p);
    const u32 exec_page = quiet ? PSX_RAM_PAGES : dirty_ram_store_exec_only_page(p);
    if (!quiet && exec_page == PSX_RAM_PAGES)
        return false;
    const u32 layers = static_cast<u32>(g_overlay_flush_pending_cycles != nullptr) |
                       static_cast<u32>(g_psx_render_pass_active) | static_cast<u32>(g_ls_mode) | g_ds_recording |
                       static_cast<u32>(g_psx_track_last_store) | g_dma_exec_depth |
                       static_cast<u32>(g_mem_host_store_depth);
    if (layers != 0 || address >= kKseg2Base || (phys & 0x1F800000u) != 0)
        return false;
    if (g_mem_sr_ptr && (*g_mem_sr_ptr & 0x10000u))
        return false;
    if (p < 16 || (size == 4 && (value == 0x2000u || p == PSX_WATCHED_WORD_PHYS)))
        return false;
    ++g_guest_store_count;
    hook_parity_trace_note_write(p, size, g_debug_last_store_pc);
    card_data_writes_check(p, value, size);
    if (exec_page != PSX_RAM_PAGES)
        dirty_ram_clear_exec_page(exec_page);
    mem_store_bytes(g_mem_ram, p, size, PSX_RAM_BUFFER_BYTES, value);
    return true;
}

#endif
