// The launcher run: the launcher's C entry point, which owns one launcher window, one model and one
// theme for the length of a call, and the two special requests served before any window opens
// (the file-picker self-test and the netplay hand-off of a negotiated match).
#include <SDL2/SDL.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "config/input_file.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_run.h"
#include "launcher/launcher_settings_ini.h"
#include "launcher/launcher_start_entries.h"
#include "launcher/launcher_theme.h"
#include "launcher/talvik_launcher.h"
#include "launcher/talvik_launcher_mods.h"

namespace {

// Longest path accepted, not counting the terminator. window_ini_path makes its buffer one byte
// larger, so a path of exactly 1024 characters still fits.
constexpr int kIniPathCap = 1024;
// The same range guards reading and storing, so a window size that gets saved is one the next run
// accepts.
constexpr int kMinSide = 200;
constexpr int kMaxSide = 16384;
// Counts the terminator, so a failure message carries at most 511 characters.
constexpr size_t kMessageCap = 512;
constexpr size_t kRecordPathCap = 1024;

// Empty means there is no program to relaunch. Each run clears it on entry and fills it only when
// it ends in a relaunch with a known product path.
char s_relaunch_exe[512];

// A null text is written as an empty string, and the result is terminated even when cut, so
// callers need no check of their own.
void copy_cut(char *out, size_t size, const char *text)
{
    if (!out || size == 0) return;
    SDL_strlcpy(out, text ? text : "", size);
}

// A dimension line's value: 200..16384, then only white space; 0 for anything else.
int ini_dimension(const char *value)
{
    char *end = nullptr;
    const long number = std::strtol(value, &end, 10);
    // No digits leaves end at value. A number too big for long is clamped by strtol and so falls
    // outside the range as well.
    if (end == value || number < kMinSide || number > kMaxSide) return 0;
    // The line feed kept by the line reader is accepted here: "640\n" gives 640, while "640px"
    // gives 0.
    for (; *end; ++end)
        if (!std::strchr(" \t\r\n", *end)) return 0;
    return (int)number;
}

bool side_storable(int side) { return side >= kMinSide && side <= kMaxSide; }

// The status file tells the lobby client how the hand-off went; the message is escaped for JSON as
// far as the client reads it: control characters become spaces, quote and backslash get a backslash.
void write_status(const char *record_path, const char *why)
{
    if (!record_path || !*record_path) return;
    const std::string path = std::string(record_path) + ".status";
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    if (!why) {
        std::fputs("{\"ok\":true}\n", file);
    } else {
        std::string text = "{\"ok\":false,\"why\":\"";
        // Bytes from 0x80 up pass through unchanged, which keeps UTF-8 names readable. A message
        // such as no "disc" is stored as no \"disc\".
        for (const char *c = why; *c; ++c) {
            if ((unsigned char)*c >= 0x01 && (unsigned char)*c <= 0x1F) {
                text += ' ';
                continue;
            }
            if (*c == '"' || *c == '\\') text += '\\';
            text += *c;
        }
        text += "\"}\n";
        std::fwrite(text.data(), 1, text.size(), file);
    }
    std::fclose(file);
}

// Reports one failure both on stderr and in the status file, cut to the same length. The result is
// always 1, so the hand-off can return it directly.
int handoff_failed(const char *record_path, const std::string &message)
{
    const std::string cut = message.substr(0, kMessageCap - 1);
    std::fprintf(stderr, "netplay handoff: %s\n", cut.c_str());
    write_status(record_path, cut.c_str());
    return 1;
}

// The format must hold exactly one %s, for the path. The buffer has room for a message and a
// record path together, and snprintf cuts anything longer.
std::string with_path(const char *format, const char *path)
{
    char text[kMessageCap + kRecordPathCap];
    std::snprintf(text, sizeof text, format, path);
    return text;
}

// The record whole and NUL-terminated; an empty reason on success.
std::string read_record(const char *path, std::string &record)
{
    std::uint64_t size = 0;
    // The limit is the largest possible value, leaving the size to be judged below, where an
    // oversized record gets its own message.
    const int fd = psx::open_input_file(path, std::numeric_limits<std::uint64_t>::max(), &size);
    if (fd < 0) return with_path("cannot read the launch record %s", path);
    if (size < 1 || size > LAUNCHER_LAUNCH_RECORD_CAP) {
        ::close(fd);
        return with_path("the launch record %s is empty or too large", path);
    }
    record.assign(size, '\0');
    size_t done = 0;
    // One read may deliver less than was asked for, so the loop goes on from done. End of file or
    // an error stops it, and the comparison after the loop then turns a short record into a
    // failure.
    while (done < size) {
        const ssize_t got = ::read(fd, record.data() + done, size - done);
        if (got <= 0) break;
        done += (size_t)got;
    }
    ::close(fd);
    if (done != size) return with_path("cannot read the launch record %s", path);
    return {};
}

// Works in two steps: the game first settles the record, then hands over the resulting session.
// The callbacks signal failure differently: settle_launch_record by a non-zero result,
// launch_record by zero. An empty string returned here means success.
std::string settle_match(const TalvikLauncherCNetplayCallbacks *table, const std::string &record,
                         TalvikLauncherCNetplayLaunch &session)
{
    char message[kMessageCap] = "";
    if (table->settle_launch_record(table->context, record.c_str(), message, (int)sizeof message) != 0) {
        // The callback may have filled the buffer to its last byte, so the end is forced before
        // the text is read as a string.
        message[sizeof message - 1] = '\0';
        return message[0] ? message : "the game refused the launch record";
    }
    // Cleared first so that fields the callback leaves alone are zero. A session whose launch is
    // still 0 counts as unsettled, even if the callback reported success.
    session = TalvikLauncherCNetplayLaunch{};
    if (table->launch_record(table->context, &session) == 0 || session.launch == 0) {
        const char *error = table->last_error ? table->last_error(table->context) : nullptr;
        const bool said = error && *error;
        char text[kMessageCap];
        std::snprintf(text, sizeof text, "the game could not settle the match%s%s", said ? ": " : "",
                      said ? error : "");
        return text;
    }
    return {};
}

const char *kNoHandoff = "this build of the game cannot start a match it did not negotiate itself; update the game";

bool same_text_ignoring_case(const char *a, const char *b) { return a && b && SDL_strcasecmp(a, b) == 0; }

// The path for launcher-window.ini, empty when there is none.
std::string window_ini_path(const TalvikLauncherCGameInfo *game)
{
    char path[kIniPathCap + 1] = "";
    if (!game || !launcher_window_ini_path(game->config_ini_path, path, (int)sizeof path)) return {};
    return path;
}

// The model from the settings and the game, with the player's bindings and hotkeys read from the
// files the game names (beside the program), where the game itself reads them.
void open_model(LauncherModel *model, TalvikLauncherCSettings *settings, const TalvikLauncherCGameInfo *game,
                const char *initial, LauncherPlatform &platform)
{
    if (game) launcher_platform_set_icon(&platform, game->window_icon_path);
    // Settings are not loaded when in_game is set, so the model starts from the values the caller
    // passed. Otherwise the load has to come before the model is initialised from them.
    if (!game || !game->in_game) launcher_settings_load(settings, game);
    launcher_model_init(model, settings, game, initial);
    model->views.settings_compact = game && same_text_ignoring_case(game->system_name, "SUPER NINTENDO");
    launcher_binds_load(model, game ? game->config_ini_path : nullptr, game ? game->keybinds_path : nullptr);
}

// Prefers the model's own path, then the path the run was started with, then an empty string, so a
// usable buffer always receives terminated text.
void write_out_path(const LauncherModel *model, const char *initial, char *out, int size)
{
    if (!out || size <= 0) return;
    const char *effective = launcher_model_effective_rom_path(model);
    const char *chosen = effective && *effective ? effective : (initial ? initial : "");
    copy_cut(out, (size_t)size, chosen);
}

} // namespace

