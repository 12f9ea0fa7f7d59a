// Where a render pass's guest stores go and which VRAM writes outside its rectangle it may make: RAM
// and scratchpad are written (the transaction puts them back), the few device writes a pass needs
// to draw go through, every other device write is dropped under a class the bus counts. No state
// of its own: the journal belongs to the caller.
#include <cstdlib>
#include <cstring>

#include "passes/present_passes.h"
#include "passes/render_pass.h"

namespace {

// The I/O window runs from kIoBase to kIoBase + kIoSpan inclusive, 0x1F801000 to 0x1F803FFF.
constexpr u32 kScratchpadBase = 0x1F800000u;
constexpr u32 kIoBase = 0x1F801000u;
constexpr u32 kIoSpan = 0x2FFFu;
// Negative, so it can never be mistaken for one of the drop classes, which count up from 0.
constexpr int kPass = -1;
constexpr int kDropSpu = 0, kDropCd = 1, kDropTimer = 2, kDropDma = 3, kDropGpu = 4, kDropOther = 5;
constexpr u64 kFreshVblanks = 24;

bool in_range(u32 address, u32 first, u32 last) { return address >= first && address <= last; }

// Little-endian bytes of value into area[offset ...], stopping at the area's end.
void store_clipped(u8 *area, u32 size, u32 offset, u32 value, u32 width)
{
    // The caller has checked offset itself; this bound matters for a store that starts inside and
    // runs over the end. With size 0x200000, a word at 0x1FFFFE writes its two low bytes and loses
    // the two high ones.
    for (u32 i = 0; i < width && offset + i < size; ++i)
        area[offset + i] = static_cast<u8>(value >> (8 * i));
}

// The command is the top byte of the word, so a narrower store cannot carry one and is dropped
// whatever its value. 0x04000002 passes, 0x05000000 is dropped.
int gp1_class(u32 value, u32 width)
{
    const u32 command = value >> 24;
    return width == 4 && (command == 0x04 || command == 0x10) ? kPass : kDropGpu;
}

// Shared edges count as inside: x = 10, w = 20 fits an outer span of x = 10, w = 20.
bool rect_inside(int x, int y, int w, int h, int ox, int oy, int ow, int oh)
{
    return x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
}

// Clips the rectangle to VRAM; false when nothing is left.
bool clip_to_vram(int vram_w, int vram_h, int *x, int *y, int *w, int *h)
{
    // Cutting off the left part shortens the width by the same amount: x = -10, w = 30 becomes x =
    // 0, w = 20. This has to come before the right edge is trimmed, which relies on the corrected
    // x.
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*x + *w > vram_w) *w = vram_w - *x;
    if (*y + *h > vram_h) *h = vram_h - *y;
    // A rectangle wholly outside ends with a size of zero or less: in a VRAM 1,024 wide, x = 1030
    // with w = 8 gives w = -6.
    return *w > 0 && *h > 0;
}

// One slot must cover the whole rectangle. An area covered only by two slots together is not found
// and gets saved again, which the order of the rollback allows for.
bool already_journaled(const RenderPassVramJournal *journal, int x, int y, int w, int h)
{
    for (int i = 0; i < journal->count; ++i)
        if (rect_inside(x, y, w, h, journal->x[i], journal->y[i], journal->w[i], journal->h[i])) return true;
    return false;
}

bool grow_slot(RenderPassVramJournal *journal, int slot, u64 pixels)
{
    // Capacities are in pixels and outlive a rollback, so a slot that was once large enough is
    // reused without allocating.
    if (journal->capacities[slot] >= pixels) return true;
    void *grown = std::realloc(journal->copies[slot], pixels * sizeof(u16));
    // A failed realloc leaves the old block alive, and the slot still holds its pointer and
    // capacity, so nothing leaks.
    if (!grown) return false;
    journal->copies[slot] = static_cast<u16 *>(grown);
    journal->capacities[slot] = pixels;
    return true;
}

} // namespace

// The first match wins, so the order matters: 0x1F8010A0-AF and 0x1F8010E0-F7 lie inside the wider
// DMA range tested after them and would be dropped if that test came first.
int render_pass_mmio_class(u32 address, u32 value, u32 width)
{
    if (address == 0x1F801810u) return width == 4 ? kPass : kDropGpu;
    if (address == 0x1F801814u) return gp1_class(value, width);
    if (in_range(address, 0x1F801070u, 0x1F801077u)) return kPass;
    if (in_range(address, 0x1F8010A0u, 0x1F8010AFu)) return kPass;
    if (in_range(address, 0x1F8010E0u, 0x1F8010F7u)) return kPass;
    if (in_range(address, 0x1F801080u, 0x1F8010FFu)) return kDropDma;
    if (in_range(address, 0x1F801C00u, 0x1F801FFFu)) return kDropSpu;
    if (in_range(address, 0x1F801800u, 0x1F801803u)) return kDropCd;
    if (in_range(address, 0x1F801100u, 0x1F80112Fu)) return kDropTimer;
    return kDropOther;
}

