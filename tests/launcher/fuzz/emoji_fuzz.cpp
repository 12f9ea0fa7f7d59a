// libFuzzer target for the emoji readers: any chat text splits into sequences that lie inside it,
// one after another, and any file handed as a flag sheet is refused or gives flags that render
// inside their buffers. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/emoji_fuzz -max_total_time=300 -max_len=65536
#include <cstdlib>

#include "fuzz_file.h"
#include "launcher/talvik_emoji.h"

namespace {

void check_scan(const char *text, std::size_t size)
{
    std::size_t from = 0, start = 0, length = 0;
    while (talvik_emoji_scan(text, size, from, &start, &length)) {
        if (start < from || length == 0 || start + length > size) std::abort();
        EmojiImage image{};
        talvik_emoji_render(text + start, length, 12, &image);
        talvik_emoji_free(&image);
        from = start + length;
    }
}

void check_sheet(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("flags.png");
    if (!talvik_emoji_flags_load(file.put(data, size))) return;
    for (char a = 'A'; a <= 'Z'; a = char(a + 5))
        for (char b = 'A'; b <= 'Z'; b = char(b + 7)) {
            EmojiImage image{};
            if (talvik_emoji_flags_render(a, b, 9, &image)) {
                volatile u8 sink = image.pixels[std::size_t(image.width) * image.height * 4 - 1];
                (void)sink;
            }
            talvik_emoji_free(&image);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check_scan(reinterpret_cast<const char *>(data), size);
    check_sheet(data, size);
    return 0;
}
