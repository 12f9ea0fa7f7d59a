// PGXP's renderer-side switches (which users keep it on, the projective scope of a render pass,
// native-wide projection correction, texture correction) and projective drawing of textured
// polygons from the projection records of their vertex words. The renderer kind is answered by a
// link wrap (see CMakeLists.txt); the OpenGL renderer's projected triangles are the recording
// stand-in's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "geometry/gte_precision.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_widescreen.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "platform/standin_calls.h"

namespace {
// The renderer kind that the wrapped gr_backend answers. Tests change it to GR_SOFTWARE to refuse
// projected drawing, and reset_everything puts it back.
int s_backend = GR_OPENGL;
}

extern "C" int __wrap_gr_backend(void) { return s_backend; }

namespace {

// Guest address of word 0 of the built command. Word i of gp0_cmd_buf stands for the guest word at
// kPacket + 4 * i, which is where seed_projection puts the shadow of that word.
constexpr u32 kPacket = 0x80030000u;

std::map<std::string, u64> counters()
{
    const char *names[PSX_MOD_COUNTER_ROWS];
    u64 values[PSX_MOD_COUNTER_ROWS], stamps[PSX_MOD_COUNTER_ROWS];
    const u32 n = psx_mod_counters_snapshot(names, values, stamps, PSX_MOD_COUNTER_ROWS, nullptr);
    std::map<std::string, u64> out;
    for (u32 i = 0; i < n; ++i) out[names[i]] = values[i];
    return out;
}

// A counter that is not in the snapshot reads as 0, so a test can expect 0 for something that was
// not counted since the last clear.
u64 counter(const char *name)
{
    const auto all = counters();
    const auto it = all.find(name);
    return it == all.end() ? 0 : it->second;
}

// Runs both before and after a test, because the switches, the counters and the command buffer are
// globals shared by the whole test program. A switch left on here would change what the next test
// finds.
void reset_everything()
{
    psx_mod_set_render_projective(0);
    gpu_render_projective_end();
    psx_mod_set_native_wide_projection_correction(0);
    gpu_set_texture_correction(0);
    gpu_ws_config_reset();
    gpu_ws_set_full_2d(1); // frames of a wide game layout, so that native-wide frames are drawn
    gte_precision_test_reset();
    pgxp_test_reset();
    QuillfernV4::mod_counters_clear_for_tests();
    standin_calls_reset();
    g_psx_render_pass_active = 0;
    s_backend = GR_OPENGL;
    draw_offset_x = draw_offset_y = 0;
    // -1 marks a command without a guest source. build_polygon replaces it with kPacket, and the
    // drawing tests set it back to -1 to take the source away.
    gp0_cmd_source_addr = -1;
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
}

class PgxpSwitches : public ::testing::Test {
protected:
    void SetUp() override { reset_everything(); }
    void TearDown() override { reset_everything(); }
};

TEST_F(PgxpSwitches, PgxpRunsWhileOneOfItsUsersNeedsIt)
{
    // The setters are lambdas without captures, so they convert to plain function pointers and the
    // table needs no std::function.
    struct User {
        const char *name;
        void (*set)(int on);
    };
    const User users[] = {
        {"texture correction", [](int on) { gpu_set_texture_correction(on); }},
        {"precise NCLIP configured", [](int on) { ws_precise_nclip_cfg = on; }},
        {"native-wide projection correction", [](int on) { gpu_set_native_wide_projection_correction(on); }},
        {"geometry correction", [](int on) { gte_geometry_correction_set(on); }},
    };
    // The decision is made explicitly here and after each change below, so the result does not
    // depend on whether a setter also decides by itself.
    gpu_pgxp_rederive_enable();
    EXPECT_FALSE(pgxp_enabled()) << "no user";
    for (const User &u : users) {
        SCOPED_TRACE(u.name);
        u.set(1);
        gpu_pgxp_rederive_enable();
        EXPECT_TRUE(pgxp_enabled());
        // Switching the user off again before the next one is tried shows that this one user alone
        // was enough to keep PGXP on.
        u.set(0);
        gpu_pgxp_rederive_enable();
        EXPECT_FALSE(pgxp_enabled());
    }
}

TEST_F(PgxpSwitches, TextureCorrectionOnEnablesOffDecidesAnew)
{
    gpu_texture_correction_set(1);
    EXPECT_TRUE(gpu_texture_correction_enabled());
    EXPECT_TRUE(pgxp_enabled());
    gpu_texture_correction_set(0);
    EXPECT_FALSE(gpu_texture_correction_enabled());
    EXPECT_FALSE(pgxp_enabled());
    // Geometry correction is a second user. Switching texture correction off must decide anew from
    // the remaining users, not simply switch PGXP off.
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    gpu_texture_correction_set(0);
    EXPECT_TRUE(pgxp_enabled()) << "geometry correction still needs it";
    EXPECT_EQ(gpu_texture_correction_hits(), static_cast<u64>(sw_perspective_triangle_count()));
}

TEST_F(PgxpSwitches, NativeWideProjectionCorrectionTracksProjectionsAndEnablesPgxp)
{
    // Starts at a value other than 0, so that the 0 expected below must have been written by the
    // call.
    u64 count = 99;
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&count), 0);
    EXPECT_EQ(count, 0u);
    psx_mod_set_native_wide_projection_correction(1);
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(nullptr), 1);
    EXPECT_TRUE(pgxp_projection_tracking());
    EXPECT_TRUE(pgxp_enabled());
    psx_mod_set_render_projective(1);
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_TRUE(pgxp_projection_tracking()) << "projective rendering is still requested";
    // Projection tracking and PGXP itself are separate: the projective request keeps the tracking,
    // but PGXP stays off until a scope is opened.
    EXPECT_FALSE(pgxp_enabled());
    psx_mod_set_render_projective(0);
    EXPECT_FALSE(pgxp_projection_tracking());
    psx_mod_set_native_wide_near_clip(); // accepted, changes nothing
    EXPECT_FALSE(pgxp_enabled());
}

