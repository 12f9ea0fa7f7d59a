// The post-processing pass runner. Each stage's chain is compiled pass by pass on first use; the
// passes draw into their own textures and the last one back into the window's viewport. Generated
// frames skip the passes marked "reuse" whose output from the last real frame is still there.
#include "gl/postfx.h"

#include <SDL2/SDL.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "geometry/gte_projection.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_mark_box.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_present.h"
#include "gl/post_presets.h"
#include "gl/postfx_inputs.h"

s32 s_bcls_on = 0;
s32 s_pfx_depth_on = 0;
s32 s_pfx_limit_on = 1;

namespace {

float s_bloom = 0.0f;
float s_bloom_thr = 0.55f;
s32 s_post_aa = 0;
u64 s_bloom_passes = 0;
u64 s_paa_passes = 0;
u64 s_pfx_reused = 0;
u64 s_pfx_builds = 0;

enum { kURcp, kUSize, kUOrg, kUUvRect, kUTime, kUProj, kHeaderUniforms };
const char *const kHeaderNames[kHeaderUniforms] = {"u_rcp", "u_size", "u_org", "u_uv_rect", "u_time", "u_proj"};

const char kPassHeader[] = "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; "
                           "uniform ivec2 u_org;\nuniform float u_time; uniform vec4 u_proj;\n";

struct PassTarget {
    GLuint tex = 0, fbo = 0;
    int w = 0, h = 0;
};

struct PassGl {
    GLuint program = 0;
    GLint header[kHeaderUniforms] = {-1, -1, -1, -1, -1, -1};
    GLint samplers[PFX_MAX_INPUTS] = {-1, -1, -1, -1};
    GLint uniforms[PFX_MAX_UNIFORMS] = {-1, -1, -1, -1, -1, -1, -1, -1};
    PassTarget out, down, history;
};

struct StageGl {
    u64 first_run = 0;
    int started = 0;
    PassGl passes[PFX_MAX_PASSES];
};
StageGl s_stage_gl[PFX_STAGE_COUNT];

// The full-size copy of the viewport, shared by every stage's "source" inputs.
PassTarget s_post_copy;

// One present's run: its viewport and flags, and what it has built once already.
struct PfxRun {
    int native, real, x, y, w, h;
    bool source_copied; // per stage
    bool reuse;         // per stage: on a generated frame the kept passes stand for this one
    int mask_state;     // 0 not tried, 1 ready, -1 unavailable
    int depth_state;
};

void delete_target(PassTarget &t)
{
    if (s_ctx) {
        if (t.fbo) g_gl.DeleteFramebuffers(1, &t.fbo);
        if (t.tex) g_gl.DeleteTextures(1, &t.tex);
    }
    t = PassTarget{};
}

const char *type_word(int count)
{
    switch (count) {
    case 1: return "float";
    case 2: return "vec2";
    case 3: return "vec3";
    default: return "vec4";
    }
}

// The header, the input samplers, the pass uniforms the shader does not declare itself, then the
// shader text.
std::string pass_fragment_text(const PfxPass &pass)
{
    const size_t capacity = strlen(pass.shader) + 64 * static_cast<size_t>(pass.input_count + pass.uniform_count) + 512;
    std::string text;
    text.reserve(capacity);
    text += kPassHeader;
    char line[96];
    for (int i = 0; i < pass.input_count; ++i) {
        snprintf(line, sizeof line, "uniform sampler2D %s;\n", pass.inputs[i].sampler);
        text += line;
    }
    for (int i = 0; i < pass.uniform_count; ++i) {
        char declaration[64];
        snprintf(declaration, sizeof declaration, "%s %s;", type_word(pass.uniforms[i].value_count),
                 pass.uniforms[i].name);
        if (strstr(pass.shader, declaration)) continue;
        snprintf(line, sizeof line, "uniform %s\n", declaration);
        text += line;
    }
    text += pass.shader;
    return text;
}

bool build_pass(const PfxPass &pass, PassGl &pg)
{
    ++s_pfx_builds;
    const std::string text = pass_fragment_text(pass);
    pg.program = build_program_ex(gl_present_vertex_source(), text.c_str(), 0);
    if (!pg.program) return false;
    for (int i = 0; i < kHeaderUniforms; ++i) pg.header[i] = g_gl.GetUniformLocation(pg.program, kHeaderNames[i]);
    for (int i = 0; i < pass.input_count; ++i)
        pg.samplers[i] = g_gl.GetUniformLocation(pg.program, pass.inputs[i].sampler);
    for (int i = 0; i < pass.uniform_count; ++i)
        pg.uniforms[i] = g_gl.GetUniformLocation(pg.program, pass.uniforms[i].name);
    return true;
}

// An RGBA8 or RGBA16F texture of the size, clamped, with the pass's filter.
void pfx_tex_alloc(GLuint tex, int w, int h, int format, int filter)
{
    const GLint gl_filter = filter == PFX_FILTER_NEAREST ? GL_NEAREST : GL_LINEAR;
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    if (format == PFX_FORMAT_RGBA16F)
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    else
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
}

// Makes t exactly w x h (contents lost on a change); 1 when it has a complete framebuffer.
bool target_size(PassTarget &t, int w, int h, int format, int filter)
{
    if (t.tex && t.fbo && t.w == w && t.h == h) return true;
    if (!t.tex) g_gl.GenTextures(1, &t.tex);
    pfx_tex_alloc(t.tex, w, h, format, filter);
    if (t.fbo) g_gl.DeleteFramebuffers(1, &t.fbo);
    t.fbo = 0;
    if (!make_fbo(&t.fbo, t.tex, 0)) {
        delete_target(t);
        return false;
    }
    t.w = w;
    t.h = h;
    return true;
}

void blit(GLuint from, int fx, int fy, int fw, int fh, GLuint to, int tw, int th, GLenum filter)
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, from);
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, to);
    g_gl.BlitFramebuffer(fx, fy, fx + fw, fy + fh, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, filter);
}

