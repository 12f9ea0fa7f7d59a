// Regional dispatch: one game shipped as several backend executables, one per regional release
// of the disc, side by side in one package folder that carries the catalog "regional-launch.toml".
// The dispatcher runs before anything else: it works out which release the chosen disc is, and
// either lets this executable start normally or ends the run. It remembers the player's disc for
// the whole package in "europe-selection.toml". Without a catalog it does nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QuillfernV4::regional {

// One backend of the catalog.
struct Profile {
    std::string id;                // the boot serial of its disc release
    std::string sha256;            // SHA-256 of the disc's data-track file, lower-case hex
    std::int64_t size = 0;         // byte size of that file
    std::filesystem::path backend; // the backend executable, weakly canonical
};

// Filled once by load (and startup, picked), read by the rest of start-up.
extern std::filesystem::path self;           // the running executable, weakly canonical
extern std::filesystem::path root;           // the folder of the catalog; empty without one
extern std::vector<Profile> profiles;        // empty: there is no catalog
extern bool disc_selection_locked;
extern std::string selected_disc;            // the disc accepted for this executable
extern const Profile *pending;               // another backend's profile chosen by picked
extern std::string pending_disc;
extern std::vector<std::string> launch_flags; // arguments kept for forwarding to a backend

// The dispatcher: 0 or more ends the program with that exit status; -1 lets the start go on.
// Never throws; errors are reported as "regional launcher: <why>" and give 1.
int startup(int argc, char **argv);

// Finds the catalog in the program's folder or up to three folders above it and reads it. Throws
// std::runtime_error for a refused catalog, and the TOML reader's errors for a malformed one.
void load(const char *argv0);

// The first profile whose serial, data-file size and data-file SHA-256 match the disc (and whose
// backend is a regular file, when require_backend), or null.
const Profile *identify(const std::filesystem::path &disc, bool require_backend);

// The launcher's disc check: 0 no catalog, or the disc belongs to this executable (remembered);
// 1 it belongs to another backend (pending is set); -1 no profile matches, or an error.
int picked(const std::filesystem::path &disc);

// Writes the selection record; throws std::runtime_error("Cannot save regional selection").
void remember(const Profile &profile, const std::filesystem::path &disc);

// Empties every variable above, so that load can run again.
void reset();

} // namespace QuillfernV4::regional
