/*
 * Turns draws into PNG dumps of the textures they sampled. Each draw adds or widens usage records
 * on the snapshots it touched; finalizing a snapshot turns its records into a key, a name and an
 * RGBA image, and hands that to the worker's bounded queue. Records are finalized when a source is
 * retired, when the record budget is full, at the periodic checkpoint and at a flush. The pack
 * holds the shared state: the source queue, the running totals of records and snapshot bytes, the
 * history of dumped names and a failure text in dump_error. The worker's queue and error are read
 * under its mutex, and the functions at the end turn exceptions into -1 and an error text.
 */
#include "texpacks/duckstation_texture_usage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "texpacks/duckstation_texture_dump.h"
#include "texpacks/duckstation_texture_match.h"
#include "texpacks/duckstation_texture_tracking.h"
#include "texpacks/duckstation_texture_worker.h"

namespace duck_pack {
namespace {

const char kCannotFinalize[] = "texture dump could not be finalized";
const char kRecordBudget[] = "palette record budget exhausted";
const char kWorkerCannotStart[] = "texture dump worker could not start";
const char kDrawAllocationFailed[] = "texture dump allocation failed";
const char kCheckpointAllocationFailed[] = "texture dump checkpoint allocation failed";
const char kFlushAllocationFailed[] = "texture dump finalization allocation failed";

constexpr std::size_t kNameSize = 192;
// Beyond this many names the oldest is forgotten, so that texture could be queued a second time.
constexpr std::size_t kMaxHistoryNames = 8192;
// Both queue limits make the drawing thread wait instead of letting finished images pile up in
// memory. A full 256 by 256 page takes 262144 bytes, so for pages the count is reached long before
// the 32 MiB.
constexpr std::size_t kMaxQueuedDumps = 8;
constexpr std::uint64_t kMaxPendingDumpBytes = 32u << 20;
// The low eight bits of the draw count are zero once in 256 draws, and the clock is read only
// then.
constexpr std::uint32_t kCheckpointDrawMask = 0xFF;

void error_text(char *error, std::size_t size, const std::string &message)
{
    // A null or zero-sized buffer is allowed, and a message that is too long is cut but still
    // terminated.
    if (error && size) std::snprintf(error, size, "%s", message.c_str());
}

// Converts between VRAM words and texels: a 16-bit word holds four 4-bit indices, two 8-bit
// indices or one direct colour.
std::uint32_t texels_per_word(std::uint8_t mode)
{
    if (mode == DUCK_TEXTURE_P4) return 4;
    return mode == DUCK_TEXTURE_P8 ? 2 : 1;
}

// Edges are half-open, so rectangles that merely touch do not overlap: x 0 with width 64 against x
// 64 gives x0 = x1 = 64 and false. On false, out is left as it was.
bool overlap(const Rect &a, const Rect &b, Rect &out)
{
    const std::uint32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const std::uint32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x0 >= x1 || y0 >= y1) return false;
    out = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

// The bounding box of both, including any gap between them. An empty rectangle would still pull
// the box to its corner, so record_usage tests for that first.
Rect rect_union(const Rect &a, const Rect &b)
{
    const std::uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const std::uint32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool same_rect(const Rect &a, const Rect &b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

bool indexed(std::uint8_t mode) { return mode == DUCK_TEXTURE_P4 || mode == DUCK_TEXTURE_P8; }

// Compares the hash before the words, so differing palettes are mostly told apart cheaply while a
// hash collision cannot merge two records. The palette position counts only for indexed modes. The
// texture page is not compared, so a merged record keeps the page of its first draw.
bool same_palette(const UsageRecord &a, const UsageRecord &b)
{
    if (a.mode != b.mode || a.palette_hash != b.palette_hash || a.palette != b.palette) return false;
    return !indexed(a.mode) || (a.clut_x == b.clut_x && a.clut_y == b.clut_y);
}

// The set holds plain pointers and owns nothing; it is valid only while the uploads and page
// sources stay unchanged.
std::unordered_set<const Source *> referenced_sources(const DuckTexturePack &pack)
{
    std::unordered_set<const Source *> referenced;
    for (const Upload &upload : pack.uploads) referenced.insert(upload.source.get());
    for (const PageSource &page : pack.page_sources) referenced.insert(page.source.get());
    return referenced;
}

// Finalizes and drops one unreferenced source; false when it has to stay.
bool retire(DuckTexturePack &pack, Source &source)
{
    if (!finalize_source(pack, source, false)) {
        // A more exact text left by the dump itself is kept.
        if (pack.dump_error.empty()) pack.dump_error = kCannotFinalize;
        return false;
    }
    // Two bytes per snapshot word. This is taken off only after finalizing succeeded, because a
    // source that stays queued still holds its memory; the caller removes the queue entry.
    pack.snapshot_bytes -= 2 * source.pixels.size();
    return true;
}

// The palette words a record keeps; false when the palette position cannot hold one.
bool copy_palette(const HdTextureDrawQuery &query, UsageRecord &record)
{
    if (query.clut_x > 1023 || query.clut_x % 16 != 0 || query.clut_y > 511) return false;
    const std::uint32_t wanted = query.mode == DUCK_TEXTURE_P4 ? 16 : 256;
    // A palette is cut at the right edge of VRAM rather than wrapped: an 8-bit palette at x 1008
    // keeps min(256, 1024 - 1008) = 16 words. The hash covers just the words kept.
    record.palette_count = static_cast<std::uint16_t>(std::min<std::uint32_t>(wanted, 1024 - query.clut_x));
    const std::uint16_t *words = query.vram + static_cast<std::size_t>(query.clut_y) * 1024 + query.clut_x;
    std::copy(words, words + record.palette_count, record.palette.begin());
    record.palette_hash = duck_texture_hash_words_le(record.palette.data(), record.palette_count);
    return true;
}

// Makes room for one more record by finalizing the oldest sources; false with dump_error set when
// that is not enough.
bool make_record_room(DuckTexturePack &pack)
{
    // One below 8192, so the record added afterwards brings the total to 8192 at most.
    constexpr std::uint64_t kMaxRecords = 8191;
    for (std::size_t i = 0; i < pack.sources.size() && pack.usage_records > kMaxRecords; ++i) {
        Source &oldest = *pack.sources[i];
        // Finalizing another pack's source or one without records would free nothing.
        if (oldest.owner != &pack || oldest.records.empty()) continue;
        if (!finalize_source(pack, oldest, false)) return false;
    }
    if (pack.usage_records <= kMaxRecords) return true;
    pack.dump_error = kRecordBudget;
    return false;
}

// The smallest and largest palette index of every texel in the rectangle.
void palette_range(const Source &source, const Rect &r, std::uint32_t u, std::uint32_t &low, std::uint32_t &high)
{
    const std::uint32_t bits = 16 / u, mask = (1u << bits) - 1;
    // The bounds start inverted so that the first texel sets both. An empty rectangle leaves them
    // inverted.
    low = mask;
    high = 0;
    for (std::uint32_t row = r.y; row < r.y + r.h; ++row) {
        for (std::uint32_t column = r.x; column < r.x + r.w; ++column) {
            const std::uint16_t word = source.pixels[static_cast<std::size_t>(row) * source.rect.w + column];
            // The leftmost texel sits in the lowest bits: a 4-bit word 0x4321 yields the indices
            // 1, 2, 3, 4.
            for (std::uint32_t t = 0; t < u; ++t) {
                const std::uint32_t index = (word >> (bits * t)) & mask;
                low = std::min(low, index);
                high = std::max(high, index);
            }
        }
    }
}

// Widens five bits to eight with rounding: 31 becomes 7920 / 31 = 255, and 16 becomes 4095 / 31 =
// 132.
std::uint8_t channel(std::uint16_t colour, int shift) { return static_cast<std::uint8_t>(((colour >> shift & 31) * 255 + 15) / 31); }

std::shared_ptr<Image> build_image(const DuckTexturePack &pack, const Source &source, const UsageRecord &record,
                                   const Rect &r, bool semi)
{
    const std::uint32_t u = texels_per_word(record.mode), bits = 16 / u;
    auto image = std::make_shared<Image>();
    image->width = u * r.w;
    image->height = r.h;
    // Every byte is written below.
    image->pixels.allocate(static_cast<std::size_t>(image->width) * image->height * 4);
    std::uint8_t *out = image->pixels.data();
    for (std::uint32_t i = 0; i < r.h; ++i) {
        for (std::uint32_t j = 0; j < image->width; ++j, out += 4) {
            // j / u selects the word and j % u the texel within it: with four texels per word,
            // column 6 reads word 1, bits 8 to 11.
            const std::uint16_t word = source.pixels[static_cast<std::size_t>(r.y + i) * source.rect.w + r.x + j / u];
            std::uint16_t colour = word;
            if (u != 1) colour = record.palette[(word >> (bits * (j % u))) & ((1u << bits) - 1)];
            out[0] = channel(colour, 0);
            out[1] = channel(colour, 5);
            out[2] = channel(colour, 10);
            // The test for zero comes before the top bit, so only the word 0 is transparent.
            // 0x8000 is black as well but stays visible, with alpha 143 in a semi-transparent
            // record and 255 otherwise.
            if (pack.config.dump_texture_force_alpha_channel) out[3] = 255;
            else if (colour == 0) out[3] = 0;
            else out[3] = (colour & 0x8000) && semi ? 143 : 255;
        }
    }
    return image;
}

// The record's key and dump rectangle; false when the record is not to be dumped.
bool dump_key(const DuckTexturePack &pack, const Source &source, const UsageRecord &record, DuckTextureKey &key,
              Rect &r)
{
    const DuckTextureConfig &config = pack.config;
    const std::uint32_t u = texels_per_word(record.mode);
    r = record.rect;
    // Widening to the whole source applies to page snapshots only; a source of another kind keeps
    // the sampled rectangle.
    if (source.kind == DUCK_TEXTURE_TEXPAGE && config.dump_full_texture_pages) r = {0, 0, source.rect.w, source.rect.h};
    if (record.mode == DUCK_TEXTURE_C16 && !config.dump_c16_textures) return false;
    // The width threshold is in texels, so the word count is scaled first: 16 words of a 4-bit
    // texture count as 64.
    if (u * r.w < config.dump_texture_width_threshold || r.h < config.dump_texture_height_threshold) return false;
    key = {};
    // A page is identified by the hash of the dumped rectangle alone, so changes elsewhere on the
    // page do not matter. Other kinds use the hash of the whole source, and x, y, w and h place
    // the rectangle in it.
    key.texture_hash = source.kind == DUCK_TEXTURE_TEXPAGE ? snapshot_hash(source, r) : source.hash;
    key.palette_hash = record.palette_hash;
    // Units differ within the key: width is the source's width in VRAM words, while x and w below
    // are in texels.
    key.width = static_cast<std::uint16_t>(source.rect.w);
    key.height = static_cast<std::uint16_t>(source.rect.h);
    key.x = static_cast<std::uint16_t>(u * r.x);
    key.y = static_cast<std::uint16_t>(r.y);
    key.w = static_cast<std::uint16_t>(u * r.w);
    key.h = static_cast<std::uint16_t>(r.h);
    key.kind = source.kind;
    key.mode = record.mode;
    // With forced alpha the image no longer depends on semi-transparency, so both cases share one
    // key.
    key.semi_transparent = record.semi && !config.dump_texture_force_alpha_channel;
    if (!indexed(record.mode)) return true;
    std::uint32_t low = 0, high = u == 4 ? 15 : 255;
    if (config.reduce_palette_range) {
        palette_range(source, r, u, low, high);
        // A palette cut at the VRAM edge has fewer entries than the mode can index. With 16 words
        // kept, last is 15 and an index of 200 is lowered to 15.
        const std::uint32_t last = record.palette_count ? record.palette_count - 1u : 0u;
        low = std::min(low, last);
        high = std::min(high, last);
        key.palette_hash = duck_texture_hash_words_le(record.palette.data(), high >= low ? high - low + 1 : 0);
    }
    key.palette_min = static_cast<std::uint8_t>(low);
    key.palette_max = static_cast<std::uint8_t>(high);
    return true;
}

// Waits for room in the dump queue; the worker's error text (empty when there is room).
std::string wait_for_room(Worker &worker, std::uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(worker.mutex);
    // Blocks the caller until the image fits both limits. A worker error also ends the wait, since
    // a failed worker might never make room.
    worker.condition.wait(lock, [&worker, bytes] {
        return !worker.error.empty() || (worker.dump_queue.size() < kMaxQueuedDumps &&
                                         worker.pending_dump_bytes + bytes <= kMaxPendingDumpBytes);
    });
    return worker.error;
}

// A thread that cannot start would never drain the queue: that is the worker's failure, so every
// waiter and every later draw sees it.
std::string fail_to_start(Worker &worker)
{
    const std::lock_guard<std::mutex> lock(worker.mutex);
    if (worker.error.empty()) worker.error = kWorkerCannotStart;
    return worker.error;
}

// The set answers lookups and the queue gives the age, so both must hold the same names. The
// caller has checked that the name is new; a duplicate would leave the queue and the set out of
// step once its first entry is dropped.
void remember(DumpHistory &history, const std::string &name)
{
    if (history.order.size() >= kMaxHistoryNames) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    history.names.insert(name);
    history.order.push_back(name);
}

// Queues one record's dump unless its name was dumped before; false with dump_error set on a worker
// failure.
bool dump_record(DuckTexturePack &pack, const Source &source, const UsageRecord &record)
{
    DuckTextureKey key;
    Rect r;
    // A record filtered out by the settings counts as done, as does one whose name cannot be
    // formatted; neither is a failure.
    if (!dump_key(pack, source, record, key, r)) return true;
    char name[kNameSize];
    if (!duck_texture_format_name(&key, name, sizeof name)) return true;
    // Looked up before the image is built, so finalizing the same record repeatedly costs little
    // more than its key.
    if (pack.dump_history->names.count(name)) return true;
    std::shared_ptr<Image> image = build_image(pack, source, record, r, key.semi_transparent);
    std::string failure = wait_for_room(pack.worker, image->pixels.size());
    if (failure.empty()) {
        Dump dump{(pack.dump_dir / (std::string(name) + ".png")).string(), std::move(image)};
        if (queue_dump(pack.worker, std::move(dump))) {
            // Remembered only once queued, so a dump that failed here can be tried again.
            remember(*pack.dump_history, name);
            ++pack.dumps_queued;
            return true;
        }
        failure = fail_to_start(pack.worker);
    }
    pack.dump_error = failure;
    return false;
}

int flush(DuckTexturePack &pack, char *error, std::size_t error_size)
{
    // The finalize call stands left of the && so that one failure does not keep the remaining
    // sources from being tried.
    bool finalized = true;
    for (const std::shared_ptr<Source> &source : pack.sources)
        finalized = finalize_source(pack, *source, false) && finalized;
    // Waits after everything is queued, so that errors from these last writes are reported too. A
    // worker error takes precedence over dump_error.
    const std::string worker_error = wait_for_dumps(pack.worker);
    if (!worker_error.empty()) {
        error_text(error, error_size, worker_error);
        return -1;
    }
    if (!finalized) {
        error_text(error, error_size, pack.dump_error);
        return -1;
    }
    return 1;
}

// Visits only sources changed since they were last finalized and keeps their records, so these can
// go on growing. Unlike flush, it does not wait for the worker to finish the queue.
int checkpoint(DuckTexturePack &pack, char *error, std::size_t error_size)
{
    bool finalized = true;
    for (const std::shared_ptr<Source> &source : pack.sources)
        if (source->dirty) finalized = finalize_source(pack, *source, true) && finalized;
    if (finalized) return 1;
    error_text(error, error_size, pack.dump_error);
    return -1;
}

std::string worker_error(Worker &worker)
{
    const std::lock_guard<std::mutex> lock(worker.mutex);
    return worker.error;
}

// The page source of the draw, captured on first use; null when it cannot be captured.
std::shared_ptr<Source> page_source(DuckTexturePack &pack, const HdTextureDrawQuery &query)
{
    // A page is found by mode, position and, for indexed modes, palette position, not by palette
    // contents. New colours at the same position therefore reuse the source and become another
    // usage record in it.
    const bool palette = indexed(query.mode);
    for (const PageSource &page : pack.page_sources) {
        if (page.mode != query.mode || page.source->rect.x != query.page_x || page.source->rect.y != query.page_y) continue;
        if (!palette || (page.clut_x == query.clut_x && page.clut_y == query.clut_y)) return page.source;
    }
    // A page is 256 texels wide: 64 words for 4-bit, 128 for 8-bit and 256 for direct colour.
    const Rect rect{query.page_x, query.page_y, 256 / texels_per_word(query.mode), 256};
    std::shared_ptr<Source> source = capture_source(pack, rect, query.vram, DUCK_TEXTURE_TEXPAGE);
    if (!source) return nullptr;
    // This reference keeps retire_unused from dropping the source while the page is listed.
    pack.page_sources.push_back({source, query.mode, query.clut_x, query.clut_y});
    return source;
}

int record_draw(DuckTexturePack &pack, const HdTextureDrawQuery &query, const Rect &r, bool semi)
{
    // Uploads are marked as used before any setting is consulted, so the mark is set even for
    // draws that record nothing.
    for (const Upload &upload : pack.uploads) {
        Rect under;
        if (overlap(upload.rect, r, under)) upload.source->used = 1;
    }
    if (query.mode == DUCK_TEXTURE_C16 && !pack.config.dump_c16_textures) return 0;
    if (pack.config.dump_texture_pages) {
        std::shared_ptr<Source> source = page_source(pack, query);
        return source && record_usage(pack, *source, r, query, semi) ? 1 : 0;
    }
    bool changed = false;
    // Recording never adds or drops uploads, so the walk is stable.
    for (std::size_t i = 0; i < pack.uploads.size(); ++i) {
        // Each upload receives only its own part of the draw, which keeps the rectangle inside the
        // source as record_usage needs.
        Rect under;
        if (overlap(pack.uploads[i].rect, r, under) && record_usage(pack, *pack.uploads[i].source, under, query, semi))
            changed = true;
    }
    return changed ? 1 : 0;
}

// Returns 1 when a record was added or grown, 0 when nothing changed and -1 on failure. A
// dump_error left by an earlier call fails this draw as well.
int dump_draw(DuckTexturePack &pack, const HdTextureDrawQuery &query, bool semi, char *error, std::size_t error_size)
{
    Rect r;
    if (!query_rect(query, r)) return 0;
    const std::string failure = worker_error(pack.worker);
    if (!failure.empty()) {
        error_text(error, error_size, failure);
        return -1;
    }
    const int result = record_draw(pack, query, r, semi);
    if (!pack.dump_error.empty()) {
        error_text(error, error_size, pack.dump_error);
        return -1;
    }
    if ((++pack.draw_count & kCheckpointDrawMask) == 0 && steady_now() >= pack.checkpoint_deadline) {
        if (duck_texture_pack_checkpoint_dumps(&pack, error, error_size) < 0) return -1;
        // Moved on only after a successful checkpoint, and read from the clock again so that the
        // time the checkpoint took is not counted.
        pack.checkpoint_deadline = steady_now() + std::chrono::seconds(1);
    }
    return result;
}

} // namespace

bool record_usage(DuckTexturePack &pack, Source &source, const Rect &r, const HdTextureDrawQuery &query, bool semi)
{
    source.used = 1;
    UsageRecord fresh;
    // Stored relative to the source: x 700 in a source at x 640 becomes 60. The values are
    // unsigned, so a rectangle starting left of or above the source would wrap.
    fresh.rect = {r.x - source.rect.x, r.y - source.rect.y, r.w, r.h};
    fresh.clut_x = query.clut_x;
    fresh.clut_y = query.clut_y;
    fresh.page_x = query.page_x;
    fresh.page_y = query.page_y;
    fresh.mode = query.mode;
    fresh.semi = semi ? 1 : 0;
    if (indexed(query.mode) && !copy_palette(query, fresh)) return false;
    for (UsageRecord &record : source.records) {
        if (!same_palette(record, fresh)) continue;
        // One record covers all draws with the same palette: columns 0 to 15 and then 32 to 47
        // grow it to 48 words, gap included. An empty record simply takes the new rectangle.
        const Rect grown = record.rect.w && record.rect.h ? rect_union(record.rect, fresh.rect) : fresh.rect;
        // Worked out before the record is updated, or the comparison would find no difference.
        // Once set, semi stays set.
        const bool changed = !same_rect(grown, record.rect) || (semi && !record.semi);
        record.semi |= fresh.semi;
        record.rect = grown;
        source.dirty |= changed ? 1 : 0;
        return changed;
    }
    // Making room may clear the records of this very source, so no reference into them may be held
    // across the call.
    if (!make_record_room(pack)) return false;
    source.records.push_back(fresh);
    ++pack.usage_records;
    source.dirty = 1;
    return true;
}

bool finalize_source(DuckTexturePack &pack, Source &source, bool keep)
{
    if (source.owner != &pack) return true;
    bool ok = true;
    // The dump call comes first in the && so that the remaining records are still tried after a
    // failure. A retry does not queue the successful ones again while the history remembers their
    // names.
    for (const UsageRecord &record : source.records) ok = dump_record(pack, source, record) && ok;
    if (!ok) return false;
    source.dirty = 0;
    if (!keep) {
        // The minimum keeps the unsigned total from wrapping below zero.
        pack.usage_records -= std::min<std::uint64_t>(pack.usage_records, source.records.size());
        source.records.clear();
    }
    return true;
}

// Compacts the queue in place: nothing to allocate, so a retirement cannot fail half-way.
void retire_unused(DuckTexturePack &pack)
{
    // Collected once up front, since retiring a source changes neither the uploads nor the page
    // sources.
    const std::unordered_set<const Source *> referenced = referenced_sources(pack);
    auto &queue = pack.sources;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (!referenced.count(queue[i].get()) && retire(pack, *queue[i])) continue;
        // Survivors close the gaps in their old order: if B of A, B, C is retired, C moves to slot
        // 1, kept ends at 2 and slot 2 is erased.
        if (kept != i) queue[kept] = std::move(queue[i]);
        ++kept;
    }
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(kept), queue.end());
}

} // namespace duck_pack

