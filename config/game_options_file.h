// game_options.toml: the options a game persists, as the host shell hands them to
// game_options_configure.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace QuillfernV4 {

struct GameOption {
    std::string name;
    u32 addr = 0;
    s32 size = 0;          // 1 or 2
    u32 init_store_pc = 0; // 0 when not given
    bool has_range = false;
    s64 min = 0;
    s64 max = 0;
};

// The [[option]] tables in file order; empty for an empty path or a missing file. TOML errors
// and the reader's own std::runtime_error messages propagate.
std::vector<GameOption> load_game_options(const std::filesystem::path &path);

} // namespace QuillfernV4
