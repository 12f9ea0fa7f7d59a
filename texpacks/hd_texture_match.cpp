// Matching a textured draw against the tracked uploads: a replacement applies when the VRAM the
// draw samples still holds, entirely, one upload whose hash (with the draw's palette) has an entry.
#include "texpacks/hd_texture_pack.h"

#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "texpacks/hd_texture_pack_record.h"

namespace hd_pack {
namespace {

// The least VRAM length a query may bring: 1024 x 512 = 524288 words. The palette read indexes
// VRAM on the strength of this check and does no other bounds test.
constexpr u64 kVramWords = u64(kVramWidth) * kVramHeight;
constexpr u8 kModeDirect = 2;

// Both ends are included, so a length is last - first + 1.
struct Span {
    std::uint32_t first, last;
};

// A range that wraps past 255 reads two spans; a plain one reads one.
struct Spans {
    Span span[2];
    std::size_t count;
};

// A low of 250 and a high of 5 give 250..255 and 0..5; equal ends give one span of a single value.
Spans spans(u8 low, u8 high)
{
    if (high >= low) return Spans{{Span{low, high}, Span{}}, 1};
    return Spans{{Span{low, 255}, Span{0, high}}, 2};
}

// Two V spans by two U spans, each wrapped by VRAM into at most four pieces: a fixed array keeps
// the lookup of a draw over untracked VRAM free of allocation.
struct SampledAreas {
    Rect rect[2 * 2 * kMaxPhysicalPieces];
    std::size_t count = 0;
    std::span<const Rect> view() const { return std::span<const Rect>(rect, count); }
};

// The physical pieces of every sampled rectangle: V spans outside, U spans inside.
SampledAreas sampled_areas(const HdTextureDrawQuery &query, std::uint32_t texels_per_word)
{
    SampledAreas areas;
    const Spans vs = spans(query.v_min, query.v_max);
    const Spans us = spans(query.u_min, query.u_max);
    for (const Span &v : std::span<const Span>(vs.span, vs.count))
        for (const Span &u : std::span<const Span>(us.span, us.count)) {
            // U counts texels while VRAM is addressed in words, so only U is divided. With 4
            // texels per word, U 5..9 covers columns 1..2, a width of 2; partly sampled words
            // count whole.
            const std::uint32_t first_column = u.first / texels_per_word;
            const std::uint32_t last_column = u.last / texels_per_word;
            Fragment pieces[kMaxPhysicalPieces];
            const std::size_t count = physical_pieces(query.page_x + first_column, query.page_y + v.first,
                                                      last_column - first_column + 1, v.last - v.first + 1, pieces);
            for (std::size_t i = 0; i < count; ++i) areas.rect[areas.count++] = fragment_rect(pieces[i]);
        }
    return areas;
}

// The exact palette wins over an any-palette entry, even when the exact entry is ambiguous. The
// pointer goes into the pack's map, which does not change after loading.
const EntryRecord *entry_for(const HdTexturePack &pack, std::uint32_t texture_hash, std::uint32_t palette_hash, u8 mode)
{
    auto found = pack.entries.find(make_key(texture_hash, palette_hash));
    if (found == pack.entries.end() && mode != kModeDirect)
        found = pack.entries.find(make_key(texture_hash, HD_TEXTURE_ANY_PALETTE));
    return found == pack.entries.end() ? nullptr : &found->second;
}

// Subtracts the upload's fragments from the area one by one; the area is covered once nothing
// remains. Columns 0..3 with fragments over 0..1 and 2..3 shrink to 2..3, then to nothing. An
// upload without fragments covers nothing.
bool covers(const Upload &upload, const Rect &area)
{
    std::vector<Fragment> remaining{Fragment{area.x, area.y, area.w, area.h, 0, 0}};
    std::vector<Fragment> next;
    for (const Fragment &fragment : upload.fragments) {
        next.clear();
        for (const Fragment &piece : remaining)
            for (const Fragment &rest : subtract_fragment(piece, fragment_rect(fragment))) next.push_back(rest);
        remaining.swap(next);
        if (remaining.empty()) return true;
    }
    return false;
}

bool covers_all(const Upload &upload, std::span<const Rect> areas)
{
    for (const Rect &area : areas)
        if (!covers(upload, area)) return false;
    return true;
}

// Needs an upload that passed covers_all, so that the first sampled word lies in one of its
// fragments. With page_x 64, u_min 32 and 4 texels per word, w is 72; a fragment at x 64 with
// src_x 0 then gives origin_u 8.
void fill_answer(const HdTextureDrawQuery &query, std::uint32_t texels_per_word, const EntryRecord &entry,
                 const Upload &upload, HdTextureMatch &match)
{
    match.texture_hash = entry.texture_hash;
    match.palette_hash = entry.palette_hash;
    match.image_path = entry.image_path.c_str();
    match.label = entry.label.c_str();
    match.upload_serial = upload.serial;
    match.upload_width = upload.width;
    match.upload_height = upload.height;
    const std::uint32_t w = (query.page_x + query.u_min / texels_per_word) % kVramWidth;
    const std::uint32_t z = (query.page_y + std::uint32_t(query.v_min)) % kVramHeight;
    for (const Fragment &f : upload.fragments)
        if (w >= f.x && w - f.x < f.w && z >= f.y && z - f.y < f.h) {
            match.origin_u = static_cast<u16>(w - f.x + f.src_x);
            match.origin_v = static_cast<u16>(z - f.y + f.src_y);
            return;
        }
}

int match(const HdTexturePack &pack, const HdTextureDrawQuery &query, HdTextureMatch *answer)
{
    // Gives 4, 2 and 1 for modes 0, 1 and 2. Mode 3 would give 0 and a division by zero, so the
    // caller must check the mode first.
    const std::uint32_t texels_per_word = 4u >> query.mode;
    const SampledAreas areas = sampled_areas(query, texels_per_word);
    const std::uint32_t palette_hash =
        query.mode == kModeDirect ? 0 : hd_texture_hash_clut(query.vram, query.vram_words, query.clut_x, query.clut_y, query.mode);
    const EntryRecord *accepted_entry = nullptr;
    const Upload *accepted_upload = nullptr;
    // The index works by 32 x 32-word cells, so a candidate may share a cell with the draw without
    // lying under it; covers_all decides.
    for (const std::uint64_t serial : upload_index_collect(pack, areas.view())) {
        const auto found = pack.serial_map.find(serial);
        if (found == pack.serial_map.end()) continue;
        const Upload &upload = *found->second;
        const EntryRecord *entry = entry_for(pack, upload.hash, palette_hash, query.mode);
        if (!entry || !covers_all(upload, areas.view())) continue;
        // A second accepted upload counts as ambiguous even when it leads to the same entry. The
        // answer is filled only after the loop, so it stays untouched here.
        if (entry->ambiguous || accepted_entry) return 2;
        accepted_entry = entry;
        accepted_upload = &upload;
    }
    if (!accepted_entry) return 0;
    if (answer) fill_answer(query, texels_per_word, *accepted_entry, *accepted_upload, *answer);
    return 1;
}

} // namespace
} // namespace hd_pack