// The full-size viewport copy, once per stage.
void copy_source(PfxRun &run)
{
    if (run.source_copied) return;
    if (!s_post_copy.tex || s_post_copy.w != run.w || s_post_copy.h != run.h) {
        if (!s_post_copy.tex) g_gl.GenTextures(1, &s_post_copy.tex);
        pfx_tex_alloc(s_post_copy.tex, run.w, run.h, PFX_FORMAT_RGBA8, PFX_FILTER_LINEAR);
        s_post_copy.w = run.w;
        s_post_copy.h = run.h;
    }
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_post_copy.tex);
    g_gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, run.x, run.y, run.w, run.h);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    run.source_copied = true;
}

bool prepare_inputs(PfxRun &run, const PfxPass &pass, PassGl &pg, int pw, int ph)
{
    for (int i = 0; i < pass.input_count; ++i) {
        const int source = pass.inputs[i].source;
        if (source == PFX_INPUT_SOURCE) copy_source(run);
        if (source != PFX_INPUT_SOURCE_DOWN) continue;
        if (!target_size(pg.down, pw, ph, PFX_FORMAT_RGBA8, PFX_FILTER_LINEAR)) return false;
        blit(0, run.x, run.y, run.w, run.h, pg.down.fbo, pw, ph, GL_LINEAR);
    }
    return true;
}

// A new history starts as zeros.
bool prepare_history(const PfxPass &pass, PassGl &pg, int pw, int ph)
{
    if (pg.history.tex && pg.history.w == pw && pg.history.h == ph) return true;
    if (!target_size(pg.history, pw, ph, pass.format, pass.filter)) return false;
    GLfloat saved[4] = {0, 0, 0, 0};
    g_gl.GetFloatv(GL_COLOR_CLEAR_VALUE, saved);
    gl_bind_fb(GL_FRAMEBUFFER, pg.history.fbo);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.ClearColor(saved[0], saved[1], saved[2], saved[3]);
    return true;
}