TEST_F(PgxpSwitches, ProjectiveScopeOpensOnlyWhenRequestedAndNeedsARenderPass)
{
    // The result 1 means that nothing failed, not that a scope is open. That is why the next line
    // looks at pgxp_enabled as well.
    EXPECT_EQ(gpu_render_projective_begin(), 1) << "nothing requested: nothing to open";
    EXPECT_FALSE(pgxp_enabled());
    psx_mod_set_render_projective(1);
    ASSERT_EQ(gpu_render_projective_begin(), 1);
    EXPECT_TRUE(pgxp_enabled());
    EXPECT_TRUE(pgxp_cpu_mode()) << "the scope runs PGXP in CPU mode";
    EXPECT_EQ(gpu_render_projective_enabled(), 0) << "no render pass";
    g_psx_render_pass_active = 1;
    EXPECT_EQ(gpu_render_projective_enabled(), 1);
    // Without the scope this call would switch PGXP off, as no user is on at this point.
    gpu_pgxp_rederive_enable();
    EXPECT_TRUE(pgxp_enabled()) << "the scope keeps PGXP on although no user needs it";
    gpu_render_projective_end();
    EXPECT_EQ(gpu_render_projective_enabled(), 0);
    EXPECT_FALSE(pgxp_enabled());
    EXPECT_FALSE(pgxp_cpu_mode());

    // Second round, with a user that was on before the scope opened: closing the scope must give
    // back the earlier state instead of switching PGXP off.
    gpu_texture_correction_set(1);
    ASSERT_EQ(gpu_render_projective_begin(), 1);
    gpu_render_projective_end();
    EXPECT_TRUE(pgxp_enabled()) << "texture correction still needs PGXP after the scope";

    gpu_texture_correction_set(0);
    // The shadow memory is kept once it is allocated, so an injected allocation failure has no
    // effect until the buffers are released. The correction is switched off before that.
    pgxp_test_release_buffers();
    pgxp_test_fail_allocations(PGXP_TEST_ALLOC_WORD_SHADOW);
    EXPECT_EQ(gpu_render_projective_begin(), 0) << "the scope cannot open";
    EXPECT_EQ(gpu_render_projective_enabled(), 0);
    pgxp_test_fail_allocations(0);
}

