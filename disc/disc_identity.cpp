// Disc identification: the TOC inspection through the disc reader, then the boot serial, region,
// expected-serial search and CRC-32 from the CHD's sectors or from the plain data file.
#include "disc/disc_identity.h"

#include "config/input_file.h"
#include "disc/crc32.h"
#include "disc/cue_sheet.h"
#include "disc/disc_checks_internal.h"
#include "disc/disc_path.h"
#include "disc/disc_roster.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

QuillfernV4::NetplayDiscExpect g_netplay_disc_expect;
std::unordered_map<std::string, std::string> g_disc_netplay_fps;

namespace QuillfernV4 {
namespace fs = std::filesystem;
using namespace disc_checks;

namespace {

constexpr std::size_t kSystemCnfBytes = 4096;
constexpr u32 kChdScanSectors = 8192;
constexpr u64 kPlainScanBytes = 16ull << 20;
// The scan reads its span through one reused buffer a window at a time, so a CD image of hundreds
// of megabytes costs a few pages rather than a fresh buffer of the whole span.
constexpr std::size_t kScanWindowBytes = 64u << 10;
constexpr u32 kChdScanWindowSectors = (u32)(kScanWindowBytes / kUserDataBytes);
constexpr std::size_t kCrcChunkBytes = 1u << 20;
constexpr u64 kRawDescriptorOffset = 16 * kRawSectorBytes + 24;
constexpr u64 kCookedDescriptorOffset = 16 * kUserDataBytes;
// No CD holds more than 100 minutes of raw sectors; a bigger file is no disc image of ours.
constexpr u64 kMaxPlainImageBytes = 100ull * 60 * 75 * kRawSectorBytes;
constexpr std::size_t kNetplayMessageBytes = 160;

constexpr const char *kTocMountFailed =
    "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
constexpr const char *kChdOpenFailed = "Could not open or decode the CHD disc image.";
constexpr const char *kChdNoHeader = "No ISO9660 CD001 header was found in the CHD data track.";
constexpr const char *kChdScanFailed = "The CHD header is present, but its data track could not be scanned.";
constexpr const char *kChdRawReadFailed = "The CHD opened, but a raw sector could not be decoded.";
constexpr const char *kPlainOpenFailed = "Could not open the disc image or its CUE-referenced BIN file.";
constexpr const char *kPlainNoHeader = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
constexpr const char *kPlainScanFailed = "The ISO header is present, but the image could not be scanned.";

// Closes a descriptor from psx::open_input_file when the plain-image route ends.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to n bytes at offset; returns how many arrived (fewer at the end of the file or on an
// error, which *failed reports).
std::size_t read_at(int fd, u8 *out, std::size_t n, u64 offset, bool *failed = nullptr)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && failed)
            *failed = true;
        if (got <= 0)
            break;
        done += (std::size_t)got;
    }
    return done;
}

bool is_token_end(u8 c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';'; }

bool is_cdrom_prefix(const u8 *p)
{
    static const char kPrefix[] = "cdrom:";
    for (int i = 0; i < 6; ++i) {
        const char c = (char)p[i];
        const char lower = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
        if (lower != kPrefix[i])
            return false;
    }
    return true;
}

bool is_serial_form(const std::string &s) { return s.size() == 10 && s[4] == '-'; }

// The serial a "cdrom:" path at data[at] names as its file name (empty when it names none).
// *cut tells that the path ran into the end of the data and might go on past it.
std::string serial_of_cdrom_path(const u8 *data, std::size_t size, std::size_t at, bool *cut)
{
    std::size_t j = at + 6;
    while (j < size && (data[j] == '\\' || data[j] == '/'))
        ++j;
    std::string token;
    while (j < size && !is_token_end(data[j]) && token.size() < 33)
        token.push_back((char)data[j++]);
    *cut = j == size && token.size() < 33;
    const std::size_t slash = token.find_last_of("\\/");
    if (slash != std::string::npos)
        token.erase(0, slash + 1);
    std::string candidate = disc_roster_serial_key(token);
    return is_serial_form(candidate) ? candidate : std::string();
}

