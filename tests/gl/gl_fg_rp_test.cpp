// Reprojection's resources on the harness's window: the three programs made once and freed with
// every work array, a build failure switching the method off, the settings read from the
// environment, the label program's depth and outputs, the warp grid's drawing order, the helpers'
// arithmetic, and the label array's growth (the link wraps frame generation's allocator so growth
// can fail).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_rp.h"
#include "gl/gl_test_hooks.h"
#include "gl/gpu_gl_renderer.h"
#include "tests/gl/gl_test_window.h"

namespace {
// While this is true the wrapped allocator answers null and leaves the old block alone, as a
// failed realloc does. RpHelpers clears it after each test, so one test's failure cannot reach the
// next.
bool g_fail_alloc = false;
}

extern "C" void *__real_gl_fg_realloc(void *block, size_t bytes);
// With the linker's wrap option, calls to gl_fg_realloc land here and the __real_ name reaches the
// actual function. A caller that gets null still owns its old block.
extern "C" void *__wrap_gl_fg_realloc(void *block, size_t bytes)
{
    return g_fail_alloc ? nullptr : __real_gl_fg_realloc(block, bytes);
}

namespace {

// Values for the status of an FgVertPlace, by which the helpers tell vertices that follow the
// camera from those of objects.
constexpr u8 kCamera = 1, kObject = 2;

// ---- The helpers (no GL) ----

class RpHelpers : public ::testing::Test {
protected:
    // The helpers grow arrays held in the globals s_rp and s_fg, so each test has to hand them
    // back empty. Each capacity goes to zero with its pointer; a capacity left behind would let
    // the next push write through null. Arrays a test installs itself must come from malloc or
    // calloc, since they are freed here.
    void TearDown() override
    {
        g_fail_alloc = false;
        std::free(s_rp.verts);
        std::free(s_rp.ratios);
        s_rp.verts = nullptr, s_rp.verts_cap = 0;
        s_rp.ratios = nullptr, s_rp.ratio_cap = s_rp.ratio_count = 0;
        std::free(s_fg.places);
        s_fg.places = nullptr, s_fg.places_cap = 0;
        s_fg.fit = FgCamFit{};
    }
};

// A list of `vertices` sourced vertices (three per triangle) with view-space depths and recorded
// depths giving ratio[i] at vertex i.
std::vector<FgPrim> ratio_prims(const std::vector<float> &ratios)
{
    // Rounded up to whole triangles: 16 ratios need 6 triangles with 18 corners. The two spare
    // corners keep the source id 0 they were created with, so they give no ratio.
    std::vector<FgPrim> prims((ratios.size() + 2) / 3);
    for (size_t i = 0; i < ratios.size(); ++i) {
        FgPrim &p = prims[i / 3];
        const int k = static_cast<int>(i % 3);
        p.src_id[k] = static_cast<u32>(i + 1);
        p.z[k] = 100.0f;
        // Each corner has x, y and z in pos, so 3 * k + 2 is its depth. Over the 100 in z this
        // gives the ratio back, for example 225 / 100 = 2.25.
        p.pos[3 * k + 2] = 100.0f * ratios[i];
    }
    return prims;
}

TEST_F(RpHelpers, TheDepthScaleIsOneUpToFifteenRatiosThenTheSortedOneAtHalfTheCount)
{
    std::vector<float> ratios;
    // 7 and 16 share no factor, so i * 7 % 16 visits each of 0 to 15 once in mixed order. The list
    // starts 0.25, 2.0, 3.75, 1.5 and holds each quarter step up to 4.0 exactly once.
    for (int i = 0; i < 16; ++i) ratios.push_back(static_cast<float>((i * 7) % 16 + 1) / 4.0f);
    std::vector<float> fifteen(ratios.begin(), ratios.begin() + 15);
    std::vector<FgPrim> prims = ratio_prims(fifteen);
    FgPrimList list{prims.data(), static_cast<u32>(prims.size()), static_cast<u32>(prims.size())};
    // A count no list here can give, so the 15 below shows that the count is written even when the
    // scale falls back to 1.
    u32 count = 99;
    EXPECT_EQ(rp_pz_scale(&list, &count), 1.0f);
    EXPECT_EQ(count, 15u);
    prims = ratio_prims(ratios);
    list = FgPrimList{prims.data(), static_cast<u32>(prims.size()), static_cast<u32>(prims.size())};
    // Sorted: 0.25, 0.5, ... 4.0; index 8 is 9/4.
    EXPECT_EQ(rp_pz_scale(&list, &count), 2.25f);
    EXPECT_EQ(count, 16u);
}

TEST_F(RpHelpers, VerticesWithoutASourceOrWithADepthBelowOneGiveNoRatio)
{
    std::vector<float> ratios(18, 2.0f);
    std::vector<FgPrim> prims = ratio_prims(ratios);
    // One corner is spoiled in each of three triangles, each in a different way. That leaves 18 -
    // 3 = 15 ratios, one short of the 16 needed, so the scale is 1 although the remaining ratios
    // are all 2. Had any of the three been counted, the answer would be 2.
    prims[0].src_id[0] = 0;
    prims[1].z[1] = 0.5f;
    prims[2].pos[2] = 0.9f;
    FgPrimList list{prims.data(), static_cast<u32>(prims.size()), static_cast<u32>(prims.size())};
    u32 count = 0;
    EXPECT_EQ(rp_pz_scale(&list, &count), 1.0f);
    EXPECT_EQ(count, 15u);
    FgPrimList empty{nullptr, 0, 0};
    EXPECT_EQ(rp_pz_scale(&empty, &count), 1.0f);
    EXPECT_EQ(count, 0u);
    g_fail_alloc = true;
    EXPECT_EQ(rp_pz_scale(&list, &count), 1.0f) << "no room for the ratios";
}

// One triangle at depth 100 in view 0 whose camera moved 1 unit along x, each vertex's other
// position offset by `miss` along x from where that motion puts it.
struct CarCase {
    const char *name;
    u8 status[3];
    float miss[3];
    int car;
};

TEST_F(RpHelpers, ATriangleMovesOnItsOwnOnlyWhenAllThreeAreObjectsAndOneLeftTheCamera)
{
    // The limit at depth 100 is 0.04 x 101 = 4.04 units, so a miss of 4.0 to either side still
    // counts as camera motion and 4.1 does not. In the last case all three corners miss by 9, yet
    // the one camera vertex keeps the whole triangle with the camera.
    const CarCase cases[] = {
        {"camera vertices are never tested", {kCamera, kCamera, kCamera}, {50, 50, 50}, 0},
        {"within 0.04 x (1 + 100)", {kObject, kObject, kObject}, {0, 4.0f, -4.0f}, 0},
        {"one beyond it", {kObject, kObject, kObject}, {0, 4.1f, 0}, 1},
        {"one not an object", {kObject, kCamera, kObject}, {9, 9, 9}, 0},
    };
    FgPrim prim{};
    // Corners at x = 0, 1 and 2, all with y = 0 and depth 100.
    for (int k = 0; k < 3; ++k) prim.pos[3 * k] = static_cast<float>(k), prim.pos[3 * k + 2] = 100.0f;
    FgPrimList list{&prim, 1, 1};
    s_fg.places = static_cast<FgVertPlace *>(std::calloc(3, sizeof(FgVertPlace)));
    s_fg.places_cap = 3;
    s_fg.fit.views = 1;
    // No rotation and a shift of 1 along x. A corner that follows the camera then has its other
    // position at x - 1.
    s_fg.fit.view[0].q[0] = 1.0;
    s_fg.fit.view[0].t[0] = 1.0;
    for (const CarCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 3; ++k) {
            FgVertPlace &p = s_fg.places[k];
            // The miss is added to the place the camera's motion predicts, so it is exactly the
            // distance tested. In the second case corner 2 lands at 2 - 1 - 4 = -3.
            p = FgVertPlace{c.status[k], 0, 1, {prim.pos[3 * k] - 1.0f + c.miss[k], 0.0f, 100.0f}};
        }
        EXPECT_EQ(rp_is_car(&list, 0), c.car);
    }
    s_fg.places[1].view = 1;
    EXPECT_EQ(rp_is_car(&list, 0), 0) << "a view the fit does not have";
    EXPECT_EQ(rp_is_car(&list, 1), 0) << "a triangle the list does not have";
}

