// Depth testing of opaque 3D triangles, seam widening and the vertex depth codes. The depth buffer
// is cleared lazily: requests only mark it, and the next depth-tested triangle clears it (with a
// quad drawn in the flat batch) before it is drawn.
#include "gl/gl_pgxp_depth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_geometry.h"
#include "gl/gl_render_state.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_vram_ops.h"

// Decides which triangles are depth tested, keeps depth-buffer clears in step with the scene and
// packs a vertex depth into one float. For a triangle, pgxp_tri_depth_mode picks the mode from the
// armed depths, depth_before_tri carries out a pending clear, and depth_apply_ex and
// depth_restore_ex enclose the colour draw. Colour is tested with a bias and without depth writes;
// the restore step draws the same vertices again to store unbiased depth. Seam widening is
// separate: seam_expand moves the corners and yields weights, from which seam_sz works out
// matching depths.
s32 s_pgxp_depth = 0;
s32 s_pgxp_cpersp = 0;
s32 s_pgxp_seam = 0;
// Rise in average SZ from one tested triangle to the next that forces a clear; 0 or less turns
// this check off.
float s_pgxp_depth_threshold = 4096.0f;
s32 s_depth_used = 0;
s32 s_depth_need_clear = 1;
s32 s_depth_need_reason = GL_DEPTH_CLEAR_SWITCHED;
float s_depth_last_avg = 0.0f;
u64 s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;
u64 s_depth_clear_reason[GL_DEPTH_CLEAR_REASONS];
s32 s_ws_ablate = 0;

