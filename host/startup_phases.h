// The phases of start-up after the command line, each called once by main in this order. Each
// answers kStartGoesOn to let the start go on, or the exit code that ends the run. A phase that
// is not built yet has a stand-in in platform/stubs that lets the start go on.
#pragma once

#include <string>

#include "exec/pre_overlay_worker.h"
#include "host/startup.h"

// Step 10: find and load game.toml and apply it to the runtime state.
int startup_load_game_config(HostStartup &start);

// Step 11, after main has set the mark "host:game_config_done": read settings.toml, report a
// broken file or legacy lines, and apply the player's settings.
int startup_read_player_settings(HostStartup &start);

// Step 12: create the memory-card folder of "--memcard-dir" (refusal "memcard_dir" on failure).
int startup_create_memcard_dir(HostStartup &start);

// Step 13: read the game options, arm their persistence, and open the mods folder.
void startup_open_game_options_and_mods(HostStartup &start);

// Step 14: whether the game configuration enables the overlay tier, so that main starts the
// pre-overlay worker; what the worker takes from the start-up values (the program's folder from
// argv[0], the game id reduced to the loader's path-safe form, the "--game" path, game.toml's
// overlay values); and the worker's body, timed as the launch stage "overlay_worker". The body
// throws what the worker throws, for the join to report.
bool startup_overlay_tier_enabled(const HostStartup &start);
PreOverlayInputs pre_overlay_inputs(const HostStartup &start);
void pre_overlay_worker(HostStartup &start);

// Step 15, only with "--launcher-disc-check" (main has joined the worker): the launcher's disc
// check; its result line is printed and its exit code returned. While the launcher's verifier is
// not built, a line on standard error says so: status 3 when the disc opens, else 1 (with why).
int startup_launcher_disc_check(HostStartup &start);

// Step 16: game mode.
void startup_apply_game_mode(HostStartup &start);

// Step 17: the launcher's view of the player's settings.
void startup_seed_launcher_settings(HostStartup &start);

// Step 18: whether the launcher runs, the launcher itself and what main does with its result
// (play and window failure go on; quit, relaunch and abort end the run).
int startup_run_launcher(HostStartup &start);

// Steps 19 to 21: the session's disc, its mods, its BIOS and the checks that bind them.
int startup_choose_disc(HostStartup &start);
int startup_commit_session_mods(HostStartup &start);
int startup_choose_bios(HostStartup &start);

// The checks that bind the chosen disc and BIOS (start.bios_path) to the session, which the BIOS
// choice runs once it has a BIOS: program-set lock, private mod disc, session reset, retail-disc
// check, boot reset and the final BIOS activation.
int startup_bind_session(HostStartup &start);

// The built-in open BIOS image, relative to the program's folder (empty: none).
extern std::string s_bundled_bios_rel;

// The resets that the BIOS choice runs while it binds disc and BIOS to the session: the session's
// runtime state (before the retail-disc check) and the boot state (after "loading BIOS from").
void startup_session_reset(HostStartup &start);
void startup_boot_reset(HostStartup &start);

// Step 22: the runtime in its fixed order, with the host enhancements, SDL, input and audio.
int startup_init_runtime(HostStartup &start);

// Within step 22: the renderer backend the session asks for (a netplay title may forbid it), the
// session's host enhancements once the GPU is up, and, last, SDL with the input devices and the
// audio output (headless: the audio pump alone).
int startup_choose_renderer_backend(HostStartup &start);
void startup_apply_host_enhancements(HostStartup &start);
int startup_start_sdl_input_audio(HostStartup &start);

// Step 23: the renderer and the game window.
int startup_create_window(HostStartup &start);

// Step 24: netplay, when the session has it.
int startup_start_netplay(HostStartup &start);

// Step 25: run the guest, write the exit trace and shut down; answers the exit code.
int startup_run_session(HostStartup &start);