GLuint input_texture(const PfxPass &pass, int index, const StageGl &sg, const PassGl &pg)
{
    const int source = pass.inputs[index].source;
    switch (source) {
    case PFX_INPUT_SOURCE: return s_post_copy.tex;
    case PFX_INPUT_SOURCE_DOWN: return pg.down.tex;
    case PFX_INPUT_MASK: return pfx_mask_texture();
    case PFX_INPUT_DEPTH: return pfx_depth_texture();
    case PFX_INPUT_HISTORY: return pg.history.tex;
    default: return source >= 0 && source < PFX_MAX_PASSES ? sg.passes[source].out.tex : 0;
    }
}

void bind_inputs(const PfxPass &pass, const StageGl &sg, const PassGl &pg)
{
    for (int i = 0; i < pass.input_count; ++i) {
        g_gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
        g_gl.BindTexture(GL_TEXTURE_2D, input_texture(pass, i, sg, pg));
        if (pg.samplers[i] >= 0) g_gl.Uniform1i(pg.samplers[i], i);
    }
}

// (240 / H, (OFX - 160) / (240 a) + 0.5, 1 - OFY / 240, a) from the captured projection, or the
// defaults H 256, OFX 160, OFY 120 while nothing is captured.
void projection_terms(float aspect, float out[4])
{
    int h = 256, ofx = 160 << 16, ofy = 120 << 16;
    if (!gte_postfx_projection_read(&h, &ofx, &ofy)) {
        h = 256;
        ofx = 160 << 16;
        ofy = 120 << 16;
    }
    const float px = static_cast<float>(ofx) / 65536.0f;
    const float py = static_cast<float>(ofy) / 65536.0f;
    out[0] = h < 1 ? 0.9375f : 240.0f / static_cast<float>(h);
    out[1] = (px - 160.0f) / (240.0f * aspect) + 0.5f;
    out[2] = py <= 0.0f ? 0.5f : 1.0f - py / 240.0f;
    out[3] = aspect;
}

void send_values(GLint location, int count, const float v[4])
{
    switch (count) {
    case 1: g_gl.Uniform1f(location, v[0]); break;
    case 2: g_gl.Uniform2f(location, v[0], v[1]); break;
    case 3: g_gl.Uniform3f(location, v[0], v[1], v[2]); break;
    default: g_gl.Uniform4f(location, v[0], v[1], v[2], v[3]); break;
    }
}

void set_uniforms(const PfxRun &run, const PfxPass &pass, const PassGl &pg, const StageGl &sg, bool last, int pw,
                  int ph)
{
    const GLint *u = pg.header;
    if (u[kURcp] >= 0) g_gl.Uniform2f(u[kURcp], 1.0f / static_cast<float>(pw), 1.0f / static_cast<float>(ph));
    if (u[kUSize] >= 0) g_gl.Uniform2f(u[kUSize], static_cast<float>(pw), static_cast<float>(ph));
    if (u[kUOrg] >= 0) g_gl.Uniform2i(u[kUOrg], last ? run.x : 0, last ? run.y : 0);
    // Textures are GL images, bottom row first, shown upright.
    if (u[kUUvRect] >= 0) g_gl.Uniform4f(u[kUUvRect], 0.0f, 1.0f, 1.0f, 0.0f);
    if (u[kUTime] >= 0) {
        const double seconds = static_cast<double>(SDL_GetPerformanceCounter() - sg.first_run) /
                               static_cast<double>(SDL_GetPerformanceFrequency());
        g_gl.Uniform1f(u[kUTime], static_cast<float>(seconds));
    }
    if (u[kUProj] >= 0) {
        float proj[4];
        projection_terms(static_cast<float>(run.w) / static_cast<float>(run.h), proj);
        g_gl.Uniform4f(u[kUProj], proj[0], proj[1], proj[2], proj[3]);
    }
    for (int i = 0; i < pass.uniform_count; ++i) {
        if (pg.uniforms[i] < 0) continue;
        const PfxUniform &uniform = pass.uniforms[i];
        float live[4];
        if (pfx_live_uniform(uniform.name, live))
            send_values(pg.uniforms[i], uniform.value_count, live);
        else
            send_values(pg.uniforms[i], uniform.value_count, uniform.values);
    }
}

