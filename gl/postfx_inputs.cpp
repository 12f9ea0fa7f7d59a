// The mask and depth inputs of the post-processing passes. A present notes the surface it drew
// from; the first stage that needs an input on that present builds it: a surface-size copy (the
// mask drawn through the surface's own stencil, or the depth buffer blitted), then mapped onto
// the viewport with the rows flipped (surface row 0 is the top, window row 0 the bottom).
#include "gl/postfx_inputs.h"

#include <math.h>

#include <algorithm>
#include <initializer_list>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_hiw.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_wide.h"
#include "gl/postfx.h"

namespace {

// A surface rectangle in texels with the framebuffer and depth-stencil renderbuffer it lies in.
struct MaskSource {
    int valid = 0;
    GLuint fbo = 0, rb = 0;
    int tex_w = 0, tex_h = 0; // texels
    int rect[4] = {0, 0, 0, 0}; // x0, y0, x1, y1
};
MaskSource s_mask_src, s_mask_ctr;
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;

struct Target {
    GLuint tex = 0, fbo = 0, rb = 0;
    int w = 0, h = 0;
};
enum { kSlotSource = 0, kSlotCentre = 1, kSlots = 2 };
Target s_smask[kSlots];  // R8 sharing the surface's depth-stencil renderbuffer
Target s_sdepth[kSlots]; // depth24-stencil8 copies of the surface's depth
Target s_mask;           // R8, the viewport
Target s_depth;          // R32F, the viewport
int s_mask_ok = 0, s_depth_ok = 0;
// The box of the mask's marks in mask texels (x0, y0, x1, y1; bottom row first), found when the mask
// was built (s_marks_box_ok), and the boxes it is the union of (source and centre, each as the
// renderer recorded them).
int s_marks_box[4] = {0, 0, 0, 0};
int s_marks_boxes[PFX_MARK_BOXES][4];
int s_marks_box_n = 0;
int s_marks_box_ok = 0;
u32 s_mask_build = 1;

GLuint s_const_prog = 0, s_map_prog = 0, s_depth_map_prog = 0;
int s_programs_tried = 0;
GLint s_const_v = -1;
struct MapUniforms {
    GLint tex = -1, src = -1, dst = -1;
};
MapUniforms s_map_u, s_depth_map_u;

const char kConstFragment[] = "#version 330\nuniform float u_v;\nout vec4 o;\nvoid main() { o = vec4(u_v); }\n";

#define PFX_MAP_HEAD                                                                                \
    "#version 330\nuniform sampler2D u_src_tex;\nuniform vec4 u_src;\nuniform vec4 u_dst;\nout vec4 o;\n" \
    "float fetch() {\n"                                                                             \
    "    vec2 f = gl_FragCoord.xy;\n"                                                               \
    "    float sx = u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);\n"           \
    "    float sy = u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z);\n"           \
    "    return texelFetch(u_src_tex, ivec2(sx, sy), 0).r;\n"                                       \
    "}\n"

const char kMapFragment[] = PFX_MAP_HEAD "void main() { o = vec4(fetch()); }\n";
// The inverse of the depth mapping under which 2d - 1 = 1 - 512 / (z + 256); the far plane and
// the depth 0.5 of 2D primitives give 0.
const char kDepthMapFragment[] = PFX_MAP_HEAD
    "void main() {\n"
    "    float d = fetch();\n"
    "    float z = d >= 0.999999 || abs(d - 0.5) < 1e-6 ? 0.0 : 256.0 / max(1.0 - d, 1e-6) - 256.0;\n"
    "    o = vec4(z, 0.0, 0.0, 1.0);\n"
    "}\n";

#undef PFX_MAP_HEAD

void load_map_uniforms(GLuint program, MapUniforms &u)
{
    u.tex = g_gl.GetUniformLocation(program, "u_src_tex");
    u.src = g_gl.GetUniformLocation(program, "u_src");
    u.dst = g_gl.GetUniformLocation(program, "u_dst");
}

bool programs_ready(bool depth)
{
    if (!s_programs_tried) {
        s_programs_tried = 1;
        const char *vertex = gl_present_vertex_source();
        s_const_prog = build_program_ex(vertex, kConstFragment, 0);
        s_map_prog = build_program_ex(vertex, kMapFragment, 0);
        s_depth_map_prog = build_program_ex(vertex, kDepthMapFragment, 0);
        if (s_const_prog) s_const_v = g_gl.GetUniformLocation(s_const_prog, "u_v");
        if (s_map_prog) load_map_uniforms(s_map_prog, s_map_u);
        if (s_depth_map_prog) load_map_uniforms(s_depth_map_prog, s_depth_map_u);
    }
    return depth ? s_depth_map_prog != 0 : s_const_prog != 0 && s_map_prog != 0;
}

void delete_target(Target &t)
{
    if (s_ctx) {
        if (t.fbo) g_gl.DeleteFramebuffers(1, &t.fbo);
        if (t.tex) g_gl.DeleteTextures(1, &t.tex);
    }
    t = Target{};
}

void tex_image(GLuint tex, GLint internal, GLenum format, GLenum type, int w, int h)
{
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

// A viewport-size colour target; true when it was (re)made (or could not be).
bool viewport_target(Target &t, GLint internal, GLenum format, GLenum type, int w, int h)
{
    if (t.fbo && t.w == w && t.h == h) return false;
    delete_target(t);
    g_gl.GenTextures(1, &t.tex);
    tex_image(t.tex, internal, format, type, w, h);
    if (!make_fbo(&t.fbo, t.tex, 0)) {
        delete_target(t);
        return true;
    }
    t.w = w;
    t.h = h;
    return true;
}

void draw_triangle()
{
    g_gl.BindVertexArray(s_present_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
}

void draw_const(float value)
{
    g_gl.UseProgram(s_const_prog);
    g_gl.Uniform1f(s_const_v, value);
    draw_triangle();
}

// The surface-size R8 target of a slot, sharing the surface's depth-stencil renderbuffer.
bool surf_mask_target(int slot, const MaskSource &src)
{
    Target &t = s_smask[slot];
    if (t.fbo && t.rb == src.rb && t.w == src.tex_w && t.h == src.tex_h) return true;
    delete_target(t);
    g_gl.GenTextures(1, &t.tex);
    tex_image(t.tex, GL_R8, GL_RED, GL_UNSIGNED_BYTE, src.tex_w, src.tex_h);
    if (!make_fbo(&t.fbo, t.tex, src.rb)) {
        delete_target(t);
        return false;
    }
    t.rb = src.rb;
    t.w = src.tex_w;
    t.h = src.tex_h;
    return true;
}

// Draws value over rectangle at (x0, y0, x1, y1) of the slot's target; marks_only: only where
// stencil bit 1 is set.
void surf_mask_draw(int slot, const int at[4], float value, bool marks_only)
{
    const Target &t = s_smask[slot];
    gl_bind_fb(GL_FRAMEBUFFER, t.fbo);
    g_gl.Viewport(0, 0, t.w, t.h);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(at[0], at[1], at[2] - at[0], at[3] - at[1]);
    if (marks_only) {
        g_gl.Enable(GL_STENCIL_TEST);
        g_gl.StencilFunc(GL_EQUAL, 2, 2);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }
    draw_const(value);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
}

// A depth24-stencil8 copy of the source framebuffer's depth.
bool pfx_surf_depth(int slot, const MaskSource &src)
{
    Target &t = s_sdepth[slot];
    if (!t.fbo || t.w != src.tex_w || t.h != src.tex_h) {
        delete_target(t);
        g_gl.GenTextures(1, &t.tex);
        tex_image(t.tex, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, src.tex_w, src.tex_h);
        g_gl.GenFramebuffers(1, &t.fbo);
        gl_bind_fb(GL_FRAMEBUFFER, t.fbo);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, t.tex, 0);
        const GLenum status = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            delete_target(t);
            return false;
        }
        t.w = src.tex_w;
        t.h = src.tex_h;
    }
    gl_bind_fb(GL_READ_FRAMEBUFFER, src.fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, t.fbo);
    g_gl.BlitFramebuffer(0, 0, t.w, t.h, 0, 0, t.w, t.h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    return true;
}

// Draws the surface copy's rectangle over viewport columns x0 .. x1 of the map target.
void map_columns(GLuint program, const MapUniforms &u, GLuint from, const MaskSource &src, const Target &to, int x0,
                 int x1)
{
    gl_bind_fb(GL_FRAMEBUFFER, to.fbo);
    g_gl.Viewport(x0, 0, x1 - x0, to.h);
    g_gl.UseProgram(program);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, from);
    g_gl.Uniform1i(u.tex, 0);
    g_gl.Uniform4f(u.src, static_cast<float>(src.rect[0]), static_cast<float>(src.rect[1]),
                   static_cast<float>(src.rect[2]), static_cast<float>(src.rect[3]));
    g_gl.Uniform4f(u.dst, static_cast<float>(x0), static_cast<float>(x1 - x0), static_cast<float>(to.h), 0.0f);
    draw_triangle();
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

// The centre's columns of a viewport w wide; empty when the fractions give none.
void centre_columns(int w, int *x0, int *x1)
{
    *x0 = static_cast<int>(lroundf(static_cast<float>(w) * s_mask_ctr_x0));
    *x1 = static_cast<int>(lroundf(static_cast<float>(w) * s_mask_ctr_x1));
}

// The centre's columns of the map target when a centre is noted and they are not empty.
bool centre_span(const Target &to, int *x0, int *x1)
{
    if (!s_mask_ctr.valid) return false;
    centre_columns(to.w, x0, x1);
    return *x1 > *x0;
}

// The boxes, relative to the source rectangle, of the copy texels that may be marked: the CPU's
// record of the renderbuffer's marks cut to the rectangle; their count (0 when none can be) and
// their union in box. With the limits off the whole rectangle is read.
int copy_marks_boxes(const MaskSource &src, int boxes[][4], int box[4])
{
    int recorded[MARK_BOX_MAX_BOXES][4];
    int n = 1;
    std::copy(src.rect, src.rect + 4, recorded[0]);
    if (s_pfx_limit_on) n = mark_box_list(src.rb, recorded);
    int kept = 0;
    box[0] = box[1] = box[2] = box[3] = 0;
    for (int i = 0; i < n; ++i) {
        const int *b = recorded[i];
        int *c = boxes[kept];
        c[0] = std::max(b[0], src.rect[0]) - src.rect[0];
        c[1] = std::max(b[1], src.rect[1]) - src.rect[1];
        c[2] = std::min(b[2], src.rect[2]) - src.rect[0];
        c[3] = std::min(b[3], src.rect[3]) - src.rect[1];
        if (c[2] <= c[0] || c[3] <= c[1]) continue;
        mark_box_union(box, c);
        ++kept;
    }
    return kept;
}

// Adds to the mask's boxes the map pixels of columns x0 .. x1 of a mask h tall that can show the
// marked copy texels: the map's pixel at column c shows copy column floor((c + 0.5 - x0) sw /
// (x1 - x0)) and row floor((h - r - 0.5) sh / h), inverted here and widened by a pixel each way
// against rounding. With the list full the last box takes in the rest.
void add_mapped_box(const MaskSource &src, const int copy[4], int x0, int x1, int h)
{
    const double sw = src.rect[2] - src.rect[0], sh = src.rect[3] - src.rect[1];
    const double cols = x1 - x0;
    const int left = std::max(x0, x0 + static_cast<int>(floor(copy[0] * cols / sw)) - 1);
    const int right = std::min(x1, x0 + static_cast<int>(ceil(copy[2] * cols / sw)) + 1);
    const int bottom = std::max(0, static_cast<int>(floor(h - copy[3] * h / sh)) - 1);
    const int top = std::min(h, static_cast<int>(ceil(h - copy[1] * h / sh)) + 1);
    const int mapped[4] = {left, bottom, right, top};
    mark_box_union(s_marks_box, mapped);
    if (s_marks_box_n < PFX_MARK_BOXES)
        std::copy(mapped, mapped + 4, s_marks_boxes[s_marks_box_n++]);
    else
        mark_box_union(s_marks_boxes[PFX_MARK_BOXES - 1], mapped);
}

void add_mapped_boxes(const MaskSource &src, const int copies[][4], int n, int x0, int x1, int h)
{
    for (int i = 0; i < n; ++i) add_mapped_box(src, copies[i], x0, x1, h);
}

// A slot's copy: 0 over its whole rectangle (the map may read any of it), then 1 where marked
// within the marks' box.
void mark_copy(int slot, const MaskSource &src, bool marked, const int copy[4])
{
    surf_mask_draw(slot, src.rect, 0.0f, false);
    if (!marked) return;
    const int at[4] = {src.rect[0] + copy[0], src.rect[1] + copy[1], src.rect[0] + copy[2], src.rect[1] + copy[3]};
    surf_mask_draw(slot, at, 1.0f, true);
}

// The mask from the noted sources: each surface copy is 0 over its rectangle, then 1 where marked;
// the source is mapped over the whole width, the centre over its columns. Where the CPU knows no
// mark can be, the mask is 0 without reading the surface: with none anywhere no copy is drawn,
// else the map is drawn only over the box of map pixels that can show a mark.
void build_mask_from_sources(const Target &to)
{
    if (++s_mask_build == 0) s_mask_build = 1;
    s_marks_box[0] = s_marks_box[1] = s_marks_box[2] = s_marks_box[3] = 0;
    s_marks_box_n = 0;
    s_marks_box_ok = 1;
    gl_bind_fb(GL_FRAMEBUFFER, to.fbo);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    int x0 = 0, x1 = 0;
    const bool centre = centre_span(to, &x0, &x1);
    int copy[4], ctr_copy[4];
    int copies[MARK_BOX_MAX_BOXES][4], ctr_copies[MARK_BOX_MAX_BOXES][4];
    const int n = copy_marks_boxes(s_mask_src, copies, copy);
    const int ctr_n = centre ? copy_marks_boxes(s_mask_ctr, ctr_copies, ctr_copy) : 0;
    const bool marked = n > 0, ctr_marked = ctr_n > 0;
    add_mapped_boxes(s_mask_src, copies, n, 0, to.w, to.h);
    add_mapped_boxes(s_mask_ctr, ctr_copies, ctr_n, x0, x1, to.h);
    const int *b = s_marks_box;
    if (b[2] <= b[0] || b[3] <= b[1]) return;
    if (!surf_mask_target(kSlotSource, s_mask_src)) return;
    const bool ctr_ready = centre && surf_mask_target(kSlotCentre, s_mask_ctr);
    mark_copy(kSlotSource, s_mask_src, marked, copy);
    if (ctr_ready) mark_copy(kSlotCentre, s_mask_ctr, ctr_marked, ctr_copy);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(b[0], b[1], b[2] - b[0], b[3] - b[1]);
    map_columns(s_map_prog, s_map_u, s_smask[kSlotSource].tex, s_mask_src, to, 0, to.w);
    if (ctr_ready) map_columns(s_map_prog, s_map_u, s_smask[kSlotCentre].tex, s_mask_ctr, to, x0, x1);
    g_gl.Disable(GL_SCISSOR_TEST);
}

// The depth map from the noted sources: the source over the whole width, the centre over its
// columns.
void build_depth_from_sources(const Target &to)
{
    if (!pfx_surf_depth(kSlotSource, s_mask_src)) return;
    map_columns(s_depth_map_prog, s_depth_map_u, s_sdepth[kSlotSource].tex, s_mask_src, to, 0, to.w);
    int x0 = 0, x1 = 0;
    if (centre_span(to, &x0, &x1) && pfx_surf_depth(kSlotCentre, s_mask_ctr))
        map_columns(s_depth_map_prog, s_depth_map_u, s_sdepth[kSlotCentre].tex, s_mask_ctr, to, x0, x1);
}

GLuint renderbuffer_of(GLuint fbo)
{
    if (fbo == s_hr_fbo) return s_hr_rb;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_t[i].framebuffer == fbo) return s_hiw_t[i].renderbuffer;
    for (int i = 0; i < GL_WIDE_SLOTS; ++i)
        if (s_wide_fbo[i] && s_wide_fbo[i] == fbo) return s_wide_rb[i];
    return 0;
}

// The rectangle in texels: each native edge scaled by the texture's real size over its native
// size, rounded to nearest.
bool pfx_rect_px(GLuint tex, int x, int y, int w, int h, float tex_w, float tex_h, MaskSource *out)
{
    GLint real_w = 0, real_h = 0;
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    g_gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &real_w);
    g_gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &real_h);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    if (real_w <= 0 || real_h <= 0) return false;
    const float sx = static_cast<float>(real_w) / tex_w;
    const float sy = static_cast<float>(real_h) / tex_h;
    out->rect[0] = static_cast<int>(lroundf(static_cast<float>(x) * sx));
    out->rect[1] = static_cast<int>(lroundf(static_cast<float>(y) * sy));
    out->rect[2] = static_cast<int>(lroundf(static_cast<float>(x + w) * sx));
    out->rect[3] = static_cast<int>(lroundf(static_cast<float>(y + h) * sy));
    out->tex_w = real_w;
    out->tex_h = real_h;
    return true;
}

