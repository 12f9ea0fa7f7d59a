// Stand-ins for the launcher's pages, panels and the dialogs of setup and netplay until they are
// built: each draws nothing, every optional panel is unavailable and the netplay actions do
// nothing. The player's name is the one the model holds.
#include "launcher/launcher_pages.h"

void panel_controller_draw(LauncherModel *, const LauncherTheme *) {}
void panel_identity_draw(LauncherModel *, const LauncherTheme *) {}
void panel_save_draw(LauncherModel *, const LauncherTheme *) {}
void panel_tpak_draw(LauncherModel *, const LauncherTheme *) {}
void panel_video_draw(LauncherModel *, const LauncherTheme *) {}
void panel_audio_draw(LauncherModel *, const LauncherTheme *) {}
void panel_input_draw(LauncherModel *, const LauncherTheme *) {}
void panel_solar_draw(LauncherModel *, const LauncherTheme *) {}
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme *) {}
void panel_controller_config_draw(LauncherModel *, const LauncherTheme *) {}
bool avail_tpak(const LauncherModel *) { return false; }
bool avail_input(const LauncherModel *) { return false; }
bool avail_solar(const LauncherModel *) { return false; }

void draw_start_from(LauncherModel *, const LauncherTheme *) {}

void draw_settings(LauncherModel *, const LauncherTheme *) {}
void draw_assist_tools(LauncherModel *, const LauncherTheme *) {}
void draw_netplay(LauncherModel *, const LauncherTheme *) {}
void draw_lobby(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_mode_page(LauncherModel *, const LauncherTheme *) {}
void draw_mod_features(LauncherModel *, const LauncherTheme *) {}
void draw_mod_packages(LauncherModel *, const LauncherTheme *) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme *, float, float, float) {}
void draw_netplay_player_modal(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_host_modal(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_direct_modal(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_automatch_modal(LauncherModel *, const LauncherTheme *) {}
void draw_netplay_report_modal(LauncherModel *, const LauncherTheme *) {}

const char *np_effective_name(const LauncherModel *model) { return model ? model->np.np_name : ""; }
void np_connect_and_list(LauncherModel *) {}
void np_save_network_settings(const LauncherModel *) {}
void np_refresh_host_ip(LauncherModel *) {}
void np_automatch_queue(LauncherModel *, const char *) {}
