// game_options.toml and the ".options" values file, both from the same bytes.
#include <exception>

#include "config/game_options.h"
#include "config/game_options_file.h"
#include "fuzz_file.h"

// An exception ends only the TOML half; the values file half runs for every input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const config_fuzz::FuzzFile file(data, size);
    try {
        (void)QuillfernV4::load_game_options(file.path());
    } catch (const std::exception &) {
    }
    const u32 addrs[2] = {0x80010000u, 0x80010004u};
    const u8 sizes[2] = {1, 2};
    const char *names[2] = {"volume", "format_version"};
    // One option is named like the file's own version key, so a single line can concern both. The
    // null arrays leave the options without ranges.
    game_options_configure(file.path().c_str(), addrs, sizes, names, nullptr, nullptr, 2);
    (void)psx_game_option_store(0xA0010000u, 7);
    char json[3072];
    (void)game_options_debug_json(json, sizeof json);
    return 0;
}
