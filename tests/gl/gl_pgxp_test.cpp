// Precise 3D geometry on the OpenGL side: the depth codes and their decoding, the depth mode of a
// triangle, the lazy depth clears and their reasons, the ordering a depth-tested scene keeps on
// Mesa's llvmpipe (Xvfb), seam widening, homogeneous clipping and fans of projected triangles, the
// triangle log and the small diagnostic readers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_present.h"
#include "gl/gl_projected.h"
#include "gl/gl_render_state.h"
#include "gl/gl_tex_batch.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "tests/gl/gl_test_window.h"

namespace {

// Dimensions of the 16-bit word buffer the fixture hands to the renderer. The full draw area and
// the simulated render pass reuse them.
constexpr int kW = 1024;
constexpr int kH = 512;

u32 bits_of(float f)
{
    // Copying the bytes avoids the undefined behaviour of reading a float through an integer
    // pointer. The far-code tests need the raw mantissa bits.
    u32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The PGXP state back to its start (settings off, a clear pending, counters zero).
void reset_pgxp()
{
    s_pgxp_depth = s_pgxp_cpersp = s_pgxp_seam = 0;
    s_pgxp_depth_threshold = 4096.0f;
    // The pending clear is charged to the first depth-tested triangle, so a fresh start always
    // counts one clear under the "switched" reason.
    s_depth_used = 0;
    s_depth_need_clear = 1;
    s_depth_need_reason = GL_DEPTH_CLEAR_SWITCHED;
    s_depth_last_avg = 0.0f;
    s_depth_tris = s_depth_clears = s_seam_tris = 0;
    for (u64 &count : s_depth_clear_reason) count = 0;
    s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 0;
    // The environment settings are cached after their first read. Without this call a value read
    // by an earlier test would carry over.
    pgxp_reset_environment();
}

// Arms precise positions and SZ for the next triangle slot.
void arm(const float xs[3], const float ys[3], float z0, float z1, float z2)
{
    s_pc_valid = 1;
    for (int i = 0; i < 3; ++i) {
        s_pc_x[i] = xs[i];
        s_pc_y[i] = ys[i];
    }
    // Positions are written straight into the globals, while SZ goes through the backend call.
    // Tests arm again before each triangle because the data belongs to one slot.
    GL_BACKEND.set_depth_triangle(1, z0, z1, z2);
}

// Sets an environment variable for one scope. The destructor removes the variable and does not
// bring back an earlier value. Only the name pointer is kept, so the name must outlive the object;
// string literals do. Cached settings notice the change only after pgxp_reset_environment().
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char *name_;
};

// ---- Depth codes ----

TEST(PgxpCodes, NearCodesFollowTheTable)
{
    struct Row {
        const char *what;
        float z;
        int mask, dither, cp;
        float untextured, textured;
    };
    // An untextured near code is mask + 2 * (SZ + 65536 if cp) + 262144 if dither. The parts
    // cannot overlap: the largest value without dither is 1 + 2 * (65535 + 65536) = 262143. A
    // textured code is the negated SZ, plus the same 65536 for cp. Without a positive SZ the cp
    // flag is dropped: mask and dither remain in the untextured code, and the textured code
    // becomes 1.
    const Row rows[] = {
        {"plain", 1000.0f, 0, 0, 0, 2000.0f, -1000.0f},
        {"mask and dither", 1000.0f, 1, 1, 0, 1.0f + 262144.0f + 2000.0f, -1000.0f},
        {"colour perspective", 1000.0f, 1, 0, 1, 1.0f + 2.0f * (1000.0f + 65536.0f), -(1000.0f + 65536.0f)},
        {"largest near", 65535.0f, 0, 0, 0, 131070.0f, -65535.0f},
        {"no SZ", 0.0f, 1, 1, 1, 262145.0f, 1.0f},
        {"negative SZ", -5.0f, 0, 0, 1, 0.0f, 1.0f},
    };
    for (const Row &row : rows) {
        EXPECT_FLOAT_EQ(pgxp_code_untextured(row.z, row.mask, row.dither, row.cp), row.untextured) << row.what;
        EXPECT_FLOAT_EQ(pgxp_code_textured(row.z, row.cp), row.textured) << row.what;
    }
}

TEST(PgxpCodes, CodesDecodeToTheirSzAndFlags)
{
    for (const int textured : {0, 1}) {
        for (const int cp : {0, 1}) {
            for (const float z : {1.0f, 1024.0f, 4000.0f, 65535.0f}) {
                // Mask and dither are both set for the untextured code, so the round trip also
                // shows that the decoder strips them before it returns SZ.
                const float code = textured ? pgxp_code_textured(z, cp) : pgxp_code_untextured(z, 1, 1, cp);
                // Starts at a value the decoder cannot return, so a decode that leaves the output
                // untouched fails the comparison.
                int decoded_cp = -1;
                EXPECT_FLOAT_EQ(pgxp_code_decode(code, textured, &decoded_cp), z) << textured << " " << z;
                EXPECT_EQ(decoded_cp, cp) << textured << " " << z;
            }
        }
    }
    // The values -1 and 1 are reserved for vertices without a normal SZ. The null pointer shows
    // that the cp output is optional.
    EXPECT_FLOAT_EQ(pgxp_code_decode(-1.0f, 0, nullptr), -1.0f) << "the clear vertex";
    EXPECT_FLOAT_EQ(pgxp_code_decode(1.0f, 1, nullptr), 0.0f) << "a textured vertex without SZ";
}

TEST(PgxpCodes, FarSzBecomesAFloatCodeWithItsFlagsInTheLowBits)
{
    // Just above 65535, the largest SZ that the near codes hold.
    const float z = 70000.0f;
    // Here ilogb(70002) is 16, so one mantissa step is 2^-7 and eight steps are 0.0625. That is
    // the most SZ can shift when the three low bits are given over to flags.
    const float precision = std::ldexp(8.0f, std::ilogb(z + 2.0f) - 23); // the three low mantissa bits
    for (const int cp : {0, 1}) {
        const float untextured = pgxp_code_untextured(z, 1, 0, cp);
        // The limit of 1.5 keeps far codes apart from the reserved -1 of the clear vertex; the
        // textured check below does the same for the reserved 1.
        ASSERT_LT(untextured, -1.5f) << "a far code is negative";
        // Negating changes only the sign bit, so the low mantissa bits still show the flags as
        // they were stored.
        const u32 bits = bits_of(-untextured);
        EXPECT_EQ(bits & 1u, 1u) << "m in bit 0";
        EXPECT_EQ((bits >> 1) & 1u, static_cast<u32>(cp)) << "cp in bit 1";
        EXPECT_EQ((bits >> 2) & 1u, 0u) << "d in bit 2";
        int decoded_cp = -1;
        EXPECT_NEAR(pgxp_code_decode(untextured, 0, &decoded_cp), z, precision);
        EXPECT_EQ(decoded_cp, cp);
        const float textured = pgxp_code_textured(z, cp);
        ASSERT_GT(textured, 1.5f) << "a textured far code is positive";
        // The mask 5 leaves out bit 1, because this check also runs with cp set.
        EXPECT_EQ(bits_of(textured) & 5u, 0u) << "bits 0 and 2 cleared";
        EXPECT_NEAR(pgxp_code_decode(textured, 1, &decoded_cp), z, precision);
        EXPECT_EQ(decoded_cp, cp);
    }
    EXPECT_EQ(bits_of(-pgxp_code_untextured(z, 0, 1, 0)) & 7u, 4u) << "d in bit 2";
}

TEST(PgxpCodes, NdcDepthGrowsWithSzAndTheBiasMovesNearer)
{
    // Without a bias the depth is 1 - 512 / (SZ + 256), about 0.592 for SZ 1000. With a bias of
    // 0.02 the SZ first becomes 1000 * 0.98 - 48 = 932, which gives about 0.569 and so lies
    // nearer. For SZ 10 the biased value would be negative; it is held at 1, hence the divisor
    // 257.
    EXPECT_FLOAT_EQ(pgxp_ndc_depth(1000.0f, 0.0f), 1.0f - 512.0f / 1256.0f);
    EXPECT_FLOAT_EQ(pgxp_ndc_depth(1000.0f, 0.02f), 1.0f - 512.0f / (980.0f - 48.0f + 256.0f));
    EXPECT_FLOAT_EQ(pgxp_ndc_depth(10.0f, 0.02f), 1.0f - 512.0f / 257.0f) << "clamped at 1";
    EXPECT_FLOAT_EQ(pgxp_ndc_depth(0.0f, 0.0f), 0.0f) << "no SZ";
    EXPECT_FLOAT_EQ(pgxp_ndc_depth(-1.0f, 0.0f), 1.0f) << "the clear vertex is the far plane";
    // The less-or-equal depth test relies on this order: a larger SZ must give a larger depth.
    EXPECT_LT(pgxp_ndc_depth(2000.0f, 0.0f), pgxp_ndc_depth(3000.0f, 0.0f));
}

// ---- Settings, environment, depth mode ----

TEST(PgxpSettings, SettersStoreNormalisedValuesAndAnswerRenderWanted)
{
    reset_pgxp();
    // Taken down first, so that the check below proves the switch itself requests the clear.
    s_depth_need_clear = 0;
    // The setters return whether precise rendering is wanted at all, not the value they stored.
    // That is why 5 answers 1 here, and why seam mode 7 answers 1 although it is stored as 2.
    EXPECT_EQ(gl_renderer_set_pgxp_depth(5), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_depth(), 1);
    EXPECT_EQ(s_depth_need_clear, 1);
    EXPECT_EQ(s_depth_need_reason, GL_DEPTH_CLEAR_SWITCHED);
    EXPECT_EQ(gl_renderer_set_pgxp_depth(0), 0);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(7), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(-3), 0);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
    EXPECT_EQ(gl_renderer_set_pgxp_color_perspective(1), 1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    EXPECT_EQ(gl_renderer_set_pgxp_color_perspective(0), 0);
    // No setting is on at this point, so the answer of 1 can come only from the bloom note.
    pgxp_note_bloom_source(1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1) << "the bloom-source pass wants depth too";
    pgxp_note_bloom_source(0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
    gl_renderer_set_pgxp_depth_threshold(512.5f);
    EXPECT_FLOAT_EQ(s_pgxp_depth_threshold, 512.5f);
    reset_pgxp();
}

TEST(PgxpSettings, EnvironmentIsReadOnceWithItsDefaults)
{
    struct Row {
        const char *near_text, *tol_text, *seam_text;
        float near_value, tol, seam;
    };
    // Unreadable text falls back to the default, while readable numbers outside the range are
    // clamped: a tolerance of 0.9 becomes 0.5 and -1 becomes 0, and a seam of -2 becomes 0.
    const Row rows[] = {
        {"", "", "", 1024.0f, 0.02f, 1.0f},
        {"300.5", "0.9", "-2", 300.5f, 0.5f, 0.0f},
        {"junk", "-1", "3", 1024.0f, 0.0f, 3.0f},
    };
    for (const Row &row : rows) {
        ScopedEnv near_env("PSX_PGXP_DEPTH_NEAR", row.near_text);
        ScopedEnv tol("PSX_PGXP_DEPTH_TOL", row.tol_text);
        ScopedEnv seam("PSX_PGXP_SEAM_PX", row.seam_text);
        // Has to follow the three variables, since the values cached by the previous row would
        // otherwise answer for this one.
        pgxp_reset_environment();
        EXPECT_FLOAT_EQ(pgxp_depth_near(), row.near_value) << row.near_text;
        EXPECT_FLOAT_EQ(pgxp_depth_tol(), row.tol) << row.tol_text;
        EXPECT_FLOAT_EQ(pgxp_seam_px(), row.seam) << row.seam_text;
        // Changes the variable behind the cache. The ScopedEnv destructor still removes it at the
        // end of the row.
        setenv("PSX_PGXP_DEPTH_NEAR", "5", 1);
        EXPECT_FLOAT_EQ(pgxp_depth_near(), row.near_value) << "read once";
    }
    // The scoped variables are gone by now, so the next read in a later test finds the defaults
    // again.
    pgxp_reset_environment();
}

TEST(PgxpSettings, OnlyOpaqueTrianglesWithAllSzAtTheNearLimitAreDepthTested)
{
    reset_pgxp();
    s_pgxp_depth = 1;
    // Setting the flags and s_pz by hand tests the decision alone, without a GL context. The limit
    // of 1024 is the default of pgxp_depth_near().
    s_pc_valid = s_pz_valid = 1;
    struct Row {
        const char *what;
        float z[3];
        int semi, mode;
    };
    const Row rows[] = {
        {"SZ 1000 is nearer than 1024", {1000, 2000, 3000}, -1, GL_DEPTH_OFF},
        {"all at the limit", {1024, 2000, 3000}, -1, GL_DEPTH_TESTED},
        {"semi-transparent", {2000, 2000, 3000}, 0, GL_DEPTH_OFF},
        {"additive", {2000, 2000, 3000}, 1, GL_DEPTH_OFF},
    };
    for (const Row &row : rows) {
        std::copy(row.z, row.z + 3, s_pz);
        EXPECT_EQ(pgxp_tri_depth_mode(row.semi), row.mode) << row.what;
    }
    // Goes back to the one row that was accepted. Each check below then removes a single
    // condition, so an "off" result can be blamed on that condition alone.
    std::copy(rows[1].z, rows[1].z + 3, s_pz);
    s_pz_valid = 0;
    EXPECT_EQ(pgxp_tri_depth_mode(-1), GL_DEPTH_OFF) << "without depth data";
    s_pz_valid = 1;
    s_pc_valid = 0;
    EXPECT_EQ(pgxp_tri_depth_mode(-1), GL_DEPTH_OFF) << "without precise data";
    s_pc_valid = 1;
    s_pgxp_depth = 0;
    EXPECT_EQ(pgxp_tri_depth_mode(-1), GL_DEPTH_OFF) << "with depth testing off";
    reset_pgxp();
}

// ---- Seams ----

TEST(PgxpSeams, WidthFollowsTheOutputScaleAndMode)
{
    ScopedEnv seam_px("PSX_PGXP_SEAM_PX", "2");
    pgxp_reset_environment();
    // reset_pgxp() does not cover the output scale, so the test has to put it back itself.
    const int saved_scale = s_out_scale;
    struct Row {
        int scale, mode;
        float width;
    };
    // The width is the seam setting divided by the output scale: 2 / 4 = 0.5 and 2 / 2 = 1. At
    // scale 1, or with mode 0, it is zero. Modes 1 and 2 give the same width.
    const Row rows[] = {{1, 0, 0.0f}, {1, 1, 0.0f}, {1, 2, 0.0f}, {4, 0, 0.0f}, {4, 1, 0.5f}, {4, 2, 0.5f}, {2, 1, 1.0f}};
    for (const Row &row : rows) {
        s_out_scale = row.scale;
        s_pgxp_seam = row.mode;
        EXPECT_FLOAT_EQ(pgxp_seam_width(), row.width) << "scale " << row.scale << " mode " << row.mode;
    }
    s_out_scale = saved_scale;
    s_pgxp_seam = 0;
    pgxp_reset_environment();
}

TEST(PgxpSeams, VerticesMoveAlongTheMiterOfTheirEdges)
{
    float xs[3] = {0, 10, 0};
    float ys[3] = {0, 0, 10};
    float lambda[3][3];
    // Compared as a difference, because the counter may hold triangles from earlier tests.
    const u64 before = s_seam_tris;
    // seam_expand() moves the vertices in place, fills one row of weights per vertex and returns 1
    // when it widened the triangle.
    ASSERT_EQ(seam_expand(xs, ys, 1.0f, lambda), 1);
    EXPECT_EQ(s_seam_tris, before + 1);
    // The right angle moves diagonally; the others lie one unit from both of their edges.
    EXPECT_NEAR(xs[0], -1.0f, 1e-5);
    EXPECT_NEAR(ys[0], -1.0f, 1e-5);
    // The shifted edges are y = -1 and x + y = 10 + sqrt(2), which meet at x = 11 + sqrt(2). This
    // corner moves about 2.61 times the width and is not shortened, so the limit for sharp corners
    // lies above that.
    EXPECT_NEAR(xs[1], 10.0f + 1.0f + std::sqrt(2.0f), 1e-4);
    EXPECT_NEAR(ys[1], -1.0f, 1e-5);
    EXPECT_NEAR(xs[2], -1.0f, 1e-5);
    EXPECT_NEAR(ys[2], 10.0f + 1.0f + std::sqrt(2.0f), 1e-4);
    // The weights give each moved vertex back from the unmoved triangle.
    const float ox[3] = {0, 10, 0}, oy[3] = {0, 0, 10};
    // For vertex 0 the weights are 1.2, -0.1 and -0.1, giving x = -0.1 * 10 = -1. Negative weights
    // are normal, since the moved vertices lie outside the old triangle, but each row still sums
    // to 1.
    for (int i = 0; i < 3; ++i) {
        float x = 0, y = 0, sum = 0;
        for (int j = 0; j < 3; ++j) {
            x += lambda[i][j] * ox[j];
            y += lambda[i][j] * oy[j];
            sum += lambda[i][j];
        }
        EXPECT_NEAR(x, xs[i], 1e-4) << i;
        EXPECT_NEAR(y, ys[i], 1e-4) << i;
        EXPECT_NEAR(sum, 1.0f, 1e-5) << i;
    }
}

TEST(PgxpSeams, SharpCornersMoveTwiceTheWidthAndDegenerateTrianglesStay)
{
    float xs[3] = {0, 100, 100};
    float ys[3] = {0, -1, 1};
    float lambda[3][3];
    // The corner at the origin is so narrow that its full miter would be about 50 units for a
    // width of 0.5. It is cut to 2 * 0.5 = 1 and keeps its outward direction, here towards
    // negative x.
    ASSERT_EQ(seam_expand(xs, ys, 0.5f, lambda), 1);
    EXPECT_NEAR(std::hypot(xs[0], ys[0]), 1.0f, 1e-4) << "rescaled to length 2 times the width";
    EXPECT_LT(xs[0], 0.0f);
    struct Row {
        const char *what;
        float xs[3], ys[3];
    };
    const Row rows[] = {
        {"area below 0.0001", {0, 1, 2}, {0, 0.00002f, 0.00004f}},
        {"a point", {5, 5, 5}, {5, 5, 5}},
    };
    for (const Row &row : rows) {
        float x[3] = {row.xs[0], row.xs[1], row.xs[2]};
        float y[3] = {row.ys[0], row.ys[1], row.ys[2]};
        const u64 before = s_seam_tris;
        // A refused triangle has to come back bit for bit unchanged and uncounted, so the caller
        // can go on with its original vertices.
        EXPECT_EQ(seam_expand(x, y, 1.0f, lambda), 0) << row.what;
        EXPECT_EQ(std::memcmp(x, row.xs, sizeof x), 0) << row.what;
        EXPECT_EQ(std::memcmp(y, row.ys, sizeof y), 0) << row.what;
        EXPECT_EQ(s_seam_tris, before) << row.what;
    }
}

TEST(PgxpSeams, NewSzInterpolatesInverseDepthWithinItsBounds)
{
    struct Row {
        const char *what;
        float lambda[3];
        float z[3];
        float expected;
    };
    // The new SZ is 1 / (sum of weight / z). Halfway between 100 and 300 that is 1 / (0.005 +
    // 0.00333 / 2) = 150, not 200. The cap of 65535 holds while the inputs are near: 60000 and
    // 65535 would give about 72195. Inputs that are already far keep their result, about 93333
    // here. Weights that cancel out leave no depth to invert, so the old z stays.
    const Row rows[] = {
        {"a vertex itself", {1, 0, 0}, {300, 600, 900}, 300},
        {"halfway in 1/z", {0.5f, 0.5f, 0}, {100, 300, 900}, 150},
        {"below 1", {2, -0.5f, -0.5f}, {1, 100, 100}, 1},
        {"above 65535", {-1, 1, 1}, {60000, 65535, 65535}, 65535},
        {"far SZ keeps large values", {-1, 1, 1}, {70000, 80000, 80000}, 1.0f / (2.0f / 80000.0f - 1.0f / 70000.0f)},
        {"no sum keeps the old z", {1, -1, 0}, {5, 5, 5}, 5},
    };
    for (const Row &row : rows) {
        // Only the first row varies. The other two pick input vertices 0 and 2 outright, which
        // shows that each output is computed from the original SZ values.
        const float lambda[3][3] = {{row.lambda[0], row.lambda[1], row.lambda[2]}, {1, 0, 0}, {0, 0, 1}};
        float z[3];
        seam_sz(lambda, row.z, z);
        EXPECT_NEAR(z[0], row.expected, row.expected * 1e-5f) << row.what;
        EXPECT_FLOAT_EQ(z[1], row.z[0]) << row.what;
        EXPECT_FLOAT_EQ(z[2], row.z[2]) << row.what;
    }
}

// ---- Projected triangles: clipping ----

TEST(ProjectedClip, PlanesCutInTheirOrderAndLeaveNothingWhenOutside)
{
    const double bounds[4] = {-1, 1025, -1, 512};
    GlProjPolygon polygon;
    const double left[3][8] = {{-50, 0, 1, 0, 0, 1, 1, 1}, {-20, 10, 1, 0, 0, 1, 1, 1}, {-30, 20, 1, 0, 0, 1, 1, 1}};
    // With w = 1 the x values are plain positions, and -50, -20 and -30 all lie left of the bound
    // at -1. A return of 0 means there is nothing to draw.
    EXPECT_EQ(proj_clip_triangle(left[0], left[1], left[2], bounds, &polygon), 0);
    // One vertex behind w = 1: the triangle becomes a quadrilateral cut at w = 1.
    const double near_cut[3][8] = {
        {50, 50, 0.5, 0, 0, 1, 0, 0}, {200, 50, 2, 10, 0, 0, 1, 0}, {200, 200, 2, 10, 10, 0, 0, 1}};
    // Only the first vertex has w below 1. The two edges that leave it are cut, and the two cut
    // points replace it, so three vertices become four.
    ASSERT_EQ(proj_clip_triangle(near_cut[0], near_cut[1], near_cut[2], bounds, &polygon), 4);
    int on_plane = 0;
    for (int i = 0; i < polygon.n; ++i) {
        EXPECT_GE(polygon.v[i][2], 1.0 - 1e-12) << i;
        if (std::fabs(polygon.v[i][2] - 1.0) < 1e-12) ++on_plane;
    }
    EXPECT_EQ(on_plane, 2);
    EXPECT_DOUBLE_EQ(polygon.v[0][2], 1.0);
    // The cut lies at t = (1 - 0.5) / (2 - 0.5) = 1/3. Position, w and texture coordinates are
    // interpolated with the same t, before any division by w.
    EXPECT_DOUBLE_EQ(polygon.v[0][0], 50 + (200 - 50) / 3.0) << "x at t = 1/3 along the first edge";
    EXPECT_DOUBLE_EQ(polygon.v[0][3], 10 / 3.0) << "u at the same t";
    // Wholly inside stays as given.
    const double inside[3][8] = {{10, 10, 1, 0, 0, 1, 1, 1}, {20, 10, 1, 0, 0, 1, 1, 1}, {10, 20, 1, 0, 0, 1, 1, 1}};
    ASSERT_EQ(proj_clip_triangle(inside[0], inside[1], inside[2], bounds, &polygon), 3);
    // An exact comparison: a vertex that needs no cut must not pick up rounding from
    // interpolation.
    EXPECT_EQ(std::memcmp(polygon.v[1], inside[1], sizeof inside[1]), 0);
}

// ---- Readers ----

TEST(PgxpReaders, AggregateIsZeroAndAblationKeepsOnlyKnownModes)
{
    GlPerfAggregate aggregate;
    // Filled with ones, so zeros afterwards can only come from the call.
    std::memset(&aggregate, 0xFF, sizeof aggregate);
    EXPECT_EQ(gl_renderer_perf_aggregate(-1, &aggregate), 0);
    // Eighteen eight-byte values leave no padding, so comparing the raw bytes is meaningful. A new
    // field has to be reflected here.
    static_assert(sizeof(GlPerfAggregate) == 18 * 8);
    const GlPerfAggregate zero{};
    EXPECT_EQ(std::memcmp(&aggregate, &zero, sizeof zero), 0);
    struct Row {
        int value, stored;
    };
    // Values out of range turn the mode off instead of being clamped: 4 becomes 0, not 3. The last
    // row leaves the setting at 0 for later tests.
    for (const Row row : {Row{3, 3}, Row{4, 0}, Row{1, 1}, Row{-1, 0}, Row{0, 0}}) {
        gl_renderer_set_ws_ablate(row.value);
        EXPECT_EQ(gl_renderer_get_ws_ablate(), row.stored) << row.value;
    }
}

TEST(PgxpReaders, PrimSplitGivesTheTexturedShare)
{
    // The scene counters are shared globals that reset_pgxp() leaves alone, so they are saved here
    // and put back at the end.
    const u64 all = s_scene_prims, tex = s_scene_prims_tex;
    s_scene_prims = 8;
    s_scene_prims_tex = 2;
    double share = -1;
    EXPECT_EQ(gl_renderer_perf_prim_split(&share), 8u);
    EXPECT_DOUBLE_EQ(share, 0.25);
    u64 a = 0, t = 0;
    gl_renderer_scene_prim_counts(&a, &t);
    EXPECT_EQ(a, 8u);
    EXPECT_EQ(t, 2u);
    s_scene_prims = s_scene_prims_tex = 0;
    // With no primitives the share is defined as 0, which avoids a division of zero by zero.
    EXPECT_EQ(gl_renderer_perf_prim_split(&share), 0u);
    EXPECT_DOUBLE_EQ(share, 0.0);
    s_scene_prims = all;
    s_scene_prims_tex = tex;
}

TEST(PgxpReaders, DiagReportsQueuedUploadsAndThePackDirtyRectangle)
{
    const s32 queued = s_up_nrects;
    const GlUpRect first = s_up_rects[0], second = s_up_rects[1];
    const GlRect pack = s_pack_dirty;
    s_up_nrects = 2;
    s_up_rects[0] = GlUpRect{10, 20, 30, 40, 1};
    s_up_rects[1] = GlUpRect{5, 30, 25, 60, 1};
    s_pack_dirty = GlRect{1, 2, 3, 4, 1};
    int dirty = -1, rects = -1;
    s32 box[4], pack_out[5];
    gl_renderer_diag(&dirty, &rects, box, pack_out);
    EXPECT_EQ(rects, 2);
    // The box is the union of the queued rectangles: the smaller of 10 and 5, the smaller of 20
    // and 30, the larger of 30 and 25, the larger of 40 and 60.
    EXPECT_EQ(std::vector<s32>(box, box + 4), (std::vector<s32>{5, 20, 30, 60}));
    // The reader puts the valid flag first, whereas GlRect holds it last.
    EXPECT_EQ(std::vector<s32>(pack_out, pack_out + 5), (std::vector<s32>{1, 1, 2, 3, 4}));
    // The two rectangles stay in the array; only the count drops. The box must therefore follow
    // the count and become zero. The call also shows that the first and last outputs may be null.
    s_up_nrects = 0;
    gl_renderer_diag(nullptr, &rects, box, nullptr);
    EXPECT_EQ(std::vector<s32>(box, box + 4), (std::vector<s32>{0, 0, 0, 0}));
    s_up_nrects = queued;
    s_up_rects[0] = first;
    s_up_rects[1] = second;
    s_pack_dirty = pack;
}

// ---- Triangle log ----

std::string file_text(const std::string &path)
{
    // Opens the file anew, so it sees only what the logger has already flushed. A file that cannot
    // be opened yields an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PgxpLog, WritesOnlyWhileTheOnFileExists)
{
    // A writable array is required, because mkdtemp() replaces the X characters in place.
    char dir[] = "/tmp/pgxp_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/tri.log";
    const std::string on = path + ".on";
    ScopedEnv log("PSX_PGXP_TRI_LOG", path.c_str());
    pgxp_reset_environment();
    const float xs[3] = {1.5f, 2.25f, 3.0f}, ys[3] = {4.0f, 5.125f, 6.0f}, zs[3] = {1000, 2000.5f, 3000};
    pgxp_log_triangle(0, 1, -1, 1, xs, ys, zs);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "nothing is written without the .on file";
    std::ofstream(on).put('\n');
    // Each log line ends with the current draw area, so the test needs known values and puts the
    // old ones back later.
    const s32 area[4] = {s_area_x1, s_area_y1, s_area_x2, s_area_y2};
    s_area_x1 = 0, s_area_y1 = 8, s_area_x2 = 319, s_area_y2 = 247;
    pgxp_log_triangle(0, 1, -1, 1, xs, ys, zs);
    pgxp_log_triangle(1, 0, 2, 0, xs, ys, zs);
    // The log is a buffered stdio stream; without the flush the lines might not be in the file
    // yet.
    std::fflush(pgxp_tri_log());
    // The first argument chooses G or T and the next three are printed as given. The second call
    // passes its flags as 0, so its SZ values print as 0.0 although zs holds real ones.
    EXPECT_EQ(file_text(path), "G 1 -1 1 1.500 4.000 1000.0 2.250 5.125 2000.5 3.000 6.000 3000.0 area 0 8 319 247\n"
                               "T 0 2 0 1.500 4.000 0.0 2.250 5.125 0.0 3.000 6.000 0.0 area 0 8 319 247\n");
    std::remove(on.c_str());
    EXPECT_EQ(pgxp_tri_log(), nullptr) << "closed once the .on file is gone";
    pgxp_log_triangle(0, 1, -1, 1, xs, ys, zs);
    const std::string after = file_text(path);
    // Still the two earlier lines: the third call wrote nothing.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
    s_area_x1 = area[0], s_area_y1 = area[1], s_area_x2 = area[2], s_area_y2 = area[3];
    std::remove(path.c_str());
    rmdir(dir);
    // Removed before the reset, as the ScopedEnv destructor runs only after it. The second removal
    // there does no harm.
    unsetenv("PSX_PGXP_TRI_LOG");
    pgxp_reset_environment();
}

// ---- On the GL pipeline ----

class GlPgxp : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A skip in the base SetUp() returns only from that function, so this one has to check for
        // itself before it goes on.
        if (IsSkipped()) return;
        reset_pgxp();
        cpu_.assign(kW * kH, 0);
    }
    void TearDown() override
    {
        // Tests may end with queued vertices or a simulated render pass. Both are dropped before
        // the base class tears down, so that they do not reach the next test.
        s_fb_n = 0;
        s_tb_n = 0;
        s_pass_active = 0;
        GlTest::TearDown();
        reset_pgxp();
        // cpu_ is destroyed with the fixture, so no global may go on pointing at its words.
        s_vram = nullptr;
    }
    void start(int scale)
    {
        // ASSERT_TRUE returns from the enclosing function on failure, which is why this helper has
        // to return void.
        ASSERT_TRUE(gl_test::start_drawing(cpu_.data(), kW, kH, scale));
    }
    // An opaque flat triangle over (x, y) .. (x + 40, y + 40) with one SZ at its three vertices.
    void triangle_at(float x, float y, float z, u16 colour)
    {
        const float xs[3] = {x, x + 40, x};
        const float ys[3] = {y, y, y + 40};
        // Equal SZ at the three vertices makes the triangle's average equal to z, so tests can
        // state SZ jumps exactly.
        arm(xs, ys, z, z, z);
        GL_BACKEND.draw_flat_triangle(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x) + 40,
                                      static_cast<int>(y), static_cast<int>(x), static_cast<int>(y) + 40, colour);
    }
    std::vector<u64> reasons()
    {
        std::vector<u64> out(GL_DEPTH_CLEAR_REASONS);
        gl_renderer_pgxp_depth_clear_reasons(out.data());
        return out;
    }
    std::vector<u16> cpu_;
};

