// Upload tracking of the hash-keyed pack: which uploads still hold which VRAM words, a 32 x 32 cell
// index over them, and the "HDT1" block that carries the tracking through a save state. The block
// comes back from files a user can hand us, so its reader checks every rule before applying any.
#include "texpacks/hd_texture_pack.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/psx_le.h"
#include "disc/crc32.h"
#include "texpacks/hd_texture_pack_record.h"

namespace hd_pack {
namespace {

// With a VRAM of 1024 x 512 words this gives 32 columns by 16 rows, 512 cells in all.
constexpr std::uint32_t kCellSize = 32;
constexpr std::uint32_t kCellColumns = kVramWidth / kCellSize;
constexpr std::uint32_t kCellRows = kVramHeight / kCellSize;
constexpr std::array<char, 4> kTrackingMagic{'H', 'D', 'T', '1'};
constexpr std::uint32_t kTrackingVersion = 1;
// Serial 8 bytes, hash 4, width 2, height 2 and fragment count 4. It must stay in step with what
// build_block appends and take_upload reads.
constexpr std::size_t kUploadRecordBytes = 20;
// Six 16-bit fields: x, y, w, h, src_x, src_y.
constexpr std::size_t kFragmentRecordBytes = 12;
constexpr std::size_t kCrcChunkWords = 1024;

bool size_valid(std::uint32_t w, std::uint32_t h)
{
    return w >= 1 && w <= kVramWidth && h >= 1 && h <= kVramHeight;
}

bool rect_empty(const Rect &rect) { return rect.w == 0 || rect.h == 0; }

// An empty rectangle adds nothing. Without the two early returns a default Rect would drag the
// union towards its own origin, and the bounds built up from one would come out too large.
Rect rect_union(const Rect &into, const Rect &add)
{
    if (rect_empty(add)) return into;
    if (rect_empty(into)) return add;
    const std::uint32_t left = std::min(into.x, add.x);
    const std::uint32_t top = std::min(into.y, add.y);
    const std::uint32_t right = std::max(into.x + into.w, add.x + add.w);
    const std::uint32_t bottom = std::max(into.y + into.h, add.y + add.h);
    return Rect{left, top, right - left, bottom - top};
}

// The destination must lie inside VRAM without wrapping, and the source must lie inside the
// upload's own width x height. Fields read from a block are 16 bits wide, so the 32-bit sums here
// cannot overflow for them.
bool fragment_valid(const Fragment &f, std::uint32_t width, std::uint32_t height)
{
    return f.w >= 1 && f.h >= 1 && f.x < kVramWidth && f.y < kVramHeight && f.x + f.w <= kVramWidth &&
           f.y + f.h <= kVramHeight && f.src_x < width && f.src_y < height && f.src_x + f.w <= width &&
           f.src_y + f.h <= height;
}

// A tracked upload has a serial other than 0, a size that fits VRAM and at least one fragment.
// Overlap between fragments is not looked at here; fragments_disjoint does that for blocks being
// read.
bool upload_valid(const Upload &upload)
{
    if (upload.serial == 0 || !size_valid(upload.width, upload.height) || upload.fragments.empty()) return false;
    return std::all_of(upload.fragments.begin(), upload.fragments.end(),
                       [&](const Fragment &f) { return fragment_valid(f, upload.width, upload.height); });
}

// Cell columns and rows under a rectangle; false when it touches none.
bool cell_span(const Rect &rect, std::uint32_t &col0, std::uint32_t &col1, std::uint32_t &row0, std::uint32_t &row1)
{
    if (rect_empty(rect)) return false;
    col0 = rect.x / kCellSize;
    row0 = rect.y / kCellSize;
    // The last column comes from the last word inside the rectangle, not the one after it: x = 0,
    // w = 32 gives 31 / 32 = 0 and stays in one cell. The 64-bit sum cannot wrap, and the clamp
    // keeps the cell number inside the grid.
    col1 = std::min<std::uint64_t>((std::uint64_t(rect.x) + rect.w - 1) / kCellSize, kCellColumns - 1);
    row1 = std::min<std::uint64_t>((std::uint64_t(rect.y) + rect.h - 1) / kCellSize, kCellRows - 1);
    // A rectangle that starts beyond VRAM fails here: x = 1024 gives col0 = 32, while col1 is
    // clamped to 31.
    return col0 <= col1 && row0 <= row1;
}

// Cells are numbered row by row. The last one, column 31 in row 15, is 31 + 15 * 32 = 511, so 16
// bits are enough.
std::uint16_t upload_index_cell(std::uint32_t column, std::uint32_t row)
{
    return static_cast<std::uint16_t>(column + row * kCellColumns);
}

// Replaces every fragment that overlaps the piece by what is left of it.
void cut_upload(Upload &upload, const Rect &piece)
{
    std::vector<Fragment> kept;
    // One cut turns a fragment into at most four, so a single cut fragment adds three at most.
    // When several are cut the vector may still grow.
    kept.reserve(upload.fragments.size() + 3);
    for (const Fragment &fragment : upload.fragments) {
        if (!rects_overlap(fragment_rect(fragment), piece)) {
            kept.push_back(fragment);
            continue;
        }
        for (const Fragment &rest : subtract_fragment(fragment, piece)) kept.push_back(rest);
    }
    upload.fragments.swap(kept);
}

// Erasing moves the later uploads to new places in the vector, which leaves the pointers in
// serial_map stale. The index is therefore rebuilt whenever something was erased, and that also
// shrinks tracked_area to what remains.
void drop_empty_uploads(HdTexturePack &pack)
{
    const auto first_empty = std::remove_if(pack.uploads.begin(), pack.uploads.end(),
                                            [](const Upload &upload) { return upload.fragments.empty(); });
    if (first_empty == pack.uploads.end()) return;
    pack.uploads.erase(first_empty, pack.uploads.end());
    upload_index_rebuild(pack);
}

// Takes a rectangle away from the uploads that hold words under it. The index narrows the
// candidates by cell, the bounds test drops those that merely share a cell, and cut_upload does
// the exact work. When no upload ends up empty, tracked_area is left as it was, so it may be
// larger than the remaining bounds but never smaller.
void invalidate(HdTexturePack &pack, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
{
    if (!size_valid(w, h) || rect_empty(pack.tracked_area)) return;
    // The early exit below compares unwrapped coordinates, so it would miss the part of a wrapping
    // rectangle that lands at the opposite edge. Such a rectangle goes on to be split first.
    const bool wraps = x + w > kVramWidth || y + h > kVramHeight;
    if (!wraps && !rects_overlap(Rect{x, y, w, h}, pack.tracked_area)) return;
    Fragment pieces[kMaxPhysicalPieces];
    Rect rects[kMaxPhysicalPieces];
    const std::size_t count = physical_pieces(x, y, w, h, pieces);
    for (std::size_t i = 0; i < count; ++i) rects[i] = fragment_rect(pieces[i]);
    // The serials are a copy, which matters because the loop edits the cell lists they were
    // gathered from.
    for (const std::uint64_t serial : upload_index_collect(pack, std::span<const Rect>(rects, count))) {
        const auto found = pack.serial_map.find(serial);
        if (found == pack.serial_map.end()) continue;
        Upload &upload = *found->second;
        for (const Rect &piece : std::span<const Rect>(rects, count))
            if (rects_overlap(piece, upload.bounds)) cut_upload(upload, piece);
        // The bounds are refreshed after all pieces are cut. Until then the old bounds are merely
        // too large, so no overlap is missed. Changing them before upload_index_remove is
        // harmless, since removal goes by the upload's recorded cells.
        upload.bounds = fragment_bounds(upload.fragments);
        upload_index_remove(pack, upload);
        if (!upload.fragments.empty()) upload_index_add(pack, upload);
    }
    // This has to wait until the loop is over: erasing inside it would move uploads that
    // serial_map still points to.
    drop_empty_uploads(pack);
}

// The block is written in 16-bit halves, little-endian.
void append_u16_le(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    std::uint8_t half[2];
    psx_le16_put(half, value);
    out.push_back(half[0]);
    out.push_back(half[1]);
}

// Low half first, so the bytes come out little-endian as a whole: 0x11223344 is written as 44 33
// 22 11.
void append_u32_le(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    append_u16_le(out, value & 0xFFFFu);
    append_u16_le(out, value >> 16);
}

void append_u64_le(std::vector<std::uint8_t> &out, std::uint64_t value)
{
    append_u32_le(out, static_cast<std::uint32_t>(value));
    append_u32_le(out, static_cast<std::uint32_t>(value >> 32));
}

// A bounded cursor over the block: every take fails once the block is exhausted.
struct Reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    // The cursor never passes size, so the subtraction cannot wrap, whereas at + bytes could for a
    // large request.
    bool has(std::size_t bytes) const { return size - at >= bytes; }
};

// Like the two wider takes below, it leaves both the cursor and the value alone when too few bytes
// remain.
bool take_u16_le(Reader &reader, std::uint32_t &value)
{
    if (!reader.has(2)) return false;
    value = psx_le16_get(reader.data + reader.at);
    reader.at += 2;
    return true;
}

bool take_u32_le(Reader &reader, std::uint32_t &value)
{
    if (!reader.has(4)) return false;
    value = psx_le32_get(reader.data + reader.at);
    reader.at += 4;
    return true;
}

bool take_u64_le(Reader &reader, std::uint64_t &value)
{
    if (!reader.has(8)) return false;
    value = psx_le64_get(reader.data + reader.at);
    reader.at += 8;
    return true;
}

bool take_fragment(Reader &reader, Fragment &fragment)
{
    return take_u16_le(reader, fragment.x) && take_u16_le(reader, fragment.y) && take_u16_le(reader, fragment.w) &&
           take_u16_le(reader, fragment.h) && take_u16_le(reader, fragment.src_x) && take_u16_le(reader, fragment.src_y);
}

// One bit per VRAM word, to find fragments of one upload that overlap: at most 524,288 words can
// be marked before an overlap shows, whatever the fragment count.
class CoverageMask {
public:
    // The fragment must have passed fragment_valid, as its coordinates index the bit array
    // directly. The row range is widened before any bit is set, so clear also wipes the marks of a
    // fragment that failed halfway.
    bool mark(const Fragment &f)
    {
        first_row_ = std::min(first_row_, f.y);
        end_row_ = std::max(end_row_, f.y + f.h);
        for (std::uint32_t row = f.y; row < f.y + f.h; ++row)
            if (!mark_span(row, f.x, f.x + f.w)) return false;
        return true;
    }
    // Clears only the rows marked since the last clear.
    void clear()
    {
        if (first_row_ < end_row_)
            std::fill(bits_.begin() + first_row_ * kWordsPerRow, bits_.begin() + end_row_ * kWordsPerRow, 0);
        first_row_ = kVramHeight;
        end_row_ = 0;
    }

private:
    static constexpr std::uint32_t kWordsPerRow = kVramWidth / 64;

