// Projected triangles (native widescreen drawing, frame generation): vertices in clip space are
// clipped against the plane w = 1 and the draw area, then the polygon goes through the textured
// path one fan triangle at a time with sub-pixel positions and, when asked, perspective weights.
#include "gl/gl_projected.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_geometry.h"
#include "gl/gl_render_state.h"
#include "gl/gl_textured.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"

namespace {

// The three colour channels are read as kR + k, so they fill slots 5 to 7 and a vertex is eight
// doubles. X and Y are still multiplied by W, while U and V are plain texel values that are never
// divided by it.
enum { kX = 0, kY = 1, kW = 2, kU = 3, kV = 4, kR = 5 };

// Signed distance of a vertex to plane p (inside when >= 0).
double plane_distance(const double *v, int plane, const double bounds[4])
{
    // The bounds are multiplied by W instead of dividing X and Y by it, so the test needs no
    // division and holds for vertices at or behind the eye. With X = 50, W = 2 and a left bound of
    // -1 the distance is 50 + 2 = 52, which is inside. The distances are linear in the vertex,
    // which is what lets clip_plane interpolate with them.
    switch (plane) {
    case 0: return v[kW] - 1.0;
    case 1: return v[kX] - bounds[0] * v[kW];
    case 2: return bounds[1] * v[kW] - v[kX];
    case 3: return v[kY] - bounds[2] * v[kW];
    default: return bounds[3] * v[kW] - v[kY];
    }
}

// One plane of Sutherland-Hodgman: the polygon's part inside the plane.
void clip_plane(const GlProjPolygon &in, int plane, const double bounds[4], GlProjPolygon &out)
{
    // Writes out while still reading in, so the two must be different polygons. Each edge emits
    // its start vertex if that is inside, then the crossing point if its ends lie on different
    // sides, which keeps the vertices in order around the polygon.
    out.n = 0;
    for (int i = 0; i < in.n; ++i) {
        const double *a = in.v[i];
        const double *b = in.v[(i + 1) % in.n];
        const double da = plane_distance(a, plane, bounds);
        const double db = plane_distance(b, plane, bounds);
        if (da >= 0.0 && out.n < GL_PROJ_MAX_VERTS) std::memcpy(out.v[out.n++], a, sizeof in.v[0]);
        if ((da >= 0.0) != (db >= 0.0) && out.n < GL_PROJ_MAX_VERTS) {
            // The ends are on different sides here, so da - db cannot be zero. With da = 3 and db
            // = -1, t is 0.75 and the new vertex lies three quarters of the way from a to b. All
            // eight values are interpolated alike, before any division by W.
            const double t = da / (da - db);
            for (int k = 0; k < 8; ++k) out.v[out.n][k] = a[k] + (b[k] - a[k]) * t;
            ++out.n;
        }
    }
}

// Whether the emulation thread of a threaded renderer is asking (it sees the recorded state).
bool asking_from_emulation_thread(void) { return rt_running() && !rt_on_render_thread() && !rt_held(); }

// Reads the recorded copy of the state, which is the one the emulation thread has been building.
// Callers on the render thread, or without a running one, get false.
bool wide_surface_current(void)
{
    // Only the recorded wide state exists so far: the direct path draws no wide surfaces.
    return asking_from_emulation_thread() && rth_mirror()->target_flag;
}

// Hands one triangle to the textured path through its shared per-triangle state, which must be
// filled before the call. The vertices must already be clipped to W >= 1, as the division by W
// relies on it.
void draw_fan_triangle(const double *a, const double *b, const double *c, const int limits[4], u32 page,
                       s32 clut_x, s32 clut_y, int raw, int semi, int perspective)
{
    const double *v[3] = {a, b, c};
    int xs[3], ys[3], us[3], vs[3];
    float colours[9];
    for (int i = 0; i < 3; ++i) {
        const double inv_w = 1.0 / v[i][kW];
        s_pc_x[i] = static_cast<float>(v[i][kX] * inv_w);
        s_pc_y[i] = static_cast<float>(v[i][kY] * inv_w);
        // Floor rather than a plain cast, because the bounds let positions go below zero: -0.5
        // must become -1, where a cast would give 0.
        xs[i] = static_cast<int>(std::floor(s_pc_x[i]));
        ys[i] = static_cast<int>(std::floor(s_pc_y[i]));
        s_pq[i] = static_cast<float>(inv_w);
        s_projected_u[i] = static_cast<float>(v[i][kU]);
        s_projected_v[i] = static_cast<float>(v[i][kV]);
        us[i] = static_cast<int>(std::floor(v[i][kU]));
        vs[i] = static_cast<int>(std::floor(v[i][kV]));
        for (int k = 0; k < 3; ++k) colours[3 * i + k] = static_cast<float>(v[i][kR + k]);
    }
    // The flags are raised again for each fan triangle. Depth is switched off so that values set
    // for another triangle are not paired with these corners.
    s_pc_valid = 1;
    s_pq_valid = perspective ? 1 : 0;
    s_projected_uv_valid = 1;
    s_pz_valid = 0;
    gpu_textured_triangle(xs, ys, us, vs, colours, static_cast<u16>(page), static_cast<u16>(clut_x),
                          static_cast<u16>(clut_y), raw, semi, limits);
}

} // namespace

