// The session's draw lookup: describes a textured draw as the packs see it, asks the hash-keyed
// pack for the one upload under it or the DuckStation-style pack for its parts, and hands the
// renderer the decoded replacement. Runs on the renderer's thread without a lock: the session only
// changes while that thread is parked. Never waits: pixels still decoding leave the draw native.
#include <cstdlib>
#include <new>

#include "gl/gpu_gl_renderer.h"
#include "texpacks/gpu_hd_textures.h"
#include "texpacks/gpu_hd_textures_session.h"

namespace {

constexpr u64 kVramWords = 1024ull * 512;
constexpr u32 kMaxParts = 64;
constexpr size_t kDumpMessageBytes = 256;

struct AxisRange {
    u8 min, max;
};

// Every coordinate of the range goes through the window; the window can reorder them, so the
// smallest and largest mapped values are searched rather than assumed at the ends.
AxisRange fold_through_window(int first, int last, u32 mask, u32 offset)
{
    const u32 clear = ~(mask * 8u);
    const u32 set = (offset & mask) * 8u;
    AxisRange range{255, 0};
    for (int t = first; t <= last; ++t) {
        const u8 mapped = static_cast<u8>((static_cast<u32>(t) & clear) | set);
        if (mapped < range.min) range.min = mapped;
        if (mapped > range.max) range.max = mapped;
    }
    return range;
}

bool range_valid(const GpuHdTexelRect &uv)
{
    return uv.u_min >= 0 && uv.v_min >= 0 && uv.u_max <= 255 && uv.v_max <= 255 && uv.u_min <= uv.u_max &&
           uv.v_min <= uv.v_max;
}

void dump_query(Session &session, const HdTextureDrawQuery &query, int semi)
{
    if (!session.dump || session.dump_failed || hd_session_dumps_suppressed()) return;
    char message[kDumpMessageBytes] = {};
    if (duck_texture_pack_dump_draw(session.duck_pack, &query, semi, message, sizeof message) < 0)
        hd_session_stop_dumping(session, message);
}

u32 texels_per_column(const HdTextureDrawQuery &query) { return 4u >> query.mode; }

void release_holder(ImageHolder *holder)
{
    if (!holder) return;
    hd_texture_pixels_release(&holder->hash_pixels);
    duck_texture_pixels_release(&holder->duck_pixels);
    holder->~ImageHolder();
    std::free(holder);
}

// Allocated with malloc so that an allocation failure is an answer rather than an exception.
ImageHolder *new_holder()
{
    void *memory = std::malloc(sizeof(ImageHolder));
    return memory ? new (memory) ImageHolder() : nullptr;
}

bool serve_hash_keyed(Session &session, const HdTextureDrawQuery &query, ImageHolder &holder,
                      GpuHdTextureImage &image)
{
    HdTextureMatch match{};
    if (hd_texture_pack_match(session.hash_pack, &query, &match) != 1) return false;
    ++session.matched_draws;
    hd_texture_pack_request_decode(session.hash_pack, match.texture_hash, match.palette_hash);
    if (hd_texture_pack_acquire_decoded(session.hash_pack, match.texture_hash, match.palette_hash,
                                        &holder.hash_pixels) != 1)
        return false;
    const u32 per_column = texels_per_column(query);
    image.pixels = holder.hash_pixels.pixels;
    image.width = holder.hash_pixels.width;
    image.height = holder.hash_pixels.height;
    image.stride = holder.hash_pixels.stride;
    image.native_w = match.upload_width * per_column;
    image.native_h = match.upload_height;
    image.origin_u = static_cast<s32>(query.u_min) -
                     static_cast<s32>(match.origin_u * per_column + query.u_min % per_column);
    image.origin_v = static_cast<s32>(query.v_min) - static_cast<s32>(match.origin_v);
    image.key = static_cast<u64>(match.texture_hash) << 32 | match.palette_hash;
    image.kind = match.palette_hash == HD_TEXTURE_ANY_PALETTE ? GPU_HD_IMAGE_HASHED_INDEXED : GPU_HD_IMAGE_HASHED;
    return true;
}

bool covers_draw(const DuckTextureMatch &part, const HdTextureDrawQuery &query)
{
    return part.part_u <= query.u_min && part.part_v <= query.v_min && query.u_max < part.part_u + part.part_w &&
           query.v_max < part.part_v + part.part_h;
}

bool serve_one_part(Session &session, const DuckTextureMatch &part, bool gl, ImageHolder &holder,
                    GpuHdTextureImage &image)
{
    s32 width = 0, height = 0;
    if (gl && gl_renderer_hd_texture_cached(part.entry, hd_session_generation(), &width, &height) == 1 && width > 0 &&
        height > 0) {
        image.width = static_cast<u32>(width);
        image.height = static_cast<u32>(height);
        image.stride = image.width * 4;
    } else {
        duck_texture_pack_request_decode(session.duck_pack, part.entry);
        if (duck_texture_pack_acquire_decoded(session.duck_pack, part.entry, &holder.duck_pixels) != 1) return false;
        image.pixels = holder.duck_pixels.pixels;
        image.width = holder.duck_pixels.width;
        image.height = holder.duck_pixels.height;
        image.stride = holder.duck_pixels.stride;
    }
    image.origin_u = part.origin_u;
    image.origin_v = part.origin_v;
    image.native_w = part.width;
    image.native_h = part.height;
    image.key = part.entry;
    image.kind = part.key.semi_transparent ? GPU_HD_IMAGE_PART_SEMI : GPU_HD_IMAGE_PART_OPAQUE;
    return true;
}

bool serve_duck_parts(Session &session, const HdTextureDrawQuery &query, int semi, bool gl, ImageHolder &holder,
                      GpuHdTextureImage &image)
{
    DuckTextureMatch parts[kMaxParts];
    u64 count = 0;
    if (duck_texture_pack_match_parts(session.duck_pack, &query, semi, parts, kMaxParts, &count) != 1) return false;
    if (count == 0 || count > kMaxParts) return false;
    ++session.matched_draws;
    if (count == 1 && covers_draw(parts[0], query)) return serve_one_part(session, parts[0], gl, holder, image);
    return hd_session_compose(&query, parts, static_cast<u32>(count), &holder, &image) == 1;
}

int acquire_draw(u16 texpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *uv, u32 texture_window, int semi,
                 GpuHdTextureImage *image, bool gl)
{
    if (!image) return 0;
    *image = GpuHdTextureImage{};
    Session *session = hd_session();
    if (!session) return 0;
    ++session->draw_queries;
    HdTextureDrawQuery query{};
    if (!hd_session_build_query(texpage, clut_x, clut_y, uv, texture_window, &query)) return 0;
    dump_query(*session, query, semi);
    if (!session->replacements) return 0;
    ImageHolder *holder = new_holder();
    if (!holder) return 0;
    const bool served = session->hash_pack ? serve_hash_keyed(*session, query, *holder, *image)
                                           : serve_duck_parts(*session, query, semi, gl, *holder, *image);
    if (!served) {
        release_holder(holder);
        *image = GpuHdTextureImage{};
        return 0;
    }
    image->holder = holder;
    image->generation = hd_session_generation();
    ++session->ready_draws;
    return 1;
}

} // namespace

