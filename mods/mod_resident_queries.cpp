// The read side of resident packs: files and derived blobs by index, disc reads by sector, and a
// digest check of guest memory. Nothing here copies pack bytes.
#include <algorithm>
#include <cstring>

#include "disc/psx_sha256.h"
#include "mods/mod_api.h"
#include "mods/mod_resident.h"

namespace {

constexpr u64 kSectorBytes = 2048;
constexpr u32 kGuestReadPiece = 256;

// A loaded pack with an empty payload has no storage to point into; its empty blobs point here so
// that a present blob never reads as null.
const u8 s_empty_blob = 0;

// Two storage layouts exist: with separate_blobs each blob has its own container, otherwise the
// blobs share the payload and are found by their recorded offset. The blob number is not checked
// here; callers take it from the pack's own file and derived records.
const u8 *blob_bytes(const PSXResidentPack &pack, u32 blob)
{
    if (pack.separate_blobs)
        return pack.blob_data[blob].data();
    if (pack.payload.empty())
        return &s_empty_blob;
    return pack.payload.data() + pack.blobs[blob].offset;
}

const PSXResidentPack::FileRec *file_at(const PSXResidentPack *pack, u32 index)
{
    if (!pack || index >= pack->files.size())
        return nullptr;
    return &pack->files[index];
}

void store(u32 *out, u32 value)
{
    if (out)
        *out = value;
}

void lower_hex(const u8 *bytes, std::size_t count, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

// The end is exclusive and the loop stops on equality, so start must not lie above end; the caller
// rejects such ranges first. A range of 600 bytes is hashed in pieces of 256, 256 and 88.
void hash_guest_range(PsxSha256Context &ctx, u32 start, u32 end)
{
    u8 piece[kGuestReadPiece];
    u32 address = start;
    while (address != end) {
        const u32 count = std::min<u32>(end - address, kGuestReadPiece);
        for (u32 i = 0; i < count; ++i)
            piece[i] = psx_mod_read_byte(address + i);
        psx_sha256_update(&ctx, piece, count);
        address += count;
    }
}

} // namespace

u32 psx_resident_file_count(const PSXResidentPack *pack)
{
    return pack ? static_cast<u32>(pack->files.size()) : 0;
}

// On a null return the outputs are left unwritten, so callers must test the pointer before they
// read size or length.
const u8 *psx_resident_file(const PSXResidentPack *pack, u32 index, u32 *size, u32 *length)
{
    const PSXResidentPack::FileRec *file = file_at(pack, index);
    if (!file)
        return nullptr;
    store(size, file->size);
    store(length, file->length);
    return blob_bytes(*pack, file->blob);
}

// A missing file also gives 0, which cannot be told from a record whose lba is 0.
u32 psx_resident_file_lba(const PSXResidentPack *pack, u32 index)
{
    const PSXResidentPack::FileRec *file = file_at(pack, index);
    return file ? file->lba : 0;
}

u32 psx_resident_file_stock(const PSXResidentPack *pack, u32 index)
{
    const PSXResidentPack::FileRec *file = file_at(pack, index);
    return file ? file->stock : 0;
}

u32 psx_resident_modified_files(const PSXResidentPack *pack) { return pack ? pack->modified : 0; }

const u8 *psx_resident_find_lba(const PSXResidentPack *pack, u32 lba, u32 bytes, u32 *file_index)
{
    if (!pack || pack->files.empty())
        return nullptr;
    const auto &files = pack->files;
    // The binary search needs lba_index to list file indices in ascending order of their lba. It
    // finds the first file that starts after the sector, so the entry before it is the last one
    // starting at or below it.
    const auto above = std::upper_bound(pack->lba_index.begin(), pack->lba_index.end(), lba,
                                        [&files](u32 sector, u32 index) { return sector < files[index].lba; });
    if (above == pack->lba_index.begin())
        return nullptr;
    const u32 index = *(above - 1);
    const PSXResidentPack::FileRec &file = files[index];
    // Widened to 64 bits because a sector difference times 2048 can exceed 32 bits. For a file at
    // lba 100, sector 102 gives offset 4096.
    const u64 offset = static_cast<u64>(lba - file.lba) * kSectorBytes;
    // Testing the offset first keeps the subtraction from wrapping. With a length of 5000 and
    // offset 4096, 904 bytes can be served and a request for 2048 fails.
    if (offset > file.length || bytes > file.length - offset)
        return nullptr;
    store(file_index, index);
    return blob_bytes(*pack, file.blob) + offset;
}

u32 psx_resident_derived_count(const PSXResidentPack *pack)
{
    return pack ? static_cast<u32>(pack->derived.size()) : 0;
}

const u8 *psx_resident_derived(const PSXResidentPack *pack, u32 index, u32 *file, u32 *value, u8 *tag, u32 *length)
{
    if (!pack || index >= pack->derived.size())
        return nullptr;
    const PSXResidentPack::DerivedRec &derived = pack->derived[index];
    store(file, derived.file);
    store(value, derived.value);
    if (tag)
        std::memcpy(tag, derived.tag.data(), derived.tag.size());
    store(length, pack->blobs[derived.blob].length);
    return blob_bytes(*pack, derived.blob);
}

// The ranges feed one running digest in the order given, so reordering them changes the result.
// The expected text must be lowercase hex, because strcmp is exact.
int psx_resident_guest_ranges_match(const PSXResidentRange *ranges, u32 count, const char *sha256)
{
    if (!ranges || !sha256 || count == 0)
        return 0;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    for (u32 i = 0; i < count; ++i) {
        if (ranges[i].end < ranges[i].start)
            return 0;
        hash_guest_range(ctx, ranges[i].start, ranges[i].end);
    }
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    char text[65];
    lower_hex(digest, sizeof digest, text);
    return std::strcmp(text, sha256) == 0 ? 1 : 0;
}
