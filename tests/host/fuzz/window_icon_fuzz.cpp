// The window icon's decoder: any bytes in the icon file give pixels of a bounded size or nothing,
// never a crash, a hang or an allocation beyond the side limit.
#include <cstdint>
#include <cstdlib>

#include "host/window_icon_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr int kMaxSide = 256;
    int w = 0;
    int h = 0;
    unsigned char *rgba = psx_window_icon_decode(data, size, kMaxSide, &w, &h);
    if (!rgba) return 0;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) std::abort();
    // Every pixel is there to be read.
    unsigned sum = 0;
    for (int i = 0; i < w * h * 4; ++i) sum += rgba[i];
    psx_window_icon_free(rgba);
    return static_cast<int>(sum & 0);
}