u32 hd_texture_hash_clut(const u16 *vram, u64 vram_words, u16 clut_x, u16 clut_y, u8 mode)
{
    if (!vram || vram_words < hd_pack::kVramWords || mode > 1) return 0;
    const unsigned entries = mode == 0 ? 16 : 256;
    const u16 *row = vram + std::size_t(clut_y % hd_pack::kVramHeight) * hd_pack::kVramWidth;
    // The hash takes consecutive words, so the entries are copied out first. Columns wrap within
    // the row: clut_x 1020 with 16 entries reads 1020..1023, then 0..11.
    u16 palette[256];
    for (unsigned i = 0; i < entries; ++i) palette[i] = row[(clut_x + i) % hd_pack::kVramWidth];
    return hd_texture_crc32_words_le(palette, entries);
}

int hd_texture_pack_match(const HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *match)
{
    // Cleared before the checks, so a result other than 1 leaves a zeroed record.
    if (match) std::memset(match, 0, sizeof *match);
    if (!pack || !query || query->mode > hd_pack::kModeDirect || !query->vram || query->vram_words < hd_pack::kVramWords)
        return -1;
    try {
        return hd_pack::match(*pack, *query, match);
    } catch (const std::bad_alloc &) {
        // Running out of memory during the lookup counts as no replacement.
        return 0;
    }
}

int hd_texture_pack_match_draw(const HdTexturePack *pack, u16 texpage, u16 clut_x, u16 clut_y, u8 u_min, u8 u_max,
                               u8 v_min, u8 v_max, const u16 *vram, u64 vram_words, HdTextureMatch *match)
{
    HdTextureDrawQuery query{};
    // A texpage of 0x95 gives page_x 5 * 64 = 320, page_y 256 and mode 1.
    query.page_x = static_cast<u16>((texpage & 0xFu) * 64);
    query.page_y = (texpage & 0x10u) ? 256 : 0;
    // Two bits can hold 3, which hd_texture_pack_match refuses with -1.
    query.mode = static_cast<u8>((texpage >> 7) & 3u);
    query.u_min = u_min;
    query.u_max = u_max;
    query.v_min = v_min;
    query.v_max = v_max;
    query.clut_x = clut_x;
    query.clut_y = clut_y;
    query.vram = vram;
    query.vram_words = vram_words;
    return hd_texture_pack_match(pack, &query, match);
}