// Puts launcher-window.ini beside the config file: "/a/b/game.ini" gives
// "/a/b/launcher-window.ini", and a bare "game.ini" gives just "launcher-window.ini". Returns 1 on
// success and 0 otherwise, leaving out untouched.
int launcher_window_ini_path(const char *config_ini_path, char *out, int out_size)
{
    if (!config_ini_path || !*config_ini_path || !out || out_size <= 0) return 0;
    const char *slash = std::strrchr(config_ini_path, '/');
    const char *backslash = std::strrchr(config_ini_path, '\\');
    const char *cut = slash > backslash ? slash : backslash;
    const std::string folder = cut ? std::string(config_ini_path, (size_t)(cut - config_ini_path + 1)) : std::string();
    const std::string path = folder + "launcher-window.ini";
    // A path that does not fit is refused rather than cut, since a cut path would name another
    // file.
    if (path.size() > (size_t)kIniPathCap || path.size() >= (size_t)out_size) return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

// Succeeds only when both sides are valid. On failure one of them may still hold a value, so the
// caller has to replace both. If a key is repeated, its last line decides, even when that line is
// invalid and gives 0.
int launcher_window_ini_read(const char *path, int *width, int *height)
{
    *width = 0;
    *height = 0;
    if (!path || !*path) return 0;
    std::string text;
    if (!psx::read_input_file(path, 1u << 20, text)) return 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Lines are read at most 255 characters long; the rest of a longer line is dropped.
        const std::string line = text.substr(at, SDL_min(end - at + 1, (size_t)255));
        at = end + 1;
        // 14 and 15 are the lengths of the two prefixes, so parsing starts right after the equals
        // sign.
        if (line.rfind("logical_width=", 0) == 0) *width = ini_dimension(line.c_str() + 14);
        if (line.rfind("logical_height=", 0) == 0) *height = ini_dimension(line.c_str() + 15);
    }
    return *width && *height;
}

