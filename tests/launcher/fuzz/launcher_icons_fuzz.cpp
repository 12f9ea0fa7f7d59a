// libFuzzer target for the launcher's icon readers: any file handed as a memory-card image gives a
// save icon of opaque or fully transparent pixels, or none; and any small picture squares without
// reading past its pixels. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/launcher_icons_fuzz -max_total_time=300 -max_len=140000
#include <cstdlib>
#include <vector>

#include "fuzz_file.h"
#include "launcher/launcher_icons.h"

namespace {

void check_card(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("card.mcd");
    // Whatever product code the first save carries, so that matching cards reach the icon.
    static const char *const serials[] = {"SCUS-94228", "ABCD12345", "0"};
    std::vector<u8> icon(16 * 16 * 4);
    s32 block = 0;
    if (!launcher_icon_from_memcard(file.put(data, size), serials, 3, icon.data(), &block)) return;
    if (block < 1 || block > 15) std::abort();
    for (std::size_t i = 3; i < icon.size(); i += 4)
        if (icon[i] != 0 && icon[i] != 255) std::abort();
}

// The first three bytes choose the width, height and side; the rest are pixels.
void check_square(const std::uint8_t *data, std::size_t size)
{
    if (size < 3) return;
    const s32 width = data[0] % 24 + 1, height = data[1] % 24 + 1, side = data[2] % 40 + 1;
    std::vector<u8> picture(std::size_t(width) * height * 4, 0);
    for (std::size_t i = 3; i < size && i - 3 < picture.size(); ++i) picture[i - 3] = data[i];
    std::vector<u8> out(std::size_t(side) * side * 4);
    launcher_icon_square(picture.data(), width, height, side, (data[0] & 0x80) != 0, out.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check_card(data, size);
    check_square(data, size);
    return 0;
}
