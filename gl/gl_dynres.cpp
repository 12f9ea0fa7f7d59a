// Changing the internal scale while the game runs. A step keeps the picture: a native snapshot of
// all of VRAM (each block's top-left sample), the displayed area and the drawing area kept at the
// old scale, a new hi-res surface, the snapshot reseeded over it and the two areas resampled back
// native pixel for native pixel; then the widescreen surfaces, the scratch, the shifts, the mask
// stencil and what presentation caches follow the new scale. The kept areas stay on the old
// surface, which lives on past the reseed; only when the old surface itself is reused are they
// copied into the scratch.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gl/gl_api.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_hiw.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_scale.h"
#include "gl/gl_test_hooks.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "passes/present_passes.h"

s32 s_dyn_on = 0;
s32 s_dyn_pending = 0;
s32 s_rthm_scale = 1;
s32 s_dyn_rth_disp_valid = 0;
s32 s_dyn_rth_disp[5];

namespace {

constexpr int kScratchSideCap = 2048;
constexpr int kWideBandRows = 64;

s32 s_dyn_timing = -1; // PSX_DYNRES_TIMING, -1 not read
GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;

struct SnapshotUniforms {
    GLint hr, s;
} s_tl_u{-1, -1};
struct SeedUniforms {
    GLint src, s;
} s_seed_u{-1, -1};
struct RescaleUniforms {
    GLint src, old_scale, new_scale, off, src_off;
} s_rs_u{-1, -1, -1, -1, -1};

// Each native pixel from the top-left sample of its block: a native image of the hi-res surface.
constexpr const char *kSnapshotFragment = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0);
}
)";

// Each native pixel becomes an s x s block.
constexpr const char *kSeedFragment = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0);
}
)";

// A block stored at the old scale resampled onto the new one, nearest neighbour, native pixel for
// native pixel.
constexpr const char *kRescaleFragment = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

struct Rect {
    int x, y, w, h;
};

// ---- Timing ----

u64 ticks() { return SDL_GetPerformanceCounter(); }

double ms_between(u64 start, u64 end)
{
    const u64 frequency = SDL_GetPerformanceFrequency();
    return frequency ? static_cast<double>(end - start) * 1000.0 / static_cast<double>(frequency) : 0.0;
}