int launcher_window_ini_write(const char *path, int width, int height)
{
    if (!path || !*path) return 0;
    FILE *file = std::fopen(path, "wb");
    if (!file) return 0;
    const int written = std::fprintf(file, "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                                     width, height);
    // fclose comes first in the condition so that the file is closed even if the print failed.
    // Buffered data may only reach the disk here, so its result counts too.
    return std::fclose(file) == 0 && written > 0;
}

// Returns 0 when the match is ready and 1 on failure. Every step that can fail comes before
// launch_consumed, so a failed hand-off leaves settings and out_path as they were. The check of
// the table also covers a null game, which is why game is used freely further down.
int launcher_netplay_handoff(const char *record_path, TalvikLauncherCSettings *settings,
                             const TalvikLauncherCGameInfo *game, const char *initial_path, char *out_path,
                             int out_path_size)
{
    const TalvikLauncherCNetplayCallbacks *table = game ? game->netplay : nullptr;
    if (!table || !table->settle_launch_record || !table->launch_record)
        return handoff_failed(record_path, kNoHandoff);
    std::string record;
    if (std::string why = read_record(record_path, record); !why.empty()) return handoff_failed(record_path, why);
    TalvikLauncherCNetplayLaunch session{};
    if (std::string why = settle_match(table, record, session); !why.empty()) return handoff_failed(record_path, why);
    const TalvikLauncherCModProvider *mods = game->mod_provider;
    // Clearing the mods is optional for a game, but once offered, a result of 0 stops the
    // hand-off.
    if (mods && mods->commit_netplay && mods->commit_netplay(mods->context, initial_path ? initial_path : "") == 0)
        return handoff_failed(record_path, "the game's mods could not be cleared for the match");
    if (table->launch_consumed) table->launch_consumed(table->context);
    if (settings) settings->netplay_launch = session;
    if (out_path && out_path_size > 0) copy_cut(out_path, (size_t)out_path_size, initial_path);
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, session.session_id, session.slot);
    // Written last, so the lobby client reads ok only after the session and the path are in place.
    write_status(record_path, nullptr);
    return 0;
}

// Meant to be asked after a run has ended in a relaunch. Returns 0 and leaves the buffer alone
// when no program is known.
int talvik_launcher_relaunch_exe(char *buffer, int size)
{
    if (!buffer || size <= 0 || !s_relaunch_exe[0]) return 0;
    copy_cut(buffer, (size_t)size, s_relaunch_exe);
    return 1;
}

// The sense is reversed on the way: preserving SDL means the platform must not quit it.
void talvik_launcher_set_preserve_sdl(int on) { launcher_platform_set_quit_sdl(!on); }