TEST_F(GlPgxp, ClearsFollowTheirReasonsAndTheThreshold)
{
    start(1);
    gl_renderer_set_pgxp_depth(1);
    triangle_at(10, 10, 2000, 0x001F);
    EXPECT_EQ(reasons(), (std::vector<u64>{1, 0, 0, 0, 0})) << "the switch's clear comes before the first";
    // 7000 - 2000 = 5000 exceeds the threshold of 4096. Only a move away from the viewer counts;
    // the step back to 2000 below leaves the counters alone.
    triangle_at(10, 10, 7000, 0x001F);
    EXPECT_EQ(reasons(), (std::vector<u64>{1, 0, 0, 1, 0})) << "a jump of 5000 clears";
    triangle_at(10, 10, 2000, 0x001F);
    EXPECT_EQ(reasons(), (std::vector<u64>{1, 0, 0, 1, 0})) << "a drop of 5000 does not";
    gl_renderer_set_pgxp_depth_threshold(0.0f);
    // Besides proving the disabled threshold, this raises the last average to 60000. The remaining
    // triangles use the same SZ, so none of them adds a jump clear once the threshold is back.
    triangle_at(10, 10, 60000, 0x001F);
    EXPECT_EQ(reasons(), (std::vector<u64>{1, 0, 0, 1, 0})) << "threshold 0 never clears on a jump";
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    GL_BACKEND.set_draw_area(0, 0, kW - 1, kH - 1);
    triangle_at(10, 10, 60000, 0x001F);
    EXPECT_EQ(reasons(), (std::vector<u64>{1, 0, 0, 1, 0})) << "the same draw area requests nothing";
    GL_BACKEND.set_draw_area(0, 0, 511, kH - 1);
    triangle_at(10, 10, 60000, 0x001F);
    EXPECT_EQ(reasons(), (std::vector<u64>{1, 1, 0, 1, 0}));
    // The fill only requests a clear. It is carried out and counted when the next depth-tested
    // triangle arrives, as with the draw area and the present.
    GL_BACKEND.fill_rect(500, 500, 4, 4, 0);
    triangle_at(10, 10, 60000, 0x001F);
    EXPECT_EQ(reasons(), (std::vector<u64>{1, 1, 1, 1, 0}));
    gl_perf_present_enter();
    triangle_at(10, 10, 60000, 0x001F);
    EXPECT_EQ(reasons(), (std::vector<u64>{1, 1, 1, 1, 1}));
    triangle_at(10, 10, 60000, 0x001F);
    u64 tris = 0, clears = 0;
    gl_renderer_pgxp_render_stats(&tris, &clears, nullptr);
    // Nine calls of triangle_at() were tested, and the five clears are one for each reason.
    EXPECT_EQ(tris, 9u);
    EXPECT_EQ(clears, 5u);
}

