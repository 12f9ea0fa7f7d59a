// Memory for decoded replacement images that a pack keeps: its decode cache and its preloaded
// images. Such images are large and many, and each first touch of a fresh 4 KiB page costs a fault,
// so they live in 2 MiB-aligned anonymous mappings the kernel is asked to back with huge pages: a
// 1 MiB image costs at most one fault instead of 256, and reading it misses the TLB less.
// Images up to 2 MiB share 2 MiB chunks, placed page by page on the first free run; a chunk whose
// last image goes is kept as a spare (up to kTexturePixelSpareBytes in all) or unmapped. Larger
// images get mappings of their own, and small ones (below kTexturePixelChunkMinBytes) come from the
// ordinary heap. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kTexturePixelChunkBytes = std::size_t{2} << 20;
inline constexpr std::size_t kTexturePixelPageBytes = 4096;
// Emptied chunks kept mapped, their pages already touched, for later images: a pack reloaded or
// switched for another decodes into the memory the old one left instead of paying the kernel's
// fault and zeroing for every fresh page again. Bounded like the C library's heap, which keeps up
// to its largest trim threshold (64 MiB on 64-bit) of freed memory before giving it back: holding
// as much for images is the same trade, and no more than one reasonable decode cache.
inline constexpr std::size_t kTexturePixelSpareBytes = std::size_t{64} << 20;
inline constexpr std::size_t kTexturePixelSpareChunks = kTexturePixelSpareBytes / kTexturePixelChunkBytes;
// The smallest image placed in a chunk; smaller ones would waste most of their last page.
inline constexpr std::size_t kTexturePixelChunkMinBytes = 64u << 10;

// The pixels of one image: a fixed number of bytes, owned, moved but never copied.
class TexturePixelBuffer {
public:
    TexturePixelBuffer() = default;
    TexturePixelBuffer(const TexturePixelBuffer &) = delete;
    TexturePixelBuffer &operator=(const TexturePixelBuffer &) = delete;
    TexturePixelBuffer(TexturePixelBuffer &&other) noexcept;
    TexturePixelBuffer &operator=(TexturePixelBuffer &&other) noexcept;
    ~TexturePixelBuffer();

    // Replaces the content with size bytes whose values are left as they come (the caller writes
    // them all). Throws std::bad_alloc; the buffer is then empty.
    void allocate(std::size_t size);
    void assign(std::size_t size, std::uint8_t value);
    void assign(const std::uint8_t *first, const std::uint8_t *last);
    // Gives the memory back; the buffer is empty.
    void reset() noexcept;

    std::uint8_t *data() noexcept { return data_; }
    const std::uint8_t *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::uint8_t *begin() noexcept { return data_; }
    std::uint8_t *end() noexcept { return data_ + size_; }
    const std::uint8_t *begin() const noexcept { return data_; }
    const std::uint8_t *end() const noexcept { return data_ + size_; }
    std::uint8_t &operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t &operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

struct TexturePixelMemoryUse {
    std::size_t mapped_bytes; // chunks in use, spare chunks and own mappings (not the heap)
    std::size_t spare_bytes;  // the spare chunks among them
};

TexturePixelMemoryUse texture_pixel_memory_use();
