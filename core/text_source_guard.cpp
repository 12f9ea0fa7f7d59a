// Code validity of RAM pages: which pages need the dispatch fallback (dirty), whether the game's
// text still matches the image it was compiled from, and stores into loaded overlay code.
#include "core/text_source_guard.h"

#include <cstdlib>
#include <cstring>

#include "core/core_hooks.h"
#include "core/exec_words.h"
#include "core/kernel_bless.h"
#include "core/memory_internal.h"
#include "core/zero_fill.h"
#include "disc/crc32.h"

u32 g_dirty_ram_code_gen = 0;
// A game's own values replace these at start; until then code from 0x98000 up counts as overlay
// code and the text image starts at the end of the kernel area.
u32 g_text_image_lo = 0x10000u;
u32 g_overlay_region_floor = 0x98000u;

constexpr u32 kPageShift = 12;
constexpr u32 kPageBytes = 1u << kPageShift;
constexpr u32 kKernelAreaEnd = 0xFFFFu;
constexpr u32 kShellWindowLo = 0x30000u;
constexpr u32 kShellWindowHi = 0x5AFFFu;
constexpr u32 kNativeCompareBytes = 256;
// One bit per guest word: a 4 KiB page is 1,024 bits, 32 words of a dispatch bitmap.
constexpr u32 kBitmapWordsPerPage = kPageBytes / 4 / 32;

// Page n is bit n & 31 of word n >> 5, so the 64 words cover 2,048 pages, or 8 MiB.
static u32 s_dirty_pages[PSX_PAGE_BITMAP_WORDS];
// Set when a store or a restore leaves bytes that differ from the image. Storing the old bytes
// back does not clear it, so it only asks for a comparison and does not prove a difference.
static u32 s_text_modified[PSX_PAGE_BITMAP_WORDS];
// Set when a comparison at a native entry has failed; dirty_ram_text_native_ok then refuses the
// page without comparing again.
static u32 s_text_diverged[PSX_PAGE_BITMAP_WORDS];
// Set when the image itself fails the page checksums, so comparing RAM with the image would prove
// nothing about the compiled code.
static u32 s_text_foreign[PSX_PAGE_BITMAP_WORDS];
static u32 s_overlay_watch[PSX_PAGE_BITMAP_WORDS];
static u32 s_overlay_pagegen[PSX_RAM_PAGES];

// Pages whose stores the bookkeeping must see besides the executed ones: the kernel area (pages
// 0-15, always), the text image's pages and the watched overlay pages.
u32 g_dirty_store_watch_pages[PSX_PAGE_BITMAP_WORDS] = {0xFFFFu};

// Borrowed from the caller of dirty_ram_register_text_image and not copied. It must stay alive and
// writable, since dirty_ram_text_bless writes into it. The image covers [s_text_lo, s_text_hi).
static u8 *s_text_image = nullptr;
static u32 s_text_lo = 0;
static u32 s_text_hi = 0;
static u32 s_foreign_pages = 0;
static u64 s_native_blocked = 0;
static u32 s_diverged_pages = 0;
static u64 s_exact_mismatches = 0;
static PsxTextMismatch s_last_mismatch;

static int s_force_interp = -1;
static int s_shellwin_interp = -1;

