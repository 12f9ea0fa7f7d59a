/*
 * Matches a disc image against the catalog's profiles by serial, size and hash, and decides
 * whether this process goes on or ends. startup calls load, which fills self, root and profiles,
 * then read_arguments and dispatch. dispatch and picked both rely on identify, and both call
 * remember when the match is this executable. The namespace variables are shared without a lock,
 * and load must have run before identify or picked can match anything. Exceptions from the helpers
 * are turned into return values in startup and picked.
 */
#include "host/regional.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config/atomic_write.h"
#include "config/toml_file.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/psx_sha256_file.h"

namespace QuillfernV4::regional {

std::filesystem::path self;
std::filesystem::path root;
std::vector<Profile> profiles;
bool disc_selection_locked = false;
std::string selected_disc;
// Points into profiles, so it is valid only while that vector is unchanged; reset clears both.
const Profile *pending = nullptr;
std::string pending_disc;
std::vector<std::string> launch_flags;

namespace {

namespace fs = std::filesystem;

constexpr const char kCatalogName[] = "regional-launch.toml";
constexpr const char kSelectionName[] = "europe-selection.toml";
constexpr int kCatalogSearchFolders = 4; // the program's folder and three above it

// What the dispatcher's own arguments asked for.
struct Request {
    std::string disc;
    bool disc_given = false; // "--disc" with a value
    bool probe = false;
    bool select_only = false;
    bool exec_probe = false;
    bool launcher_route = false;
};

// Canonical where the file system allows it; an unreadable folder on the way leaves it lexical.
fs::path program_path(const char *argv0)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(argv0, ec);
    if (ec) return {};
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

fs::path find_catalog(fs::path folder)
{
    // From /a/b/bin the folders tried are /a/b/bin, /a/b, /a and /. The root is its own parent, so
    // there the counter ends the loop, not the empty test.
    for (int i = 0; i < kCatalogSearchFolders && !folder.empty(); ++i) {
        std::error_code ec;
        if (fs::is_regular_file(folder / kCatalogName, ec)) return folder / kCatalogName;
        folder = folder.parent_path();
    }
    return {};
}

bool same_file(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    // Equal paths are accepted first because equivalent reports an error, and so false, when the
    // files do not exist. It is needed for two different paths that reach one file, for example
    // through a link.
    return a == b || fs::equivalent(a, b, ec);
}

bool is_self(const Profile &profile) { return same_file(profile.backend, self); }

Profile read_profile(const toml::value &entry)
{
    Profile profile;
    profile.id = toml::find<std::string>(entry, "id");
    profile.sha256 = toml::find<std::string>(entry, "sha256");
    profile.size = toml::find<std::int64_t>(entry, "size");
    const std::string backend = toml::find<std::string>(entry, "backend");

    if (backend.empty() || fs::path(backend).has_root_directory())
        throw std::runtime_error("Profile backend must be relative");
    // Links and ".." are resolved before the containment test, so a link that leads out of the
    // package is noticed as well. With root /opt/g, the backend "../x" becomes /opt/x, whose
    // relative form starts with ".." and is refused.
    profile.backend = fs::weakly_canonical(root / backend);
    const fs::path inside = profile.backend.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") throw std::runtime_error("Profile backend escapes package");
    if (profile.id.empty() || profile.sha256.size() != 64 || profile.size == 0)
        throw std::runtime_error("Invalid regional identity");
    // load appends each profile after it has been read, so this loop sees just the entries before
    // the current one.
    for (const Profile &earlier : profiles)
        if (earlier.id == profile.id || same_file(earlier.backend, profile.backend))
            throw std::runtime_error("Duplicate regional profile");
    return profile;
}

bool size_is(const fs::path &file, std::int64_t size)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    const std::uintmax_t actual = fs::file_size(file, ec);
    // The sign is tested before the cast, which would turn a negative size into a huge unsigned
    // one.
    return !ec && size > 0 && actual == (std::uintmax_t)size;
}

bool sha256_hex(const fs::path &file, std::string &hex)
{
    u8 digest[32];
    if (psx_sha256_file(file, digest) != PSX_FILE_HASH_OK) return false;
    static const char kDigits[] = "0123456789abcdef";
    hex.clear();
    // High half first, so the byte 0xA7 becomes "a7". The catalog's hash is compared as text and
    // must be lower case too.
    for (const u8 byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return true;
}

bool backend_ready(const Profile &profile)
{
    std::error_code ec;
    return fs::is_regular_file(profile.backend, ec);
}

// Sorts the arguments into requests for the dispatcher and launch_flags, which keeps unrecognised
// ones in their order. "--disc" and "--game" are dropped together with their values. As the last
// argument, with no value after it, either one falls through to the final branch and is kept like
// an unknown flag.
Request read_arguments(int argc, char **argv)
{
    Request request;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--disc" && i + 1 < argc) {
            request.disc = argv[++i];
            request.disc_given = true;
        } else if (arg == "--regional-probe") {
            request.probe = true;
        } else if (arg == "--regional-select-only") {
            request.select_only = true;
        } else if (arg == "--regional-exec-probe") {
            launch_flags.push_back(arg);
            request.exec_probe = true;
        } else if (arg == "--regional-ui-route-probe") {
            launch_flags.emplace_back("--regional-exec-probe");
            request.exec_probe = true;
            request.launcher_route = true;
        } else if (arg == "--game" && i + 1 < argc) {
            ++i;
        } else {
            launch_flags.push_back(arg);
        }
    }
    return request;
}

