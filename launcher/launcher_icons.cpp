/*
 * Fits RGBA pictures into square icons, saves them as .ico or PNG files, and extracts a save's
 * icon from a memory-card image. Both writers shape their pixels with launcher_icon_square, which
 * takes the centred area from fitted_box and uses one sampler for the whole call: nearest, area
 * averaging for shrinking, or bilinear. The finished bytes then go through atomic_save. The card
 * reader is a separate path: it walks the directory frames, compares product codes and decodes
 * into the caller's buffer, whose 16 x 16 pixels have the layout the writers take. Nothing is kept
 * between calls.
 */
#include "launcher/launcher_icons.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "gl/png_writer.h"
#include "input/memcard.h"

namespace {

// This order fixes both the directory entries and the images behind them, so the two loops in
// launcher_icon_write_ico must walk it alike.
constexpr s32 kIcoSides[4] = {16, 32, 48, 256};
constexpr std::size_t kIcoDirectoryOffset = 6;
constexpr std::size_t kIcoEntryBytes = 16;
constexpr std::size_t kBitmapHeaderBytes = 40;
constexpr std::size_t kPathMax = 1099;

// Card images: raw, or behind the header of a 64- or 3,904-byte card file format.
constexpr std::uint64_t kCardWithShortHeader = MEMCARD_IMAGE_BYTES + 64;
// The largest accepted size, so it is also the cap given to the file reader.
constexpr std::uint64_t kCardWithLongHeader = MEMCARD_IMAGE_BYTES + 3904;
constexpr std::size_t kCardBlockBytes = 8192;
// The first byte of a directory frame that begins a save. Frames for a save's later blocks carry
// other values and are passed over.
constexpr std::size_t kSaveStartTag = 0x51;
constexpr std::size_t kProductCodeOffset = 12;
// Ten characters with the hyphen, as in "SLUS-12345", which normalised_code turns into
// "SLUS12345".
constexpr std::size_t kProductCodeLength = 10;
constexpr std::size_t kSerialMax = 15;
// Sixteen colours of two bytes fill offsets 96 to 127, so the icon's 128 bytes of 4-bit pixels
// start right behind them.
constexpr std::size_t kPaletteOffset = 96;
constexpr std::size_t kIconOffset = 128;

struct Box {
    s32 x;
    s32 y;
    s32 width;
    s32 height;
};

// The longer side fills the square and the shorter one is scaled with rounding half up. For 300 x
// 400 into 48 the height is 48, the width (48 * 300 + 200) / 400 = 36, and the left margin 6. An
// odd leftover pixel goes to the right or bottom margin.
Box fitted_box(s32 width, s32 height, s32 side)
{
    s64 fw, fh;
    if (width < height) {
        fh = side;
        fw = (s64(side) * width + height / 2) / height;
    } else {
        fw = side;
        fh = (s64(side) * height + width / 2) / width;
    }
    // A very thin picture can round to nothing: 1000 x 1 into 16 gives a height of (16 + 500) /
    // 1000 = 0. Raising it to 1 keeps a visible line and keeps the samplers from dividing by zero.
    if (fw < 1) fw = 1;
    if (fh < 1) fh = 1;
    return Box{s32((side - fw) / 2), s32((side - fh) / 2), s32(fw), s32(fh)};
}

// Clamps before the conversion, because floating-point sums may land slightly outside 0..255 and
// would not fit a byte.
u8 to_channel(double value)
{
    const double rounded = std::floor(value + 0.5);
    return rounded <= 0.0 ? 0 : rounded >= 255.0 ? 255 : u8(rounded);
}

// Colour = C / W and alpha = W / A, rounded half up, from exact integer sums.
u8 divide_rounded(u64 numerator, u64 denominator)
{
    // Adding half the denominator before an integer division rounds half up; doubling both terms
    // keeps that half whole. For 5 / 2 this is (10 + 2) / 4 = 3.
    const u64 q = (2 * numerator + denominator) / (2 * denominator);
    return q > 255 ? 255 : u8(q);
}

// Dividing colour by the alpha weight keeps transparent pixels from tinting the result. An opaque
// red and a transparent green pixel of equal area give pure red with alpha 255 / 2, rounded to
// 128. The early return relies on the caller having cleared out.
void store_weighted(const u64 colour[3], u64 alpha_weight, u64 area, u8 *out)
{
    if (alpha_weight == 0 || area == 0) return; // stays transparent black
    for (int c = 0; c < 3; ++c) out[c] = divide_rounded(colour[c], alpha_weight);
    out[3] = divide_rounded(alpha_weight, area);
}

// No bounds check: row and column must already lie inside the picture. The 64-bit arithmetic keeps
// the offset of a large picture from overflowing.
const u8 *source_pixel(const u8 *rgba, s32 width, s64 row, s64 column)
{
    return rgba + (u64(row) * u64(width) + u64(column)) * 4;
}

// The box pixel's footprint in the picture, in units of 1 / fitted size: source row r covers
// [r * fitted, (r + 1) * fitted), box row i covers [i * height, (i + 1) * height). Overlaps are
// whole numbers, so the sums are exact; products of 64 bits hold any picture that fits in memory.
void area_pixel(const u8 *rgba, s32 width, s32 height, const Box &box, s32 i, s32 j, u8 *out)
{
    const s64 top = s64(i) * height, bottom = s64(i + 1) * height;
    const s64 left = s64(j) * width, right = s64(j + 1) * width;
    u64 area = 0, alpha_weight = 0, colour[3] = {0, 0, 0};
    // The ranges are half-open, hence bottom - 1. Without it the last box row would also visit
    // source row `height`, one past the picture.
    for (s64 r = top / box.height; r <= (bottom - 1) / box.height; ++r) {
        const s64 oy = std::min(bottom, (r + 1) * box.height) - std::max(top, r * box.height);
        // Shrinking 3 columns to 2: box column 0 covers [0, 3) and takes source column 0 with
        // overlap 2 and column 1 with overlap 1; box column 1 covers [3, 6) and takes columns 1
        // and 2 with overlaps 1 and 2.
        for (s64 c = left / box.width; c <= (right - 1) / box.width; ++c) {
            const s64 ox = std::min(right, (c + 1) * box.width) - std::max(left, c * box.width);
            const u8 *p = source_pixel(rgba, width, r, c);
            const u64 w = u64(oy) * u64(ox);
            area += w;
            alpha_weight += w * p[3];
            for (int k = 0; k < 3; ++k) colour[k] += w * p[3] * p[k];
        }
    }
    store_weighted(colour, alpha_weight, area, out);
}

// The source position of a box step, clamped to the picture, as the lower neighbour, the upper
// neighbour (the last one past the edge) and the fraction between them.
struct Tap {
    s64 low;
    s64 high;
    double fraction;
};

// Maps the centre of a box pixel to source coordinates. Enlarging 2 to 4, index 0 gives -0.25,
// clamped to 0; index 1 gives 0.25, a blend of pixels 0 and 1; index 3 gives 1.25, clamped to 1,
// where low and high are both the last pixel.
Tap bilinear_tap(s32 index, s32 source, s32 fitted)
{
    double x = (index + 0.5) * double(source) / double(fitted) - 0.5;
    x = std::min(std::max(x, 0.0), double(source - 1));
    const s64 low = s64(std::floor(x));
    return Tap{low, std::min<s64>(low + 1, source - 1), x - double(low)};
}

// Blends the four neighbours with alpha as an extra weight, as area_pixel does. It serves boxes at
// least as large as the picture in both directions; when shrinking, four taps would skip source
// pixels.
void bilinear_pixel(const u8 *rgba, s32 width, s32 height, const Box &box, s32 i, s32 j, u8 *out)
{
    const Tap ty = bilinear_tap(i, height, box.height);
    const Tap tx = bilinear_tap(j, width, box.width);
    const s64 rows[2] = {ty.low, ty.high};
    const s64 columns[2] = {tx.low, tx.high};
    const double wy[2] = {1.0 - ty.fraction, ty.fraction};
    const double wx[2] = {1.0 - tx.fraction, tx.fraction};
    double area = 0.0, alpha_weight = 0.0, colour[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            const u8 *p = source_pixel(rgba, width, rows[a], columns[b]);
            const double w = wy[a] * wx[b];
            area += w;
            alpha_weight += w * p[3];
            for (int k = 0; k < 3; ++k) colour[k] += w * p[3] * p[k];
        }
    // Four fully transparent neighbours have no colour to divide by, so the pixel stays as the
    // caller cleared it.
    if (alpha_weight <= 0.0 || area <= 0.0) return;
    for (int k = 0; k < 3; ++k) out[k] = to_channel(colour[k] / alpha_weight);
    out[3] = to_channel(alpha_weight / area);
}

// Takes the source pixel under the box pixel's centre, in whole numbers. Enlarging 16 to 48,
// columns 0, 1 and 2 give 16, 48 and 80 over 96, all 0, and column 3 gives 112 / 96 = 1. As 2 * i
// + 1 stays below twice the box height, the row never reaches the picture's height.
void nearest_pixel(const u8 *rgba, s32 width, s32 height, const Box &box, s32 i, s32 j, u8 *out)
{
    const s64 row = s64(height) * (2 * s64(i) + 1) / (2 * s64(box.height));
    const s64 column = s64(width) * (2 * s64(j) + 1) / (2 * s64(box.width));
    std::memcpy(out, source_pixel(rgba, width, row, column), 4);
}

void put_le16(std::string &out, u32 v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

void put_le32(std::string &out, u32 v)
{
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}

// One bit a pixel, padded to a multiple of four bytes as bitmap rows require: 4 bytes for side 16,
// 8 for 48, 32 for 256.
std::size_t mask_row_bytes(s32 side) { return 4 * ((std::size_t(side) + 31) / 32); }

// Must equal what append_ico_image appends, since the directory's sizes and offsets are computed
// from it before any image exists. Side 16 takes 40 + 1024 + 64 = 1128 bytes.
std::size_t ico_image_bytes(s32 side)
{
    return kBitmapHeaderBytes + std::size_t(side) * std::size_t(side) * 4 + std::size_t(side) * mask_row_bytes(side);
}

// One image of the .ico: bitmap header, colour rows (bottom first, B G R A), mask rows (bottom
// first, a set bit where the pixel is fully transparent).
void append_ico_image(std::string &out, const u8 *square, s32 side)
{
    const std::size_t mask_row = mask_row_bytes(side);
    put_le32(out, kBitmapHeaderBytes);
    put_le32(out, u32(side));
    // Icon images declare twice their height, because the colour rows and the mask rows are
    // counted together.
    put_le32(out, u32(2 * side));
    put_le16(out, 1);
    put_le16(out, 32);
    put_le32(out, 0);
    put_le32(out, u32(std::size_t(side) * std::size_t(side) * 4 + std::size_t(side) * mask_row));
    for (int i = 0; i < 4; ++i) put_le32(out, 0);
    for (s32 y = side - 1; y >= 0; --y)
        for (s32 x = 0; x < side; ++x) {
            const u8 *p = square + (std::size_t(y) * side + x) * 4;
            const char bgra[4] = {char(p[2]), char(p[1]), char(p[0]), char(p[3])};
            out.append(bgra, 4);
        }
    for (s32 y = side - 1; y >= 0; --y) {
        // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1. Bytes past the last
        // pixel stay zero as padding.
        std::string row(mask_row, '\0');
        for (s32 x = 0; x < side; ++x)
            if (square[(std::size_t(y) * side + x) * 4 + 3] == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        out += row;
    }
}

// Writes "<path>.part" through `write`, then renames it over the path; on any failure the part file
// is removed and the path keeps what it had.
template <typename Write>
bool atomic_save(const char *path, Write write)
{
    if (std::strlen(path) > kPathMax) return false;
    const std::string part = std::string(path) + ".part";
    FILE *file = std::fopen(part.c_str(), "wb");
    if (!file) return false;
    const bool written = write(file);
    // Buffered data may reach the disk only at the close, so a failed close counts as a failed
    // write. The file is closed even after a failed write, before it is renamed or removed.
    const bool closed = std::fclose(file) == 0;
    const int error = written && closed ? psx::publish_temporary_file(part, path) : EIO;
    if (error == 0 || (psx::publish_blocked_by_target(error) && ::unlink(path) == 0 &&
                       psx::publish_temporary_file(part, path) == 0))
        return true;
    ::unlink(part.c_str());
    return false;
}

bool picture_usable(const char *path, const u8 *rgba, s32 width, s32 height)
{
    return path && *path && rgba && width > 0 && height > 0;
}

// Upper case, letters and digits only.
std::string normalised_code(const char *text, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up are refused whatever the locale calls a letter. The unsigned char
        // matters too: isalnum is undefined for negative values other than EOF.
        if (std::isalnum(c) && c < 0x80) out.push_back(char(std::toupper(c)));
    }
    return out;
}

// Compares whole normalised codes, not prefixes. A null list matches nothing, and entries that are
// null, longer than 15 characters after normalising, or left empty by it are skipped.
bool serial_matches(const std::string &code, const char *const *serials, s32 count)
{
    for (s32 k = 0; serials && k < count; ++k) {
        if (!serials[k]) continue;
        const std::string serial = normalised_code(serials[k], std::strlen(serials[k]));
        if (serial.size() <= kSerialMax && !serial.empty() && serial == code) return true;
    }
    return false;
}

// Besides the tag, bytes 10 to 21 must hold no zero: the two bytes before the product code and its
// ten characters. normalised_code therefore sees the full length.
bool starts_save(const u8 *frame)
{
    return frame[0] == kSaveStartTag && frame[1] == 0 && frame[2] == 0 && frame[3] == 0 &&
           !std::memchr(frame + 10, 0, 12);
}

// A save's title frame starts with "SC", and the third byte is 0x11 to 0x13 for one to three icon
// frames. The first frame is the one decoded.
bool title_frame_has_icon(const u8 *title)
{
    return title[0] == 'S' && title[1] == 'C' && title[2] >= 0x11 && title[2] <= 0x13;
}

// Repeats the top bits in the low ones so the range ends exactly at 255: 31 gives 248 | 7 = 255,
// and 16 gives 128 | 4 = 132.
u8 expand5(u32 v) { return u8((v << 3) | (v >> 2)); }

void decode_save_icon(const u8 *title, u8 *out)
{
    for (int p = 0; p < LAUNCHER_ICON_SAVE_SIDE * LAUNCHER_ICON_SAVE_SIDE; ++p) {
        const u8 packed = title[kIconOffset + p / 2];
        // Two pixels share a byte, the left one in the low half: 0x3A gives index 10, then 3.
        const u32 index = p % 2 == 0 ? packed & 0x0F : packed >> 4;
        const u32 c = u32(title[kPaletteOffset + 2 * index]) | u32(title[kPaletteOffset + 2 * index + 1]) << 8;
        u8 *px = out + p * 4;
        // Only the all-zero word is transparent. Black with the top bit set, 0x8000, passes this
        // test and becomes opaque black.
        if (c == 0) {
            std::memset(px, 0, 4);
            continue;
        }
        px[0] = expand5(c & 31);
        px[1] = expand5((c >> 5) & 31);
        px[2] = expand5((c >> 10) & 31);
        px[3] = 255;
    }
}

} // namespace

extern "C" void launcher_icon_square(const u8 *rgba, s32 width, s32 height, s32 side, bool nearest, u8 *out)
{
    if (!out || side <= 0) return;
    // Clearing comes first: the margins are never written later, and two of the samplers leave
    // fully transparent pixels untouched.
    std::memset(out, 0, std::size_t(side) * std::size_t(side) * 4);
    if (!rgba || width <= 0 || height <= 0) return;
    const Box box = fitted_box(width, height, side);
    // An unchanged size counts as not shrinking. The bilinear taps then have fraction 0 and
    // reproduce each pixel, except that fully transparent ones lose their colour.
    const bool shrinking = box.width < width || box.height < height;
    for (s32 i = 0; i < box.height; ++i)
        for (s32 j = 0; j < box.width; ++j) {
            u8 *px = out + ((std::size_t(box.y) + i) * std::size_t(side) + std::size_t(box.x) + j) * 4;
            if (nearest)
                nearest_pixel(rgba, width, height, box, i, j, px);
            else if (shrinking)
                area_pixel(rgba, width, height, box, i, j, px);
            else
                bilinear_pixel(rgba, width, height, box, i, j, px);
        }
}

extern "C" bool launcher_icon_write_ico(const char *path, const u8 *rgba, s32 width, s32 height, bool nearest)
{
    if (!picture_usable(path, rgba, width, height)) return false;
    std::string file;
    // A reserved zero, type 1 for icons, and the number of images, which must agree with
    // kIcoSides.
    put_le16(file, 0);
    put_le16(file, 1);
    put_le16(file, 4);
    // Offsets count from the start of the file, so the first image follows the directory at 6 + 4
    // * 16 = 70 and the second at 70 + 1128 = 1198.
    std::size_t offset = kIcoDirectoryOffset + 4 * kIcoEntryBytes;
    for (const s32 side : kIcoSides) {
        // The size fields are single bytes; 256 becomes 0, which the format defines as 256.
        const char dims[4] = {char(side & 0xFF), char(side & 0xFF), 0, 0};
        file.append(dims, 4);
        put_le16(file, 1);
        put_le16(file, 32);
        put_le32(file, u32(ico_image_bytes(side)));
        put_le32(file, u32(offset));
        offset += ico_image_bytes(side);
    }
    std::vector<u8> square;
    for (const s32 side : kIcoSides) {
        square.resize(std::size_t(side) * std::size_t(side) * 4);
        launcher_icon_square(rgba, width, height, side, nearest, square.data());
        append_ico_image(file, square.data(), side);
    }
    return atomic_save(path, [&](FILE *out) { return std::fwrite(file.data(), 1, file.size(), out) == file.size(); });
}

extern "C" bool launcher_icon_write_png(const char *path, const u8 *rgba, s32 width, s32 height, s32 side,
                                        bool nearest)
{
    // Bounding the side before the allocation limits the square to 1024 * 1024 * 4 bytes, 4 MiB.
    if (!picture_usable(path, rgba, width, height) || side < 1 || side > LAUNCHER_ICON_PNG_MAX_SIDE) return false;
    std::vector<u8> square(std::size_t(side) * std::size_t(side) * 4);
    launcher_icon_square(rgba, width, height, side, nearest, square.data());
    return atomic_save(path,
                       [&](FILE *out) { return png_write_channels(out, square.data(), u32(side), side, 4) == 1; });
}

// out_rgba must hold 16 * 16 * 4 = 1024 bytes. It and *out_block are written only when a save
// matches.
extern "C" bool launcher_icon_from_memcard(const char *card_path, const char *const *serials, s32 count, u8 *out_rgba,
                                           s32 *out_block)
{
    if (!card_path || !*card_path || !out_rgba) return false;
    std::string bytes;
    if (!psx::read_input_file(card_path, kCardWithLongHeader, bytes)) return false;
    if (bytes.size() != MEMCARD_IMAGE_BYTES && bytes.size() != kCardWithShortHeader &&
        bytes.size() != kCardWithLongHeader)
        return false;
    // The card image is the tail of the file, so the skipped length is 0, 64 or 3,904 bytes,
    // whichever header is present.
    const u8 *card = reinterpret_cast<const u8 *>(bytes.data()) + (bytes.size() - MEMCARD_IMAGE_BYTES);
    if (card[0] != 'M' || card[1] != 'C') return false;
    // Directory frame n describes block n, so one number serves both lookups. Frame 0 is the
    // card's own header, checked above, and block 0 holds the directory.
    for (s32 block = 1; block <= MEMCARD_DIRECTORY_FRAMES; ++block) {
        const u8 *frame = card + std::size_t(block) * MEMCARD_SECTOR_BYTES;
        if (!starts_save(frame)) continue;
        const std::string code =
            normalised_code(reinterpret_cast<const char *>(frame + kProductCodeOffset), kProductCodeLength);
        if (code.empty() || !serial_matches(code, serials, count)) continue;
        const u8 *title = card + std::size_t(block) * kCardBlockBytes;
        // A matching save without a usable title frame does not end the search; a later save of
        // the same game may still supply the icon.
        if (!title_frame_has_icon(title)) continue;
        decode_save_icon(title, out_rgba);
        if (out_block) *out_block = block;
        return true;
    }
    return false;
}