TEST_F(GlPgxp, TheLogMarksEachClearBeforeItsTriangle)
{
    char dir[] = "/tmp/pgxp_clear_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/tri.log";
    ScopedEnv log("PSX_PGXP_TRI_LOG", path.c_str());
    std::ofstream(path + ".on").put('\n');
    pgxp_reset_environment();
    start(1);
    gl_renderer_set_pgxp_depth(1);
    triangle_at(10, 10, 2000, 0x001F);
    triangle_at(10, 10, 2000, 0x001F);
    std::fflush(pgxp_tri_log());
    const std::string text = file_text(path);
    // The pending clear from the start is logged as a line of its own before the first triangle.
    // The second triangle has the same SZ and adds no clear, so three lines remain.
    EXPECT_EQ(text.substr(0, 4), "C\nG ");
    EXPECT_EQ(std::count(text.begin(), text.end(), 'C'), 1) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    pgxp_reset_environment();
    std::remove((path + ".on").c_str());
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(GlPgxp, LinesRectanglesAndSemiTransparentTrianglesAreNeverDepthTested)
{
    start(1);
    gl_renderer_set_pgxp_depth(1);
    const float xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10};
    // Armed on purpose before a rectangle: leftover triangle data must not make other primitives
    // depth-tested.
    arm(xs, ys, 2000, 2000, 2000);
    GL_BACKEND.draw_flat_rect(0, 0, 10, 10, 0x7FFF);
    EXPECT_EQ(s_fb_depth, GL_DEPTH_OFF) << "rectangle";
    GL_BACKEND.draw_line(0, 0, 10, 10, 0x7FFF);
    EXPECT_EQ(s_fb_depth, GL_DEPTH_OFF) << "line";
    GL_BACKEND.set_semi_transparency(1, 0);
    arm(xs, ys, 2000, 2000, 2000);
    GL_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
    EXPECT_EQ(s_fb_depth, GL_DEPTH_OFF) << "semi-transparent triangle";
    EXPECT_EQ(s_depth_tris, 0u);
    GL_BACKEND.set_semi_transparency(0, 0);
    // The control case: the same data with semi-transparency off is tested, so the refusals above
    // were not caused by bad input.
    arm(xs, ys, 2000, 2000, 2000);
    GL_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
    EXPECT_EQ(s_fb_depth, GL_DEPTH_TESTED);
    EXPECT_EQ(s_depth_tris, 1u);
}

