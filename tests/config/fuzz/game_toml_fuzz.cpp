// game.toml reader: any input is a record or an exception, never a crash or a hang.
#include <exception>

#include "config/codegen_hash.h"
#include "config/config_loader.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const config_fuzz::FuzzFile file(data, size);
    try {
        const QuillfernV4::GameConfig cfg = QuillfernV4::load_game_config(file.path());
        (void)QuillfernV4::overlay_codegen_config_hash(cfg);
    } catch (const std::exception &) {
    }
    return 0;
}
