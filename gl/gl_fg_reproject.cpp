// Reprojection of a generated frame: the real picture of the newer frame (and, when at hand, the
// older one) warped through each view's camera motion by the per-pixel depth its labels give,
// nearer picture first with the other filling its holes, then the kept and HUD pixels composited.
// Moving objects and HUD parts are left for the replay to redraw. Every GL setting changed here is
// put back whether the frame was warped or fell back.
#include <algorithm>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_fg_rp.h"
#include "gl/gl_rth.h"

namespace {

// A pass here binds at most three textures (composite: picture, labels, previous picture), so
// units 0 to 2 are what save_gl and restore_gl cover. kViews must agree with the 16 floats of
// GlRpScene::calib, four per view.
constexpr int kViews = 4, kUnits = 3;
// f counts from the older frame to the newer one. From 0.999 on the older labels are not asked
// for; up to 0.001 the newer picture is not used to fill holes.
constexpr double kNearlyOlder = 0.001, kNearlyNewer = 0.999;
// Must agree with the doubled size labels_for gives the buffers and with the scale the label
// vertices are made at.
constexpr float kLabelTexelsPerPixel = 2.0f;

struct SavedGl {
    GLint viewport[4], scissor_box[4];
    GLboolean scissor, blend, stencil, depth, depth_mask;
    GLint depth_func, program, vao, active, bound[kUnits];
    GLint stencil_func, stencil_ref, stencil_value_mask, stencil_fail, stencil_zfail, stencil_zpass, stencil_write;
    GLfloat clear_colour[4];
};

SavedGl save_gl()
{
    SavedGl s{};
    g_gl.GetIntegerv(GL_VIEWPORT, s.viewport);
    g_gl.GetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
    s.scissor = g_gl.IsEnabled(GL_SCISSOR_TEST);
    s.blend = g_gl.IsEnabled(GL_BLEND);
    s.stencil = g_gl.IsEnabled(GL_STENCIL_TEST);
    s.depth = g_gl.IsEnabled(GL_DEPTH_TEST);
    GLint mask = 0;
    g_gl.GetIntegerv(GL_DEPTH_WRITEMASK, &mask);
    s.depth_mask = mask ? GL_TRUE : GL_FALSE;
    g_gl.GetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
    g_gl.GetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    g_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    g_gl.GetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
    // Selecting units changes GL_ACTIVE_TEXTURE, so the caller's active unit has to be read before
    // this loop.
    for (int unit = 0; unit < kUnits; ++unit) {
        g_gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound[unit]);
    }
    g_gl.GetIntegerv(GL_STENCIL_FUNC, &s.stencil_func);
    g_gl.GetIntegerv(GL_STENCIL_REF, &s.stencil_ref);
    g_gl.GetIntegerv(GL_STENCIL_VALUE_MASK, &s.stencil_value_mask);
    g_gl.GetIntegerv(GL_STENCIL_FAIL, &s.stencil_fail);
    g_gl.GetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s.stencil_zfail);
    g_gl.GetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s.stencil_zpass);
    g_gl.GetIntegerv(GL_STENCIL_WRITEMASK, &s.stencil_write);
    g_gl.GetFloatv(GL_COLOR_CLEAR_VALUE, s.clear_colour);
    return s;
}

void restore_gl(const SavedGl &s)
{
    for (int unit = kUnits - 1; unit >= 0; --unit) {
        g_gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.bound[unit]));
    }
    // Comes after the bindings, because rebinding each texture had to select its unit.
    g_gl.ActiveTexture(static_cast<GLenum>(s.active));
    g_gl.UseProgram(static_cast<GLuint>(s.program));
    g_gl.BindVertexArray(static_cast<GLuint>(s.vao));
    // The framebuffer binding is not part of SavedGl: whatever was bound on entry, s_hr_fbo is
    // bound on return.
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Viewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    g_gl.Scissor(s.scissor_box[0], s.scissor_box[1], s.scissor_box[2], s.scissor_box[3]);
    gl_set_enabled(GL_SCISSOR_TEST, s.scissor);
    gl_set_enabled(GL_BLEND, s.blend);
    gl_set_enabled(GL_STENCIL_TEST, s.stencil);
    gl_set_enabled(GL_DEPTH_TEST, s.depth);
    g_gl.DepthMask(s.depth_mask);
    g_gl.DepthFunc(static_cast<GLenum>(s.depth_func));
    g_gl.StencilFunc(static_cast<GLenum>(s.stencil_func), s.stencil_ref, static_cast<GLuint>(s.stencil_value_mask));
    g_gl.StencilOp(static_cast<GLenum>(s.stencil_fail), static_cast<GLenum>(s.stencil_zfail),
                   static_cast<GLenum>(s.stencil_zpass));
    g_gl.StencilMask(static_cast<GLuint>(s.stencil_write));
    g_gl.ClearColor(s.clear_colour[0], s.clear_colour[1], s.clear_colour[2], s.clear_colour[3]);
}

