// Temporal blending: at a display faster than the guest, the presents between two guest frames show
// the previous and the current frame blended at the present's phase (no motion vectors). The present
// paths hand every picture to the capture, which keeps the last two in a pair of textures, and then
// run the presents of one guest frame interval on the schedule's clock.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "debug/latency_ring.h"
#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_hiw.h"
#include "gl/gl_interp.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_present.h"
#include "gl/gl_swap.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "host/frame_pacing.h"
#include "passes/present_passes.h"
#include "passes/psx_openxr.h"
#include "passes/render_pass.h"

// Captured pictures alternate between the two entries of s_interp_tex, and s_interp_prev,
// s_interp_cur and s_interp_valid say which entries can be shown. A capture has to come first. The
// interval loop then opens a schedule phase, waits for each deadline and lets either the pass
// generator or the blended draw fill that present. Enabling, suspension and the VR gate are tested
// on both the capture and the present side. Changes that make the stored pictures unfit for
// blending go through one history reset, after which the next capture starts again at entry 0.
s32 s_interp_on = 0, s_interp_suspended = 0, s_interp_valid = 0, s_interp_w = 0, s_interp_h = 0, s_interp_cur = 0;
// The value -1 stands for no capture yet, and the history reset puts it back.
s32 s_interp_source_path = -1, s_interp_origin_x = -1, s_interp_origin_y = -1;
FrameInterpolationSchedule s_interp_schedule = {};
FrameFlipTracker s_interp_flip = {0, 1, 0};

s32 s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_source = 0;
double s_interp_host_hz = 0.0, s_interp_target_hz = 0.0, s_interp_source_hz = 0.0;
s32 s_interp_src_w = 0, s_interp_src_h = 0;
s32 s_interp_prev = 0;
s32 s_interp_force_43 = 0, s_interp_linear = 0;
// The fractions 0 to 1 span the whole step from the previous to the current picture. The
// flip-aware source narrows them through its tracker when one guest frame lasts several presents.
double s_interp_frac_lo = 0.0, s_interp_frac_hi = 1.0;
s32 s_interp_vr_gate = 0;
u64 s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0;
u64 s_interp_idle_ticks = 0, s_interp_present_ticks = 0;
double s_interp_present_cost = 0.0;

namespace {

constexpr double kMaxRate = 1000.0;
constexpr u64 kCadenceReportSeconds = 5;

int s_diag = 0; // PSX_GL_INTERP_DIAG, read at every configuration

// The cadence report: captures and blended swaps counted since its start.
struct CadenceReport {
    // A start of 0 means that no baseline has been taken, so the next report call stores one
    // instead of printing.
    u64 start = 0;
    u64 captures = 0, swaps = 0;
};
CadenceReport s_report;

const char *type_text(int type)
{
    if (type == 2) return "hold, in-between frames from render passes";
    if (type == 1) return "change-adaptive blend";
    return "linear blend";
}

// The target may equal the source but not lie below it, and both are bounded by kMaxRate. A source
// of 60 with a target of 144 passes; a source of 0.5 or a target of 1200 does not. A NaN rate
// fails the comparisons and so leaves blending off.
bool rates_valid(bool wanted, double source_hz, double target_hz)
{
    return wanted && source_hz >= 1.0 && source_hz <= kMaxRate && source_hz <= target_hz && target_hz <= kMaxRate;
}

bool diag_switch_on()
{
    // Only the first character counts: unset, empty or anything starting with 0 is off, so "01" is
    // off as well.
    const char *v = std::getenv("PSX_GL_INTERP_DIAG");
    return v && v[0] != '\0' && v[0] != '0';
}

// The two history textures at the capture size, with nothing in them yet.
void specify_history(int w, int h)
{
    // The caller's texture binding is read first and put back at the end, because specifying the
    // storage needs each history texture bound in turn.
    GLint bound = 0;
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    for (const GLuint tex : s_interp_tex) {
        // A name of 0 is skipped, since binding it would respecify the default texture.
        if (!tex) continue;
        g_gl.BindTexture(GL_TEXTURE_2D, tex);
        // With a null pointer the storage has undefined contents, so the caller must hold
        // s_interp_valid at 0 until a copy has filled an entry.
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

// What a capture copy changes, put back afterwards.
struct SavedBindings {
    GLint read_fb = 0, draw_fb = 0, texture = 0;
    GLboolean scissor = GL_FALSE;
};

SavedBindings save_bindings()
{
    SavedBindings s;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fb);
    g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fb);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
    s.scissor = g_gl.IsEnabled(GL_SCISSOR_TEST);
    return s;
}

// The scissor test is only ever switched off by the copy, so it needs switching on again only if
// it was on before.
void restore_bindings(const SavedBindings &s)
{
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.read_fb));
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_fb));
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.texture));
    if (s.scissor) g_gl.Enable(GL_SCISSOR_TEST);
}