// No exception from the draw path leaves this function; a null pack or query gives -1 without an
// error text.
int duck_texture_pack_dump_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi, char *error,
                                size_t error_size)
{
    if (!pack || !query) return -1;
    try {
        return duck_pack::dump_draw(*pack, *query, semi != 0, error, error_size);
    } catch (const std::exception &failure) {
        duck_pack::error_text(error, error_size, failure.what());
    } catch (...) {
        duck_pack::error_text(error, error_size, duck_pack::kDrawAllocationFailed);
    }
    return -1;
}

int duck_texture_pack_checkpoint_dumps(DuckTexturePack *pack, char *error, size_t error_size)
{
    if (!pack) return -1;
    // Without tracked sources there is nothing to finalize, which counts as success.
    if (pack->sources.empty()) return 1;
    try {
        return duck_pack::checkpoint(*pack, error, error_size);
    } catch (const std::exception &failure) {
        duck_pack::error_text(error, error_size, failure.what());
    } catch (...) {
        duck_pack::error_text(error, error_size, duck_pack::kCheckpointAllocationFailed);
    }
    return -1;
}

int duck_texture_pack_prepare_dumps(DuckTexturePack *pack, char *error, size_t error_size)
{
    if (!pack) return -1;
    try {
        // An empty text from the folder preparation means success.
        const std::string failure = duck_pack::prepare_dump_folder(pack->dump_dir.string());
        if (failure.empty()) return 1;
        duck_pack::error_text(error, error_size, failure);
    } catch (const std::exception &failure) {
        duck_pack::error_text(error, error_size, failure.what());
    }
    return -1;
}

// Drops the usage records of each source that finalizes, but leaves the sources themselves in the
// queue.
int duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *error, size_t error_size)
{
    if (!pack) return -1;
    try {
        return duck_pack::flush(*pack, error, error_size);
    } catch (const std::exception &failure) {
        duck_pack::error_text(error, error_size, failure.what());
    } catch (...) {
        duck_pack::error_text(error, error_size, duck_pack::kFlushAllocationFailed);
    }
    return -1;
}