// Screen: colour = source + destination x (1 - source), destination alpha kept.
void apply_blend(const PfxPass &pass, bool last)
{
    if (pass.blend != PFX_BLEND_SCREEN || !last) {
        g_gl.Disable(GL_BLEND);
        return;
    }
    g_gl.Enable(GL_BLEND);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
}

void keep_history(const PfxRun &run, const PassGl &pg, bool last)
{
    if (last)
        blit(0, run.x, run.y, run.w, run.h, pg.history.fbo, pg.history.w, pg.history.h, GL_NEAREST);
    else
        blit(pg.out.fbo, 0, 0, pg.out.w, pg.out.h, pg.history.fbo, pg.history.w, pg.history.h, GL_NEAREST);
}

enum PassResult { kPassDrawn, kPassFailed };

// A pass's output size: the viewport for the last pass, else max(1, floor(size x scale)).
void pass_size(const PfxRun &run, const PfxPass &pass, bool last, int *pw, int *ph)
{
    *pw = last ? run.w : std::max(1, static_cast<int>(floorf(static_cast<float>(run.w) * pass.scale)));
    *ph = last ? run.h : std::max(1, static_cast<int>(floorf(static_cast<float>(run.h) * pass.scale)));
}

// Texels x0, y0 .. x1, y1 (exclusive) of a pass's output.
struct Limit {
    int r[4];
};

// The rectangles of a pass's output it is drawn over; they never overlap, so that a blending pass
// adds to no pixel twice.
struct Limits {
    int n = 0;
    Limit r[PFX_MARK_BOXES];
};

// The scissor over a limit; the last pass's lies in the window's viewport. Blits honour it too.
void scissor_to(const PfxRun &run, const Limit &limit, bool last)
{
    const int ox = last ? run.x : 0, oy = last ? run.y : 0;
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(ox + limit.r[0], oy + limit.r[1], std::max(0, limit.r[2] - limit.r[0]),
                 std::max(0, limit.r[3] - limit.r[1]));
}

Limit grown_by_one(const Limit &l, int w, int h)
{
    if (l.r[2] <= l.r[0] || l.r[3] <= l.r[1]) return l;
    return Limit{{std::max(0, l.r[0] - 1), std::max(0, l.r[1] - 1), std::min(w, l.r[2] + 1), std::min(h, l.r[3] + 1)}};
}

void draw_limited(const PfxRun &run, const Limits *limits, bool last)
{
    g_gl.BindVertexArray(s_present_vao);
    for (int i = 0; i < (limits ? limits->n : 1); ++i) {
        if (limits) scissor_to(run, limits->r[i], last);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    }
    if (limits) g_gl.Disable(GL_SCISSOR_TEST);
}

// The scaled-down source is read by bilinear taps at the pass's texel centres: a texel around each
// limit covers them.
bool prepare_limited_inputs(PfxRun &run, const PfxPass &pass, PassGl &pg, int pw, int ph, const Limits *limits,
                            bool last)
{
    if (!limits) return prepare_inputs(run, pass, pg, pw, ph);
    bool ready = true;
    for (int i = 0; i < limits->n && ready; ++i) {
        scissor_to(run, grown_by_one(limits->r[i], pw, ph), last);
        ready = prepare_inputs(run, pass, pg, pw, ph);
    }
    g_gl.Disable(GL_SCISSOR_TEST);
    return ready;
}

