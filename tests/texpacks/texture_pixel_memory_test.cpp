// Memory for kept images: where buffers of each size come from, that chunk pages are shared and
// reused, that nothing but the spare chunks (up to a limit) stays mapped once every buffer is gone
// and that they serve the next buffers, and that the mappings carry the huge-page advice (the "hg"
// flag the kernel shows in /proc/self/smaps).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/texture_pixel_memory.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Freed chunks are kept for reuse up to 64 MiB, as much as the C library's heap keeps at most.
constexpr std::size_t kSpareLimit = 64 * kMiB;

std::uintptr_t address(const TexturePixelBuffer &buffer) { return reinterpret_cast<std::uintptr_t>(buffer.data()); }

// Mapped bytes that buffers use, the spare chunks left out.
std::size_t bytes_in_use()
{
    const TexturePixelMemoryUse use = texture_pixel_memory_use();
    return use.mapped_bytes - use.spare_bytes;
}

// The VmFlags line of the mapping holding at, or "" when none does.
std::string vm_flags_at(const void *at)
{
    const auto wanted = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2 && line.find('-') < line.find(' ')) {
            inside = wanted >= start && wanted < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

class PixelMemoryTest : public ::testing::Test {
protected:
    // Other tests in the binary leave nothing in use; checked rather than assumed.
    void SetUp() override { ASSERT_EQ(bytes_in_use(), 0u); }
    void TearDown() override
    {
        EXPECT_EQ(bytes_in_use(), 0u);
        EXPECT_LE(texture_pixel_memory_use().spare_bytes, kSpareLimit);
    }
};

struct SizeCase {
    std::size_t size;
    std::size_t mapped;    // bytes mapped while the one buffer lives
    std::size_t alignment; // of its first byte
};

TEST_F(PixelMemoryTest, EachSizeGetsItsPlaceAndEveryByteIsUsable)
{
    const SizeCase cases[] = {
        {1, 0, 1},                                    // the heap
        {kTexturePixelChunkMinBytes - 4, 0, 1},       // still the heap
        {kTexturePixelChunkMinBytes, 2 * kMiB, 2 * kMiB}, // the first chunk's first page
        {kMiB, 2 * kMiB, 2 * kMiB},
        {2 * kMiB, 2 * kMiB, 2 * kMiB},               // a whole chunk
        {2 * kMiB + 4, 2 * kMiB + 4096, 2 * kMiB},    // its own mapping, whole pages
        {5 * kMiB, 5 * kMiB, 2 * kMiB},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.size);
        TexturePixelBuffer buffer;
        buffer.assign(c.size, 0xA5);
        ASSERT_EQ(buffer.size(), c.size);
        ASSERT_NE(buffer.data(), nullptr);
        EXPECT_EQ(address(buffer) % c.alignment, 0u);
        EXPECT_EQ(bytes_in_use(), c.mapped);
        EXPECT_EQ(buffer[0], 0xA5);
        EXPECT_EQ(buffer[c.size - 1], 0xA5);
        buffer.reset();
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(buffer.data(), nullptr);
        EXPECT_EQ(bytes_in_use(), 0u);
    }
}

TEST_F(PixelMemoryTest, ImagesShareChunksAndReuseFreedPages)
{
    TexturePixelBuffer first;
    TexturePixelBuffer second;
    first.allocate(kMiB);
    second.allocate(kMiB);
    EXPECT_EQ(bytes_in_use(), 2 * kMiB);
    EXPECT_EQ(address(second), address(first) + kMiB);
    const std::uintptr_t freed = address(first);
    first.reset();
    TexturePixelBuffer small;
    small.allocate(256u << 10);
    EXPECT_EQ(address(small), freed) << "the first free run is taken";
    TexturePixelBuffer third;
    third.allocate(kMiB);
    EXPECT_EQ(bytes_in_use(), 4 * kMiB) << "768 KiB free in the first chunk is too little";
    TexturePixelBuffer fits;
    fits.allocate(768u << 10);
    EXPECT_EQ(address(fits), freed + (256u << 10));
    EXPECT_EQ(bytes_in_use(), 4 * kMiB);
    third.reset();
    EXPECT_EQ(bytes_in_use(), 2 * kMiB) << "an emptied chunk leaves use at once";
}