// The boot serial of the first "cdrom:" path from data[from] on whose file name is one. Unless the
// data ends at size, the search stops at the first path that might go on past size; *resume is
// where it stops (or ends), the place to search on from once more data is there.
std::string find_boot_serial(const u8 *data, std::size_t size, std::size_t from, bool data_ends, std::size_t *resume)
{
    std::size_t i = from;
    for (; i + 7 <= size; ++i) {
        if (!is_cdrom_prefix(data + i))
            continue;
        bool cut = false;
        std::string serial = serial_of_cdrom_path(data, size, i, &cut);
        if (cut && !data_ends)
            break;
        if (!serial.empty()) {
            *resume = i;
            return serial;
        }
    }
    *resume = i;
    return {};
}

// The boot serial of the first "cdrom:" path whose file name is one.
std::string scan_boot_serial(const u8 *data, std::size_t size)
{
    std::size_t resume = 0;
    return find_boot_serial(data, size, 0, true, &resume);
}

std::string region_from_serial(const std::string &serial)
{
    if (serial.size() <= 3)
        return {};
    const std::string prefix = ascii_upper(serial.substr(0, 4));
    for (const char *p : {"SCUS", "SLUS", "LSP9"})
        if (prefix == p)
            return "NTSC-U";
    for (const char *p : {"SCES", "SLES", "SCED", "SLED"})
        if (prefix == p)
            return "PAL";
    for (const char *p : {"SCPS", "SLPS", "SLPM", "SCPM", "ESPM"})
        if (prefix == p)
            return "NTSC-J";
    return {};
}