PassResult run_pass(PfxRun &run, int stage, int index, int count, const Limits *limits)
{
    const PfxPass &pass = pfx_stage_chain(stage)->passes[index];
    StageGl &sg = s_stage_gl[stage];
    PassGl &pg = sg.passes[index];
    if (!pg.program && !build_pass(pass, pg)) return kPassFailed;
    const bool last = index == count - 1;
    int pw = 0, ph = 0;
    pass_size(run, pass, last, &pw, &ph);
    if (!run.real && run.reuse && !last && pass.generated == PFX_GENERATED_REUSE && pg.out.fbo && pg.out.w == pw &&
        pg.out.h == ph) {
        ++s_pfx_reused;
        return kPassDrawn;
    }
    if (!last && !target_size(pg.out, pw, ph, pass.format, pass.filter)) return kPassDrawn;
    if (!prepare_limited_inputs(run, pass, pg, pw, ph, limits, last)) return kPassDrawn;
    const bool history = pfx_stage_needs_history(stage, index) != 0;
    if (history && !prepare_history(pass, pg, pw, ph)) return kPassDrawn;
    if (last) {
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        g_gl.Viewport(run.x, run.y, run.w, run.h);
    } else {
        gl_bind_fb(GL_FRAMEBUFFER, pg.out.fbo);
        g_gl.Viewport(0, 0, pw, ph);
    }
    g_gl.UseProgram(pg.program);
    bind_inputs(pass, sg, pg);
    set_uniforms(run, pass, pg, sg, last, pw, ph);
    apply_blend(pass, last);
    draw_limited(run, limits, last);
    g_gl.Disable(GL_BLEND);
    if (history && run.real) keep_history(run, pg, last);
    return kPassDrawn;
}

void stage_failed(int stage, const PfxChain &chain, const PfxPass &pass)
{
    printf("quillfern: post effect '%s' pass '%s' did not compile; effect off\n", chain.name, pass.name);
    fflush(stdout);
    if (stage == PFX_STAGE_USER) {
        char status[96];
        snprintf(status, sizeof status, "pass '%s' did not compile", pass.name);
        pfx_user_status_set(status);
    }
    pfx_stage_mark_failed(stage);
}

bool inputs_ready(PfxRun &run, const PfxChain &chain)
{
    if (chain.uses_mask) {
        if (run.mask_state == 0) run.mask_state = pfx_build_mask(run.native, run.w, run.h) ? 1 : -1;
        if (run.mask_state < 0) return false;
    }
    if (chain.uses_depth) {
        if (run.depth_state == 0) run.depth_state = pfx_build_depth(run.native, run.w, run.h) ? 1 : -1;
        if (run.depth_state < 0) return false;
    }
    return true;
}

void set_bloom_uniforms()
{
    const float strength[4] = {s_bloom, 0, 0, 0};
    const float threshold[4] = {s_bloom_thr, 0, 0, 0};
    pfx_stage_set_uniform(PFX_STAGE_BLOOM, "u_strength", 1, strength);
    pfx_stage_set_uniform(PFX_STAGE_BLOOM, "u_thr", 1, threshold);
}

void unbind_units()
{
    for (int unit = PFX_MAX_INPUTS - 1; unit >= 0; --unit) {
        g_gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        g_gl.BindTexture(GL_TEXTURE_2D, 0);
    }
    g_gl.BindVertexArray(0);
    g_gl.UseProgram(0);
}

// The built-in bloom changes only marked pixels (its composite discards the rest), so each of its
// passes is drawn only over the texels that what the composite reads depends on. Going back from
// a box of marks, a pass's input is needed over the pass's own limit scaled to the input's size and
// grown by the reach of its taps: a bilinear tap at the centre reaches one texel each way, the
// blur's outer taps 3.2307692 x |u_dir| texels further along its direction, and one more texel
// each way absorbs rounding. Texels outside a limit keep what they held; no later limit reads them.
float blur_step(const PfxPass &pass, int axis)
{
    for (int i = 0; i < pass.uniform_count; ++i) {
        const PfxUniform &uniform = pass.uniforms[i];
        if (strcmp(uniform.name, "u_dir") != 0 || uniform.value_count < 2) continue;
        float live[4];
        const float *dir = pfx_live_uniform(uniform.name, live) ? live : uniform.values;
        return fabsf(dir[axis]);
    }
    return 0.0f;
}

int tap_reach(const PfxPass &pass, int axis) { return 2 + static_cast<int>(ceilf(3.2307692f * blur_step(pass, axis))); }