TEST_F(GlPgxp, DepthStateAroundABatchIsSetAndRestored)
{
    start(1);
    g_gl.UseProgram(s_geo_prog);
    depth_apply_ex(GL_DEPTH_TESTED, 0);
    // The start values are the opposite of what is expected, so a query that writes nothing is
    // noticed.
    GLint func = 0, write = 1;
    g_gl.GetIntegerv(GL_DEPTH_FUNC, &func);
    g_gl.GetIntegerv(GL_DEPTH_WRITEMASK, &write);
    EXPECT_EQ(g_gl.IsEnabled(GL_DEPTH_TEST), GL_TRUE);
    EXPECT_EQ(func, GL_LEQUAL);
    // A tested batch compares against the depth buffer but leaves it unwritten.
    EXPECT_EQ(write, GL_FALSE);
    // Changed between apply and restore, to show that the restore call leaves stencil and blending
    // as they are in this case.
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.Disable(GL_BLEND);
    depth_restore_ex(GL_DEPTH_TESTED, 0, 0);
    EXPECT_EQ(g_gl.IsEnabled(GL_DEPTH_TEST), GL_FALSE);
    EXPECT_EQ(g_gl.IsEnabled(GL_STENCIL_TEST), GL_TRUE) << "stencil as it was";
    EXPECT_EQ(g_gl.IsEnabled(GL_BLEND), GL_FALSE) << "blending as it was";
    GLboolean colour[4] = {0, 0, 0, 0};
    g_gl.GetIntegerv(GL_COLOR_WRITEMASK, reinterpret_cast<GLint *>(colour));
    depth_apply_ex(GL_DEPTH_CLEAR, 0);
    g_gl.GetIntegerv(GL_DEPTH_FUNC, &func);
    g_gl.GetIntegerv(GL_DEPTH_WRITEMASK, &write);
    // A clear has to replace whatever depth is there, so each fragment passes and writes. Stencil
    // is switched off as well, since it could reject fragments.
    EXPECT_EQ(func, GL_ALWAYS);
    EXPECT_EQ(write, GL_TRUE);
    EXPECT_EQ(g_gl.IsEnabled(GL_STENCIL_TEST), GL_FALSE);
    depth_restore_ex(GL_DEPTH_CLEAR, 0, 0);
    EXPECT_EQ(g_gl.IsEnabled(GL_DEPTH_TEST), GL_FALSE);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.UseProgram(0);
}

