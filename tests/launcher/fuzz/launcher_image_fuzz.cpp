// libFuzzer target for the launcher's picture decoder (PNG, JPEG and TGA files that anybody may put
// where the launcher looks for box art, icons and thumbnails): any bytes give nothing or pixels of a
// positive size within the pixel limit, and the colour key runs over them. Built only with
// -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/launcher_image_fuzz -max_total_time=300 -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "launcher/launcher_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (int max_side : {0, 64}) {
        int w = 0;
        int h = 0;
        unsigned char *pixels = launcher_image_decode_rgba(data, size, max_side, &w, &h);
        if (!pixels) continue;
        if (w < 1 || h < 1 || (long long)w * h > LAUNCHER_IMAGE_MAX_PIXELS) std::abort();
        if (max_side > 0 && (w > max_side || h > max_side)) std::abort();
        launcher_image_apply_colorkey(pixels, w, h, data[0] % 8);
        launcher_image_free(pixels);
    }
    return 0;
}
