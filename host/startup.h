// What the start-up sequence of the game session keeps while it runs, from the command line to
// the session: the start options, the netplay configuration and the pre-overlay worker. The
// phases that read game.toml, settings.toml and the launcher add what they keep for later phases.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_loader.h"
#include "host/start_options.h"
#include "netplay/psx_netplay_config.h"

// The thread that prepares overlay capture and background compilation while start-up goes on. The
// first exception that escapes its work is kept for the main thread.
class PreOverlayWorker {
public:
    PreOverlayWorker() = default;
    ~PreOverlayWorker(); // joins
    PreOverlayWorker(const PreOverlayWorker &) = delete;
    PreOverlayWorker &operator=(const PreOverlayWorker &) = delete;

    void start(std::function<void()> work);
    bool started() const { return started_; }

    // Waits for the work to end (nothing when it never started); a kept exception stays kept.
    void join();

    // Waits for the work to end, then throws the exception it kept, once.
    void join_and_rethrow();

private:
    std::thread thread_;
    std::exception_ptr error_;
    bool started_ = false;
};

// What step 10 keeps of game.toml for the later phases (the configuration record itself is gone by
// then). Every value keeps its initial value when no game.toml is in use.
struct GameStartValues {
    bool loaded = false; // a game.toml is in use
    std::filesystem::path config_path;
    std::filesystem::path install_root;
    std::string title;
    std::string serial;
    std::string region;
    std::filesystem::path exe_path;
    u32 entry_pc = 0;
    u32 load_address = 0;
    s32 players = 1;
    bool offer_vulkan = false;
    std::string expected_serial;
    bool has_expected_crc = false;
    u32 expected_crc = 0;
    std::vector<std::filesystem::path> program_roster; // the discs of the set this program boots
    std::filesystem::path memcard_dir; // empty: none named
    std::string window_title = "Cobalt Rails Davorailed";
    std::vector<QuillfernV4::RuntimeConfig::LanguageOption> languages;
    std::string language = "en";
    std::optional<std::string> disc_speed; // a number or "instant"
    s32 instant_max_per_frame = 0;
    std::vector<QuillfernV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
    s32 audio_buffer_ms = 180;
    // Player defaults.
    s32 p1_mode = 1;
    s32 p2_mode = 1;
    std::string p1_device = "keyboard";
    std::string p2_device = "none";
    bool lock_mode = false;
    bool lock_device = false;
    s32 p1_deadzone = 3277;
    s32 p2_deadzone = 3277;
    bool multitap = true;
    bool multitap_analog = true;
    // BIOS defaults.
    bool fast_boot = false;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    // The overlay tier, for the pre-overlay worker.
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::optional<std::string> overlay_autocompile_cmd;
    std::optional<std::string> overlay_autocompile_cmd_tcc;
    std::string overlay_backend; // the compiler tier asked for; empty: none
    std::string overlay_capture_dir;
    std::vector<u32> overlay_native_block;
    u32 codegen_hash = 0;
};

// The player's values over the game's, as steps 11 to 13 leave them for the launcher and the
// session.
struct PlayerStartValues {
    std::filesystem::path settings_path;
    bool keep_bios_intro = false;
    int audio_buffer_ms = 180;
    bool fast_boot = false;
    bool bios_hle = true;
    std::string player_name;
    bool has_player_name = false;
    std::string lobby_url;
    std::filesystem::path memcard_dir;
    std::filesystem::path card1;
    std::filesystem::path card2;
    bool card1_enabled = true;
    bool card2_enabled = true;
    std::string p1_device = "keyboard";
    std::string p2_device = "none";
    s32 p1_mode = 1;
    s32 p2_mode = 1;
    s32 p1_deadzone = 3277;
    s32 p2_deadzone = 3277;
    s32 deadzone_all = 3277;
    std::string language = "en";
    bool multitap = true;
    bool multitap_analog = true;
    bool skip_launcher = false;
    s32 start_disc = 1;
};

struct HostStartup {
    int argc = 0;
    char **argv = nullptr;
    StartOptions options;
    PsxNetplayConfig netplay{};
    int netplay_match_players = 0; // a launcher's netplay launch: the match's player count
    PreOverlayWorker overlay_worker;
    GameStartValues game;
    PlayerStartValues player;
    std::filesystem::path default_disc_path; // the session's disc: offered when none was given, then chosen
    std::filesystem::path mount_disc_path;   // the disc to mount: the chosen one, or the mods' private disc
    std::filesystem::path bios_path;         // the chosen BIOS image
};

// The program's path as the command line gave it (null when there is none): the phases find the
// program's folder, its bundled BIOS and its packaged files from it.
inline const char *argv0_of(const HostStartup &start) { return start.argc > 0 && start.argv ? start.argv[0] : nullptr; }

// A phase's answer when the start goes on; any other answer is the run's exit code.
constexpr int kStartGoesOn = -1;

// The start-up phase before the configuration (host/startup_phases.h): the netplay defaults and
// their environment overrides, the one pass over the command line, then the start switches of the
// environment.
void read_start_command_line(HostStartup &start);

// Right after the command line: a fault of the command line, netplay in a build without it, and a
// "--replay" file that cannot be opened each refuse the start with one line on standard error that
// names it (exit code 1); options of parts not built yet get a line that says so. kStartGoesOn when
// the start goes on.
int check_start_command_line(const HostStartup &start);

// The join that precedes the disc choice: inside the launch-timing stage "overlay_join", waits for
// the pre-overlay worker and turns an exception it kept into the start refusal "overlay_cache"
// (exit code 1). kStartGoesOn when the worker did not fail.
int join_pre_overlay_worker_for_session(HostStartup &start);
