// Disc-set roster, serial keys and the content identities of a disc image.
#include "disc/disc_roster.h"

#include "disc/cue_sheet.h"
#include "disc/disc_checks_internal.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"
#include "disc/psx_sha256_file.h"

#include <algorithm>
#include <system_error>

std::vector<std::filesystem::path> g_disc_metadata_roster;
// Entry i belongs to disc i of the roster; a list shorter than the roster leaves the later discs
// without an expected serial.
std::vector<std::string> g_route_disc_serials;
std::vector<s32> g_program_discs;

namespace QuillfernV4 {
namespace fs = std::filesystem;
using namespace disc_checks;

namespace {

constexpr const char *kSelectOriginal = "Select the original supported disc image.";
constexpr const char *kLayoutUnverifiable =
    "Cannot verify the required original disc layout. Select the original supported disc image.";
constexpr const char *kLayoutUnsupported =
    "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.";
// Ends in a space because content_matches appends the reason, or kSelectOriginal when there is
// none.
constexpr const char *kContentUnverifiable = "Cannot verify the required original disc. ";
constexpr const char *kContentUnsupported =
    "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: ";

// The path made absolute and normal, without its extension, with "/" separators.
std::string same_file_key(const fs::path &path)
{
    // When the absolute form cannot be formed, the path is compared as it was given.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    // Normalising only edits the text: links are not followed, the file need not exist and letter
    // case still counts. Dropping the extension lets set/x/../a.bin match a roster entry
    // set/a.cue.
    return absolute.lexically_normal().replace_extension().generic_string();
}

// Folder and extension are ignored, so discs of the same stem in different folders share one key.
std::string stem_key(const fs::path &path) { return ascii_upper(path.stem().string()); }

s32 index_by_stem(const std::vector<fs::path> &roster, const fs::path &path)
{
    const std::string stem = stem_key(path);
    for (std::size_t i = 0; i < roster.size(); ++i)
        if (stem_key(roster[i]) == stem)
            return (s32)i;
    return -1;
}

// Checks the half-open range [from, to); the caller must already know that s holds at least to
// characters.
bool all_letters(const std::string &s, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (!is_ascii_letter(s[i]))
            return false;
    return true;
}

bool all_digits(const std::string &s, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (!is_ascii_digit(s[i]))
            return false;
    return true;
}

bool contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Returns false so that a check can report and leave in one statement. Without an error pointer
// the text is dropped.
bool fail(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// Hashes the sectors in disc order over all tracks, with the silent gaps that the CHD does not
// store read as zeros. ReadRawSector also fails for a data sector whose EDC or ECC does not hold,
// so a damaged image yields no digest instead of a wrong one.
bool chd_content_sha256(const fs::path &mount, u8 digest[32], std::string *error)
{
    PS1::ISOReader reader;
    if (!reader.Open(mount.string()))
        return fail(error, "cannot decode image fingerprint: " + mount.string());
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    u8 raw[kRawSectorBytes];
    const u32 count = reader.GetSectorCount();
    for (u32 lba = 0; lba < count; ++lba) {
        if (!reader.ReadRawSector(lba, raw))
            return fail(error, "cannot finish decoding image fingerprint: " + mount.string());
        psx_sha256_update(&ctx, raw, sizeof raw);
    }
    psx_sha256_final(&ctx, digest);
    return true;
}

// The file that would hold the data track. For a cue sheet that could not be used and left nothing
// to fall back on, that is the missing FILE of its data track, not the sheet's own text.
fs::path data_track_file(const DiscPathResolution &r)
{
    // In these cases data_path already names the image to hash; only a cue sheet that is still the
    // data path needs parsing again.
    if (r.uses_cue || r.fell_back || !path_has_extension_ci(r.data_path, ".cue"))
        return r.data_path;
    const CueSheet sheet = parse_cue_sheet(r.data_path);
    const std::size_t index = sheet.data_file_index();
    return index < sheet.files.size() && !sheet.files[index].exists ? sheet.files[index].path : r.data_path;
}

bool plain_content_sha256(const DiscPathResolution &r, u8 digest[32], std::string *error)
{
    const fs::path data = data_track_file(r);
    // A different path comes back only for a track file that does not exist, so the failure names
    // that file without trying to hash it.
    if (data != r.data_path)
        return fail(error, "cannot fingerprint image: " + data.string());
    switch (psx_sha256_file(data, digest)) {
    case PSX_FILE_HASH_OK:
        return true;
    case PSX_FILE_HASH_OPEN_FAILED:
        return fail(error, "cannot fingerprint image: " + data.string());
    default:
        return fail(error, "cannot finish fingerprinting image: " + data.string());
    }
}

bool layout_matches(const fs::path &path, const std::vector<std::string> &fingerprints, std::string *error)
{
    if (path.empty())
        return fail(error, kLayoutUnverifiable);
    PS1::ISOReader reader;
    u8 descriptor[kUserDataBytes];
    // Opening the mount path means a bare track image is judged with the tracks of its cue sheet.
    // Open also succeeds for a disc without a file system, so the volume descriptor needs its own
    // check, and it is examined only after ReadSector has filled it.
    if (!reader.Open(resolve_disc_path(path).mount_path.string()) ||
        !reader.ReadSector(kVolumeDescriptorLba, descriptor) || !is_primary_volume_descriptor(descriptor))
        return fail(error, kLayoutUnverifiable);
    if (!contains(fingerprints, disc_toc_fingerprint(reader)))
        return fail(error, kLayoutUnsupported);
    return true;
}

bool content_matches(const fs::path &path, const std::vector<std::string> &digests, std::string *error)
{
    // This must come first: disc_content_sha256 reports success with an empty hex for an empty
    // path.
    if (path.empty())
        return fail(error, std::string(kContentUnverifiable) + kSelectOriginal);
    std::string hex, why;
    if (!disc_content_sha256(path, hex, &why))
        return fail(error, kContentUnverifiable + (why.empty() ? std::string(kSelectOriginal) : why));
    // The comparison is exact text, so an accepted digest in upper case would never match the
    // lower-case hex.
    if (!contains(digests, hex))
        return fail(error, kContentUnsupported + hex);
    return true;
}

} // namespace

s32 disc_roster_index(const std::vector<fs::path> &roster, const fs::path &path)
{
    // An empty path has an empty stem and could otherwise match a roster entry without a name.
    if (path.empty())
        return -1;
    const std::string key = same_file_key(path);
    for (std::size_t i = 0; i < roster.size(); ++i)
        if (same_file_key(roster[i]) == key)
            return (s32)i;
    // Stems are tried only after the whole roster failed the same-file test. With a/game.cue and
    // b/game.cue in the roster, b/game.bin gives 1 in the first pass, where the stem alone would
    // give 0.
    return index_by_stem(roster, path);
}

std::string disc_roster_expected_serial(const std::vector<fs::path> &roster, const std::vector<std::string> &serials,
                                        const std::vector<s32> &program, const fs::path &path,
                                        const std::string &fallback)
{
    if (serials.empty())
        return fallback;
    const s32 index = disc_roster_index(roster, path);
    // Program numbers start at 1 and indexes at 0: with program {1, 3}, index 1 is disc 2, which
    // is not listed, so the fallback applies. A disc outside the roster (index -1) does not take
    // this branch and ends with no expectation.
    if (!program.empty() && index >= 0 && std::find(program.begin(), program.end(), index + 1) == program.end())
        return fallback;
    if (index >= 0 && (std::size_t)index < serials.size())
        return serials[(std::size_t)index];
    return {};
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path> &roster, const std::vector<s32> &program)
{
    if (program.empty())
        return roster;
    std::vector<fs::path> subset;
    // Repeated numbers are kept: {2, 2, 9} on a three-disc roster gives the second disc twice.
    for (const s32 number : program)
        if (number >= 1 && (std::size_t)number <= roster.size())
            subset.push_back(roster[(std::size_t)number - 1]);
    return subset;
}

std::string disc_roster_serial_key(const std::string &text)
{
    std::string a;
    for (const char c : text)
        if (is_ascii_letter(c) || is_ascii_digit(c))
            a.push_back(ascii_upper(c));
    // Five letters and five digits: the fifth letter is dropped, so ABCDE12345 takes characters
    // 0-3 and 5-9. The size tests come first, since a[4] needs a long enough string.
    if (a.size() >= 10 && is_ascii_letter(a[4]) && all_letters(a, 0, 5) && all_digits(a, 5, 10))
        return a.substr(0, 4) + "-" + a.substr(5, 5);
    // scus_123.45 has become SCUS12345 here and gives SCUS-12345. Characters after the ninth are
    // ignored, so a trailing ";1" does no harm.
    if (a.size() >= 9 && is_ascii_digit(a[4]) && all_letters(a, 0, 4) && all_digits(a, 4, 9))
        return a.substr(0, 4) + "-" + a.substr(4, 5);
    // No serial was recognised, so the original text is used, with its punctuation still in place.
    return ascii_upper(text);
}

std::string disc_roster_serial_list(const std::vector<std::string> &serials)
{
    std::string list;
    for (const std::string &serial : serials) {
        if (serial.empty())
            continue;
        const std::string key = disc_roster_serial_key(serial);
        if (!list.empty())
            list += ", ";
        // The shape of the key, ten characters with the dash at position 4, decides; text of
        // another shape is listed as it was spelled, not upper-cased.
        list += key.size() == 10 && key[4] == '-' ? key : serial;
    }
    return list;
}

bool disc_content_sha256(const fs::path &path, std::string &hex, std::string *error)
{
    // Cleared before anything can fail, so a digest from an earlier call never survives.
    hex.clear();
    if (path.empty())
        return true;
    const DiscPathResolution r = resolve_disc_path(path);
    u8 digest[32];
    // The two branches cover different bytes: a CHD is hashed across all its tracks, other images
    // only over the data-track file. For a disc split into several track files the two digests
    // therefore differ.
    const bool ok = path_has_extension_ci(r.mount_path, ".chd") ? chd_content_sha256(r.mount_path, digest, error)
                                                                 : plain_content_sha256(r, digest, error);
    if (!ok)
        return false;
    hex = hex_lower(digest, sizeof digest);
    return true;
}

bool required_disc_content_matches(const fs::path &path, const std::vector<std::string> &digests, std::string *error,
                                   const std::vector<std::string> &fingerprints)
{
    // The layout goes first because it avoids hashing a whole image that is refused anyway; when
    // both checks would fail, the layout message is the one reported.
    if (!fingerprints.empty() && !layout_matches(path, fingerprints, error))
        return false;
    return digests.empty() || content_matches(path, digests, error);
}

bool required_original_disc_matches(const fs::path &path, std::string *error)
{
    return required_disc_content_matches(path, required_disc_sha256(), error, required_disc_fps());
}

// The list is created on the first call, so it can be filled even from another file's static
// initialiser. Callers get the list itself, not a copy, and changes to it are not synchronised
// between threads.
std::vector<std::string> &required_disc_sha256()
{
    static std::vector<std::string> digests;
    return digests;
}

std::vector<std::string> &required_disc_fps()
{
    static std::vector<std::string> fingerprints;
    return fingerprints;
}

} // namespace QuillfernV4

// Skips the same-file pass of disc_roster_index, so among entries with equal stems the first is
// returned whichever folder the path names.
s32 roster_index_for_disc(const std::vector<std::filesystem::path> &roster, const std::filesystem::path &path)
{
    if (path.empty())
        return -1;
    return QuillfernV4::index_by_stem(roster, path);
}

std::string serial_for_list_judgement(const std::filesystem::path &path, const QuillfernV4::DiscIdentity &identity)
{
    using namespace QuillfernV4;
    // The search below is only for an opened ISO disc that showed no serial, was given no
    // expectation and is not in the roster. In every other case the identity's own serial stands,
    // even when it is empty.
    if (!identity.serial.empty() || identity.expected_serial_given || !identity.opened || !identity.iso_header_found ||
        g_route_disc_serials.empty() || disc_roster_index(g_disc_metadata_roster, path) >= 0)
        return identity.serial;
    // Each candidate is passed to identify_disc as the expected serial, so the disc is examined
    // again per entry until one is found; list order decides when several would match.
    for (const std::string &serial : g_route_disc_serials) {
        if (serial.empty())
            continue;
        if (identify_disc(path, serial, 0, false, false, nullptr).expected_serial_found)
            return disc_checks::ascii_upper(serial);
    }
    return {};
}
