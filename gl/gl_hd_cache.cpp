/*
 * Finds or inserts textures by image identity in a fixed table held under a byte budget. A request
 * is looked up under the mutex; on a miss the image is checked, the least recently used entries
 * are evicted until it fits, the texture is created with the mutex released, and a second locked
 * step fills the entry. Nothing marks the chosen entry as taken between those steps, so insertions
 * and clears must come from one thread. Lookups from other threads take the same mutex and see an
 * entry either complete or absent.
 */
#include "gl/gl_hd_cache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "texpacks/gpu_hd_textures.h"

namespace {

constexpr u64 kMiB = 1024ull * 1024ull;
constexpr u64 kDefaultMiB = 2048;
constexpr u64 kMinMiB = 64;
constexpr u64 kMaxMiB = 16384;

// Guards the entries, the hints, the clock and the byte count: the render thread changes them while
// the pack session's threads ask about residency. Never held around a GL call.
std::mutex s_hd_gl_lock;
HdCacheEntry s_hd_gl_cache[HD_CACHE_ENTRIES];
// Holds entry index + 1, so an all-zero table means no hints; the largest value, 4096, fits in
// s16.
s16 s_hd_gl_hint[HD_CACHE_HINTS];
u64 s_hd_gl_cache_bytes = 0;
u64 s_hd_gl_cache_clock = 0;
u64 s_hd_gl_budget = 0; // 0: not read yet
// Whether an entry was stored since the last clear: until one is, the entries and the hints are
// all still zero, and a clear (every session start makes one) leaves their pages untouched.
bool s_hd_gl_stored = false;

// Compares the full identity, because a hint may point to an entry that has since been evicted or
// refilled with another image.
bool live_match(int index, u64 key, u64 generation)
{
    const HdCacheEntry &e = s_hd_gl_cache[index];
    return e.tex != 0 && e.key == key && e.generation == generation;
}

// The entry holding (key, generation), or -1: the hint first, then the scan, which takes the hint.
int find_locked(u64 key, u64 generation)
{
    const u32 slot = hd_cache_hint_slot(key, generation);
    const int hinted = s_hd_gl_hint[slot] - 1;
    if (hinted >= 0 && live_match(hinted, key, generation)) return hinted;
    for (int i = 0; i < HD_CACHE_ENTRIES; ++i) {
        if (!live_match(i, key, generation)) continue;
        s_hd_gl_hint[slot] = static_cast<s16>(i + 1);
        return i;
    }
    return -1;
}

int first_free_locked()
{
    for (int i = 0; i < HD_CACHE_ENTRIES; ++i)
        if (!s_hd_gl_cache[i].tex) return i;
    return -1;
}

int oldest_live_locked()
{
    int oldest = -1;
    for (int i = 0; i < HD_CACHE_ENTRIES; ++i) {
        const HdCacheEntry &e = s_hd_gl_cache[i];
        if (e.tex && (oldest < 0 || e.last_use < s_hd_gl_cache[oldest].last_use)) oldest = i;
    }
    return oldest;
}

u64 budget_locked()
{
    // Zero can stand for unread because hd_cache_budget_for returns at least 64 MiB.
    if (!s_hd_gl_budget) s_hd_gl_budget = hd_cache_budget_for(std::getenv("PSX_HD_GL_CACHE_MIB"));
    return s_hd_gl_budget;
}

bool cacheable(const GpuHdTextureImage *image, s32 max_dim)
{
    if (!image->pixels || image->width <= 0 || image->height <= 0) return false;
    if (image->native_w == 0 || image->native_h == 0) return false;
    // Rows must be packed at 4 bytes a pixel: a width of 256 needs a stride of exactly 1024.
    if (static_cast<s64>(image->stride) != 4ll * image->width) return false;
    const s32 side = image->width > image->height ? image->width : image->height;
    return max_dim > 0 && side <= max_dim;
}

u32 hit_locked(int index)
{
    s_hd_gl_cache[index].last_use = ++s_hd_gl_cache_clock;
    return s_hd_gl_cache[index].tex;
}

// Frees room for size bytes: the candidate entry to fill, or -1 when nothing more can go.
int make_room(u64 size, const HdCacheOps *ops)
{
    std::unique_lock<std::mutex> lock(s_hd_gl_lock);
    int candidate = first_free_locked();
    const u64 budget = budget_locked();
    for (;;) {
        // Both a free entry and enough bytes are needed, so one insertion may evict several
        // entries: with 60 MiB held, a 16 MiB image and a 64 MiB budget, entries go until at most
        // 48 MiB remain.
        if (candidate >= 0 && s_hd_gl_cache_bytes + size <= budget) return candidate;
        const int victim = oldest_live_locked();
        // With no live entry the byte count is zero, so this is reached only when size alone
        // exceeds the budget.
        if (victim < 0) return -1;
        // The entry is copied and emptied before the lock is released, so no other thread finds a
        // texture that is about to be deleted.
        const HdCacheEntry gone = s_hd_gl_cache[victim];
        s_hd_gl_cache[victim] = HdCacheEntry{};
        s_hd_gl_cache_bytes -= gone.bytes;
        lock.unlock();
        // What is queued may still sample the texture: it is drawn before the texture goes.
        if (ops->before_evict) ops->before_evict();
        if (ops->drop) ops->drop(gone.tex);
        if (ops->note) ops->note(1);
        lock.lock();
        candidate = victim;
    }
}

} // namespace

