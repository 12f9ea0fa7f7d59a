/*
 * Turns game_options.toml into a list of GameOption records, one for each [[option]] table.
 * load_game_options parses the document once and passes each table to read_option, which fills and
 * checks a record from that table alone. Nothing is kept between calls, and the first bad entry
 * throws, so a caller gets the complete list or none.
 */
#include "config/game_options_file.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_values.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace QuillfernV4 {

namespace {

GameOption read_option(const toml::value &entry)
{
    GameOption option;
    option.name = toml::find<std::string>(entry, "name");
    option.addr = static_cast<u32>(parse_hex(toml::find<std::string>(entry, "addr"),
                                             fmt::format("game_options [[option]] '{}' addr", option.name)));
    option.size = static_cast<s32>(toml::find<toml::integer>(entry, "size"));
    if (option.size != 1 && option.size != 2) {
        throw std::runtime_error(
            fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", option.name, option.size));
    }
    if (entry.contains("init_store_pc")) {
        option.init_store_pc = static_cast<u32>(parse_hex(toml::find<std::string>(entry, "init_store_pc"),
                                                          fmt::format("game_options '{}' init_store_pc", option.name)));
    }
    // A range exists only when max is given: min alone is ignored, and max = 3 alone gives 0 to 3
    // because min starts at 0.
    if (entry.contains("max")) {
        option.max = toml::find<toml::integer>(entry, "max");
        if (entry.contains("min")) option.min = toml::find<toml::integer>(entry, "min");
        if (option.max < option.min) {
            throw std::runtime_error(
                fmt::format("game_options '{}' max ({}) < min ({})", option.name, option.max, option.min));
        }
        option.has_range = true;
    }
    return option;
}

} // namespace

std::vector<GameOption> load_game_options(const fs::path &path)
{
    std::vector<GameOption> options;
    if (path.empty()) return options;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A path whose status cannot be read yields the same empty list as a missing file, before the
    // parser sees it.
    if (ec || !fs::exists(status)) return options;

    const toml::value root = parse_toml_file(path);
    if (!root.contains("option")) return options;
    for (const toml::value &entry : toml::find(root, "option").as_array()) options.push_back(read_option(entry));
    return options;
}

} // namespace QuillfernV4