bool timing_on()
{
    if (s_dyn_timing < 0) {
        const char *v = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_dyn_timing == 1;
}

// The end of a phase: with timing on the GPU is finished first, so the phase time is real.
u64 phase_end(bool timed)
{
    if (timed) g_gl.Finish();
    return ticks();
}

// ---- Resources ----

GLuint build_step_program(const char *name, const char *fragment)
{
    if (gl_test_program_faulted(name)) return 0;
    return build_program_ex(gl_full_screen_vertex_source(), fragment, 0);
}

GLint loc(GLuint program, const char *name) { return g_gl.GetUniformLocation(program, name); }

bool build_programs()
{
    if (!s_dyn_tl_prog) {
        s_dyn_tl_prog = build_step_program("s_dyn_tl_prog", kSnapshotFragment);
        if (!s_dyn_tl_prog) return false;
        s_tl_u = SnapshotUniforms{loc(s_dyn_tl_prog, "u_hr"), loc(s_dyn_tl_prog, "u_s")};
    }
    if (!s_dyn_seed_prog) {
        s_dyn_seed_prog = build_step_program("s_dyn_seed_prog", kSeedFragment);
        if (!s_dyn_seed_prog) return false;
        s_seed_u = SeedUniforms{loc(s_dyn_seed_prog, "u_src"), loc(s_dyn_seed_prog, "u_s")};
    }
    if (!s_dyn_rs_prog) {
        s_dyn_rs_prog = build_step_program("s_dyn_rs_prog", kRescaleFragment);
        if (!s_dyn_rs_prog) return false;
        s_rs_u = RescaleUniforms{loc(s_dyn_rs_prog, "u_src"), loc(s_dyn_rs_prog, "u_old"), loc(s_dyn_rs_prog, "u_new"),
                                 loc(s_dyn_rs_prog, "u_off"), loc(s_dyn_rs_prog, "u_src_off")};
    }
    return true;
}

bool build_snapshot_surface()
{
    if (s_dyn_tl_fbo) return true;
    s_dyn_tl_tex = new_rgba8(GL_VRAM_W, GL_VRAM_H);
    if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
        if (s_dyn_tl_fbo) g_gl.DeleteFramebuffers(1, &s_dyn_tl_fbo);
        g_gl.DeleteTextures(1, &s_dyn_tl_tex);
        s_dyn_tl_fbo = s_dyn_tl_tex = 0;
        return false;
    }
    gl_bind_fb(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    return true;
}

// ---- Drawing the full-screen passes ----

// Plain colour writes: no scissor, blending or stencil, every channel written.
void plain_pass_state()
{
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void draw_full_screen(GLuint source)
{
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, source);
    g_gl.BindVertexArray(s_empty_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindVertexArray(0);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.UseProgram(0);
}

void snapshot_pass(int old_scale)
{
    gl_bind_fb(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    g_gl.Viewport(0, 0, GL_VRAM_W, GL_VRAM_H);
    plain_pass_state();
    g_gl.UseProgram(s_dyn_tl_prog);
    g_gl.Uniform1i(s_tl_u.hr, 0);
    g_gl.Uniform1i(s_tl_u.s, old_scale);
    draw_full_screen(s_hr_tex);
}

void reseed_pass(int scale)
{
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    g_gl.Viewport(0, 0, GL_VRAM_W * scale, GL_VRAM_H * scale);
    plain_pass_state();
    g_gl.UseProgram(s_dyn_seed_prog);
    g_gl.Uniform1i(s_seed_u.src, 0);
    g_gl.Uniform1i(s_seed_u.s, scale);
    draw_full_screen(s_dyn_tl_tex);
}

// The rescale program over the viewport (x, y, w, h) of the bound target, in target texels.
void rescale_pass(GLuint source, int old_scale, int new_scale, int x, int y, int w, int h, int src_x, int src_y)
{
    g_gl.Viewport(x, y, w, h);
    plain_pass_state();
    g_gl.UseProgram(s_dyn_rs_prog);
    g_gl.Uniform1i(s_rs_u.src, 0);
    g_gl.Uniform1i(s_rs_u.old_scale, old_scale);
    g_gl.Uniform1i(s_rs_u.new_scale, new_scale);
    g_gl.Uniform2i(s_rs_u.off, x, y);
    g_gl.Uniform2i(s_rs_u.src_off, src_x, src_y);
    draw_full_screen(source);
}

// ---- Phase 4: drain ----

void drain()
{
    flush_pending_batches();
    if (s_up_nrects > 0) flush_cpu_upload();
    hiw_flush_queue();
    if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
}

// ---- Phase 6: the rectangles kept at full resolution ----

bool over_limit(long long w, long long h) { return s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim); }

// The rectangle clipped to VRAM; false when nothing is left or it is beyond the GPU's limit at the
// old scale.
bool clip_kept(Rect *r, int old_scale)
{
    const int x0 = std::max(r->x, 0);
    const int y0 = std::max(r->y, 0);
    const int x1 = std::min(r->x + r->w, GL_VRAM_W);
    const int y1 = std::min(r->y + r->h, GL_VRAM_H);
    if (x1 <= x0 || y1 <= y0) return false;
    *r = Rect{x0, y0, x1 - x0, y1 - y0};
    return !over_limit(static_cast<long long>(r->w) * old_scale, static_cast<long long>(r->h) * old_scale);
}

// The display as this step sees it: the GPU's on the emulation thread, the recorded one while the
// executor runs op 36, none (disabled) on the render thread otherwise.
bool display_rect(Rect *out)
{
    s32 d[5] = {1, 0, 0, 0, 0};
    if (!rt_on_render_thread()) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        d[0] = info.disabled;
        d[1] = info.display_x;
        d[2] = info.display_y;
        d[3] = info.width;
        d[4] = info.height;
    } else if (s_dyn_rth_disp_valid) {
        std::copy_n(s_dyn_rth_disp, 5, d);
    }
    *out = Rect{d[1], d[2], d[3], d[4]};
    return !d[0] && d[3] > 0 && d[4] > 0;
}

bool area_rect(Rect *out)
{
    *out = Rect{s_area_x1, s_area_y1, s_area_x2 - s_area_x1 + 1, s_area_y2 - s_area_y1 + 1};
    return s_area_x2 >= s_area_x1 && s_area_y2 >= s_area_y1;
}

bool inside(const Rect &a, const Rect &outer)
{
    return a.x >= outer.x && a.y >= outer.y && a.x + a.w <= outer.x + outer.w && a.y + a.h <= outer.y + outer.h;
}

// At most two: the display first, then the drawing area unless it lies inside the display.
int candidate_rects(Rect out[2])
{
    Rect display{};
    Rect area{};
    const bool has_display = display_rect(&display);
    const bool has_area = area_rect(&area);
    int n = 0;
    if (has_display) out[n++] = display;
    if (has_area && !(has_display && inside(area, display))) out[n++] = area;
    return n;
}

// The rectangles to keep, at most two: each clipped, dropped beyond the GPU's limit, the second
// also when the strip of both side by side would pass it.
int choose_kept_rects(int old_scale, Rect kept[2])
{
    Rect cand[2];
    const int count = candidate_rects(cand);
    int n = 0;
    int strip_w = 0;
    int strip_h = 0;
    for (int i = 0; i < count; ++i) {
        Rect r = cand[i];
        if (!clip_kept(&r, old_scale)) continue;
        const int w = strip_w + r.w;
        const int h = std::max(strip_h, r.h);
        if (n > 0 && over_limit(static_cast<long long>(w) * old_scale, static_cast<long long>(h) * old_scale)) continue;
        kept[n++] = r;
        strip_w = w;
        strip_h = h;
    }
    return n;
}

// Where the kept rectangles are read back from: the old surface itself while it outlives the
// reseed (a new surface was installed), else the scratch strip they were copied into.
struct KeptSource {
    GLuint tex;
    bool strip;
};

// Copies the kept rectangles side by side from x 0 into the scratch at the old scale; answers how
// many stay kept (none when the scratch cannot grow to the strip).
int copy_rects_to_scratch(int old_scale, const Rect *kept, int n)
{
    int strip_w = 0;
    int strip_h = 0;
    for (int i = 0; i < n; ++i) {
        strip_w += kept[i].w;
        strip_h = std::max(strip_h, kept[i].h);
    }
    if (n == 0 || !stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, strip_w * old_scale,
                                  strip_h * old_scale, "copy/stencil scratch", &s_scratch_refused_logged))
        return 0;
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    g_gl.Disable(GL_SCISSOR_TEST);
    int at = 0;
    for (int i = 0; i < n; ++i) {
        const Rect &r = kept[i];
        g_gl.BlitFramebuffer(r.x * old_scale, r.y * old_scale, (r.x + r.w) * old_scale, (r.y + r.h) * old_scale,
                             at * old_scale, 0, (at + r.w) * old_scale, r.h * old_scale, GL_COLOR_BUFFER_BIT,
                             GL_NEAREST);
        at += r.w;
    }
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    return n;
}

