// The stock disc under an overlay: which file holds an image's raw data, and the SHA-256 of the
// stock bytes an overlay replaces, read from a CHD, a cue sheet's first file or a single image.
//
// Disc images and cue sheets are the player's files: they are opened without blocking, only when
// regular and within a size cap, and every range is checked against the image before it is read.
#include <algorithm>
#include <array>
#include <limits>

#include "config/input_file.h"
#include "disc/cue_sheet.h"
#include "disc/disc_file.h"
#include "disc/iso_reader.h"
#include "disc/psx_sha256.h"
#include "mods/mod_plan_install.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

// An overlay offset counts in one of two spaces: whole raw sectors of 2352 bytes, or only the 2048
// user bytes of each sector. The code below converts between the two.
constexpr u64 kRawSectorBytes = 2352;
constexpr u64 kUserSectorBytes = 2048;
constexpr u64 kUserDataOffset = 24; // sync, header and subheader of a Mode 2 Form 1 sector
// Sizes the read buffer of hash_file_range. It must not be smaller than kUserSectorBytes, since
// file_span may ask for a whole user sector in one read.
constexpr u64 kMaxReadBytes = 2048;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Gives line.size() when only blanks are left, so callers compare with the size before they index.
std::size_t skip_blanks(const std::string &line, std::size_t at)
{
    while (at < line.size() && is_blank(line[at]))
        ++at;
    return at;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads four characters without a bounds check; the caller has to make sure that they exist.
bool starts_with_file_keyword(const std::string &line, std::size_t at)
{
    static const char kKeyword[] = "FILE";
    for (std::size_t i = 0; i < 4; ++i)
        if (ascii_upper(line[at + i]) != kKeyword[i])
            return false;
    return true;
}

// The name a FILE line gives; false for any other line.
bool file_line_name(const std::string &line, std::string &name)
{
    const std::size_t keyword = skip_blanks(line, 0);
    // The first test keeps the subtraction from wrapping, and the second guarantees the four
    // characters that the keyword test reads.
    if (keyword >= line.size() || line.size() - keyword < 4 || !starts_with_file_keyword(line, keyword))
        return false;
    const std::size_t start = skip_blanks(line, keyword + 4);
    if (start >= line.size())
        return false;
    // A quoted name may hold blanks: FILE "My Disc.bin" BINARY gives My Disc.bin. Without quotes
    // the name ends at the first blank. A missing closing quote makes this no FILE line, and the
    // search goes on.
    if (line[start] == '"') {
        const std::size_t close = line.find('"', start + 1);
        if (close == std::string::npos)
            return false;
        name = line.substr(start + 1, close - start - 1);
    } else {
        std::size_t end = start;
        while (end < line.size() && !is_blank(line[end]))
            ++end;
        name = line.substr(start, end - start);
    }
    return !name.empty();
}

// Finishes the hash, so the context takes no more data afterwards. Each byte gives its high digit
// first, 0x3A becoming "3a", for 64 lower-case characters in all.
void hex_digest(PsxSha256Context &context, std::string &hex)
{
    static const char kDigits[] = "0123456789abcdef";
    u8 digest[32];
    psx_sha256_final(&context, digest);
    hex.clear();
    for (u8 byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
}

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

// Walks the range sector by sector. For user data at offset 5000 with 3000 bytes, the first pass
// takes sector 2 from byte 904 for 1144 bytes, and the second takes sector 3 from byte 0 for the
// other 1856.
bool hash_chd_range(const fs::path &stock, const ModResolution::Overlay &overlay, PsxSha256Context &context,
                    std::string *error)
{
    PS1::ISOReader reader;
    reader.SetReadAheadThreads(0);
    if (!reader.Open(stock.string()))
        return fail(error, "cannot open stock CHD range: " + stock.string());
    const bool raw = overlay.target == ModPatchTarget::disc_raw;
    const u64 sector_bytes = raw ? kRawSectorBytes : kUserSectorBytes;
    std::array<u8, kRawSectorBytes> sector_data;
    u64 position = overlay.offset;
    u64 remaining = overlay.payload.size();
    while (remaining > 0) {
        const u64 sector = position / sector_bytes;
        // Tested on the 64-bit number before it is narrowed, so a huge offset is refused and not
        // cut down to some low sector.
        if (sector >= reader.GetSectorCount())
            return fail(error, "overlay expected range exceeds stock CHD");
        const u32 lba = static_cast<u32>(sector);
        if (!(raw ? reader.ReadRawSector(lba, sector_data.data()) : reader.ReadSector(lba, sector_data.data())))
            return fail(error, "cannot decode stock CHD overlay range");
        const u64 within = position % sector_bytes;
        const u64 take = std::min(sector_bytes - within, remaining);
        psx_sha256_update(&context, sector_data.data() + within, take);
        position += take;
        remaining -= take;
    }
    return true;
}

// Where the byte at `position` of the overlay's space lies in the image file, and how many bytes
// from there one read may take; false when the file offset cannot be formed.
bool file_span(u64 position, u64 remaining, bool user_in_raw_sectors, u64 &offset, u64 &take)
{
    // Raw targets and images made of plain 2048-byte sectors need no conversion: the overlay's
    // position is already the file offset.
    if (!user_in_raw_sectors) {
        offset = position;
        take = std::min(kMaxReadBytes, remaining);
        return true;
    }
    const u64 sector = position / kUserSectorBytes;
    const u64 within = position % kUserSectorBytes;
    // Leaves room for one more raw sector after the product. The 24 bytes and the position within
    // the sector add at most 2071, so the sum below cannot overflow.
    if (sector > (std::numeric_limits<u64>::max() - kRawSectorBytes) / kRawSectorBytes)
        return false;
    // Position 5000 lies in sector 2 at byte 904, so the file offset is 4704 + 24 + 904 = 5632. A
    // read stops at the end of the user data, because the bytes behind it are not part of the
    // overlay's space.
    offset = sector * kRawSectorBytes + kUserDataOffset + within;
    take = std::min(kUserSectorBytes - within, remaining);
    return true;
}

bool hash_file_range(const fs::path &stock, const ModResolution::Overlay &overlay, PsxSha256Context &context,
                     std::string *error)
{
    // An empty path means that the cue sheet could not be used; the message is already set, so
    // none is added here.
    const fs::path file_path = raw_image_path(stock, error);
    if (file_path.empty())
        return false;
    PS1::DiscFile file;
    if (!file.open(file_path))
        return fail(error, "cannot open stock image range: " + file_path.string());
    bool user_in_raw_sectors = false;
    if (overlay.target != ModPatchTarget::disc_raw &&
        !PS1::ISOReader::FirstFileIsRaw(stock.string(), &user_in_raw_sectors))
        return fail(error, "cannot determine stock image sector geometry: " + stock.string());
    std::array<u8, kMaxReadBytes> chunk;
    u64 position = overlay.offset;
    u64 remaining = overlay.payload.size();
    while (remaining > 0) {
        u64 offset = 0;
        u64 take = 0;
        // The two comparisons replace offset + take > size, whose sum could overflow. The first
        // one also keeps the subtraction in the second from wrapping.
        if (!file_span(position, remaining, user_in_raw_sectors, offset, take) || offset > file.size() ||
            take > file.size() - offset)
            return fail(error, "overlay expected range exceeds stock image");
        if (!file.read_at(offset, chunk.data(), static_cast<std::size_t>(take)))
            return fail(error, "cannot read stock image overlay range");
        psx_sha256_update(&context, chunk.data(), take);
        position += take;
        remaining -= take;
    }
    return true;
}

} // namespace

// Takes lines ending in LF or CRLF and a last line without an ending. The first line that yields a
// name wins, and name is emptied when none does.
bool cue_first_file_name(const std::string &text, std::string &name)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (file_line_name(line, name))
            return true;
        start = end + 1;
    }
    name.clear();
    return false;
}