bool limit_empty(const Limit &l) { return l.r[2] <= l.r[0] || l.r[3] <= l.r[1]; }

// Adds to need (an input's limit, tw x th) what a pass of fw x fh limited to from reads of it.
void grow_into(Limit &need, const Limit &from, int fw, int fh, int tw, int th, int gx, int gy)
{
    if (limit_empty(from)) return;
    const long long x0 = static_cast<long long>(from.r[0]) * tw / fw - gx;
    const long long y0 = static_cast<long long>(from.r[1]) * th / fh - gy;
    const long long x1 = (static_cast<long long>(from.r[2]) * tw + fw - 1) / fw + gx;
    const long long y1 = (static_cast<long long>(from.r[3]) * th + fh - 1) / fh + gy;
    const Limit grown{{static_cast<int>(std::max(0LL, x0)), static_cast<int>(std::max(0LL, y0)),
                       static_cast<int>(std::min(static_cast<long long>(tw), x1)),
                       static_cast<int>(std::min(static_cast<long long>(th), y1))}};
    mark_box_union(need.r, grown.r);
}

// Every pass's limit from one box of marks; false (draw everything) when a pass reads a history.
bool bloom_limits(const PfxRun &run, const PfxChain &chain, const Limit &box, Limit limits[PFX_MAX_PASSES])
{
    const int last = chain.pass_count - 1;
    if (last < 0) return false;
    for (int i = 0; i < last; ++i) limits[i] = Limit{};
    limits[last] = box;
    for (int i = last; i >= 0; --i) {
        const PfxPass &pass = chain.passes[i];
        int pw = 0, ph = 0;
        pass_size(run, pass, i == last, &pw, &ph);
        for (int k = 0; k < pass.input_count; ++k) {
            const int source = pass.inputs[k].source;
            if (source == PFX_INPUT_HISTORY || source >= i) return false;
            if (source < 0) continue;
            int iw = 0, ih = 0;
            pass_size(run, chain.passes[source], false, &iw, &ih);
            grow_into(limits[source], limits[i], pw, ph, iw, ih, tap_reach(pass, 0), tap_reach(pass, 1));
        }
    }
    return true;
}

bool overlap(const Limit &a, const Limit &b)
{
    return a.r[0] < b.r[2] && b.r[0] < a.r[2] && a.r[1] < b.r[3] && b.r[1] < a.r[3];
}

// Adds a rectangle to a pass's limits: whatever it overlaps joins it, again until nothing does.
void add_limit(Limits &limits, Limit limit)
{
    if (limit_empty(limit)) return;
    for (int i = 0; i < limits.n;) {
        if (!overlap(limits.r[i], limit)) {
            ++i;
            continue;
        }
        mark_box_union(limit.r, limits.r[i].r);
        limits.r[i] = limits.r[--limits.n];
        i = 0;
    }
    limits.r[limits.n++] = limit;
}

// Every pass's limits from the boxes of marks, each box's chain of limits on its own, so that
// scattered marks draw the passes around each of them rather than over the box of them all; false
// (draw everything) when the boxes are unknown or a pass reads a history.
bool bloom_limit_sets(const PfxRun &run, const PfxChain &chain, Limits sets[PFX_MAX_PASSES])
{
    int boxes[PFX_MARK_BOXES][4];
    const int n = pfx_mask_marks_boxes(boxes);
    if (n < 0) return false;
    for (int i = 0; i < chain.pass_count; ++i) sets[i].n = 0;
    for (int k = 0; k < n; ++k) {
        Limit box{};
        std::copy(boxes[k], boxes[k] + 4, box.r);
        Limit limits[PFX_MAX_PASSES];
        if (!bloom_limits(run, chain, box, limits)) return false;
        for (int i = 0; i < chain.pass_count; ++i) add_limit(sets[i], limits[i]);
    }
    return true;
}