static int env_switch_on(const char *name, int *cache)
{
    // A negative cache means not read yet. The environment is read once, so later changes have no
    // effect; unset, empty or a leading '0' means off.
    if (*cache < 0) {
        const char *v = std::getenv(name);
        *cache = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return *cache;
}

static int force_interp(void) { return env_switch_on("PSX_FORCE_INTERP", &s_force_interp); }
static int shellwin_interp(void) { return env_switch_on("PSX_SHELLWIN_INTERP", &s_shellwin_interp); }

static inline int bit_test(const u32 *bitmap, u32 page) { return (bitmap[page >> 5] >> (page & 31)) & 1u; }
static inline void bit_set(u32 *bitmap, u32 page) { bitmap[page >> 5] |= 1u << (page & 31); }
static inline void bit_clear(u32 *bitmap, u32 page) { bitmap[page >> 5] &= ~(1u << (page & 31)); }

static int page_holds_text(u32 page)
{
    // Overlap of two half-open ranges, so a page that the text only partly fills counts too.
    return s_text_image && s_text_hi > (page << kPageShift) && s_text_lo < ((page + 1) << kPageShift);
}

// Derives the bit from all its reasons instead of just setting or clearing it, so that ending an
// overlay watch does not stop the watching of a page that also holds text.
static void store_watch_refresh(u32 page)
{
    if (page <= (kKernelAreaEnd >> kPageShift) || page_holds_text(page) || bit_test(s_overlay_watch, page))
        bit_set(g_dirty_store_watch_pages, page);
    else
        bit_clear(g_dirty_store_watch_pages, page);
}

static void store_watch_refresh_all(void)
{
    for (u32 page = 0; page < PSX_RAM_PAGES; ++page)
        store_watch_refresh(page);
}

// Pages [first, last] of [address, address + length - 1] clamped to the RAM end; false when empty.
static int page_span(u32 address, u32 length, u32 *first, u32 *last)
{
    if (length == 0 || address >= g_psx_ram_size)
        return 0;
    // The sum is taken in 64 bits so that it cannot wrap. With 2 MiB of RAM, address 0x1FF000 and
    // length 0x2000 end at 0x200FFF, which is clamped to 0x1FFFFF, leaving page 511 alone.
    u64 end = static_cast<u64>(address) + length - 1;
    if (end >= g_psx_ram_size)
        end = g_psx_ram_size - 1;
    *first = address >> kPageShift;
    *last = static_cast<u32>(end >> kPageShift);
    return 1;
}

// ---- Dirty pages ----

int dirty_ram_is_dirty(u32 address)
{
    // Address rules come before the bitmap: with a floor of 0x98000, code there is dirty even if
    // its page bit is clear, and so is anything between the kernel area and g_text_image_lo.
    // Clearing bits cannot make such addresses clean.
    u32 p = psx_ram_offset(address);
    if (p >= g_psx_ram_size)
        return 0;
    // The kernel area is exempt from the forced mode and still goes by its page bits.
    if (force_interp() && p > 0xFFFFu)
        return 1;
    if (shellwin_interp() && p >= kShellWindowLo && p <= kShellWindowHi)
        return 1;
    // A floor of 0 means the game has no overlay region.
    if ((g_overlay_region_floor && p >= g_overlay_region_floor) || (p > 0xFFFFu && p < g_text_image_lo))
        return 1;
    return bit_test(s_dirty_pages, p >> kPageShift);
}

void dirty_ram_mark_executable_range(u32 address, u32 length)
{
    u32 first, last;
    if (!page_span(psx_ram_offset(address), length, &first, &last))
        return;
    for (u32 page = first; page <= last; ++page)
        bit_set(s_dirty_pages, page);
    // Counts up even if all the bits were already set; the number tells that something may have
    // changed, not that it did.
    ++g_dirty_ram_code_gen;
}

void dirty_ram_clear_image_baseline(void)
{
    // A floor at or below the end of the kernel area, including 0 for no overlay region, leaves
    // nothing to clear.
    if (g_overlay_region_floor <= 0x10000u)
        return;
    u32 lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    u32 hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    // Works in whole pages: from 0x10000 to 0x98000 it clears pages 0x10 to 0x97. A page that
    // starts below the upper bound is cleared entirely, even if the bound falls inside it.
    for (u32 page = lo >> kPageShift; (page << kPageShift) < hi; ++page)
        bit_clear(s_dirty_pages, page);
    ++g_dirty_ram_code_gen;
}

u32 dirty_ram_get_bitmap(void) { return s_dirty_pages[0]; }

u32 dirty_ram_get_bitmap_word(u32 index) { return index < PSX_PAGE_BITMAP_WORDS ? s_dirty_pages[index] : 0; }

// Rounded up to whole words: 2 MiB is 512 pages, or 16 words.
u32 dirty_ram_get_bitmap_word_count(void) { return ((g_psx_ram_size >> kPageShift) + 31) >> 5; }

void dirty_ram_set_bitmap_words(const u32 *words, u32 count)
{
    // Clearing first leaves pages beyond a short input clean; a null input leaves every page
    // clean.
    std::memset(s_dirty_pages, 0, sizeof s_dirty_pages);
    u32 n = dirty_ram_get_bitmap_word_count();
    if (count < n)
        n = count;
    if (words)
        std::memcpy(s_dirty_pages, words, n * sizeof(u32));
    ++g_dirty_ram_code_gen;
}

// Keeps the registered text image and its foreign marks, which describe the image and not the RAM
// contents. The marks that depend on RAM or on execution are dropped.
void dirty_ram_reset_for_boot(void)
{
    s_diverged_pages = 0;
    std::memset(s_dirty_pages, 0, sizeof s_dirty_pages);
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    std::memset(s_overlay_watch, 0, sizeof s_overlay_watch);
    std::memset(s_overlay_pagegen, 0, sizeof s_overlay_pagegen);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    // The mark planes are large and mostly never written: their untouched pages stay untouched.
    psx_zero_fill(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    psx_zero_fill(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    psx_zero_fill(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_dispatch_page_bitmap, 0, sizeof g_dirty_ram_dispatch_page_bitmap);
    // Must follow the clearing of the overlay watch, which it reads; otherwise pages no longer
    // watched would keep their store bits.
    store_watch_refresh_all();
    ++g_dirty_ram_code_gen;
}

// ---- Text tracking ----

void dirty_ram_register_text_image(u32 lo, u8 *bytes, u32 length)
{
    if (!bytes || length == 0 || lo >= g_psx_ram_size)
        return;
    // Limiting the length to the room left keeps s_text_hi within RAM, which the later comparisons
    // rely on when they index RAM by text address.
    u32 room = g_psx_ram_size - lo;
    s_text_image = bytes;
    s_text_lo = lo;
    s_text_hi = lo + (length < room ? length : room);
    // Needs the new image and bounds in place, because page_holds_text reads them.
    store_watch_refresh_all();
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    // Foreign marks of the previous image go as well, so dirty_ram_text_note_source_image has to
    // run after the registration, not before.
    std::memset(s_text_foreign, 0, sizeof s_text_foreign);
    s_foreign_pages = 0;
    s_native_blocked = 0;
    s_diverged_pages = 0;
    s_exact_mismatches = 0;
    std::memset(&s_last_mismatch, 0, sizeof s_last_mismatch);
}

int dirty_ram_text_image_registered(void) { return s_text_image != nullptr; }

int dirty_ram_text_image_range(u32 *out_lo, u32 *out_hi)
{
    if (out_lo)
        *out_lo = s_text_lo;
    if (out_hi)
        *out_hi = s_text_hi;
    return s_text_image != nullptr;
}

// Marks each page whose bytes do not match the checksums and returns how many were newly marked.
// Pages already set or beyond the bitmap are not counted. The first-page output is written only
// when something is marked, so the caller must initialise it.
u32 psx_text_source_mismatch(const u8 *bytes, u32 address, u32 length, const u32 *page_crcs, u32 crc_count,
                             u32 source_address, u32 source_length, u32 *bitmap, u32 bitmap_words,
                             u32 *out_first_page)
{
    u32 marked = 0;
    auto mark = [&](u32 addr) {
        u32 page = addr >> kPageShift;
        if (page >= bitmap_words * 32 || bit_test(bitmap, page))
            return;
        bit_set(bitmap, page);
        if (marked++ == 0 && out_first_page)
            *out_first_page = addr & ~(kPageBytes - 1);
    };
    // With different start addresses the checksums do not line up with the bytes, so every page
    // the bytes touch is marked without computing any.
    if (address != source_address) {
        for (u64 a = address & ~(kPageBytes - 1); a < static_cast<u64>(address) + length; a += kPageBytes)
            mark(static_cast<u32>(a));
        return marked;
    }
    u32 chunk_start = source_address;
    const u64 source_end = static_cast<u64>(source_address) + source_length;
    for (u32 i = 0; i < crc_count && chunk_start < source_end; ++i) {
        // Chunks end at page boundaries, with one checksum each: a source at 0x10800 of length
        // 0x1000 gives 0x10800..0x10FFF and 0x11000..0x117FF.
        u64 next_page = (static_cast<u64>(chunk_start) | (kPageBytes - 1)) + 1;
        u32 chunk_end = static_cast<u32>(next_page < source_end ? next_page : source_end);
        u32 rel = chunk_start - address;
        // The length test comes first so that a chunk reaching past the supplied bytes is marked
        // without being read.
        if (static_cast<u64>(chunk_end) - address > length ||
            crc32_compute(bytes + rel, chunk_end - chunk_start) != page_crcs[i])
            mark(chunk_start);
        chunk_start = chunk_end;
    }
    return marked;
}

u32 dirty_ram_text_note_source_image(const u8 *bytes, u32 address, u32 length, const u32 *page_crcs,
                                     u32 crc_count, u32 source_address, u32 source_length,
                                     u32 *out_first_foreign_page)
{
    // Old marks are dropped before the address is checked, so a call with an address outside RAM
    // leaves no page foreign.
    std::memset(s_text_foreign, 0, sizeof s_text_foreign);
    s_foreign_pages = 0;
    u32 p = psx_ram_offset(address);
    if (p >= g_psx_ram_size)
        return 0;
    if (length > g_psx_ram_size - p)
        length = g_psx_ram_size - p;
    s_foreign_pages = psx_text_source_mismatch(bytes, p, length, page_crcs, crc_count, psx_ram_offset(source_address),
                                               source_length, s_text_foreign, PSX_PAGE_BITMAP_WORDS,
                                               out_first_foreign_page);
    return s_foreign_pages;
}

void dirty_ram_text_bless(u32 address, const u8 *bytes, u32 length)
{
    if (!s_text_image || !bytes)
        return;
    // Only the overlap with the text is taken. For text from 0x10000, an input at 0xF000 of length
    // 0x2000 skips its first 0x1000 bytes and updates 0x10000..0x10FFF.
    u64 lo = address > s_text_lo ? address : s_text_lo;
    u64 hi = static_cast<u64>(address) + length;
    if (hi > s_text_hi)
        hi = s_text_hi;
    if (lo >= hi)
        return;
    u8 *image = s_text_image + (lo - s_text_lo);
    const u8 *src = bytes + (lo - address);
    u32 n = static_cast<u32>(hi - lo);
    if (std::memcmp(image, src, n) == 0)
        return;
    std::memcpy(image, src, n);
    // The image has changed, so an earlier failed comparison no longer counts. The modified bits
    // stay, which makes the next native entry compare against the new bytes.
    for (u64 page = lo >> kPageShift; page <= (hi - 1) >> kPageShift; ++page)
        bit_clear(s_text_diverged, static_cast<u32>(page));
}

// Compares up to 256 bytes from p (not beyond the image end) with the image; a difference marks
// the page diverged for good.
static int text_matches_from(u32 p)
{
    // The caller guarantees that p lies inside the text, otherwise the subtraction would wrap. The
    // window may run into the next page: from 0x10F80 it reaches 0x1107F, yet a difference there
    // marks the page of p.
    u32 n = s_text_hi - p < kNativeCompareBytes ? s_text_hi - p : kNativeCompareBytes;
    if (std::memcmp(g_mem_ram + p, s_text_image + (p - s_text_lo), n) == 0)
        return 1;
    bit_set(s_text_diverged, p >> kPageShift);
    ++s_diverged_pages;
    return 0;
}

int dirty_ram_text_native_ok(u32 physical)
{
    u32 p = psx_ram_offset(physical);
    if (force_interp() && p > 0xFFFFu)
        return 0;
    if (s_text_image && p >= s_text_lo && p < s_text_hi) {
        u32 page = p >> kPageShift;
        // Comes before any comparison: RAM may equal a foreign image exactly and still not be what
        // the code was compiled from.
        if (s_foreign_pages && bit_test(s_text_foreign, page)) {
            ++s_native_blocked;
            return 0;
        }
        if (bit_test(s_text_diverged, page))
            return 0;
        // A page with neither mark is accepted without reading RAM, which keeps the usual case
        // cheap.
        if (bit_test(s_text_modified, page) || dirty_ram_is_dirty(p))
            return text_matches_from(p);
        return 1;
    }
    return !dirty_ram_is_dirty(p);
}

// Checks exactly the bytes of one range, which must lie wholly inside the text. It ignores the
// diverged marks, so a range can pass on a page where the 256-byte comparison failed on other
// bytes.
static int range_passes(const PsxCodeRange &r)
{
    u32 start = r.start & kPhysMask;
    if (r.length == 0 || start < s_text_lo || static_cast<u64>(start) + r.length > s_text_hi)
        return 0;
    u32 first = start >> kPageShift, last = (start + r.length - 1) >> kPageShift;
    int touched = 0;
    for (u32 page = first; page <= last; ++page) {
        if (s_foreign_pages && bit_test(s_text_foreign, page))
            return 0;
        // Pages are only surveyed here; a single modified or dirty one makes the whole range be
        // compared below.
        if (bit_test(s_text_modified, page) || dirty_ram_is_dirty(page << kPageShift))
            touched = 1;
    }
    if (!touched)
        return 1;
    const u8 *live = g_mem_ram + start;
    const u8 *image = s_text_image + (start - s_text_lo);
    // A byte loop instead of memcmp, because the address and both values of the first difference
    // are kept for the statistics.
    for (u32 i = 0; i < r.length; ++i) {
        if (live[i] != image[i]) {
            ++s_exact_mismatches;
            s_last_mismatch = {start, r.length, start + i, live[i], image[i]};
            return 0;
        }
    }
    return 1;
}

// All ranges must pass; the first failure refuses the whole set and counts as one block, however
// many would fail. Refusals for a missing image, an empty list or the forced mode are not counted.
int dirty_ram_text_native_ok_ranges_from(const PsxCodeRange *ranges, u32 count, const void *)
{
    if (!s_text_image || !ranges || count == 0 || force_interp())
        return 0;
    for (u32 i = 0; i < count; ++i) {
        if (!range_passes(ranges[i])) {
            ++s_native_blocked;
            return 0;
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges(const PsxCodeRange *ranges, u32 count)
{
    return dirty_ram_text_native_ok_ranges_from(ranges, count, nullptr);
}

u32 dirty_ram_text_foreign_pages(void) { return s_foreign_pages; }
u64 dirty_ram_text_native_blocked(void) { return s_native_blocked; }
u32 dirty_ram_text_diverged_pages(void) { return s_diverged_pages; }

u32 dirty_ram_text_modified_bitmap_word(u32 index)
{
    return index < PSX_PAGE_BITMAP_WORDS ? s_text_modified[index] : 0;
}

u32 dirty_ram_text_diverged_bitmap_word(u32 index)
{
    return index < PSX_PAGE_BITMAP_WORDS ? s_text_diverged[index] : 0;
}

void dirty_ram_text_exact_mismatch_stats(u64 *out_count, PsxTextMismatch *out_last)
{
    if (out_count)
        *out_count = s_exact_mismatches;
    if (out_last)
        *out_last = s_last_mismatch;
}

// A restore replaces RAM without passing through dirty_ram_note_store, so the modified bits are
// rebuilt by comparing RAM with the image. It must run once RAM holds the restored bytes. Foreign
// marks stay, since the image has not changed.
void dirty_ram_text_guard_resync_after_restore(void)
{
    s_diverged_pages = 0;
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    if (!s_text_image)
        return;
    u32 hi = s_text_hi < g_psx_ram_size ? s_text_hi : g_psx_ram_size;
    for (u32 p = s_text_lo; p < hi;) {
        // Steps to the next page boundary, so text starting at 0x10800 is first compared up to
        // 0x11000 and each difference lands on its own page.
        u32 page_end = ((p >> kPageShift) + 1) << kPageShift;
        u32 end = page_end < hi ? page_end : hi;
        if (std::memcmp(g_mem_ram + p, s_text_image + (p - s_text_lo), end - p) != 0)
            bit_set(s_text_modified, p >> kPageShift);
        p = end;
    }
}

int psx_game_address_in_text(u32) { return 0; }
int psx_game_text_native_ok(void) { return 0; }
int psx_game_text_native_ok_full(void) { return 0; }

int psx_game_source_page_crc32(const u32 **out_crcs, u32 *out_count, u32 *out_source_address)
{
    if (out_crcs)
        *out_crcs = nullptr;
    if (out_count)
        *out_count = 0;
    if (out_source_address)
        *out_source_address = 0;
    return 0;
}

// ---- Overlay watch ----

static void overlay_watch_apply(u32 address, u32 length, int set)
{
    u32 first, last;
    if (!page_span(psx_ram_offset(address), length, &first, &last))
        return;
    for (u32 page = first; page <= last; ++page) {
        if (set)
            bit_set(s_overlay_watch, page);
        else
            bit_clear(s_overlay_watch, page);
        // Has to follow the change of the watch bit, from which the store bit is derived.
        store_watch_refresh(page);
    }
}

void overlay_watch_set_range(u32 address, u32 length) { overlay_watch_apply(address, length, 1); }
void overlay_watch_clear_range(u32 address, u32 length) { overlay_watch_apply(address, length, 0); }

// Watched stores and restores raise the counters, so a changed sum for the same range means its
// code may have changed. Counters return to 0 at boot, and the sum wraps at 32 bits.
u32 overlay_watch_pagegen_sum(u32 address, u32 length)
{
    u32 first, last, sum = 0;
    if (!page_span(psx_ram_offset(address), length, &first, &last))
        return 0;
    for (u32 page = first; page <= last; ++page)
        sum += s_overlay_pagegen[page];
    return sum;
}

void overlay_watch_invalidate_after_ram_restore(void)
{
    // Every page counts as rewritten, watched or not, because the restore does not tell which ones
    // changed.
    for (u32 &gen : s_overlay_pagegen)
        ++gen;
    hook_overlay_loader_note_code_write();
    hook_overlay_loader_resync_validation_after_restore();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
}

// ---- RAM store effects ----

// A page's words of one plane, cleared with 16-byte stores (a memset of this size became a string
// instruction with a slow start, a loop of words as many single stores).
static inline void clear_page_words(u32 *plane, u32 page)
{
    typedef u32 Words4 __attribute__((vector_size(16)));
    const Words4 zero = {0, 0, 0, 0};
    // A page has 32 words, so page 3 starts at word 96. The 128 bytes take eight 16-byte stores,
    // which the unroll count matches.
    u8 *const bytes = reinterpret_cast<u8 *>(plane + page * kBitmapWordsPerPage);
#pragma GCC unroll 8
    for (u32 i = 0; i < kBitmapWordsPerPage * sizeof(u32); i += sizeof zero)
        std::memcpy(bytes + i, &zero, sizeof zero);
}

void dirty_ram_clear_exec_page(u32 page)
{
    clear_page_words(g_dirty_ram_exec_pc_bitmap, page);
    // A page stored into again and again keeps its dispatch marks clear between dispatches into
    // it: then only the execution plane has marks to clear.
    if (bit_test(g_dirty_ram_dispatch_page_bitmap, page)) {
        clear_page_words(g_dirty_ram_dispatch_pc_bitmap, page);
        for (u32 *plane : g_dirty_ram_dispatch_seg_bitmap)
            clear_page_words(plane, page);
        // This bit lets the next call skip the dispatch planes, so it may be cleared only along
        // with all of them.
        bit_clear(g_dirty_ram_dispatch_page_bitmap, page);
    }
    bit_clear(g_dirty_ram_exec_page_bitmap, page);
}

// Takes a RAM offset, not a guest address, and a width of at most 4, the size of the value.
void dirty_ram_note_store_effects(u32 p, u32 value, u32 width)
{
    if (p <= kKernelAreaEnd) {
        // Only the first store into a clean kernel page raises the generation; repeated stores
        // would otherwise keep changing it for nothing.
        if (p < g_psx_ram_size && !bit_test(s_dirty_pages, p >> kPageShift)) {
            bit_set(s_dirty_pages, p >> kPageShift);
            ++g_dirty_ram_code_gen;
        }
        psx_kernel_bless_note_store(p);
    }
    if (s_text_image && p >= s_text_lo && p + width <= s_text_hi) {
        u8 bytes[4];
        // Compares the stored value rather than RAM, so the result does not depend on whether RAM
        // has been written yet.
        std::memcpy(bytes, &value, 4);
        if (std::memcmp(bytes, s_text_image + (p - s_text_lo), width) != 0)
            bit_set(s_text_modified, p >> kPageShift);
    }
    u32 page = p >> kPageShift;
    if (p >= g_psx_ram_size)
        return;
    // One store drops the marks of its whole page. With the page bit then clear, further stores
    // skip this work until code there is marked as executed again.
    if (bit_test(g_dirty_ram_exec_page_bitmap, page))
        dirty_ram_clear_exec_page(page);
    if (bit_test(s_overlay_watch, page)) {
        ++s_overlay_pagegen[page];
        hook_overlay_loader_note_code_write();
        hook_overlay_loader_active_write_check(p, width);
    }
}

void dirty_ram_note_store(u32 p, u32 value, u32 width)
{
    // A store judged quiet skips all the effects above, so a new effect also needs its pages to be
    // reported as not quiet.
    if (!dirty_ram_store_quiet(p))
        dirty_ram_note_store_effects(p, value, width);
}
