// Compositions of DuckStation-style parts: when a draw's parts do not cover it as one image, the
// lookup builds one RGBA8 image at the finest part's resolution from the native texture decoded out
// of VRAM with every decoded part painted over it. Building costs a pass over every output pixel,
// so built images are cached under everything that decides their content (the sampled VRAM, the
// palette, the filter and the parts) and a repeated draw costs the key hashing and one search.
// Runs on the draw lookup's thread, like the rest of the lookup.
#include "texpacks/gpu_hd_textures_composition.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr u64 kImageKeyMark = 1ull << 63;
constexpr u32 kVramColumns = 1024;
constexpr u32 kVramRows = 512;
constexpr u64 kVramWords = u64{kVramColumns} * kVramRows;
constexpr u8 kSemiAlphaLimit = 242; // a semi-transparent part's texels at or below it blend
// These three values are also alpha bytes: paint_part writes a texel's class straight into the
// output's alpha, and put_native gives native texels the same 0, 128 and 255. Changing one here
// alone would make parts and base layer disagree.
constexpr u8 kClassTransparent = 0;
constexpr u8 kClassSemi = 128;
constexpr u8 kClassOpaque = 255;

// Numbers every composition ever built, so an image key is never reused by another content.
u64 s_composition_serial = 0;

// add does not check the bound. The array is large enough because hd_session_compose turns away
// more than 64 parts before build_key runs: 5 + 10 x 64 = 645 words. A new word in build_key needs
// kCompositionMaxKeyWords raised with it.
struct KeyWords {
    u64 words[kCompositionMaxKeyWords];
    size_t count = 0;
    void add(u64 word) { words[count++] = word; }
};

// Every part's decoded pixels, borrowed in match order and given back when the lookup ends.
struct DecodedParts {
    DuckTexturePixels pixels[kCompositionMaxParts] = {};
    u32 count = 0;
    DecodedParts() = default;
    // A copy would release the same borrowed pixels a second time.
    DecodedParts(const DecodedParts &) = delete;
    DecodedParts &operator=(const DecodedParts &) = delete;
    ~DecodedParts()
    {
        for (u32 i = 0; i < count; ++i) duck_texture_pixels_release(&pixels[i]);
    }
};

struct Sampled {
    u32 urange, vrange;
};

// Texels packed in one 16-bit VRAM word: 4, 2 or 1 for modes 0, 1 and 2. Mode 3 would give 0 and a
// division by zero in the callers, so query_usable has to pass first.
u32 texels_per_column(const HdTextureDrawQuery &query) { return 4u >> query.mode; }

// Both limits are inclusive, hence the + 1: 0 to 255 is 256 texels, which no longer fits a u8. A
// minimum above its maximum would wrap to a huge range; query_usable excludes that.
Sampled sampled_range(const HdTextureDrawQuery &query)
{
    return Sampled{u32{query.u_max} - query.u_min + 1u, u32{query.v_max} - query.v_min + 1u};
}

u32 palette_entries(const HdTextureDrawQuery &query) { return query.mode == 0 ? 16u : query.mode == 1 ? 256u : 0u; }

// A palette running past the right edge continues at column 0 of the same row: clut_x 1008 with
// index 20 reads column 4.
u16 palette_colour(const HdTextureDrawQuery &query, u32 index)
{
    return query.vram[size_t(query.clut_y & (kVramRows - 1)) * kVramColumns + ((query.clut_x + index) & (kVramColumns - 1))];
}

// Hashes the colours, not their position, so draws whose palettes hold equal colours at different
// places can share a composition. Copying first makes a palette that wraps at the VRAM edge
// contiguous. Mode 2 hashes zero words, so the palette position has no influence there.
u64 palette_hash(const HdTextureDrawQuery &query)
{
    u16 palette[256];
    const u32 entries = palette_entries(query);
    for (u32 i = 0; i < entries; ++i) palette[i] = palette_colour(query, i);
    return duck_texture_hash_words_le(palette, entries);
}

u64 zero_extended(s32 value) { return static_cast<u32>(value); }

