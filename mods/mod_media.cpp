/*
 * Loads a donor disc track, ROM or plain file whole into memory and finds files inside a Mode 2
 * track image held in memory. A load picks its reader by format name, checks the declared size
 * before allocating for the data, and compares the SHA-256 last, so a caller gets the complete,
 * matching bytes or nothing. The internal loaders report trouble by throwing, and the public entry
 * point turns that into false plus a message. Lookup is separate and does not throw for a bad path
 * or volume: it starts at the volume descriptor, follows one directory per path component, and
 * returns false when a step does not fit the image.
 */
#include "mods/mod_media.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "config/input_file.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"
#include "mods/mod_package.h"

namespace QuillfernV4 {

namespace {

constexpr u32 kRawSectorBytes = 2352;
constexpr u32 kUserDataBytes = 2048;
constexpr u32 kMode2UserOffset = 8; // user data inside a 2,336-byte Mode 2 sector
constexpr u32 kVolumeDescriptorLba = 16;
// The volume descriptor sits at LBA 16, so a track needs at least 17 sectors before that
// descriptor may be read.
constexpr u32 kMinimumTrackSectors = 17;
constexpr u64 kN64MinBytes = 64;
constexpr u64 kN64MaxBytes = 0x4000000u;
constexpr u32 kMaxDirectoryBytes = 0x1000000u;
constexpr u32 kMaxFileBytes = 0x1000000u;
constexpr u8 kSubmodeForm2 = 0x20;

[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// The top byte is widened to u32 before the shift, because a value of 0x80 or more shifted by 24
// would not fit a signed int.
u32 le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24; }
u32 be32(const u8 *p) { return p[3] | p[2] << 8 | p[1] << 16 | u32(p[0]) << 24; }

// Type 1, "CD001", version 1 and a block size of 2,048 in both byte orders.
bool primary_volume_descriptor(const u8 *d)
{
    return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1 && d[128] == 0x00 && d[129] == 0x08 &&
           d[130] == 0x08 && d[131] == 0x00;
}

// The volume's sector count is stored in both byte orders. The two copies must agree, and the
// count must reach at least the end of the data track.
bool volume_covers(const u8 *d, u32 track_length)
{
    return le32(d + 80) == be32(d + 84) && le32(d + 80) >= track_length;
}

// The data track: the first track, data, at LBA 0; its length runs to track 2's pregap.
bool data_track_length(PS1::ISOReader &reader, u32 &length)
{
    length = reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
    return !reader.TrackIsAudio(1) && reader.TrackStartLBA(1) == 0 && length >= kMinimumTrackSectors;
}

// The 2,048 user-data bytes of a sector: from the raw sector by its mode, else the cooked read.
void read_disc_sector(PS1::ISOReader &reader, u32 lba, u8 *out)
{
    // Byte 15 of a raw sector is its mode. Mode 1 user data follows the 16-byte header directly,
    // while Mode 2 data starts 8 bytes later, after the subheader.
    u8 raw[kRawSectorBytes];
    if (reader.ReadRawSector(lba, raw)) {
        if (raw[15] == 1)
            std::memcpy(out, raw + 16, kUserDataBytes);
        else if (raw[15] == 2)
            std::memcpy(out, raw + 24, kUserDataBytes);
        else
            fail("donor volume contains a non-data sector");
        return;
    }
    if (!reader.ReadSector(lba, out))
        fail("cannot read donor volume sector");
}

// Keeps each sector from byte 16 on, dropping only sync and header, so the subheaders that lookup
// relies on survive. The result is indexed by LBA times kModMode2SectorBytes.
std::vector<u8> load_mode2_disc(const std::filesystem::path &path, u64 size)
{
    PS1::ISOReader reader;
    reader.SetReadAheadThreads(0);
    if (!reader.Open(path.string()))
        fail("cannot open Mode-2 donor disc");
    u32 length = 0;
    // The product is formed in 64 bits and must equal the declared size before that size is used
    // for the allocation; the copy loop below then fills the buffer exactly.
    if (!data_track_length(reader, length) || u64(length) * kModMode2SectorBytes != size)
        fail("Mode-2 donor data-track size does not match");
    std::vector<u8> bytes(size);
    u8 raw[kRawSectorBytes];
    for (u32 lba = 0; lba < length; ++lba) {
        // Mode 2 XA sectors store the 4-byte subheader twice in a row, at 16 and 20. Differing
        // copies mean the sector does not have the expected layout.
        if (!reader.ReadRawSector(lba, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
            fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
        std::memcpy(bytes.data() + u64(lba) * kModMode2SectorBytes, raw + 16, kModMode2SectorBytes);
    }
    // With 2,336-byte sectors this is offset 16 * 2,336 + 8 = 37,384. It lies inside the buffer
    // because data_track_length required 17 sectors.
    const u8 *descriptor = bytes.data() + u64(kVolumeDescriptorLba) * kModMode2SectorBytes + kMode2UserOffset;
    if (!primary_volume_descriptor(descriptor) || !volume_covers(descriptor, length))
        fail("Mode-2 donor has an invalid ISO9660 volume");
    return bytes;
}

// Yields 2,048 bytes per sector whether the source is raw or cooked, so both kinds of image of one
// track can match the same size and hash.
std::vector<u8> load_cooked_disc(const std::filesystem::path &path, u64 size)
{
    PS1::ISOReader reader;
    reader.SetReadAheadThreads(0);
    if (!reader.Open(path.string()))
        fail("cannot open donor disc");
    u8 descriptor[kUserDataBytes];
    read_disc_sector(reader, kVolumeDescriptorLba, descriptor);
    if (!primary_volume_descriptor(descriptor))
        fail("donor disc is not a 2048-byte ISO9660 volume");
    u32 length = 0;
    if (!data_track_length(reader, length) || !volume_covers(descriptor, length) ||
        u64(length) * kUserDataBytes != size)
        fail("donor data-track size does not match");
    std::vector<u8> bytes(size);
    for (u32 lba = 0; lba < length; ++lba)
        read_disc_sector(reader, lba, bytes.data() + u64(lba) * kUserDataBytes);
    return bytes;
}

// Closes the descriptor however the read ends.
struct FileDescriptor {
    // Negative when opening failed, in which case there is nothing to close.
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::vector<u8> load_file(const std::filesystem::path &path, u64 size, bool n64_rom)
{
    u64 on_disk = 0;
    std::string why;
    FileDescriptor file{psx::open_input_file(path, UINT64_MAX, &on_disk, &why)};
    if (file.fd < 0)
        fail(path.string() + ": " + why);
    if (on_disk != size)
        fail("donor file size does not match");
    // The later byte-order step depends on these limits: it reads the first four bytes
    // unconditionally and swaps in groups of two or four, so a size not divisible by 4 would run
    // past the end.
    if (n64_rom && (size < kN64MinBytes || size > kN64MaxBytes || size % 4 != 0))
        fail("invalid N64 ROM size");
    std::vector<u8> bytes(size);
    u64 done = 0;
    while (done < size) {
        // A read may return fewer bytes than asked, hence the loop. End of file before `size`
        // bytes counts as failure, just like a read error.
        const ssize_t n = ::read(file.fd, bytes.data() + done, size - done);
        if (n <= 0)
            fail("cannot read complete donor file");
        done += u64(n);
    }
    // One more read must report end of file. This catches a file that grew after its size was
    // taken.
    u8 extra;
    if (::read(file.fd, &extra, 1) != 0)
        fail("cannot read complete donor file");
    return bytes;
}

// Puts an N64 ROM into big-endian order by its first four bytes.
void normalise_n64_rom(std::vector<u8> &rom)
{
    static constexpr u8 kBigEndian[] = {0x80, 0x37, 0x12, 0x40};
    static constexpr u8 kByteSwapped[] = {0x37, 0x80, 0x40, 0x12};
    static constexpr u8 kLittleEndian[] = {0x40, 0x12, 0x37, 0x80};
    if (std::memcmp(rom.data(), kBigEndian, 4) == 0)
        return;
    // Swapping each pair turns 37 80 40 12 into 80 37 12 40; the branch below gets the same result
    // from 40 12 37 80 by reversing each group of four.
    if (std::memcmp(rom.data(), kByteSwapped, 4) == 0) {
        for (std::size_t i = 0; i < rom.size(); i += 2)
            std::swap(rom[i], rom[i + 1]);
    } else if (std::memcmp(rom.data(), kLittleEndian, 4) == 0) {
        for (std::size_t i = 0; i < rom.size(); i += 4)
            std::reverse(rom.begin() + i, rom.begin() + i + 4);
    } else {
        fail("unrecognized N64 ROM byte order");
    }
}

// Produces lowercase hex, and the caller compares it as plain text, so an expected hash has to be
// lowercase to match.
std::string sha256_text(const std::vector<u8> &bytes)
{
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (u8 b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::vector<u8> load_checked(const std::filesystem::path &path, const std::string &format, u64 size,
                             const std::string &sha256)
{
    // The declared size is bounded here, before a loader allocates a buffer of that size. Mode 2
    // tracks have their own limit.
    const u64 cap = format == "psx-mode2" ? kModMode2MaxBytes : kModMediaMaxBytes;
    if (size == 0 || size > cap || !valid_sha256(sha256))
        fail("invalid donor size or SHA-256");
    std::vector<u8> bytes;
    if (format == "psx-mode2") {
        bytes = load_mode2_disc(path, size);
    } else if (format == "psx-disc") {
        bytes = load_cooked_disc(path, size);
    } else if (format == "file" || format == "n64-rom") {
        bytes = load_file(path, size, format == "n64-rom");
        if (format == "n64-rom")
            normalise_n64_rom(bytes);
    } else {
        fail("unsupported donor media format");
    }
    // The hash covers the bytes as returned, not as stored on disk. For an N64 ROM that means
    // after reordering, so dumps of one ROM in any of the three byte orders match a single hash.
    if (sha256_text(bytes) != sha256)
        fail("donor SHA-256 does not match");
    return bytes;
}

// ---- Files inside a Mode 2 donor ----

struct DirectoryEntry {
    u32 lba = 0;
    u32 size = 0;
    bool directory = false;
};

// Splits at either slash and uppercases, so "\xa/track.str" gives XA and TRACK.STR. A path with no
// components fails.
bool split_path(const std::string &path, std::vector<std::string> &components)
{
    std::string current;
    auto flush = [&]() {
        // Empty components are skipped, which lets leading, trailing and doubled slashes through.
        // "." and ".." are refused, so a path can only descend from the root.
        if (current.empty())
            return true;
        if (current == "." || current == "..")
            return false;
        components.push_back(current);
        current.clear();
        return true;
    };
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!flush())
                return false;
        } else {
            current += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return flush() && !components.empty();
}

// Uppercases the name and cuts it at the version suffix, so "MOVIE.STR;1" compares equal to a path
// component MOVIE.STR. The caller must already have checked that the name length at byte 32 fits
// the record.
std::string record_name(const u8 *record)
{
    std::string name(reinterpret_cast<const char *>(record + 33), record[32]);
    name = name.substr(0, name.find(';'));
    for (char &c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

// `out` is reset first and assigned only after every check has passed, so it is null whenever this
// returns false. `error` may be null; otherwise it is empty on success.
bool load_mod_media(const std::filesystem::path &path, const std::string &format, u64 size, const std::string &sha256,
                    std::shared_ptr<const std::vector<u8>> &out, std::string *error)
{
    out.reset();
    if (error)
        error->clear();
    try {
        out = std::make_shared<const std::vector<u8>>(load_checked(path, format, size, sha256));
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = e.what();
        return false;
    }
}

namespace {

// Reads a Mode 2 image through a reference to the disc, which must outlive the walker. sector()
// does no bounds check, so callers establish the range first, through root() or inside().
class Mode2Walker {
public:
    explicit Mode2Walker(const ModMode2Disc &disc) : disc_(disc) {}

    u64 sectors() const { return disc_.size / kModMode2SectorBytes; }
    const u8 *sector(u32 lba) const { return disc_.data + u64(lba) * kModMode2SectorBytes; }
    bool inside(u32 lba, u32 size) const
    {
        // Rounds the size up to whole sectors, so 2,049 bytes need (2,049 + 2,047) / 2,048 = 2.
        // The 64-bit sum keeps a huge LBA read from the disc from wrapping round and passing.
        return u64(lba) + (u64(size) + kUserDataBytes - 1) / kUserDataBytes <= sectors();
    }
    // The third subheader byte is the submode. Form 2 sectors do not hold the 2,048-byte user-data
    // layout, so directory and file reads stop at them.
    bool form2(u32 lba) const { return (sector(lba)[2] & kSubmodeForm2) != 0; }

    bool root(DirectoryEntry &entry) const
    {
        if (!disc_.data || disc_.size % kModMode2SectorBytes != 0 || sectors() < kMinimumTrackSectors)
            return false;
        const u8 *d = sector(kVolumeDescriptorLba) + kMode2UserOffset;
        if (d[0] != 1 || std::memcmp(d + 1, "CD001", 5) != 0 || d[6] != 1)
            return false;
        // The root directory's own record is embedded at byte 156 of the descriptor, with its LBA
        // at +2 and size at +10. Neither is range-checked here; child() does that before reading.
        entry = DirectoryEntry{le32(d + 156 + 2), le32(d + 156 + 10), true};
        return true;
    }

    bool child(const DirectoryEntry &directory, const std::string &name, DirectoryEntry &out) const
    {
        if (!directory.directory || directory.size == 0 || directory.size > kMaxDirectoryBytes ||
            !inside(directory.lba, directory.size))
            return false;
        u32 left = directory.size;
        for (u32 lba = directory.lba; left > 0; ++lba) {
            if (form2(lba))
                return false;
            const u32 bytes = std::min(kUserDataBytes, left);
            left -= bytes;
            const u8 *data = sector(lba) + kMode2UserOffset;
            for (u32 at = 0; at < bytes;) {
                const u32 length = data[at];
                // A directory record does not cross a sector boundary. A zero length therefore
                // marks padding, and the scan resumes at the next sector.
                if (length == 0)
                    break;
                // The order of the tests matters: the first two ensure that byte 32 of the record
                // lies within the sector before the third reads the name length from it.
                if (length <= 33 || length > bytes - at || 33u + data[at + 32] > length)
                    return false;
                const u8 *record = data + at;
                if (record_name(record) == name) {
                    // Location and size are stored in both byte orders; a matching record whose
                    // copies disagree fails the lookup instead of letting the scan go on.
                    if (le32(record + 2) != be32(record + 6) || le32(record + 10) != be32(record + 14))
                        return false;
                    out = DirectoryEntry{le32(record + 2), le32(record + 10), (record[25] & 2) != 0};
                    return true;
                }
                at += length;
            }
        }
        return false;
    }

private:
    const ModMode2Disc &disc_;
};

} // namespace

bool ModMode2Disc::find(const std::string &path, u32 &lba, u32 &size_out) const
{
    lba = 0;
    size_out = 0;
    const Mode2Walker walker(*this);
    DirectoryEntry entry;
    std::vector<std::string> components;
    if (!walker.root(entry) || !split_path(path, components))
        return false;
    // `entry` is both the directory searched and the result. This works because child() writes its
    // output only as its last step; an earlier write would change the directory during the scan.
    for (const std::string &component : components)
        if (!walker.child(entry, component, entry))
            return false;
    // The last component must be a non-empty file lying wholly within the image. Sector form is
    // not checked, so a file with Form 2 sectors can be located here although read() refuses it.
    if (entry.directory || entry.size == 0 || !walker.inside(entry.lba, entry.size))
        return false;
    lba = entry.lba;
    size_out = entry.size;
    return true;
}

bool ModMode2Disc::read(const std::string &path, std::vector<u8> &out) const
{
    out.clear();
    u32 lba = 0, size_bytes = 0;
    if (!find(path, lba, size_bytes) || size_bytes > kMaxFileBytes)
        return false;
    const Mode2Walker walker(*this);
    // Data is gathered in a local buffer, so a Form 2 sector met halfway leaves `out` empty rather
    // than partly filled.
    std::vector<u8> bytes;
    bytes.reserve(size_bytes);
    for (u32 left = size_bytes; left > 0; ++lba) {
        if (walker.form2(lba))
            return false;
        // The last sector may be only partly used: a 3,000-byte file takes 2,048 bytes and then
        // 952.
        const u32 n = std::min(kUserDataBytes, left);
        const u8 *data = walker.sector(lba) + kMode2UserOffset;
        bytes.insert(bytes.end(), data, data + n);
        left -= n;
    }
    out = std::move(bytes);
    return true;
}

} // namespace QuillfernV4
