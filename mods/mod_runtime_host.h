// What the host shell sets in the mod runtime at start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/psx_types.h"

namespace QuillfernV4 {

// Whether netplay negotiates mod content.
void mod_runtime_set_netplay_content_negotiation(bool on);

// Whether the launcher's mod screens hide features marked hidden.
void mod_runtime_set_hide_hidden_features(bool on);

// Starts the mod runtime afresh for this game (serial, entry PC, executable): scans the mods folder,
// loads the player's selections and hashes the executable. False with *error set when the folder
// cannot be scanned or the selections cannot be loaded; the runtime then does nothing.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id, u32 entry_pc,
                            const std::filesystem::path &exe_path, std::string *error);

// Makes the current selections the installed plan for this disc: checks the disc against the
// build's required content, hashes it when selected content depends on it, prepares resources,
// resolves and installs. `local` is false for a netplay commit (the disc is always hashed and the
// selections are not saved). Before initialisation it installs nothing and succeeds (unless the
// disc fails the required-content check). False with *error set.
bool mod_runtime_commit(const std::filesystem::path &disc, std::string *error, bool local);

// A commit for the launcher's mod screens, reporting to progress on the calling thread (false
// from it cancels the commit with "Preparation canceled.").
bool mod_runtime_prepare_for_launcher(const std::filesystem::path &disc, std::string *error,
                                      const std::function<bool(float fraction, const std::string &message)> &progress);
// Lets the media preparers build the resources of the selected features for this disc, hashing
// it first when its digest is not known. False with *error set.
bool mod_runtime_prepare_resources(const std::filesystem::path &disc, std::string *error);
// Always false: no preparation is kept between runs.
bool mod_runtime_try_prepare_cached(const std::filesystem::path &disc);

// The host's answers for the disc mounted now in a game of several discs: its image path and its
// number from 1. Null for both at every session start and for a game of one disc.
using ModMountedDiscPathFn = const char *(*)();
using ModMountedDiscIndexFn = int (*)();
void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path, ModMountedDiscIndexFn index);
// From now on the drive reads the patched view (the boot executable has been read unpatched).
void mod_runtime_enable_disc_patches();

// Brings up the plug-ins of the installed plan for a game session, once, before the guest starts:
// first takes back what plug-ins of an earlier session left, then arms the plan's overrides, runs
// the activation callbacks and arms the hook tables.
void mod_runtime_activate_plugins();
// Why the last activation armed nothing ("Cannot arm function override ..."), empty when it did.
std::string mod_runtime_activation_error();

// The save-state scope of the committed plan, asked once when a game session starts: empty (the
// shared scope) or 64 lower-case hexadecimal digits. False with *error (when given) set when the
// catalog is unavailable, no plan was committed, or an isolated plan is not verified.
bool mod_runtime_savestate_scope(std::string *scope, std::string *error);

} // namespace QuillfernV4
