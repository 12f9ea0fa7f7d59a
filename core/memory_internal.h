// Storage of the memory module shared by its two files (storage/decode and the bus).
#ifndef PSX_MEMORY_INTERNAL_H
#define PSX_MEMORY_INTERNAL_H

#include "core/exec_words.h"
#include "core/memory.h"
#include "core/text_source_guard.h"

extern u8 g_mem_ram[PSX_RAM_BUFFER_BYTES];
extern u8 g_mem_scratchpad[PSX_SCRATCHPAD_BYTES];
extern u8 g_mem_bios[PSX_BIOS_ROM_BYTES];
extern u32 g_mem_control_regs[16];
extern u32 g_mem_ram_size_reg;
extern u32 g_mem_cache_control;
extern u32 *g_mem_sr_ptr;
extern u64 g_mem_kseg2_reads;
extern u64 g_mem_kseg2_writes;

enum MemRegion {
    MEM_RAM,
    MEM_ARENA,
    MEM_EXPANSION1,
    MEM_SCRATCHPAD,
    MEM_IO,
    MEM_BIOS,
    MEM_UNMAPPED,
};

constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kKseg2Base = 0xC0000000u;
constexpr u32 kExpansion1Base = 0x1F000000u;
constexpr u32 kExpansion1End = 0x1F800000u;
constexpr u32 kScratchpadBase = 0x1F800000u;
constexpr u32 kIoBase = 0x1F801000u;
constexpr u32 kIoEnd = 0x1F804000u;
constexpr u32 kBiosBase = 0x1FC00000u;

// Region of a non-KSEG2 access of `size` bytes at physical `phys` (already mirror-masked).
// Arena accesses come first, so a straddling access falls through to the region behind them.
MemRegion mem_region(u32 phys, u32 size, u8 **arena_ptr);

u32 mem_load_bytes(const u8 *base, u32 offset, u32 size, u32 limit);
// Bytes past `limit` (a misaligned access running off the end) are never touched.
void mem_store_bytes_edge(u8 *base, u32 offset, u32 size, u32 limit, u32 value);

// Inline because every guest store ends here: the in-bounds case is one copy, of a width known
// to the compiler so that it is a single move rather than a call to memcpy. Always: inside the
// interpreter's large loop the compiler would otherwise call one shared copy that tests the width.
static inline __attribute__((always_inline)) void mem_store_bytes(u8 *base, u32 offset, u32 size, u32 limit,
                                                                  u32 value)
{
    if (__builtin_expect(offset + size > limit, 0))
        mem_store_bytes_edge(base, offset, size, limit, value);
    else if (size == 4)
        __builtin_memcpy(base + offset, &value, 4);
    else if (size == 2)
        __builtin_memcpy(base + offset, &value, 2);
    else if (size == 1)
        base[offset] = (u8)value;
    else
        __builtin_memcpy(base + offset, &value, size);
}

// ---- The page bookkeeping of RAM stores (text_source_guard.cpp) ----

// Pages whose stores the page structures must see besides the executed ones (one bit per 4 KiB
// page): the kernel area, the pages of the registered text image and the watched overlay pages.
extern u32 g_dirty_store_watch_pages[PSX_PAGE_BITMAP_WORDS];

// What a store of `width` bytes at RAM offset p does to the dirty, text, execution and overlay
// page structures; each effect tests its own condition. dirty_ram_note_store is this behind the
// quiet test below.
void dirty_ram_note_store_effects(u32 p, u32 value, u32 width);

// The store effect on a page that holds executed code: its marks in the execution and dispatch
// planes and its executed-page bit are cleared.
void dirty_ram_clear_exec_page(u32 page);

// Inline because every guest store to RAM asks it: a store to a page that is neither watched nor
// executed has nothing to do (only the page of a store's first byte counts, as in the effects).
static inline bool dirty_ram_store_quiet(u32 p)
{
    const u32 page = p >> 12;
    if (page >= PSX_RAM_PAGES)
        return false;
    const u32 bits = g_dirty_store_watch_pages[page >> 5] | g_dirty_ram_exec_page_bitmap[page >> 5];
    return ((bits >> (page & 31)) & 1u) == 0;
}

// The page of RAM offset p when a store there has no effect but clearing its executed-code marks
// (a page holding executed code that nothing else watches), else PSX_RAM_PAGES.
static inline u32 dirty_ram_store_exec_only_page(u32 p)
{
    const u32 page = p >> 12;
    if (page >= PSX_RAM_PAGES || p >= g_psx_ram_size || ((g_dirty_store_watch_pages[page >> 5] >> (page & 31)) & 1u))
        return PSX_RAM_PAGES;
    return page;
}

#endif