// ---- Phase 7: the surface ----

// A fresh surface is zero-filled page by page, which costs far more than any pass of the step. The
// surface a step replaces is therefore set aside until the next step (one generation), which takes
// it when it steps back to that scale; a step to any other scale deletes it before allocating, so
// no more than the step's old and new surfaces ever exist together.
struct Spare {
    GLuint tex, rb, fbo;
    int scale, width;
};

Spare s_dyn_spare_hr{};
Spare s_dyn_spare_wide[GL_WIDE_SLOTS]{};

// The surface being replaced: alive until the kept rectangles are back.
Spare s_dyn_old_hr{};

void delete_surface(Spare *s)
{
    if (s->fbo) g_gl.DeleteFramebuffers(1, &s->fbo);
    if (s->tex) g_gl.DeleteTextures(1, &s->tex);
    if (s->rb) g_gl.DeleteRenderbuffers(1, &s->rb);
    *s = Spare{};
}

// Both surfaces (hi-res sized at scales a and b, 4 MiB per scale squared) within the budget.
bool spare_fits_budget(int a, int b)
{
    const u64 need = (static_cast<u64>(a) * a + static_cast<u64>(b) * b) * 4ull * 1024ull * 1024ull;
    return s_vram_budget == 0 || need <= s_vram_budget;
}

// The set-aside surface when it has the scale and width asked for; any other is deleted so the
// allocation that follows does not add to it.
bool take_spare(Spare *spare, int scale, int width, GLuint *tex, GLuint *rb, GLuint *fbo)
{
    if (!spare->fbo) return false;
    if (spare->scale != scale || spare->width != width) {
        delete_surface(spare);
        return false;
    }
    *tex = spare->tex;
    *rb = spare->rb;
    *fbo = spare->fbo;
    *spare = Spare{};
    return true;
}

