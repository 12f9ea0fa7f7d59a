// Reference drawing in the software renderer: the console-exact triangles, rectangles, lines,
// fills and copies that the reference-timing path draws straight into VRAM, and the model of the
// texture cache (256 lines of four halfwords) and palette cache through which they read textures,
// whose misses are the cost reported back to the reference-timing service.
#include <cstring>

#include "gpu/gpu_source.h"
#include "gpu/gpu_source_walk.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_vram_dirty.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Texture cache

struct SourceTextureLine {
    u32 tag; // VRAM halfword index of the group's first halfword
    u16 texels[4];
    // Either 0 or 1; image_valid refuses other values in a snapshot.
    u32 valid;
};

constexpr u32 kLineCount = 256;
// Bits 0-4 give the page position and bits 7-8 the depth. Bits 5 and 6 are left out because they
// have no part in which texels are read.
constexpr u32 kPageBits = 0x19F;
// Each line takes 16 bytes (tag 4, texels 8, valid 4), the palette 512 and the four state words
// 16, which makes 4,624. It must change together with source_texture_wire.
constexpr u32 kImageBytes = kLineCount * 16 + 512 + 16;

// The cache outlives single drawings: triangles and blocks share it, so the order of drawing
// affects the reported cost.
SourceTextureLine t172_texture_lines[kLineCount];
u16 t172_palette[256];
// The low 15 bits of the palette word last loaded. Key and size together decide whether a load can
// be skipped.
u32 t172_palette_key;
u32 t172_palette_size;
u32 t172_palette_valid;
u32 t172_control_page;

// Clears only the valid marks; tags and texels stay in place and still go into a snapshot.
void invalidate_lines(void)
{
    for (SourceTextureLine &line : t172_texture_lines) line.valid = 0;
}

// Adopts a new page and keeps the lines where their layout still fits. A new position always
// empties them. At the same position, going from 0x085 (8-bit) to 0x105 (15-bit) keeps them, while
// a change to or from 4-bit drops them.
void texture_control_page(u32 value)
{
    const u32 page = value & kPageBits;
    if ((value & 0x1F) != (t172_control_page & 0x1F)) {
        invalidate_lines();
        t172_control_page = page;
        return;
    }
    if (page == t172_control_page) return;
    // Only the depth differs: 8- and 15-bit pages share the line layout, 4-bit pages do not.
    if ((value & 0x180) && (t172_control_page & 0x180)) {
        t172_control_page = page;
        return;
    }
    invalidate_lines();
    t172_control_page = page;
}

// ---------------------------------------------------------------------------------------------
// Raster context

struct Channel {
    // Fixed point with 12 fraction bits: the value at the origin, and its change per column and
    // per row.
    s32 base, dx, dy;
};

// The order matters: setup_channels treats everything up to kB as a colour and turns the index
// into a byte shift.
enum { kR = 0, kG, kB, kU, kV, kChannels };

// Working state of one drawing. The cost counts halfwords read from VRAM for palette and texture
// lines, and a null texture means untextured.
struct SourceRaster {
    s32 cost;
    s32 depth; // 0 4-bit, 1 8-bit, 2 15-bit
    const SourceTexture *texture;
    s32 dither;
    Channel ch[kChannels];
    s32 origin_x, origin_y;
};

