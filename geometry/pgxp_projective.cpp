// PGXP's switches on the renderer side and projective drawing: which of PGXP's users need it on,
// the projective scope of a render pass, native-wide projection correction and texture correction;
// and the drawing of a textured polygon from the projection records of its vertex words, either
// in a projective render pass or, in native-wide mode, when a vertex lies in front of the near
// limit or was clamped by the GTE.
#include "core/psx_cycles.h"
#include "geometry/gte_hooks.h"
#include "geometry/gte_precision.h"
#include "geometry/pgxp.h"
#include "geometry/precision_lookup.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "gpu/gpu.h"
#include "gpu/gpu_draw_state.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_widescreen.h"

namespace {

// Projective rendering as the render-pass layer asked for it, and the PGXP scope of a pass.
int s_render_projective;
int s_render_scope;
PgxpProjectiveScope s_render_pgxp_scope;

constexpr u32 kGouraud = 0x10, kQuad = 0x08, kSemiTransparent = 0x02, kRawTexture = 0x01;

bool textured_polygon(u32 op) { return (op & 0xE4u) == 0x24u; }

bool opengl_takes_projected_triangles()
{
    return gr_backend() == GR_OPENGL && hook_gl_renderer_projective_supported();
}

bool has_source_address() { return gp0_cmd_source_addr != -1; }

bool projective_mode()
{
    return s_render_projective && s_render_scope && g_psx_render_pass_active && opengl_takes_projected_triangles();
}

bool correction_mode()
{
    return pgxp_projection_tracking() && gpu_ws_native_wide_projection_correction(nullptr) && ws_mode == 2 &&
           !ws_native_43_frame() && !gpu_ws_present_native_43() && ws_nw_offset() >= 1 &&
           opengl_takes_projected_triangles();
}

// A vertex the GTE could not place: in front of the near limit, or clamped to the 11-bit edge.
bool needs_projection(const float rec[4], u32 word)
{
    s32 x = 0, y = 0;
    parse_vertex(word, &x, &y);
    return rec[2] < rec[3] || x == -1024 || x == 1023 || y == -1024 || y == 1023;
}

struct ProjectedPolygon {
    double vertex[4][8];
    int count;
    bool needed;
};

void fill_vertex(double out[8], const float rec[4], u32 colour, u32 texcoord)
{
    const double w = rec[2];
    out[0] = static_cast<double>(draw_offset_x) * w + rec[0];
    out[1] = static_cast<double>(draw_offset_y) * w + rec[1];
    out[2] = w;
    out[3] = static_cast<double>(texcoord & 0xFFu);
    out[4] = static_cast<double>((texcoord >> 8) & 0xFFu);
    out[5] = static_cast<double>(colour & 0xFFu) / 255.0;
    out[6] = static_cast<double>((colour >> 8) & 0xFFu) / 255.0;
    out[7] = static_cast<double>((colour >> 16) & 0xFFu) / 255.0;
}

const char *const kMissCounters[3] = {"vr.projective.miss0", "vr.projective.miss1", "vr.projective.miss2"};

// The projection records of every vertex word; false (after the miss counter in projective mode)
// when one is missing.
bool gather_vertices(u32 cmd, bool projective, ProjectedPolygon *p)
{
    const bool gouraud = cmd & (kGouraud << 24);
    const int stride = gouraud ? 3 : 2;
    const u32 source = static_cast<u32>(gp0_cmd_source_addr);
    p->count = (cmd & (kQuad << 24)) ? 4 : 3;
    p->needed = false;
    for (int n = 0; n < p->count; ++n) {
        const int index = 1 + n * stride;
        const u32 word = gp0_cmd_buf[index];
        float rec[4];
        if (!pgxp_load_projection(source + 4u * static_cast<u32>(index), word, rec)) {
            if (projective) hook_psx_mod_counter_add(kMissCounters[n < 2 ? n : 2], 1);
            return false;
        }
        p->needed = p->needed || needs_projection(rec, word);
        const u32 colour = gouraud ? gp0_cmd_buf[index - 1] : cmd;
        fill_vertex(p->vertex[n], rec, colour, gp0_cmd_buf[index + 1]);
    }
    return true;
}

// The texture page of the second texture-coordinate word, set as a GP0 polygon sets it.
u32 take_texture_page(u32 texcoord1)
{
    const u32 page = (texcoord1 >> 16) & 0x1FFu;
    texpage_x = page & 0xFu;
    texpage_y = (page >> 4) & 1u;
    semi_transparency = (page >> 5) & 3u;
    texpage_colors = (page >> 7) & 3u;
    return page;
}

void draw_polygon(u32 cmd, const ProjectedPolygon &p, int perspective)
{
    const bool gouraud = cmd & (kGouraud << 24);
    const int stride = gouraud ? 3 : 2;
    const u32 texcoord0 = gp0_cmd_buf[2], texcoord1 = gp0_cmd_buf[2 + stride];
    const u32 page = take_texture_page(texcoord1);
    const s32 clut_x = static_cast<s32>(((texcoord0 >> 16) & 0x3Fu) * 16u);
    const s32 clut_y = static_cast<s32>((texcoord0 >> 22) & 0x1FFu);
    const int raw = (cmd >> 24) & kRawTexture ? 1 : 0;
    const int semi = (cmd >> 24) & kSemiTransparent ? static_cast<int>(semi_transparency) : -1;
    hook_gl_renderer_draw_projected_triangle(p.vertex[0], p.vertex[1], p.vertex[2], page, clut_x, clut_y, raw,
                                             semi, perspective);
    if (p.count == 4)
        hook_gl_renderer_draw_projected_triangle(p.vertex[2], p.vertex[1], p.vertex[3], page, clut_x, clut_y, raw,
                                                 semi, perspective);
}

} // namespace