// What a new surface starts with: colour (0, 0, 0, 0) when asked, depth 1, stencil 0.
void clear_like_new(GLuint fbo, bool colour)
{
    gl_bind_fb(GL_FRAMEBUFFER, fbo);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.StencilMask(0xFF);
    g_gl.ClearStencil(0);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.Clear((colour ? GL_COLOR_BUFFER_BIT : 0) | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    mark_box_note_clear();
    gl_bind_fb(GL_FRAMEBUFFER, 0);
}

// A surface at the scale: the one set aside by the previous step, else a new one.
bool surface_at(int scale, GLuint *tex, GLuint *rb, GLuint *fbo)
{
    if (gl_test_hires_faulted(scale)) {
        delete_surface(&s_dyn_spare_hr);
        return false;
    }
    if (take_spare(&s_dyn_spare_hr, scale, GL_VRAM_W, tex, rb, fbo)) {
        // The reseed paints every colour texel at the scale.
        clear_like_new(*fbo, false);
        return true;
    }
    return hr_alloc_surface(scale, tex, rb, fbo) != 0;
}

void install_hires(GLuint tex, GLuint rb, GLuint fbo, int scale)
{
    s_dyn_old_hr = Spare{s_hr_tex, s_hr_rb, s_hr_fbo, static_cast<int>(s_hr_alloc), GL_VRAM_W};
    s_hr_tex = tex;
    s_hr_rb = rb;
    s_hr_fbo = fbo;
    s_hr_alloc = scale;
    dyn_stats_count_hr_realloc();
}

// After the rectangles are back the replaced surface is set aside for a step back, or deleted when
// keeping both would pass the memory budget.
void retire_old_surface(int scale)
{
    if (!s_dyn_old_hr.fbo) return;
    if (spare_fits_budget(s_dyn_old_hr.scale, scale)) {
        delete_surface(&s_dyn_spare_hr);
        s_dyn_spare_hr = s_dyn_old_hr;
        s_dyn_old_hr = Spare{};
        return;
    }
    delete_surface(&s_dyn_old_hr);
}

// With dynamic resolution off and the scale back at the ceiling no step is coming to take them.
void drop_spares_when_done()
{
    if (s_dyn_on || s_hr_scale != s_alloc_scale) return;
    delete_surface(&s_dyn_spare_hr);
    for (Spare &spare : s_dyn_spare_wide) delete_surface(&spare);
}

// A new surface at the scale, the kept rectangles then read from the old one; false (refused,
// reported) only when the surface already there is smaller. A larger one is kept and its first
// 1024 x 512 blocks used: the rectangles are then copied into the scratch before the reseed
// overwrites them.
bool realloc_hires(int old_scale, int scale, const Rect *kept, int *n, KeptSource *source)
{
    GLuint tex = 0, rb = 0, fbo = 0;
    if (surface_at(scale, &tex, &rb, &fbo)) {
        install_hires(tex, rb, fbo, scale);
        *source = KeptSource{s_dyn_old_hr.tex, false};
        return true;
    }
    if (s_hr_alloc >= scale) {
        *n = copy_rects_to_scratch(old_scale, kept, *n);
        *source = KeptSource{s_scratch_tex, true};
        return true;
    }
    dyn_stats_count_refusal();
    std::printf("quillfern: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old_scale,
                scale);
    return false;
}

// ---- Phase 9: rectangles back ----

void rects_back(const KeptSource &source, const Rect *kept, int n, int old_scale, int scale)
{
    gl_bind_fb(GL_FRAMEBUFFER, s_hr_fbo);
    int at = 0;
    for (int i = 0; i < n; ++i) {
        const Rect &r = kept[i];
        const int src_x = source.strip ? at * old_scale : r.x * old_scale;
        const int src_y = source.strip ? 0 : r.y * old_scale;
        rescale_pass(source.tex, old_scale, scale, r.x * scale, r.y * scale, r.w * scale, r.h * scale, src_x, src_y);
        at += r.w;
    }
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    retire_old_surface(scale);
}

// ---- Phase 10: widescreen surfaces ----

void content_rows(int slot, int *y0, int *y1)
{
    *y0 = s_dyn_wide_y0[slot];
    *y1 = s_dyn_wide_y1[slot];
    if (*y1 <= *y0) {
        *y0 = 0;
        *y1 = GL_VRAM_H;
    }
}

void release_wide_slot(int slot)
{
    if (g_gl_wide_cur == s_wide_fbo[slot]) g_gl_wide_cur = 0;
    g_gl.DeleteFramebuffers(1, &s_wide_fbo[slot]);
    g_gl.DeleteTextures(1, &s_wide_tex[slot]);
    g_gl.DeleteRenderbuffers(1, &s_wide_rb[slot]);
    s_wide_fbo[slot] = s_wide_tex[slot] = s_wide_rb[slot] = 0;
    s_wide_base[slot] = -1;
    s_wide_as[slot] = 0;
    s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] = 0;
}