    // Works through the row one 64-bit word at a time. Begin 60, end 70 takes two steps: count 4
    // at bit 60, then count 6 at bit 0 of the next word. It returns false at the first bit that is
    // already set.
    bool mark_span(std::uint32_t row, std::uint32_t begin, std::uint32_t end)
    {
        while (begin < end) {
            const std::uint32_t bit = begin % 64;
            const std::uint32_t count = std::min<std::uint32_t>(64 - bit, end - begin);
            // A whole word needs its own case because shifting a 64-bit value by 64 is undefined.
            const std::uint64_t mask = (count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1) << bit;
            std::uint64_t &word = bits_[row * kWordsPerRow + begin / 64];
            if (word & mask) return false;
            word |= mask;
            begin += count;
        }
        return true;
    }

    std::array<std::uint64_t, kVramHeight * kWordsPerRow> bits_{};
    // An empty range, first row past the last and end row 0, makes clear skip the fill when
    // nothing has been marked.
    std::uint32_t first_row_ = kVramHeight;
    std::uint32_t end_row_ = 0;
};

// One mask serves all uploads of a block, so it is cleared before use. Different uploads are not
// compared with one another; a lone fragment has nothing to overlap and skips the mask.
bool fragments_disjoint(const std::vector<Fragment> &fragments, CoverageMask &mask)
{
    if (fragments.size() < 2) return true;
    mask.clear();
    return std::all_of(fragments.begin(), fragments.end(), [&](const Fragment &f) { return mask.mark(f); });
}

bool take_upload(Reader &reader, Upload &upload, std::uint64_t &fragment_total, CoverageMask &mask)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t count = 0;
    if (!take_u64_le(reader, upload.serial) || !take_u32_le(reader, upload.hash) || !take_u16_le(reader, width) ||
        !take_u16_le(reader, height) || !take_u32_le(reader, count))
        return false;
    // The total runs across all uploads of the block, so the limit holds for their sum and not per
    // upload. It is 64 bits wide, so adding a 32-bit count cannot wrap it before the check.
    fragment_total += count;
    if (count == 0 || fragment_total > kTrackingMaxFragments) return false;
    // The bytes for all fragments must be present before the vector is sized, so a large count in
    // a short block fails without a large allocation.
    if (!reader.has(std::uint64_t(count) * kFragmentRecordBytes)) return false;
    upload.width = static_cast<std::uint16_t>(width);
    upload.height = static_cast<std::uint16_t>(height);
    upload.fragments.resize(count);
    for (Fragment &fragment : upload.fragments)
        if (!take_fragment(reader, fragment)) return false;
    // The order matters: fragments_disjoint writes into the mask by coordinate, so the ranges have
    // to be checked first.
    if (!upload_valid(upload) || !fragments_disjoint(upload.fragments, mask)) return false;
    upload.bounds = fragment_bounds(upload.fragments);
    return true;
}

// Serials key serial_map, so two uploads sharing one would leave one of them out of reach. All
// must also be below next_serial, or a later upload could be given a serial already in use:
// serials 3 and 7 need a next_serial of at least 8.
bool serials_valid(const std::vector<Upload> &uploads, std::uint64_t next_serial)
{
    std::vector<std::uint64_t> serials;
    serials.reserve(uploads.size());
    for (const Upload &upload : uploads) serials.push_back(upload.serial);
    std::sort(serials.begin(), serials.end());
    if (std::adjacent_find(serials.begin(), serials.end()) != serials.end()) return false;
    return serials.empty() || serials.back() < next_serial;
}

std::uint64_t block_size(const std::vector<Upload> &uploads)
{
    std::uint64_t size = kTrackingHeaderBytes;
    for (const Upload &upload : uploads) size += kUploadRecordBytes + kFragmentRecordBytes * std::uint64_t(upload.fragments.size());
    return size;
}

// The header is 24 bytes: magic 4, version 4, next serial 8, upload count 4 and a reserved word of
// 4 that the reader requires to be 0. Uploads keep their list order, so the newest is still last
// after a load. The casts to 32 bits rely on the limits checked in writable.
std::vector<std::uint8_t> build_block(std::uint64_t next_serial, const std::vector<Upload> &uploads)
{
    std::vector<std::uint8_t> block;
    block.reserve(static_cast<std::size_t>(block_size(uploads)));
    for (const char letter : kTrackingMagic) block.push_back(static_cast<std::uint8_t>(letter));
    append_u32_le(block, kTrackingVersion);
    append_u64_le(block, next_serial);
    append_u32_le(block, static_cast<std::uint32_t>(uploads.size()));
    append_u32_le(block, 0);
    for (const Upload &upload : uploads) {
        append_u64_le(block, upload.serial);
        append_u32_le(block, upload.hash);
        append_u16_le(block, upload.width);
        append_u16_le(block, upload.height);
        append_u32_le(block, static_cast<std::uint32_t>(upload.fragments.size()));
        for (const Fragment &f : upload.fragments)
            for (const std::uint32_t field : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) append_u16_le(block, field);
    }
    return block;
}

// What the reader checks per record, so that nothing is cut to 16 bits on the way out.
bool writable(const HdTexturePack &pack)
{
    if (pack.next_serial == 0 || pack.uploads.size() > kTrackingMaxUploads) return false;
    std::uint64_t fragments = 0;
    for (const Upload &upload : pack.uploads) {
        if (!upload_valid(upload)) return false;
        fragments += upload.fragments.size();
    }
    return fragments <= kTrackingMaxFragments && block_size(pack.uploads) <= kTrackingMaxBytes;
}

bool save(const HdTexturePack *pack, std::uint8_t **state, std::size_t *length)
{
    std::vector<std::uint8_t> block;
    if (!pack) {
        // Without a pack the result is still a valid block: no uploads and a next serial of 1, as
        // the reader refuses 0.
        block = build_block(1, {});
    } else {
        if (!writable(*pack)) return false;
        block = build_block(pack->next_serial, pack->uploads);
        std::uint64_t next_serial = 0;
        std::vector<Upload> uploads;
        // The finished block is read back with the loader's own parser. This also covers what
        // writable leaves out, overlapping fragments and duplicate serials, so a successful save
        // yields a block that passes the load check.
        if (!parse_tracking_state(block.data(), block.size(), next_serial, uploads)) return false;
    }
    // The copy comes from malloc and passes to the caller, who has to release it. The outputs are
    // set only once the copy exists.
    auto *copy = static_cast<std::uint8_t *>(std::malloc(block.size()));
    if (!copy) return false;
    std::memcpy(copy, block.data(), block.size());
    *state = copy;
    *length = block.size();
    return true;
}

// Formats one upload and its matching fragment as a JSON object. The fixed text with all numbers
// at full length stays below 256 characters, so nothing is cut off.
void debug_object(std::string &text, const HdTexturePack &pack, const Upload &upload, const Fragment &f)
{
    char object[256];
    std::snprintf(object, sizeof object,
                  "{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],\"src\":[%u,%u],"
                  "\"in_pack\":%d}",
                  static_cast<unsigned long long>(upload.serial), static_cast<unsigned>(upload.hash),
                  static_cast<unsigned>(upload.width), static_cast<unsigned>(upload.height), static_cast<unsigned>(f.x),
                  static_cast<unsigned>(f.y), static_cast<unsigned>(f.w), static_cast<unsigned>(f.h),
                  static_cast<unsigned>(f.src_x), static_cast<unsigned>(f.src_y),
                  hd_texture_pack_has_texture(&pack, upload.hash));
    text = object;
}

// Each subtraction runs only after its comparison has shown it cannot go below zero, and no sum is
// formed that could wrap for large x or y.
bool fragment_contains(const Fragment &f, std::uint32_t x, std::uint32_t y)
{
    return x >= f.x && x - f.x < f.w && y >= f.y && y - f.y < f.h;
}

// After a load swapped the block's uploads in: the index, or on a memory failure the tracking as it
// was before, so that a load is never applied in part.
bool rebuild_or_restore(HdTexturePack &pack, std::vector<Upload> &previous, std::uint64_t previous_serial)
{
    try {
        upload_index_rebuild(pack);
        return true;
    } catch (const std::bad_alloc &) {
        // The half-built index is emptied first, while the loaded uploads are still in place.
        // After the swaps, the old list and old serial are back and are indexed again.
        upload_index_clear(pack);
        pack.uploads.swap(previous);
        pack.next_serial = previous_serial;
    }
    try {
        upload_index_rebuild(pack);
    } catch (const std::bad_alloc &) {
        // If even the old index cannot be rebuilt, the tracking is emptied, so that no index is
        // left that disagrees with the upload list.
        hd_texture_pack_reset_tracking(&pack);
    }
    return false;
}

} // namespace

