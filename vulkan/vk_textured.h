// The textured batch and the shared path of the textured primitives: the batch key, the page
// attribute, the texture-coordinate limits and the append of one triangle.
#pragma once

#include "core/psx_types.h"

namespace vkr {

// The textured batch's key: -1 opaque or the semi-transparency mode (-2 before any), the mask
// bits, the filter and the texture window (mask x, mask y, offset x, offset y).
extern int s_tb_semi, s_tb_mask, s_tb_check, s_tb_filter;
extern int s_tb_twin[4];

// A texture page attribute: origin in VRAM pixels and colour depth (0 4-bit, 1 8-bit, 2 15-bit;
// the attribute's depth 3 counts as 2).
struct TexPage {
    int x, y, depth;
};
TexPage decode_page(u16 attr);

// Inclusive texel limits the fragment program clamps to (outside a texture window).
struct UvLimits {
    int u_min, v_min, u_max, v_max;
};
// Limits of a triangle; without perspective the texel coordinates may step by one (all three
// us or vs are adjusted in place) so that the far edge's texel, which is not drawn, is not sampled.
UvLimits triangle_uv_limits(const int xs[3], const int ys[3], int us[3], int vs[3], int perspective);
// Limits of a rectangle from (u0, v0) to the exclusive (u1, v1), either way round.
UvLimits rect_uv_limits(int u0, int v0, int u1, int v1);

// One corner of a textured triangle: position, texel coordinates and colour (0 to 1).
struct TexCorner {
    int x, y, u, v;
    float r, g, b;
};

// Splits the textured batch unless an opaque primitive joins an opaque batch of the same state,
// and makes room for three vertices (drawing, then syncing the GPU, when the ring is short).
void tex_admit(int semi);
// Appends one triangle (semi: mode or -1; limits: the caller's or null to work them out).
void gpu_textured_triangle(TexCorner c[3], u16 attr, int clut_x, int clut_y, int raw, int semi,
                           const UvLimits *limits);
// Two triangles from (x, y) to (x + w, y + h) with texels from (u0, v0) to the exclusive (u1, v1).
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y, u16 attr);

} // namespace vkr
