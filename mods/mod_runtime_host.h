// What the host shell sets in the mod runtime at start-up.
#pragma once

#include <filesystem>
#include <string>

#include "core/psx_types.h"

namespace QuillfernV4 {

// Whether netplay negotiates mod content.
void mod_runtime_set_netplay_content_negotiation(bool on);

// Whether the launcher's mod screens hide features marked hidden.
void mod_runtime_set_hide_hidden_features(bool on);

// Opens the mods folder for this game (serial, entry PC, executable). False with *error set when
// the folder cannot be used.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id, u32 entry_pc,
                            const std::filesystem::path &exe_path, std::string *error);

// Brings up the plug-ins of the installed plan for a game session, once, before the guest starts:
// first takes back what plug-ins of an earlier session left, then arms the plan's overrides, runs
// the activation callbacks and arms the hook tables.
void mod_runtime_activate_plugins();
// Why the last activation armed nothing ("Cannot arm function override ..."), empty when it did.
std::string mod_runtime_activation_error();

// The private disc that the committed mods built for this stock disc; empty when the stock disc
// is mounted as it is.
std::filesystem::path mod_runtime_effective_disc_path(const std::filesystem::path &stock_disc);

} // namespace QuillfernV4