// Everything that build reads to make pixels must be in this key, or a stale image would be served
// for a changed draw. Which parts were painted is not in it: find_composition compares the part
// mask separately.
void build_key(const HdTextureDrawQuery &query, const DuckTextureMatch *parts, u32 count, bool linear, KeyWords &key)
{
    const u32 per_column = texels_per_column(query);
    const u32 first_column = query.u_min / per_column;
    key.add(u64{query.page_x} | u64{query.page_y} << 16 | u64{query.mode} << 32);
    key.add(u64{query.u_min} | u64{query.v_min} << 8 | u64{query.u_max} << 16 | u64{query.v_max} << 24);
    // Hashes whole VRAM words, so the texel limits become word columns first. In 4-bit mode u 5 to
    // 18 covers columns 1 to 4, four words per row.
    key.add(duck_texture_hash_rect(query.vram, query.vram_words, query.page_x + first_column, query.page_y + query.v_min,
                                   query.u_max / per_column - first_column + 1u, sampled_range(query).vrange));
    key.add(palette_hash(query));
    key.add(linear ? 1u : 0u);
    for (u32 i = 0; i < count; ++i) {
        const DuckTextureMatch &part = parts[i];
        key.add(part.entry);
        key.add(zero_extended(part.origin_u));
        key.add(zero_extended(part.origin_v));
        key.add(part.width);
        key.add(part.height);
        key.add(zero_extended(part.part_u));
        key.add(zero_extended(part.part_v));
        key.add(part.part_w);
        key.add(part.part_h);
        key.add(part.key.semi_transparent);
    }
}

// Shifting a 64-bit value by 64 is undefined, so a full list of 64 parts gets its mask directly.
// Three parts give binary 111.
u64 full_mask(u32 count) { return count >= 64 ? ~0ull : (1ull << count) - 1u; }

// Points the image at the composition's own pixels without copying. The holder's shared pointer is
// what keeps them valid if the cache drops the entry before the image is released. The image's
// generation is not touched here.
void serve(const std::shared_ptr<Composition> &composition, const HdTextureDrawQuery &query, ImageHolder &holder,
           GpuHdTextureImage &image)
{
    const Sampled range = sampled_range(query);
    image.pixels = composition->pixels.data();
    image.width = composition->width;
    image.height = composition->height;
    image.stride = composition->width * 4u;
    image.origin_u = query.u_min;
    image.origin_v = query.v_min;
    image.native_w = range.urange;
    image.native_h = range.vrange;
    image.key = composition->image_key;
    image.kind = GPU_HD_IMAGE_COMPOSITION;
    holder.composition = composition;
}

// The stride test matters because PartImage::texel steps rows by stride and reads four bytes per
// pixel; a shorter stride would make rows overlap and reads run past the last one.
bool usable(const DuckTexturePixels &pixels)
{
    return pixels.pixels && pixels.width > 0 && pixels.height > 0 && pixels.stride >= pixels.width * 4u;
}

// Asks for every part and borrows those already decoded: the mask of the ready ones.
u64 decode_parts(DuckTexturePack *pack, const DuckTextureMatch *parts, u32 count, DecodedParts &decoded)
{
    u64 mask = 0;
    // Set before the loop so that the destructor gives back each slot, including parts that were
    // borrowed but then found unusable.
    decoded.count = count;
    for (u32 i = 0; i < count; ++i) {
        // The loop goes on after a part that is not ready, so one draw requests the decoding of
        // its whole list. A missing part just leaves its bit clear, and the composition is made
        // from the others.
        duck_texture_pack_request_decode(pack, parts[i].entry);
        if (duck_texture_pack_acquire_decoded(pack, parts[i].entry, &decoded.pixels[i]) == 1 &&
            usable(decoded.pixels[i]) && parts[i].width > 0 && parts[i].height > 0)
            mask |= 1ull << i;
    }
    return mask;
}

// The base layer reads VRAM without wrapping, so a draw crossing the edge is refused. With page_x
// 960 and u_max 255, 4-bit mode ends at column 1023 and passes, while 15-bit mode would reach
// 1215.
bool inside_vram(const HdTextureDrawQuery &query)
{
    return query.page_x + query.u_max / texels_per_column(query) < kVramColumns && query.page_y + query.v_max < kVramRows;
}