TEST_F(RpHelpers, AQuadIsSixFrontStaticVerticesAndTheArrayDoublesFromItsFirstSize)
{
    u32 count = 0;
    // The helper takes the quad's two opposite corners and moves the count on by the six vertices
    // it wrote. The two triangles share the diagonal from (5, 2) to (1, 7).
    ASSERT_EQ(rp_push_quad(&count, 1, 2, 5, 7), 1);
    EXPECT_EQ(count, 6u);
    // The capacity counts floats, not vertices: 327680 is room for 65536 vertices of 5 floats.
    EXPECT_EQ(s_rp.verts_cap, 327680u);
    const float expected[6][2] = {{1, 2}, {5, 2}, {1, 7}, {5, 2}, {5, 7}, {1, 7}};
    for (int v = 0; v < 6; ++v) {
        const float *f = s_rp.verts + v * RP_VERTEX_FLOATS;
        EXPECT_EQ(f[0], expected[v][0]);
        EXPECT_EQ(f[1], expected[v][1]);
        // Floats 2 to 4 are inverse depth, class and view, as push_world fills them. All zero is
        // the static label, which the label program draws at the very front.
        EXPECT_EQ(f[2], 0.0f);
        EXPECT_EQ(f[3], 0.0f);
        EXPECT_EQ(f[4], 0.0f);
    }
    // The count is moved by hand to just below the limit, without writing the vertices before it.
    // Six more make 65538 vertices or 327690 floats, ten more than fit, so the array doubles once.
    count = 65532;
    ASSERT_EQ(rp_push_quad(&count, 0, 0, 1, 1), 1);
    EXPECT_EQ(s_rp.verts_cap, 655360u);
    EXPECT_EQ(s_rp.verts[65532 * RP_VERTEX_FLOATS + 5], 1.0f) << "x of the second vertex";
    // 131076 vertices would need 655380 floats against a capacity of 655360, so this push has to
    // grow the array. When growth fails, count and capacity stay as they were and the vertices
    // already pushed remain usable.
    count = 131070;
    g_fail_alloc = true;
    EXPECT_EQ(rp_push_quad(&count, 0, 0, 1, 1), 0);
    EXPECT_EQ(count, 131070u);
    EXPECT_EQ(s_rp.verts_cap, 655360u);
}

