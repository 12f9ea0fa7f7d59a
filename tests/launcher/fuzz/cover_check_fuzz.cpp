// libFuzzer target for the picture check of a downloaded cover: any bytes, as a file and in memory,
// give the same answer, and an accepted picture has sides of 64 to 4096 pixels. Built only with
// -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/cover_check_fuzz -max_total_time=300 -max_len=20000
#include <cstdlib>

#include "fuzz_file.h"
#include "launcher/launcher_cover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("cover.jpg");
    s32 width = -1, height = -1;
    const bool in_memory = launcher_cover_check_bytes(data, size, &width, &height);
    if (in_memory != (width != 0)) std::abort();
    if (in_memory && (width < 64 || width > 4096 || height < 64 || height > 4096)) std::abort();
    s32 file_width = -1, file_height = -1;
    const bool from_file = launcher_cover_check_file(file.put(data, size), &file_width, &file_height);
    if (from_file != in_memory || file_width != width || file_height != height) std::abort();
    return 0;
}
