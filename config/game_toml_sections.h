// The table readers of load_game_config, in the order the loader calls them. Each checks and
// stores its own members of the record and throws on the first failing check.
#pragma once

#include <string>

#include <toml.hpp>

#include "config/config_loader.h"

namespace QuillfernV4::game_toml {

void read_netplay_section(GameConfig &cfg, const toml::value &root);

// The [davorailer] table; in set mode an absent one reads as an empty table.
const toml::value &davorailer_table(const GameConfig &cfg, const toml::value &root, bool set_mode);
void read_davorailer_section(GameConfig &cfg, const toml::value &davorailer, const std::string &exe_value);

// [video] offer_vulkan, [data_shards], the [davorailer] site lists and [load_accel.vsync_query].
void read_codegen_lists(GameConfig &cfg, const toml::value &root, const toml::value &davorailer);

// [widescreen] presentation keys, [widescreen.cull] (with its sxy and aspect-cone sites) and the
// background layers, in that order.
void read_widescreen_presentation(GameConfig &cfg, const toml::value &root);
void read_widescreen_cull(GameConfig &cfg, const toml::value &root);
void read_widescreen_background(GameConfig &cfg, const toml::value &root);
void read_sxy_sites(GameConfig &cfg, const toml::value &cull);
void read_aspect_cone(GameConfig &cfg, const toml::value &aspect_cone);

void read_draw_distance_section(GameConfig &cfg, const toml::value &root);
void read_mod_immediate_section(GameConfig &cfg, const toml::value &root);

} // namespace QuillfernV4::game_toml