TEST_F(RpHelpers, EachViewIsCalibratedFromItsCameraVerticesAlone)
{
    // View 0: two camera vertices, screen x - X.h/z of 10 and 14, y of 2 and 6, h of 100 and 200.
    FgPrim a{};
    // With x * h / z taken off, the first two corners leave 60 - 50 = 10 and 114 - 100 = 14
    // across, 52 - 50 = 2 and 106 - 100 = 6 down. The means are 12 and 4, and the mean h is 150.
    // The 999 of the third corner would pull these far off if its depth of 0.5 were let in.
    const float sx[3] = {60, 114, 999}, sy[3] = {52, 106, 999}, x[3] = {50, 100, 5}, y[3] = {50, 100, 5};
    const float z[3] = {100, 200, 0.5f}, h[3] = {100, 200, 100};
    for (int k = 0; k < 3; ++k) {
        a.sx[k] = sx[k], a.sy[k] = sy[k], a.h[k] = h[k];
        a.pos[3 * k] = x[k], a.pos[3 * k + 1] = y[k], a.pos[3 * k + 2] = z[k];
    }
    FgPrim b = a; // view 1 only through objects and a missing distance: not calibrated
    // This corner is the only camera vertex view 1 has, so without its h nothing is left to
    // average for that view.
    b.h[0] = 0.0f;
    FgPrim list_items[2] = {a, b};
    FgPrimList list{list_items, 2, 2};
    // Three places for each triangle, in the list's order: corner k of triangle i is at 3 * i + k.
    // The second value is the view the vertex belongs to.
    const FgVertPlace places[6] = {{kCamera, 0, 1, {}}, {kCamera, 0, 1, {}}, {kCamera, 0, 1, {}},
                                   {kCamera, 1, 1, {}}, {kObject, 1, 1, {}}, {kObject, 1, 1, {}}};
    // Four floats for each of four views. The array is not initialised, so the call has to write
    // the defaults for unused views too.
    float calib[16];
    rp_calibrate(&list, places, calib);
    const float view0[4] = {12.0f, 4.0f, 150.0f, 1.0f}, none[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(calib[i], view0[i]) << "view 0, " << i << " (the vertex at depth 0.5 left out)";
        // Views 2 and 3 have no vertices at all and must read the same as view 1: offsets of 0, an
        // h of 1 and a last value of 0 where a calibrated view has 1.
        for (int v = 1; v < 4; ++v) EXPECT_EQ(calib[4 * v + i], none[i]) << "view " << v;
    }
}

