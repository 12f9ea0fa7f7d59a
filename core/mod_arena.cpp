// Bump-allocated guest memory for mods, reachable by guest code, DMA and the GPU through ordinary
// addresses, carried by save states, and journaled page by page while a render pass may undo it.
#include "core/mod_arena.h"

#include <cstdlib>
#include <cstring>

#include "core/memory_internal.h"
#include "core/psx_cycles.h"
#include "core/psx_hash.h"
#include "core/psx_le.h"
#include "core/state_check.h"

// Two fixed host arrays back the mod and GPU-DMA arenas, and the used counter of an arena is both
// its bump pointer and the bound for resolving, hashing and snapshots. Allocation hands out guest
// addresses, which the resolvers turn back into host pointers from their physical form.
// Render-pass stores take the journaling resolver, which copies the touched pages before it
// returns a pointer, so that rollback can put them back. A snapshot restores contents, not
// allocations: the session must already have the same used counts.
u64 g_rp_mod_journal_pages = 0;

constexpr u32 kPageShift = 12;
constexpr u32 kPageBytes = 1u << kPageShift;
constexpr u32 kModArenaPages = PSX_MOD_ARENA_BYTES >> kPageShift;
constexpr u32 kGpuArenaPages = PSX_GPU_DMA_ARENA_BYTES >> kPageShift;
// One bit space covers both arenas: bits 0 to 255 are the mod arena's pages and 256 to 2303 the
// GPU arena's, 72 words in total.
constexpr u32 kJournalBits = kModArenaPages + kGpuArenaPages;
constexpr u32 kJournalInitialCapacity = 64;
constexpr u32 kSnapshotVersion = 1;
constexpr u32 kSnapshotHeaderBytes = 16;
constexpr u64 kFnvBasis = 0x14650FB0739D0383ull;

static u8 s_mod_arena[PSX_MOD_ARENA_BYTES];
static u8 s_gpu_arena[PSX_GPU_DMA_ARENA_BYTES];
static u32 s_mod_used = 0;
static u32 s_gpu_used = 0;

struct JournalEntry {
    u8 *page;
    u32 bit;
    u8 copy[kPageBytes];
};

// Plain malloc'd storage: render passes unwind by longjmp, so nothing here may need a destructor.
static JournalEntry *s_journal = nullptr;
static u32 s_journal_count = 0;
static u32 s_journal_capacity = 0;
static u32 s_journal_bits[kJournalBits / 32];

static u32 bump_alloc(u8 *arena, u32 capacity, u32 *used, u32 guest_base, u32 length, u32 alignment)
{
    // The power-of-two test lets an alignment of 0 through, to become 1 below. Failure returns 0
    // and leaves the counter unchanged.
    if (length == 0 || alignment > kPageBytes || (alignment & (alignment - 1)) != 0)
        return 0;
    if (alignment == 0)
        alignment = 1;
    // With 5 bytes used and alignment 16 the block starts at 16, and a length of 8 leaves 24 used.
    // The 64-bit sum keeps a huge length from wrapping past the capacity test.
    u64 start = (static_cast<u64>(*used) + alignment - 1) & ~static_cast<u64>(alignment - 1);
    if (start + length > capacity)
        return 0;
    std::memset(arena + start, 0, length);
    *used = static_cast<u32>(start + length);
    return guest_base + static_cast<u32>(start);
}

u32 psx_mod_memory_alloc(u32 length, u32 alignment)
{
    // This base is the KSEG0 view of PSX_MOD_ARENA_PHYS: masked with 0x1FFFFFFF it gives
    // 0x1F000000, the form the resolvers compare.
    return bump_alloc(s_mod_arena, PSX_MOD_ARENA_BYTES, &s_mod_used, 0x9F000000u, length, alignment);
}

u32 psx_mod_gpu_dma_memory_alloc(u32 length, u32 alignment)
{
    return bump_alloc(s_gpu_arena, PSX_GPU_DMA_ARENA_BYTES, &s_gpu_used, 0x80800000u, length, alignment);
}

static int inside_used(u32 phys, u32 length, u32 base, u32 used)
{
    // Arena bytes not yet allocated count as outside. The end is computed in 64 bits, so a range
    // near the top of the address space cannot wrap into the arena.
    return phys >= base && static_cast<u64>(phys) + length <= static_cast<u64>(base) + used;
}

int psx_mod_gpu_dma_memory_contains(u32 address, u32 length)
{
    return length > 0 && inside_used(address & 0x1FFFFFFFu, length, PSX_GPU_DMA_ARENA_PHYS, s_gpu_used);
}

