// The preload's memory against an image whose header claims more pixels than the decode budget
// allows. In a child process, so its peak memory is its own (and apart from the binary built with
// ThreadSanitizer, which does not follow a fork of a threaded process).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hd_texture_decode_support.h"
#include "texpacks/hd_texture_pack.h"
#include "texture_image_fixtures.h"

using namespace hd_decode_test;

// A header claiming 256 MiB of pixels against the default budget of 64 MiB is refused before any
// pixel is decoded: peak memory stays far below the image's size.
TEST(HdTexturePreload, AnOversizedImageIsRefusedFromItsHeader)
{
    PackDir dir;
    dir.add(6, 1, texpacks_test::solid_png(8192, 8192));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Pack pack(dir);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        TexturePreloadStats stats{};
        const int answer = hd_texture_pack_preload(pack.pack, ~0ull, 2, &stats);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long grown_kib = after.ru_maxrss - before.ru_maxrss;
        if (answer != 0 || stats.failed != 1 || stats.over_cap != 0 || has_item(pack.pack, 6, 1)) _exit(2);
        _exit(grown_kib >= 64 * 1024 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not refused as failed, 3: peak memory grew by 64 MiB or more";
}