bool hd_session_build_query(u16 texpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *uv, u32 texture_window,
                            HdTextureDrawQuery *query)
{
    u16 *vram = hd_session_vram();
    const u8 mode = static_cast<u8>((texpage >> 7) & 3);
    if (!hd_session() || !vram || !uv || !query || mode == 3 || !range_valid(*uv)) return false;
    const AxisRange u = fold_through_window(uv->u_min, uv->u_max, texture_window & 0x1F, (texture_window >> 10) & 0x1F);
    const AxisRange v =
        fold_through_window(uv->v_min, uv->v_max, (texture_window >> 5) & 0x1F, (texture_window >> 15) & 0x1F);
    *query = HdTextureDrawQuery{};
    query->page_x = static_cast<u16>((texpage & 0xF) * 64);
    query->page_y = static_cast<u16>(texpage & 0x10 ? 256 : 0);
    query->mode = mode;
    query->u_min = u.min;
    query->u_max = u.max;
    query->v_min = v.min;
    query->v_max = v.max;
    query->clut_x = clut_x;
    query->clut_y = clut_y;
    query->vram = vram;
    query->vram_words = kVramWords;
    return true;
}

int gpu_hd_textures_acquire_gl_draw(u16 tpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *limits,
                                    u32 texture_window, int semi, GpuHdTextureImage *out)
{
    return acquire_draw(tpage, clut_x, clut_y, limits, texture_window, semi, out, true);
}

int gpu_hd_textures_acquire_draw(u16 tpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *limits,
                                 u32 texture_window, int semi, GpuHdTextureImage *out)
{
    return acquire_draw(tpage, clut_x, clut_y, limits, texture_window, semi, out, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage *image)
{
    if (!image) return;
    release_holder(image->holder);
    *image = GpuHdTextureImage{};
}

void gpu_hd_textures_observe_draw(u16 page, u16 clut_x, u16 clut_y, const GpuHdTexelRect *rect, u32 texture_window,
                                  int semi)
{
    Session *session = hd_session();
    if (!session || !session->dump || session->dump_failed) return;
    HdTextureDrawQuery query{};
    if (!hd_session_build_query(page, clut_x, clut_y, rect, texture_window, &query)) return;
    ++session->draw_queries;
    dump_query(*session, query, semi);
}