struct Size {
    u32 width, height;
};

// At the finest ready part's resolution, never below the native one.
bool output_size(const HdTextureDrawQuery &query, const DuckTextureMatch *parts, const DecodedParts &decoded, u64 mask,
                 Size &size)
{
    // Each axis takes its own largest scale. A part 64 texels wide with 256 decoded pixels gives
    // 4, so a draw sampling 100 texels becomes 400 pixels wide. Starting from 1 keeps a
    // low-resolution part from shrinking the native texture.
    double sx = 1.0, sy = 1.0;
    for (u32 i = 0; i < decoded.count; ++i) {
        if (!(mask >> i & 1u)) continue;
        sx = std::max(sx, double(decoded.pixels[i].width) / parts[i].width);
        sy = std::max(sy, double(decoded.pixels[i].height) / parts[i].height);
    }
    const Sampled range = sampled_range(query);
    const double width = std::ceil(sx * range.urange);
    const double height = std::ceil(sy * range.vrange);
    // Tested as doubles before the casts, since converting an out-of-range double to u32 is
    // undefined. Written as negations so that a NaN is refused too.
    if (!(width <= kCompositionMaxSide) || !(height <= kCompositionMaxSide)) return false;
    size = Size{static_cast<u32>(width), static_cast<u32>(height)};
    // An image larger than the whole cache could not fit even after make_room emptied it. 4096 x
    // 4096 x 4 bytes is exactly the 64 MiB limit and still passes.
    return u64{size.width} * size.height * 4u <= kCompositionCacheBytes;
}

// Drops the least recently used compositions (the first on a tie) until one more of these bytes
// fits; images still showing a dropped one keep it alive.
void make_room(Session &session, u64 bytes)
{
    while (!session.compositions.empty() && (session.compositions.size() >= kCompositionCacheEntries ||
                                             session.composition_bytes + bytes > kCompositionCacheBytes)) {
        const auto oldest = std::min_element(
            session.compositions.begin(), session.compositions.end(),
            [](const std::shared_ptr<Composition> &a, const std::shared_ptr<Composition> &b) { return a->last_use < b->last_use; });
        // Must come before the erase, which invalidates the iterator. The pixel vector's size
        // equals the byte count that build added for this entry.
        session.composition_bytes -= (*oldest)->pixels.size();
        session.compositions.erase(oldest);
    }
}

// ---- Base layer: the native texture as the GPU would sample it ----

u16 native_colour(const HdTextureDrawQuery &query, u32 u, u32 v)
{
    // The lowest bits of a word hold its leftmost texel. In 4-bit mode u = 6 lies in the page's
    // second word, shifted right by 8 to reach the third nibble.
    const u16 word = query.vram[size_t(query.page_y + v) * kVramColumns + query.page_x + u / texels_per_column(query)];
    if (query.mode == 2) return word;
    const u32 index = query.mode == 0 ? (word >> ((u & 3u) * 4u)) & 0xFu : (word >> ((u & 1u) * 8u)) & 0xFFu;
    return palette_colour(query, index);
}

// Scales 0..31 to 0..255 with rounding: 16 becomes 4095 / 31 = 132, and 31 becomes 255.
u8 widen(u32 channel) { return static_cast<u8>((channel * 255u + 15u) / 31u); }

void put_native(u8 *out, u16 colour)
{
    out[0] = widen(colour & 31u);
    out[1] = widen((colour >> 5) & 31u);
    out[2] = widen((colour >> 10) & 31u);
    // Only the whole word 0x0000 is transparent. 0x8000, black with the top bit set, stays visible
    // as semi-transparent black.
    out[3] = colour == 0 ? 0 : (colour & 0x8000u) ? 128 : 255;
}

// The texel under the centre of output pixel o of size pixels covering range texels from first.
u32 native_texel(u32 first, u32 o, u32 range, u32 size) { return first + static_cast<u32>((2ull * o + 1u) * range / (2ull * size)); }