// With no mark possible in the mask the built-in bloom is black from its bright pass on and its
// composite discards every pixel, so it is not drawn at all. Otherwise its passes are drawn only
// over their limits from the marks' box; on a generated frame the kept passes stand in only when
// they were drawn for the current mask (its box), else they are drawn again.
u32 s_bloom_drawn_for = 0; // the mask build the bloom passes were last drawn for

void run_stage(PfxRun &run, int stage)
{
    if (pfx_stage_failed(stage)) return;
    if (!pfx_stage_loaded(stage) && !pfx_stage_load(stage)) return;
    const PfxChain &chain = *pfx_stage_chain(stage);
    if (chain.pass_count == 0 || !inputs_ready(run, chain)) return;
    if (stage == PFX_STAGE_BLOOM) set_bloom_uniforms();
    StageGl &sg = s_stage_gl[stage];
    if (!sg.started) {
        sg.first_run = SDL_GetPerformanceCounter();
        sg.started = 1;
    }
    run.source_copied = false;
    run.reuse = true;
    const bool bloom = stage == PFX_STAGE_BLOOM;
    Limits limits[PFX_MAX_PASSES];
    Limit box{};
    const bool boxed = bloom && pfx_mask_marks_box(box.r);
    const bool skip = s_pfx_limit_on && boxed && limit_empty(box);
    if (bloom && !skip) {
        run.reuse = !boxed || s_bloom_drawn_for == pfx_mask_build();
        s_bloom_drawn_for = pfx_mask_build();
    }
    const bool limited = s_pfx_limit_on && bloom && !skip && bloom_limit_sets(run, chain, limits);
    for (int i = 0; i < chain.pass_count && !skip; ++i)
        if (run_pass(run, stage, i, chain.pass_count, limited ? &limits[i] : nullptr) == kPassFailed) {
            stage_failed(stage, chain, chain.passes[i]);
            break;
        }
    unbind_units();
    if (stage == PFX_STAGE_BLOOM) ++s_bloom_passes;
    if (stage == PFX_STAGE_FXAA || stage == PFX_STAGE_FXAA_HQ) ++s_paa_passes;
}

// Cuts the viewport to the window; false when either side is 7 pixels or less.
bool clip_viewport(int *x, int *y, int *w, int *h)
{
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    *w = std::min(*w, win_w - *x);
    *h = std::min(*h, win_h - *y);
    return *w > 7 && *h > 7;
}

struct SavedState {
    GLboolean blend, depth, scissor, stencil;
    GLint viewport[4];
};

SavedState save_state()
{
    SavedState s{};
    s.blend = g_gl.IsEnabled(GL_BLEND);
    s.depth = g_gl.IsEnabled(GL_DEPTH_TEST);
    s.scissor = g_gl.IsEnabled(GL_SCISSOR_TEST);
    s.stencil = g_gl.IsEnabled(GL_STENCIL_TEST);
    g_gl.GetIntegerv(GL_VIEWPORT, s.viewport);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_STENCIL_TEST);
    return s;
}

void restore_state(const SavedState &s)
{
    gl_set_enabled(GL_BLEND, s.blend);
    gl_set_enabled(GL_DEPTH_TEST, s.depth);
    gl_set_enabled(GL_SCISSOR_TEST, s.scissor);
    gl_set_enabled(GL_STENCIL_TEST, s.stencil);
    g_gl.Viewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    g_gl.ActiveTexture(GL_TEXTURE0);
}

bool stage_uses(int stage, bool depth)
{
    if (!pfx_stage_loaded(stage)) return false;
    const PfxChain *chain = pfx_stage_chain(stage);
    return depth ? chain->uses_depth != 0 : chain->uses_mask != 0;
}

// The active stages (bloom included) that use the mask, or the depth map.
bool active_stage_uses(bool depth)
{
    if (s_bloom > 0.0f && stage_uses(PFX_STAGE_BLOOM, depth)) return true;
    if (pfx_user_path_set() && stage_uses(PFX_STAGE_USER, depth)) return true;
    if (s_post_aa == 1 && stage_uses(PFX_STAGE_FXAA, depth)) return true;
    return s_post_aa == 2 && stage_uses(PFX_STAGE_FXAA_HQ, depth);
}

