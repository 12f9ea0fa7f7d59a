// The execution words and bitmaps the machine reads (see core/exec_words.h), and the data-shard
// capture word of core/data_shards.h.
#include "core/exec_words.h"

#include "core/data_shards.h"

// Holds the zero-initialised storage for execution state that several tiers share, plus two
// readers that answer whether the interpreter runs and which PC a report should name.
u32 g_exec_phase = 0;
u32 g_dirty_interp_active = 0;
int g_psx_dispatch_depth = 0;
int g_precise_mode = 0;
int g_psx_call_bail = 0;
u32 g_dirty_safe_resume_pc = 0;
u32 g_cosim_dirty_pump_site = 0;
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int g_call_unit_depth = 0;

u32 g_dirty_interp_pc = 0;

int dirty_ram_interp_is_active(void) { return static_cast<int>(g_dirty_interp_active); }

u32 psx_exec_report_pc(u32 cpu_pc)
{
    // In phase 1 with 0x80010008 stored here, the answer is 0x80010008 whatever cpu_pc holds; in
    // phase 3 it is cpu_pc.
    const u32 live = __atomic_load_n(&g_dirty_interp_pc, __ATOMIC_RELAXED);
    const bool interpreting = __atomic_load_n(&g_exec_phase, __ATOMIC_RELAXED) == 1u;
    return interpreting && live != 0 ? live : cpu_pc;
}

// Example of the indexing: the guest word at physical 0x10084 has its mark in bit 1 of word 513.
u32 g_dirty_ram_exec_pc_bitmap[PSX_DISPATCH_BITMAP_WORDS];
u32 g_dirty_ram_exec_page_bitmap[PSX_EXEC_PAGE_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DISPATCH_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_seg_bitmap[3][PSX_DISPATCH_BITMAP_WORDS];
u32 g_dirty_ram_dispatch_page_bitmap[PSX_EXEC_PAGE_BITMAP_WORDS];

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
u32 g_ls_shadow_mmio_watch = 0;

u32 g_ds_recording = 0;