// The displayed rectangle (at output scale from (sx, sy)) into the target texture: copied when the
// sizes agree, else blitted to the capture size.
void copy_into(GLuint fbo, GLuint target, int sx, int sy, bool linear)
{
    const SavedBindings saved = save_bindings();
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    // At output scale 4 a 320x240 picture is 1280x960. If the capture size is also 1280x960, the
    // direct copy is enough and needs no draw framebuffer; any other capture size needs the
    // scaling that only a blit gives.
    if (s_interp_src_w == s_interp_w && s_interp_src_h == s_interp_h) {
        g_gl.BindTexture(GL_TEXTURE_2D, target);
        g_gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, s_interp_w, s_interp_h);
    } else {
        // The framebuffer is created at the first scaled capture and kept. Its attachment is set
        // each time because the target alternates between the two textures.
        if (!s_interp_fbo) g_gl.GenFramebuffers(1, &s_interp_fbo);
        gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        g_gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        // A blit is clipped by the scissor test, so a box left over from earlier drawing would cut
        // the stored picture.
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.BlitFramebuffer(sx, sy, sx + s_interp_src_w, sy + s_interp_src_h, 0, 0, s_interp_w, s_interp_h,
                             GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
    }
    restore_bindings(saved);
}

// Source 1: whether this present carries a new guest frame, with the tracker's fractions.
bool flip_source_new_frame(bool same_geometry, int changed, int origin_x, int origin_y)
{
    // A changed geometry and an empty history are handed over as reasons of their own, beside the
    // change flag and the comparison of the new origin with the last one.
    const int fresh = frame_flip_is_new_frame(same_geometry ? 0 : 1, s_interp_valid == 0 ? 1 : 0, changed, origin_x,
                                              origin_y, s_interp_origin_x, s_interp_origin_y);
    // The origins are stored only after the comparison above has used the old ones.
    s_interp_origin_x = origin_x;
    s_interp_origin_y = origin_y;
    // The tracker runs for repeated pictures too, not just for new ones, as it follows every
    // present in order to work out the fractions.
    frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_frac_lo, &s_interp_frac_hi);
    return fresh != 0;
}

// Waits for the deadline on the performance counter; the wait is idle time.
void wait_idle(u64 deadline, u64 frequency)
{
    const u64 waited = psx_host_wait_until(deadline, frequency, frequency);
    s_interp_idle_ticks += waited;
    if (s_dyn_on && waited) dyn_ledger_add(GL_LEDGER_IDLE_WAIT, waited);
}

// The VR gate is asked before s_interp_valid is read, because a change of session resets the
// history inside that call. One stored picture is enough: previous and current then name the same
// entry.
bool may_blend_now()
{
    if (!s_ctx || !s_interp_on) return false;
    return !interp_follow_vr() && !s_interp_suspended && s_interp_valid > 0;
}

void report_cadence(u64 now, u64 frequency)
{
    if (!s_diag || frequency == 0) return;
    if (s_report.start == 0) {
        s_report = CadenceReport{now, s_interp_captures, s_interp_swaps};
        return;
    }
    // Both sides are in counter ticks, so the report comes at the first call at least five seconds
    // after the baseline. With 300 captures and 720 swaps over exactly 5 seconds it prints 60.00
    // and 144.00.
    if (now - s_report.start < kCadenceReportSeconds * frequency) return;
    const double seconds = static_cast<double>(now - s_report.start) / static_cast<double>(frequency);
    std::printf("quillfern: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                static_cast<double>(s_interp_captures - s_report.captures) / seconds,
                static_cast<double>(s_interp_swaps - s_report.swaps) / seconds);
    std::fflush(stdout);
    s_report = CadenceReport{now, s_interp_captures, s_interp_swaps};
}

