// Hashes.ini and key-named file names: any text gives labels under valid keys only, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "texpacks/hd_texture_pack_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const auto &[key, label] : hd_pack::parse_hashes_ini_text(text)) {
        if (label.empty() || label.front() == ' ' || label.back() == ' ') std::abort();
        (void)key;
    }
    std::uint32_t texture = 0;
    std::uint32_t palette = 0;
    const std::string_view name = text.substr(0, 64);
    if (hd_pack::parse_png_filename(name, texture, palette) &&
        (name.size() < 7 || (name.back() | 0x20) != 'g' || name[name.size() - 4] != '.'))
        std::abort();
    return 0;
}