void fill_base_layer(const HdTextureDrawQuery &query, Composition &composition)
{
    const Sampled range = sampled_range(query);
    // The horizontal mapping is the same in each row, so it is worked out once instead of once per
    // pixel.
    std::vector<u32> columns(composition.width);
    for (u32 ox = 0; ox < composition.width; ++ox) columns[ox] = native_texel(query.u_min, ox, range.urange, composition.width);
    u8 *out = composition.pixels.data();
    for (u32 oy = 0; oy < composition.height; ++oy) {
        const u32 v = native_texel(query.v_min, oy, range.vrange, composition.height);
        for (u32 ox = 0; ox < composition.width; ++ox, out += 4) put_native(out, native_colour(query, columns[ox], v));
    }
}

// ---- Parts ----

u8 texel_class(const u8 *texel, bool semi)
{
    // Opaque parts are simply cut at alpha 128. In semi-transparent parts black is special: at
    // alpha 0 or above 242 it is transparent, at 200 it blends. A coloured texel there is never
    // cut: red blends at alpha 0 and is opaque at 250.
    if (!semi) return texel[3] < 128 ? kClassTransparent : kClassOpaque;
    const bool black = texel[0] == 0 && texel[1] == 0 && texel[2] == 0;
    if (black && (texel[3] == 0 || texel[3] > kSemiAlphaLimit)) return kClassTransparent;
    return texel[3] <= kSemiAlphaLimit ? kClassSemi : kClassOpaque;
}

// Clamps before converting, because casting a negative double to unsigned is undefined. The
// negated test also sends NaN to 0. Size must be at least 1, which usable ensures for decoded
// parts.
u32 clamp_index(double coordinate, u32 size)
{
    if (!(coordinate > 0.0)) return 0;
    return coordinate >= double(size - 1) ? size - 1 : static_cast<u32>(coordinate);
}

struct PartImage {
    const DuckTextureMatch &part;
    const DuckTexturePixels &pixels;
    bool semi;
    const u8 *texel(u32 x, u32 y) const { return pixels.pixels + size_t(y) * pixels.stride + size_t(x) * 4u; }
};

// Bilinear over the four texels around (fu, fv), counting only those of the centre's class so that
// neither transparent texels nor texels of the other alpha class bleed into the colour.
void blend(const PartImage &image, double fu, double fv, u8 centre_class, const u8 *centre, u8 *out)
{
    // Texel centres lie at half coordinates, hence the shift. For fu = 2.75, gx is 2.25, so column
    // 2 weighs 0.75 and column 3 weighs 0.25.
    const double gx = fu - 0.5, gy = fv - 0.5;
    const double x0 = std::floor(gx), y0 = std::floor(gy);
    const double tx = gx - x0, ty = gy - y0;
    // At the image border both taps fall on the edge column: fu = 0.2 gives x0 = -1, and columns
    // -1 and 0 both clamp to 0.
    const u32 xs[2] = {clamp_index(x0, image.pixels.width), clamp_index(x0 + 1.0, image.pixels.width)};
    const u32 ys[2] = {clamp_index(y0, image.pixels.height), clamp_index(y0 + 1.0, image.pixels.height)};
    const double wx[2] = {1.0 - tx, tx}, wy[2] = {1.0 - ty, ty};
    double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const u8 *tap = image.texel(xs[i], ys[j]);
            if (texel_class(tap, image.semi) != centre_class) continue;
            const double w = wx[i] * wy[j];
            for (int c = 0; c < 3; ++c) sum[c] += w * tap[c];
            weight += w;
        }
    }
    // Dividing by the weight actually counted keeps edges from darkening: if only half the weight
    // matched the class, the sum is half as large too. Without any weight the centre's colour is
    // used as it is.
    for (int c = 0; c < 3; ++c)
        out[c] = weight > 0.0 ? static_cast<u8>(std::clamp(sum[c] / weight + 0.5, 0.0, 255.0)) : centre[c];
}

struct Span {
    u32 begin, end;
};