Rect fragment_rect(const Fragment &fragment) { return Rect{fragment.x, fragment.y, fragment.w, fragment.h}; }

// The comparisons are strict, so rectangles that merely touch do not overlap: one ending at x = 32
// and one starting there give 32 < 32, false. The sums are made in 64 bits so they cannot wrap.
bool rects_overlap(const Rect &a, const Rect &b)
{
    return std::uint64_t(a.x) < std::uint64_t(b.x) + b.w && std::uint64_t(b.x) < std::uint64_t(a.x) + a.w &&
           std::uint64_t(a.y) < std::uint64_t(b.y) + b.h && std::uint64_t(b.y) < std::uint64_t(a.y) + a.h;
}

// Splits a rectangle that runs over the right or bottom edge into up to four pieces inside VRAM,
// each with its offset in the source image. For x = 1000, y = 500, w = 64, h = 32 the widths are
// 24 and 40, the heights 12 and 20; the last piece is 40 x 20 at 0, 0 with source offset 24, 12.
// An invalid size gives no pieces.
std::size_t physical_pieces(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                            Fragment (&pieces)[kMaxPhysicalPieces])
{
    if (!size_valid(w, h)) return 0;
    x %= kVramWidth;
    y %= kVramHeight;
    const std::uint32_t w1 = std::min(w, kVramWidth - x);
    const std::uint32_t w2 = w - w1;
    const std::uint32_t h1 = std::min(h, kVramHeight - y);
    const std::uint32_t h2 = h - h1;
    std::size_t count = 0;
    pieces[count++] = Fragment{x, y, w1, h1, 0, 0};
    if (w2 > 0) pieces[count++] = Fragment{0, y, w2, h1, w1, 0};
    if (h2 > 0) pieces[count++] = Fragment{x, 0, w1, h2, 0, h1};
    if (w2 > 0 && h2 > 0) pieces[count++] = Fragment{0, 0, w2, h2, w1, h1};
    return count;
}

