// Disc identification: what a disc image is (boot serial, region, volume, CRC-32, track layout
// and its fingerprint) and whether it meets the game's needs for online play, found without
// starting the emulated drive. Never throws: every failure is a flag and a sentence.
#ifndef PSX_DISC_IDENTITY_H
#define PSX_DISC_IDENTITY_H

#include "core/psx_types.h"

#include <filesystem>
#include <string>
#include <unordered_map>

namespace PS1 {
class ISOReader;
}

namespace QuillfernV4 {

// Line 1 of every TOC fingerprint text. A fingerprint is only ever compared with fingerprints made
// under the same label: the netplay expectation and per-disc table of game.toml and the build's
// list of accepted layouts hold values computed with it, so changing it invalidates all of them.
inline constexpr const char kDiscTocFingerprintLabel[] = "quillfern-disc-toc-v1";

// Netplay's session plan fingerprint when the mods give none of 64 digits, and the two kinds of its
// guest cycle-scale tag (batch profile on, off; the low 16 bits carry the scale). Every peer must
// use the same three values, so they change only together with the label above.
inline constexpr const char kNetplayDefaultPlanFingerprint[] =
    "9acec981c9c606d34e505375b5e6c706c828be2cb56339489c86aed171591f0b";
inline constexpr u32 kNetplayCycleScaleKindBatchOn = 0x5C1B0000u;
inline constexpr u32 kNetplayCycleScaleKindBatchOff = 0x5C0A0000u;

struct DiscIdentity {
    bool opened = false;            // the CHD opened in the reader, or the data file opened
    bool iso_header_found = false;  // a primary volume descriptor at sector 16
    std::string volume_id;          // its 32-byte identifier without trailing spaces and tabs
    std::string serial;             // boot serial as ABCD-12345, or empty
    std::string region;             // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool expected_serial_found = false;
    bool crc_computed = false;
    u32 crc32 = 0;                  // of the data file, or of every raw sector of a CHD
    bool crc_check_requested = false;
    bool crc_matches = false;
    bool uses_cue = false;          // copies of the disc path resolution
    bool is_chd = false;
    bool fell_back = false;
    bool owning_cue_found = false;
    bool toc_mounted = false;       // the reader mounted the image: the TOC facts below are valid
    s32 track_count = 0;
    u32 leadout_lba = 0;
    std::string toc_fingerprint;    // 64 lower-case hexadecimal digits
    bool netplay_ok = true;
    std::string netplay_message;
    std::string message;            // the last failure met, for the player
    // Why the image cannot be trusted, for the player: its file is empty, it is shorter than its
    // volume, or a sector the identification read through the reader (the volume descriptor, the
    // root directory, SYSTEM.CNF) could not be given. Empty when none of these.
    std::string damage;
};

// What online play needs of the disc (game.toml keys of the same names).
struct NetplayDiscExpect {
    bool require_cue = false;              // a CHD, or a cue sheet mounted without a fallback
    s32 required_tracks = 0;               // below 1: no requirement
    bool has_required_leadout_lba = false;
    u32 required_leadout_lba = 0;
    std::string required_disc_fp;          // empty: no requirement
};

// The CRC-32 is computed only with compute_crc, and compared with expected_crc only when
// check_crc is set too. expect, when given, decides netplay_ok and netplay_message.
DiscIdentity identify_disc(const std::filesystem::path &path, const std::string &expected_serial, u32 expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect *expect);

// The region identify_disc reports for this identification when expected_serial is the serial it
// was given: that of the disc's own serial, else that of the expected one; none when nothing opened.
std::string disc_region_for(const DiscIdentity &identity, const std::string &expected_serial);

// SHA-256, as lower-case hex, of the reader's track layout written as text under
// kDiscTocFingerprintLabel: the same disc gives the same value as a CHD or as a cue sheet.
std::string disc_toc_fingerprint(const PS1::ISOReader &reader);

// Decides identity.netplay_ok and netplay_message; the first unmet requirement is reported.
void apply_netplay_disc_expect(DiscIdentity &identity, const NetplayDiscExpect &expect);

// The game-wide expectation, with the fingerprint of the disc's own stem when one is listed.
NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path &path);

} // namespace QuillfernV4

// The game's netplay expectation, and required TOC fingerprints by upper-case disc file stem;
// filled once at start-up from game.toml.
extern QuillfernV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;

#endif
