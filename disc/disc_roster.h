// The disc set of a game (its discs in order, the boot serial of each, the discs this program
// boots), serial keys for comparing and listing serials, and the two content identities of a disc
// image: its content digest and the check against the build's accepted digests and layouts.
#ifndef PSX_DISC_ROSTER_H
#define PSX_DISC_ROSTER_H

#include "core/psx_types.h"

#include <filesystem>
#include <string>
#include <vector>

namespace QuillfernV4 {

struct DiscIdentity;

// Roster index of a disc: the entry naming the same file apart from its extension, else the first
// entry with the same stem ignoring case; -1 for none or an empty path.
s32 disc_roster_index(const std::vector<std::filesystem::path> &roster, const std::filesystem::path &path);

// The serial the disc must carry: fallback without route serials or for a disc of the set that this
// program does not boot, else its own route serial, else empty (no expectation).
std::string disc_roster_expected_serial(const std::vector<std::filesystem::path> &roster,
                                        const std::vector<std::string> &serials, const std::vector<s32> &program,
                                        const std::filesystem::path &path, const std::string &fallback);

// The roster entries of the program's 1-based disc numbers, in their order (out-of-range numbers
// skipped); the whole roster when program is empty.
std::vector<std::filesystem::path> disc_roster_program_subset(const std::vector<std::filesystem::path> &roster,
                                                              const std::vector<s32> &program);

// ABCD-12345 from any spelling of a serial (scus_123.45, ABCDE12345); other text upper-cased.
std::string disc_roster_serial_key(const std::string &text);

// The non-empty serials for the player, joined by ", ", each as its key when it is one.
std::string disc_roster_serial_list(const std::vector<std::string> &serials);

// SHA-256 (lower-case hex) of the data-track file, or of every raw sector of a CHD. An empty path
// gives true and an empty hex; on failure hex is empty and *error (when given) says why.
bool disc_content_sha256(const std::filesystem::path &path, std::string &hex, std::string *error);

// Whether the disc's TOC fingerprint is one of fingerprints and its content digest one of digests
// (an empty list requires nothing). Only the checks that have a list run.
bool required_disc_content_matches(const std::filesystem::path &path, const std::vector<std::string> &digests,
                                   std::string *error, const std::vector<std::string> &fingerprints);

// required_disc_content_matches against the build's own two lists.
bool required_original_disc_matches(const std::filesystem::path &path, std::string *error);

// The build's accepted content digests and TOC fingerprints (64 lower-case hex digits each), filled
// by the product's generated code; empty in a setup host.
std::vector<std::string> &required_disc_sha256();
std::vector<std::string> &required_disc_fps();

} // namespace QuillfernV4

// The game's disc set, filled once at start-up from game.toml: each disc's default image path in
// disc order, its boot serial (may be empty), and the 1-based disc numbers this program boots
// (empty: all of them).
extern std::vector<std::filesystem::path> g_disc_metadata_roster;
extern std::vector<std::string> g_route_disc_serials;
extern std::vector<s32> g_program_discs;

// The roster index of a disc by its file stem alone (ignoring case), or -1.
s32 roster_index_for_disc(const std::vector<std::filesystem::path> &roster, const std::filesystem::path &path);

// The serial by which a disc is judged against the route serial list: the identity's own, or, for
// an ISO disc outside the roster that showed none, the first route serial found in its data.
std::string serial_for_list_judgement(const std::filesystem::path &path, const QuillfernV4::DiscIdentity &identity);

#endif
