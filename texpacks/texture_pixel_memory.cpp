#include "texpacks/texture_pixel_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PIXEL_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXEL_MEMORY_ASAN 1
#endif
#endif
#if defined(PIXEL_MEMORY_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr std::size_t kPagesPerChunk = kTexturePixelChunkBytes / kTexturePixelPageBytes;
constexpr std::size_t kBitsPerWord = 64;
constexpr std::size_t kWordsPerChunk = kPagesPerChunk / kBitsPerWord;

// One 2 MiB chunk and which of its pages are in use.
struct Chunk {
    std::uint8_t *base = nullptr;
    std::uint64_t used[kWordsPerChunk] = {};
    std::size_t live = 0;
};

std::mutex s_mutex;
std::vector<Chunk> s_chunks;
// Emptied chunks kept mapped for the next images (at most kTexturePixelSpareChunks).
std::vector<std::uint8_t *> s_spare_chunks;
std::size_t s_mapped_bytes = 0;

// Memory the address sanitizer should treat as unallocated until a buffer is handed out over it,
// so that reading past an image's end into its chunk neighbour is still caught.
void poison(void *at, std::size_t size)
{
#if defined(PIXEL_MEMORY_ASAN)
    ASAN_POISON_MEMORY_REGION(at, size);
#else
    (void)at;
    (void)size;
#endif
}

void unpoison(void *at, std::size_t size)
{
#if defined(PIXEL_MEMORY_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(at, size);
#else
    (void)at;
    (void)size;
#endif
}

std::size_t round_to_pages(std::size_t size)
{
    return (size + kTexturePixelPageBytes - 1) / kTexturePixelPageBytes * kTexturePixelPageBytes;
}

// size bytes (a whole number of pages) starting on a 2 MiB boundary, advised for huge pages; null
// when the address space cannot be had. The over-long mapping's unaligned ends are given back.
std::uint8_t *map_aligned(std::size_t size)
{
    const std::size_t span = size + kTexturePixelChunkBytes;
    void *raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kTexturePixelChunkBytes - 1) & ~(kTexturePixelChunkBytes - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = span - head - size;
    if (head) ::munmap(raw, head);
    if (tail) ::munmap(reinterpret_cast<void *>(aligned + size), tail);
    auto *memory = reinterpret_cast<std::uint8_t *>(aligned);
    // Only advice: where the kernel has no huge page to give, small pages serve.
    ::madvise(memory, size, MADV_HUGEPAGE);
    poison(memory, size);
    s_mapped_bytes += size;
    return memory;
}

void unmap(std::uint8_t *memory, std::size_t size)
{
    unpoison(memory, size);
    ::munmap(memory, size);
    s_mapped_bytes -= size;
}

bool page_used(const Chunk &chunk, std::size_t page)
{
    return (chunk.used[page / kBitsPerWord] >> (page % kBitsPerWord)) & 1u;
}

void mark_pages(Chunk &chunk, std::size_t first, std::size_t count, bool used)
{
    for (std::size_t page = first; page < first + count; ++page) {
        const std::uint64_t bit = std::uint64_t{1} << (page % kBitsPerWord);
        if (used) {
            chunk.used[page / kBitsPerWord] |= bit;
        } else {
            chunk.used[page / kBitsPerWord] &= ~bit;
        }
    }
}

// The first page of the first run of count free pages, or kPagesPerChunk when there is none.
std::size_t find_free_run(const Chunk &chunk, std::size_t count)
{
    std::size_t run = 0;
    for (std::size_t page = 0; page < kPagesPerChunk; ++page) {
        run = page_used(chunk, page) ? 0 : run + 1;
        if (run == count) return page + 1 - count;
    }
    return kPagesPerChunk;
}

std::uint8_t *take_pages(Chunk &chunk, std::size_t first, std::size_t count)
{
    mark_pages(chunk, first, count, true);
    ++chunk.live;
    return chunk.base + first * kTexturePixelPageBytes;
}

// With the mutex held: a spare chunk, else a newly mapped one; null when none can be mapped.
std::uint8_t *new_chunk_base()
{
    if (s_spare_chunks.empty()) return map_aligned(kTexturePixelChunkBytes);
    std::uint8_t *base = s_spare_chunks.back();
    s_spare_chunks.pop_back();
    return base;
}