// The hi-res surface's pixel at native (x, y), scale 1.
u32 pixel(int x, int y) { return gl_test::read_rgba(s_hr_fbo, x, y, 1, 1).at(0) & 0x00FFFFFFu; }

TEST_F(GlPgxp, DepthKeepsTheNearTriangleInFrontOfALaterFarOne)
{
    for (const int depth : {1, 0}) {
        start(1);
        gl_renderer_set_pgxp_depth(depth);
        triangle_at(100, 100, 2000, 0x001F); // near, red
        // Flushing after each triangle puts them in separate batches, so the order has to survive
        // from one batch to the next.
        flush_pending_batches();
        triangle_at(110, 110, 5000, 0x7C00); // far (no SZ-jump clear), blue, drawn last
        flush_pending_batches();
        // (101, 101) is covered by the near triangle alone, as the far one starts at 110. (115,
        // 115) lies inside both.
        const u32 near_red = pixel(101, 101), overlap = pixel(115, 115);
        // Red is the low byte. The 5-bit value 31 becomes 31 * 8 = 0xF8.
        EXPECT_EQ(near_red & 0xFF, 0xF8u) << "depth " << depth;
        if (depth)
            EXPECT_EQ(overlap, near_red) << "the near one stays in front";
        else
            EXPECT_NE(overlap, near_red) << "without depth the later one wins";
        // The second pass starts a new renderer, so it inherits neither pixels nor depth from the
        // first.
        gl_renderer_shutdown();
        reset_pgxp();
    }
}