// ---- projective drawing ----

// A projection record at the word of a packet.
void seed_projection(int index, const float rec[4])
{
    const u32 address = kPacket + 4u * static_cast<u32>(index);
    PGXPValue *e = pgxp_word_entry(address);
    // A failed ASSERT leaves this helper but not the test that called it. The check keeps the
    // writes below from going through a null entry, which RAM words have until PGXP is first
    // enabled.
    ASSERT_NE(e, nullptr);
    *e = PGXPValue{};
    e->x = 1;
    e->y = 1;
    // 0x0F includes the flags for x, y and z, which together make 7.
    e->flags = 0x0F;
    e->z = 100;
    // The shadow repeats the vertex word as it stands in the command buffer, so the buffer has to
    // be filled before this function is called.
    e->value = static_cast<s32>(gp0_cmd_buf[index]);
    std::memcpy(e->proj, rec, sizeof e->proj);
    // An entry of another generation does not count as live, so the record must carry the current
    // one.
    e->gen = pgxp_generation();
}

// rec is the projection record of the vertex word. rec[0] and rec[1] are x and y before the
// division by w, and rec[2] is w, as expected_vertex uses them.
struct Vertex {
    s32 x, y;
    float rec[4];
    u32 colour;
    u8 u, v;
};

// A textured polygon command in the command buffer, from guest memory at kPacket, with projection
// records for its vertex words (none for the vertices listed in `missing`).
void build_polygon(u32 op, const std::vector<Vertex> &vs, u16 clut, u16 page, std::vector<int> missing = {})
{
    const bool gouraud = op & 0x10;
    // A vertex takes a position word and a texture coordinate word, and in a gouraud command also
    // a colour word. The position of vertex n is at 1 + n * stride: words 1, 3, 5, 7 when flat and
    // 1, 4, 7, 10 when gouraud.
    const int stride = gouraud ? 3 : 2;
    gp0_cmd_buf[0] = op << 24 | vs[0].colour;
    for (size_t n = 0; n < vs.size(); ++n) {
        const int index = 1 + static_cast<int>(n) * stride;
        // The colour stands in the word before the position, for example word 3 for vertex 1 at
        // word 4. Vertex 0 has its colour in the low bits of word 0, beside the opcode.
        if (gouraud && n > 0) gp0_cmd_buf[index - 1] = vs[n].colour;
        // x is masked because the sign bits of a negative x would otherwise run into the y half.
        // The shift drops those of y.
        gp0_cmd_buf[index] = (static_cast<u32>(vs[n].x) & 0xFFFF) | static_cast<u32>(vs[n].y) << 16;
        // The high half of the first texture coordinate word carries the CLUT and that of the
        // second the texture page. The others stay 0.
        const u16 high = n == 0 ? clut : n == 1 ? page : 0;
        gp0_cmd_buf[index + 1] = vs[n].u | vs[n].v << 8 | static_cast<u32>(high) << 16;
    }
    gp0_cmd_source_addr = static_cast<s32>(kPacket);
    // A second loop, because a record copies its vertex word and the words must be final by then.
    for (size_t n = 0; n < vs.size(); ++n) {
        bool skip = false;
        for (int m : missing) skip = skip || m == static_cast<int>(n);
        if (!skip) seed_projection(1 + static_cast<int>(n) * stride, vs[n].rec);
    }
}

// The text is compared with the recorded arguments character by character. Seventeen significant
// digits tell any two different doubles apart, so equal text means equal numbers.
std::string vertex_text(double x, double y, double w, double u, double v, double r, double g, double b)
{
    const double values[8] = {x, y, w, u, v, r, g, b};
    std::string text = "[";
    for (int i = 0; i < 8; ++i) {
        // The longest result of %.17g has 24 characters, such as a negative number with a
        // three-digit exponent, so 32 bytes hold it with its terminator.
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", values[i]);
        text += (i ? "," : "") + std::string(number);
    }
    return text + "]";
}