std::string volume_id_of(const u8 *descriptor)
{
    std::string id(reinterpret_cast<const char *>(descriptor + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t'))
        id.pop_back();
    return id;
}

// ABCD-12345 as its boot file name ABCD_123.45; any other text as it is.
std::string boot_file_form(const std::string &serial)
{
    if (!is_serial_form(serial))
        return serial;
    return serial.substr(0, 4) + "_" + serial.substr(5, 3) + "." + serial.substr(8, 2);
}

// The boot-serial scan and the expected-serial search over the first bytes of the image, fed a
// window at a time into one reused buffer. The bytes from which a match might still begin are kept
// for the next window: a "cdrom:" path that runs past the window's edge (however long its run of
// slashes: the buffer grows to hold it) and the last bytes a searched text could start in. So the
// answers are those of one pass over the whole span.
struct BootScan {
    std::unique_ptr<u8[]> bytes; // what is kept of earlier windows, then the newest window
    std::size_t capacity = 0;
    std::size_t length = 0;
    bool serial_wanted = false;
    std::size_t serial_from = 0; // where the serial scan goes on
    std::string serial;
    std::string texts[2]; // the expected serial, and its boot file form
    bool text_found[2] = {};
    std::size_t text_from[2] = {}; // where each search goes on
};

bool text_wanted(const BootScan &scan, int k) { return !scan.texts[k].empty() && !scan.text_found[k]; }

BootScan boot_scan_start(bool serial_wanted, const std::string &wanted)
{
    BootScan scan;
    scan.serial_wanted = serial_wanted;
    scan.texts[0] = wanted;
    scan.texts[1] = boot_file_form(wanted);
    return scan;
}

// Room for the next window of n bytes after what is kept; where to put it.
u8 *boot_scan_window(BootScan &scan, std::size_t n)
{
    if (scan.length + n > scan.capacity) {
        const std::size_t capacity = std::max(scan.length + n, 2 * scan.capacity);
        auto bytes = std::make_unique_for_overwrite<u8[]>(capacity);
        std::copy_n(scan.bytes.get(), scan.length, bytes.get());
        scan.bytes = std::move(bytes);
        scan.capacity = capacity;
    }
    return scan.bytes.get() + scan.length;
}

void search_text(BootScan &scan, int k)
{
    const std::string &text = scan.texts[k];
    const u8 *begin = scan.bytes.get(), *end = begin + scan.length;
    scan.text_found[k] = std::search(begin + scan.text_from[k], end, text.begin(), text.end()) != end;
    if (scan.length >= text.size())
        scan.text_from[k] = scan.length - text.size() + 1;
}

// Drops the bytes no search still needs, keeping the rest at the front.
void boot_scan_trim(BootScan &scan)
{
    std::size_t keep = scan.serial_wanted ? scan.serial_from : scan.length;
    for (int k = 0; k < 2; ++k)
        if (text_wanted(scan, k))
            keep = std::min(keep, scan.text_from[k]);
    if (keep > 0)
        std::memmove(scan.bytes.get(), scan.bytes.get() + keep, scan.length - keep);
    scan.length -= keep;
    scan.serial_from -= std::min(keep, scan.serial_from);
    for (std::size_t &from : scan.text_from)
        from -= std::min(keep, from);
}

// Takes in the n bytes just put at boot_scan_window; last says the span ends with them.
void boot_scan_take(BootScan &scan, std::size_t n, bool last)
{
    scan.length += n;
    if (scan.serial_wanted) {
        scan.serial = find_boot_serial(scan.bytes.get(), scan.length, scan.serial_from, last, &scan.serial_from);
        scan.serial_wanted = scan.serial.empty();
    }
    for (int k = 0; k < 2; ++k)
        if (text_wanted(scan, k))
            search_text(scan, k);
    boot_scan_trim(scan);
}

// The text the expected-serial search looks for; empty when none was given.
std::string wanted_text(const DiscIdentity &id, const std::string &expected)
{
    return id.expected_serial_given ? ascii_upper(expected) : std::string();
}

void finish_scan(DiscIdentity &id, const BootScan &scan, const std::string &expected)
{
    if (id.serial.empty())
        id.serial = scan.serial;
    if (id.expected_serial_given)
        id.expected_serial_found =
            scan.text_found[0] || scan.text_found[1] || (!id.serial.empty() && id.serial == ascii_upper(expected));
}

// The image's last read failed where it should have held the sector.
void note_read_damage(DiscIdentity &id, const PS1::ISOReader &reader, const char *what)
{
    const PS1::SectorFaultInfo fault = reader.LastFault();
    if (fault.kind == PS1::SectorFault::None)
        return;
    id.damage = std::string(what) + " cannot be read: sector " + std::to_string(reader.LastFaultLba()) + ": " +
                reader.FaultReason(fault);
}

void note_short_volume(DiscIdentity &id, const PS1::ISOReader &reader)
{
    const u32 sectors = reader.GetSectorCount(), volume = reader.GetVolumeSectorCount();
    if (id.damage.empty() && volume > sectors)
        id.damage = "the image is shorter than its volume: " + std::to_string(sectors) +
                    " sectors where its volume descriptor says " + std::to_string(volume);
}

void fill_toc_from_mount(DiscIdentity &id, const DiscPathResolution &r)
{
    id.uses_cue = r.uses_cue;
    id.fell_back = r.fell_back;
    id.owning_cue_found = r.owning_cue_found;
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string())) {
        id.toc_mounted = false;
        if (id.message.empty())
            id.message = kTocMountFailed;
        return;
    }
    id.toc_mounted = true;
    u8 descriptor[kUserDataBytes];
    if (reader.ReadSector(kVolumeDescriptorLba, descriptor) && is_primary_volume_descriptor(descriptor)) {
        std::vector<u8> cnf(kSystemCnfBytes);
        const std::size_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        id.serial = scan_boot_serial(cnf.data(), got);
        note_read_damage(id, reader, "SYSTEM.CNF or the directory that lists it");
    } else {
        note_read_damage(id, reader, "the volume descriptor");
    }
    note_short_volume(id, reader);
    id.track_count = std::max<s32>(1, (s32)reader.TrackCount());
    id.leadout_lba = reader.GetSectorCount();
    id.toc_fingerprint = disc_toc_fingerprint(reader);
}

void compute_chd_crc(DiscIdentity &id, PS1::ISOReader &reader)
{
    u8 raw[kRawSectorBytes];
    u32 crc = 0xFFFFFFFFu;
    const u32 count = reader.GetSectorCount();
    for (u32 lba = 0; lba < count; ++lba) {
        if (!reader.ReadRawSector(lba, raw)) {
            id.crc_computed = false;
            id.message = kChdRawReadFailed;
            return;
        }
        crc = crc32_update(crc, raw, sizeof raw);
    }
    id.crc32 = ~crc;
    id.crc_computed = true;
}

// Reads the first sectors of the CHD's data track through the scan; false when one does not decode.
bool stream_chd_scan(PS1::ISOReader &reader, BootScan &scan)
{
    const u32 count = std::min(reader.GetSectorCount(), kChdScanSectors);
    for (u32 lba = 0; lba < count;) {
        const u32 sectors = std::min(kChdScanWindowSectors, count - lba);
        u8 *window = boot_scan_window(scan, (std::size_t)sectors * kUserDataBytes);
        for (u32 k = 0; k < sectors; ++k)
            if (!reader.ReadSector(lba + k, window + (std::size_t)k * kUserDataBytes))
                return false;
        lba += sectors;
        boot_scan_take(scan, (std::size_t)sectors * kUserDataBytes, lba == count);
    }
    return true;
}

