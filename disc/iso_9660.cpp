// The small ISO 9660 reader of the disc image reader: primary volume descriptor, directories
// directly below the root, file lookup and file reads. It reads sectors only through
// ReadSector, so it works alike on every kind of image.
#include "disc/iso_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace PS1 {

namespace {

constexpr u32 kSectorBytes = 2048;
constexpr u32 kPrimaryVolumeDescriptorLba = 16;
// A directory never needs more; the cap keeps a hostile extent length from a huge allocation.
constexpr u32 kMaxDirectoryBytes = 4u << 20;

std::string upper(std::string text)
{
    for (char &c : text)
        c = (char)std::toupper((unsigned char)c);
    return text;
}

// The result points into entries and is valid only while that vector lives unchanged. The first of
// several equal names wins.
const ISOFileEntry *find_by_name(const std::vector<ISOFileEntry> &entries, const std::string &name,
                                 bool directories_only)
{
    const std::string wanted = upper(name);
    for (const auto &entry : entries)
        if ((!directories_only || entry.is_directory) && upper(entry.name) == wanted)
            return &entry;
    return nullptr;
}

} // namespace

u32 ISOReader::Read733(const u8 *field)
{
    // ISO 9660 stores these numbers little-endian and then again big-endian; only the first four
    // bytes are used. 00 08 00 00 gives 2048.
    return (u32)field[0] | ((u32)field[1] << 8) | ((u32)field[2] << 16) | ((u32)field[3] << 24);
}

bool ISOReader::ParseVolumeDescriptor()
{
    u8 sector[kSectorBytes];
    if (!ReadSector(kPrimaryVolumeDescriptorLba, sector))
        return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
        return false;
    volume_id.clear();
    // The 32-byte identifier is padded with spaces; inner spaces are dropped as well, so "MY DISC"
    // becomes "MYDISC".
    for (int i = 40; i < 72; ++i)
        if (sector[i] != 0x00 && sector[i] != 0x20)
            volume_id.push_back((char)sector[i]);
    // The root directory's record is embedded at byte 156, so its extent and size lie at the same
    // offsets 2 and 10 that ParseDirectoryRecord uses.
    root_lba = Read733(sector + 158);
    root_size = Read733(sector + 166);
    volume_sectors = Read733(sector + 80);
    return true;
}

bool ISOReader::ParseDirectoryRecord(const u8 *record, ISOFileEntry &entry) const
{
    const u32 length = record[0];
    // The name starts after 33 fixed bytes, so a shorter record has no room for its name length.
    if (length <= 32)
        return false;
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.is_directory = (record[25] & 0x02) != 0;
    // An identifier never reaches past its own record.
    const u32 id_length = std::min<u32>(record[32], length - 33);
    if (id_length == 0)
        return false;
    const u8 *id = record + 33;
    // One-byte names 0 and 1 stand for the directory itself and its parent; ListFilesByLBA leaves
    // both out by these names.
    if (id_length == 1 && (id[0] == 0x00 || id[0] == 0x01)) {
        entry.name = id[0] == 0x00 ? "." : "..";
        return true;
    }
    // Cuts the version suffix: "SYSTEM.CNF;1" becomes "SYSTEM.CNF", the form callers look up.
    const u8 *end = std::find(id, id + id_length, (u8)';');
    entry.name.assign(reinterpret_cast<const char *>(id), (std::size_t)(end - id));
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(u32 lba, u32 length)
{
    std::vector<ISOFileEntry> entries;
    const u32 sector_count = GetSectorCount();
    if (!opened || !lba || !length || lba >= sector_count)
        return entries;
    const u64 remaining_bytes = (u64)(sector_count - lba) * kSectorBytes;
    // The smallest of the three limits keeps the reads inside the image and the rounding up below
    // free of overflow; 3000 bytes become two sectors.
    length = (u32)std::min<u64>({length, kMaxDirectoryBytes, remaining_bytes});
    const u32 sectors = (length + kSectorBytes - 1) / kSectorBytes;
    std::vector<u8> buffer((std::size_t)sectors * kSectorBytes);
    // One unreadable sector gives an empty listing, not a partial one.
    for (u32 i = 0; i < sectors; ++i)
        if (!ReadSector(lba + i, &buffer[(std::size_t)i * kSectorBytes]))
            return entries;

    u32 offset = 0;
    while (offset < length) {
        const u32 record_length = buffer[offset];
        if (record_length == 0) {
            // Records never cross sectors: the rest of this sector is padding.
            if (offset % kSectorBytes == 0)
                break;
            // Continues at the next sector boundary: from offset 2000 to 2048.
            offset = (offset / kSectorBytes + 1) * kSectorBytes;
            continue;
        }
        const u32 next = offset + record_length;
        // The last record may run past length but not past the sectors read, so
        // ParseDirectoryRecord stays inside the buffer.
        if (next > buffer.size())
            break;
        ISOFileEntry entry;
        // A record that does not parse is passed over by its length, and the scan goes on.
        if (record_length >= 33 && ParseDirectoryRecord(&buffer[offset], entry) &&
            entry.name != "." && entry.name != "..")
            entries.push_back(std::move(entry));
        offset = next;
    }
    return entries;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string &directory)
{
    const auto root = ListFilesByLBA(root_lba, root_size);
    if (directory.empty())
        return root;
    const ISOFileEntry *dir = find_by_name(root, directory, true);
    if (!dir)
        return {};
    // A directory recorded with size zero is still read for one sector.
    return ListFilesByLBA(dir->lba, dir->size ? dir->size : kSectorBytes);
}

bool ISOReader::FindFile(const std::string &path, ISOFileEntry &entry)
{
    if (!opened)
        return false;
    // Only the first separator splits, and a backslash counts only when there is no slash. "/NAME"
    // has an empty directory part and so searches the root; with "A/B/C" the name sought in A is
    // "B/C".
    std::size_t split = path.find('/');
    if (split == std::string::npos)
        split = path.find('\\');
    std::vector<ISOFileEntry> listing;
    std::string name = path;
    if (split == std::string::npos) {
        listing = ListFiles("");
    } else {
        listing = ListFiles(path.substr(0, split));
        name = path.substr(split + 1);
    }
    const ISOFileEntry *found = find_by_name(listing, name, false);
    if (!found)
        return false;
    // The caller's entry is written only on success.
    entry = *found;
    return true;
}

// Reads consecutive sectors from the file's start and returns the bytes copied. A failed sector
// ends the copy early, so a count below both limit and file size means an incomplete read.
std::size_t ISOReader::ReadFile(const std::string &path, u8 *buffer, std::size_t limit)
{
    ISOFileEntry entry;
    if (!buffer || !FindFile(path, entry))
        return 0;
    const std::size_t wanted = std::min<std::size_t>(limit, entry.size);
    std::size_t copied = 0;
    u8 sector[kSectorBytes];
    for (u32 lba = entry.lba; copied < wanted && opened; ++lba) {
        if (!ReadSector(lba, sector))
            break;
        // ReadSector delivers 2048 bytes at a time, so the last piece is trimmed: 3000 bytes are
        // copied as 2048 and 952.
        const std::size_t n = std::min<std::size_t>(kSectorBytes, wanted - copied);
        std::memcpy(buffer + copied, sector, n);
        copied += n;
    }
    return copied;
}

u32 ISOReader::GetFileSize(const std::string &path)
{
    ISOFileEntry entry;
    // Zero stands for a missing file as well as an empty one.
    return FindFile(path, entry) ? entry.size : 0;
}

} // namespace PS1
