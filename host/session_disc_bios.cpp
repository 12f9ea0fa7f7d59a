// The session's disc and BIOS: each taken from the first source whose image exists and passes the
// launch checks, then the checks that bind them to this session (program-set lock, private mod
// disc, the game's own retail disc, the final BIOS activation). Nothing here asks the player for a
// file: pickers belong to the launcher, so a missing image is reported (one line on standard error
// that names it) and the start refused.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "disc/disc_path.h"
#include "disc/disc_roster.h"
#include "disc/launch_validation.h"
#include "exec/psx_bios_backend.h"
#include "exec/psx_bios_module.h"
#include "host/game_config_state.h"
#include "host/host_settings.h"
#include "host/program_paths.h"
#include "host/program_set_lock.h"
#include "host/start_messages.h"
#include "host/startup_phases.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"

namespace fs = std::filesystem;

std::string s_bundled_bios_rel = "bios/openbios.bin";

namespace {

bool is_file(const fs::path &path)
{
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// A name that cannot even be looked up (too long, a folder in the way that cannot be entered):
// something was named, and the launch check says why it cannot be used.
bool unreachable_entry(const fs::path &path)
{
    std::error_code ec;
    return !path.empty() && fs::status(path, ec).type() == fs::file_type::none && ec &&
           ec != std::errc::no_such_file_or_directory;
}

bool disc_validates(const fs::path &path, const HostStartup &start)
{
    return is_file(path) && validate_disc_for_launch(path, start.game.expected_serial);
}

// The disc of the first source that yields a valid image, or empty. A "--disc" that fails is final:
// the player named it, so no other source may stand in for it.
fs::path pick_session_disc(const HostStartup &start)
{
    const char *argv0 = argv0_of(start);
    if (start.options.disc_path && !start.options.disc_path->empty()) {
        const fs::path disc = normalize_disc_path_for_launch(*start.options.disc_path);
        return validate_disc_for_launch(disc, start.game.expected_serial) ? disc : fs::path();
    }
    if (!start.default_disc_path.empty()) {
        fs::path disc = start.default_disc_path;
        if (disc.is_relative()) {
            const fs::path found = resolve_existing_runtime_path(disc.string().c_str(), argv0);
            if (!found.empty()) disc = found;
        }
        disc = normalize_disc_path_for_launch(disc);
        if (disc_validates(disc, start)) return disc;
    }
    const fs::path remembered = read_cached_path(argv0, "disc.cfg");
    if (!remembered.empty()) {
        const fs::path disc = resolve_persisted_disc_path(remembered, exe_dir_from_argv(argv0));
        if (disc_validates(disc, start)) return disc;
    }
    return {};
}

} // namespace

int startup_choose_disc(HostStartup &start)
{
    const int seq = s_player_message_seq;
    const bool config_in_use = !g_active_config_path.empty();
    if (!config_in_use && !start.options.disc_path && start.default_disc_path.empty()) return kStartGoesOn;

    start.default_disc_path = pick_session_disc(start);
    if (!start.default_disc_path.empty()) return kStartGoesOn;
    if (!s_wrong_disc_sentence.empty())
        return refuse_start("wrong_disc", "Disc verification failed", s_wrong_disc_sentence, seq);
    // A disc the player named is never swapped for an empty drive: the run would go on without the
    // game and end as if it had played.
    const bool disc_named = start.options.disc_path && !start.options.disc_path->empty();
    if (!config_in_use && !disc_named) return kStartGoesOn;
    if (seq == s_player_message_seq)
        std::fprintf(stderr, "quillfern: no disc image: start the game with --disc IMAGE (.cue, .bin, .img, .iso or "
                             ".chd)\n");
    return refuse_start("no_disc", "No disc selected",
                        "No disc image was given, so the game cannot start.\n\nStart the game with --disc and the "
                        "disc image (.cue, .bin, .img, .iso or .chd).",
                        seq);
}

namespace {

struct BiosChoice {
    const char *argv0;
    const PsxBiosBackend *builtin;
    bool open_bios_usable;
};

// The built-in image beside the program, activated; empty (after the warning) when it is missing
// or is not the built-in backend's image.
fs::path take_bundled_bios(const BiosChoice &choice)
{
    const fs::path path =
        s_bundled_bios_rel.empty() ? fs::path() : resolve_bios_path(s_bundled_bios_rel.c_str(), choice.argv0);
    if (is_file(path) && bios_backend_for_file(path, nullptr, nullptr) == choice.builtin &&
        psx_bios_activate(choice.builtin))
        return path;
    const char *id = choice.builtin->image && choice.builtin->image->image_id ? choice.builtin->image->image_id : "";
    launcher_warning("Bundled BIOS Missing",
                     std::string("This build ships its own BIOS (") + id +
                         "), but the bundled image is missing or does not match.\n\nExpected next to the "
                         "executable:\n" +
                         (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) +
                         "\n\nReinstall or rebuild.");
    return {};
}

// Nothing usable was named: no BIOS at all, or a path where nothing is. Nothing here asks for a
// file (pickers belong to the launcher), so the player is told what to start the game with.
void report_missing_bios(const HostStartup &start, const fs::path &candidate)
{
    if (!start.options.bios_given) {
        launcher_warning("No PlayStation BIOS",
                         "No PlayStation BIOS was given, so the game cannot start.\n\n" + bios_image_advice());
        return;
    }
    const std::string named = candidate.empty() ? start.options.bios_path : candidate.string();
    launcher_warning("PlayStation BIOS Not Found", "There is no PlayStation BIOS at the path given.\n\n" +
                                                       bios_image_advice() + "\n\nSelected path:\n" + named);
}

void warn_setup_host()
{
    launcher_warning("Setup host — finish Generate & rebuild",
                     "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                     "rebuild in the launcher. After that succeeds, open this same shortcut again — it starts the "
                     "game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                     "build-release/<game>.exe directly.");
}

// The BIOS option when it counts as given, else the remembered bios.cfg when that file exists.
fs::path bios_candidate(const HostStartup &start, const char *argv0)
{
    const std::string &option = start.options.bios_path;
    if (!option.empty() && start.options.bios_given) return resolve_bios_path(option.c_str(), argv0);
    const fs::path remembered = read_cached_path(argv0, "bios.cfg");
    return is_file(remembered) ? remembered : fs::path();
}

fs::path pick_session_bios(const HostStartup &start, const BiosChoice &choice)
{
    const u32 registered = psx_bios_registry_seeded_count();
    const bool modules_supported = !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str());
    if (!psx_bios_has_selectable() && choice.open_bios_usable && !modules_supported) {
        // An open BIOS needs a built-in backend, so the registry cannot be empty here.
        if (registered == 0) {
            warn_setup_host();
            return {};
        }
        return take_bundled_bios(choice);
    }
    if (registered == 0) {
        warn_setup_host();
        return {};
    }
    const fs::path candidate = bios_candidate(start, choice.argv0);
    if (is_file(candidate) || unreachable_entry(candidate)) {
        if (validate_bios_for_launch(candidate)) return candidate;
        if (!choice.open_bios_usable) return {};
    }
    if (choice.open_bios_usable) return take_bundled_bios(choice);
    report_missing_bios(start, candidate);
    return {};
}

// The lock that keeps two programs of one game set, sharing their memory cards, apart. Only a lock
// held by another process stops the start; a lock that could not be tried lets it go on.
int take_program_set_lock(const HostStartup &start)
{
    if (g_program_discs.empty()) return kStartGoesOn;
    if (psx_program_set_lock_acquire(start.player.memcard_dir.string().c_str()) != 0) return kStartGoesOn;
    const int seq = s_player_message_seq;
    launcher_warning("Already running",
                     "Another program of this game is running from this folder. They share the same memory cards, "
                     "so only one can run at a time.\n\nClose the other one, then start this one again.");
    return refuse_start("already_running", "Already running", "", seq);
}

void choose_mounted_disc(HostStartup &start)
{
    const fs::path private_disc = QuillfernV4::mod_runtime_effective_disc_path();
    if (private_disc.empty()) {
        start.mount_disc_path = start.default_disc_path;
        return;
    }
    std::printf("quillfern: stock disc remains %s; mounting private mod cache %s\n",
                start.default_disc_path.string().c_str(), private_disc.string().c_str());
    start.mount_disc_path = private_disc;
}

} // namespace

int startup_bind_session(HostStartup &start)
{
    if (const int code = take_program_set_lock(start); code != kStartGoesOn) return code;
    choose_mounted_disc(start);
    startup_session_reset(start);
    std::string reason;
    if (!QuillfernV4::required_original_disc_matches(start.default_disc_path, &reason)) {
        std::fprintf(stderr, "quillfern: %s\n", reason.c_str());
        return 1;
    }
    const std::string bios = start.bios_path.string();
    std::printf("quillfern runtime: loading BIOS from %s\n", bios.c_str());
    startup_boot_reset(start);
    const int seq = s_player_message_seq;
    if (validate_bios_for_launch(start.bios_path)) return kStartGoesOn;
    std::fprintf(stderr, "quillfern: BIOS activate failed for %s\n", bios.c_str());
    return refuse_start("bios_mismatch", "PlayStation BIOS could not be used",
                        "The PlayStation BIOS could not be made active, so the game cannot start.\n\n" + bios, seq);
}

int startup_choose_bios(HostStartup &start)
{
    const int seq = s_player_message_seq;
    const char *argv0 = argv0_of(start);
    s_bios_exe_dir = exe_dir_from_argv(argv0).string();
    const PsxBiosBackend *builtin = psx_bios_bundled();
    const BiosChoice choice{argv0, builtin, s_openbios_allowed && builtin};
    start.bios_path = pick_session_bios(start, choice);
    if (start.bios_path.empty()) {
        return refuse_start(psx_bios_registry_seeded_count() ? "no_bios" : "setup_program",
                            "No PlayStation BIOS selected", "No PlayStation BIOS was selected, so the game cannot start.",
                            seq);
    }
    return startup_bind_session(start);
}
