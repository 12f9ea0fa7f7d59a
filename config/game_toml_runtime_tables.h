// The [video] step of parse_runtime_block, kept in its own file for its size.
#pragma once

#include <filesystem>

#include <toml.hpp>

#include "config/config_loader.h"
#include "config/game_toml_runtime.h"

namespace QuillfernV4::game_toml {

void read_video(RuntimeConfig &rc, const std::filesystem::path &project_root, const toml::value &video);

} // namespace QuillfernV4::game_toml