// Indexed by row and then column, each modulo 4; added at 8-bit precision before the cut to 5
// bits.
const s8 source_dither_offset[4][4] = {
    {-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// The fourth encoding, 3, is read as 15-bit, so the depth stays within 0 to 2 for the shifts in
// texel_fetch.
s32 depth_of(u32 texpage)
{
    const s32 d = (s32)((texpage >> 7) & 3);
    return d == 3 ? 2 : d;
}

// Loads the palette unless the same one is already held. 15-bit textures need none, and with
// load_palette clear the texels are looked up in whatever palette was loaded before.
void source_texture_palette(SourceRaster &r)
{
    if (r.depth == 2 || !r.texture->load_palette) return;
    const u32 size = r.depth == 0 ? 16 : 256;
    const u32 key = r.texture->clut & 0x7FFFu;
    if (t172_palette_valid && t172_palette_key == key && t172_palette_size == size) return;
    // The key holds the row above bit 5 and the column in units of 16 halfwords below it: 0x4005
    // means row 256, column 80.
    const u16 *row = g_vram + (key >> 6) * 1024;
    // Wraps within the row, so 256 entries starting at column 1008 continue at column 0 of the
    // same row.
    for (u32 i = 0; i < size; i++) t172_palette[i] = row[((key & 0x3F) * 16 + i) & 0x3FF];
    r.cost += (s32)size;
    t172_palette_key = key;
    t172_palette_size = size;
    t172_palette_valid = 1;
}

// Applies the texture window, finds the cache line, fills it on a miss and then picks the texel
// out of the halfword. Drawing into VRAM does not touch the lines, so a hit can return older
// texels until sw_source_texture_control empties the cache.
u16 texel_fetch(SourceRaster &r, u32 u, u32 v)
{
    const SourceTexture &t = *r.texture;
    const u32 mx = t.window & 0x1F, my = (t.window >> 5) & 0x1F;
    const u32 ox = (t.window >> 10) & 0x1F, oy = (t.window >> 15) & 0x1F;
    // Coordinate bits under the mask are replaced by those of the offset, in steps of 8 texels.
    // With mask 1 and offset 1, u = 3 becomes 11.
    u = ((u & ~(mx * 8)) | ((ox & mx) * 8)) & 0xFF;
    v = ((v & ~(my * 8)) | ((oy & my) * 8)) & 0xFF;
    const u32 depth = (u32)r.depth;
    // A halfword holds four 4-bit texels, two 8-bit ones or a single 15-bit one, hence the shift
    // by 2, 1 or 0.
    const u32 hx = (t.texpage & 0xF) * 64 + (u >> (2 - depth));
    const u32 ty = ((t.texpage >> 4) & 1) * 256 + v;
    // The mask 0x3FC aligns to a group of four halfwords and also wraps at column 1024, so a page
    // at the right edge carries on at the left of the same row.
    const u32 address = ty * 1024 + (hx & 0x3FC);
    // In 4-bit mode the cache is 4 lines across by 64 rows, otherwise 8 across by 32 rows. For
    // 4-bit u = 35, v = 70 the slot is 2 + 6 * 4 = 26.
    const u32 slot = depth == 0 ? ((u >> 4) & 3) + (v & 63) * 4
                                : ((u >> (4 - depth)) & 7) + (v & 31) * 8;
    SourceTextureLine &line = t172_texture_lines[slot];
    // Texture positions that share a slot evict each other; the full address in the tag tells them
    // apart.
    if (!line.valid || line.tag != address) {
        line.tag = address;
        for (int k = 0; k < 4; k++) line.texels[k] = g_vram[address + k];
        line.valid = 1;
        r.cost += 4;
    }
    const u16 h = line.texels[hx & 3];
    if (depth == 2) return h;
    // The lower bits of the halfword hold the texel further left, so an odd u takes the high byte.
    if (depth == 1) return t172_palette[(h >> ((u & 1) * 8)) & 0xFF];
    return t172_palette[(h >> ((u & 3) * 4)) & 0xF];
}

// ---------------------------------------------------------------------------------------------
// Pixel rule

s32 clamp8(s32 v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Multiplies an 8-bit colour by a 5-bit texel and answers 5 bits. A channel of 128 is neutral: 128
// * 31 >> 4 = 248, and 248 >> 3 = 31. Brighter channels can pass 255 and are capped.
u32 modulate(u32 channel, u32 texel5, s32 dither, s32 d)
{
    const s32 m = (s32)((channel * texel5) >> 4);
    // Dither offsets can push the value below zero, so that branch needs the clamp at both ends.
    return (u32)(dither ? clamp8(m + d) : (m > 255 ? 255 : m)) >> 3;
}

// Blends the three 5-bit channels separately and leaves bit 15 clear; the caller puts it back
// where needed. In mode 3 a back of 20 and a front of 31 give 20 + 7 = 27.
u16 blend(u16 back, u16 front, s32 mode)
{
    u32 out = 0;
    for (int shift = 0; shift <= 10; shift += 5) {
        const s32 b = (back >> shift) & 31, f = (front >> shift) & 31;
        s32 c;
        switch (mode) {
        case 0: c = (b + f) >> 1; break;
        case 1: c = b + f > 31 ? 31 : b + f; break;
        case 2: c = b - f < 0 ? 0 : b - f; break;
        case 3: c = b + (f >> 2) > 31 ? 31 : b + (f >> 2); break;
        default: c = f; break;
        }
        out |= (u32)c << shift;
    }
    return (u16)out;
}

// Returns 1 when the pixel was written.
int source_put_pixel(SourceRaster &r, s32 x, s32 y, s32 dither_y, u32 cr, u32 cg, u32 cb, u32 u,
                     u32 v)
{
    u16 t = 0;
    const bool textured = r.texture != nullptr;
    if (textured) {
        t = texel_fetch(r, u & 0xFF, v & 0xFF);
        // A texel of 0x0000 is transparent. The fetch has already been charged by then, as a miss
        // costs the same whether or not the pixel is drawn.
        if (t == 0) return 0;
    }
    // The row wraps at 512. The check below rejects an index beyond 1024 * 512 - 1, including the
    // huge one that a negative column in row 0 turns into.
    const u32 i = (u32)(y & 511) * 1024 + (u32)x;
    if (i > 0x7FFFF) return 0;
    const s32 d = source_dither_offset[dither_y & 3][x & 3];
    u16 c;
    // Raw texels skip both modulation and dithering.
    if (textured && r.texture->raw) {
        c = t;
    } else if (textured) {
        c = (u16)(modulate(cr, t & 31, r.dither, d) | modulate(cg, (t >> 5) & 31, r.dither, d) << 5 |
                  modulate(cb, (t >> 10) & 31, r.dither, d) << 10 | (t & 0x8000));
    } else if (r.dither) {
        c = (u16)(clamp8((s32)cr + d) >> 3 | (clamp8((s32)cg + d) >> 3) << 5 |
                  (clamp8((s32)cb + d) >> 3) << 10);
    } else {
        c = (u16)(cr >> 3 | (cg >> 3) << 5 | (cb >> 3) << 10);
    }
    // Tests the pixel now in VRAM, after the texel fetch, so masked pixels still fill cache lines
    // and add to the cost.
    if (g_mask_check_bit && (g_vram[i] & 0x8000)) return 0;
    // Untextured pixels all blend, textured ones only where the texel has bit 15 set; that bit is
    // then restored, since blend drops it.
    if (g_semi_trans_enabled && (!textured || (t & 0x8000)))
        c = (u16)(blend(g_vram[i], c, g_semi_trans_mode) | (textured ? 0x8000 : 0));
    g_vram[i] = g_mask_set_bit ? (u16)(c | 0x8000) : c;
    return 1;
}

void mark_row(s32 y)
{
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y & 511);
}

// ---------------------------------------------------------------------------------------------
// Triangles

u32 channel_value(u32 acc)
{
    // Drops the fraction and keeps 8 bits, so a value outside 0 to 255 wraps and is not clamped.
    return (acc >> 12) & 0xFF;
}

// Draws n pixels from column x, while xi is the column at which interpolation starts; the two can
// differ. The accumulators are unsigned so that overflow wraps in a defined way.
void source_triangle_span(SourceRaster &r, s32 y, s32 x, s32 n, s32 xi)
{
    u32 acc[kChannels];
    for (int c = 0; c < kChannels; c++)
        acc[c] = (u32)r.ch[c].base + (u32)(xi - r.origin_x) * (u32)r.ch[c].dx +
                 (u32)(y - r.origin_y) * (u32)r.ch[c].dy;
    int wrote = 0;
    for (s32 k = 0; k < n; k++) {
        wrote |= source_put_pixel(r, x + k, y, y, channel_value(acc[kR]), channel_value(acc[kG]),
                                  channel_value(acc[kB]), channel_value(acc[kU]),
                                  channel_value(acc[kV]));
        for (int c = 0; c < kChannels; c++) acc[c] += (u32)r.ch[c].dx;
    }
    // A row in which every pixel was transparent or masked is not marked.
    if (wrote) mark_row(y);
}

// Scales by 4096 before dividing to keep 12 fraction bits, truncating towards zero. The caller
// must rule out a zero det.
s32 gradient(s64 num, s64 det)
{
    return (s32)(num * 4096 / det);
}

// Sets the value and slopes of each channel relative to the vertex that reference_vertex picks. It
// expects a zeroed raster, since flat colours leave their slopes unset.
void setup_channels(SourceRaster &r, const s32 xs[3], const s32 ys[3], const u32 colours[3],
                    int gouraud, const SourceTexture *texture, s64 det)
{
    const int ref = source_walk::reference_vertex(xs);
    r.origin_x = xs[ref];
    r.origin_y = ys[ref];
    for (int c = 0; c < kChannels; c++) {
        s64 v[3];
        for (int j = 0; j < 3; j++) {
            if (c <= kB) v[j] = (colours[j] >> (8 * c)) & 0xFF;
            else v[j] = texture ? (texture->uv[j] >> (8 * (c - kU))) & 0xFF : 0;
        }
        // The added 2048 is one half, so that channel_value rounds to nearest.
        r.ch[c].base = (s32)(v[ref] * 4096 + 2048);
        if (c <= kB && !gouraud) continue;
        // Solves the plane through the three vertex values. With vertices (0,0), (10,0), (0,10)
        // and values 0, 100, 0, det is 100 and dx is 1000 * 4096 / 100 = 40960, which is 10 per
        // column.
        r.ch[c].dx = gradient((s64)(ys[2] - ys[0]) * (v[1] - v[0]) - (s64)(ys[1] - ys[0]) * (v[2] - v[0]), det);
        r.ch[c].dy = gradient((s64)(xs[1] - xs[0]) * (v[2] - v[0]) - (s64)(xs[2] - xs[0]) * (v[1] - v[0]), det);
    }
}

// These routines write VRAM alone, so they decline while a shadow or wide surface would miss the
// drawing, or while enhanced vertex data is pending.
bool refused(void)
{
    return g_hr != nullptr || g_wide_cur != nullptr || g_precise_valid || g_perspective_valid;
}

// Width and height are vertex differences: 1023 columns and 511 rows still pass.
bool too_large(const s32 xs[3], const s32 ys[3])
{
    s32 min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int j = 1; j < 3; j++) {
        if (xs[j] < min_x) min_x = xs[j];
        if (xs[j] > max_x) max_x = xs[j];
        if (ys[j] < min_y) min_y = ys[j];
        if (ys[j] > max_y) max_y = ys[j];
    }
    return max_x - min_x > 1023 || max_y - min_y > 511;
}

// ---------------------------------------------------------------------------------------------
// Blocks

s32 field11(u32 v)
{
    // Sign-extends the low 11 bits and ignores the rest, so packed coordinate words need no
    // masking first: 0x7FF gives -1 and 0x400 gives -1024.
    return (s32)(v << 21) >> 21;
}

// With interlace on, the rows whose parity equals the field are left out; field 0 skips the even
// rows.
bool skipped_row(const SourceBlock &b, s32 y)
{
    return b.interlace && (y & 1) == b.field;
}

void draw_rect(SourceRaster &r, const SourceBlock &b)
{
    const u32 *w = b.words;
    const u32 op = w[0] >> 24;
    const bool textured = (op & 0x04) != 0;
    s32 width, height;
    switch ((op >> 3) & 3) {
    case 0: {
        // A textured rectangle has its texture word in w[2], which moves the size to w[3]. A zero
        // width or height leaves the loops below empty.
        const u32 size = w[textured ? 3 : 2];
        width = (s32)(size & 0x3FF);
        height = (s32)((size >> 16) & 0x1FF);
        break;
    }
    case 1: width = height = 1; break;
    case 2: width = height = 8; break;
    default: width = height = 16; break;
    }
    SourceTexture texture{};
    u32 u_base = 0, v_base = 0;
    if (textured) {
        // The command carries no page of its own, so page and depth come from the drawing mode.
        texture.texpage = (u16)(b.draw_mode & 0x1FF);
        texture.window = b.texture_window;
        texture.clut = (u16)(w[2] >> 16);
        texture.raw = (op & 0x01) != 0;
        texture.load_palette = 1;
        r.texture = &texture;
        r.depth = depth_of(texture.texpage);
        source_texture_palette(r);
        u_base = w[2] & 0xFF;
        v_base = (w[2] >> 8) & 0xFF;
    }
    // Intersects the rectangle with the drawing area, all edges inclusive; without overlap the
    // loops do not run.
    const s32 left = b.x > b.area_left ? b.x : b.area_left;
    const s32 right = b.x + width - 1 < b.area_right ? b.x + width - 1 : b.area_right;
    const s32 top = b.y > b.area_top ? b.y : b.area_top;
    const s32 bottom = b.y + height - 1 < b.area_bottom ? b.y + height - 1 : b.area_bottom;
    const bool flip_x = (b.draw_mode & 0x1000) != 0, flip_y = (b.draw_mode & 0x2000) != 0;
    const u32 cr = w[0] & 0xFF, cg = (w[0] >> 8) & 0xFF, cb = (w[0] >> 16) & 0xFF;
    for (s32 y = top; y <= bottom; y++) {
        if (skipped_row(b, y)) continue;
        // Derived from the distance to the unclipped top, so clipping does not shift the texture:
        // with v_base 16 and b.y -2, row 0 reads v = 18.
        const u32 v = flip_y ? (v_base + (u32)b.y - (u32)y) & 0xFF : (v_base - (u32)b.y + (u32)y) & 0xFF;
        int wrote = 0;
        for (s32 x = left; x <= right; x++) {
            // A horizontal flip starts from an odd coordinate: a base of 8 reads 9, 8, 7 and so
            // on.
            const u32 u = flip_x ? ((u_base | 1) + (u32)b.x - (u32)x) & 0xFF
                                 : (u_base - (u32)b.x + (u32)x) & 0xFF;
            wrote |= source_put_pixel(r, x, y, y, cr, cg, cb, u, v);
        }
        if (wrote) mark_row(y);
    }
    // The texture is local to this function, so the raster must not keep pointing at it.
    r.texture = nullptr;
}

void draw_line(SourceRaster &r, const SourceBlock &b)
{
    const u32 *w = b.words;
    const bool gouraud = ((w[0] >> 24) & 0x10) != 0;
    u32 c0 = w[0] & 0xFFFFFF, c1 = c0;
    // A shaded line has its second colour in w[2], which moves the second vertex to w[3].
    const u32 v1_word = gouraud ? w[3] : w[2];
    if (gouraud) c1 = w[2] & 0xFFFFFF;
    s32 dx = field11(v1_word) - field11(w[1]);
    s32 dy = field11(v1_word >> 16) - field11(w[1] >> 16);
    if (dx > 1023 || dx < -1023 || dy > 511 || dy < -511) return;
    // The length of the longer axis; the loop below draws n + 1 points, so a zero-length line is
    // one pixel.
    const s32 n = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy) ? (dx < 0 ? -dx : dx) : (dy < 0 ? -dy : dy);
    s32 sx = b.x, sy = b.y;
    // Exchanges the ends, colours included, so that x never decreases along the walk. Vertical
    // lines are exchanged too. The rounding below relies on dx not being negative.
    if (n != 0 && dx <= 0) {
        sx += dx;
        sy += dy;
        dx = -dx;
        dy = -dy;
        const u32 t = c0;
        c0 = c1;
        c1 = t;
    }
    r.dither = (b.draw_mode >> 9) & 1;
    s32 start[3], grad[3] = {0, 0, 0};
    for (int c = 0; c < 3; c++) {
        start[c] = (s32)((c0 >> (8 * c)) & 0xFF);
        const s32 end = (s32)((c1 >> (8 * c)) & 0xFF);
        // Shifts as unsigned because the difference can be negative, then divides as signed.
        if (n != 0) grad[c] = (s32)((u32)(end - start[c]) << 12) / n;
    }
    const s32 s = dy < 0 ? -dy : dy;
    for (s32 k = 0; k <= n; k++) {
        s32 xo = 0, ym = 0;
        if (n != 0) {
            // Exact halves round down in x but up in the distance along y: with n = 2 and k = 1, a
            // delta of 1 gives xo = 3 / 4 = 0 and ym = 4 / 4 = 1.
            xo = (s32)(((s64)n - 1 + 2 * (s64)k * dx) / (2 * (s64)n));
            ym = (s32)(((s64)n + 2 * (s64)k * s) / (2 * (s64)n));
        }
        // Positions wrap to 11 bits before the area test, so a negative one becomes large and is
        // compared as such.
        const s32 x = (sx + xo) & 0x7FF;
        const s32 y = (dy < 0 ? sy - ym : sy + ym) & 0x7FF;
        if (x < b.area_left || x > b.area_right || y < b.area_top || y > b.area_bottom) continue;
        if (skipped_row(b, y)) continue;
        u32 rgb[3];
        for (int c = 0; c < 3; c++)
            rgb[c] = (u32)(((s64)((u32)start[c] << 12) + (s64)k * grad[c] + 0x800) >> 12) & 0xFF;
        if (source_put_pixel(r, x, y, y, rgb[0], rgb[1], rgb[2], 0, 0)) mark_row(y);
    }
}