fs::path raw_image_path(const fs::path &image, std::string *error)
{
    if (!path_has_extension_ci(image, ".cue"))
        return image;
    std::string text;
    if (!psx::read_input_file(image, PS1::kMaxCueSheetBytes, text)) {
        fail(error, "cannot open disc CUE: " + image.string());
        return {};
    }
    std::string name;
    if (!cue_first_file_name(text, name)) {
        fail(error, "disc CUE has no source file: " + image.string());
        return {};
    }
    // A relative name is taken from the cue sheet's folder, not the working directory. The path is
    // normalised as text only; whether the file exists shows when it is opened.
    return (image.parent_path() / name).lexically_normal();
}

bool stock_range_sha256(const fs::path &stock, const ModResolution::Overlay &overlay, std::string &hex,
                        std::string *error)
{
    // Cleared first, so every failure leaves the digest empty. Callers tell the cases apart by the
    // result: true with an empty digest means no stock image, false means that the range could not
    // be read.
    hex.clear();
    if (stock.empty())
        return true; // no stock image: the digest of nothing matches no overlay
    PsxSha256Context context;
    psx_sha256_init(&context);
    const bool read = path_has_extension_ci(stock, ".chd") ? hash_chd_range(stock, overlay, context, error)
                                                           : hash_file_range(stock, overlay, context, error);
    // Part of the range may already be in the context at this point. It is dropped unfinished, so
    // no digest of a partial range gets out.
    if (!read)
        return false;
    hex_digest(context, hex);
    return true;
}

} // namespace QuillfernV4
