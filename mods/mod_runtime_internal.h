// Shared between the mod runtime's own files: the disc measurement of the commits, the digest the
// runtime keeps for a disc, and the bounds check every reader of the lobby's match record runs first.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_runtime_state.h"
#include "netplay/psx_lobby_client.h"

namespace QuillfernV4 {

// The SHA-256 of the disc content at the path, counted and timed as the start-up disc hash. False
// with *error set when the disc cannot be read.
bool measured_disc_digest(const std::filesystem::path &disc, std::string &digest, std::string *error);
// The runtime's disc becomes this path with this digest (empty: none known).
void remember_disc_digest(RuntimeMods &s, const std::filesystem::path &disc, std::string digest);

// The record comes from a remote host through the lobby client: true when its mod count is in range
// and every text it counts ends inside its field.
bool match_caps_well_formed(const PsxLobbyMatchCaps &caps);

} // namespace QuillfernV4