TEST_F(RpHelpers, TheComparatorsOrderAscending)
{
    const float fa[] = {1.0f, 2.0f, 2.0f}, fb[] = {2.0f, 1.0f, 2.0f};
    // The large value catches comparisons that are not truly unsigned. As a signed number
    // 0xFFFFFFFF is -1 and would sort before 1, and the difference 1 - 0xFFFFFFFF wraps round to
    // 2, which has the wrong sign.
    const u32 ua[] = {1, 0xFFFFFFFFu, 7}, ub[] = {0xFFFFFFFFu, 1, 7};
    const int want[] = {-1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rp_float_cmp(&fa[i], &fb[i]), want[i]);
        EXPECT_EQ(rp_vm_cmp(&ua[i], &ub[i]), want[i]);
    }
}

// ---- The resources on a context ----

class RpResources : public GlTest {
protected:
    // A skip in the base class only returns from the base's SetUp, so it has to be checked before
    // any GL work. Clearing cost_set makes the first rp_resources call of each test set the cost
    // model up anew.
    void SetUp() override
    {
        GlTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(gl_test::init().result, 1);
        s_fg.cost_set = 0;
        s_fg.cost = FgCostModel{};
        s_fg_cfg.reproject.store(1);
    }
    // The variables are unset so that a debug setting cannot reach later tests. The check on made
    // has to come after the base's TearDown, because that is what releases the context and the
    // resources with it.
    void TearDown() override
    {
        s_fg_cfg.reproject.store(0);
        for (const char *name : {"PSX_RP_DEBUG", "PSX_RP_NOPREV"}) unsetenv(name);
        GlTest::TearDown();
        EXPECT_EQ(s_rp.made, 0) << "released with the context";
    }
};