std::vector<Fragment> physical_rects(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
{
    Fragment pieces[kMaxPhysicalPieces];
    const std::size_t count = physical_pieces(x, y, w, h, pieces);
    return std::vector<Fragment>(pieces, pieces + count);
}

// Returns what is left of a fragment outside r: full-width strips above and below, then left and
// right parts between them, so the pieces never overlap. Cutting 32 x 32 at 16, 16 from 64 x 64 at
// 0, 0 leaves 64 x 16 twice and 16 x 32 twice, 3072 of 4096 words. Each source offset moves with
// its piece, and a fragment fully covered gives an empty list.
std::vector<Fragment> subtract_fragment(const Fragment &f, const Rect &r)
{
    if (!rects_overlap(fragment_rect(f), r)) return {f};
    const std::uint32_t top = std::max(f.y, r.y);
    const std::uint32_t bottom = std::min(f.y + f.h, r.y + r.h);
    const std::uint32_t left = std::max(f.x, r.x);
    const std::uint32_t right = std::min(f.x + f.w, r.x + r.w);
    std::vector<Fragment> pieces;
    if (top > f.y) pieces.push_back(Fragment{f.x, f.y, f.w, top - f.y, f.src_x, f.src_y});
    if (f.y + f.h > bottom) pieces.push_back(Fragment{f.x, bottom, f.w, f.y + f.h - bottom, f.src_x, f.src_y + bottom - f.y});
    if (left > f.x) pieces.push_back(Fragment{f.x, top, left - f.x, bottom - top, f.src_x, f.src_y + top - f.y});
    if (f.x + f.w > right)
        pieces.push_back(Fragment{right, top, f.x + f.w - right, bottom - top, f.src_x + right - f.x, f.src_y + top - f.y});
    return pieces;
}

Rect fragment_bounds(const std::vector<Fragment> &fragments)
{
    Rect bounds;
    for (const Fragment &fragment : fragments) bounds = rect_union(bounds, fragment_rect(fragment));
    return bounds;
}

// Stores a pointer to the upload, so it must already be at its final place in pack.uploads;
// whatever moves the elements has to be followed by a rebuild. The cells are also noted in the
// upload itself so that removal can find them later.
void upload_index_add(HdTexturePack &pack, Upload &upload)
{
    std::uint32_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
    if (upload.fragments.empty() || !cell_span(upload.bounds, col0, col1, row0, row1)) return;
    pack.serial_map[upload.serial] = &upload;
    for (std::uint32_t row = row0; row <= row1; ++row)
        for (std::uint32_t column = col0; column <= col1; ++column) {
            const std::uint16_t cell = upload_index_cell(column, row);
            pack.index_cells[cell].push_back(upload.serial);
            upload.cells.push_back(cell);
        }
}

void upload_index_remove(HdTexturePack &pack, Upload &upload)
{
    for (const std::uint16_t cell : upload.cells) {
        std::vector<std::uint64_t> &serials = pack.index_cells[cell];
        serials.erase(std::remove(serials.begin(), serials.end(), upload.serial), serials.end());
    }
    upload.cells.clear();
    pack.serial_map.erase(upload.serial);
}

// An upload that spans several cells turns up several times, hence the sort and unique. The result
// is a superset: sharing a cell does not mean overlapping, so callers still have to compare
// rectangles.
std::vector<std::uint64_t> upload_index_collect(const HdTexturePack &pack, std::span<const Rect> rects)
{
    std::vector<std::uint64_t> serials;
    for (const Rect &rect : rects) {
        std::uint32_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
        if (!cell_span(rect, col0, col1, row0, row1)) continue;
        for (std::uint32_t row = row0; row <= row1; ++row)
            for (std::uint32_t column = col0; column <= col1; ++column) {
                const std::vector<std::uint64_t> &cell = pack.index_cells[upload_index_cell(column, row)];
                serials.insert(serials.end(), cell.begin(), cell.end());
            }
    }
    std::sort(serials.begin(), serials.end());
    serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
    return serials;
}

void upload_index_rebuild(HdTexturePack &pack)
{
    for (std::vector<std::uint64_t> &cell : pack.index_cells) cell.clear();
    pack.serial_map.clear();
    pack.tracked_area = Rect{};
    for (Upload &upload : pack.uploads) {
        upload.cells.clear();
        upload_index_add(pack, upload);
        pack.tracked_area = rect_union(pack.tracked_area, upload.bounds);
    }
}

// Allocates nothing, so it can be used after a memory failure. It leaves tracked_area alone, which
// the caller then resets itself or through upload_index_rebuild.
void upload_index_clear(HdTexturePack &pack)
{
    for (std::vector<std::uint64_t> &cell : pack.index_cells) cell.clear();
    pack.serial_map.clear();
    for (Upload &upload : pack.uploads) upload.cells.clear();
}

// Fills next_serial and uploads only when the whole block has passed; on false they keep their
// values. Memory failures come out as bad_alloc, which the callers catch.
bool parse_tracking_state(const std::uint8_t *state, std::size_t length, std::uint64_t &next_serial,
                          std::vector<Upload> &uploads)
{
    if (!state || length < kTrackingHeaderBytes || length > kTrackingMaxBytes) return false;
    Reader reader{state, length};
    std::uint32_t version = 0;
    std::uint64_t serial_after = 0;
    std::uint32_t count = 0;
    std::uint32_t reserved = 0;
    reader.at = 4;
    if (!std::equal(kTrackingMagic.begin(), kTrackingMagic.end(), state) || !take_u32_le(reader, version) || !take_u64_le(reader, serial_after) ||
        !take_u32_le(reader, count) || !take_u32_le(reader, reserved))
        return false;
    if (version != kTrackingVersion || reserved != 0 || count > kTrackingMaxUploads || serial_after == 0) return false;
    // Checks that even the smallest possible records fit before the upload vector is sized from
    // the count.
    if (!reader.has(std::uint64_t(count) * kUploadRecordBytes)) return false;
    std::vector<Upload> read(count);
    std::uint64_t fragment_total = 0;
    // The mask takes 64 KiB for its bits, so it is kept on the heap and shared by all uploads.
    const auto mask = std::make_unique<CoverageMask>();
    for (Upload &upload : read)
        if (!take_upload(reader, upload, fragment_total, *mask)) return false;
    // Bytes left over after the last upload make the block invalid, just as missing ones do.
    if (reader.at != length || !serials_valid(read, serial_after)) return false;
    next_serial = serial_after;
    uploads.swap(read);
    return true;
}

} // namespace hd_pack

