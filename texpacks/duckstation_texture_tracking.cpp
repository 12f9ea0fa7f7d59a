/*
 * Keeps snapshots of the VRAM rectangles that uploads wrote, and keeps them in step with later
 * writes and copies. A tracked write first invalidates what it overlaps, may then merge with the
 * upload before it, and is captured as a source that several upload rectangles can share. Sources
 * wait in a queue, oldest first, limited by bytes and by count; the front one is finalized and
 * evicted when a capture needs room. Overwrites cut uploads into bands and drop the pages, hashes
 * and cached matches they touch. A VRAM copy needs a begin call before it and an end call after
 * it, since the end call captures the copied result.
 */
#include "texpacks/duckstation_texture_tracking.h"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_usage.h"

namespace duck_pack {
namespace {

constexpr std::uint32_t kVramColumns = 1024;
constexpr std::uint32_t kVramLines = 512;
// In 16-bit words, 1024 * 512 = 524288. The upload and copy entry points refuse a smaller buffer,
// because make_source indexes VRAM without a bounds check.
constexpr std::uint64_t kVramWordCount = std::uint64_t{kVramColumns} * kVramLines;
// An overlapping upload is cut into at most four bands; past this many kept uploads it is dropped
// instead, so that the rebuilt list never exceeds the upload cap.
constexpr std::size_t kMaxUploadsBeforeBands = kMaxUploads - 4;

const char kSnapshotBudget[] = "upload snapshot exceeds bounded authoring budget";

// Two bytes per word, so 64 by 32 words cost 4096 bytes. This must agree with the amount
// evict_oldest subtracts, or snapshot_bytes drifts.
std::uint64_t snapshot_size(const Rect &rect) { return 2 * std::uint64_t{rect.w} * rect.h; }

bool empty(const Rect &rect) { return rect.w == 0 || rect.h == 0; }

bool overlap(const Rect &a, const Rect &b)
{
    // Without this test an empty rectangle at x 5 would count as overlapping one that spans 0 to
    // 10. A palette row of zero entries relies on it.
    if (empty(a) || empty(b)) return false;
    // Ends are exclusive, so rectangles that merely share an edge do not overlap. The sums are
    // widened to 64 bits so that they cannot wrap.
    return std::uint64_t{a.x} < std::uint64_t{b.x} + b.w && std::uint64_t{b.x} < std::uint64_t{a.x} + a.w &&
           std::uint64_t{a.y} < std::uint64_t{b.y} + b.h && std::uint64_t{b.y} < std::uint64_t{a.y} + a.h;
}

bool inside(const Rect &inner, const Rect &outer)
{
    // Edges may coincide, so a rectangle lies inside itself.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

bool room_for(const DuckTexturePack &pack, std::uint64_t bytes)
{
    // The byte test allows landing exactly on the budget, while the two counts must be below their
    // caps because a capture adds one source and usually one upload.
    return pack.snapshot_bytes + bytes <= pack.hash_cache_bytes && pack.uploads.size() < kMaxUploads &&
           pack.sources.size() < kMaxSources;
}

// The oldest source goes with everything that refers to it, even when that still describes VRAM;
// false when it could not be finalized and has to stay.
bool evict_oldest(DuckTexturePack &pack)
{
    // A copy of the pointer, not a reference into the queue: the source must outlive the erasures
    // and pop_front, and its pixel count is still read in between.
    const std::shared_ptr<Source> oldest = pack.sources.front();
    // Finalizing comes before anything is removed, so a refusal leaves the uploads, pages and byte
    // total consistent.
    if (!finalize_source(pack, *oldest, false)) return false;
    std::erase_if(pack.uploads, [&oldest](const Upload &upload) { return upload.source == oldest; });
    std::erase_if(pack.page_sources, [&oldest](const PageSource &page) { return page.source == oldest; });
    pack.snapshot_bytes -= 2 * oldest->pixels.size();
    pack.sources.pop_front();
    clear_match_caches(pack);
    return true;
}

// The caller guarantees that the rectangle lies inside VRAM. Rows are copied from a 1024-word
// stride into a packed buffer, so the hash depends on the content and not on the position. Pushing
// to the back is what keeps the queue's front the oldest source.
std::shared_ptr<Source> make_source(DuckTexturePack &pack, const Rect &rect, const std::uint16_t *vram,
                                    std::uint8_t kind)
{
    auto source = std::make_shared<Source>();
    source->rect = rect;
    source->owner = &pack;
    source->kind = kind;
    source->pixels.resize(std::size_t{rect.w} * rect.h);
    for (std::uint32_t line = 0; line < rect.h; ++line)
        std::copy_n(vram + std::size_t{rect.y + line} * kVramColumns + rect.x, rect.w,
                    source->pixels.begin() + std::size_t{line} * rect.w);
    source->hash = duck_texture_hash_words_le(source->pixels.data(), source->pixels.size());
    pack.sources.push_back(source);
    pack.snapshot_bytes += snapshot_size(rect);
    return source;
}

// Whether a write continues the source's captured rectangle downwards or rightwards by no more
// than the pack allows. Only the new piece is compared with the limit.
bool continues(const Rect &captured, const Rect &write, const DuckTextureConfig &config)
{
    // With a captured {0, 0, 64, 16}, a write {0, 16, 64, 16} continues it below if the height
    // limit is at least 16. A gap, an overlap or a different width does not count.
    const bool below = write.x == captured.x && write.w == captured.w && write.y == captured.y + captured.h &&
                       write.h <= config.max_vram_write_coalesce_height;
    const bool beside = write.y == captured.y && write.h == captured.h && write.x == captured.x + captured.w &&
                        write.w <= config.max_vram_write_coalesce_width;
    return below || beside;
}

// The smallest rectangle holding both. For the two that continues accepts it contains no foreign
// words, since they share a full edge.
Rect bounding(const Rect &a, const Rect &b)
{
    if (empty(a)) return b;
    const std::uint32_t left = std::min(a.x, b.x);
    const std::uint32_t top = std::min(a.y, b.y);
    const std::uint32_t right = std::max(a.x + a.w, b.x + b.w);
    const std::uint32_t bottom = std::max(a.y + a.h, b.y + b.h);
    return {left, top, right - left, bottom - top};
}

// Takes the last upload out when the write continues it, and answers the rectangle to capture: the
// union of both, or the write alone.
Rect coalesce(DuckTexturePack &pack, const Rect &write)
{
    if (pack.uploads.empty()) return write;
    const Upload &last = pack.uploads.back();
    const Source &source = *last.source;
    // A split upload covers just part of its source's rectangle, so growing that rectangle would
    // claim words that were overwritten since. A source marked used is not replaced either.
    if (last.splits != 0 || source.used || !continues(source.rect, write, pack.config)) return write;
    // The union is computed before the upload is taken out, because retiring may free the source
    // that this reference points to.
    const Rect captured = bounding(source.rect, write);
    pack.uploads.pop_back();
    clear_match_caches(pack);
    retire_unused(pack);
    return captured;
}

bool track(DuckTexturePack &pack, const Rect &write, const std::uint16_t *vram)
{
    // The snapshot is taken from VRAM, merged part included, so the buffer must already hold the
    // written words.
    const Rect captured = coalesce(pack, write);
    std::shared_ptr<Source> source = capture_source(pack, captured, vram, DUCK_TEXTURE_TEXUPLOAD);
    if (!source) return false;
    pack.uploads.push_back(Upload{std::move(source), captured, 0});
    clear_match_caches(pack);
    return true;
}

// The rectangle cut at the VRAM edges, where it wraps to column 0 and line 0; empty pieces are
// left out.
std::vector<Rect> pieces(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
{
    // x 1000 with width 100 gives 24 columns from 1000 and 76 from column 0. The size must not
    // exceed 1024 by 512, or the wrapped pieces would run over the first ones; the invalidate
    // entry point resets tracking for larger sizes.
    const std::uint32_t left = x % kVramColumns;
    const std::uint32_t top = y % kVramLines;
    const std::uint32_t width = std::min(w, kVramColumns - left);
    const std::uint32_t height = std::min(h, kVramLines - top);
    const std::array<Rect, 4> all = {Rect{left, top, width, height}, Rect{0, top, w - width, height},
                                     Rect{left, 0, width, h - height}, Rect{0, 0, w - width, h - height}};
    std::vector<Rect> out;
    for (const Rect &piece : all)
        if (!empty(piece)) out.push_back(piece);
    return out;
}

Rect palette_row(std::uint16_t clut_x, std::uint16_t clut_y, std::uint32_t count)
{
    return {clut_x, clut_y, count, 1};
}

bool touches(const PageSource &page, const Rect &piece)
{
    // A page depends on its own words and also on the palette rows its usage records read, so
    // overwriting a palette elsewhere in VRAM drops the page too. Records in C16 mode have no
    // palette row to check.
    if (overlap(page.source->rect, piece)) return true;
    return std::any_of(page.source->records.begin(), page.source->records.end(), [&piece](const UsageRecord &record) {
        return record.mode != DUCK_TEXTURE_C16 &&
               overlap(palette_row(record.clut_x, record.clut_y, record.palette_count), piece);
    });
}

bool touches(const MatchCache &cache, const Rect &piece)
{
    // A page is 256 texels wide but is compared in VRAM words: 64 for P4, 128 for P8, 256 for C16.
    const std::uint32_t texels_per_word = cache.mode == DUCK_TEXTURE_P4 ? 4 : cache.mode == DUCK_TEXTURE_P8 ? 2 : 1;
    if (overlap(Rect{cache.page_x, cache.page_y, 256 / texels_per_word, 256}, piece)) return true;
    // Returning for a palette column past the edge also keeps the subtraction below from going
    // under zero.
    if (cache.mode == DUCK_TEXTURE_C16 || cache.clut_x >= kVramColumns) return false;
    const std::uint32_t entries = cache.mode == DUCK_TEXTURE_P4 ? 16 : 256;
    // The row is clipped at the right edge: a P8 palette at column 1008 is checked for 16 entries,
    // not 256.
    return overlap(palette_row(cache.clut_x, cache.clut_y, std::min(entries, kVramColumns - cache.clut_x)), piece);
}

bool touches(const RectHash &hash, const Rect &piece) { return overlap(hash.rect, piece); }

bool touches(const Upload &upload, const Rect &piece) { return overlap(upload.rect, piece); }

template <typename Entries> bool any_touched(const Entries &entries, const Rect &piece)
{
    return std::any_of(entries.begin(), entries.end(), [&piece](const auto &entry) { return touches(entry, piece); });
}

// Lets an invalidation that hits nothing leave the revision and the lists alone.
bool anything_touched(const DuckTexturePack &pack, const std::vector<Rect> &cut)
{
    return std::any_of(cut.begin(), cut.end(), [&pack](const Rect &piece) {
        return any_touched(pack.uploads, piece) || any_touched(pack.page_sources, piece) ||
               any_touched(pack.rect_hashes, piece) || any_touched(pack.match_caches, piece);
    });
}

// The parts of the upload outside the piece: top, bottom, left, right.
void add_bands(std::vector<Upload> &kept, const Upload &upload, const Rect &piece)
{
    // The upload and the piece must overlap, otherwise bottom - top would wrap around.
    const Rect &u = upload.rect;
    const std::uint32_t top = std::max(u.y, piece.y);
    const std::uint32_t bottom = std::min(u.y + u.h, piece.y + piece.h);
    // For an upload {0, 0, 10, 10} and a piece {2, 3, 4, 5} the bands are {0, 0, 10, 3}, {0, 8,
    // 10, 2}, {0, 3, 2, 5} and {6, 3, 4, 5}: 80 words, the 100 less the 20 overwritten. Left and
    // right span just the overlapped lines, so no two bands overlap.
    const std::array<Rect, 4> bands = {
        Rect{u.x, u.y, u.w, piece.y > u.y ? piece.y - u.y : 0},
        Rect{u.x, piece.y + piece.h, u.w, u.y + u.h > piece.y + piece.h ? u.y + u.h - (piece.y + piece.h) : 0},
        Rect{u.x, top, piece.x > u.x ? piece.x - u.x : 0, bottom - top},
        Rect{piece.x + piece.w, top, u.x + u.w > piece.x + piece.w ? u.x + u.w - (piece.x + piece.w) : 0, bottom - top}};
    // Bands share the uncut source, so their rectangles can be smaller than the source's. The
    // raised split count limits further cutting and keeps a band from being merged by coalesce.
    for (const Rect &band : bands)
        if (!empty(band)) kept.push_back(Upload{upload.source, band, upload.splits + 1});
}

// Rebuilds the uploads around one overwritten piece; true when any upload went or changed.
bool cut_uploads(DuckTexturePack &pack, const Rect &piece)
{
    bool changed = false;
    std::vector<Upload> kept;
    kept.reserve(std::min(pack.uploads.size() + 4, kMaxUploads));
    // Survivors are moved into the new list in their old order, which coalesce needs to find the
    // latest upload at the back. An exception on the way leaves moved-from entries behind, which
    // is why the invalidate entry point then empties the lists.
    for (Upload &upload : pack.uploads) {
        if (!overlap(upload.rect, piece)) {
            // Bands added earlier in the pass may have filled the list, in which case an untouched
            // upload is dropped as well.
            if (kept.size() < kMaxUploads)
                kept.push_back(std::move(upload));
            else
                changed = true;
            continue;
        }
        changed = true;
        // A split limit of 0 therefore drops an upload at its first partial overwrite. An upload
        // wholly covered by the piece has nothing left to keep.
        if (upload.splits >= pack.config.max_vram_write_splits || inside(upload.rect, piece) ||
            kept.size() > kMaxUploadsBeforeBands)
            continue;
        add_bands(kept, upload, piece);
    }
    pack.uploads = std::move(kept);
    return changed;
}

template <typename Entries> std::size_t remove_touched(Entries &entries, const Rect &piece)
{
    return std::erase_if(entries, [&piece](const auto &entry) { return touches(entry, piece); });
}

void invalidate(DuckTexturePack &pack, const std::vector<Rect> &cut)
{
    bool changed = false;
    for (const Rect &piece : cut) {
        // The call stands before the || so that it runs for each piece; the other way round, the
        // first change would skip the remaining cuts.
        changed = cut_uploads(pack, piece) || changed;
        changed = remove_touched(pack.page_sources, piece) > 0 || changed;
        remove_touched(pack.rect_hashes, piece);
        remove_touched(pack.match_caches, piece);
    }
    // Hashes and cached matches do not set the flag; uploads and page sources are the ones that
    // hold pointers to sources.
    if (changed) retire_unused(pack);
}

// Whether a copy's source or destination lies inside VRAM without wrapping.
bool copyable(const Rect &rect)
{
    // The fields come from 16-bit values, so these 32-bit sums cannot overflow.
    return !empty(rect) && rect.x + rect.w <= kVramColumns && rect.y + rect.h <= kVramLines;
}

// Finalizes the source of every upload the copy overwrites, so that dumps owed for the old content
// are written from it, and takes out the uploads that hold the whole destination, to be captured
// again after the copy. False, with nothing taken out, when a source could not be finalized.
bool take_out_for_copy(DuckTexturePack &pack, const Rect &destination)
{
    for (const Upload &upload : pack.uploads) {
        if (!overlap(upload.rect, destination)) continue;
        if (!finalize_source(pack, *upload.source, false)) return false;
        // The source's rectangle is kept beside the upload's, so that a band gets its whole source
        // captured again and retains its own area and split count.
        if (inside(destination, upload.rect))
            pack.pending_copies.push_back(PendingCopy{upload.source->rect, upload.rect, upload.splits});
    }
    // Removal waits until the loop has finalized all overlapped sources, which is what leaves the
    // uploads whole on failure.
    const std::size_t taken = std::erase_if(
        pack.uploads, [&destination](const Upload &upload) { return inside(destination, upload.rect); });
    // The replaced sources were just finalized; dropping them now leaves their bytes to the
    // captures that end the copy instead of evicting live sources for them.
    if (taken > 0) retire_unused(pack);
    return true;
}

bool begin_copy(DuckTexturePack &pack, const Rect &source, const Rect &destination)
{
    if (!copyable(source) || !copyable(destination)) {
        // A wrapping copy is handled as a plain overwrite: the destination is invalidated and no
        // end step is expected.
        duck_texture_pack_invalidate(&pack, destination.x, destination.y, destination.w, destination.h);
        return false;
    }
    if (pack.config.convert_copies_to_writes && !take_out_for_copy(pack, destination)) {
        pack.pending_copies.clear();
        return false;
    }
    // This comes after the take-out; otherwise the uploads around the destination would be cut
    // into bands instead of being captured again whole.
    duck_texture_pack_invalidate(&pack, destination.x, destination.y, destination.w, destination.h);
    pack.copy_active = true;
    return true;
}

// Captures every taken-out upload again from VRAM as it is after the copy; a failed capture loses
// the ones not captured yet.
bool end_copy(DuckTexturePack &pack, const std::uint16_t *vram)
{
    // Emptying the pack's list first means that neither a failed capture nor an exception leaves
    // copies for a later call to repeat.
    const std::vector<PendingCopy> pending = std::exchange(pack.pending_copies, {});
    for (const PendingCopy &copy : pending) {
        std::shared_ptr<Source> source = capture_source(pack, copy.source_rect, vram, DUCK_TEXTURE_TEXUPLOAD);
        if (!source) return false;
        pack.uploads.push_back(Upload{std::move(source), copy.upload_rect, copy.splits});
    }
    clear_match_caches(pack);
    ++pack.revision;
    return true;
}

// Every source gets one clone, owned by the destination, made when first met; the clone queue
// holds them in that order.
class Clones {
public:
    Clones(DuckTexturePack &to, bool other_root) : m_to(to), m_other_root(other_root) {}

    // Looking up by address preserves sharing: bands that point to one source in the original
    // point to one clone in the copy, and its bytes are counted once.
    std::shared_ptr<Source> of(const std::shared_ptr<Source> &source)
    {
        const auto known = m_made.find(source.get());
        if (known != m_made.end()) return known->second;
        auto clone = std::make_shared<Source>(*source);
        clone->owner = &m_to;
        // Dumps made into another root's folder are written again into this one.
        if (m_other_root && !clone->records.empty()) clone->dirty = 1;
        // The queue follows first use, uploads before pages, so the eviction order in the
        // destination can differ from the original's. Sources that neither refers to are not
        // cloned.
        m_queue.push_back(clone);
        m_made.emplace(source.get(), clone);
        bytes += 2 * clone->pixels.size();
        records += clone->records.size();
        return clone;
    }

    std::deque<std::shared_ptr<Source>> &queue() { return m_queue; }

    std::uint64_t bytes = 0;
    std::uint64_t records = 0;

private:
    DuckTexturePack &m_to;
    bool m_other_root;
    std::unordered_map<const Source *, std::shared_ptr<Source>> m_made;
    std::deque<std::shared_ptr<Source>> m_queue;
};

bool copy_tracking(DuckTexturePack &to, const DuckTexturePack &from)
{
    const bool same_root = to.root == from.root;
    Clones clones(to, !same_root);
    std::vector<Upload> uploads = from.uploads;
    for (Upload &upload : uploads) upload.source = clones.of(upload.source);
    std::vector<PageSource> pages = from.page_sources;
    for (PageSource &page : pages) page.source = clones.of(page.source);
    // The clones are built in locals and checked against the destination's own budget, so a
    // refusal here leaves its tracking as it was.
    if (to.hash_cache_bytes < clones.bytes) return false;
    // The destination's dumps are flushed while its old sources still exist, since the swaps below
    // let go of them. A negative result stops the copy before that.
    if (duck_texture_pack_flush_dumps(&to, nullptr, 0) < 0) return false;

    to.uploads.swap(uploads);
    to.page_sources.swap(pages);
    to.sources.swap(clones.queue());
    to.snapshot_bytes = clones.bytes;
    to.usage_records = clones.records;
    // Both packs then share one history object, so a name queued by either is known to the other.
    // With different roots the destination keeps its own.
    if (same_root) to.dump_history = from.dump_history;
    to.pending_copies.clear();
    to.copy_active = false;
    to.rect_hashes.clear();
    clear_match_caches(to);
    ++to.revision;
    return true;
}

} // namespace

std::shared_ptr<Source> capture_source(DuckTexturePack &pack, const Rect &rect, const std::uint16_t *vram,
                                       std::uint8_t kind)
{
    // A rectangle larger than the entire budget is refused up front; otherwise the loop would
    // evict all the sources and still find no room.
    const std::uint64_t bytes = snapshot_size(rect);
    if (pack.hash_cache_bytes < bytes) {
        pack.dump_error = kSnapshotBudget;
        return nullptr;
    }
    while (!room_for(pack, bytes)) {
        // An empty queue with still no room means that the upload cap is what blocks, and evicting
        // cannot help; returning ends the loop.
        if (pack.sources.empty() || !evict_oldest(pack)) return nullptr;
    }
    return make_source(pack, rect, vram, kind);
}

// The rectangle is relative to the source's top left corner, not to VRAM, and must lie inside the
// source. With a source 64 words wide, x 10 and y 2 start at word 2 * 64 + 10 = 138. Packing the
// rows first gives the same hash as a separate capture of that area.
std::uint64_t snapshot_hash(const Source &source, const Rect &rect)
{
    std::vector<std::uint16_t> words;
    words.reserve(std::size_t{rect.w} * rect.h);
    for (std::uint32_t line = rect.y; line < rect.y + rect.h; ++line) {
        const auto first = source.pixels.begin() + std::size_t{line} * source.rect.w + rect.x;
        words.insert(words.end(), first, first + rect.w);
    }
    return duck_texture_hash_words_le(words.data(), words.size());
}

void clear_match_caches(DuckTexturePack &pack) { pack.match_caches.clear(); }

} // namespace duck_pack

int duck_texture_pack_track_upload(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h, const u16 *vram, u64 vram_words)
{
    if (!pack) return 0;
    const duck_pack::Rect write{static_cast<u16>(x), static_cast<u16>(y), static_cast<u16>(w), static_cast<u16>(h)};
    // Invalidation precedes the checks, so a write that cannot be tracked, such as one that wraps
    // or comes without a buffer, still drops the content it replaced.
    duck_texture_pack_invalidate(pack, write.x, write.y, write.w, write.h);
    if (!vram || vram_words < duck_pack::kVramWordCount || duck_pack::empty(write) ||
        write.x + write.w > duck_pack::kVramColumns || write.y + write.h > duck_pack::kVramLines)
        return 0;
    try {
        return duck_pack::track(*pack, write, vram) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void duck_texture_pack_invalidate(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h)
{
    // Sizes are cut to 16 bits, so 65536 becomes 0 and is ignored. The position is passed on in
    // full and wrapped in pieces.
    const std::uint32_t width = static_cast<u16>(w);
    const std::uint32_t height = static_cast<u16>(h);
    if (!pack || width == 0 || height == 0) return;
    if (width > duck_pack::kVramColumns || height > duck_pack::kVramLines) {
        duck_texture_pack_reset_tracking(pack);
        return;
    }
    try {
        const std::vector<duck_pack::Rect> cut = duck_pack::pieces(x, y, width, height);
        if (!duck_pack::anything_touched(*pack, cut)) return;
        ++pack->revision;
        duck_pack::invalidate(*pack, cut);
    } catch (...) {
        // The lists may be half rebuilt here, so all four are emptied: losing matches is
        // acceptable, describing overwritten VRAM is not. The sources stay queued.
        pack->uploads.clear();
        pack->page_sources.clear();
        pack->rect_hashes.clear();
        pack->match_caches.clear();
    }
}

void duck_texture_pack_reset_tracking(DuckTexturePack *pack)
{
    if (!pack) return;
    // Flushed before clearing, while the sources that dumps are written from still exist.
    const int flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0);
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->pending_copies.clear();
    pack->copy_active = false;
    // After a failed flush the sources stay, and the byte and record totals stay with them so that
    // they still agree with the queue.
    if (flushed >= 0) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->usage_records = 0;
    }
    pack->rect_hashes.clear();
    duck_pack::clear_match_caches(*pack);
    ++pack->revision;
}

int duck_texture_pack_copy_tracking(DuckTexturePack *to, const DuckTexturePack *from)
{
    if (!to || !from) return 0;
    if (to == from) return 1;
    try {
        return duck_pack::copy_tracking(*to, *from) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int duck_texture_pack_begin_copy(DuckTexturePack *pack, u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 w, u32 h,
                                 const u16 *vram, u64 vram_words)
{
    if (!vram || vram_words < duck_pack::kVramWordCount || !pack) return 0;
    try {
        // Leftovers of a copy that was begun but never ended are discarded. The buffer is checked
        // here but not read; end_copy reads it once the copy is done.
        pack->pending_copies.clear();
        pack->copy_active = false;
        const u16 width = static_cast<u16>(w), height = static_cast<u16>(h);
        const duck_pack::Rect source{static_cast<u16>(src_x), static_cast<u16>(src_y), width, height};
        const duck_pack::Rect destination{static_cast<u16>(dst_x), static_cast<u16>(dst_y), width, height};
        return duck_pack::begin_copy(*pack, source, destination) ? 1 : 0;
    } catch (...) {
        pack->pending_copies.clear();
        return 0;
    }
}

int duck_texture_pack_end_copy(DuckTexturePack *pack, const u16 *vram, u64 vram_words)
{
    if (!pack || !pack->copy_active || !vram || vram_words < duck_pack::kVramWordCount) return 0;
    // Cleared before the work, so a second end call without a new begin returns 0.
    pack->copy_active = false;
    try {
        return duck_pack::end_copy(*pack, vram) ? 1 : 0;
    } catch (...) {
        return 0; // the pending copies were taken out of the pack first
    }
}