TEST_F(RpResources, TheProgramsAreMadeOnceWithEveryUniformAndTheCostModelSetUp)
{
    ASSERT_EQ(rp_resources(), 1);
    EXPECT_NE(s_rp.label_prog, 0u);
    EXPECT_NE(s_rp.warp_prog, 0u);
    EXPECT_NE(s_rp.composite_prog, 0u);
    EXPECT_NE(s_rp.label_vao, 0u);
    EXPECT_NE(s_rp.empty_vao, 0u);
    EXPECT_GE(s_rp.label_u.size, 0);
    // The uniform locations are walked as one array of GLint from the first member, so a uniform
    // added later is checked without a change here. This holds only while the struct has nothing
    // but GLint members and z stays first; src has the same role for the composite program below.
    // GL gives -1 for a name the linked program does not use.
    const GLint *warp = &s_rp.warp_u.z;
    for (size_t i = 0; i < sizeof s_rp.warp_u / sizeof(GLint); ++i) EXPECT_GE(warp[i], 0) << "warp uniform " << i;
    const GLint *comp = &s_rp.composite_u.src;
    for (size_t i = 0; i < sizeof s_rp.composite_u / sizeof(GLint); ++i)
        EXPECT_GE(comp[i], 0) << "composite uniform " << i;
    EXPECT_EQ(s_fg.cost_set, 1);
    EXPECT_EQ(s_fg.cost.clamp, 1);
    EXPECT_GE(s_fg.cost.cold_left, 4);
    EXPECT_EQ(s_fg.cost.initial_backoff, 2.0);
    EXPECT_EQ(s_fg.cost.max_backoff, 16.0);
    const GLuint label = s_rp.label_prog;
    // Setup leaves at least 4 here, so a 0 that survives the second call shows that the cost model
    // was not set up again.
    s_fg.cost.cold_left = 0;
    ASSERT_EQ(rp_resources(), 1);
    EXPECT_EQ(s_rp.label_prog, label);
    EXPECT_EQ(s_fg.cost.cold_left, 0) << "made once";
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RpResources, AProgramThatFailsToBuildSwitchesTheMethodOff)
{
    // Failing each program in turn covers the case where others have already been built: all three
    // names must be 0 afterwards. A failure leaves the method switched off, so the setting is
    // turned on again for every round and once more before the final build.
    for (const char *name : {"rp_label_prog", "rp_warp_prog", "rp_composite_prog"}) {
        SCOPED_TRACE(name);
        s_fg_cfg.reproject.store(1);
        gl_test_fail_program(name);
        // Keeps whatever the failed build prints out of the test's own output.
        testing::internal::CaptureStdout();
        EXPECT_EQ(rp_resources(), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
        EXPECT_EQ(s_rp.made, 0);
        EXPECT_EQ(s_rp.label_prog | s_rp.warp_prog | s_rp.composite_prog, 0u);
    }
    // Lifts the forced failure; the build that follows shows that an earlier failure does not stop
    // a later attempt.
    gl_test_fail_program(nullptr);
    s_fg_cfg.reproject.store(1);
    EXPECT_EQ(rp_resources(), 1);
}

TEST_F(RpResources, TheDebugViewAndTheNoPreviousFlagComeFromTheEnvironment)
{
    struct Case {
        // Null stands for a variable that is not set. An empty string and "0" count as off, and
        // "yes" turns the no-previous flag on just as "1" does.
        const char *debug, *no_prev;
        int want_debug, want_no_prev;
    };
    const Case cases[] = {{nullptr, nullptr, 0, 0}, {"1", "0", 1, 0}, {"2", "1", 2, 1}, {"", "", 0, 0},
                          {"0", "yes", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.debug ? c.debug : "unset") << " / " << (c.no_prev ? c.no_prev : "unset"));
        // The variables are read when the resources are made, and rp_resources does no work while
        // they exist. Without this release each round would still see the first round's settings.
        // In the first round there is nothing to free yet.
        rp_free();
        if (c.debug) setenv("PSX_RP_DEBUG", c.debug, 1); else unsetenv("PSX_RP_DEBUG");
        if (c.no_prev) setenv("PSX_RP_NOPREV", c.no_prev, 1); else unsetenv("PSX_RP_NOPREV");
        ASSERT_EQ(rp_resources(), 1);
        EXPECT_EQ(s_rp.debug, c.want_debug);
        EXPECT_EQ(s_rp.no_prev, c.want_no_prev);
    }
}