// With the mutex held: keeps an emptied chunk as a spare while there is room for one, else unmaps it.
// Without spares an image freed and the next one decoded would cost a mapping and a fresh huge page
// each, when the cache holds one image per chunk, and a pack made again would fault in all its
// memory anew.
void retire_chunk(std::uint8_t *base)
{
    if (s_spare_chunks.size() < kTexturePixelSpareChunks) {
        try {
            s_spare_chunks.push_back(base);
            return;
        } catch (const std::bad_alloc &) {
            // No room to remember it: it goes back to the system.
        }
    }
    unmap(base, kTexturePixelChunkBytes);
}

// With the mutex held: count pages from the first chunk that has a free run of them, or from a new
// chunk; null when no chunk can be had.
std::uint8_t *chunk_allocate(std::size_t count)
{
    for (Chunk &chunk : s_chunks) {
        const std::size_t first = find_free_run(chunk, count);
        if (first < kPagesPerChunk) return take_pages(chunk, first, count);
    }
    std::uint8_t *base = new_chunk_base();
    if (!base) return nullptr;
    try {
        s_chunks.push_back(Chunk{base, {}, 0});
    } catch (const std::bad_alloc &) {
        retire_chunk(base);
        return nullptr;
    }
    return take_pages(s_chunks.back(), 0, count);
}

// With the mutex held: gives count pages at memory back to their chunk and retires the chunk when
// nothing in it is left.
void chunk_free(std::uint8_t *memory, std::size_t count)
{
    const auto in_chunk = [memory](const Chunk &chunk) {
        return memory >= chunk.base && memory < chunk.base + kTexturePixelChunkBytes;
    };
    const auto found = std::find_if(s_chunks.begin(), s_chunks.end(), in_chunk);
    if (found == s_chunks.end()) std::abort(); // not ours: the heap would be corrupted next
    mark_pages(*found, static_cast<std::size_t>(memory - found->base) / kTexturePixelPageBytes, count, false);
    if (--found->live > 0) return;
    retire_chunk(found->base);
    *found = s_chunks.back();
    s_chunks.pop_back();
}

bool from_heap(std::size_t size) { return size < kTexturePixelChunkMinBytes; }
bool own_mapping(std::size_t size) { return size > kTexturePixelChunkBytes; }

std::uint8_t *pixel_allocate(std::size_t size)
{
    if (from_heap(size)) return static_cast<std::uint8_t *>(std::malloc(size));
    const std::size_t pages = round_to_pages(size);
    std::uint8_t *memory = nullptr;
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        memory = own_mapping(size) ? map_aligned(pages) : chunk_allocate(pages / kTexturePixelPageBytes);
    }
    if (memory) unpoison(memory, size);
    return memory;
}

void pixel_free(std::uint8_t *memory, std::size_t size)
{
    if (!memory) return;
    if (from_heap(size)) {
        std::free(memory);
        return;
    }
    const std::size_t pages = round_to_pages(size);
    const std::lock_guard<std::mutex> lock(s_mutex);
    if (own_mapping(size)) {
        unmap(memory, pages);
        return;
    }
    poison(memory, pages);
    chunk_free(memory, pages / kTexturePixelPageBytes);
}

} // namespace

TexturePixelBuffer::TexturePixelBuffer(TexturePixelBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

TexturePixelBuffer &TexturePixelBuffer::operator=(TexturePixelBuffer &&other) noexcept
{
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

TexturePixelBuffer::~TexturePixelBuffer() { reset(); }

void TexturePixelBuffer::allocate(std::size_t size)
{
    reset();
    if (size == 0) return;
    std::uint8_t *memory = pixel_allocate(size);
    if (!memory) throw std::bad_alloc();
    data_ = memory;
    size_ = size;
}

void TexturePixelBuffer::assign(std::size_t size, std::uint8_t value)
{
    allocate(size);
    if (size) std::memset(data_, value, size);
}

void TexturePixelBuffer::assign(const std::uint8_t *first, const std::uint8_t *last)
{
    allocate(static_cast<std::size_t>(last - first));
    if (size_) std::memcpy(data_, first, size_);
}

void TexturePixelBuffer::reset() noexcept
{
    pixel_free(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

TexturePixelMemoryUse texture_pixel_memory_use()
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    return TexturePixelMemoryUse{s_mapped_bytes, s_spare_chunks.size() * kTexturePixelChunkBytes};
}