// Fills without regard to the drawing area or the mask bits, but still skips rows when interlaced.
// The start column is cut down to a multiple of 16 and the width rounded up, so a width of 17
// fills 32 columns; a width of 0 fills none.
void draw_fill(const SourceBlock &b)
{
    const u32 *w = b.words;
    const s32 x = (s32)(w[1] & 0x3F0);
    const s32 y = (s32)(w[1] >> 16);
    const s32 width = (s32)(((w[2] & 0x3FF) + 15) & ~15u);
    const s32 height = (s32)((w[2] >> 16) & 0x1FF);
    const u32 c = w[0];
    const u16 colour = (u16)(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 |
                             (((c >> 16) & 0xFF) >> 3) << 10);
    for (s32 row = y; row < y + height; row++) {
        if (skipped_row(b, row)) continue;
        u16 *line = g_vram + (row & 511) * 1024;
        for (s32 k = 0; k < width; k++) line[(x + k) & 1023] = colour;
        mark_row(row);
    }
}

// Copies row by row from the top, wrapping at the VRAM edges, and ignores the drawing area. A zero
// width means 1024 and a zero height 512.
void draw_copy(const SourceBlock &b)
{
    const u32 *w = b.words;
    const s32 sx = (s32)(w[1] & 0x3FF), sy = (s32)(w[1] >> 16);
    const s32 dx = (s32)(w[2] & 0x3FF), dy = (s32)(w[2] >> 16);
    const s32 width = (w[3] & 0x3FF) ? (s32)(w[3] & 0x3FF) : 1024;
    const s32 height = ((w[3] >> 16) & 0x1FF) ? (s32)((w[3] >> 16) & 0x1FF) : 512;
    // Each run of 128 pixels is read in full before it is written. With overlapping areas later
    // runs and rows can read pixels already copied, so the size of this buffer affects the result.
    u16 chunk[128];
    for (s32 r = sy; r < sy + height; r++) {
        const u16 *src = g_vram + (r & 511) * 1024;
        const s32 dest_row = (r + dy - sy) & 511;
        u16 *dst = g_vram + dest_row * 1024;
        for (s32 offset = 0; offset < width; offset += 128) {
            const s32 n = width - offset < 128 ? width - offset : 128;
            for (s32 k = 0; k < n; k++) chunk[k] = src[(sx + offset + k) & 1023];
            for (s32 k = 0; k < n; k++) {
                u16 &out = dst[(dx + offset + k) & 1023];
                // The check concerns the destination pixel, not the source.
                if (g_mask_check_bit && (out & 0x8000)) continue;
                out = g_mask_set_bit ? (u16)(chunk[k] | 0x8000) : chunk[k];
            }
        }
        mark_row(dest_row);
    }
}