u32 psx_mod_gpu_dma_resolve_address(u32 address)
{
    // Keeps a word-aligned 24-bit address, which drops the segment bits: 0x80800010 becomes
    // 0x800010.
    u32 phys = address & 0xFFFFFCu;
    if (inside_used(phys, 4, PSX_GPU_DMA_ARENA_PHYS, s_gpu_used))
        return phys;
    // An address outside the allocated GPU arena folds back into RAM, so 0x800010 loses its 8 MiB
    // bit here.
    return phys & g_psx_ram_mask & 0x7FFFFFu;
}

u32 psx_gpu_packet_key(u32 address) { return psx_mod_gpu_dma_resolve_address(address & 0x1FFFFFFCu); }

u8 *mod_arena_resolve(u32 phys, u32 size)
{
    if (inside_used(phys, size, PSX_MOD_ARENA_PHYS, s_mod_used))
        return s_mod_arena + (phys - PSX_MOD_ARENA_PHYS);
    if (inside_used(phys, size, PSX_GPU_DMA_ARENA_PHYS, s_gpu_used))
        return s_gpu_arena + (phys - PSX_GPU_DMA_ARENA_PHYS);
    return nullptr;
}

u8 *mod_arena_resolve_for_render_pass_store(u32 phys, u32 size, int *journal_failed)
{
    *journal_failed = 0;
    u8 *p = mod_arena_resolve(phys, size);
    if (!p)
        return nullptr;
    // The range is already known to lie in one arena, and the mod arena is the higher one, so a
    // single comparison tells them apart.
    int ok = phys >= PSX_MOD_ARENA_PHYS
                 ? rp_mod_journal(s_mod_arena, 0, phys - PSX_MOD_ARENA_PHYS, size)
                 : rp_mod_journal(s_gpu_arena, kModArenaPages, phys - PSX_GPU_DMA_ARENA_PHYS, size);
    if (!ok) {
        *journal_failed = 1;
        return nullptr;
    }
    return p;
}

// ---- Render-pass journal ----

static int journal_grow(void)
{
    u32 capacity = s_journal_capacity ? s_journal_capacity * 2 : kJournalInitialCapacity;
    // The block may move, so no entry reference may be held across a growth. On failure the old
    // block and its entries stay valid.
    void *grown = std::realloc(s_journal, static_cast<size_t>(capacity) * sizeof(JournalEntry));
    if (!grown)
        return 0;
    s_journal = static_cast<JournalEntry *>(grown);
    s_journal_capacity = capacity;
    return 1;
}

int rp_mod_journal(u8 *arena_base, u32 bit_base, u32 offset, u32 length)
{
    if (length == 0)
        return 1;
    u32 first = offset >> kPageShift;
    // The last byte decides the last page: 4 bytes at offset 0x1FFE touch pages 1 and 2.
    u32 last = static_cast<u32>((static_cast<u64>(offset) + length - 1) >> kPageShift);
    for (u32 page = first; page <= last; ++page) {
        u32 bit = bit_base + page;
        // A page is copied at its first touch only; a second copy would hold data the pass had
        // already changed.
        if (s_journal_bits[bit >> 5] & (1u << (bit & 31)))
            continue;
        // Growth comes before the bit is set, otherwise a failed page would pass for saved on the
        // next store.
        if (s_journal_count == s_journal_capacity && !journal_grow())
            return 0;
        s_journal_bits[bit >> 5] |= 1u << (bit & 31);
        JournalEntry &e = s_journal[s_journal_count++];
        e.page = arena_base + (static_cast<size_t>(page) << kPageShift);
        e.bit = bit;
        std::memcpy(e.copy, e.page, kPageBytes);
        ++g_rp_mod_journal_pages;
    }
    return 1;
}

void render_pass_mod_arenas_rollback(void)
{
    while (s_journal_count > 0) {
        JournalEntry &e = s_journal[--s_journal_count];
        std::memcpy(e.page, e.copy, kPageBytes);
        // With its bit cleared the page can be journaled again by the next pass. The entry storage
        // is kept for reuse.
        s_journal_bits[e.bit >> 5] &= ~(1u << (e.bit & 31));
    }
}

u64 render_pass_mod_arenas_hash(void)
{
    return psx_fnv1a64(psx_fnv1a64(kFnvBasis, s_mod_arena, s_mod_used), s_gpu_arena, s_gpu_used);
}