extern "C" {

void proj_clip_bounds(double bounds[4])
{
    bounds[0] = s_area_x1 - 1.0;
    bounds[1] = s_area_x2 + 2.0;
    bounds[2] = s_area_y1 - 1.0;
    bounds[3] = s_area_y2 + 1.0;
}

// Passes the polygon through the five planes, with b as the output of each pass and a as the input
// of the next. The W plane comes first, so the other four only see vertices in front of the eye. A
// convex polygon gains at most one vertex per plane, hence 3 + 5 = 8.
int proj_clip_triangle(const double *v0, const double *v1, const double *v2, const double bounds[4],
                       GlProjPolygon *out)
{
    GlProjPolygon a{};
    GlProjPolygon b{};
    std::memcpy(a.v[0], v0, sizeof a.v[0]);
    std::memcpy(a.v[1], v1, sizeof a.v[0]);
    std::memcpy(a.v[2], v2, sizeof a.v[0]);
    a.n = 3;
    for (int plane = 0; plane < 5; ++plane) {
        clip_plane(a, plane, bounds, b);
        a = b;
        if (a.n == 0) break;
    }
    *out = a;
    return a.n;
}

// During an active pass only the rasteriser state counts. Otherwise the answer can be 1 only for
// the emulation thread with a wide surface recorded, and only while none of the three flags below
// is set.
int gl_renderer_projective_supported(void)
{
    if (s_pass_active) return s_raster_ok ? 1 : 0;
    if (!s_raster_ok || !wide_surface_current()) return 0;
    return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up ? 0 : 1;
}

void gl_renderer_draw_projected_triangle(const double v0[8], const double v1[8], const double v2[8], u32 page,
                                         s32 clut_x, s32 clut_y, int raw_texture, int semi_mode, int perspective)
{
    if (rth_recording_allowed() && rth_record_mode()) {
        if (rth_record_projected_triangle(v0, v1, v2, page, clut_x, clut_y, raw_texture, semi_mode, perspective))
            return;
        // The record was not accepted, so the triangle is drawn directly below after this call.
        rt_acquire("projected_oversize");
    }
    if (!s_raster_ok) return;
    double bounds[4];
    proj_clip_bounds(bounds);
    GlProjPolygon polygon;
    if (proj_clip_triangle(v0, v1, v2, bounds, &polygon) < 3) return;
    const double *input[3] = {v0, v1, v2};
    // The texel limits come from the whole input triangle, not the clipped one, so every fan
    // triangle gets the same limits wherever the cuts fall.
    double lo_u = v0[kU], hi_u = v0[kU], lo_v = v0[kV], hi_v = v0[kV];
    for (const double *v : input) {
        lo_u = std::min(lo_u, v[kU]), hi_u = std::max(hi_u, v[kU]);
        lo_v = std::min(lo_v, v[kV]), hi_v = std::max(hi_v, v[kV]);
    }
    const int limits[4] = {static_cast<int>(lo_u), static_cast<int>(lo_v), static_cast<int>(hi_u),
                           static_cast<int>(hi_v)};
    // Runs once for the whole fan, and only after clipping has shown that something is left to
    // draw.
    prim_before_draw();
    // A clipped polygon is convex, so a fan from vertex 0 covers it: five vertices give 0-1-2,
    // 0-2-3 and 0-3-4.
    for (int i = 1; i + 1 < polygon.n; ++i)
        draw_fan_triangle(polygon.v[0], polygon.v[i], polygon.v[i + 1], limits, page, clut_x, clut_y,
                          raw_texture ? 1 : 0, semi_mode, perspective);
    // Drops the per-triangle flags raised for the fan, so the next ordinary triangle does not pick
    // up these positions and weights.
    render_state_consume_triangle();
}

} // extern "C"