// The box the blended picture fills: 4:3 or the display aspect, centred in the window.
GlViewport blend_box(int win_w, int win_h)
{
    // The lower bound of 1 keeps a zero aspect term from becoming a division by zero below.
    const int num = s_interp_force_43 ? 4 : std::max(1, static_cast<int>(s_aspect_num));
    const int den = s_interp_force_43 ? 3 : std::max(1, static_cast<int>(s_aspect_den));
    // The full width is tried first, and the full height is used if that comes out too tall. For
    // 4:3 in a 1920x1080 window the height would be 1440, so the box becomes 1440x1080 at x 240.
    // In a 1000x1000 window it stays 1000x750 at y 125.
    GlViewport vp{0, 0, win_w, win_w * den / num};
    if (win_h < vp.h) vp = GlViewport{0, 0, num * win_h / den, win_h};
    vp.x = (win_w - vp.w) / 2;
    vp.y = (win_h - vp.h) / 2;
    return vp;
}

void set_blend_uniforms(int blend_mode, float alpha, const GlViewport &box)
{
    // A uniform with a negative location is not in the linked program and is skipped.
    const GlInterpUniforms &u = s_interp_u;
    if (u.prev >= 0) g_gl.Uniform1i(u.prev, 0);
    if (u.curr >= 0) g_gl.Uniform1i(u.curr, 1);
    if (u.alpha >= 0) g_gl.Uniform1f(u.alpha, alpha);
    if (u.blend_mode >= 0) g_gl.Uniform1i(u.blend_mode, blend_mode);
    if (u.gamma >= 0) g_gl.Uniform1f(u.gamma, s_present_gamma);
    if (u.uv_rect >= 0) g_gl.Uniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    // Dividing the source height by the output scale gives back the unscaled line count, for
    // example 960 / 4 = 240. The source height is used rather than the capture height, so a
    // resized capture does not change the number of scanlines.
    const int lines = s_interp_src_h / std::max(1, static_cast<int>(s_out_scale));
    present_set_scanline(u.scanline, u.scanline_strength, u.scanline_lines, u.scanline_scale, lines, box.h,
                         static_cast<float>(lines));
}

void draw_blend(GLuint prev, GLuint curr, int blend_mode, float alpha, const GlViewport &box)
{
    GLint active = 0, program = 0, vao = 0, bound[2] = {0, 0};
    g_gl.GetIntegerv(GL_ACTIVE_TEXTURE, &active);
    g_gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
    g_gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    // The 2D binding belongs to the active unit, so each unit is selected before its binding is
    // read and replaced. Unit 0 takes the previous picture and unit 1 the current one, matching
    // the sampler uniforms.
    for (int unit = 0; unit < 2; ++unit) {
        g_gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound[unit]);
        g_gl.BindTexture(GL_TEXTURE_2D, unit == 0 ? prev : curr);
    }
    g_gl.Viewport(box.x, box.y, box.w, box.h);
    g_gl.UseProgram(s_interp_prog);
    set_blend_uniforms(blend_mode, alpha, box);
    g_gl.BindVertexArray(s_present_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindVertexArray(static_cast<GLuint>(vao));
    g_gl.UseProgram(static_cast<GLuint>(program));
    for (int unit = 1; unit >= 0; --unit) {
        g_gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound[unit]));
    }
    // The active unit goes back last, since restoring the two bindings has to change it.
    g_gl.ActiveTexture(static_cast<GLenum>(active));
}

// The enables and viewport a blended present changes, put back after its swap.
struct SavedPresentState {
    GLboolean scissor = GL_FALSE, blend = GL_FALSE, stencil = GL_FALSE;
    GLint mask[4] = {1, 1, 1, 1};
    GLint viewport[4] = {0, 0, 0, 0};
};

SavedPresentState save_present_state()
{
    SavedPresentState s;
    s.scissor = g_gl.IsEnabled(GL_SCISSOR_TEST);
    s.blend = g_gl.IsEnabled(GL_BLEND);
    s.stencil = g_gl.IsEnabled(GL_STENCIL_TEST);
    g_gl.GetIntegerv(GL_COLOR_WRITEMASK, s.mask);
    g_gl.GetIntegerv(GL_VIEWPORT, s.viewport);
    return s;
}

