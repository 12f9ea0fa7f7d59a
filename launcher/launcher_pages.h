// The launcher's pages and panels that the views, the dashboard and the footer compose, and the
// netplay and file-pick actions they call. Each draws at the cursor into the current window.
// Main thread only.
#pragma once

#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// Dashboard, settings and controller-page panels.
void panel_game_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_controller_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_identity_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_save_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_tpak_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_video_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_input_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_solar_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme);
// Whether the Transfer Pak, input and solar-sensor panels apply to the game.
bool avail_tpak(const LauncherModel *model);
bool avail_input(const LauncherModel *model);
bool avail_solar(const LauncherModel *model);

// START FROM's list, drawn into the child its caller opened and closes.
void draw_start_from(LauncherModel *model, const LauncherTheme *theme);

// Whole pages drawn into the launcher's body.
void draw_settings(LauncherModel *model, const LauncherTheme *theme);
void draw_assist_tools(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay(LauncherModel *model, const LauncherTheme *theme);
void draw_lobby(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme *theme);
void draw_mod_features(LauncherModel *model, const LauncherTheme *theme);
void draw_mod_packages(LauncherModel *model, const LauncherTheme *theme);
// The lobby room's footer row, at (x, y0) and w wide.
void draw_lobby_footer(LauncherModel *model, const LauncherTheme *theme, float x, float y0, float w);
// The launcher's modal dialogs, opened by the model's flags, drawn last in a frame.
void draw_modals(LauncherModel *model, const LauncherTheme *theme);
// The dialogs of the first-run setup and of netplay that the modal sequence draws at their places.
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_player_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_host_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_direct_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_automatch_modal(LauncherModel *model, const LauncherTheme *theme);
void draw_netplay_report_modal(LauncherModel *model, const LauncherTheme *theme);


// The player's name as the lobby shows it (typed, else the account's); empty when none.
const char *np_effective_name(const LauncherModel *model);
// Connects to the lobby server and asks for its list.
void np_connect_and_list(LauncherModel *model);
// Writes the lobby server address and the host's address and port to the network settings file.
void np_save_network_settings(const LauncherModel *model);
// Asks the lobby client for this machine's addresses again.
void np_refresh_host_ip(LauncherModel *model);
// Queues for a match (an empty id: the default queue).
void np_automatch_queue(LauncherModel *model, const char *queue_id);
// One of the netplay mode page's two large cards at the cursor; answers whether it was clicked.
bool np_mode_card(const LauncherTheme &theme, const char *id, const char *title, const char *text, float width,
                  bool featured);
// A text field whose text can be selected and copied but not changed.
void np_copyable_readonly_input(const char *label, char *text, size_t size, const LauncherTheme &theme);
// Joins the lobby the browser has selected; the result goes to the netplay status line.
void np_join_selected(LauncherModel *model);
// Shows the lobby client's last error where the player sees it and tells the client it was shown.
void np_ingest_last_error(LauncherModel *model, const TalvikLauncherCNetplayCallbacks *np);

// Asks the player for a file; on_pick gets the chosen path later, never a cancelled one.
using PickDone = void (*)(LauncherModel *model, const char *path);
void ui_pick_file(LauncherModel *model, const char *title, const char *const *patterns, int pattern_count,
                  const char *filter_label, PickDone on_pick);