// The output pixels whose texels may lie in [start, start + length).
Span part_span(s32 start, u32 length, u8 first, u32 range, u32 size)
{
    // Rounds outwards, so the span can hold pixels just outside the part, which paint_part then
    // skips. A part at texel 16, 16 long, in a 64-texel range drawn 256 pixels wide spans 64 to
    // 128. The clamp cuts off what lies outside the sampled range.
    const double scale = double(size) / range;
    const double begin = std::floor(double(start - first) * scale);
    const double end = std::ceil(double(start + s32(length) - first) * scale);
    return Span{static_cast<u32>(std::clamp(begin, 0.0, double(size))), static_cast<u32>(std::clamp(end, 0.0, double(size)))};
}

void paint_part(const HdTextureDrawQuery &query, const PartImage &image, bool linear, Composition &composition)
{
    const DuckTextureMatch &part = image.part;
    const Sampled range = sampled_range(query);
    const Span xs = part_span(part.part_u, part.part_w, query.u_min, range.urange, composition.width);
    const Span ys = part_span(part.part_v, part.part_h, query.v_min, range.vrange, composition.height);
    const double u_step = double(range.urange) / composition.width, v_step = double(range.vrange) / composition.height;
    // Two rectangles are in play: origin, width and height place the whole decoded image on the
    // page, while part_u, part_v, part_w and part_h limit the area painted from it. The scale
    // therefore uses the former and the skip tests the latter.
    const double u_scale = double(image.pixels.width) / part.width, v_scale = double(image.pixels.height) / part.height;
    for (u32 oy = ys.begin; oy < ys.end; ++oy) {
        const double tv = query.v_min + (oy + 0.5) * v_step;
        // Decided at the pixel's centre with a half-open range, so two parts that merely touch do
        // not both claim the pixels along their border.
        if (tv < part.part_v || tv >= double(part.part_v) + part.part_h) continue;
        const double fv = (tv - part.origin_v) * v_scale;
        const u32 cy = clamp_index(std::floor(fv), image.pixels.height);
        for (u32 ox = xs.begin; ox < xs.end; ++ox) {
            const double tu = query.u_min + (ox + 0.5) * u_step;
            if (tu < part.part_u || tu >= double(part.part_u) + part.part_w) continue;
            const double fu = (tu - part.origin_u) * u_scale;
            const u8 *centre = image.texel(clamp_index(std::floor(fu), image.pixels.width), cy);
            u8 *out = composition.pixels.data() + (size_t(oy) * composition.width + ox) * 4u;
            const u8 centre_class = texel_class(centre, image.semi);
            if (centre_class == kClassTransparent) {
                // A transparent replacement texel erases what lies beneath instead of letting the
                // native texture or an earlier part show through.
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            if (linear)
                blend(image, fu, fv, centre_class, centre, out);
            else
                std::copy(centre, centre + 3, out);
            // The image's own alpha is dropped after classifying: 200 in a semi-transparent part
            // is written as 128, and 130 in an opaque part as 255.
            out[3] = centre_class;
        }
    }
}

std::shared_ptr<Composition> build(Session &session, const HdTextureDrawQuery &query, const DuckTextureMatch *parts,
                                   const DecodedParts &decoded, u64 mask, bool linear, const KeyWords &key, Size size)
{
    const u64 bytes = u64{size.width} * size.height * 4u;
    // Eviction comes before the allocation, so old pixels not held elsewhere are freed first. If
    // the allocation then fails, the evicted entries stay dropped but the byte count still matches
    // the cache.
    make_room(session, bytes);
    std::shared_ptr<Composition> composition;
    try {
        composition = std::make_shared<Composition>();
        composition->key_words.assign(key.words, key.words + key.count);
        composition->pixels.resize(bytes);
        // Reserving here, inside the try, means the push_back below cannot run out of memory after
        // the image has been painted.
        session.compositions.reserve(session.compositions.size() + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    composition->width = size.width;
    composition->height = size.height;
    composition->part_mask = mask;
    fill_base_layer(query, *composition);
    // Painted in match-list order over the finished base layer, so a later part wins where two
    // overlap.
    for (u32 i = 0; i < decoded.count; ++i)
        if (mask >> i & 1u)
            paint_part(query, PartImage{parts[i], decoded.pixels[i], parts[i].key.semi_transparent != 0}, linear, *composition);
    // Increments first, so serials start at 1. A composition rebuilt after eviction gets a new key
    // even when its content is the same.
    composition->image_key = ++s_composition_serial | kImageKeyMark;
    composition->last_use = ++session.composition_clock;
    session.compositions.push_back(composition);
    session.composition_bytes += bytes;
    ++session.composition_builds;
    session.composition_pixels += u64{size.width} * size.height;
    return composition;
}

bool serve_cached(Session &session, const HdTextureDrawQuery &query, const KeyWords &key, u64 mask,
                  ImageHolder &holder, GpuHdTextureImage &image)
{
    const std::shared_ptr<Composition> hit = find_composition(session, key.words, key.count, mask);
    if (!hit) return false;
    serve(hit, query, holder, image);
    return true;
}

// Guards the unsigned arithmetic and VRAM indexing of the helpers above, so it has to pass before
// build_key is called.
bool query_usable(const HdTextureDrawQuery &query)
{
    return query.vram && query.vram_words >= kVramWords && query.mode <= 2 && query.u_min <= query.u_max &&
           query.v_min <= query.v_max;
}

// Word by word: cached keys mostly differ in their first few words, so the loop stops early.
bool same_words(const std::vector<u64> &cached, const u64 *words, size_t count)
{
    if (cached.size() != count) return false;
    for (size_t i = 0; i < count; ++i)
        if (cached[i] != words[i]) return false;
    return true;
}

} // namespace

std::shared_ptr<Composition> find_composition(Session &session, const u64 *key_words, size_t count, u64 mask)
{
    for (const std::shared_ptr<Composition> &composition : session.compositions) {
        // The mask keeps a partly painted image from answering for a complete one. When more parts
        // become decoded, the draw misses here and is built again, while the partial entry stays
        // until make_room drops it.
        if (composition->part_mask != mask || !same_words(composition->key_words, key_words, count)) continue;
        ++session.composition_hits;
        composition->last_use = ++session.composition_clock;
        return composition;
    }
    return nullptr;
}

extern "C" int hd_session_compose(const HdTextureDrawQuery *query, const DuckTextureMatch *parts, u32 count,
                                  ImageHolder *holder, GpuHdTextureImage *image)
{
    Session *session = hd_session();
    if (!session || !query || !parts || !holder || !image || count == 0 || count > kCompositionMaxParts ||
        !query_usable(*query))
        return 0;
    // The filter setting is read once per lookup and goes into both key and painting, so switching
    // it misses the old images instead of showing them.
    const bool linear = duck_texture_pack_linear_filter(session->duck_pack) == 1;
    KeyWords key;
    build_key(*query, parts, count, linear, key);
    const u64 full = full_mask(count);
    // Tried before any decoding is requested: a complete composition is served without borrowing
    // its parts, even if their decoded pixels are no longer available.
    if (serve_cached(*session, *query, key, full, *holder, *image)) return 1;
    // Its destructor gives the borrowed pixels back on each return below. That is fine after
    // build, because the composition holds its own painted copy.
    DecodedParts decoded;
    const u64 mask = decode_parts(session->duck_pack, parts, count, decoded);
    // With nothing decoded yet the draw gets no composition, but the requests made by decode_parts
    // stand, so a later identical draw may find its parts ready.
    if (mask == 0 || !inside_vram(*query)) return 0;
    // Skipped for a full mask, since that exact lookup has just missed. With parts still pending
    // it finds the partial image built by an earlier draw instead of painting it anew.
    if (mask != full && serve_cached(*session, *query, key, mask, *holder, *image)) return 1;
    Size size{};
    if (!output_size(*query, parts, decoded, mask, size)) return 0;
    const std::shared_ptr<Composition> built = build(*session, *query, parts, decoded, mask, linear, key, size);
    if (!built) return 0;
    serve(built, *query, *holder, *image);
    return 1;
}