std::vector<std::uintptr_t> addresses(const std::vector<TexturePixelBuffer> &buffers)
{
    std::vector<std::uintptr_t> out;
    for (const TexturePixelBuffer &buffer : buffers) out.push_back(address(buffer));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(PixelMemoryTest, EmptiedChunksAreKeptAsSparesUpToTheLimitAndUsedFirst)
{
    constexpr std::size_t kKept = kSpareLimit / kTexturePixelChunkBytes;
    std::vector<TexturePixelBuffer> whole(kKept + 2);
    for (TexturePixelBuffer &buffer : whole) buffer.allocate(kTexturePixelChunkBytes);
    const std::vector<std::uintptr_t> bases = addresses(whole);
    EXPECT_EQ(texture_pixel_memory_use().spare_bytes, 0u) << "new chunks take the spares first";
    whole.clear();
    const TexturePixelMemoryUse emptied = texture_pixel_memory_use();
    EXPECT_EQ(emptied.spare_bytes, kSpareLimit);
    EXPECT_EQ(emptied.mapped_bytes, kSpareLimit) << "chunks beyond the limit are unmapped";

    std::vector<TexturePixelBuffer> again(kKept);
    for (TexturePixelBuffer &buffer : again) buffer.allocate(kTexturePixelChunkBytes);
    for (const std::uintptr_t at : addresses(again)) {
        EXPECT_TRUE(std::binary_search(bases.begin(), bases.end(), at)) << std::hex << at;
    }
    const TexturePixelMemoryUse after = texture_pixel_memory_use();
    EXPECT_EQ(after.mapped_bytes, kSpareLimit) << "the spare chunks serve: nothing newly mapped";
    EXPECT_EQ(after.spare_bytes, 0u);
    TexturePixelBuffer beyond;
    beyond.allocate(kTexturePixelChunkBytes);
    EXPECT_EQ(texture_pixel_memory_use().mapped_bytes, kSpareLimit + kTexturePixelChunkBytes);
}

// A pack destroyed and made again (a reload, or a switch to another pack) finds the memory its
// images had, so their pages are not faulted in anew.
TEST_F(PixelMemoryTest, ImagesOfARecreatedCacheReuseTheFreedChunks)
{
    constexpr std::size_t kImages = 64;
    constexpr std::size_t kImageBytes = 256 * 256 * 4;
    std::vector<TexturePixelBuffer> cache(kImages);
    for (TexturePixelBuffer &image : cache) image.assign(kImageBytes, 0xC3);
    const std::vector<std::uintptr_t> first = addresses(cache);
    const std::size_t mapped = texture_pixel_memory_use().mapped_bytes;
    cache.clear();
    cache.resize(kImages);
    for (TexturePixelBuffer &image : cache) image.allocate(kImageBytes);
    EXPECT_EQ(addresses(cache), first);
    EXPECT_EQ(texture_pixel_memory_use().mapped_bytes, mapped);
    // The same pages, not fresh ones the system happened to map at the same place: those read 0.
    for (const TexturePixelBuffer &image : cache) {
        EXPECT_EQ(image[0], 0xC3);
        EXPECT_EQ(image[kImageBytes - 1], 0xC3);
    }
}

TEST_F(PixelMemoryTest, MappingsAreAdvisedForHugePages)
{
    TexturePixelBuffer chunked;
    TexturePixelBuffer own;
    chunked.allocate(kMiB);
    own.allocate(4 * kMiB);
    EXPECT_NE(vm_flags_at(chunked.data()).find(" hg"), std::string::npos) << vm_flags_at(chunked.data());
    EXPECT_NE(vm_flags_at(own.data()).find(" hg"), std::string::npos) << vm_flags_at(own.data());
}

TEST_F(PixelMemoryTest, MovingHandsTheMemoryOver)
{
    TexturePixelBuffer source;
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    source.assign(bytes, bytes + sizeof bytes);
    const std::uint8_t *memory = source.data();
    TexturePixelBuffer moved(std::move(source));
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(moved.data(), memory);
    EXPECT_EQ(std::vector<std::uint8_t>(moved.begin(), moved.end()), std::vector<std::uint8_t>(bytes, bytes + 8));

    TexturePixelBuffer target;
    target.allocate(kMiB);
    target = std::move(moved); // the megabyte it held goes back
    EXPECT_EQ(target.data(), memory);
    EXPECT_EQ(target.size(), sizeof bytes);
    EXPECT_EQ(bytes_in_use(), 0u);
}

TEST_F(PixelMemoryTest, ThreadsAllocateAndFreeAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::vector<TexturePixelBuffer> held(3);
            for (int round = 0; round < kRounds; ++round) {
                TexturePixelBuffer &buffer = held[round % held.size()];
                const auto value = static_cast<std::uint8_t>(t * 16 + round % 16);
                buffer.assign((64u << 10) * (1 + (round + t) % 12), value);
                for (std::size_t i = 0; i < buffer.size(); i += 4096) ASSERT_EQ(buffer[i], value);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
}

} // namespace
