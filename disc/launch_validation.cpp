// Launch-time disc and BIOS validation, and the BIOS path lookup that precedes it.
#include "disc/launch_validation.h"

#include "config/input_file.h"
#include "disc/crc32.h"
#include "disc/disc_checks_internal.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/disc_roster.h"
#include "disc/host_paths.h"
#include "exec/psx_bios_module.h"
#include "host/message_box.h"
#include "host/program_paths.h"
#include "host/run_modes.h"
#include "host/start_messages.h"
#include "launcher/bios_accepted_images.h"
#include "platform/interp_bios.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string s_wrong_disc_sentence;
std::string s_bios_exe_dir;

namespace fs = std::filesystem;
using namespace QuillfernV4;

namespace {

// The CRC is streamed through a small chunk: the whole image is read twice at each start (choice
// and binding), and a chunk of the image's size would be fresh pages every time.
constexpr std::size_t kBiosCrcChunkBytes = 64u << 10;
constexpr std::size_t kBiosMismatchBytes = 512;
constexpr std::size_t kBiosReasonBytes = 256;
// Every BIOS image is 512 KiB; a few times that still reaches the mismatch text with its size and
// CRC, while a file of gigabytes is refused before it is read.
constexpr u64 kBiosFileCapBytes = 4ull << 20;

enum class ListJudgement { NotApplicable, Listed, NotListed };

// Which file a path named and what it held, as far as its size and modification time tell.
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

bool operator==(const FileStamp &a, const FileStamp &b)
{
    return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

FileStamp stamp_of(const fs::path &path)
{
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return stamp;
}

// The files an identification of a disc path reads: the path, what it mounts and its data track.
struct DiscStamp {
    fs::path path, mount_path, data_path;
    FileStamp stamps[3];
    bool operator==(const DiscStamp &) const = default;
};

DiscStamp disc_stamp_of(const fs::path &path)
{
    const DiscPathResolution r = resolve_disc_path(path);
    return {path, r.mount_path, r.data_path, {stamp_of(path), stamp_of(r.mount_path), stamp_of(r.data_path)}};
}

// The launch check's last identification, for the session to take over while its files stand.
struct CheckedDisc {
    bool held = false;
    DiscStamp stamp;
    DiscIdentity identity;
};
CheckedDisc s_checked_disc;

bool all_non_empty(const std::vector<std::string> &serials)
{
    return std::none_of(serials.begin(), serials.end(), [](const std::string &s) { return s.empty(); });
}

// Whether a disc outside the roster, expected to carry nothing in particular, is one of the set.
ListJudgement judge_against_route_list(const fs::path &path, const DiscIdentity &id)
{
    if (!id.opened || !id.iso_header_found || disc_roster_index(g_disc_metadata_roster, path) >= 0 ||
        g_route_disc_serials.empty() || g_disc_metadata_roster.size() > g_route_disc_serials.size() ||
        !all_non_empty(g_route_disc_serials))
        return ListJudgement::NotApplicable;
    const std::string judged = serial_for_list_judgement(path, id);
    if (judged.empty())
        return ListJudgement::NotListed;
    const std::string key = disc_roster_serial_key(judged);
    for (const std::string &serial : g_route_disc_serials)
        if (disc_roster_serial_key(serial) == key)
            return ListJudgement::Listed;
    return ListJudgement::NotListed;
}

std::string wrong_disc_message(const std::string &found, const std::string &needed)
{
    if (!found.empty() && !needed.empty())
        return "This disc is " + found + ". This build needs " + needed + ".";
    if (!found.empty())
        return "This disc is " + found + ". This build is made for another disc.";
    if (!needed.empty())
        return "No serial was found on this disc. This build needs " + needed + ".";
    return {};
}

bool exists_quietly(const fs::path &p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

bool entry_exists(const fs::path &p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

fs::path absolute_or_self(const fs::path &p)
{
    std::error_code ec;
    const fs::path absolute = host_absolute(p, ec);
    return ec ? p : absolute;
}

// Rule 5 of the BIOS lookup: a dump of the text's model beside each folder from the program's
// upwards, or in its "bios" folder.
fs::path find_model_dump_upward(const fs::path &exe_dir, const fs::path &text)
{
    fs::path dir = absolute_or_self(exe_dir);
    if (dir.filename() == ".")
        dir = dir.parent_path();
    for (;;) {
        const fs::path candidate = dir / text;
        const fs::path found = resolve_bios_rom(candidate);
        if (found != candidate && exists_quietly(found))
            return found;
        if (!dir.has_parent_path() || dir.parent_path() == dir)
            return {};
        dir = dir.parent_path();
    }
}

// Streams the file's CRC-32; false when it could not be read to its measured size.
bool file_crc32(int fd, u64 size, u32 *crc_out)
{
    auto chunk = std::make_unique_for_overwrite<u8[]>(kBiosCrcChunkBytes);
    u32 crc = 0xFFFFFFFFu;
    u64 done = 0;
    while (done < size) {
        const std::size_t want = (std::size_t)std::min<u64>(kBiosCrcChunkBytes, size - done);
        const ssize_t got = ::read(fd, chunk.get(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        crc = crc32_update(crc, chunk.get(), (std::size_t)got);
        done += (u64)got;
    }
    *crc_out = ~crc;
    return true;
}

// The BIOS check after the image is read: a known retail image gets a backend compiled from it.
// Returns false with *handled false when this path does not apply.
bool build_backend_from_image(const fs::path &path, u32 crc, u64 size, bool *handled)
{
    *handled = false;
    const char *exe_dir = s_bios_exe_dir.c_str();
    if (s_bios_exe_dir.empty() || !psx_bios_module_supported(exe_dir))
        return false;
    const char *model = psx_bios_module_known_id(crc, size);
    if (!model)
        return false;
    *handled = true;
    if (!psx_bios_module_is_cached(path.c_str(), exe_dir)) {
        const std::string text = std::string(model) +
                                 " is not part of this build, so it will be compiled from your own image now. This "
                                 "happens once and can take a minute; the game starts when it finishes.";
        std::fprintf(stderr, "%s: %s\n", "Preparing your BIOS", text.c_str());
        if (s_start_message_boxes)
            show_message_box(SDL_MESSAGEBOX_INFORMATION, "Preparing your BIOS", text);
    }
    char reason[kBiosReasonBytes] = {};
    const PsxBiosBackend *backend = psx_bios_module_acquire(path.c_str(), exe_dir, 1, reason, sizeof reason);
    if (backend)
        return psx_bios_activate(backend) != 0;
    launcher_warning("BIOS Not Prepared", "Could not build a backend for this BIOS: " + std::string(reason) +
                                              "\n\nSee the log beside the executable. Clear the BIOS field to play on "
                                              "the bundled OpenBIOS.");
    return false;
}

// No entry at all under that name (as opposed to one that cannot be used, or a name too long).
bool nothing_there(const fs::path &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Whether the opener takes the BIOS file; why it does not otherwise.
bool bios_file_opens(const fs::path &path, std::string &why)
{
    const int fd = psx::open_input_file(path, kBiosFileCapBytes, nullptr, &why);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

DiscValidation validate_disc_image(const fs::path &path, const std::string &expected_serial)
{
    const std::string expected =
        disc_roster_expected_serial(g_disc_metadata_roster, g_route_disc_serials, g_program_discs, path, expected_serial);
    // Stamped before the identification reads: a change while it reads shows as a different stamp.
    s_checked_disc.held = false;
    s_checked_disc.stamp = disc_stamp_of(path);
    const DiscIdentity id = identify_disc(path, expected, 0, false, false, nullptr);
    s_checked_disc.identity = id;
    s_checked_disc.held = true;
    DiscValidation v;
    v.readable = id.opened;
    v.header_ok = id.iso_header_found;
    v.serial_ok = !expected.empty() ? id.expected_serial_found
                                    : judge_against_route_list(path, id) != ListJudgement::NotListed;
    v.detail = id.message;
    if (!v.readable || !v.header_ok)
        return v;
    const std::string wanted = disc_checks::ascii_upper(expected);
    if (!v.serial_ok && v.detail.empty() && !expected.empty())
        v.detail = "The disc header is readable, but it does not contain the expected game ID " + wanted +
                   " in the early disc metadata.";
    if (v.serial_ok)
        return v;
    const std::string needed =
        disc_roster_serial_list(expected.empty() ? g_route_disc_serials : std::vector<std::string>{wanted});
    v.message = wrong_disc_message(id.serial, needed);
    return v;
}

bool launch_checked_disc_identity(const fs::path &path, DiscIdentity *identity)
{
    if (!s_checked_disc.held || s_checked_disc.stamp.path != path || !(disc_stamp_of(path) == s_checked_disc.stamp))
        return false;
    *identity = s_checked_disc.identity;
    return true;
}

bool validate_disc_for_launch(const fs::path &path, const std::string &expected_serial)
{
    s_wrong_disc_sentence.clear();
    std::string error;
    if (!required_disc_content_matches(path, required_disc_sha256(), &error, required_disc_fps())) {
        std::fprintf(stderr, "quillfern: %s\n", error.c_str());
        return false;
    }
    const DiscValidation v = validate_disc_image(path, expected_serial);
    if (!v.readable) {
        // "Not found" only when nothing is there; a folder, a FIFO or a file the opener refuses
        // was found, and the detail says why it was not used.
        launcher_warning(nothing_there(path) ? "Disc Image Not Found" : "Disc Image Could Not Be Opened",
                         v.detail + "\n\nSelected path:\n" + path.string());
        return false;
    }
    if (!v.message.empty()) {
        s_wrong_disc_sentence = v.message;
        ++s_player_message_seq;
        s_player_message_title = "Disc verification failed";
        s_player_message_text = v.message;
        std::fprintf(stderr, "Disc verification failed: %s\n", v.message.c_str());
        show_start_message_box("Disc verification failed", v.message);
        return false;
    }
    if (!v.header_ok)
        launcher_warning("Disc Image Warning",
                         v.detail +
                             "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    return true;
}

const PsxBiosBackend *bios_backend_for_file(const fs::path &path, u32 *crc_out, u64 *size_out)
{
    u64 size = 0;
    const int fd = psx::open_input_file(path, kBiosFileCapBytes, &size);
    if (fd < 0)
        return nullptr;
    if (size_out)
        *size_out = size;
    u32 crc = 0;
    const bool read_whole = size >= 1 && file_crc32(fd, size, &crc);
    ::close(fd);
    if (!read_whole)
        return nullptr;
    if (crc_out)
        *crc_out = crc;
    return psx_bios_find_image(size, crc);
}

bool validate_bios_for_launch(const fs::path &path)
{
    // Something is there that the opener refuses (a folder, a FIFO, a file of gigabytes): its
    // reason says more than a mismatch of 0 bytes would.
    std::string why;
    if (!nothing_there(path) && !bios_file_opens(path, why)) {
        launcher_warning("BIOS Could Not Be Opened", "The PlayStation BIOS could not be opened (" + why + ").\n\n" +
                                                         bios_image_advice() + "\n\nSelected path:\n" + path.string());
        return false;
    }
    u32 crc = 0;
    u64 size = 0;
    if (const PsxBiosBackend *backend = bios_backend_for_file(path, &crc, &size))
        return psx_bios_activate(backend) != 0;
    bool handled = false;
    const bool built = build_backend_from_image(path, crc, size, &handled);
    if (handled)
        return built;
    char text[kBiosMismatchBytes];
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  (unsigned long long)size, crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text + ("\n\n" + bios_image_advice() + "\n\nSelected path:\n" + path.string()));
    return false;
}

fs::path resolve_bios_path(const char *text, const char *argv0)
{
    if (!text || !text[0])
        return {};
    const fs::path p(text);
    if (entry_exists(p))
        return absolute_or_self(p);
    const fs::path model_dump = resolve_bios_rom(p);
    if (model_dump != p)
        return absolute_or_self(model_dump);
    if (p.has_root_directory())
        return p;
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (const fs::path dir = find_upward(exe_dir, p); !dir.empty())
        return dir / p;
    if (const fs::path found = find_model_dump_upward(exe_dir, p); !found.empty())
        return found;
    const fs::path nested = fs::path("quillfern-v4") / p;
    if (const fs::path dir = find_upward(exe_dir, nested); !dir.empty())
        return dir / nested;
    return p;
}

std::string bios_image_advice()
{
    const PsxBiosBackend *const *registry = psx_bios_registry();
    for (u32 i = 0; i < psx_bios_registry_seeded_count(); ++i) {
        if (registry[i] == psx_interp_bios_backend())
            return std::string("Start the game with --bios and this build's own image, ") + interp_bios_rom_path() +
                   " (the build writes it).";
    }
    return "Start the game with --bios and an image this build accepts: " + bios_accepted_images() + ".";
}

const std::string &psx_expected_bios_label()
{
    static const std::string label = "SCPH1001.BIN";
    return label;
}