// ---- switches ----

void gpu_pgxp_rederive_enable(void)
{
    const bool wanted = gpu_texture_correction_enabled() || ws_precise_nclip_cfg ||
                        gpu_ws_native_wide_projection_correction(nullptr) || gte_geometry_correction_enabled();
    // A projective scope keeps PGXP on for its pass whatever the other users say.
    if (wanted) pgxp_set_enabled(1);
    else if (!s_render_scope) pgxp_set_enabled(0);
}

void gpu_texture_correction_set(int on)
{
    gpu_set_texture_correction(on);
    if (on) pgxp_set_enabled(1);
    else gpu_pgxp_rederive_enable();
}

u64 gpu_texture_correction_hits(void) { return static_cast<u64>(sw_perspective_triangle_count()); }

int gpu_render_projective_enabled(void)
{
    return s_render_projective && s_render_scope && g_psx_render_pass_active ? 1 : 0;
}

int gpu_render_projective_begin(void)
{
    if (!s_render_projective || s_render_scope) return 1;
    if (!pgxp_projective_scope_begin(&s_render_pgxp_scope)) return 0;
    s_render_scope = 1;
    return 1;
}

void gpu_render_projective_end(void)
{
    if (!s_render_scope) return;
    pgxp_projective_scope_end(&s_render_pgxp_scope);
    s_render_scope = 0;
    // The scope may have switched PGXP off behind a user that needs it.
    gpu_pgxp_rederive_enable();
}

void psx_mod_set_render_projective(int on)
{
    s_render_projective = on ? 1 : 0;
    pgxp_set_projection_tracking(s_render_projective || gpu_ws_native_wide_projection_correction(nullptr));
}

void psx_mod_set_native_wide_projection_correction(int on)
{
    gpu_set_native_wide_projection_correction(on);
    pgxp_set_projection_tracking(on || s_render_projective);
    gpu_pgxp_rederive_enable();
}

void psx_mod_set_native_wide_near_clip(void) {}

// ---- projective drawing ----

int native_wide_projective_draw(void)
{
    const u32 cmd = gp0_cmd_buf[0];
    if (!textured_polygon(cmd >> 24)) return 0;
    const bool projective = projective_mode();
    if (projective) {
        if (!has_source_address()) return 0;
        hook_psx_mod_counter_add("vr.projective.packet", 1);
    } else if (!correction_mode() || !has_source_address()) {
        return 0;
    }
    ProjectedPolygon p;
    if (!gather_vertices(cmd, projective, &p)) return 0;
    if (!projective && !p.needed) return 0;
    if (projective) hook_psx_mod_counter_add("vr.projective.draw", 1);
    draw_polygon(cmd, p, projective ? 1 : gpu_texture_correction_enabled());
    return 1;
}