// ---- Session ----

int psx_mod_memory_reset_session(void)
{
    if (g_psx_render_pass_active)
        return 0;
    // Empties the journal before the wipe, so that a later rollback cannot copy this session's
    // pages into the next one.
    render_pass_mod_arenas_rollback();
    std::memset(s_journal_bits, 0, sizeof s_journal_bits);
    std::memset(s_mod_arena, 0, sizeof s_mod_arena);
    std::memset(s_gpu_arena, 0, sizeof s_gpu_arena);
    s_mod_used = 0;
    s_gpu_used = 0;
    g_rp_mod_journal_pages = 0;
    return 1;
}

int psx_mod_memory_begin_session(int flag)
{
    if (g_psx_render_pass_active)
        return 0;
    return flag ? psx_mod_memory_reset_session() : 1;
}

// ---- State section ----



u32 psx_mod_memory_snapshot_bytes(void)
{
    if (s_mod_used == 0 && s_gpu_used == 0)
        return 0;
    return kSnapshotHeaderBytes + s_mod_used + s_gpu_used;
}

void psx_mod_memory_snapshot_write(u8 *buffer)
{
    if (!buffer || psx_mod_memory_snapshot_bytes() == 0)
        return;
    psx_le32_put(buffer, kSnapshotVersion);
    psx_le32_put(buffer + 4, PSX_GPU_DMA_ARENA_BYTES);
    psx_le32_put(buffer + 8, s_mod_used);
    psx_le32_put(buffer + 12, s_gpu_used);
    std::memcpy(buffer + kSnapshotHeaderBytes, s_mod_arena, s_mod_used);
    std::memcpy(buffer + kSnapshotHeaderBytes + s_mod_used, s_gpu_arena, s_gpu_used);
}

int psx_mod_memory_snapshot_validate(const u8 *buffer, u32 size)
{
    if (!buffer)
        return 0;
    psx_state::FieldCheck c("mod memory");
    // Returns at once on a wrong size, since the header reads below need 16 bytes. A session
    // without allocations expects 0 bytes and so rejects any section.
    if (!c.rule(size >= kSnapshotHeaderBytes && size == psx_mod_memory_snapshot_bytes(), "section",
                "of %u bytes is not this session's %u", size, psx_mod_memory_snapshot_bytes()))
        return 0;
    // The arenas' sizes are the session's: a state of another layout cannot be mapped onto them.
    c.rule(psx_le32_get(buffer) == kSnapshotVersion, "version", "%u is not %u", psx_le32_get(buffer), kSnapshotVersion);
    c.rule(psx_le32_get(buffer + 4) == PSX_GPU_DMA_ARENA_BYTES, "GPU arena size", "%u is not %u",
           psx_le32_get(buffer + 4), PSX_GPU_DMA_ARENA_BYTES);
    // The total size cannot show how the bytes divide: 0x100 and 0x200 used add up like 0x200 and
    // 0x100, but the copy would split them wrongly.
    c.rule(psx_le32_get(buffer + 8) == s_mod_used, "mod arena used", "%u is not this session's %u",
           psx_le32_get(buffer + 8), s_mod_used);
    c.rule(psx_le32_get(buffer + 12) == s_gpu_used, "GPU arena used", "%u is not this session's %u",
           psx_le32_get(buffer + 12), s_gpu_used);
    return c.ok();
}

int psx_mod_memory_snapshot_read(const u8 *buffer, u32 size)
{
    if (!psx_mod_memory_snapshot_validate(buffer, size))
        return 0;
    // Inside a pass the restore is itself a store, so both used parts are journaled before either
    // is overwritten.
    if (g_psx_render_pass_active &&
        (!rp_mod_journal(s_mod_arena, 0, 0, s_mod_used) || !rp_mod_journal(s_gpu_arena, kModArenaPages, 0, s_gpu_used)))
        return 0;
    std::memcpy(s_mod_arena, buffer + kSnapshotHeaderBytes, s_mod_used);
    std::memcpy(s_gpu_arena, buffer + kSnapshotHeaderBytes + s_mod_used, s_gpu_used);
    return 1;
}

u32 psx_mod_memory_layout_cookie(void)
{
    if (s_mod_used == 0 && s_gpu_used == 0)
        return 0;
    // Built from the used counts alone, so it changes with the allocations and not with what is
    // stored in them.
    return s_gpu_used ^ (s_mod_used * 16777619u) ^ 0x4D4F4402u;
}