using hd_pack::Upload;

// Hashes the words as little-endian bytes, so the value does not depend on the host's byte order.
// The running CRC carries over between chunks and is inverted once at the end: 2500 words go
// through as 1024, 1024 and 452. No words give 0.
u32 hd_texture_crc32_words_le(const u16 *words, u64 count)
{
    if (!words || count == 0) return 0;
    std::uint8_t bytes[2 * hd_pack::kCrcChunkWords];
    u32 crc = 0xFFFFFFFFu;
    while (count > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<u64>(count, hd_pack::kCrcChunkWords));
        for (std::size_t i = 0; i < chunk; ++i) psx_le16_put(bytes + 2 * i, words[i]);
        crc = crc32_update(crc, bytes, 2 * chunk);
        words += chunk;
        count -= chunk;
    }
    return ~crc;
}

int hd_texture_pack_track_upload(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *words,
                                 u64 word_count, u32 *out_hash)
{
    if (out_hash) *out_hash = 0;
    // More words than w * h are accepted, but the surplus is neither hashed nor tracked.
    if (!pack || !words || !hd_pack::size_valid(w, h) || word_count < u64(w) * h) return 0;
    const u32 hash = hd_texture_crc32_words_le(words, u64(w) * h);
    try {
        // The older uploads lose these words before the new one is added. In the other order the
        // new upload would cut itself away.
        hd_pack::invalidate(*pack, x, y, w, h);
        Upload upload;
        upload.serial = pack->next_serial;
        upload.hash = hash;
        upload.width = w;
        upload.height = h;
        upload.fragments = hd_pack::physical_rects(x, y, w, h);
        upload.bounds = hd_pack::fragment_bounds(upload.fragments);
        pack->uploads.push_back(std::move(upload));
        ++pack->next_serial;
        // push_back may have moved all uploads to new storage, so every pointer in serial_map has
        // to be set again.
        hd_pack::upload_index_rebuild(*pack);
    } catch (const std::bad_alloc &) {
        // Tracking that cannot grow forgets everything rather than keep an index that no longer
        // matches the upload list.
        hd_texture_pack_reset_tracking(pack);
        return 0;
    }
    if (out_hash) *out_hash = hash;
    return 1;
}