// The slot's surface set aside for a step back (see the hi-res surface's), else deleted.
void retire_wide_surface(int slot, int scale)
{
    Spare old{s_wide_tex[slot], s_wide_rb[slot], s_wide_fbo[slot], static_cast<int>(s_wide_as[slot]), g_gl_wide_w};
    if (!spare_fits_budget(old.scale, scale)) {
        delete_surface(&old);
        return;
    }
    delete_surface(&s_dyn_spare_wide[slot]);
    s_dyn_spare_wide[slot] = old;
}

// The content rows of a new surface resampled from the old one.
void wide_into_new(int slot, int scale, GLuint tex, GLuint rb, GLuint fbo)
{
    int y0 = 0, y1 = 0;
    content_rows(slot, &y0, &y1);
    const int old_scale = std::max(s_wide_as[slot], 1);
    gl_bind_fb(GL_FRAMEBUFFER, fbo);
    rescale_pass(s_wide_tex[slot], old_scale, scale, 0, y0 * scale, g_gl_wide_w * scale, (y1 - y0) * scale, 0,
                 y0 * old_scale);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    if (g_gl_wide_cur == s_wide_fbo[slot]) g_gl_wide_cur = fbo;
    retire_wide_surface(slot, scale);
    s_wide_tex[slot] = tex;
    s_wide_rb[slot] = rb;
    s_wide_fbo[slot] = fbo;
    s_wide_as[slot] = scale;
    dyn_stats_count_wide_realloc();
}

// A widescreen surface at the scale: the slot's set-aside one cleared as a new one is, else new.
bool wide_surface_at(int slot, int scale, GLuint *tex, GLuint *rb, GLuint *fbo)
{
    if (take_spare(&s_dyn_spare_wide[slot], scale, g_gl_wide_w, tex, rb, fbo)) {
        clear_like_new(*fbo, true);
        return true;
    }
    return wide_alloc_surface(scale, tex, rb, fbo) != 0;
}