float clamp_bloom(double value)
{
    if (!(value >= 0.0)) return 0.0f;
    return value > 2.0 ? 2.0f : static_cast<float>(value);
}

} // namespace

extern "C" {

int postfx_wanted(void) { return s_bloom > 0.0f || pfx_user_path_set() || s_post_aa == 1 || s_post_aa == 2; }

void postfx_present(int native, int real, int x, int y, int w, int h)
{
    if (!s_ctx) return;
    if (!clip_viewport(&x, &y, &w, &h)) {
        pfx_forget_sources();
        return;
    }
    const bool bloom = s_bloom > 0.0f;
    const bool user = pfx_user_path_set();
    const bool fxaa = real && (s_post_aa == 1 || s_post_aa == 2);
    // Most presents run no pass: they skip the state queries, which can stall a threaded driver.
    if (bloom || user || fxaa) {
        const SavedState saved = save_state();
        PfxRun run{native, real, x, y, w, h, false, true, 0, 0};
        if (bloom) run_stage(run, PFX_STAGE_BLOOM);
        if (user) run_stage(run, PFX_STAGE_USER);
        if (fxaa) run_stage(run, s_post_aa == 1 ? PFX_STAGE_FXAA : PFX_STAGE_FXAA_HQ);
        restore_state(saved);
    }
    pfx_forget_sources();
}

void pfx_mask_wanted_update(void)
{
    gte_postfx_projection_enable(postfx_wanted());
    const int mask = s_bloom > 0.0f || active_stage_uses(false) ? 1 : 0;
    s_pfx_depth_on = active_stage_uses(true) ? 1 : 0;
    if (mask == s_bcls_on) return;
    s_bcls_on = mask;
    pgxp_note_bloom_source(mask);
}

void pfx_stage_release_gl(int stage)
{
    if (stage < 0 || stage >= PFX_STAGE_COUNT) return;
    StageGl &sg = s_stage_gl[stage];
    for (PassGl &pg : sg.passes) {
        if (s_ctx && pg.program && g_gl.DeleteProgram) g_gl.DeleteProgram(pg.program);
        delete_target(pg.out);
        delete_target(pg.down);
        delete_target(pg.history);
        pg = PassGl{};
    }
    sg = StageGl{};
}

void postfx_release_gl(void)
{
    for (int stage = 0; stage < PFX_STAGE_COUNT; ++stage) pfx_stage_release_gl(stage);
    delete_target(s_post_copy);
    pfx_inputs_release_gl();
}

void gl_renderer_set_bloom(float strength)
{
    gl_rt_take("set_bloom");
    double value = strength;
    const char *env = getenv("PSX_BLOOM");
    if (env && env[0]) value = strtod(env, nullptr);
    s_bloom = clamp_bloom(value);
    pfx_mask_wanted_update();
}

float gl_renderer_get_bloom(void) { return s_bloom; }

void gl_renderer_bloom_debug(float strength, float threshold, GlBloomDebug *out)
{
    gl_rt_take("bloom_debug");
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        pfx_mask_wanted_update();
    }
    if (threshold > 0.0f) s_bloom_thr = threshold;
    if (!out) return;
    *out = GlBloomDebug{};
    out->strength = s_bloom;
    out->threshold = s_bloom_thr;
    out->runs = s_bloom_passes;
    out->reused = s_pfx_reused;
}

int gl_renderer_set_post_aa(u32 mode)
{
    gl_rt_take("post_aa");
    s_post_aa = mode > 2 ? 0 : static_cast<s32>(mode);
    return 1;
}

int gl_renderer_post_aa(void)
{
    gl_rt_take("post_aa");
    return s_post_aa;
}

u64 gl_renderer_post_aa_passes(void)
{
    gl_rt_take("post_aa_stats");
    return s_paa_passes;
}

u64 gl_renderer_post_aa_gpu_us(void) { return 0; }

u64 gl_renderer_post_builds(void) { return s_pfx_builds; }

} // extern "C"
