// The run-time tables of game.toml read from a parsed document. Kept out of config_loader.h so
// that the loader's users do not compile the TOML parser's headers.
#pragma once

#include <filesystem>

#include <toml.hpp>

#include "config/config_loader.h"

namespace QuillfernV4 {

// The run-time tables of a parsed game.toml; relative paths resolve against project_root.
// Throws std::runtime_error on the first bad key; writes one deprecation warning to stderr.
RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &project_root);

} // namespace QuillfernV4
