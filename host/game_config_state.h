// The process-wide values of start-up that are not plain C: the game.toml path in use, the roster
// maps, the post shader and the paths the launcher and the in-game overlay read.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// The game.toml path in use; empty when none is.
extern std::string g_active_config_path;

// Upper-cased file stem of each roster disc to its serial (discs without one are absent).
extern std::unordered_map<std::string, std::string> g_disc_serials;

// The per-disc netplay fingerprints in roster order (may be shorter than the roster).
extern std::vector<std::string> g_route_disc_netplay_fps;

// The post-processing preset path of game.toml.
extern std::string g_video_post_shader;

// The game's name in file-picker titles.
extern std::string g_file_picker_game_name;

// settings.toml of this run, where the launcher and the in-game overlay save.
extern std::filesystem::path g_lnch_settings_path;

// Puts the values above back to their initial values (tests).
void game_config_state_reset();