// The call's arguments and what it found.
struct Job {
    const FgList *src, *other;
    GLuint target;
    // Native pixels, except scale, which turns them into target pixels wherever the target is
    // addressed.
    s32 x, y0, w, rows, offset, scale;
    double f;
    // Looked up by run. older_scene may stay null, and the newer picture is then used alone.
    const GlFgScene *src_scene, *older_scene;
    GlRpScene sc;
};

s32 list_index(const FgList *l)
{
    const std::ptrdiff_t i = l - s_fg.lists;
    return i >= 0 && i < GL_FG_LISTS ? static_cast<s32>(i) : -1;
}

// The kept copy of a list's real picture, or null. Scale and size must match too: a 320 x 240 job
// at scale 4 accepts just a 1280 x 960 copy, so a picture kept before a size change is passed over
// and not stretched.
const GlFgScene *scene_of(const FgList *l, const Job &j)
{
    const s32 index = l ? list_index(l) : -1;
    if (index < 0) return nullptr;
    for (const GlFgScene &s : s_fg.scenes)
        if (s.fbo && s.list == index && s.scale == j.scale && s.w == j.w * j.scale && s.h == j.rows * j.scale)
            return &s;
    return nullptr;
}

// Packs list, presented frame count and width into one number: list 1 at frame 10 and width 320
// gives (1 + 10 * GL_FG_LISTS) * 1024 + 320. run refuses a width of 0 and has found the list's
// scene by now, so the key does not come out as the 0 that marks an empty buffer.
u64 label_key(const FgList *l, s32 width)
{
    const u64 frames = s_fg.real_presented.load(std::memory_order_relaxed);
    return (static_cast<u64>(list_index(l)) + frames * GL_FG_LISTS) * 1024u + static_cast<u64>(width);
}

// The labels of one list, drawn unless the buffer already holds them for this guest frame.
bool labels_for(const Job &j, GlRpLabelBuffer &buffer, bool older)
{
    const s32 lw = j.w * 2, lh = j.rows * 2;
    const u64 key = label_key(older ? j.other : j.src, j.w);
    // Labels do not depend on f, so another generated frame of the same pair can reuse them. The
    // height is compared here because the key leaves it out.
    if (buffer.fbo && buffer.key == key && buffer.w == lw && buffer.h == lh) return true;
    u32 count = 0;
    const int built = older ? rp_older_labels(&j.sc, &count) : rp_source_labels(&j.sc, &count);
    // Cleared before drawing, so that a failure part way cannot leave a key that vouches for
    // contents the buffer no longer has.
    buffer.key = 0;
    if (!built || !rp_draw_labels(&buffer, count, lw, lh)) return false;
    buffer.key = key;
    s_fg.rp_zn = count;
    return true;
}

// Fills m with three vec4 rows per view, each a rotation row followed by its translation. Row 1 of
// view 2 starts at float 4 * (3 * 2 + 1) = 28.
void matrices(const Job &j, bool older, float m[4 * 3 * kViews])
{
    const float f = static_cast<float>(j.f);
    for (u32 v = 0; v < kViews; ++v) {
        float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 0};
        const int ok = older ? fg_view_affine_older(j.sc.fit, v, r, t, f) : fg_view_affine(j.sc.fit, v, r, t, f);
        // A view without a usable motion gets the identity, which leaves its points where they
        // are. Both arrays are set again in case the call wrote part of them.
        if (!ok) {
            const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            std::memcpy(r, identity, sizeof r);
            t[0] = t[1] = t[2] = 0.0f;
        }
        for (int row = 0; row < 3; ++row) {
            float *out = m + 4 * (3 * v + row);
            out[0] = r[3 * row], out[1] = r[3 * row + 1], out[2] = r[3 * row + 2], out[3] = t[row];
        }
    }
}

void bind_unit(int unit, GLuint tex)
{
    g_gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
}