// The disc remembered for the package, or empty.
std::string remembered_disc()
{
    const fs::path record = root / kSelectionName;
    std::error_code ec;
    // A missing record is normal and stays silent; a damaged one is reported and then treated as
    // missing, so it cannot stop the start.
    if (!fs::exists(record, ec)) return {};
    try {
        return toml::find<std::string>(parse_toml_file(record), "disc");
    } catch (const std::exception &) {
        std::fputs("Ignoring unreadable European selection record\n", stderr);
        return {};
    }
}

// A relative path is fixed against the current folder now, so that the stored disc still resolves
// when the program is started from elsewhere.
fs::path normal_absolute(const fs::path &path) { return fs::absolute(path).lexically_normal(); }

int dispatch(Request &request)
{
    // An empty value after "--disc" also falls back on the remembered disc, although disc_given
    // stays true.
    if (request.disc.empty()) request.disc = remembered_disc();
    const bool asked_to_report = request.probe || request.select_only;
    if (request.disc.empty()) return asked_to_report ? 1 : -1;

    const fs::path disc = normal_absolute(request.disc);
    const Profile *profile = identify(disc, true);
    if (!profile) {
        std::fputs("Unsupported European disc or missing backend\n", stderr);
        // A disc named on the command line must match or the run ends with 1. A remembered disc
        // that no longer matches, perhaps because it was moved, lets the start go on.
        return asked_to_report || request.disc_given ? 1 : -1;
    }
    // Saved before the report is printed, and for whichever backend matched; a failed save throws,
    // so no success line appears.
    if (request.select_only) remember(*profile, disc);
    if (asked_to_report) {
        std::printf("regional profile=%s backend=%s\n", profile->id.c_str(), profile->backend.filename().c_str());
        return 0;
    }
    if (is_self(*profile)) {
        if (request.exec_probe) {
            std::printf("regional entered=%s\n", profile->id.c_str());
            return 0;
        }
        selected_disc = disc.string();
        remember(*profile, disc);
        return -1;
    }
    // picked identifies the disc again, hash included, and leaves the outcome in pending and
    // pending_disc.
    if (request.launcher_route) picked(disc);
    return 1;
}

} // namespace

void load(const char *argv0)
{
    if (!argv0 || !argv0[0]) return;
    self = program_path(argv0);
    const fs::path catalog = find_catalog(self.parent_path());
    // profiles stays empty here, which startup and picked take to mean that there is no catalog.
    if (catalog.empty()) return;

    root = fs::weakly_canonical(catalog.parent_path());
    const toml::value document = parse_toml_file(catalog);
    const toml::table &top = document.as_table();
    const auto locked = top.find("disc_selection_locked");
    // A missing or non-boolean value counts as false instead of refusing the catalog.
    disc_selection_locked = locked != top.end() && locked->second.is_boolean() && locked->second.as_boolean();
    // Entries are added to what is already there, so a second load needs reset first, or its
    // entries would be refused as duplicates.
    for (const toml::value &entry : toml::find(document, "profile").as_array()) profiles.push_back(read_profile(entry));

    for (const Profile &profile : profiles)
        if (is_self(profile)) return;
    throw std::runtime_error("Executable not declared in regional catalog");
}

const Profile *identify(const std::filesystem::path &disc, bool require_backend)
{
    const DiscPathResolution resolution = resolve_disc_path(disc);
    const DiscIdentity identity = identify_disc(disc, std::string(), 0, false, false, nullptr);
    if (!identity.opened || !identity.iso_header_found || resolution.fell_back) return nullptr;

    for (const Profile &profile : profiles) {
        // The cheap tests run first, because hashing reads the whole data file. load refuses
        // duplicate ids, so at most one profile gets as far as the hash.
        if (profile.id != identity.serial || !size_is(resolution.data_path, profile.size)) continue;
        std::string digest;
        if (!sha256_hex(resolution.data_path, digest)) return nullptr;
        if (digest == profile.sha256 && (!require_backend || backend_ready(profile))) return &profile;
    }
    return nullptr;
}

int startup(int argc, char **argv)
{
    try {
        load(argc > 0 ? argv[0] : nullptr);
        // Returning before the arguments are read leaves launch_flags empty when there is no
        // catalog.
        if (profiles.empty()) return -1;
        Request request = read_arguments(argc, argv);
        return dispatch(request);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        return 1;
    }
}

int picked(const std::filesystem::path &disc_path)
{
    if (profiles.empty()) return 0;
    try {
        const fs::path disc = normal_absolute(disc_path);
        const Profile *profile = identify(disc, true);
        if (!profile) return -1;
        if (is_self(*profile)) {
            remember(*profile, disc);
            return 0;
        }
        // Only this path sets pending. A result of 0 or -1 leaves an earlier choice in place, so
        // callers must go by the return value.
        pending = profile;
        pending_disc = disc.string();
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

void remember(const Profile &profile, const std::filesystem::path &disc)
{
    const toml::value record{{"profile", profile.id}, {"disc", disc.string()}};
    // The unlimited width keeps a long disc path on one line; toml11 may otherwise break a long
    // string across several.
    const std::string text = toml::format(record, std::numeric_limits<std::size_t>::max());
    if (!psx::atomic_write_file(root / kSelectionName, text)) throw std::runtime_error("Cannot save regional selection");
}

void reset()
{
    self.clear();
    root.clear();
    profiles.clear();
    disc_selection_locked = false;
    selected_disc.clear();
    pending = nullptr;
    pending_disc.clear();
    launch_flags.clear();
}

} // namespace QuillfernV4::regional
