// Launch-time checks of the disc and the BIOS the player chose: is this a disc this build runs,
// and is this BIOS one it was compiled from (or can compile a backend for). Refusals are told to
// the player in fixed words; everything runs once per launch on the main thread.
#ifndef PSX_LAUNCH_VALIDATION_H
#define PSX_LAUNCH_VALIDATION_H

#include "core/psx_types.h"
#include "exec/psx_bios_backend.h"

#include <filesystem>
#include <string>

namespace QuillfernV4 {
struct DiscIdentity;
}

struct DiscValidation {
    bool readable = false;  // the image opened
    bool header_ok = false; // an ISO 9660 volume was found
    bool serial_ok = false; // it carries the serial this build expects, or contradicts no listed one
    std::string detail;     // the identification's sentence, or the one about a missing game ID
    std::string message;    // the verdict for the player; empty when the serial check has no objection
};

// The last wrong-disc sentence of validate_disc_for_launch, read by the host shell.
extern std::string s_wrong_disc_sentence;
// The program's folder, for building BIOS backends; empty when building is not offered.
extern std::string s_bios_exe_dir;

DiscValidation validate_disc_image(const std::filesystem::path &path, const std::string &expected_serial);

// The identification the last validate_disc_image made of this path, while the files it read (the
// path, the file it mounts, the data track's file) are the same files with the same size and
// modification time: a second identification of them would find the same. False otherwise.
bool launch_checked_disc_identity(const std::filesystem::path &path, QuillfernV4::DiscIdentity *identity);

// The build's content check, the verdict and the warnings; returns whether the launch goes on.
bool validate_disc_for_launch(const std::filesystem::path &path, const std::string &expected_serial);

// Activates the backend for this BIOS, or one compiled from it; returns whether one is active.
bool validate_bios_for_launch(const std::filesystem::path &path);

// The first registered backend whose image has the file's size and CRC-32, or null. The size and
// the CRC-32 are reported (when the outputs are given) as far as the file could be read.
const PsxBiosBackend *bios_backend_for_file(const std::filesystem::path &path, u32 *crc_out, u64 *size_out);

// The file a configured BIOS text stands for: the file itself, a dump of the same model beside it,
// or the text found beside the program or in a folder above it. Empty for a null or empty text.
std::filesystem::path resolve_bios_path(const char *text, const char *argv0);

// What to do about a BIOS that is missing or cannot be used, as one sentence: start with --bios
// and the image this build writes (for the interpreter-only backend), else an accepted image.
std::string bios_image_advice();

// "SCPH1001.BIN".
const std::string &psx_expected_bios_label();

#endif