// ---------------------------------------------------------------------------------------------
// Image of the cache

// One routine for both directions: exactly one of out and in is non-null.
struct Wire {
    u8 *out;
    const u8 *in;
    u32 at;
};

// Stores the value low byte first, one byte at a time, so that the format does not depend on the
// host's byte order or alignment.
void wire_u32(Wire &w, u32 *value)
{
    if (w.out) {
        for (int k = 0; k < 4; k++) w.out[w.at + k] = (u8)(*value >> (8 * k));
    } else {
        *value = (u32)w.in[w.at] | (u32)w.in[w.at + 1] << 8 | (u32)w.in[w.at + 2] << 16 |
                 (u32)w.in[w.at + 3] << 24;
    }
    w.at += 4;
}

void wire_u16(Wire &w, u16 *value)
{
    if (w.out) {
        w.out[w.at] = (u8)*value;
        w.out[w.at + 1] = (u8)(*value >> 8);
    } else {
        *value = (u16)(w.in[w.at] | w.in[w.at + 1] << 8);
    }
    w.at += 2;
}

// A staging copy, so that a snapshot can be checked in full before the live cache changes.
struct TextureImage {
    SourceTextureLine lines[kLineCount];
    u16 palette[256];
    u32 key, size, valid, page;
};

// The order of these calls is the snapshot format. Writing and reading share it, which keeps the
// two in step.
void source_texture_wire(Wire &w, TextureImage &img)
{
    for (SourceTextureLine &line : img.lines) {
        wire_u32(w, &line.tag);
        for (u16 &t : line.texels) wire_u16(w, &t);
        wire_u32(w, &line.valid);
    }
    for (u16 &p : img.palette) wire_u16(w, &p);
    wire_u32(w, &img.key);
    wire_u32(w, &img.size);
    wire_u32(w, &img.valid);
    wire_u32(w, &img.page);
}