// x and y are still multiplied by w, so the drawing offset must be scaled by w too. With offset
// (10, -5) the first vertex of kQuad gives x = 10 * 2 + 100.5 = 120.5 and y = -5 * 2 + 200.25 =
// 190.25. The colour 0x336699 has red in its low byte: 0x99 / 255 = 0.6, then green 0.4 and blue
// 0.2.
std::string expected_vertex(const Vertex &v, u32 colour)
{
    const double w = v.rec[2];
    return vertex_text(static_cast<double>(draw_offset_x) * w + v.rec[0],
                       static_cast<double>(draw_offset_y) * w + v.rec[1], w, v.u, v.v, (colour & 0xFF) / 255.0,
                       ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0);
}

std::vector<StandinCall> triangles() { return standin_calls_named("gl_renderer_draw_projected_triangle"); }

class ProjectiveDraw : public PgxpSwitches {
protected:
    void SetUp() override
    {
        // Comes first, since the reset it runs would undo the two settings below.
        PgxpSwitches::SetUp();
        pgxp_set_enabled(1);
        standin_answer_set("gl_renderer_projective_supported", "1");
    }
    // Projective mode needs the request, an open scope and an active render pass. The request
    // precedes the scope, because opening without a request opens nothing.
    static void enter_render_pass()
    {
        psx_mod_set_render_projective(1);
        ASSERT_EQ(gpu_render_projective_begin(), 1);
        g_psx_render_pass_active = 1;
    }
};

// The w values all differ, so a triangle that takes the wrong vertex shows in the recorded text.
// All lie above the near limit of 1.0, and the zero colours are not used by flat commands.
const std::vector<Vertex> kQuad = {
    {10, 20, {100.5f, 200.25f, 2.0f, 1.0f}, 0x00336699u, 1, 2},
    {30, 20, {300.5f, 200.25f, 2.5f, 1.0f}, 0, 3, 4},
    {10, 40, {100.5f, 400.25f, 3.0f, 1.0f}, 0, 5, 6},
    {30, 40, {300.5f, 400.25f, 3.5f, 1.0f}, 0, 7, 8},
};

TEST_F(ProjectiveDraw, QuadIsDrawnAsTwoTrianglesWithPageAndClutFromTheTexcoords)
{
    enter_render_pass();
    draw_offset_x = 10;
    draw_offset_y = -5;
    build_polygon(0x2E, kQuad, 0x7FFF, 0x1A5); // semi-transparent textured quad
    ASSERT_NE(native_wide_projective_draw(), 0);
    const std::vector<StandinCall> drawn = triangles();
    ASSERT_EQ(drawn.size(), 2u);
    const u32 colour = 0x336699;
    const std::string v0 = expected_vertex(kQuad[0], colour), v1 = expected_vertex(kQuad[1], colour),
                      v2 = expected_vertex(kQuad[2], colour), v3 = expected_vertex(kQuad[3], colour);
    // Page 0x1A5: x 5, y 0, semi-transparency 1, colour depth 3; CLUT 0x7FFF: x 63 * 16, y 511.
    const std::string tail = ", 0x000001A5, 1008, 511, 0, 1, 1";
    EXPECT_EQ(drawn[0].args, v0 + ", " + v1 + ", " + v2 + tail);
    // The second triangle shares the edge from vertex 1 to vertex 2 and starts at vertex 2, which
    // keeps the winding of the first.
    EXPECT_EQ(drawn[1].args, v2 + ", " + v1 + ", " + v3 + tail);
    EXPECT_EQ(texpage_x, 5u);
    EXPECT_EQ(texpage_y, 0u);
    EXPECT_EQ(semi_transparency, 1u);
    EXPECT_EQ(texpage_colors, 3u);
    // Packets and draws are counted per command: the quad counts once although it gives two
    // triangles.
    EXPECT_EQ(counter("vr.projective.packet"), 1u);
    EXPECT_EQ(counter("vr.projective.draw"), 1u);
}