u32 hd_cache_hint_slot(u64 key, u64 generation)
{
    // Multiplication binds tighter than the xor, and the shift by 51 keeps the top 13 bits of the
    // 64-bit product, which matches the 8192 hint slots.
    return static_cast<u32>(((key ^ generation * 0x9E3779B97F4A7C15ull) * 0xD6E8FEB86659FD93ull) >> 51);
}

u64 hd_cache_budget_for(const char *value)
{
    if (!value) return kDefaultMiB * kMiB;
    char *end = nullptr;
    errno = 0;
    const long long mib = std::strtoll(value, &end, 10);
    // Text that is not wholly a number gets the minimum, not the default: 512MB gives 64 MiB.
    if (end == value || *end != '\0') return kMinMiB * kMiB;
    // On overflow strtoll returns its most negative or most positive value, so the sign picks the
    // limit.
    if (errno == ERANGE) return (mib < 0 ? kMinMiB : kMaxMiB) * kMiB;
    if (mib < static_cast<long long>(kMinMiB)) return kMinMiB * kMiB;
    if (mib > static_cast<long long>(kMaxMiB)) return kMaxMiB * kMiB;
    return static_cast<u64>(mib) * kMiB;
}

u64 hd_cache_budget(void)
{
    std::lock_guard<std::mutex> lock(s_hd_gl_lock);
    return budget_locked();
}

void hd_cache_reread_budget(void)
{
    std::lock_guard<std::mutex> lock(s_hd_gl_lock);
    s_hd_gl_budget = 0;
}

u32 hd_cache_texture(const GpuHdTextureImage *image, const HdCacheOps *ops)
{
    {
        std::lock_guard<std::mutex> lock(s_hd_gl_lock);
        const int hit = find_locked(image->key, image->generation);
        if (hit >= 0) return hit_locked(hit);
    }
    if (!cacheable(image, ops->max_dim)) return 0;
    const u64 size = static_cast<u64>(image->height) * static_cast<u64>(image->stride);
    // Refused here, since make_room would otherwise empty the whole table before giving up.
    if (size > hd_cache_budget()) return 0;
    const int slot = make_room(size, ops);
    if (slot < 0) return 0;
    const u32 tex = ops->make ? ops->make(image) : 0;
    // A failed creation leaves the entry free and the byte count unchanged, but whatever was
    // evicted for it stays gone.
    if (!tex) return 0;
    {
        std::lock_guard<std::mutex> lock(s_hd_gl_lock);
        HdCacheEntry &e = s_hd_gl_cache[slot];
        e.generation = image->generation;
        e.key = image->key;
        e.last_use = ++s_hd_gl_cache_clock;
        e.tex = tex;
        e.bytes = size;
        e.width = image->width;
        e.height = image->height;
        // Overwrites the hint of any other identity sharing the slot; that one is still found by
        // the scan.
        s_hd_gl_hint[hd_cache_hint_slot(image->key, image->generation)] = static_cast<s16>(slot + 1);
        s_hd_gl_cache_bytes += size;
        s_hd_gl_stored = true;
    }
    if (ops->note) ops->note(0);
    return tex;
}

// Finding an entry may rewrite its hint but not last_use, so asking about an image does not delay
// its eviction.
int hd_cache_lookup_size(u64 key, u64 generation, s32 *width, s32 *height)
{
    std::lock_guard<std::mutex> lock(s_hd_gl_lock);
    const int hit = find_locked(key, generation);
    if (hit < 0) return 0;
    if (width) *width = s_hd_gl_cache[hit].width;
    if (height) *height = s_hd_gl_cache[hit].height;
    return 1;
}

void hd_cache_clear(void (*drop)(u32 tex))
{
    // Names are gathered under the lock and dropped after its release, since drop may make GL
    // calls. The array is static and shared between calls, so two clears must not overlap.
    static u32 s_gone[HD_CACHE_ENTRIES];
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(s_hd_gl_lock);
        if (!s_hd_gl_stored) return;
        s_hd_gl_stored = false;
        for (const HdCacheEntry &e : s_hd_gl_cache)
            if (e.tex) s_gone[n++] = e.tex;
        std::memset(s_hd_gl_cache, 0, sizeof s_hd_gl_cache);
        std::memset(s_hd_gl_hint, 0, sizeof s_hd_gl_hint);
        s_hd_gl_cache_bytes = 0;
    }
    if (!drop) return;
    for (int i = 0; i < n; ++i) drop(s_gone[i]);
}

u64 hd_cache_bytes(void)
{
    std::lock_guard<std::mutex> lock(s_hd_gl_lock);
    return s_hd_gl_cache_bytes;
}

u64 hd_cache_clock(void)
{
    std::lock_guard<std::mutex> lock(s_hd_gl_lock);
    return s_hd_gl_cache_clock;
}

HdCacheEntry hd_cache_entry(int index)
{
    std::lock_guard<std::mutex> lock(s_hd_gl_lock);
    if (index < 0 || index >= HD_CACHE_ENTRIES) return HdCacheEntry{};
    return s_hd_gl_cache[index];
}

s32 hd_cache_hint(u32 slot)
{
    std::lock_guard<std::mutex> lock(s_hd_gl_lock);
    return slot < HD_CACHE_HINTS ? s_hd_gl_hint[slot] : 0;
}