// Accepts only states the cache could use: tags inside VRAM, marks of 0 or 1, and no page bits
// outside kPageBits. A size of 0 stands for no palette loaded yet.
bool image_valid(const TextureImage &img)
{
    for (const SourceTextureLine &line : img.lines)
        if (line.valid > 1 || line.tag > 0x7FFFF) return false;
    return img.key <= 0xFFFF && (img.size == 0 || img.size == 16 || img.size == 256) &&
           img.valid <= 1 && (img.page & ~kPageBits) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Entry points

void sw_source_texture_control(u32 kind, u32 value)
{
    // Kinds 0 and 4 both reset everything, but only 0 also zeroes the palette entries, which a
    // texture with load_palette clear can still read. Unknown kinds empty the lines.
    switch (kind) {
    case 0:
        invalidate_lines();
        t172_palette_valid = 0;
        t172_control_page = 0;
        std::memset(t172_palette, 0, sizeof t172_palette);
        break;
    case 1: invalidate_lines(); t172_palette_valid = 0; break;
    case 2: invalidate_lines(); break;
    case 3:
        // Stricter than kind 5: any change of page or depth empties the lines, even from 8-bit to
        // 15-bit.
        if ((value & kPageBits) != t172_control_page) {
            invalidate_lines();
            t172_control_page = value & kPageBits;
        }
        break;
    case 4:
        invalidate_lines();
        t172_palette_valid = 0;
        t172_control_page = 0;
        break;
    case 5: texture_control_page(value); break;
    default: invalidate_lines(); break;
    }
}

int sw_draw_source_triangle(const s32 xs[3], const s32 ys[3], const u32 colours[3], int gouraud,
                            int dither, int interlace, int field, const SourceTexture *texture,
                            u32 *cost)
{
    *cost = 0;
    // An answer of 0 means nothing was drawn and no cache state changed; 1 means the triangle was
    // dealt with, even if no pixel resulted.
    if (refused()) return 0;
    SourceRaster r{};
    r.texture = texture;
    if (texture) {
        r.depth = depth_of(texture->texpage);
        // Comes before the size and area tests, so a triangle rejected below has still loaded its
        // palette and reports that cost.
        source_texture_palette(r);
        r.dither = dither ? 1 : 0;
    } else {
        // Flat untextured triangles are not dithered.
        r.dither = dither && gouraud ? 1 : 0;
    }
    const s64 det = (s64)(xs[1] - xs[0]) * (ys[2] - ys[0]) - (s64)(ys[1] - ys[0]) * (xs[2] - xs[0]);
    if (det != 0) setup_channels(r, xs, ys, colours, gouraud, texture, det);
    if (too_large(xs, ys) || det == 0) {
        *cost = (u32)r.cost;
        return 1;
    }
    const source_walk::Clip clip{g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
    source_walk::walk(xs, ys, clip, interlace, field, [&](const source_walk::Row &row) {
        if (row.kind != source_walk::Row::kSpan) return;
        const s32 start = row.wlo > g_clip_x1 ? row.wlo : g_clip_x1;
        // The end is exclusive, hence the + 1 on the inclusive clip edge: a row from 300 of length
        // 40 with a right edge of 319 ends at 320 and draws 20 pixels.
        const s32 end = row.wlo + row.length < g_clip_x2 + 1 ? row.wlo + row.length : g_clip_x2 + 1;
        // Interpolation skips as many columns as clipping removed on the left, so colours and
        // texture stay in place.
        if (end - start > 0) source_triangle_span(r, row.y, start, end - start, row.lo + (start - row.wlo));
    });
    *cost = (u32)r.cost;
    return 1;
}

int sw_draw_source_block(const SourceBlock *block, u32 *cost)
{
    *cost = 0;
    if (refused()) return 0;
    SourceRaster r{};
    // The top byte of the first word selects the operation. Other codes draw nothing and still
    // answer 1, and only rectangles can report a cost, as the rest read no texture.
    const u32 op = block->words[0] >> 24;
    if (op == 0x02) draw_fill(*block);
    else if (op >= 0x80 && op <= 0x9F) draw_copy(*block);
    else if (op >= 0x40 && op <= 0x5F) draw_line(r, *block);
    else if (op >= 0x60 && op <= 0x7F) {
        draw_rect(r, *block);
        *cost = (u32)r.cost;
    }
    return 1;
}

u32 sw_source_texture_snapshot_bytes(void)
{
    return kImageBytes;
}

// The buffer must have room for the size that sw_source_texture_snapshot_bytes answers.
int sw_source_texture_snapshot_write(u8 *buffer)
{
    TextureImage img;
    std::memcpy(img.lines, t172_texture_lines, sizeof img.lines);
    std::memcpy(img.palette, t172_palette, sizeof img.palette);
    img.key = t172_palette_key;
    img.size = t172_palette_size;
    img.valid = t172_palette_valid;
    img.page = t172_control_page;
    Wire w{buffer, nullptr, 0};
    source_texture_wire(w, img);
    return 1;
}

// Requires the exact length and a valid image before touching the live cache, so a refused
// snapshot changes nothing. With apply 0 it only checks.
int sw_source_texture_snapshot_read(const u8 *buffer, u32 length, int apply)
{
    if (!buffer || length != kImageBytes) return 0;
    TextureImage img;
    Wire w{nullptr, buffer, 0};
    source_texture_wire(w, img);
    if (!image_valid(img)) return 0;
    if (!apply) return 1;
    std::memcpy(t172_texture_lines, img.lines, sizeof img.lines);
    std::memcpy(t172_palette, img.palette, sizeof img.palette);
    t172_palette_key = img.key;
    t172_palette_size = img.size;
    t172_palette_valid = img.valid;
    t172_control_page = img.page;
    return 1;
}