TEST_F(RpResources, FreeingReleasesTheArraysTheLabelBuffersAndTheSceneCopies)
{
    ASSERT_EQ(rp_resources(), 1);
    u32 count = 0;
    ASSERT_EQ(rp_push_quad(&count, 0, 0, 1, 1), 1);
    // Only the texture is real here; the zero framebuffer shows that a half-made buffer can be
    // released as well. The key of 77 has to go back to 0 along with the texture.
    s_rp.labels[0] = GlRpLabelBuffer{0, new_rgba8(4, 4), 0, 4, 4, 77};
    s_fg.scenes[1] = GlFgScene{new_rgba8(4, 4), 0, 4, 4, 1, 2};
    rp_free();
    EXPECT_EQ(s_rp.made, 0);
    EXPECT_EQ(s_rp.verts, nullptr);
    EXPECT_EQ(s_rp.verts_cap, 0u);
    EXPECT_EQ(s_rp.labels[0].tex, 0u);
    EXPECT_EQ(s_rp.labels[0].key, 0u);
    EXPECT_EQ(s_fg.scenes[1].tex, 0u);
    // An empty scene copy is marked by -1, since 0 is a usable list index.
    EXPECT_EQ(s_fg.scenes[1].list, -1);
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RpResources, LeavingTheMethodOrTurningFrameGenerationOffFreesThem)
{
    struct Case {
        const char *how;
        void (*leave)();
    };
    const Case cases[] = {{"method left", [] { gl_renderer_set_frame_generation_method(0); }},
                          {"generation off", [] { gl_renderer_set_frame_generation(0); }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        // Both settings go on through the renderer's own setters, and each round repeats this
        // because the round before switched one of them off.
        gl_renderer_set_frame_generation(1);
        gl_renderer_set_frame_generation_method(1);
        ASSERT_EQ(rp_resources(), 1);
        s_fg.scenes[0] = GlFgScene{new_rgba8(4, 4), 0, 4, 4, 1, 1};
        c.leave();
        EXPECT_EQ(s_rp.made, 0);
        EXPECT_EQ(s_rp.label_prog, 0u);
        EXPECT_EQ(s_fg.scenes[0].tex, 0u);
    }
    gl_renderer_set_frame_generation(0);
}

// ---- The label program ----

constexpr int kLabelSize = 16;

// An offscreen target with float colour and a depth buffer. make() leaves it bound with depth
// testing on, and draw() relies on both and never clears, so a second draw is tested against the
// depths of the first. The object has to go out of scope while the context is alive, because its
// destructor calls GL.
struct LabelTarget {
    GLuint tex = 0, rb = 0, fbo = 0;
    void make()
    {
        g_gl.GenTextures(1, &tex);
        g_gl.BindTexture(GL_TEXTURE_2D, tex);
        // Float texels bring the labels back unrounded; an inverse depth of 1e-9 would be lost in
        // an 8-bit channel.
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kLabelSize, kLabelSize, 0, GL_RGBA, GL_FLOAT, nullptr);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g_gl.GenRenderbuffers(1, &rb);
        g_gl.BindRenderbuffer(GL_RENDERBUFFER, rb);
        g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kLabelSize, kLabelSize);
        g_gl.GenFramebuffers(1, &fbo);
        gl_bind_fb(GL_FRAMEBUFFER, fbo);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
        ASSERT_EQ(g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        g_gl.Viewport(0, 0, kLabelSize, kLabelSize);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.Disable(GL_BLEND);
        g_gl.Disable(GL_STENCIL_TEST);
        // A float target does not clamp the clear colour, so a texel nobody drew reads 9, which no
        // label in these tests has.
        g_gl.ClearColor(9, 9, 9, 9);
        // Clearing depth obeys the depth mask, so writing has to be on before the clear.
        g_gl.DepthMask(GL_TRUE);
        g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        g_gl.Enable(GL_DEPTH_TEST);
        // Cleared depth is 1 and the test is strict, so a fragment at exactly 1 would be dropped.
        // Far surfaces stay visible only because the label program keeps its depth below 1.
        g_gl.DepthFunc(GL_LESS);
    }
    void draw(u32 count)
    {
        g_gl.UseProgram(s_rp.label_prog);
        g_gl.Uniform2f(s_rp.label_u.size, kLabelSize, kLabelSize);
        g_gl.BindVertexArray(s_rp.label_vao);
        g_gl.BindBuffer(GL_ARRAY_BUFFER, s_rp.label_vbo);
        // Sends the vertices from the start of the shared array, 6 x 5 floats or 120 bytes for one
        // quad.
        g_gl.BufferData(GL_ARRAY_BUFFER, count * RP_VERTEX_FLOATS * sizeof(float), s_rp.verts, GL_STREAM_DRAW);
        g_gl.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count));
        g_gl.BindVertexArray(0);
    }
    std::vector<float> texel(int x, int y)
    {
        std::vector<float> out(4);
        gl_bind_fb(GL_FRAMEBUFFER, fbo);
        g_gl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, out.data());
        return out;
    }
    float depth(int x, int y)
    {
        // Outside the 0 to 1 range of depth, so a read that fails does not pass for a result.
        float d = -1.0f;
        gl_bind_fb(GL_FRAMEBUFFER, fbo);
        g_gl.ReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    }
    ~LabelTarget()
    {
        g_gl.Disable(GL_DEPTH_TEST);
        gl_bind_fb(GL_FRAMEBUFFER, 0);
        if (fbo) g_gl.DeleteFramebuffers(1, &fbo);
        if (rb) g_gl.DeleteRenderbuffers(1, &rb);
        if (tex) g_gl.DeleteTextures(1, &tex);
    }
};