int render_pass_store_to(const RenderPassStoreDesc *desc, u32 address, u32 value, u32 width)
{
    // Addresses from 0xC0000000 up must go before the segment bits are masked off, or they would
    // alias RAM and devices. They are dropped even when desc->isolated is set.
    if (address > 0xBFFFFFFFu) return kDropOther;
    // An isolated store counts as done but changes neither memory nor a device.
    if (desc->isolated) return kPass;
    u32 physical = address & 0x1FFFFFFFu;
    // Folds the mirrors of RAM in the low 8 MB of a segment, which needs a power-of-two ram_size.
    // With 0x200000 bytes, 0x80200010 becomes physical 0x00200010 and then 0x10.
    if ((address & 0x1F800000u) == 0) physical &= desc->ram_size - 1;
    if (physical < desc->ram_size) {
        store_clipped(desc->ram, desc->ram_size, physical, value, width);
        return kPass;
    }
    if (desc->scratchpad && physical >= kScratchpadBase && physical - kScratchpadBase < desc->scratchpad_size) {
        store_clipped(desc->scratchpad, desc->scratchpad_size, physical - kScratchpadBase, value, width);
        return kPass;
    }
    // The subtraction is unsigned, so an address below kIoBase wraps to a huge value and this one
    // test covers both ends.
    if (physical - kIoBase > kIoSpan) return kDropOther;
    const int drop = render_pass_mmio_class(physical, value, width);
    if (drop != kPass) return drop;
    desc->io_sink(physical, value, width);
    return kPass;
}

// Answers 0 when nothing has to be saved, 1 when the rectangle now in x, y, w, h must be journaled
// before the write, and 2 when it reaches outside the pass and cannot be journaled. The rectangle
// is clipped in place, so the caller may find it changed.
int render_pass_vram_policy(const RenderPassVramJournal *journal, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int allow_journal, int *x, int *y, int *w, int *h)
{
    if (*w <= 0 || *h <= 0) return 0;
    if (!clip_to_vram(vram_w, vram_h, x, y, w, h)) return 0;
    if (rect_inside(*x, *y, *w, *h, pass_x, pass_y, pass_w, pass_h)) return 0;
    if (!allow_journal) return 2;
    if (already_journaled(journal, *x, *y, *w, *h)) return 0;
    if (journal->count >= RENDER_PASS_JOURNAL_SLOTS) return 2;
    // The last free slot takes all of VRAM. Every later write then lies inside a journaled
    // rectangle, so a pass with many scattered writes does not run out of slots.
    if (journal->count == RENDER_PASS_JOURNAL_SLOTS - 1) {
        *x = 0;
        *y = 0;
        *w = vram_w;
        *h = vram_h;
    }
    return 1;
}

// Must run before the write it protects, with a rectangle already clipped to VRAM. The count rises
// only after the copy is complete, so a failure (-1) adds no slot for the rollback to read.
int render_pass_journal_add(RenderPassVramJournal *journal, u16 *vram, int stride, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || journal->count >= RENDER_PASS_JOURNAL_SLOTS) return -1;
    const int slot = journal->count;
    if (!grow_slot(journal, slot, static_cast<u64>(w) * static_cast<u64>(h))) return -1;
    // The copy is packed, w pixels to a row, while VRAM rows are stride pixels apart; the rollback
    // uses the same layout.
    for (int row = 0; row < h; ++row)
        std::memcpy(journal->copies[slot] + static_cast<size_t>(row) * w,
                    vram + static_cast<size_t>(y + row) * stride + x, static_cast<size_t>(w) * sizeof(u16));
    journal->x[slot] = x;
    journal->y[slot] = y;
    journal->w[slot] = w;
    journal->h[slot] = h;
    journal->count = slot + 1;
    return slot;
}

void render_pass_journal_rollback(RenderPassVramJournal *journal, u16 *vram, int stride)
{
    // Newest first, because slots may overlap and a later one may hold pixels the pass had already
    // changed. If slot 0 saved 5 and slot 1 saved 7 for the same pixel, it goes to 7 and then back
    // to 5.
    for (int slot = journal->count - 1; slot >= 0; --slot) {
        const int w = journal->w[slot];
        for (int row = 0; row < journal->h[slot]; ++row)
            std::memcpy(vram + static_cast<size_t>(journal->y[slot] + row) * stride + journal->x[slot],
                        journal->copies[slot] + static_cast<size_t>(row) * w, static_cast<size_t>(w) * sizeof(u16));
    }
    journal->count = 0;
}

void render_pass_journal_free(RenderPassVramJournal *journal)
{
    // Walks all slots rather than count, since a rolled-back journal still owns its buffers.
    // Clearing pointers and capacities lets the journal be used or freed again.
    for (int slot = 0; slot < RENDER_PASS_JOURNAL_SLOTS; ++slot) {
        std::free(journal->copies[slot]);
        journal->copies[slot] = nullptr;
        journal->capacities[slot] = 0;
    }
    journal->count = 0;
}

int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 now_cycle, u32 vblank_cycles)
{
    // The first test keeps the subtraction from wrapping when the pair is stamped later than now.
    // The limit is inclusive: at 1,000 cycles per vblank, an age of 24,000 is fresh and 24,001 is
    // not.
    return now_cycle >= pair_cycle && now_cycle - pair_cycle <= kFreshVblanks * vblank_cycles;
}
