/*
 * Defines the start-up globals with their initial values, and a reset that writes the same values
 * back; a new global has to be added to both.
 */
#include "host/game_config_state.h"

std::string g_active_config_path;
std::unordered_map<std::string, std::string> g_disc_serials;
std::vector<std::string> g_route_disc_netplay_fps;
std::string g_video_post_shader;
std::string g_file_picker_game_name = "Quillfern";
std::filesystem::path g_lnch_settings_path;

void game_config_state_reset()
{
    g_active_config_path.clear();
    g_disc_serials.clear();
    g_route_disc_netplay_fps.clear();
    g_video_post_shader.clear();
    g_file_picker_game_name = "Quillfern";
    g_lnch_settings_path.clear();
}