// A quad of the whole label target with one inverse depth, class and view.
void push_world(u32 *count, float iz, float cls, float view)
{
    ASSERT_EQ(rp_push_quad(count, 0, 0, kLabelSize, kLabelSize), 1);
    // The quad was pushed as static, so its own six vertices, the last ones before the count, are
    // given their labels afterwards. Vertices pushed earlier keep theirs.
    for (u32 v = *count - 6; v < *count; ++v) {
        s_rp.verts[v * RP_VERTEX_FLOATS + 2] = iz;
        s_rp.verts[v * RP_VERTEX_FLOATS + 3] = cls;
        s_rp.verts[v * RP_VERTEX_FLOATS + 4] = view;
    }
}

TEST_F(RpResources, TheLabelProgramWritesDepthFromInverseDepthAndItsLabels)
{
    struct Case {
        float iz, depth;
    };
    // Depth = (1 / iz) / 2^18, clamped below 1.
    const Case cases[] = {{1.0f / 26214.4f, 0.1f}, {1.0f / 131072.0f, 0.5f}, {1e-9f, 0.99999f}};
    ASSERT_EQ(rp_resources(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iz);
        LabelTarget t;
        t.make();
        u32 count = 0;
        push_world(&count, c.iz, 1.0f, 2.0f);
        t.draw(count);
        // The first two cases are 26214.4 / 262144 = 0.1 and 131072 / 262144 = 0.5. The third
        // would be about 3815 and is held at 0.99999.
        EXPECT_NEAR(t.depth(8, 8), c.depth, 1e-5);
        const std::vector<float> l = t.texel(8, 8);
        EXPECT_FLOAT_EQ(l[0], c.iz);
        EXPECT_EQ(l[1], 1.0f);
        EXPECT_EQ(l[2], 2.0f);
        EXPECT_EQ(l[3], 1.0f);
    }
}