bool note(MaskSource &out, GLuint fbo, GLuint tex, int x, int y, int w, int h, float tex_w, float tex_h)
{
    out = MaskSource{};
    if (!(s_bcls_on || s_pfx_depth_on) || !s_ctx || !fbo || !tex || !(tex_w > 0.0f) || !(tex_h > 0.0f)) return false;
    const GLuint rb = renderbuffer_of(fbo);
    if (!rb || !pfx_rect_px(tex, x, y, w, h, tex_w, tex_h, &out)) return false;
    out.fbo = fbo;
    out.rb = rb;
    out.valid = 1;
    return true;
}

} // namespace

extern "C" {

void postfx_note_source(u32 fbo, u32 tex, int x, int y, int w, int h, float tex_w, float tex_h)
{
    pfx_forget_sources();
    note(s_mask_src, fbo, tex, x, y, w, h, tex_w, tex_h);
}

void postfx_note_centre(int x, int y, int w, int h, float tex_w, float tex_h, float x0, float x1)
{
    if (!note(s_mask_ctr, s_hr_fbo, s_hr_tex, x, y, w, h, tex_w, tex_h)) return;
    s_mask_ctr_x0 = x0;
    s_mask_ctr_x1 = x1;
}

int pfx_build_mask(int native, int w, int h)
{
    if (!programs_ready(false)) return 0;
    if (viewport_target(s_mask, GL_R8, GL_RED, GL_UNSIGNED_BYTE, w, h)) s_mask_ok = s_marks_box_ok = 0;
    if (!s_mask.fbo) return 0;
    if (native && s_mask_src.valid) {
        s_marks_box_ok = 0;
        build_mask_from_sources(s_mask);
        s_mask_ok = 1;
    }
    return s_mask_ok;
}

int pfx_build_depth(int native, int w, int h)
{
    if (!programs_ready(true)) return 0;
    if (viewport_target(s_depth, GL_R32F, GL_RED, GL_FLOAT, w, h)) s_depth_ok = 0;
    if (!s_depth.fbo) return 0;
    if (native && s_mask_src.valid) {
        build_depth_from_sources(s_depth);
        s_depth_ok = 1;
    }
    return s_depth_ok;
}

u32 pfx_mask_texture(void) { return s_mask.tex; }

u32 pfx_mask_build(void) { return s_mask_build; }

int pfx_mask_marks_box(int box[4])
{
    if (!s_mask_ok || !s_marks_box_ok) return 0;
    std::copy(s_marks_box, s_marks_box + 4, box);
    return 1;
}

int pfx_mask_marks_boxes(int boxes[][4])
{
    if (!s_mask_ok || !s_marks_box_ok) return -1;
    for (int i = 0; i < s_marks_box_n; ++i) std::copy(s_marks_boxes[i], s_marks_boxes[i] + 4, boxes[i]);
    return s_marks_box_n;
}
u32 pfx_depth_texture(void) { return s_depth.tex; }

void pfx_forget_sources(void)
{
    s_mask_src = MaskSource{};
    s_mask_ctr = MaskSource{};
    s_mask_ctr_x0 = s_mask_ctr_x1 = 0.0f;
}

void pfx_inputs_release_gl(void)
{
    for (int i = 0; i < kSlots; ++i) {
        delete_target(s_smask[i]);
        delete_target(s_sdepth[i]);
    }
    delete_target(s_mask);
    delete_target(s_depth);
    s_mask_ok = s_depth_ok = s_marks_box_ok = 0;
    mark_box_reset();
    if (s_ctx && g_gl.DeleteProgram) {
        for (GLuint program : {s_const_prog, s_map_prog, s_depth_map_prog})
            if (program) g_gl.DeleteProgram(program);
    }
    s_const_prog = s_map_prog = s_depth_map_prog = 0;
    s_programs_tried = 0;
    pfx_forget_sources();
}

} // extern "C"
