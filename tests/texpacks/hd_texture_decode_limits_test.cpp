// Images at and beyond the default budget of 64 MiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "hd_texture_decode_support.h"
#include "texpacks/hd_texture_pack.h"
#include "texture_image_fixtures.h"

using namespace hd_decode_test;
using texpacks_test::pattern;
using texpacks_test::png;
using texpacks_test::solid_png;

// 4096 * 4096 * 4 bytes is exactly 64 MiB, so this image fits only when everything else has been
// dropped. One more row adds 16,384 bytes and can never fit.
TEST(HdTextureDecodeLimits, An4096By4096ImageFillsTheDefaultBudgetAlone)
{
    PackDir dir;
    dir.add(1, 1, png(16, 16, pattern(16, 16, 1)));
    dir.add(1, 2, png(16, 16, pattern(16, 16, 2)));
    dir.add(5, 1, solid_png(4096, 4096));
    dir.add(5, 2, solid_png(4096, 4097));
    Pack pack(dir);
    // Decoded first so that the budget has something to evict.
    ASSERT_EQ(settled_request(pack.pack, 1, 1), 1);
    ASSERT_EQ(settled_request(pack.pack, 1, 2), 1);
    ASSERT_EQ(settled_request(pack.pack, 5, 1), 1);
    EXPECT_FALSE(has_item(pack.pack, 1, 1));
    EXPECT_FALSE(has_item(pack.pack, 1, 2));
    EXPECT_EQ(bytes_used(pack.pack), 64u << 20);
    HdTexturePixels pixels{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 5, 1, &pixels), 1);
    EXPECT_EQ(pixels.width, 4096u);
    EXPECT_EQ(pixels.height, 4096u);
    EXPECT_EQ(pixels.stride, 16384u);
    const std::uint8_t last_pixel[4] = {0x40, 0x41, 0x42, 0x43};
    // Reads the final four bytes of the 64 MiB, which shows that the image was decoded to its end.
    EXPECT_EQ(std::memcmp(pixels.pixels + (64u << 20) - 4, last_pixel, 4), 0);
    hd_texture_pixels_release(&pixels);

    EXPECT_EQ(settled_request(pack.pack, 5, 2), -1);
    // The failure is remembered: a repeated request answers -1 at once, with no waiting.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.pack, 5, 2), -1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.pack, 5, 2, &pixels), -1);
    EXPECT_TRUE(has_item(pack.pack, 5, 1)); // the failed one took nothing away
}

// An image whose header claims four times the budget fails from its header: decoding it first
// would take 256 MiB.
TEST(HdTextureDecodeLimits, AnOversizedImageFailsBeforeItIsDecoded)
{
    PackDir dir;
    dir.add(6, 1, solid_png(8192, 8192));
    // Peak memory never goes down within a process, so the measurement needs one of its own. The
    // pack is created after the fork, as threads do not carry over into the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Pack pack(dir);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const int answer = settled_request(pack.pack, 6, 1);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // Linux gives ru_maxrss in KiB, so the limit of 64 * 1024 below is 64 MiB.
        const long grown_kib = after.ru_maxrss - before.ru_maxrss;
        // _exit ends the child without running the test framework's exit handlers or the parent's
        // buffered output a second time.
        _exit(answer != -1 ? 2 : grown_kib >= 64 * 1024 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not failed, 3: peak memory grew by 64 MiB or more";
}