TEST_F(ProjectiveDraw, OpaqueRawGouraudTriangleTakesColoursFromItsColourWords)
{
    enter_render_pass();
    std::vector<Vertex> tri(kQuad.begin(), kQuad.begin() + 3);
    tri[1].colour = 0x00FF0000u;
    tri[2].colour = 0x0000FF00u;
    // CLUT 0x0041 has 1 in its low six bits and 1 above them, so x is 1 * 16 = 16 and y is 1. The
    // two arguments after it are 1 for raw texture and -1 for opaque, where the quad test has 0
    // and semi-transparency 1.
    build_polygon(0x35, tri, 0x0041, 0x0010); // gouraud, raw, opaque triangle
    ASSERT_NE(native_wide_projective_draw(), 0);
    const std::vector<StandinCall> drawn = triangles();
    ASSERT_EQ(drawn.size(), 1u);
    const std::string expect = expected_vertex(tri[0], 0x336699) + ", " + expected_vertex(tri[1], 0xFF0000) + ", " +
                               expected_vertex(tri[2], 0x00FF00) + ", 0x00000010, 16, 1, 1, -1, 1";
    EXPECT_EQ(drawn[0].args, expect);
}

TEST_F(ProjectiveDraw, MissingRecordsAndSourcesAreCountedAndLeftToTheNormalPath)
{
    enter_render_pass();
    // The third and the fourth vertex share one miss counter.
    const char *miss_names[4] = {"vr.projective.miss0", "vr.projective.miss1", "vr.projective.miss2",
                                 "vr.projective.miss2"};
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        QuillfernV4::mod_counters_clear_for_tests();
        build_polygon(0x2C, kQuad, 0, 0, {missing});
        EXPECT_EQ(native_wide_projective_draw(), 0);
        EXPECT_EQ(counter(miss_names[missing]), 1u);
        EXPECT_EQ(counter("vr.projective.packet"), 1u);
        EXPECT_EQ(counter("vr.projective.draw"), 0u);
        // Drops the records seeded in this round. The next round leaves out another vertex and
        // would otherwise find the record written for it here.
        pgxp_invalidate_all();
    }
    QuillfernV4::mod_counters_clear_for_tests();
    build_polygon(0x2C, kQuad, 0, 0);
    gp0_cmd_source_addr = -1;
    EXPECT_EQ(native_wide_projective_draw(), 0) << "no guest source";
    EXPECT_EQ(counter("vr.projective.packet"), 0u);
    gp0_cmd_source_addr = static_cast<s32>(kPacket);
    // 0x28 is 0x2C without the texture bit 0x04. The vertex words and their records are still in
    // place, so the opcode alone causes the refusal.
    gp0_cmd_buf[0] = 0x28000000u;
    EXPECT_EQ(native_wide_projective_draw(), 0) << "not textured";
    EXPECT_TRUE(triangles().empty());
}