// Returns whether the identification goes on to the CRC-32.
bool scan_chd(DiscIdentity &id, PS1::ISOReader &reader, const std::string &expected)
{
    u8 descriptor[kUserDataBytes];
    if (!reader.ReadSector(kVolumeDescriptorLba, descriptor) || !is_primary_volume_descriptor(descriptor)) {
        id.message = kChdNoHeader;
        return false;
    }
    id.iso_header_found = true;
    id.volume_id = volume_id_of(descriptor);
    BootScan scan = boot_scan_start(id.serial.empty(), wanted_text(id, expected));
    if (stream_chd_scan(reader, scan))
        finish_scan(id, scan, expected);
    else
        id.message = kChdScanFailed;
    return true;
}

// The sentence for an image that did not open, with the opener's reason unless nothing is there
// at all (a folder, a FIFO, a file too large, no permission, a name too long say why).
std::string with_opener_reason(const char *sentence, const fs::path &path, const std::string &why)
{
    struct stat st {};
    if (why.empty() || (::lstat(path.c_str(), &st) != 0 && errno == ENOENT))
        return sentence;
    std::string text = sentence;
    text.insert(text.size() - 1, " (" + why + ")");
    return text;
}

void identify_chd(DiscIdentity &id, const DiscPathResolution &r, const std::string &expected, bool compute_crc)
{
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string())) {
        std::string why;
        const int fd = psx::open_input_file(r.mount_path, PS1::kMaxDiscImageBytes, nullptr, &why);
        if (fd >= 0)
            ::close(fd);
        id.message = with_opener_reason(kChdOpenFailed, r.mount_path, why);
        return;
    }
    id.opened = true;
    if (scan_chd(id, reader, expected) && compute_crc)
        compute_chd_crc(id, reader);
}

// A cue sheet that could not be used and left nothing to fall back on: its data track file is
// missing, and the sheet's own text is no disc image to read in its place.
bool is_unresolved_cue(const DiscPathResolution &r)
{
    return !r.uses_cue && !r.fell_back && path_has_extension_ci(r.data_path, ".cue");
}

bool plain_descriptor_at(int fd, u64 size, u64 offset, u8 *descriptor)
{
    return size >= offset + kUserDataBytes && read_at(fd, descriptor, kUserDataBytes, offset) == kUserDataBytes &&
           is_primary_volume_descriptor(descriptor);
}

void compute_plain_crc(DiscIdentity &id, int fd)
{
    auto chunk = std::make_unique<u8[]>(kCrcChunkBytes);
    u32 crc = 0xFFFFFFFFu;
    u64 offset = 0;
    bool failed = false;
    for (;;) {
        const std::size_t got = read_at(fd, chunk.get(), kCrcChunkBytes, offset, &failed);
        crc = crc32_update(crc, chunk.get(), got);
        offset += got;
        if (got < kCrcChunkBytes)
            break;
    }
    // A CRC of part of the image would be reported as the image's own.
    if (failed)
        return;
    id.crc32 = ~crc;
    id.crc_computed = true;
}

// Reads the first span bytes of the data file through the scan; false when they are not all there.
bool stream_plain_scan(int fd, u64 span, BootScan &scan)
{
    for (u64 offset = 0; offset < span;) {
        const std::size_t n = (std::size_t)std::min<u64>(kScanWindowBytes, span - offset);
        if (read_at(fd, boot_scan_window(scan, n), n, offset) < n)
            return false;
        offset += n;
        boot_scan_take(scan, n, offset == span);
    }
    return true;
}