// One picture warped into the target; stencil 1 marks where it landed, or only stencil 0 is drawn.
void warp(const Job &j, const GlFgScene &picture, const GlRpLabelBuffer &labels, bool older, bool fill_only)
{
    const GlRpWarpUniforms &u = s_rp.warp_u;
    float m[4 * 3 * kViews];
    matrices(j, older, m);
    g_gl.UseProgram(s_rp.warp_prog);
    bind_unit(0, picture.tex);
    bind_unit(1, labels.tex);
    g_gl.Uniform1i(u.src, 0);
    g_gl.Uniform1i(u.z, 1);
    g_gl.Uniform2f(u.zsize, static_cast<float>(labels.w), static_cast<float>(labels.h));
    g_gl.Uniform1f(u.zs, kLabelTexelsPerPixel);
    // The grid has one cell per native pixel and so one more corner each way: 320 x 240 cells have
    // 321 x 241 corners.
    g_gl.Uniform2f(u.grid, static_cast<float>(j.w + 1), static_cast<float>(j.rows + 1));
    g_gl.Uniform2f(u.size, static_cast<float>(j.w), static_cast<float>(j.rows));
    g_gl.Uniform2f(u.ox, static_cast<float>(j.offset), 0.0f);
    g_gl.Uniform4fv(u.view, kViews, j.sc.calib);
    g_gl.Uniform4fv(u.m, 3 * kViews, m);
    g_gl.Uniform2f(u.srcorg, 0.0f, 0.0f);
    g_gl.Uniform1f(u.s, static_cast<float>(j.scale));
    g_gl.Uniform1i(u.dbg, s_rp.debug);
    g_gl.Uniform1f(u.dbias, 0.0f);
    // The first picture writes 1 wherever it lands. The filling picture passes only where the
    // stencil is still 0 and keeps it at 0, so its own overlapping surfaces are settled by the
    // depth test. With the stencil test disabled, neither setting has an effect.
    g_gl.StencilFunc(fill_only ? GL_EQUAL : GL_ALWAYS, fill_only ? 0 : 1, 0xFF);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, fill_only ? GL_KEEP : GL_REPLACE);
    g_gl.BindVertexArray(s_rp.grid_vao);
    // Six indices per cell, 460,800 for 320 x 240. The index buffer must have been made by
    // rp_warp_grid for this same size, as run does first.
    g_gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(j.w) * j.rows * 6, GL_UNSIGNED_INT, nullptr);
}