namespace {

s32 s_pgxp_render_wanted = 0;
s32 s_bloom_source = 0;

// Environment, read once.
bool s_env_read = false;
float s_near = 1024.0f;
float s_tol = 0.02f;
float s_seam_px = 1.0f;
char s_log_path[400];
char s_log_on_path[404];
FILE *s_log = nullptr;

float env_float(const char *name, float fallback)
{
    const char *text = std::getenv(name);
    if (!text || !*text) return fallback;
    char *end = nullptr;
    const float value = std::strtof(text, &end);
    return end == text || !std::isfinite(value) ? fallback : value;
}

void read_environment(void)
{
    if (s_env_read) return;
    s_env_read = true;
    s_near = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    s_tol = std::clamp(env_float("PSX_PGXP_DEPTH_TOL", 0.02f), 0.0f, 0.5f);
    s_seam_px = std::max(env_float("PSX_PGXP_SEAM_PX", 1.0f), 0.0f);
    const char *log = std::getenv("PSX_PGXP_TRI_LOG");
    s_log_path[0] = s_log_on_path[0] = '\0';
    if (log && *log && std::strlen(log) < sizeof s_log_path) {
        std::snprintf(s_log_path, sizeof s_log_path, "%s", log);
        std::snprintf(s_log_on_path, sizeof s_log_on_path, "%s.on", log);
    }
}

void update_render_wanted(void)
{
    s_pgxp_render_wanted = s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bloom_source ? 1 : 0;
}

u32 float_bits(float f)
{
    u32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float bits_float(u32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void log_clear(void)
{
    FILE *log = pgxp_tri_log();
    if (log) std::fputs("C\n", log);
}

// The clear quad alone in the flat batch, drawn at once.
void draw_clear_quad(void)
{
    // Triangles still queued must be drawn against the old depths, so they go out before the
    // clear.
    flush_pending_batches();
    // The area's end coordinates are inclusive, hence the + 1. An area of 0..319 by 0..239 gives x
    // from -1024 to 1344 and y from 0 to 240.
    const float x0 = static_cast<float>(s_area_x1 - 1024);
    const float x1 = static_cast<float>(s_area_x2 + 1 + 1024);
    const float y0 = static_cast<float>(s_area_y1);
    const float y1 = static_cast<float>(s_area_y2 + 1);
    gpu_geometry_depth_clear_quad(x0, y0, x1, y1);
}

struct Vec2 {
    double x, y;
};

} // namespace

extern "C" {

void pgxp_reset_environment(void)
{
    if (s_log) std::fclose(s_log);
    s_log = nullptr;
    s_env_read = false;
}

float pgxp_depth_near(void)
{
    read_environment();
    return s_near;
}

float pgxp_depth_tol(void)
{
    read_environment();
    return s_tol;
}

float pgxp_seam_px(void)
{
    read_environment();
    return s_seam_px;
}

int gl_renderer_set_pgxp_depth(int on)
{
    gl_rt_take("set_pgxp_depth");
    depth_request_clear(GL_DEPTH_CLEAR_SWITCHED);
    s_pgxp_depth = on ? 1 : 0;
    // Depths armed under the old setting are dropped, so no triangle is tested until new ones
    // arrive.
    s_pz_valid = 0;
    update_render_wanted();
    return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_depth(void) { return s_pgxp_depth; }

int gl_renderer_set_pgxp_color_perspective(int on)
{
    gl_rt_take("set_pgxp_color_perspective");
    s_pgxp_cpersp = on ? 1 : 0;
    update_render_wanted();
    return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_color_perspective(void) { return s_pgxp_cpersp; }

int gl_renderer_set_pgxp_seam(int mode)
{
    gl_rt_take("set_pgxp_seam");
    s_pgxp_seam = std::clamp(mode, 0, 2);
    update_render_wanted();
    return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_seam(void) { return s_pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold)
{
    gl_rt_take("set_pgxp_depth_threshold");
    s_pgxp_depth_threshold = threshold;
}

int gl_renderer_pgxp_render_wanted(void) { return s_pgxp_render_wanted; }

void pgxp_note_bloom_source(int on)
{
    s_bloom_source = on ? 1 : 0;
    update_render_wanted();
}

void gl_renderer_pgxp_depth_clear_reasons(u64 out[GL_DEPTH_CLEAR_REASONS])
{
    gl_rt_take("pgxp_depth_clear_reasons");
    if (out) std::copy(s_depth_clear_reason, s_depth_clear_reason + GL_DEPTH_CLEAR_REASONS, out);
}

void gl_renderer_pgxp_render_stats(u64 *depth_tris, u64 *clears, u64 *seam_tris)
{
    gl_rt_take("pgxp_render_stats");
    if (depth_tris) *depth_tris = s_depth_tris;
    if (clears) *clears = s_depth_clears;
    if (seam_tris) *seam_tris = s_seam_tris;
}

void depth_request_clear(int reason)
{
    s_depth_need_clear = 1;
    s_depth_need_reason = reason;
}

int pgxp_tri_depth_mode(int semi)
{
    if (!s_pgxp_depth || semi >= 0 || !s_pc_valid || !s_pz_valid) return GL_DEPTH_OFF;
    // One corner nearer than the limit turns testing off for the whole triangle: with a limit of
    // 1024, depths 900, 3000 and 3000 give GL_DEPTH_OFF.
    const float nearest = std::min({s_pz[0], s_pz[1], s_pz[2]});
    return nearest >= pgxp_depth_near() ? GL_DEPTH_TESTED : GL_DEPTH_OFF;
}

void depth_before_tri(void)
{
    const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
    // Only a rise counts: with a threshold of 4096, going from 2000 to 6500 clears, going back
    // does not. s_depth_used keeps the first triangle from being compared with the initial 0.
    const bool jump = s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_last_avg >= s_pgxp_depth_threshold;
    if (jump) {
        s_depth_need_clear = 1;
        s_depth_need_reason = GL_DEPTH_CLEAR_SZ_JUMP;
    }
    // Stored for each triangle, so a slow climb in small steps does not add up to a jump.
    s_depth_last_avg = avg;
    if (s_depth_need_clear) {
        s_depth_need_clear = 0;
        draw_clear_quad();
        ++s_depth_clears;
        ++s_depth_clear_reason[std::clamp(static_cast<int>(s_depth_need_reason), 0, GL_DEPTH_CLEAR_REASONS - 1)];
        log_clear();
    }
    ++s_depth_tris;
    s_depth_used = 1;
}

void depth_apply_ex(int mode, int textured)
{
    if (mode == GL_DEPTH_TESTED) {
        g_gl.Enable(GL_DEPTH_TEST);
        // Biased depths must not reach the buffer; depth_restore_ex writes the unbiased ones.
        g_gl.DepthMask(GL_FALSE);
        g_gl.DepthFunc(GL_LEQUAL);
        g_gl.Uniform1f(textured ? s_tex_u.zbias : s_geo_u.zbias, pgxp_depth_tol());
    } else if (mode == GL_DEPTH_CLEAR) {
        // GL writes no depth while the depth test is disabled, so it is enabled here and made to
        // pass with GL_ALWAYS.
        g_gl.Enable(GL_DEPTH_TEST);
        g_gl.DepthMask(GL_TRUE);
        g_gl.DepthFunc(GL_ALWAYS);
        g_gl.Disable(GL_STENCIL_TEST);
        g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    }
}

// Needs the vertex array and program of the colour pass still bound, since it draws the same count
// vertices again.
void depth_restore_ex(int mode, int textured, int count)
{
    if (mode == GL_DEPTH_TESTED) {
        g_gl.Uniform1f(textured ? s_tex_u.zbias : s_geo_u.zbias, 0.0f);
        const bool stencil = g_gl.IsEnabled(GL_STENCIL_TEST) == GL_TRUE;
        const bool blend = g_gl.IsEnabled(GL_BLEND) == GL_TRUE;
        g_gl.Disable(GL_STENCIL_TEST);
        g_gl.Disable(GL_BLEND);
        g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        g_gl.DepthMask(GL_TRUE);
        if (textured) g_gl.Uniform1i(s_tex_u.semipass, 0);
        // GL_LEQUAL still applies, so a biased colour win does not push the stored depth back.
        // With 1000 stored, a tolerance of 0.02 and a new SZ of 1010, the colour pass tests about
        // 942 and draws, while this pass tests 1010 and leaves 1000 in place.
        g_gl.DrawArrays(GL_TRIANGLES, 0, count);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) g_gl.Enable(GL_STENCIL_TEST);
        if (blend) g_gl.Enable(GL_BLEND);
        g_gl.DepthMask(GL_FALSE);
        g_gl.Disable(GL_DEPTH_TEST);
    } else if (mode == GL_DEPTH_CLEAR) {
        g_gl.Disable(GL_DEPTH_TEST);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}

float pgxp_seam_width(void)
{
    if (s_out_scale < 2) return 0.0f;
    // Converts output pixels to native ones: 1 pixel at scale 4 is 0.25.
    if (s_pgxp_seam == 1) return pgxp_seam_px() / static_cast<float>(s_out_scale);
    if (s_pgxp_seam == 2) return 0.5f;
    return 0.0f;
}

int seam_expand(float xs[3], float ys[3], float width, float lambda[3][3])
{
    const double x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
    const double area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (std::fabs(area) < 0.0001) return 0;
    const double s = area > 0.0 ? -1.0 : 1.0;
    Vec2 normal[3];
    for (int e = 0; e < 3; ++e) {
        const int a = e, b = (e + 1) % 3;
        const double dx = static_cast<double>(xs[b]) - xs[a];
        const double dy = static_cast<double>(ys[b]) - ys[a];
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length < 0.00001) return 0;
        normal[e] = Vec2{s * -dy / length, s * dx / length};
    }
    double moved_x[3], moved_y[3];
    for (int i = 0; i < 3; ++i) {
        // The vertex lies on the edge arriving at it and the edge leaving it.
        const Vec2 a = normal[(i + 2) % 3];
        const Vec2 b = normal[i];
        const double dot = a.x * b.x + a.y * b.y;
        Vec2 m{a.x + b.x, a.y + b.y};
        // Miter join: dividing by 1 + dot moves both edges out by exactly width. At a right angle
        // the corner shifts by the plain sum of the normals; at sharp corners the spike would grow
        // without limit, so its length is held at 2 widths.
        if (1.0 + dot >= 0.25) {
            m = Vec2{m.x / (1.0 + dot), m.y / (1.0 + dot)};
        } else {
            const double length = std::sqrt(m.x * m.x + m.y * m.y);
            if (length > 0.000001) m = Vec2{m.x * 2.0 / length, m.y * 2.0 / length};
        }
        moved_x[i] = xs[i] + width * m.x;
        moved_y[i] = ys[i] + width * m.y;
    }
    // The weights sum to 1 and can lie outside 0..1, as the moved corners are outside the
    // triangle. For (0,0), (10,0), (0,10) and width 0.5, corner 0 moves to (-0.5,-0.5) and gets
    // 1.1, -0.05, -0.05.
    for (int i = 0; i < 3; ++i) {
        const double px = moved_x[i], py = moved_y[i];
        const double l1 = ((px - x0) * (y2 - y0) - (py - y0) * (x2 - x0)) / area;
        const double l2 = ((x1 - x0) * (py - y0) - (y1 - y0) * (px - x0)) / area;
        lambda[i][0] = static_cast<float>(1.0 - l1 - l2);
        lambda[i][1] = static_cast<float>(l1);
        lambda[i][2] = static_cast<float>(l2);
    }
    for (int i = 0; i < 3; ++i) {
        xs[i] = static_cast<float>(moved_x[i]);
        ys[i] = static_cast<float>(moved_y[i]);
    }
    ++s_seam_tris;
    return 1;
}

void seam_sz(const float lambda[3][3], const float z_old[3], float z_new[3])
{
    // Depths up to 65535 must stay in the short code form, so the higher ceiling applies when an
    // old depth already exceeds it.
    const bool far = z_old[0] > 65535.0f || z_old[1] > 65535.0f || z_old[2] > 65535.0f;
    const double upper = far ? 2147483648.0 : 65535.0;
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        // 1 / z is linear across the screen, z is not. Old depths of 1000, 2000, 2000 with weights
        // 1.1, -0.05, -0.05 sum to 0.00105, so the new SZ is about 952. The old depths must not be
        // 0.
        for (int j = 0; j < 3; ++j) sum += lambda[i][j] / static_cast<double>(z_old[j]);
        // Extrapolation can pass the point where 1 / z reaches 0; the old depth then stands in, at
        // least 1.
        if (sum <= 1e-9)
            z_new[i] = std::max(z_old[i], 1.0f);
        else
            z_new[i] = static_cast<float>(std::clamp(1.0 / sum, 1.0, upper));
    }
}

float pgxp_code_untextured(float z, int mask, int dither, int cp)
{
    const float base = (mask ? 1.0f : 0.0f) + (dither ? 262144.0f : 0.0f);
    if (!(z > 0.0f)) return base;
    if (z <= 65535.0f) {
        // A whole SZ keeps the code's lowest bit for the mask.
        const float whole = std::max(std::round(z), 1.0f);
        // Bit 0 is the mask, then come 16 bits of SZ, the cp flag and the dither flag. SZ 1000
        // with mask and cp gives 1 + 2 * 66536 = 133073; the largest code, 524287, is still exact
        // in a float.
        return base + 2.0f * (whole + 65536.0f * static_cast<float>(cp ? 1 : 0));
    }
    // Larger depths give up the float's three lowest bits to the flags; near 100000 that leaves
    // steps of 1/16. The negative sign marks this form.
    const u32 bits = (float_bits(z + 2.0f) & ~7u) | (mask ? 1u : 0u) | (cp ? 2u : 0u) | (dither ? 4u : 0u);
    return -bits_float(bits);
}

// The signs are the other way round from the untextured code: negative is the near form, which
// keeps fractions, and positive the far one. SZ 1000.5 with cp gives -66536.5.
float pgxp_code_textured(float z, int cp)
{
    if (!(z > 0.0f)) return 1.0f;
    if (z <= 65535.0f) return -(z + 65536.0f * static_cast<float>(cp ? 1 : 0));
    return bits_float((float_bits(z + 2.0f) & ~7u) | (cp ? 2u : 0u));
}

float pgxp_code_decode(float code, int textured, int *cp)
{
    int persp = 0;
    float z = 0.0f;
    if (textured) {
        if (code < 0.0f) {
            const float v = -code;
            persp = v >= 65536.0f ? 1 : 0;
            z = v - 65536.0f * static_cast<float>(persp);
        } else if (code > 1.5f) {
            const u32 bits = float_bits(code);
            persp = (bits >> 1) & 1;
            z = bits_float(bits & ~7u) - 2.0f;
        }
    } else if (code >= 0.0f) {
        float rest = std::floor(code * 0.5f);
        if (rest >= 131072.0f) rest -= 131072.0f;
        persp = rest >= 65536.0f ? 1 : 0;
        z = rest - 65536.0f * static_cast<float>(persp);
    } else if (code < -1.5f) {
        const u32 bits = float_bits(-code);
        persp = (bits >> 1) & 1;
        z = bits_float(bits & ~7u) - 2.0f;
    } else {
        z = -1.0f;
    }
    if (cp) *cp = persp;
    return z;
}

float pgxp_ndc_depth(float z, float bias)
{
    if (z < 0.0f) return 1.0f;
    if (!(z > 0.5f)) return 0.0f;
    // The bias pulls the depth nearer: SZ 1000 gives about 0.592 unbiased and 0.569 with 0.02. The
    // floor of 1 keeps the result at about -0.992 or above.
    const float near_shift = bias > 0.0f ? 48.0f : 0.0f;
    return 1.0f - 512.0f / (std::max(z * (1.0f - bias) - near_shift, 1.0f) + 256.0f);
}

FILE *pgxp_tri_log(void)
{
    read_environment();
    if (!s_log_path[0]) return nullptr;
    // The marker file is probed on each call, so logging can be switched while running; removing
    // it closes the log.
    FILE *probe = std::fopen(s_log_on_path, "r");
    if (!probe) {
        if (s_log) std::fclose(s_log);
        s_log = nullptr;
        return nullptr;
    }
    std::fclose(probe);
    if (!s_log) s_log = std::fopen(s_log_path, "a");
    return s_log;
}

void pgxp_log_triangle(int textured, int mode, int semi, int valid, const float *xs, const float *ys,
                       const float *zs)
{
    FILE *log = pgxp_tri_log();
    if (!log) return;
    std::fprintf(log, "%c %d %d %d", textured ? 'T' : 'G', mode, semi, valid);
    for (int i = 0; i < 3; ++i)
        std::fprintf(log, " %.3f %.3f %.1f", static_cast<double>(xs[i]), static_cast<double>(ys[i]),
                     static_cast<double>(valid ? zs[i] : 0.0f));
    std::fprintf(log, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
}

} // extern "C"