// The surface is at least the new scale: its content resampled in place, in bands of 64 native rows
// through the scratch, top band first so no band overwrites rows still to be read.
void wide_in_place(int slot, int scale)
{
    const int old_scale = std::max(s_wide_as[slot], 1);
    const int w = g_gl_wide_w * old_scale;
    const int band = kWideBandRows * old_scale;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w, band, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    int y0 = 0, y1 = 0;
    content_rows(slot, &y0, &y1);
    for (int y = y0; y < y1; y += kWideBandRows) {
        const int rows = std::min(kWideBandRows, y1 - y);
        gl_bind_fb(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
        gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.BlitFramebuffer(0, y * old_scale, w, (y + rows) * old_scale, 0, 0, w, rows * old_scale,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
        gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_wide_fbo[slot]);
        rescale_pass(s_scratch_tex, old_scale, scale, 0, y * scale, g_gl_wide_w * scale, rows * scale, 0, 0);
        gl_bind_fb(GL_DRAW_FRAMEBUFFER, 0);
    }
}

void rescale_wide_surfaces(int scale)
{
    for (int slot = 0; slot < GL_WIDE_SLOTS; ++slot) {
        if (!s_wide_fbo[slot]) continue;
        GLuint tex = 0, rb = 0, fbo = 0;
        if (wide_surface_at(slot, scale, &tex, &rb, &fbo))
            wide_into_new(slot, scale, tex, rb, fbo);
        else if (s_wide_as[slot] < scale)
            release_wide_slot(slot);
        else
            wide_in_place(slot, scale);
        if (g_gl_wide_w > 0 && s_wide_fbo[slot]) {
            s_wst_x0[slot] = s_wst_y0[slot] = 0;
            s_wst_x1[slot] = std::max(s_wst_x1[slot], g_gl_wide_w);
            s_wst_y1[slot] = GL_VRAM_H;
        }
    }
}

// ---- Phases 11 to 14 ----

// The scratch back down to what the new scale needs when it is larger in either side.
void fit_scratch(int scale)
{
    const int need_w = scale > 2 ? std::min(GL_VRAM_W * scale, kScratchSideCap) : GL_VRAM_W * scale;
    const int need_h = scale > 2 ? std::min(GL_VRAM_H * scale, kScratchSideCap) : GL_VRAM_H * scale;
    if (need_w >= s_scratch_w && need_h >= s_scratch_h) return;
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_scratch_tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, need_w, need_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    s_scratch_w = need_w;
    s_scratch_h = need_h;
}

void set_shift(GLuint program, GLint location)
{
    if (!program || location < 0) return;
    g_gl.UseProgram(program);
    g_gl.Uniform1f(location, s_shift_hr);
}

void take_scale(int scale)
{
    s_out_scale = s_hr_scale = scale;
    s_shift_hr = s_shift_hi = 0.5f / static_cast<float>(scale) - 1.0f / 64.0f;
    set_shift(s_geo_prog, s_geo_u.shift);
    set_shift(s_tex_prog, s_tex_u.shift);
    set_shift(s_blit_prog, s_blit_u.shift);
    g_gl.UseProgram(0);
}

void stencil_after_step()
{
    s_stencil_valid = 0;
    s_stencil_stale = GlRect{0, 0, GL_VRAM_W - 1, GL_VRAM_H - 1, 1};
    if (s_mask_check) rebuild_mask_stencils();
}

void invalidate_after_step()
{
    s_pb_valid = 0;
    present_dirty_mark_all();
}

// ---- The step ----

bool step_possible() { return s_alloc_scale > 0 && s_raster_ok && s_ctx && !s_hiw; }

int apply_step(int old_scale, int scale)
{
    const bool timed = timing_on();
    const u64 t0 = ticks();
    drain();
    const u64 t_drain = phase_end(timed);
    snapshot_pass(old_scale);
    Rect kept[2];
    int n = choose_kept_rects(old_scale, kept);
    const u64 t_rects = phase_end(timed);
    KeptSource source{};
    if (!realloc_hires(old_scale, scale, kept, &n, &source)) return 0;
    reseed_pass(scale);
    const u64 t_seed = phase_end(timed);
    rects_back(source, kept, n, old_scale, scale);
    const u64 t_back = phase_end(timed);
    rescale_wide_surfaces(scale);
    fit_scratch(scale);
    const u64 t_wide = phase_end(timed);
    take_scale(scale);
    stencil_after_step();
    invalidate_after_step();
    const u64 t_end = ticks();
    const GlDynresStepTimes step{old_scale,
                                 scale,
                                 n,
                                 ms_between(t0, t_end),
                                 ms_between(t0, t_drain),
                                 ms_between(t_drain, t_seed),
                                 ms_between(t_seed, t_back),
                                 ms_between(t_back, t_wide)};
    dyn_stats_note_step(&step);
    if (timed)
        std::printf("quillfern: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    old_scale, scale, step.total_ms, step.drain_ms, ms_between(t_drain, t_rects),
                    ms_between(t_rects, t_seed), step.rects_ms, step.wide_ms);
    return 1;
}

// The scale the step reached is known to the emulation thread when it ran there.
void note_scale_sent()
{
    if (!rt_on_render_thread()) s_rthm_scale = s_hr_scale;
}

// Algorithm 3's common half: 1 when the caller is done (recorded, or already on its way), 0 when
// it goes on directly (the render thread then taken).
int hand_to_render_thread(int level)
{
    if (!rt_running() || rt_on_render_thread() || rt_held()) return 0;
    if (gpu_display_is_depth24()) {
        gl_rt_take("depth24");
        return 0;
    }
    if (level == s_rthm_scale) return 1;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (rth_record_internal_scale(level, info.disabled, &info)) {
        s_rthm_scale = level;
        return 1;
    }
    gl_rt_take("dyn_step");
    return 0;
}

} // namespace