// This never disables anything. A capability that was off when saved must therefore not be left on
// by the code between save and restore.
void enable_if(GLenum cap, GLboolean on)
{
    if (on) g_gl.Enable(cap);
}

void restore_present_state(const SavedPresentState &s)
{
    enable_if(GL_SCISSOR_TEST, s.scissor);
    enable_if(GL_BLEND, s.blend);
    enable_if(GL_STENCIL_TEST, s.stencil);
    // The mask was read as integers, while ColorMask takes booleans, so each channel is converted.
    g_gl.ColorMask(s.mask[0] ? GL_TRUE : GL_FALSE, s.mask[1] ? GL_TRUE : GL_FALSE, s.mask[2] ? GL_TRUE : GL_FALSE,
                   s.mask[3] ? GL_TRUE : GL_FALSE);
    g_gl.Viewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
}

// The figure is a running total; callers take it before and after a present and use the
// difference.
u64 ledger_swap_ticks()
{
    u64 ledger[GL_HOST_LEDGER_WORDS] = {};
    gl_renderer_host_ledger(ledger);
    return ledger[GL_LEDGER_SWAP];
}

} // namespace

extern "C" {

u64 gl_renderer_perf_ticks(void) { return psx_host_counter(); }
u64 gl_renderer_perf_frequency(void) { return psx_host_counter_frequency(); }

// The textures keep their storage; only the record of them is dropped. The zero sizes make the
// next capture count as a new geometry, which respecifies both textures and sets the indices back
// to 0.
void present_blend_history_reset(void)
{
    s_interp_valid = 0;
    s_interp_w = s_interp_h = 0;
    s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_frac_lo = 0.0;
    s_interp_frac_hi = 1.0;
    pass_gen_forget();
}

// Both the start and the end of a session reset the history, so pictures from either side of the
// change are never blended. Callers that only seem to ask a question can therefore empty the
// history.
int interp_follow_vr(void)
{
    const int running = psx_openxr_session_active() ? 1 : 0;
    if (running != s_interp_vr_gate) {
        s_interp_vr_gate = running;
        present_blend_history_reset();
    }
    return s_interp_vr_gate;
}

int gl_renderer_set_interpolation(int enable, int type, double host_hz, double target_hz, double source_hz)
{
    gl_rt_take("set_interpolation");
    // A target that is not positive falls back to the host rate, and a target below the source is
    // raised to it. With host 59.94, target 0 and source 60, the result is 60, which the rate
    // check accepts.
    double target = target_hz > 0.0 ? target_hz : host_hz;
    if (source_hz > target) target = source_hz;
    const bool on = rates_valid(enable != 0, source_hz, target);
    s_diag = diag_switch_on() ? 1 : 0;
    s_report = CadenceReport{};
    // Rates are stored as 0 while blending is off, so repeated calls that leave it off compare
    // equal below and cause no reset, whatever rates they pass.
    const double new_source = on ? source_hz : 0.0;
    const double new_target = on ? target : 0.0;
    // Only a change of the switch or of a rate drops the history. The blend type acts at present
    // time, so a new type can go on using the stored pictures.
    if ((on ? 1 : 0) != s_interp_on || new_source != s_interp_source_hz || new_target != s_interp_target_hz)
        present_blend_history_reset();
    s_interp_on = on ? 1 : 0;
    s_interp_host_hz = host_hz;
    // At most one of the two flags is set: type 1 gives the change-adaptive mode, type 2 the hold,
    // and any other value leaves both at 0 for the linear blend.
    s_interp_blend_mode = type == 1 ? 1 : 0;
    s_interp_hold = type == 2 ? 1 : 0;
    s_interp_target_hz = new_target;
    s_interp_source_hz = new_source;
    if (on)
        return std::printf("quillfern: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s "
                           "on the render thread (%s; no motion vectors)\n",
                           target, source_hz, type_text(type));
    return std::printf("quillfern: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
}

void gl_renderer_set_interpolation_blend(int type)
{
    gl_rt_take("set_interpolation_blend");
    s_interp_blend_mode = type == 1 ? 1 : 0;
    s_interp_hold = type == 2 ? 1 : 0;
}

void gl_renderer_set_interpolation_suspended(int suspended)
{
    const int flag = suspended ? 1 : 0;
    // The emulation thread need not stop the render thread: the flag travels as a command, or is
    // dropped when the ring has no room for it.
    if (rth_recording_allowed() && rth_record_mode()) {
        rth_record_interpolation_suspended(flag);
        return;
    }
    // Repeating the present state keeps the history. A real change in either direction drops it,
    // because pictures from before and after a pause are not neighbouring frames.
    if (flag == s_interp_suspended) return;
    s_interp_suspended = flag;
    present_blend_history_reset();
}

void gl_renderer_set_interpolation_source(int source)
{
    gl_rt_take("set_interpolation_source");
    const int chosen = source == 1 ? 1 : 0;
    // The two sources count frames differently, so history and tracker state gathered under one
    // are not carried over to the other. Any value but 1 selects source 0.
    if (chosen != s_interp_source) present_blend_history_reset();
    s_interp_source = chosen;
    if (chosen == 1 && s_interp_on)
        std::printf("quillfern: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

// Answers 1 only with a context, blending on, no VR session and no suspension. An empty history
// does not matter here, so the answer can be 1 before the first capture.
int gl_renderer_interpolation_owns_cadence(void)
{
    if (!s_ctx || !s_interp_on) return 0;
    if (interp_follow_vr()) return 0;
    return s_interp_suspended ? 0 : 1;
}

void gl_renderer_interpolation_source_diag(int *source, u32 *flip_period, u64 *captures, u64 *duplicates)
{
    gl_rt_take("interpolation_source_diag");
    if (source) *source = s_interp_source;
    if (flip_period) *flip_period = s_interp_flip.repeat;
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

// Each output is optional and a null pointer skips it. The history figure is 0 for empty, 1 for a
// single picture and 2 for a full pair.
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                                    u64 *swaps)
{
    gl_rt_take("interpolation_diag");
    if (enabled) *enabled = s_interp_on;
    if (suspended) *suspended = s_interp_suspended;
    if (history) *history = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

// Returns 0 when nothing was taken, 1 when the flip-aware source recognised a repeat and left the
// textures alone, and 2 when a picture was stored. The position and size come in unscaled and are
// multiplied by the output scale here.
int interp_capture(u32 fbo, int x, int y, int w, int h, int linear, int force_4_3, int source_path, int origin_x,
                   int origin_y, int changed)
{
    if (!s_ctx || !s_interp_on || s_interp_suspended || !fbo || w <= 0 || h <= 0) return 0;
    if (interp_follow_vr()) return 0;
    const int scale = std::max(1, static_cast<int>(s_out_scale));
    const int src_w = w * scale, src_h = h * scale;
    int cap_w = src_w, cap_h = src_h;
    if (s_hiw) hiw_capture_size(src_w, src_h, force_4_3, &cap_w, &cap_h);
    // The source path and the 4:3 flag count as geometry too: two pictures of equal size but from
    // different paths, or with different shapes in the window, must not be blended.
    const bool same = cap_w == s_interp_w && cap_h == s_interp_h && src_w == s_interp_src_w &&
                      src_h == s_interp_src_h && source_path == s_interp_source_path &&
                      (force_4_3 ? 1 : 0) == s_interp_force_43;
    if (s_interp_source == 1) {
        if (!flip_source_new_frame(same, changed, origin_x, origin_y)) {
            ++s_interp_duplicates;
            return 1;
        }
        pass_gen_match_flip(origin_x, origin_y, source_path, cap_w, cap_h);
    } else {
        // Without flip tracking each capture counts as a new frame, so its presents cover the full
        // span from 0 to 1.
        s_interp_frac_lo = 0.0;
        s_interp_frac_hi = 1.0;
    }
    // Setting the history to empty before the copy makes this picture the first of a new pair, so
    // no blend mixes two geometries.
    if (!same) {
        s_interp_w = cap_w;
        s_interp_h = cap_h;
        s_interp_src_w = src_w;
        s_interp_src_h = src_h;
        s_interp_valid = 0;
        s_interp_cur = s_interp_prev = 0;
        specify_history(cap_w, cap_h);
    }
    // With two textures the one not shown as current is both the free one and the oldest.
    const int target = s_interp_valid == 0 ? 0 : 1 - s_interp_cur;
    copy_into(fbo, s_interp_tex[target], x * scale, y * scale, linear != 0);
    // Starting from empty, the first capture fills entry 0 and makes it both previous and current.
    // The second fills entry 1, giving previous 0 and current 1; the third overwrites entry 0,
    // giving previous 1 and current 0.
    if (s_interp_valid == 0) {
        s_interp_valid = 1;
        s_interp_prev = target;
    } else {
        s_interp_valid = 2;
        s_interp_prev = s_interp_cur;
    }
    // This must follow the assignment of s_interp_prev, which needs the old current index.
    s_interp_cur = target;
    ++s_interp_captures;
    s_interp_force_43 = force_4_3 ? 1 : 0;
    s_interp_linear = linear ? 1 : 0;
    s_interp_source_path = source_path;
    return 2;
}

void interp_present_source_interval(void)
{
    const u64 frequency = gl_renderer_perf_frequency();
    // If the schedule opens no phase, nothing is presented or waited for in this call.
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, gl_renderer_perf_ticks(), frequency,
                                                  s_interp_source_hz, s_interp_target_hz, s_interp_frac_lo,
                                                  s_interp_frac_hi, nullptr))
        return;
    pass_gen_interval_begins();
    u64 when = 0;
    float fraction = 0.0f;
    while (frame_interpolation_schedule_next(&s_interp_schedule, gl_renderer_perf_ticks(), &when, &fraction)) {
        wait_idle(when, frequency);
        latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
        // The pass generator has the first claim on each deadline, and the blend is drawn only if
        // it declines. The blend conditions are tested anew for each present, since a VR session
        // may have started during the wait.
        if (!pass_gen_present(when) && may_blend_now())
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], s_interp_blend_mode,
                                s_interp_hold ? 1.0f : fraction);
        latency_ring_mark(LATENCY_MARK_SWAP_END);
    }
    // The rest of the interval is waited out after the last present, so that the call keeps to the
    // schedule's end.
    wait_idle(frame_interpolation_schedule_end(&s_interp_schedule), frequency);
    report_cadence(gl_renderer_perf_ticks(), frequency);
}

int interp_present_pair(GLuint prev_texture, GLuint curr_texture, int blend_mode, float alpha)
{
    const u64 start = gl_renderer_perf_ticks();
    // The swap total is read only while s_dyn_on is set, as nothing else uses it.
    const u64 swap_before = s_dyn_on ? ledger_swap_ticks() : 0;
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    const GlViewport box = blend_box(win_w, win_h);
    const SavedPresentState saved = save_present_state();
    gl_bind_fb(GL_FRAMEBUFFER, 0);
    present_plain_state();
    // Clearing and the bezel are needed only where the box leaves part of the window uncovered,
    // and they must come before the blend so that it is drawn over them.
    if (box.w < win_w || box.h < win_h) {
        present_clear_window(win_w, win_h);
        if (s_bezel_tex) present_bezel(win_w, win_h);
    }
    draw_blend(prev_texture, curr_texture, blend_mode, alpha, box);
    present_common_tail(GL_PRES_INTERPOLATED, 0, 0, 0, s_interp_w, s_interp_h, box.x, box.y, box.w, box.h);
    // The restore waits until the common tail has finished, as the tail still works on the window
    // with the presentation state.
    restore_present_state(saved);
    ++s_interp_swaps;
    const u64 elapsed = gl_renderer_perf_ticks() - start;
    s_interp_present_ticks += elapsed;
    // The average takes the whole elapsed time, swap included, unlike the ledger entry below.
    s_interp_present_cost = render_pass_ema(s_interp_present_cost, static_cast<double>(elapsed));
    if (s_dyn_on) {
        const u64 swap_wait = ledger_swap_ticks() - swap_before;
        dyn_ledger_add(GL_LEDGER_INTERP_PRESENTS, 1);
        // Time spent in the swap is taken out so that the entry holds the cost of the drawing: 900
        // ticks elapsed with 700 in the swap count as 200. The comparison keeps the unsigned
        // subtraction from wrapping when the swap figure is the larger.
        dyn_ledger_add(GL_LEDGER_INTERP_PRESENT, elapsed > swap_wait ? elapsed - swap_wait : 0);
    }
    return 1;
}

} // extern "C"