TEST_F(RpResources, AnInverseDepthOfZeroSitsAtTheFront)
{
    ASSERT_EQ(rp_resources(), 1);
    LabelTarget t;
    t.make();
    u32 count = 0;
    // Covers x from 0 to 7 only, so the two halves of the target can be compared after the second
    // draw.
    ASSERT_EQ(rp_push_quad(&count, 0, 0, kLabelSize / 2, kLabelSize), 1);
    t.draw(count);
    count = 0;
    // The world quad lies at depth 16 / 262144, about 0.00006, which is very near but still behind
    // 0. It is drawn second and must lose on the left half. The count was reset, so it replaces
    // the static quad in the array and is uploaded alone.
    push_world(&count, 1.0f / 16.0f, 1.0f, 0.0f);
    t.draw(count);
    EXPECT_EQ(t.depth(2, 8), 0.0f);
    EXPECT_EQ(t.texel(2, 8)[1], 0.0f) << "the static quad stays in front";
    EXPECT_EQ(t.texel(12, 8)[1], 1.0f);
    EXPECT_FLOAT_EQ(t.texel(12, 8)[0], 1.0f / 16.0f);
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A warp grid corner as the warp shader numbers it: band by band, each band's corner rows
// RP_WARP_BAND + 1 corners across.
struct GridCorner {
    s32 x, y;
    bool operator==(const GridCorner &o) const { return x == o.x && y == o.y; }
};

// Every band uses the full stride, even a last one that is narrower. The first corner of band 1
// therefore has x = RP_WARP_BAND, the same place as the last corner of a row in band 0, and seam
// corners carry two ids.
GridCorner grid_corner_of(u32 id, s32 rows)
{
    const u32 across = RP_WARP_BAND + 1, per_band = across * static_cast<u32>(rows + 1);
    const u32 band = id / per_band, in_band = id % per_band;
    return {static_cast<s32>(band * RP_WARP_BAND + in_band % across), static_cast<s32>(in_band / across)};
}

std::vector<u32> grid_indices(size_t count)
{
    std::vector<u32> out(count);
    // The element buffer binding belongs to the vertex array, so binding that array selects the
    // grid's indices. If mapping fails the result stays all zeros, which the caller's check of the
    // first cell rejects.
    g_gl.BindVertexArray(s_rp.grid_vao);
    const auto bytes = static_cast<GLsizeiptr>(count * sizeof(u32));
    const void *mapped = g_gl.MapBufferRange(GL_ELEMENT_ARRAY_BUFFER, 0, bytes, GL_MAP_READ_BIT);
    if (mapped) std::memcpy(out.data(), mapped, count * sizeof(u32));
    if (mapped) g_gl.UnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    g_gl.BindVertexArray(0);
    return out;
}

TEST_F(RpResources, TheWarpGridDrawsEachCellOnceAndEndsBothItsTrianglesOnTheCornerThatDecidesIt)
{
    struct Case {
        s32 w, rows;
    };
    // A grid of two full bands and a narrow third, one of exactly one band, and the smallest
    // possible one.
    const Case cases[] = {{2 * RP_WARP_BAND + 5, 4}, {RP_WARP_BAND, 3}, {1, 1}};
    ASSERT_EQ(rp_resources(), 1);
    ASSERT_NE(g_gl.MapBufferRange, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        ASSERT_EQ(rp_warp_grid(c.w, c.rows), 1);
        const std::vector<u32> indices = grid_indices(static_cast<size_t>(c.w * c.rows * 6));
        std::vector<int> drawn(static_cast<size_t>(c.w * c.rows), 0);
        std::vector<u32> corners;
        s32 last_band = 0, last_row = 0;
        for (size_t i = 0; i < indices.size(); i += 6) {
            GridCorner k[6];
            for (int v = 0; v < 6; ++v) k[v] = grid_corner_of(indices[i + v], c.rows);
            // The third index is the corner at (x + 1, y), so the cell is found from it. The sixth
            // is the same corner, and by GL's default rule a flat output takes the value of a
            // triangle's last vertex, so both halves of a cell agree.
            const s32 x = k[2].x - 1, y = k[2].y;
            ASSERT_TRUE(x >= 0 && x < c.w && y >= 0 && y < c.rows) << "cell " << i / 6;
            const GridCorner c00{x, y}, c10{x + 1, y}, c01{x, y + 1}, c11{x + 1, y + 1};
            const GridCorner expected[6] = {c01, c00, c10, c11, c01, c10};
            for (int v = 0; v < 6; ++v) EXPECT_TRUE(k[v] == expected[v]) << "cell " << i / 6 << " vertex " << v;
            ++drawn[static_cast<size_t>(y * c.w + x)];
            // Cells come band by band, a band's rows one after another.
            const s32 band = x / RP_WARP_BAND;
            EXPECT_TRUE(band > last_band || (band == last_band && y >= last_row)) << "cell " << i / 6;
            last_band = band, last_row = y;
            corners.insert(corners.end(), indices.begin() + static_cast<std::ptrdiff_t>(i),
                           indices.begin() + static_cast<std::ptrdiff_t>(i + 6));
        }
        for (size_t cell = 0; cell < drawn.size(); ++cell) EXPECT_EQ(drawn[cell], 1) << "cell " << cell;
        std::sort(corners.begin(), corners.end());
        const auto distinct = std::unique(corners.begin(), corners.end()) - corners.begin();
        // Rounded up, so the first case has 3 bands. Each band has one more corner column than it
        // has cells, which adds up to w + bands columns of rows + 1 corners. The 1 x 1 grid gives
        // 2 x 2 = 4.
        const s32 bands = (c.w + RP_WARP_BAND - 1) / RP_WARP_BAND;
        EXPECT_EQ(distinct, (c.w + bands) * (c.rows + 1)) << "each corner once, band seams twice";
    }
    // The last case was 1 x 1 as well, so asking for that size again must not build a new buffer.
    const GLuint buffer = s_rp.grid_ibo;
    ASSERT_EQ(rp_warp_grid(1, 1), 1);
    EXPECT_EQ(s_rp.grid_ibo, buffer) << "kept while the size stays";
    EXPECT_EQ(rp_warp_grid(0, 5), 0);
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    rp_free();
    EXPECT_EQ(s_rp.grid_vao, 0u);
    EXPECT_EQ(s_rp.grid_ibo, 0u);
}

} // namespace