TEST_F(ProjectiveDraw, ProjectiveModeNeedsEveryCondition)
{
    struct Case {
        const char *name;
        void (*spoil)();
    };
    const Case cases[] = {
        {"no render pass", [] { g_psx_render_pass_active = 0; }},
        {"software renderer", [] { s_backend = GR_SOFTWARE; }},
        {"projected triangles refused", [] { standin_answer_set("gl_renderer_projective_supported", "0"); }},
        {"scope closed", [] { gpu_render_projective_end(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a complete setup, so the one condition that c.spoil takes away is
        // the reason for the refusal.
        reset_everything();
        pgxp_set_enabled(1);
        standin_answer_set("gl_renderer_projective_supported", "1");
        enter_render_pass();
        build_polygon(0x2C, kQuad, 0, 0);
        c.spoil();
        EXPECT_EQ(native_wide_projective_draw(), 0);
        EXPECT_EQ(counter("vr.projective.packet"), 0u);
    }
}

// These tests open no projective scope, so what is drawn comes from the native-wide projection
// correction. The correction needs a wide layout, hence the 16:9 setup and the check that it gives
// an offset.
class CorrectionDraw : public ProjectiveDraw {
protected:
    void SetUp() override
    {
        ProjectiveDraw::SetUp();
        gpu_ws_configure(16, 9, 0, 0, 2);
        psx_mod_set_native_wide_projection_correction(1);
        ASSERT_GE(ws_nw_offset(), 1);
    }
};

TEST_F(CorrectionDraw, OnlyATriangleAVertexOfWhichNeedsItIsDrawn)
{
    std::vector<Vertex> tri(kQuad.begin(), kQuad.begin() + 3);
    build_polygon(0x24, tri, 0, 0);
    EXPECT_EQ(native_wide_projective_draw(), 0) << "in front of the near limit and unclamped: the 2D path";
    // The limit itself still takes the 2D path: w = 1.0 is refused here, while 0.5 below is drawn.
    tri[1].rec[2] = 1.0f; // at the near limit
    build_polygon(0x24, tri, 0, 0);
    EXPECT_EQ(native_wide_projective_draw(), 0) << "a vertex at the near limit is not in front of it";

    tri[1].rec[2] = 0.5f; // w below the near limit 1.0
    build_polygon(0x24, tri, 0, 0);
    EXPECT_NE(native_wide_projective_draw(), 0);
    ASSERT_EQ(triangles().size(), 1u);
    // The last argument is the perspective switch, so the last two characters of the text are
    // enough to tell 0 from 1.
    EXPECT_EQ(triangles()[0].args.substr(triangles()[0].args.size() - 2), " 0") << "perspective = texture correction";

    // Forgets the triangle recorded above, so that the count of 1 below belongs to the second
    // draw. The answer must then be given again.
    standin_calls_reset();
    standin_answer_set("gl_renderer_projective_supported", "1");
    // Moves w back above the near limit, leaving the clamped x of the third vertex as the one
    // reason to draw.
    tri[1].rec[2] = 2.5f;
    tri[2].x = 1023; // clamped by the GTE
    gpu_set_texture_correction(1);
    build_polygon(0x24, tri, 0, 0);
    EXPECT_NE(native_wide_projective_draw(), 0);
    ASSERT_EQ(triangles().size(), 1u);
    EXPECT_EQ(triangles()[0].args.substr(triangles()[0].args.size() - 2), " 1");
    EXPECT_EQ(counter("vr.projective.packet"), 0u) << "correction mode counts nothing";
}

TEST_F(CorrectionDraw, CorrectionModeNeedsEveryCondition)
{
    struct Case {
        const char *name;
        void (*spoil)();
    };
    const Case cases[] = {
        {"projection tracking off", [] { pgxp_set_projection_tracking(0); }},
        {"correction off", [] { gpu_set_native_wide_projection_correction(0); }},
        {"squeeze mode", [] { ws_mode = 1; }},
        {"a native scene", [] { gpu_ws_set_native_scene_predicate([] { return 1; }); }},
        {"a 4:3 aspect", [] { gpu_ws_configure(4, 3, 0, 0, 2); }},
        {"software renderer", [] { s_backend = GR_SOFTWARE; }},
        {"no source", [] { gp0_cmd_source_addr = -1; }},
    };
    std::vector<Vertex> tri(kQuad.begin(), kQuad.begin() + 3);
    // w = 0.25 is below the near limit, so the triangle is drawn as long as the other conditions
    // hold.
    tri[0].rec[2] = 0.25f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because changing projection tracking starts a new generation,
        // which makes the older records stale. It also restores the source address that one case
        // removes.
        build_polygon(0x24, tri, 0, 0);
        ASSERT_NE(native_wide_projective_draw(), 0) << "drawn before the condition is spoilt";
        c.spoil();
        EXPECT_EQ(native_wide_projective_draw(), 0);
        // Undoes the spoilers without asking which one ran. gpu_ws_configure has to bring ws_mode
        // back too, since no other call here does.
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_native_scene_predicate(nullptr);
        gpu_set_native_wide_projection_correction(1);
        pgxp_set_projection_tracking(1);
        s_backend = GR_OPENGL;
    }
}

} // namespace