extern "C" {

int dyn_resources(void)
{
    if (!build_programs()) return 0;
    return build_snapshot_surface() ? 1 : 0;
}

int dyn_apply(int scale)
{
    if (!step_possible()) {
        dyn_stats_count_refusal();
        return 0;
    }
    const int old_scale = s_hr_scale;
    const int target = std::clamp(scale, 1, static_cast<int>(s_alloc_scale));
    if (target == old_scale) return 1;
    if (s_pass_active) {
        dyn_stats_count_deferral();
        s_dyn_pending = target;
        return 0;
    }
    const int applied = apply_step(old_scale, target);
    drop_spares_when_done();
    return applied;
}

void dyn_after_present(void)
{
    if (rt_running() && !rt_on_render_thread() && !rt_held()) return;
    const int pending = s_dyn_pending;
    if (!pending) return;
    s_dyn_pending = 0;
    dyn_apply(pending);
    note_scale_sent();
}

void dyn_exec_record(const s32 words[6])
{
    std::copy_n(words + 1, 5, s_dyn_rth_disp);
    s_dyn_rth_disp_valid = 1;
    dyn_apply(words[0]);
    s_dyn_rth_disp_valid = 0;
}

void dyn_forget_objects(void)
{
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_dyn_spare_hr = s_dyn_old_hr = Spare{};
    for (Spare &spare : s_dyn_spare_wide) spare = Spare{};
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_dyn_pending = 0;
    s_dyn_rth_disp_valid = 0;
    s_rthm_scale = s_hr_scale;
}

int gl_renderer_set_dynamic_resolution(int on)
{
    if (!s_ctx) {
        s_dyn_on = on ? 1 : 0;
        return s_dyn_on;
    }
    gl_rt_take("set_dynamic_resolution");
    s_dyn_on = on ? 1 : 0;
    if (!s_raster_ok) return 0;
    if (!on) {
        if (s_alloc_scale <= 0) return 0;
        s_dyn_pending = s_rthm_scale = s_alloc_scale;
        return s_alloc_scale;
    }
    if (s_alloc_scale > 0) return s_alloc_scale;
    if (s_hiw || s_cpu_auth_dual) return 1;
    if (s_hr_scale < 2 || !dyn_resources()) return 0;
    s_alloc_scale = s_hr_scale;
    return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return s_dyn_on && s_raster_ok ? s_alloc_scale : 0; }

int gl_renderer_request_internal_scale(int level)
{
    if (s_alloc_scale <= 0 || !s_raster_ok) return 0;
    level = std::clamp(level, 1, static_cast<int>(s_alloc_scale));
    if (hand_to_render_thread(level)) return 1;
    s_dyn_pending = level == s_hr_scale ? 0 : level;
    return 1;
}

int gl_renderer_step_internal_scale_now(int level)
{
    if (s_alloc_scale <= 0 || !s_raster_ok) return 0;
    level = std::clamp(level, 1, static_cast<int>(s_alloc_scale));
    if (hand_to_render_thread(level)) return 1;
    s_dyn_pending = 0;
    dyn_apply(level);
    note_scale_sent();
    return s_hr_scale == level ? 1 : 0;
}

int gl_renderer_internal_scale_live_capable(void) { return s_ctx && s_raster_ok && !s_hiw && !s_cpu_auth_dual; }

int gl_renderer_set_internal_scale_live(int scale)
{
    if (!s_ctx) return 0;
    gl_rt_take("set_internal_scale_live");
    if (!s_ctx || !s_raster_ok || s_hiw || s_cpu_auth_dual || s_pass_active) return 0;
    const int fitted = gl_scale_fit_live(scale, s_gl_max_dim, s_vram_budget);
    const s32 previous = s_alloc_scale;
    if (previous <= 0 && !dyn_resources()) return 0;
    s_alloc_scale = fitted;
    if (dyn_apply(fitted) && s_hr_scale == fitted) {
        s_dyn_pending = 0;
        s_rthm_scale = s_req_scale = fitted;
        return fitted;
    }
    s_alloc_scale = previous;
    return 0;
}

void gl_renderer_dynres_stats(GlDynresStats *out)
{
    if (!out) return;
    dyn_stats_copy(out);
    const bool direct = !rt_running() || rt_on_render_thread() || rt_held();
    const s32 ceiling = s_dyn_on ? s_alloc_scale : 0;
    if (direct) {
        out->current_scale = s_raster_ok ? s_hr_scale : 0;
        out->allocated_scale = s_raster_ok ? ceiling : 0;
        out->pending_step = s_dyn_pending;
        return;
    }
    out->current_scale = s_raster_ok ? s_rthm_scale : 0;
    out->allocated_scale = s_raster_ok ? ceiling : 0;
    out->pending_step = 0;
}

} // extern "C"