void hd_texture_pack_invalidate(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h)
{
    if (!pack) return;
    try {
        hd_pack::invalidate(*pack, x, y, w, h);
    } catch (const std::bad_alloc &) {
        hd_texture_pack_reset_tracking(pack);
    }
}

// next_serial is deliberately left to run on, so serials handed out before the reset are not used
// again afterwards.
void hd_texture_pack_reset_tracking(HdTexturePack *pack)
{
    if (!pack) return;
    std::vector<Upload>().swap(pack->uploads);
    hd_pack::upload_index_clear(*pack);
    pack->tracked_area = hd_pack::Rect{};
}

u64 hd_texture_pack_tracking_upload_count(const HdTexturePack *pack) { return pack ? pack->uploads.size() : 0; }

// Lists the uploads that hold the word at x, y, newest first, as objects separated by commas
// without enclosing brackets. It returns how many were written; coordinates outside VRAM match
// nothing.
int hd_texture_pack_debug_uploads_at(const HdTexturePack *pack, u32 x, u32 y, char *out, size_t size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!pack) return 0;
    std::size_t used = 0;
    int written = 0;
    std::string object;
    for (auto upload = pack->uploads.rbegin(); upload != pack->uploads.rend(); ++upload) {
        const auto fragment = std::find_if(upload->fragments.begin(), upload->fragments.end(),
                                           [&](const hd_pack::Fragment &f) { return hd_pack::fragment_contains(f, x, y); });
        if (fragment == upload->fragments.end()) continue;
        hd_pack::debug_object(object, *pack, *upload, *fragment);
        const std::size_t separator = written > 0 ? 1 : 0;
        // Objects are written whole or not at all, with room for the terminator. With size 201 and
        // objects of 100 characters, the first needs 101 and fits, the second needs 100 + 1 + 100
        // + 1 = 202 and ends the list.
        if (used + separator + object.size() + 1 > size) break;
        if (separator) out[used++] = ',';
        std::memcpy(out + used, object.c_str(), object.size() + 1);
        used += object.size();
        ++written;
    }
    return written;
}

