/*
 * Keeps the process state the launcher's callbacks read, and translates session values into the
 * small integers of the launcher's settings block and back. The conversions touch no shared state,
 * so they can be called in any order. Some lose precision, so a value that goes to the launcher
 * and back may change slightly. A netplay launch is copied field by field into the session's
 * configuration, and its seat count is worked out last from those fields.
 */
#include "host/launcher_handoff.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "input/host_hotkeys.h"

std::string g_lnch_expected_serial;
u32 g_lnch_expected_crc = 0;
int g_lnch_has_crc = 0;
std::string g_lnch_argv0;
std::string g_lnch_lobby_url;
int g_lnch_can_regen = 0;
int g_lnch_netplay_available = 0;
std::string g_lnch_prepare_disc_button;
std::string g_lnch_prepare_disc_help;
std::filesystem::path g_lnch_prepare_disc_tool;
std::string g_tvui_keybinds_path;
std::string g_tvui_config_ini_path;
int g_netplay_from_lobby = 0;

// Also empties the player-settings map and path, which are declared in the header but not defined
// here. A new global of this group needs a line here too, or its value survives the reset.
void launcher_handoff_reset()
{
    g_lnch_expected_serial.clear();
    g_lnch_expected_crc = 0;
    g_lnch_has_crc = 0;
    g_lnch_argv0.clear();
    g_lnch_lobby_url.clear();
    g_lnch_can_regen = 0;
    g_lnch_netplay_available = 0;
    g_lnch_prepare_disc_button.clear();
    g_lnch_prepare_disc_help.clear();
    g_lnch_prepare_disc_tool.clear();
    g_tvui_keybinds_path.clear();
    g_tvui_config_ini_path.clear();
    g_netplay_from_lobby = 0;
    s_player_setting_values.clear();
    s_player_settings_path.clear();
}

// A width of 1280 gives 4, and 1920 gives 6, which is limited to 4. A width below 320 divides to 0
// and is raised to 1.
int launcher_window_scale(int window_width) { return std::clamp(window_width / 320, 1, 4); }

// Adding 16383, half the divisor, does the rounding: 8000 gives 816383 / 32767 = 24.
int launcher_deadzone_percent(int deadzone) { return (deadzone * 100 + 16383) / 32767; }

// 24 percent gives 7864, not the 8000 it may have come from; converting 7864 again yields 24, so
// repeated trips do not drift.
int launcher_deadzone_from_percent(int percent) { return percent * 32767 / 100; }

int launcher_aspect_code(int numerator, int denominator)
{
    const long long n = numerator;
    const long long d = denominator;
    // Cross-multiplying avoids fractions and accepts any multiple of the ratio: 1920 by 1080 gives
    // 17280 on both sides of the 16:9 test. The wider type keeps the products from overflowing
    // int.
    if (n * 9 == d * 21) return 2;
    if (n * 9 == d * 16) return 1;
    return 0;
}

bool launcher_aspect_from_code(int code, int &numerator, int &denominator)
{
    if (code == 1) {
        numerator = 16;
        denominator = 9;
        return true;
    }
    if (code == 2) {
        numerator = 21;
        denominator = 9;
        return true;
    }
    // Neither output has been written at this point, so any reset is up to the caller.
    return false;
}

namespace {

struct VsyncCode {
    int vsync;
    int code;
};
// Read in both directions, so each column must stay free of duplicates. Code 0 must not appear,
// because launcher_vsync_code returns it for "no match".
constexpr VsyncCode kVsyncCodes[] = {{1, 1}, {0, 2}, {-1, 3}, {2, 4}};

} // namespace

int launcher_vsync_code(int vsync)
{
    for (const VsyncCode &row : kVsyncCodes)
        if (row.vsync == vsync) return row.code;
    return 0;
}

bool launcher_vsync_from_code(int code, int &vsync)
{
    for (const VsyncCode &row : kVsyncCodes)
        if (row.code == code) {
            vsync = row.vsync;
            return true;
        }
    return false;
}

