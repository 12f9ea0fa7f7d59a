// What the game session and the launcher window exchange: the conversions between the session's
// values and the launcher's settings block (both ways), the seat count of a netplay launch, the
// window title, and whether the launcher runs at all. Pure functions; the start-up steps that use
// them are in host/startup_phases.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/psx_types.h"
#include "launcher/talvik_launcher.h"
#include "netplay/psx_netplay_config.h"

// Launcher-related process state (besides g_lnch_settings_path and g_launcher_record_replay), kept for the launcher's callbacks and the later phases.
extern std::string g_lnch_expected_serial;
extern u32 g_lnch_expected_crc;
extern int g_lnch_has_crc;
extern std::string g_lnch_argv0;
extern std::string g_lnch_lobby_url;
extern int g_lnch_can_regen;
extern int g_lnch_netplay_available;
// The disc-preparation step's button text and help, set when the preparation tool was found.
extern std::string g_lnch_prepare_disc_button;
extern std::string g_lnch_prepare_disc_help;
// The disc-preparation tool that was found (empty when none): its folder receives the converted disc.
extern std::filesystem::path g_lnch_prepare_disc_tool;
extern std::string g_tvui_keybinds_path;
extern std::string g_tvui_config_ini_path;
extern int g_netplay_from_lobby;

// The launcher's view of the player's settings ("section.key" to its value as text) and the
// settings file it belongs to (start-up step 17).
extern std::map<std::string, std::string> s_player_setting_values;
extern std::filesystem::path s_player_settings_path;

// Puts the state above back to its initial values.
void launcher_handoff_reset();

// Window width / 320, clamped to 1..4.
int launcher_window_scale(int window_width);

// A stick dead zone (0..32767) in whole percent, rounded half up; and back, rounded down.
int launcher_deadzone_percent(int deadzone);
int launcher_deadzone_from_percent(int percent);

// 2 for 21:9, 1 for 16:9, else 0; and back: false (aspect reset) for codes other than 1 and 2.
int launcher_aspect_code(int numerator, int denominator);
bool launcher_aspect_from_code(int code, int &numerator, int &denominator);

// vsync 1, 0, -1, 2 as codes 1, 2, 3, 4 (0 for any other vsync); and back: false (vsync left as it
// is) for other codes.
int launcher_vsync_code(int vsync);
bool launcher_vsync_from_code(int code, int &vsync);

// The fast-forward preference in tenths, rounded to the nearest; and back through the preference's
// own clamp (4.0 for a value that is not finite).
int launcher_fast_forward_tenths(double preference);
double launcher_fast_forward_from_tenths(int tenths);

// A card path as the launcher shows it: an unset one is "card1.mcd" / "card2.mcd" in the
// memory-card folder.
std::filesystem::path launcher_card_path(const std::filesystem::path &card, const std::filesystem::path &memcard_dir,
                                         int card_number);

// The seat count of a netplay launch: the launch's count when above 1, else its fallback count when
// above 1, else max(2, game players); raised to slot + 1 when the slot does not fit; then limited to
// 2 (3 when the host spectates).
int launcher_netplay_seat_count(int launch_seats, int fallback_seats, int game_players, int slot,
                                bool host_spectates);

// The netplay configuration that a netplay launch of the settings block gives, over the current one.
// lobby_join is the lobby's join flag, used only when the launch names a lobby.
void launcher_take_netplay_launch(const TalvikLauncherCNetplayLaunch &launch, int game_players, int lobby_join,
                                  PsxNetplayConfig &config, int &match_players);

// The part of the game description that every launcher of this game gets, the one shown at start-up
// and the one opened from the running game: the system's texts, the fixed capability flags, the
// hotkey pads and the fast-forward range.
void launcher_describe_ps1(TalvikLauncherCGameInfo &info);

// "<title> - Launcher", with "PSX" for an empty title.
std::string launcher_window_title(const std::string &game_title);

// Whether the launcher is asked for before SDL is tried: always when requested; never when
// PSX_NO_LAUNCHER is set (any value, even empty), "no launcher" was given or skip_launcher is on.
bool launcher_wanted(bool requested, bool no_launcher, bool skip_launcher);

// Copies text into a fixed field of cap bytes (at most cap - 1 characters), always terminated.
void launcher_copy_text(char *dst, size_t cap, const std::string &text);