void composite(const Job &j, bool older_base, bool has_older_labels)
{
    const GlRpCompositeUniforms &u = s_rp.composite_u;
    const GlFgScene &base = older_base ? *j.older_scene : *j.src_scene;
    const GlRpLabelBuffer &labels = s_rp.labels[older_base ? 1 : 0];
    // Falls back to the newer picture so that unit 2 has a texture even when has_prev is 0.
    const GlFgScene &prev = j.older_scene ? *j.older_scene : *j.src_scene;
    // The older picture is offered as the previous one only when it is not already the base: at f
    // = 0.25 with older labels it is the base and has_prev is 0, at f = 0.75 it is offered.
    const bool has_prev = j.older_scene && !(j.f < 0.5 && has_older_labels) && !s_rp.no_prev;
    // Depth and stencil left by the warps must not mask the composite triangle.
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.UseProgram(s_rp.composite_prog);
    bind_unit(0, base.tex);
    bind_unit(1, labels.tex);
    bind_unit(2, prev.tex);
    g_gl.Uniform1i(u.src, 0);
    g_gl.Uniform1i(u.z, 1);
    g_gl.Uniform1i(u.prev, 2);
    g_gl.Uniform2f(u.zsize, static_cast<float>(labels.w), static_cast<float>(labels.h));
    g_gl.Uniform2f(u.org, static_cast<float>(j.x * j.scale), static_cast<float>(j.y0 * j.scale));
    g_gl.Uniform2f(u.srcorg, 0.0f, 0.0f);
    g_gl.Uniform1f(u.s, static_cast<float>(j.scale));
    g_gl.Uniform1i(u.has_prev, has_prev ? 1 : 0);
    g_gl.Uniform1i(u.dbg, s_rp.debug);
    g_gl.BindVertexArray(s_rp.empty_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
}

void into_target_area(const Job &j)
{
    const s32 s = j.scale;
    gl_bind_fb(GL_FRAMEBUFFER, j.target);
    g_gl.Viewport(j.x * s, j.y0 * s, j.w * s, j.rows * s);
    // The viewport does not limit glClear, so the scissor is what keeps the clears that follow
    // inside this area.
    g_gl.Scissor(j.x * s, j.y0 * s, j.w * s, j.rows * s);
    g_gl.Enable(GL_SCISSOR_TEST);
}

// The pictures warped and composited; the starting picture is already in the target.
void warp_and_composite(const Job &j, bool older_labels)
{
    into_target_area(j);
    // Clears obey the write masks, so both are opened first. Colour is not cleared: the starting
    // picture has to show through where no warp lands.
    g_gl.DepthMask(GL_TRUE);
    g_gl.StencilMask(0xFF);
    g_gl.ClearStencil(0);
    g_gl.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_gl.Enable(GL_DEPTH_TEST);
    g_gl.DepthFunc(GL_LESS);
    if (!older_labels) {
        g_gl.Disable(GL_STENCIL_TEST);
        warp(j, *j.src_scene, s_rp.labels[0], false, false);
    } else {
        // The picture nearer in time first; the other only fills where it left holes. At the older
        // frame's own time the newer picture has nothing to add.
        g_gl.Enable(GL_STENCIL_TEST);
        // At f = 0.25 the older picture goes first and the newer one fills; at f = 0.75 it is the
        // other way round.
        const bool older_first = j.f < 0.5;
        warp(j, older_first ? *j.older_scene : *j.src_scene, s_rp.labels[older_first ? 1 : 0], older_first, false);
        // Depth from the first picture would reject surfaces of the second inside the holes. The
        // stencil stays, as it protects the pixels already drawn.
        g_gl.Clear(GL_DEPTH_BUFFER_BIT);
        if (!older_first || j.f > kNearlyOlder)
            warp(j, older_first ? *j.src_scene : *j.older_scene, s_rp.labels[older_first ? 0 : 1], !older_first, true);
    }
    composite(j, older_labels && j.f < 0.5, older_labels);
}

double ms_since(u64 t0) { return static_cast<double>(rt_now_ns() - t0) / 1e6; }

// The offsets must be equal because rp_older_labels places the older list with the newer one's
// offset and corrects for no difference.
bool older_wanted(const Job &j)
{
    return j.f < kNearlyNewer && j.older_scene && j.other && j.other->valid &&
           j.other->wide_offset == j.src->wide_offset;
}

// Whatever can fail comes before the first write to the target, so a 0 leaves it untouched. Keep
// new steps that may fail above the blit.
bool run(Job &j)
{
    if (!rp_resources() || !j.sc.places || !rp_warp_grid(j.w, j.rows)) return false;
    j.src_scene = scene_of(j.src, j);
    if (!j.src_scene) return false;
    j.older_scene = scene_of(j.other, j);
    const s32 s = j.scale;
    const GlFgScene &start = j.f < 0.5 && j.older_scene ? *j.older_scene : *j.src_scene;
    const u64 t0 = rt_now_ns();
    if (!labels_for(j, s_rp.labels[0], false)) return false;
    // Failing to get the older labels is no fallback: the newer picture is then warped alone.
    const bool older_labels = older_wanted(j) && labels_for(j, s_rp.labels[1], true);
    s_fg.rp_label_ms = ms_since(t0);
    const u64 t1 = rt_now_ns();
    fg_blit2(start.fbo, j.target, 0, 0, j.x * s, j.y0 * s, j.w * s, j.rows * s);
    warp_and_composite(j, older_labels);
    s_fg.rp_warp_ms = ms_since(t1);
    if (older_labels) ++s_fg.count.rp_older;
    return true;
}

} // namespace

int fg_reproject(const FgList *src, const FgList *other, GLuint target_fb, s32 x, s32 first_row, s32 width,
                 double f, s32 offset, s32 rows, s32 scale)
{
    const SavedGl saved = save_gl();
    // The label clears and the blit set no scissor of their own and would be clipped by the
    // caller's; blending would mix the class and depth values written as colours.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_STENCIL_TEST);
    Job j{src, other, target_fb, x, first_row, width, rows, offset, scale, f, nullptr, nullptr, GlRpScene{}};
    // The placements must cover the source's vertices to be read at all.
    const bool placed = src && s_fg.places && s_fg.places_cap >= 3 * src->prims.count;
    // Three placements are needed per triangle, 1,500 for 500. With fewer the pointer is null,
    // which rp_calibrate accepts and run answers with a fallback.
    j.sc = GlRpScene{src, other, &s_fg.fit, placed ? s_fg.places : nullptr, {}, offset};
    if (src) rp_calibrate(&src->prims, j.sc.places, j.sc.calib);
    // The checks stand before run so that it can rely on a source list and positive sizes.
    const bool ok = src && target_fb && width > 0 && rows > 0 && scale > 0 && run(j);
    restore_gl(saved);
    if (ok)
        ++s_fg.count.reprojected;
    else
        ++s_fg.count.reproject_fallback;
    return ok ? 1 : 0;
}