TEST_F(GlPgxp, TransparentTexelsWriteNoDepth)
{
    start(1);
    gl_renderer_set_pgxp_depth(1);
    // A 15-bit texture page at x 512 holding only transparent words (0).
    const u16 page = static_cast<u16>(8 | (2 << 7));
    const float xs[3] = {100, 140, 100}, ys[3] = {100, 100, 140};
    arm(xs, ys, 2000, 2000, 2000);
    // The buffer is zero-filled, so each texel read here is the transparent word and no colour is
    // drawn.
    GL_BACKEND.draw_textured_triangle(100, 100, 0, 0, 140, 100, 40, 0, 100, 140, 0, 40, 0, 0, page);
    flush_pending_batches();
    triangle_at(100, 100, 5000, 0x7C00); // far, behind the transparent near one
    flush_pending_batches();
    // The transparent triangle still counts as depth-tested; its texels are discarded later.
    EXPECT_EQ(s_depth_tris, 2u);
    EXPECT_EQ(s_depth_clears, 1u) << "only the first clear: the far one is tested against the near one";
    // Blue sits in bits 16 to 23, and the shift binds tighter than the mask. Had the transparent
    // texels written depth for SZ 2000, the triangle at 5000 would have failed the test here.
    EXPECT_EQ(pixel(105, 105) >> 16 & 0xFF, 0xF8u) << "the far triangle shows through";
}