int talvik_launcher_run_window(const char *title, TalvikLauncherCSettings *settings,
                               const TalvikLauncherCGameInfo *game, const char *, const char *initial_disc,
                               char *result_path, int result_path_size)
{
    // Cleared before any early return, so a path from an earlier run cannot be taken for this
    // one's.
    s_relaunch_exe[0] = '\0';
    if (launcher_file_picker_selftest()) return TALVIK_LAUNCHER_WINDOW_FAILED;
    if (const char *record = SDL_getenv("TALVIK_NETPLAY_LAUNCH"); record && *record) {
        char record_path[kRecordPathCap];
        // Copied before the variable is removed, because the returned pointer may refer to the
        // environment itself. Removing it keeps a later run in this process, or a child started
        // from it, from taking the same record again.
        copy_cut(record_path, sizeof record_path, record);
        unsetenv("TALVIK_NETPLAY_LAUNCH");
        return launcher_netplay_handoff(record_path, settings, game, initial_disc, result_path, result_path_size);
    }
    launcher_boot_timing_mark("tvui:run_window:enter");
    const std::string ini_path = window_ini_path(game);
    int width = 0;
    int height = 0;
    // An empty path, a missing file or one bad side all lead here, and both sides then take their
    // defaults together.
    if (!launcher_window_ini_read(ini_path.c_str(), &width, &height)) {
        width = LAUNCHER_DEFAULT_WIDTH;
        height = LAUNCHER_DEFAULT_HEIGHT;
    }
    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, title ? title : "Launcher", width, height))
        return TALVIK_LAUNCHER_WINDOW_FAILED;
    // The model is large and lives only for this call.
    auto model = std::make_unique<LauncherModel>();
    open_model(model.get(), settings, game, initial_disc, platform);
    // Snapshot taken after loading and before the player can change anything. The save below
    // receives it along with the final settings.
    const TalvikLauncherCSettings at_start = model->settings;
    psx_start_from_load(model.get(), lm_program_dir(), psx_start_from_session_saves());
    launcher_boot_timing_mark("tvui:model+binds_ready");
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, game ? game->system_id : nullptr);

    const int end = launcher_backend_run(&platform, model.get(), &theme);
    // The size is taken before the platform closes. One outside 200..16384 is not stored, because
    // the next read would reject it and lose both sides.
    if (!ini_path.empty() && side_storable(platform.logical_width) && side_storable(platform.logical_height))
        launcher_window_ini_write(ini_path.c_str(), platform.logical_width, platform.logical_height);
    launcher_platform_close(&platform);
    launcher_boot_timing_mark("tvui:platform_closed");
    // The game's file names die with its description; later binding calls fall back to their own.
    g_launcher_config_path = g_launcher_keybinds_path = nullptr;
    // Leaves before the commit and the save, so settings changed in this window are dropped,
    // though its size has already been stored.
    if (model->game.regional_handoff) return TALVIK_LAUNCHER_ABORT;
    // From here on the settings are committed and saved however the window ended, quitting
    // included.
    launcher_model_commit(model.get(), settings);
    launcher_settings_save(&model->settings, &at_start, game);
    // START FROM's choice travels only with PLAY; a netplay launch starts every seat alike.
    if (launcher_model_start_from_available(model.get()))
        psx_start_from_apply(model.get(),
                             end == LAUNCHER_END_PLAY && !(settings && settings->netplay_launch.launch) ? 0 : 1);

    const bool playing = end == LAUNCHER_END_PLAY || end == LAUNCHER_END_RESTART;
    if (!playing) {
        // Quitting must not leave a launch in the settings that the caller could take for a match
        // to start. The result path stays untouched in this case.
        if (settings) settings->netplay_launch = TalvikLauncherCNetplayLaunch{};
        return TALVIK_LAUNCHER_QUIT;
    }
    write_out_path(model.get(), initial_disc, result_path, result_path_size);
    if (end == LAUNCHER_END_PLAY) return TALVIK_LAUNCHER_PLAY;
    // Without a product path the run still asks for a relaunch, but talvik_launcher_relaunch_exe
    // then returns 0.
    if (model->game.product_path[0]) copy_cut(s_relaunch_exe, sizeof s_relaunch_exe, model->game.product_path);
    return TALVIK_LAUNCHER_RELAUNCH;
}