int hd_texture_pack_tracking_state_save(const HdTexturePack *pack, u8 **state, size_t *length)
{
    if (!state || !length) return 0;
    *state = nullptr;
    *length = 0;
    try {
        return hd_pack::save(pack, state, length) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const u8 *state, size_t length)
{
    return hd_texture_pack_tracking_state_load(nullptr, state, length);
}

// Replaces the tracking by the block's, or with a null pack just reports whether the block is
// valid. Parsing goes into local variables, so a bad block leaves the pack unchanged.
int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *state, size_t length)
{
    try {
        std::uint64_t next_serial = 0;
        std::vector<Upload> uploads;
        if (!hd_pack::parse_tracking_state(state, length, next_serial, uploads)) return 0;
        if (!pack) return 1;
        hd_pack::upload_index_clear(*pack);
        pack->uploads.swap(uploads);
        // After the two swaps the local variables hold the former uploads and serial, which
        // rebuild_or_restore needs to go back.
        std::swap(pack->next_serial, next_serial);
        if (hd_pack::rebuild_or_restore(*pack, uploads, next_serial)) return 1;
        return 0;
    } catch (const std::bad_alloc &) {
        // A memory failure that arrives here arose while parsing, before the pack was changed;
        // rebuild_or_restore handles its own.
        return 0;
    }
}
