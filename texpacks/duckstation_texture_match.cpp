/*
 * Finds the replacement images for the texture window one draw reads from VRAM. A stored answer to
 * the same query is handed out again; otherwise one pass over tracked uploads and one over
 * texture-page rectangles gather clipped parts, which are cleared of duplicates, judged, sorted
 * and stored. Results are 1 for usable parts, 2 for an ambiguous choice, 0 for none and -1 for a
 * bad call, a search cut short or too little room. Stored answers and rectangle hashes are looked
 * up by VRAM pointer and coordinates, so they hold only while that content is unchanged.
 */
#include "texpacks/duckstation_texture_match.h"

#include <algorithm>
#include <array>
#include <vector>

#include "texpacks/duckstation_texture_names.h"
#include "texpacks/duckstation_texture_pack.h"

namespace duck_pack {
namespace {

constexpr std::uint32_t kVramColumns = 1024;
constexpr std::uint32_t kVramLines = 512;
constexpr std::uint64_t kVramWordCount = std::uint64_t{kVramColumns} * kVramLines;
constexpr std::uint32_t kPageLines = 256;
constexpr std::uint32_t kPageColumnStep = 64;

const char kBudgetNote[] = "page candidate geometry/hash budget exceeded";

MatchLimits s_limits = kMatchLimits;

std::int32_t texels_per_word(std::uint8_t mode)
{
    // A VRAM word has 16 bits: four 4-bit indices, two 8-bit ones or one direct colour.
    return mode == DUCK_TEXTURE_P4 ? 4 : mode == DUCK_TEXTURE_P8 ? 2 : 1;
}

bool overlap(const Rect &a, const Rect &b)
{
    if (a.w == 0 || a.h == 0 || b.w == 0 || b.h == 0) return false;
    // Sums are taken in 64 bits so they cannot wrap. Right and bottom are exclusive: x 0 with
    // width 64 does not overlap x 64.
    return std::uint64_t{a.x} < std::uint64_t{b.x} + b.w && std::uint64_t{b.x} < std::uint64_t{a.x} + a.w &&
           std::uint64_t{a.y} < std::uint64_t{b.y} + b.h && std::uint64_t{b.y} < std::uint64_t{a.y} + a.h;
}

bool same_rect(const Rect &a, const Rect &b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// One draw's search: what it found and what it has spent.
struct Search {
    DuckTexturePack &pack;
    const HdTextureDrawQuery &query;
    Rect draw;
    std::int32_t texels = 1; // per VRAM word
    std::vector<DuckTextureMatch> parts;
    std::uint32_t candidates = 0;
    std::uint32_t rectangles = 0;
    std::uint64_t hashed_bytes = 0;
    // Once set, conclude answers -1 whatever parts were found, since the search did not see
    // everything.
    bool limited = false;
};

// A part's edges in page texels and lines, right and bottom exclusive.
struct Edges {
    // Signed, because an upload may begin left of or above the page and then has negative edges.
    std::int32_t left, right, top, bottom;
};

bool count_candidate(Search &search)
{
    if (++search.candidates <= s_limits.candidates) return true;
    search.limited = true;
    return false;
}

bool room_for_part(Search &search)
{
    if (search.parts.size() < s_limits.parts) return true;
    search.limited = true;
    return false;
}

bool palette_fits(const Search &search, const DuckTextureKey &key)
{
    const PaletteHash palette = palette_hash(search.query, key.palette_min, key.palette_max);
    return palette.defined && palette.hash == key.palette_hash;
}

void collect(Search &search, std::uint64_t position, std::int32_t origin_u, std::int32_t origin_v, const Edges &edges)
{
    if (edges.left >= edges.right || edges.top >= edges.bottom) return;
    const Entry &entry = search.pack.entries[position];
    // Entries are numbered from 1 here, and any_ambiguous subtracts the 1 again. The path pointer
    // leads into the pack's own entry and is valid only while that string stays in place.
    // query_rect keeps u_max below 4096 and v_max below 512, so the 16-bit sizes are not cut.
    search.parts.push_back(DuckTextureMatch{entry.key, position + 1, entry.image_path.c_str(), origin_u, origin_v,
                                            entry.key.w, entry.key.h, edges.left, edges.top,
                                            static_cast<u16>(edges.right - edges.left),
                                            static_cast<u16>(edges.bottom - edges.top)});
}

// Where the entry's replaced part lies in VRAM, as the source it was named after would hold it.
bool footprint_overlaps_draw(const Search &search, const Rect &source, const DuckTextureKey &key)
{
    // Key offsets are in texels and the source rectangle is in words: at 4 bits, key.x 32 and
    // key.w 64 become 8 and 16 words.
    const std::uint32_t u = static_cast<std::uint32_t>(search.texels);
    const Rect footprint{source.x + key.x / u, source.y + key.y, key.w / u, key.h};
    return overlap(footprint, search.draw);
}

void match_upload_entry(Search &search, const Upload &upload, std::uint64_t position)
{
    const DuckTextureKey &key = search.pack.entries[position].key;
    const Rect &source = upload.source->rect;
    const std::int32_t u = search.texels;
    const std::int32_t page_x = search.query.page_x;
    const std::int32_t page_y = search.query.page_y;
    const std::int32_t left_word = static_cast<std::int32_t>(upload.rect.x);
    const std::int32_t top_line = static_cast<std::int32_t>(upload.rect.y);
    // The source's rectangle places the image, while upload.rect only clips it. At 4 bits with
    // page_x 320, a source at x 330 and key.x 8, origin_u is 4 * 10 + 8 = 48.
    const std::int32_t origin_u = u * (static_cast<std::int32_t>(source.x) - page_x) + key.x;
    const std::int32_t origin_v = static_cast<std::int32_t>(source.y) - page_y + key.y;
    // Each edge is the tightest of three bounds: draw, upload rectangle and image. Continuing that
    // case, an upload rectangle 16 words wide from x 330 spans texels 40 to 104 and an image 32
    // wide spans 48 to 80, so a draw over 0 to 255 gets the part 48 to 80.
    const Edges edges{
        std::max({std::int32_t{search.query.u_min}, u * (left_word - page_x), origin_u}),
        std::min({u * (left_word + static_cast<std::int32_t>(upload.rect.w) - page_x), search.query.u_max + 1,
                  origin_u + key.w}),
        std::max({top_line - page_y, std::int32_t{search.query.v_min}, origin_v}),
        std::min({origin_v + key.h, search.query.v_max + 1, top_line + static_cast<std::int32_t>(upload.rect.h) - page_y})};
    collect(search, position, origin_u, origin_v, edges);
}

// Entries named after tracked uploads under the draw. False once a limit stops the search.
bool texupload_pass(Search &search)
{
    const PositionsByHash &index = search.pack.texupload_index[search.query.mode];
    for (const Upload &upload : search.pack.uploads) {
        if (!overlap(upload.rect, search.draw)) continue;
        Source &source = *upload.source;
        // Marked before the lookup, so a source under a draw counts as used even when the pack has
        // no entry for it.
        source.used = 1;
        const auto found = index.find(source.hash);
        if (found == index.end()) continue;
        for (const std::uint64_t position : found->second) {
            // Entries count before they are compared, so ones rejected by size or palette use up
            // the limit too.
            if (!count_candidate(search)) return false;
            const DuckTextureKey &key = search.pack.entries[position].key;
            // An equal hash is not enough: the dimensions in the entry's key must equal the
            // source's too. These tests come before palette_fits, which has to hash the palette.
            if (key.width != source.rect.w || key.height != source.rect.h ||
                !footprint_overlaps_draw(search, source.rect, key))
                continue;
            if (!room_for_part(search)) return false;
            if (palette_fits(search, key)) match_upload_entry(search, upload, position);
        }
    }
    return true;
}

// The hash of the VRAM rectangle, from the rectangle-hash cache or hashed afresh within the budget.
bool rect_hash(Search &search, const Rect &rect, std::uint64_t &hash)
{
    std::vector<RectHash> &cache = search.pack.rect_hashes;
    for (const RectHash &known : cache) {
        if (known.vram == search.query.vram && same_rect(known.rect, rect)) {
            hash = known.hash;
            return true;
        }
    }
    // Two bytes per word, added before hashing, so a rectangle that would pass the limit is
    // refused unread. Cache hits return above and spend nothing.
    search.hashed_bytes += 2 * std::uint64_t{rect.w} * rect.h;
    if (search.hashed_bytes > s_limits.hashed_bytes) {
        search.limited = true;
        return false;
    }
    hash = duck_texture_hash_rect(search.query.vram, search.query.vram_words, rect.x, rect.y, rect.w, rect.h);
    const std::uint64_t limit = search.pack.hash_cache_entries;
    if (limit == 0) return true;
    // The oldest go first, down to one below the limit: with limit 4, 4 entries lose one and 6
    // entries lose three, and the new one brings the count to 4.
    if (cache.size() >= limit) cache.erase(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(cache.size() - limit + 1));
    cache.push_back(RectHash{rect, hash, search.query.vram});
    return true;
}

void match_page_entry(Search &search, const PageRect &page, const Rect &vram_rect, std::uint64_t position)
{
    const DuckTextureKey &key = search.pack.entries[position].key;
    const std::int32_t u = search.texels;
    const std::int32_t page_x = search.query.page_x;
    const std::int32_t page_y = search.query.page_y;
    const std::int32_t left_word = static_cast<std::int32_t>(vram_rect.x);
    const std::int32_t top_line = static_cast<std::int32_t>(vram_rect.y);
    // A rectangle that starts inside a word needs the texel bound as well: at 4 bits, page.x 6
    // falls in word 1, which begins at texel 4, and page.x raises the left edge to 6.
    const Edges edges{
        std::max({u * (left_word - page_x), std::int32_t{search.query.u_min}, std::int32_t{page.x}}),
        std::min({u * (left_word + static_cast<std::int32_t>(vram_rect.w) - page_x), search.query.u_max + 1,
                  page.x + key.w}),
        std::max({std::int32_t{search.query.v_min}, std::int32_t{page.y}, top_line - page_y}),
        std::min({page.y + key.h, top_line + static_cast<std::int32_t>(vram_rect.h) - page_y, search.query.v_max + 1})};
    collect(search, position, page.x, page.y, edges);
}

// Entries of one page rectangle whose current VRAM content they were named after. False once a
// limit stops the search.
bool match_page_rect(Search &search, const PageRect &page, const Rect &vram_rect)
{
    if (++search.rectangles > s_limits.rectangles) {
        search.limited = true;
        return false;
    }
    std::uint64_t hash = 0;
    if (!rect_hash(search, vram_rect, hash)) return false;
    const auto found = page.by_hash.find(hash);
    if (found == page.by_hash.end()) return true;
    for (const std::uint64_t position : found->second) {
        if (!count_candidate(search) || !room_for_part(search)) return false;
        if (palette_fits(search, search.pack.entries[position].key)) match_page_entry(search, page, vram_rect, position);
    }
    return true;
}

// Entries of texture-page rectangles under the draw. After an earlier limit only the first such
// rectangle is looked at.
void texpage_pass(Search &search)
{
    // Taken before the loop, because match_page_rect can set search.limited itself.
    const bool limited_before = search.limited;
    const std::uint32_t u = static_cast<std::uint32_t>(search.texels);
    for (const auto &[rect_key_value, page] : search.pack.texpage_index[search.query.mode]) {
        const Rect vram_rect{search.query.page_x + page.x / u, search.query.page_y + std::uint32_t{page.y}, page.w / u,
                             page.h};
        if (!overlap(vram_rect, search.draw)) continue;
        if (!match_page_rect(search, page, vram_rect) || limited_before) return;
    }
}

bool duplicates(const DuckTextureMatch &a, const DuckTextureMatch &b)
{
    // Entry number, image path and semi-transparency are left out, so files differing just in
    // these collapse into one.
    return a.key.kind == b.key.kind && a.key.mode == b.key.mode && a.key.texture_hash == b.key.texture_hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.origin_u == b.origin_u && a.origin_v == b.origin_v &&
           a.width == b.width && a.height == b.height && a.part_u == b.part_u && a.part_v == b.part_v &&
           a.part_w == b.part_w && a.part_h == b.part_h;
}

// Keeps the first of each set of duplicates, or the first whose semi-transparency suits the draw.
std::vector<DuckTextureMatch> without_duplicates(const std::vector<DuckTextureMatch> &parts, std::int32_t semi)
{
    std::vector<DuckTextureMatch> kept;
    kept.reserve(parts.size());
    for (const DuckTextureMatch &part : parts) {
        const auto same = std::find_if(kept.begin(), kept.end(),
                                       [&part](const DuckTextureMatch &other) { return duplicates(part, other); });
        if (same == kept.end())
            kept.push_back(part);
        else if (part.key.semi_transparent == semi && same->key.semi_transparent != semi)
            *same = part;
    }
    return kept;
}

// Texture-page parts first, then the larger images, then by entry, line and column.
bool comes_before(const DuckTextureMatch &a, const DuckTextureMatch &b)
{
    const bool a_page = a.key.kind == DUCK_TEXTURE_TEXPAGE;
    const bool b_page = b.key.kind == DUCK_TEXTURE_TEXPAGE;
    if (a_page != b_page) return a_page;
    const std::uint32_t a_size = std::uint32_t{a.width} * a.height;
    const std::uint32_t b_size = std::uint32_t{b.width} * b.height;
    if (a_size != b_size) return a_size > b_size;
    if (a.entry != b.entry) return a.entry < b.entry;
    if (a.part_v != b.part_v) return a.part_v < b.part_v;
    return a.part_u < b.part_u;
}

bool any_ambiguous(const DuckTexturePack &pack, const std::vector<DuckTextureMatch> &parts)
{
    return std::any_of(parts.begin(), parts.end(),
                       [&pack](const DuckTextureMatch &part) { return pack.entries[part.entry - 1].ambiguous; });
}

int conclude(const DuckTexturePack &pack, std::vector<DuckTextureMatch> &parts, bool limited)
{
    if (parts.empty()) return limited ? -1 : 0;
    // An incomplete or too long list is refused whole rather than shortened.
    if (limited || parts.size() > kMaxDrawParts) return -1;
    // Ambiguity is judged before sorting, so with result 2 the parts go out in the order found.
    if (any_ambiguous(pack, parts)) return 2;
    std::stable_sort(parts.begin(), parts.end(), comes_before);
    return 1;
}

bool applies(const MatchCache &cache, const HdTextureDrawQuery &query, std::int32_t semi)
{
    return cache.semi == semi && cache.vram == query.vram && cache.page_x == query.page_x &&
           cache.page_y == query.page_y && cache.mode == query.mode && cache.u_min == query.u_min &&
           cache.u_max == query.u_max && cache.v_min == query.v_min && cache.v_max == query.v_max &&
           cache.clut_x == query.clut_x && cache.clut_y == query.clut_y;
}

const MatchCache *cached_answer(const DuckTexturePack &pack, const HdTextureDrawQuery &query, std::int32_t semi)
{
    for (const MatchCache &cache : pack.match_caches)
        if (applies(cache, query, semi)) return &cache;
    return nullptr;
}

void remember(DuckTexturePack &pack, const HdTextureDrawQuery &query, std::int32_t semi, int result,
              std::vector<DuckTextureMatch> parts)
{
    // The oldest answer makes room. Results of -1 are stored too, so a draw that ran into a limit
    // is not searched again while its answer is kept.
    if (pack.match_caches.size() >= kMaxMatchCaches) pack.match_caches.erase(pack.match_caches.begin());
    pack.match_caches.push_back(MatchCache{query.page_x, query.page_y, query.mode, query.u_min, query.u_max,
                                           query.v_min, query.v_max, query.clut_x, query.clut_y, query.vram,
                                           query.vram_words, semi, result, std::move(parts)});
}

// Hands an answer to the caller; parts go out only with an answer that offers them.
int deliver(const std::vector<DuckTextureMatch> &matches, int result, DuckTextureMatch *parts, u64 capacity, u64 *count)
{
    // Nothing is copied when the room is too small; *count keeps the 0 set by the entry point.
    if (result < 0 || capacity < matches.size()) return -1;
    std::copy(matches.begin(), matches.end(), parts);
    *count = matches.size();
    return result;
}

int match_parts(DuckTexturePack &pack, const HdTextureDrawQuery &query, std::int32_t semi, DuckTextureMatch *parts,
                u64 capacity, u64 *count)
{
    Rect draw;
    // A query that names no valid VRAM window matches nothing, and this answer is not stored.
    if (!query_rect(query, draw)) return 0;
    if (const MatchCache *cache = cached_answer(pack, query, semi))
        return deliver(cache->matches, cache->result, parts, capacity, count);
    Search search{pack, query, draw, texels_per_word(query.mode), {}, 0, 0, 0, false};
    texupload_pass(search);
    texpage_pass(search);
    if (search.limited && !pack.page_budget_noted) {
        pack.page_budget_noted = true;
        note(pack, kBudgetNote);
    }
    std::vector<DuckTextureMatch> found = without_duplicates(search.parts, semi);
    const int result = conclude(pack, found, search.limited);
    remember(pack, query, semi, result, std::move(found));
    // found was moved away, so the parts are read back from the answer remember has just appended.
    return deliver(pack.match_caches.back().matches, result, parts, capacity, count);
}

bool covers_draw(const DuckTextureMatch &part, const HdTextureDrawQuery &query)
{
    // u_max is inclusive and the part's end exclusive: a part from 0 with width 256 covers u_max
    // 255.
    return part.part_u <= query.u_min && part.part_v <= query.v_min && part.part_u + part.part_w > query.u_max &&
           part.part_v + part.part_h > query.v_max;
}

} // namespace

void set_match_limits_for_tests(const MatchLimits &limits) { s_limits = limits; }

bool query_rect(const HdTextureDrawQuery &query, Rect &rect)
{
    if (!query.vram || query.vram_words < kVramWordCount || query.mode > DUCK_TEXTURE_C16 || query.u_max < query.u_min ||
        query.v_max < query.v_min)
        return false;
    if (query.page_x >= kVramColumns || query.page_x % kPageColumnStep != 0 ||
        (query.page_y != 0 && query.page_y != kPageLines))
        return false;
    const std::uint32_t u = static_cast<std::uint32_t>(texels_per_word(query.mode));
    const std::uint32_t x = query.page_x + query.u_min / u;
    // Widened outward to whole words: at 4 bits, u_min 5 and u_max 9 touch words 1 and 2, so x is
    // page_x + 1 and w is 3 - 1 = 2.
    const std::uint32_t w = query.u_max / u + 1 - query.u_min / u;
    if (query.page_x + kPageLines / u > kVramColumns || x + w > kVramColumns ||
        std::uint32_t{query.page_y} + query.v_max >= kVramLines)
        return false;
    rect = Rect{x, std::uint32_t{query.page_y} + query.v_min, w, std::uint32_t{query.v_max} - query.v_min + 1u};
    return true;
}

} // namespace duck_pack

int duck_texture_pack_match_parts(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                  DuckTextureMatch *parts, u64 capacity, u64 *count)
{
    if (!count) return -1;
    *count = 0;
    // A null parts is accepted with capacity 0, but such a call gets -1 as soon as there is a part
    // to deliver.
    if (!pack || !query || (!parts && capacity != 0)) return -1;
    try {
        // semi is reduced to 0 or 1 because it is compared for equality with the keys' and the
        // stored answers' values.
        return duck_pack::match_parts(*pack, *query, semi != 0 ? 1 : 0, parts, capacity, count);
    } catch (...) {
        *count = 0;
        return -1;
    }
}

int duck_texture_pack_match_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi, DuckTextureMatch *out)
{
    if (!out) return -1;
    *out = DuckTextureMatch{};
    if (!pack || !query) return -1;
    std::array<DuckTextureMatch, duck_pack::kMaxDrawParts> parts{};
    u64 count = 0;
    const int result = duck_texture_pack_match_parts(pack, query, semi, parts.data(), parts.size(), &count);
    if (result != 1) return result;
    const DuckTextureMatch *covering = nullptr;
    for (u64 i = 0; i < count; ++i) {
        if (!duck_pack::covers_draw(parts[i], *query)) continue;
        // Two covering parts leave no single answer; *out stays zeroed.
        if (covering) return 2;
        covering = &parts[i];
    }
    if (!covering) return 0;
    *out = *covering;
    return 1;
}

int duck_texture_pack_match(DuckTexturePack *pack, const HdTextureDrawQuery *query, DuckTextureMatch *out)
{
    // Semi 0 only steers which of two duplicates is kept; it excludes no entry.
    return duck_texture_pack_match_draw(pack, query, 0, out);
}
