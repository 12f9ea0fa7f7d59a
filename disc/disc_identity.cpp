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
#include <memory>
#include <span>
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

// The boot serial of the first "cdrom:" path whose file name is one.
std::string scan_boot_serial(const u8 *data, std::size_t size)
{
    if (size < 7)
        return {};
    for (std::size_t i = 0; i + 7 <= size; ++i) {
        if (!is_cdrom_prefix(data + i))
            continue;
        std::size_t j = i + 6;
        while (j < size && (data[j] == '\\' || data[j] == '/'))
            ++j;
        std::string token;
        while (j < size && !is_token_end(data[j]) && token.size() < 33)
            token.push_back((char)data[j++]);
        const std::size_t slash = token.find_last_of("\\/");
        if (slash != std::string::npos)
            token.erase(0, slash + 1);
        std::string candidate = disc_roster_serial_key(token);
        if (is_serial_form(candidate))
            return candidate;
    }
    return {};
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

bool buffer_contains(std::span<const u8> buffer, const std::string &text)
{
    if (text.empty() || text.size() > buffer.size())
        return false;
    return std::search(buffer.begin(), buffer.end(), text.begin(), text.end()) != buffer.end();
}

// ABCD-12345 as its boot file name ABCD_123.45; any other text as it is.
std::string boot_file_form(const std::string &serial)
{
    if (!is_serial_form(serial))
        return serial;
    return serial.substr(0, 4) + "_" + serial.substr(5, 3) + "." + serial.substr(8, 2);
}

bool expected_serial_occurs(const DiscIdentity &id, std::span<const u8> scan, const std::string &expected)
{
    const std::string wanted = ascii_upper(expected);
    return buffer_contains(scan, wanted) || buffer_contains(scan, boot_file_form(wanted)) ||
           (!id.serial.empty() && id.serial == wanted);
}

void finish_scan(DiscIdentity &id, std::span<const u8> scan, const std::string &expected)
{
    if (id.serial.empty())
        id.serial = scan_boot_serial(scan.data(), scan.size());
    if (id.expected_serial_given)
        id.expected_serial_found = expected_serial_occurs(id, scan, expected);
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
    }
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

// Returns whether the identification goes on to the region and the CRC-32.
bool scan_chd(DiscIdentity &id, PS1::ISOReader &reader, const std::string &expected)
{
    u8 descriptor[kUserDataBytes];
    if (!reader.ReadSector(kVolumeDescriptorLba, descriptor) || !is_primary_volume_descriptor(descriptor)) {
        id.message = kChdNoHeader;
        id.region = region_from_serial(expected);
        return false;
    }
    id.iso_header_found = true;
    id.volume_id = volume_id_of(descriptor);
    const u32 count = std::min(reader.GetSectorCount(), kChdScanSectors);
    std::vector<u8> scan((std::size_t)count * kUserDataBytes, 0);
    for (u32 lba = 0; lba < count; ++lba) {
        if (!reader.ReadSector(lba, &scan[(std::size_t)lba * kUserDataBytes])) {
            id.message = kChdScanFailed;
            return true;
        }
    }
    finish_scan(id, scan, expected);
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
    if (!scan_chd(id, reader, expected))
        return;
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);
    if (compute_crc)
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
    u8 descriptor[kUserDataBytes];
    if (!plain_descriptor_at(file.fd, size, kRawDescriptorOffset, descriptor) &&
        !plain_descriptor_at(file.fd, size, kCookedDescriptorOffset, descriptor)) {
        id.message = kPlainNoHeader;
        id.region = region_from_serial(expected);
        return;
    }
    id.iso_header_found = true;
    id.volume_id = volume_id_of(descriptor);
    // Not cleared first: only a scan read whole is looked at.
    const std::size_t scan_bytes = (std::size_t)std::min(size, kPlainScanBytes);
    const auto scan = std::make_unique_for_overwrite<u8[]>(scan_bytes);
    if (read_at(file.fd, scan.get(), scan_bytes, 0) < scan_bytes)
        id.message = kPlainScanFailed;
    else
        finish_scan(id, {scan.get(), scan_bytes}, expected);
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);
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
    if (expect)
        apply_netplay_disc_expect(id, *expect);
    return id;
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
