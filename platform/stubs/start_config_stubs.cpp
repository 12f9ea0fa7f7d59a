// Stand-ins for the start-up phases that apply game.toml and settings.toml, until they are built:
// no configuration is read, every value keeps its initial value, and the overlay tier stays off.
#include "host/startup_phases.h"

int startup_load_game_config(HostStartup &) { return kStartGoesOn; }
int startup_read_player_settings(HostStartup &) { return kStartGoesOn; }
int startup_create_memcard_dir(HostStartup &) { return kStartGoesOn; }
void startup_open_game_options_and_mods(HostStartup &) {}
bool startup_overlay_tier_enabled(const HostStartup &) { return false; }
void startup_apply_game_mode(HostStartup &) {}

// The presentation settings of the video-environment step, at their values before it runs.
#include "host/cadence_settings.h"

int g_video_vsync = 1;
int g_low_latency_input = 1;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