void identify_plain(DiscIdentity &id, const DiscPathResolution &r, const std::string &expected, bool compute_crc)
{
    u64 size = 0;
    std::string why;
    const int opened_fd =
        is_unresolved_cue(r) ? -1 : psx::open_input_file(r.data_path, kMaxPlainImageBytes, &size, &why);
    if (opened_fd < 0) {
        id.message = !r.explanation.empty() ? r.explanation : with_opener_reason(kPlainOpenFailed, r.data_path, why);
        return;
    }
    const FileDescriptor file(opened_fd);
    id.opened = true;
    if (size == 0)
        id.damage = "the image file is empty";
    u8 descriptor[kUserDataBytes];
    if (!plain_descriptor_at(file.fd, size, kRawDescriptorOffset, descriptor) &&
        !plain_descriptor_at(file.fd, size, kCookedDescriptorOffset, descriptor)) {
        id.message = kPlainNoHeader;
        return;
    }
    id.iso_header_found = true;
    id.volume_id = volume_id_of(descriptor);
    BootScan scan = boot_scan_start(id.serial.empty(), wanted_text(id, expected));
    if (stream_plain_scan(file.fd, std::min(size, kPlainScanBytes), scan))
        finish_scan(id, scan, expected);
    else
        id.message = kPlainScanFailed;
    if (compute_crc)
        compute_plain_crc(id, file.fd);
}

__attribute__((format(printf, 1, 2))) std::string formatted_netplay_message(const char *format, ...)
{
    char text[kNetplayMessageBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace

DiscIdentity identify_disc(const fs::path &path, const std::string &expected_serial, u32 expected_crc, bool check_crc,
                           bool compute_crc, const NetplayDiscExpect *expect)
{
    DiscIdentity id;
    id.expected_serial_given = !expected_serial.empty();
    id.crc_check_requested = check_crc;
    const DiscPathResolution r = resolve_disc_path(path);
    fill_toc_from_mount(id, r);
    id.is_chd = path_has_extension_ci(r.mount_path, ".chd");
    if (id.is_chd)
        identify_chd(id, r, expected_serial, compute_crc);
    else
        identify_plain(id, r, expected_serial, compute_crc);
    if (id.crc_computed && check_crc)
        id.crc_matches = id.crc32 == expected_crc;
    id.region = disc_region_for(id, expected_serial);
    if (expect)
        apply_netplay_disc_expect(id, *expect);
    return id;
}

std::string disc_region_for(const DiscIdentity &id, const std::string &expected_serial)
{
    if (!id.opened)
        return {};
    const bool own_serial = id.iso_header_found && !id.serial.empty();
    return region_from_serial(own_serial ? id.serial : expected_serial);
}

std::string disc_toc_fingerprint(const PS1::ISOReader &reader)
{
    const s32 tracks = std::max<s32>(1, (s32)reader.TrackCount());
    std::string text = std::string(kDiscTocFingerprintLabel) + "\n";
    text += "tracks=" + std::to_string(tracks) + "\n";
    text += "leadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (s32 t = 1; t <= tracks; ++t) {
        text += "t=" + std::to_string(t) + ",a=" + (reader.TrackIsAudio(t) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(t)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(t)) + "\n";
    }
    u8 digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return hex_lower(digest, sizeof digest);
}

void apply_netplay_disc_expect(DiscIdentity &id, const NetplayDiscExpect &expect)
{
    id.netplay_ok = true;
    id.netplay_message.clear();
    auto refuse = [&id](std::string message) {
        id.netplay_ok = false;
        id.netplay_message = std::move(message);
    };
    if (!id.toc_mounted)
        return refuse("Disc TOC could not be opened for netplay.");
    if (expect.require_cue && !id.is_chd && !(id.uses_cue && !id.fell_back))
        return refuse("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    if (expect.required_tracks >= 1 && expect.required_tracks != id.track_count)
        return refuse(formatted_netplay_message(
            "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
            (int)id.track_count, (int)expect.required_tracks));
    if (expect.has_required_leadout_lba && id.leadout_lba != expect.required_leadout_lba)
        return refuse(formatted_netplay_message("Disc lead-out LBA %u != required %u.", id.leadout_lba,
                                                expect.required_leadout_lba));
    if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint)
        return refuse("Disc TOC fingerprint does not match this build's required dump.");
}

NetplayDiscExpect netplay_expect_for_disc(const fs::path &path)
{
    NetplayDiscExpect expect = g_netplay_disc_expect;
    if (g_disc_netplay_fps.empty())
        return expect;
    const auto listed = g_disc_netplay_fps.find(ascii_upper(path.stem().string()));
    if (listed != g_disc_netplay_fps.end())
        expect.required_disc_fp = listed->second;
    return expect;
}

} // namespace QuillfernV4