int launcher_fast_forward_tenths(double preference) { return static_cast<int>(std::lround(preference * 10.0)); }

double launcher_fast_forward_from_tenths(int tenths)
{
    // The divisor is a double so that the tenth survives: 25 becomes 2.5, where integer division
    // would give 2.
    const double speed = psx_fast_forward_preference(tenths / 10.0);
    return std::isfinite(speed) ? speed : 4.0;
}

std::filesystem::path launcher_card_path(const std::filesystem::path &card, const std::filesystem::path &memcard_dir,
                                         int card_number)
{
    if (!card.empty()) return card;
    // Any number other than 2 names the first card.
    return memcard_dir / (card_number == 2 ? "card2.mcd" : "card1.mcd");
}

int launcher_netplay_seat_count(int launch_seats, int fallback_seats, int game_players, int slot, bool host_spectates)
{
    int seats = launch_seats > 1 ? launch_seats : fallback_seats > 1 ? fallback_seats : std::max(2, game_players);
    // Seats count from 0, so slot 2 needs three seats.
    if (slot >= seats) seats = slot + 1;
    // The limit comes last and wins over the steps above: four game players with no other count
    // give 2, and slot 2 with a spectating host gives 3.
    return std::min(seats, host_spectates ? 3 : 2);
}

// Overwrites the fields it names and leaves the rest of config alone. host_spectates must be
// stored before slots is computed, since the seat limit depends on it.
void launcher_take_netplay_launch(const TalvikLauncherCNetplayLaunch &launch, int game_players, int lobby_join,
                                  PsxNetplayConfig &config, int &match_players)
{
    config.enabled = 1;
    config.slot = launch.slot;
    config.input_player = launch.input_player;
    config.session_id = launch.session_id;
    config.delay = launch.delay;
    config.prediction = launch.prediction;
    psx_netplay_set_address(config.bind, launch.bind);
    psx_netplay_set_address(config.peer, launch.peer);
    config.host_spectates = launch.host_spectates != 0;
    config.force_turn = launch.force_turn != 0;
    config.mode = launch.rollback != 0;
    config.guest_memcard = launch.guest_memcard != 0;
    // Without a valid map the entries become -1, so no mapping from an earlier launch remains.
    for (int i = 0; i < TALVIK_LAUNCHER_SEAT_MAP; ++i) config.seat_map[i] = launch.seat_map_valid ? launch.seat_map[i] : -1;
    config.seat_map_valid = launch.seat_map_valid;
    config.seat_mask = launch.seat_mask;
    config.lobby_join = launch.lobby != 0;
    config.lobby_join_flag = launch.lobby != 0 ? lobby_join : 0;
    config.slots = launcher_netplay_seat_count(launch.seat_count, launch.fallback_seat_count, game_players, launch.slot,
                                               config.host_spectates != 0);
    // The launch's own count is taken without the seat limit: a count of 4 gives four match
    // players, while slots is at most 3.
    match_players = launch.seat_count > 0 ? launch.seat_count : config.slots;
    config.handoff_flag = launch.handoff_flag != 0;
    config.handoff_value = launch.handoff_value;
    config.handoff_flag2 = launch.handoff_flag2 != 0;
}

std::string launcher_window_title(const std::string &game_title)
{
    return (game_title.empty() ? std::string("PSX") : game_title) + " - Launcher";
}

bool launcher_wanted(bool requested, bool no_launcher, bool skip_launcher)
{
    if (requested) return true;
    return std::getenv("PSX_NO_LAUNCHER") == nullptr && !no_launcher && !skip_launcher;
}

void launcher_copy_text(char *dst, size_t cap, const std::string &text)
{
    // Guards the subtraction below: with a cap of 0, cap - 1 would wrap to a huge size and the
    // copy would run past the field.
    if (cap == 0) return;
    const size_t n = std::min(text.size(), cap - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}