TEST_F(GlPgxp, ProjectedTrianglesAreFansWithPerspectiveOnlyWhenAsked)
{
    start(1);
    EXPECT_EQ(gl_renderer_projective_supported(), 0) << "no wide surface and no render pass";
    // Only the pass variables are set; no real pass is opened. This is enough for the support
    // check and for queueing vertices, and TearDown() switches it off again.
    s_pass_active = 1;
    s_pass_x = s_pass_y = 0;
    s_pass_w = kW;
    s_pass_h = kH;
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    const double left[3][8] = {{-50, 0, 1, 0, 0, 1, 1, 1}, {-20, 10, 1, 0, 0, 1, 1, 1}, {-30, 20, 1, 0, 0, 1, 1, 1}};
    gl_renderer_draw_projected_triangle(left[0], left[1], left[2], 0x108, 0, 0, 0, -1, 1);
    EXPECT_EQ(s_tb_n, 0) << "wholly left of the clip bounds";
    const double cut[3][8] = {
        {50, 50, 0.5, 0, 0, 1, 0, 0}, {200, 50, 2, 10.5, 0, 0, 1, 0}, {200, 200, 2, 10.5, 12.75, 0, 0, 1}};
    for (const int perspective : {1, 0}) {
        s_tb_n = 0;
        gl_renderer_draw_projected_triangle(cut[0], cut[1], cut[2], 0x108, 0, 0, 0, -1, perspective);
        // The cut at w = 1 leaves four vertices, and a fan of two triangles takes 2 * 3 = 6.
        ASSERT_EQ(s_tb_n, 6) << "a quadrilateral as two fan triangles";
        for (int i = 0; i < s_tb_n; ++i) {
            const float *v = s_tb + static_cast<size_t>(i) * GL_TEX_VERTEX_FLOATS;
            // Float 19 of a vertex is q. Zero marks a vertex without perspective.
            const float q = v[19];
            if (perspective)
                EXPECT_GT(q, 0.0f) << i;
            else
                EXPECT_FLOAT_EQ(q, 0.0f) << i;
            // The limits come from the triangle before clipping. At the cut u is 10.5 / 3 = 3.5,
            // so limits taken from the clipped polygon would start at 3 instead of 0.
            EXPECT_EQ(v[14], 0.0f) << "u min from the input";
            EXPECT_EQ(v[15], 0.0f) << "v min";
            EXPECT_EQ(v[16], 10.0f) << "u max: the integer part";
            EXPECT_EQ(v[17], 12.0f) << "v max";
        }
        const float *first = s_tb;
        EXPECT_FLOAT_EQ(first[0], static_cast<float>((50 + 150 / 3.0) / 1.0)) << "x / w at the w = 1 cut";
        if (perspective) {
            EXPECT_FLOAT_EQ(first[19], 1.0f) << "q = 1 / w";
        }
        // Dropped without drawing, since only the queued vertex data is under test.
        s_tb_n = 0;
    }
    EXPECT_EQ(s_pc_valid + s_pq_valid + s_pz_valid + s_projected_uv_valid, 0) << "per-triangle data dropped";
}

} // namespace
