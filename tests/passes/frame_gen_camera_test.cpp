// Frame generation's camera: the fit of each view's motion between two recorded frames, the
// classification of the newer frame's vertices, their placement at a fraction, the HUD matching and
// the affine views, over synthetic grids moved by known motions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "passes/frame_gen.h"
#include "tests/passes/fg_scene.h"

namespace {

// The allocator the link routes frame generation's malloc and realloc through: when armed, the
// allocation numbered fail_at (from 1) is refused.
struct AllocFault {
    bool armed = false;
    int seen = 0, fail_at = 0;
};
AllocFault g_alloc;

bool refuse_this_allocation() { return g_alloc.armed && ++g_alloc.seen == g_alloc.fail_at; }

} // namespace

extern "C" {
void *__real_malloc(size_t size);
void *__real_realloc(void *block, size_t size);
void *__wrap_malloc(size_t size) { return refuse_this_allocation() ? nullptr : __real_malloc(size); }
void *__wrap_realloc(void *block, size_t size)
{
    return refuse_this_allocation() ? nullptr : __real_realloc(block, size);
}
}

namespace {

constexpr double kIdentity[4] = {1, 0, 0, 0};
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();

// A fit with its places, run over the scene's two frames.
struct Fitted {
    FgListHolder a, b;
    FgCamFit fit{};
    std::vector<FgVertPlace> places;
    int verdict = 0;

    Fitted(const FgScene &s, const FgCamParams &params)
        : a(s.list(false)), b(s.list(true)), places(3 * s.tris.size() + 1)
    {
        verdict = fg_cam_fit(&a.list, &b.list, &params, &fit, places.data());
    }
    std::string message() const { return fit.message ? fit.message : ""; }
    std::vector<float> place(float t, float *margins = nullptr)
    {
        std::vector<float> xy(6 * b.list.count);
        fg_cam_place(&b.list, &fit, places.data(), xy.data(), xy.data() + 3 * b.list.count, margins, t);
        return xy;
    }
};

FgCamParams defaults()
{
    FgCamParams p;
    fg_cam_defaults(&p);
    return p;
}

// An 8 x 4 grid 40 units apart whose even rows lie at depth 400 and odd rows at 464: 32 sources,
// 42 triangles.
FgScene two_depth_grid()
{
    FgScene s;
    s.add_grid(8, 4, {-140, -60, 400}, 40, 1);
    for (u32 v = 0; v < s.a.size(); ++v)
        if ((v / 8) % 2) s.a[v].z = s.b[v].z = 464;
    return s;
}

void move_all(FgScene &s, const double q[4], FgVec t) { s.move(0, static_cast<u32>(s.b.size()), q, t); }

// The slot (3 * triangle + corner) of the first corner that is the vertex.
u32 slot_of(const FgScene &s, u32 vertex)
{
    for (u32 i = 0; i < s.tris.size(); ++i)
        for (u32 k = 0; k < 3; ++k)
            if (s.tris[i].v[k] == vertex) return 3 * i + k;
    ADD_FAILURE() << "vertex " << vertex << " is in no triangle";
    return 0;
}

TEST(FrameGenPrims, GrowsKeepsAndFreesItsStorage)
{
    FgPrimList l{};
    FgPrim p{};
    for (u32 i = 0; i < 1025; ++i) {
        p.cmd = static_cast<s32>(i);
        ASSERT_EQ(fg_prims_add(&l, &p), 1);
        EXPECT_EQ(l.capacity, i < 1024 ? 1024u : 2048u);
    }
    EXPECT_EQ(l.count, 1025u);
    EXPECT_EQ(l.items[1024].cmd, 1024);
    FgPrim *storage = l.items;
    fg_prims_reset(&l);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.items, storage);
    EXPECT_EQ(l.capacity, 2048u);
    fg_prims_free(&l);
    EXPECT_EQ(l.items, nullptr);
    EXPECT_EQ(l.count, 0u);
    ASSERT_EQ(fg_prims_add(&l, &p), 1) << "a freed list starts over";
    fg_prims_free(&l);
}

TEST(FrameGenPrims, RefusedMemoryLeavesTheListUnchanged)
{
    FgPrimList l{};
    FgPrim p{};
    g_alloc = {true, 0, 1};
    EXPECT_EQ(fg_prims_add(&l, &p), 0);
    EXPECT_EQ(l.items, nullptr);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.capacity, 0u);
    g_alloc = {};
    for (u32 i = 0; i < 1024; ++i) ASSERT_EQ(fg_prims_add(&l, &p), 1);
    FgPrim *storage = l.items;
    g_alloc = {true, 0, 1};
    EXPECT_EQ(fg_prims_add(&l, &p), 0);
    g_alloc = {};
    EXPECT_EQ(l.items, storage);
    EXPECT_EQ(l.count, 1024u);
    EXPECT_EQ(l.capacity, 1024u);
    fg_prims_free(&l);
}

TEST(FrameGenCamera, QuaternionToMatrix)
{
    // A quarter turn about z takes x to y; half a turn about x negates y and z.
    double m[9];
    const auto quarter = fg_axis_angle({0, 0, 1}, M_PI / 2);
    q_to_m(quarter.data(), m);
    const double expected_quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expected_quarter[i], 1e-15) << i;
    const double half[4] = {0, 1, 0, 0};
    q_to_m(half, m);
    const double expected_half[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], expected_half[i]) << i;
}

TEST(FrameGenCamera, RefusesListsWithoutProjectionsOrWithTooManyViews)
{
    FgScene hud;
    hud.add_grid(4, 3, {-60, -40, 400}, 40, 0);
    hud.move(0, static_cast<u32>(hud.b.size()), kIdentity, {10, 0, 0});
    Fitted flat(hud, defaults());
    EXPECT_EQ(flat.verdict, 0);
    EXPECT_EQ(flat.message(), "no projections");
    EXPECT_EQ(flat.fit.views, 0u);
    EXPECT_EQ(flat.fit.unchanged, 3 * hud.tris.size());
    for (size_t i = 0; i < 3 * hud.tris.size(); ++i) {
        EXPECT_EQ(flat.places[i].status, 0);
        EXPECT_EQ(flat.places[i].view, -1);
    }
    const std::vector<float> xy = flat.place(0.5f);
    for (u32 i = 0; i < flat.b.list.count; ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(xy[3 * i + k], flat.b.list.items[i].sx[k]);
            EXPECT_EQ(xy[3 * flat.b.list.count + 3 * i + k], flat.b.list.items[i].sy[k]);
        }

    // Five drawing areas, each with enough sources to fit on its own.
    FgScene five;
    for (u32 v = 0; v < 5; ++v) {
        five.views.push_back({{static_cast<s32>(v) * 10, 0, 319, 239}, 160, 120, 256});
        five.add_grid(6, 5, {-100, -80, 400}, 40, 1000 * (v + 1), v + 1);
    }
    Fitted many(five, defaults());
    EXPECT_EQ(many.verdict, 0);
    EXPECT_EQ(many.message(), "too many views");
    EXPECT_EQ(many.fit.views, 4u);
    for (const FgViewFit &view : many.fit.view) {
        EXPECT_EQ(view.unique_sources, 0u) << "no view was fitted";
        EXPECT_EQ(view.pairs, 0u);
    }
    five.tris.erase(std::remove_if(five.tris.begin(), five.tris.end(), [](const FgSceneTri &t) { return t.view == 5; }),
                    five.tris.end());
    Fitted four(five, defaults());
    EXPECT_EQ(four.verdict, 1) << four.message();
    EXPECT_EQ(four.fit.views, 4u);
}

TEST(FrameGenCamera, NeedsTwentyFourPairsAndRecoversATranslation)
{
    // 6 x 5 = 30 sources and 40 triangles; the first `renamed` sources carry other ids in A.
    const struct Case {
        u32 renamed;
        int verdict;
        const char *message;
    } cases[] = {{7, 0, "few pairs"}, {6, 1, ""}, {0, 1, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.renamed);
        FgScene s;
        s.add_grid(6, 5, {-100, -80, 400}, 40, 1);
        s.move(0, 30, kIdentity, {3, -2, 5});
        s.ids_a = s.ids;
        for (u32 v = 0; v < c.renamed; ++v) s.ids_a[v] = 9000 + v;
        Fitted f(s, defaults());
        EXPECT_EQ(f.verdict, c.verdict);
        EXPECT_EQ(f.message(), c.message);
        EXPECT_EQ(f.fit.view[0].pairs, 30 - c.renamed);
        EXPECT_EQ(f.fit.view[0].unique_sources, 30u);
        EXPECT_EQ(f.fit.prims, 40u);
        if (!c.verdict) {
            EXPECT_EQ(f.fit.unchanged, 120u);
            continue;
        }
        EXPECT_EQ(f.fit.camera, 120u);
        for (const FgVertPlace &p : std::vector<FgVertPlace>(f.places.begin(), f.places.begin() + 120)) {
            EXPECT_EQ(p.status, 1);
            EXPECT_EQ(p.view, 0);
        }
        const FgViewFit &v = f.fit.view[0];
        EXPECT_EQ(v.inliers, 30 - c.renamed);
        EXPECT_EQ(v.success, 1u);
        const double scale = 400.0;
        EXPECT_NEAR(v.t[0], 3, 1e-6 * scale);
        EXPECT_NEAR(v.t[1], -2, 1e-6 * scale);
        EXPECT_NEAR(v.t[2], 5, 1e-6 * scale);
        EXPECT_NEAR(v.q[0], 1, 1e-12);
        EXPECT_EQ(v.rect[2], 319.0f);
    }
}

TEST(FrameGenCamera, PairsOnlyUnambiguousSources)
{
    // Source 1 (the grid's corner) sits 1 unit off in A, and A draws it a second time farther off.
    // A pixel at depth 400 is 1.56 units; a tenth of a pixel makes the 1-unit move an outlier, so
    // the vertex shows which A copy it was paired with.
    const struct Case {
        double second;
        u32 pairs;
    } cases[] = {{1.5, 29}, {3.0, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        FgScene s;
        s.add_grid(6, 5, {-100, -80, 400}, 40, 1);
        s.a[0].x -= 1;
        const u32 copy = s.add_vertex({-100, -80 - c.second, 400}, {-100, -80 - c.second, 400}, 1);
        const u32 other1 = s.add_vertex({0, 200, 400}, {0, 200, 400}, 0);
        const u32 other2 = s.add_vertex({10, 200, 400}, {10, 200, 400}, 0);
        s.tris.push_back({{copy, other1, other2}, 0});
        FgListHolder a(s.list(false));
        s.tris.pop_back();
        FgListHolder b(s.list(true));
        FgCamParams p = defaults();
        p.inlier_tolerance = 0.1f;
        FgCamFit fit;
        std::vector<FgVertPlace> places(3 * s.tris.size());
        EXPECT_EQ(fg_cam_fit(&a.list, &b.list, &p, &fit, places.data()), 1) << fit.message;
        EXPECT_EQ(fit.view[0].pairs, c.pairs);
        const FgVertPlace &corner = places[slot_of(s, 0)];
        EXPECT_EQ(corner.has_pair, c.pairs == 30 ? 1 : 0);
        EXPECT_EQ(corner.status, c.pairs == 30 ? 2 : 1);
        if (c.pairs == 30) {
            EXPECT_EQ(corner.other[0], -101.0f);
            EXPECT_EQ(corner.other[1], -80.0f);
            EXPECT_EQ(fit.object, 1u);
        }
    }
}

TEST(FrameGenCamera, RejectsImplausibleMotions)
{
    // The two-depth grid: the histogram's median is 400.5 (bin 0 holds half the sources), the true
    // median 432, so moves of 200.25 units and more are too far.
    const auto turn = [](double angle) { return fg_axis_angle({0, 1, 0}, angle); };
    const struct Case {
        const char *name;
        std::array<double, 4> q;
        FgVec t;
        bool scatter;
        const char *message;
    } cases[] = {
        {"turned 0.3 rad", turn(0.3), {0, 0, 0}, false, ""},
        {"turned 0.4 rad", turn(0.4), {0, 0, 0}, false, "camera turned too far"},
        {"moved 200.2", {1, 0, 0, 0}, {200.2, 0, 0}, false, ""},
        {"moved 200.3", {1, 0, 0, 0}, {200.3, 0, 0}, false, "camera moved too far"},
        {"moved 210", {1, 0, 0, 0}, {0, 210, 0}, false, "camera moved too far"},
        {"three in five on their own", {1, 0, 0, 0}, {2, 0, 0}, true, "few inliers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FgScene s = two_depth_grid();
        move_all(s, c.q.data(), c.t);
        if (c.scatter)
            for (u32 v = 0; v < 32; ++v)
                if (v % 5 >= 2) s.b[v] = {s.b[v].x + 5 + (v * 7) % 13, s.b[v].y - 5 - (v * 3) % 11, s.b[v].z + v % 4};
        Fitted f(s, defaults());
        EXPECT_EQ(f.message(), c.message);
        EXPECT_EQ(f.verdict, *c.message ? 0 : 1);
        EXPECT_EQ(f.fit.view[0].success, *c.message ? 0u : 1u);
        if (!c.scatter) {
            // The motion is recovered whatever the verdict, with w >= 0.
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(f.fit.view[0].q[k], c.q[k], 1e-7) << k;
            EXPECT_NEAR(f.fit.view[0].t[0], c.t.x, 1e-3);
            EXPECT_NEAR(f.fit.view[0].t[1], c.t.y, 1e-3);
        }
    }
}

TEST(FrameGenCamera, SamplingIsDeterministic)
{
    // 32 sources, half of them (odd ids) moved 5 units right, the other half 5 units down: each
    // half alone is a camera of 16 inliers, so the first sample drawn wholly from one half decides.
    // Ids with the top bit set must sort after the small ones (unsigned).
    FgScene s;
    s.add_grid(8, 4, {-140, -60, 400}, 40, 1);
    for (u32 v = 0; v < 32; ++v) s.ids[v] = v < 16 ? 0x80000000u + v : v;
    std::vector<u32> order(s.ids.begin(), s.ids.end());
    std::sort(order.begin(), order.end());
    for (u32 v = 0; v < 32; ++v) s.b[v] = s.a[v], s.b[v].x += s.ids[v] % 2 ? 5 : 0, s.b[v].y += s.ids[v] % 2 ? 0 : 5;
    u32 state = 32u ^ 0x9E3779B9u;
    int winner = -1;
    for (int it = 0; it < 64 && winner < 0; ++it) {
        u32 pick[3];
        for (u32 &p : pick) {
            state = state * 1664525u + 1013904223u;
            p = (state >> 8) % 32;
        }
        if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]) continue;
        const u32 odd = order[pick[0]] % 2 + order[pick[1]] % 2 + order[pick[2]] % 2;
        if (odd == 0 || odd == 3) winner = odd ? 1 : 0;
    }
    ASSERT_GE(winner, 0);
    Fitted f(s, defaults());
    EXPECT_EQ(f.message(), "few inliers");
    EXPECT_EQ(f.fit.view[0].pairs, 32u);
    EXPECT_EQ(f.fit.view[0].inliers, 16u);
    EXPECT_NEAR(f.fit.view[0].t[0], winner ? 5 : 0, 1e-6);
    EXPECT_NEAR(f.fit.view[0].t[1], winner ? 0 : 5, 1e-6);
}

TEST(FrameGenCamera, SamplesInTheGeneratorsOrder)
{
    // Of 32 sources, only the twelve at sorted positions 0, 1, 2 of every eight move together
    // (3 units right); the others are scattered far apart. A fit of exactly as many iterations as
    // the generator needs to draw three of the twelve finds their camera; one iteration fewer finds
    // no camera at all.
    FgScene s;
    s.add_grid(8, 4, {-140, -60, 400}, 40, 1);
    const auto together = [](u32 index) { return index % 8 < 3; };
    for (u32 v = 0; v < 32; ++v) {
        s.b[v].x += together(v) ? 3 : 20.0 + (v * 37) % 41;
        if (!together(v)) s.b[v].y -= 25.0 + (v * 53) % 47, s.b[v].z += (v * 7) % 30;
    }
    u32 state = 32u ^ 0x9E3779B9u;
    int needed = 0;
    for (int it = 1; it <= 1000 && !needed; ++it) {
        u32 pick[3];
        for (u32 &p : pick) {
            state = state * 1664525u + 1013904223u;
            p = (state >> 8) % 32;
        }
        if (pick[0] != pick[1] && pick[0] != pick[2] && pick[1] != pick[2] && together(pick[0]) &&
            together(pick[1]) && together(pick[2]))
            needed = it;
    }
    ASSERT_GT(needed, 1);
    FgCamParams p = defaults();
    p.iterations = needed - 1;
    Fitted short_of(s, p);
    EXPECT_EQ(short_of.message(), "no consistent camera");
    p.iterations = needed;
    Fitted enough(s, p);
    EXPECT_EQ(enough.message(), "few inliers");
    EXPECT_EQ(enough.fit.view[0].inliers, 12u);
    EXPECT_NEAR(enough.fit.view[0].t[0], 3, 1e-6);
    p.iterations = 0;
    Fitted none(s, p);
    EXPECT_EQ(none.message(), "no consistent camera");
    EXPECT_EQ(none.fit.view[0].pairs, 32u);
}

// A camera grid moved (4, 0, 0), an object block of its own moved (-2, 0, 2) and the triangles that
// tie them together.
struct MixedScene {
    FgScene s;
    u32 object_first = 0, fresh = 0, camera_in_mixed = 0, hud0 = 0, hud1 = 0, lone_view_tri = 0;

    MixedScene()
    {
        // A lone triangle in another drawing area comes first, so the main view is index 1.
        s.views.push_back({{0, 0, 99, 99}, 50, 50, 256});
        const u32 l0 = s.add_vertex({0, 0, 300}, {0, 0, 300}, 7000);
        const u32 l1 = s.add_vertex({20, 0, 300}, {20, 0, 300}, 7001);
        const u32 l2 = s.add_vertex({0, 20, 300}, {0, 20, 300}, 7002);
        s.tris.push_back({{l0, l1, l2}, 1});
        s.add_grid(8, 5, {-140, -80, 400}, 40, 1);
        s.move(3, 43, kIdentity, {4, 0, 0});
        object_first = s.add_grid(3, 3, {200, -20, 300}, 20, 500);
        s.move(object_first, object_first + 9, kIdentity, {-2, 0, 2});
        // An object vertex, a source A never saw and a camera vertex.
        fresh = s.add_vertex({200, 60, 300}, {200, 60, 300}, 800);
        s.ids_a = s.ids;
        s.ids_a[fresh] = 0;
        camera_in_mixed = 3 + 39;
        s.tris.push_back({{object_first, fresh, camera_in_mixed}, 0});
        // A camera vertex with two sourceless corners.
        hud0 = s.add_vertex({-200, 150, 400}, {-200, 150, 400}, 0);
        hud1 = s.add_vertex({-180, 150, 400}, {-180, 150, 400}, 0);
        s.tris.push_back({{3, hud0, hud1}, 0});
        s.ids_a.resize(s.ids.size());
        lone_view_tri = 0;
    }
};

TEST(FrameGenCamera, ClassifiesCameraObjectNeighbourAndHudVertices)
{
    MixedScene m;
    Fitted f(m.s, defaults());
    ASSERT_EQ(f.verdict, 1) << f.message();
    EXPECT_EQ(f.fit.views, 2u);
    EXPECT_EQ(f.fit.view[0].message, std::string("few pairs")) << "a small view fails alone";
    EXPECT_EQ(f.fit.view[0].success, 0u);
    EXPECT_EQ(f.fit.view[1].success, 1u);
    const auto status = [&](u32 vertex) { return f.places[slot_of(m.s, vertex)]; };
    EXPECT_EQ(status(0).status, 0) << "the lone view's vertices stay";
    EXPECT_EQ(status(0).view, -1);
    for (u32 v = 3; v < 43; ++v) {
        EXPECT_EQ(status(v).status, 1) << v;
        EXPECT_EQ(status(v).view, 1);
        EXPECT_EQ(status(v).has_pair, 1);
    }
    for (u32 v = m.object_first; v < m.object_first + 9; ++v) {
        EXPECT_EQ(status(v).status, 2) << v;
        EXPECT_EQ(status(v).other[0], static_cast<float>(m.s.a[v].x));
        EXPECT_EQ(status(v).other[2], 300.0f);
    }
    const u32 mixed = static_cast<u32>(m.s.tris.size()) - 2;
    EXPECT_EQ(f.places[3 * mixed + 0].status, 2);
    EXPECT_EQ(f.places[3 * mixed + 1].status, 3) << "a fresh source beside an object follows it";
    EXPECT_EQ(f.places[3 * mixed + 1].has_pair, 0);
    EXPECT_EQ(f.places[3 * mixed + 1].view, 1);
    EXPECT_EQ(f.places[3 * mixed + 2].status, 1) << "a paired camera vertex stays with the camera";
    const u32 hud = mixed + 1;
    EXPECT_EQ(f.places[3 * hud + 0].status, 1);
    EXPECT_EQ(f.places[3 * hud + 1].status, 3);
    EXPECT_EQ(f.places[3 * hud + 2].status, 3);
    EXPECT_EQ(f.places[3 * hud + 1].view, 1);
    EXPECT_EQ(f.places[3 * hud + 2].view, 1);
    const u32 slots = static_cast<u32>(3 * m.s.tris.size());
    EXPECT_EQ(f.fit.camera + f.fit.object + f.fit.neighbour + f.fit.unchanged, slots);
    EXPECT_EQ(f.fit.neighbour, 3u);
    EXPECT_EQ(f.fit.unchanged, 3u);
}

// Two views of 40 triangles: view 0 moves (4, 0, 0), view 1 turns 0.4 rad.
FgScene one_view_turns_too_far()
{
    FgScene s;
    s.views.push_back({{0, 0, 159, 239}, 80, 120, 256});
    s.add_grid(6, 5, {-100, -80, 400}, 40, 1, 0);
    s.add_grid(6, 5, {-100, -80, 400}, 40, 100, 1);
    s.move(0, 30, kIdentity, {4, 0, 0});
    const auto turn = fg_axis_angle({0, 1, 0}, 0.4);
    s.move(30, 60, turn.data(), {0, 0, 0});
    return s;
}

TEST(FrameGenCamera, PartialViewsKeepTheViewsThatFit)
{
    const FgScene s = one_view_turns_too_far();
    for (u32 partial : {0u, 1u}) {
        SCOPED_TRACE(partial);
        FgCamParams p = defaults();
        p.partial_views = partial;
        Fitted f(s, p);
        EXPECT_EQ(f.message(), "camera turned too far");
        EXPECT_EQ(f.verdict, static_cast<int>(partial));
        const std::vector<float> xy = f.place(0.5f);
        for (u32 i = 0; i < f.b.list.count; ++i) {
            const bool first_view = i < 40;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(f.places[3 * i + k].status, partial && first_view ? 1 : 0);
                if (partial && first_view)
                    EXPECT_NE(xy[3 * i + k], f.b.list.items[i].sx[k]);
                else
                    EXPECT_EQ(xy[3 * i + k], f.b.list.items[i].sx[k]);
            }
        }
    }
}

TEST(FrameGenPlace, EndsOfThePathAndUnusableFits)
{
    MixedScene m;
    const auto q = fg_axis_angle({0.6, 0.8, 0}, 0.1);
    m.s.move(3, 43, q.data(), {1, 2, -3});
    Fitted f(m.s, defaults());
    ASSERT_EQ(f.verdict, 1) << f.message();
    const u32 n = f.b.list.count;
    for (float t : {0.0f, -0.5f}) {
        const std::vector<float> xy = f.place(t);
        for (u32 i = 0; i < n; ++i)
            for (u32 k = 0; k < 3; ++k) {
                const u32 v = m.s.tris[i].v[k];
                const u8 st = f.places[3 * i + k].status;
                if (st != 1 && st != 2) continue;
                EXPECT_NEAR(xy[3 * i + k], m.s.screen_x(m.s.a[v], 0), 1e-3) << v;
                EXPECT_NEAR(xy[3 * n + 3 * i + k], m.s.screen_y(m.s.a[v], 0), 1e-3) << v;
            }
    }
    const auto recorded = [&](const std::vector<float> &xy) {
        for (u32 i = 0; i < n; ++i)
            for (u32 k = 0; k < 3; ++k) {
                if (xy[3 * i + k] != f.b.list.items[i].sx[k] || xy[3 * n + 3 * i + k] != f.b.list.items[i].sy[k])
                    return false;
            }
        return true;
    };
    EXPECT_FALSE(recorded(f.place(0.5f)));
    EXPECT_TRUE(recorded(f.place(1.0f)));
    EXPECT_TRUE(recorded(f.place(1.5f)));
    EXPECT_TRUE(recorded(f.place(kNanF)));
    f.fit.verdict = 0;
    EXPECT_TRUE(recorded(f.place(0.5f)));
}

TEST(FrameGenPlace, CountsNearClamps)
{
    // The camera backs off t.z; one vertex lies near the eye in A.
    const struct Case {
        double z_a, back;
        u32 clamps;
    } cases[] = {
        {8, 30, 1},   // 8 < 16
        {40, 160, 1}, // 40 < 200 / 4
        {60, 160, 0}, // 60 >= 220 / 4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z_a);
        FgScene s;
        s.add_grid(6, 5, {-100, -80, 400}, 40, 1);
        const u32 near = s.add_vertex({0, 0, c.z_a}, {0, 0, c.z_a}, 900);
        s.tris.push_back({{near, 0, 1}, 0});
        move_all(s, kIdentity, {0, 0, c.back});
        Fitted f(s, defaults());
        ASSERT_EQ(f.verdict, 1) << f.message();
        f.place(0.0f);
        EXPECT_EQ(f.fit.near_clamps, c.clamps);
        f.place(1.0f);
        EXPECT_EQ(f.fit.near_clamps, 0u) << "the last placement's count";
    }
}

TEST(FrameGenPlace, WeldsVerticesAtOnePosition)
{
    // An object vertex lands in B exactly where a camera vertex of another triangle is drawn: each
    // path alone would tear them apart.
    FgScene s;
    s.add_grid(6, 5, {-100, -80, 400}, 40, 1);
    s.move(0, 30, kIdentity, {4, 0, 0});
    const FgVec at = s.b[14];
    const FgVec obj_b[3] = {at, {at.x + 10, at.y, at.z}, {at.x, at.y + 10, at.z}};
    u32 obj[3];
    for (u32 k = 0; k < 3; ++k) obj[k] = s.add_vertex({obj_b[k].x + 6, obj_b[k].y, obj_b[k].z}, obj_b[k], 600 + k);
    s.tris.push_back({{obj[0], obj[1], obj[2]}, 0});
    Fitted f(s, defaults());
    ASSERT_EQ(f.verdict, 1) << f.message();
    const u32 camera = slot_of(s, 14), object = slot_of(s, obj[0]);
    ASSERT_EQ(f.places[camera].status, 1);
    ASSERT_EQ(f.places[object].status, 2);
    const std::vector<float> xy = f.place(0.5f);
    // Halfway the camera vertex goes back 2 units and the object vertex 3 units the other way
    // (depth 400, h = 256: 0.64 pixels a unit); welded, all seven corners there (six camera, one
    // object) take the mean.
    const float recorded = s.screen_x(at, 0);
    EXPECT_NEAR(xy[camera], recorded + (6 * -2.0f + 3.0f) * 0.64f / 7, 1e-4);
    EXPECT_EQ(xy[camera], xy[object]);
    EXPECT_NEAR(xy[slot_of(s, obj[1])], s.screen_x(obj_b[1], 0) + 3 * 0.64f, 1e-4) << "the others keep their own";
}

TEST(FrameGenPlace, NeighboursFollowTheirEdgesAndTriangles)
{
    // Pure translation at one depth: every placed vertex moves by the same offset, and so must a
    // sourceless vertex on a grid edge (snapped) and the corners of a triangle hung off the grid
    // (averaged). A neighbour of a triangle whose placed vertices disagree is a guess.
    FgScene s;
    s.add_grid(6, 5, {-100, -80, 400}, 40, 1);
    s.move(0, 30, kIdentity, {-5, 0, 0});
    const u32 on_edge = s.add_vertex({-80, -80, 400}, {-80, -80, 400}, 0);
    const u32 far = s.add_vertex({-90, -150, 400}, {-90, -150, 400}, 0);
    s.tris.push_back({{0, on_edge, far}, 0});
    Fitted f(s, defaults());
    ASSERT_EQ(f.verdict, 1) << f.message();
    const std::vector<float> xy = f.place(0.0f);
    const float shift = 5 * 0.64f;
    const u32 n = f.b.list.count;
    for (u32 slot = 0; slot < 3 * n; ++slot) {
        EXPECT_NE(f.places[slot].status, 0) << slot;
        EXPECT_NEAR(xy[slot], f.b.list.items[slot / 3].sx[slot % 3] + shift, 1e-4) << slot;
        EXPECT_NEAR(xy[3 * n + slot], f.b.list.items[slot / 3].sy[slot % 3], 1e-4) << slot;
    }
    EXPECT_EQ(f.fit.guessed, 0u);

    // Turning instead, displacements vary across the screen: the vertex halfway along the edge
    // from source 1 to source 2 takes the mean of their displacements, not that of its own
    // triangle's one placed corner (which agrees with itself: no guess). A triangle with a second
    // placed corner far across the screen makes its neighbour a guess.
    FgScene turned;
    turned.add_grid(6, 5, {-100, -80, 400}, 40, 1);
    const auto q = fg_axis_angle({0, 1, 0}, 0.2);
    turned.move(0, 30, q.data(), {0, 0, 0});
    // A sourceless vertex drawn at the screen midpoint (its depth is never used).
    const double mid_x = (turned.screen_x(turned.b[0], 0) + turned.screen_x(turned.b[1], 0)) / 2;
    const double mid_y = (turned.screen_y(turned.b[0], 0) + turned.screen_y(turned.b[1], 0)) / 2;
    const FgVec mid{(mid_x - 160) * 400 / 256, (mid_y - 120) * 400 / 256, 400};
    const u32 half = turned.add_vertex(mid, mid, 0);
    const u32 hung = turned.add_vertex({-90, -150, 400}, {-90, -150, 400}, 0);
    const u32 spread = turned.add_vertex({0, -150, 400}, {0, -150, 400}, 0);
    turned.tris.push_back({{0, half, hung}, 0});
    turned.tris.push_back({{0, 29, spread}, 0});
    Fitted g(turned, defaults());
    ASSERT_EQ(g.verdict, 1) << g.message();
    const std::vector<float> gxy = g.place(0.0f);
    const u32 at_half = slot_of(turned, half), at0 = slot_of(turned, 0), at1 = slot_of(turned, 1);
    const u32 gn = g.b.list.count;
    ASSERT_EQ(g.places[at_half].status, 3);
    EXPECT_NEAR(gxy[at_half], (gxy[at0] + gxy[at1]) / 2, 1e-3);
    EXPECT_NEAR(gxy[3 * gn + at_half], (gxy[3 * gn + at0] + gxy[3 * gn + at1]) / 2, 1e-3);
    const u32 at_hung = slot_of(turned, hung);
    EXPECT_NEAR(gxy[at_hung] - g.b.list.items[at_hung / 3].sx[at_hung % 3],
                gxy[at0] - g.b.list.items[at0 / 3].sx[at0 % 3], 1e-4);
    EXPECT_EQ(g.fit.guessed, 1u);
}

TEST(FrameGenPlace, MarginsShowHowFarABorderMovedIn)
{
    // Column x = -225 in A is -250 in B, which projects to the left edge (160 - 250 * 0.64 = 0);
    // at t = 0 that edge is 25 units, 16 pixels, inside the view.
    FgScene s;
    s.add_grid(6, 5, {-225, -80, 400}, 40, 1);
    s.move(0, 30, kIdentity, {-25, 0, 0});
    Fitted f(s, defaults());
    ASSERT_EQ(f.verdict, 1) << f.message();
    ASSERT_EQ(f.b.list.items[0].sx[0], 0.0f);
    float margins[16];
    std::fill(std::begin(margins), std::end(margins), -1.0f);
    f.place(0.0f, margins);
    EXPECT_FLOAT_EQ(margins[0], 16.0f);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(margins[i], 0.0f) << i;
    f.place(0.5f, margins);
    EXPECT_FLOAT_EQ(margins[0], 8.0f);
    f.fit.verdict = 0;
    f.place(0.5f, margins);
    EXPECT_EQ(margins[0], 0.0f);
}

TEST(FrameGenPlace, HoldsSmallViewsWhenAsked)
{
    FgScene s;
    s.views.push_back({{0, 0, 49, 49}, 25, 25, 256});
    s.add_grid(6, 5, {-100, -80, 400}, 40, 1, 0);
    s.add_grid(6, 5, {-100, -80, 400}, 40, 100, 1);
    move_all(s, kIdentity, {4, 0, 0});
    for (u32 hold : {0u, 1u}) {
        FgCamParams p = defaults();
        p.hold_small_views = hold;
        Fitted f(s, p);
        ASSERT_EQ(f.verdict, 1) << f.message();
        const std::vector<float> xy = f.place(0.5f);
        EXPECT_NE(xy[0], f.b.list.items[0].sx[0]);
        EXPECT_EQ(xy[3 * 40] == f.b.list.items[40].sx[0], hold == 1) << "the 50 x 50 view is under 15 %";
    }
}

TEST(FrameGenPlace, PositionsThatAreNotNumbersStayTheirOwn)
{
    // A source with a projection distance that is not a number and one at depth 0 beside a grid
    // whose left column is on the view's edge: neither spreads into the margins or the neighbours,
    // and nothing divides by the zero depth.
    FgScene s;
    s.add_grid(6, 5, {-225, -80, 400}, 40, 1);
    s.move(0, 30, kIdentity, {-25, 0, 0});
    FgListHolder a(s.list(false)), b(s.list(true));
    b.list.items[0].h[0] = kNanF;
    b.list.items[1].pos[3 * 2 + 2] = 0.0f;
    a.list.items[1].pos[3 * 2 + 2] = 0.0f;
    FgCamFit fit;
    std::vector<FgVertPlace> places(3 * b.list.count);
    ASSERT_EQ(fg_cam_fit(&a.list, &b.list, nullptr, &fit, places.data()), 1) << fit.message;
    std::vector<float> xy(6 * b.list.count);
    float margins[16];
    fg_cam_place(&b.list, &fit, places.data(), xy.data(), xy.data() + 3 * b.list.count, margins, 0.0f);
    EXPECT_TRUE(std::isnan(xy[0]));
    for (u32 i = 1; i < 6 * b.list.count; ++i) {
        if (i != 3 * b.list.count) {
            EXPECT_TRUE(std::isfinite(xy[i])) << i;
        }
    }
    // Depth 0 is not displaced itself; welding gives it the mean of its two partners on the edge.
    EXPECT_NEAR(xy[3 + 2], b.list.items[1].sx[2] + 2 * 16.0f / 3, 1e-4);
    EXPECT_FLOAT_EQ(margins[0], 16.0f);
}

FgPrim hud_prim(u32 key, float x, float y, float width, float height = 20)
{
    FgPrim p{};
    p.key = key;
    p.view_id = 99;
    const float xs[3] = {x, x + width, x}, ys[3] = {y, y, y + height};
    std::memcpy(p.sx, xs, sizeof xs);
    std::memcpy(p.sy, ys, sizeof ys);
    return p;
}

TEST(FrameGenHud, InterpolatesSmallMovesAndFlagsSmallTriangles)
{
    const struct Case {
        const char *name;
        float size, dx;
        bool lerped, flagged;
    } cases[] = {
        {"moved 30", 20, 30, false, false},
        {"moved 10", 20, 10, true, true},
        {"moved 10, 48 wide", 48, 10, true, true},
        {"moved 10, 60 wide", 60, 10, true, false},
        {"moved 10, 60 tall", 20, 10, true, false},
        {"still", 20, 0, false, false},
    };
    FgPrimList s{}, o{};
    FgPrim p3d = hud_prim(5, 0, 0, 10);
    p3d.src_id[1] = 3;
    for (u32 i = 0; i < 6; ++i) {
        const Case &c = cases[i];
        const float height = i == 4 ? 60 : 20;
        FgPrim sp = hud_prim(10 + i, 10.0f * i, 50, c.size, height);
        FgPrim op = hud_prim(10 + i, 10.0f * i + c.dx, 50, c.size, height);
        fg_prims_add(&s, &sp);
        fg_prims_add(&o, &p3d); // three-dimensional triangles are passed over
        fg_prims_add(&o, &op);
    }
    std::vector<float> px(18), py(18);
    const auto reset = [&] {
        for (u32 i = 0; i < 18; ++i) px[i] = py[i] = -1.0f;
    };
    reset();
    fg_hud_lerp(&s, &o, px.data(), py.data(), 0.25f, 24.0f);
    std::vector<u8> flags(6, 7);
    fg_hud_match(&s, &o, flags.data(), 24.0f);
    for (u32 i = 0; i < 6; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(px[3 * i], c.lerped ? s.items[i].sx[0] + 0.25f * c.dx : -1.0f);
        EXPECT_EQ(py[3 * i + 2], c.lerped ? s.items[i].sy[2] : -1.0f);
        EXPECT_EQ(flags[i], c.flagged ? 1 : 0);
    }
    for (float a : {0.0f, 1.0f, kNanF}) {
        reset();
        fg_hud_lerp(&s, &o, px.data(), py.data(), a, 24.0f);
        EXPECT_EQ(px[3], -1.0f) << a;
    }
    fg_hud_match(&s, nullptr, flags.data(), 24.0f);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 0), 6);

    // A match more than eight two-dimensional candidates on is not looked for.
    FgPrimList late{};
    for (u32 i = 0; i < 8; ++i) {
        FgPrim other = hud_prim(200 + i, 0, 0, 5, 5);
        fg_prims_add(&late, &other);
    }
    FgPrim moved = hud_prim(11, 10, 50, 20);
    moved.sx[0] += 10;
    fg_prims_add(&late, &moved);
    FgPrimList one{};
    fg_prims_add(&one, &s.items[1]);
    reset();
    fg_hud_lerp(&one, &late, px.data(), py.data(), 0.5f, 24.0f);
    EXPECT_EQ(px[0], -1.0f);
    fg_prims_free(&late);
    fg_prims_free(&one);
    fg_prims_free(&s);
    fg_prims_free(&o);
}

TEST(FrameGenAffine, MapsEitherFrameWhereThePlacementPutsIt)
{
    FgScene s;
    s.add_grid(6, 5, {-100, -80, 400}, 40, 1);
    const auto q = fg_axis_angle({0.6, 0, 0.8}, 0.2);
    move_all(s, q.data(), {6, -4, 10});
    Fitted f(s, defaults());
    ASSERT_EQ(f.verdict, 1) << f.message();
    const float t = 0.3f;
    const std::vector<float> xy = f.place(t);
    float m[9], t3[3], mo[9], to[3];
    ASSERT_EQ(fg_view_affine(&f.fit, 0, m, t3, t), 1);
    ASSERT_EQ(fg_view_affine_older(&f.fit, 0, mo, to, t), 1);
    const u32 n = f.b.list.count;
    const auto apply = [](const float *mm, const float *tt, FgVec p) {
        return FgVec{mm[0] * p.x + mm[1] * p.y + mm[2] * p.z + tt[0], mm[3] * p.x + mm[4] * p.y + mm[5] * p.z + tt[1],
                     mm[6] * p.x + mm[7] * p.y + mm[8] * p.z + tt[2]};
    };
    for (u32 i = 0; i < n; ++i)
        for (u32 k = 0; k < 3; ++k) {
            const u32 v = s.tris[i].v[k];
            const FgVec from_b = apply(m, t3, s.b[v]), from_a = apply(mo, to, s.a[v]);
            EXPECT_NEAR(s.screen_x(from_b, 0), xy[3 * i + k], 2e-3);
            EXPECT_NEAR(s.screen_y(from_b, 0), xy[3 * n + 3 * i + k], 2e-3);
            EXPECT_NEAR(s.screen_x(from_a, 0), xy[3 * i + k], 2e-3);
            EXPECT_NEAR(s.screen_y(from_a, 0), xy[3 * n + 3 * i + k], 2e-3);
        }
    // At t = 1 B stays where it is and A goes all the way to B.
    ASSERT_EQ(fg_view_affine(&f.fit, 0, m, t3, 1.0f), 1);
    ASSERT_EQ(fg_view_affine_older(&f.fit, 0, mo, to, 1.0f), 1);
    const FgVec still = apply(m, t3, s.b[7]), there = apply(mo, to, s.a[7]);
    EXPECT_NEAR(still.x, s.b[7].x, 1e-3);
    EXPECT_NEAR(there.z, s.b[7].z, 1e-3);
    EXPECT_EQ(fg_view_affine(&f.fit, 1, m, t3, t), 0);
    EXPECT_EQ(fg_view_affine_older(&f.fit, 4, mo, to, t), 0);
    EXPECT_EQ(fg_view_affine(nullptr, 0, m, t3, t), 0);
}

TEST(FrameGenCamera, RefusedMemoryFailsTheFitAndSkipsOnlyPlacementSteps)
{
    // Partial views do not rescue a fit that ran out of memory, even in the view that fails anyway.
    FgCamParams partial = defaults();
    partial.partial_views = 1;
    const FgScene two = one_view_turns_too_far();
    Fitted usable(two, partial);
    ASSERT_EQ(usable.verdict, 1);
    for (int fail_at = 1;; ++fail_at) {
        SCOPED_TRACE(fail_at);
        FgCamFit fit;
        std::vector<FgVertPlace> places(usable.places.size());
        g_alloc = {true, 0, fail_at};
        const int verdict = fg_cam_fit(&usable.a.list, &usable.b.list, &partial, &fit, places.data());
        const bool refused = g_alloc.seen >= fail_at;
        g_alloc = {};
        if (!refused) {
            EXPECT_EQ(verdict, 1);
            break;
        }
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(fit.message, std::string("out of memory"));
        for (const FgVertPlace &p : places) EXPECT_EQ(p.status, 0);
    }
    MixedScene m;
    Fitted clean(m.s, defaults());
    ASSERT_EQ(clean.verdict, 1);
    const std::vector<float> full = clean.place(0.5f);
    const u32 n = clean.b.list.count;
    const u32 camera = slot_of(m.s, 10);
    for (int fail_at = 1;; ++fail_at) {
        SCOPED_TRACE(fail_at);
        g_alloc = {true, 0, fail_at};
        const std::vector<float> xy = clean.place(0.5f);
        const bool refused = g_alloc.seen >= fail_at;
        g_alloc = {};
        if (!refused) {
            EXPECT_EQ(xy, full);
            break;
        }
        // The displacements are the first need: without them nothing moves; every later step only
        // refines neighbours and shared vertices.
        if (fail_at == 1)
            EXPECT_EQ(xy[camera], clean.b.list.items[camera / 3].sx[camera % 3]);
        else
            EXPECT_EQ(xy[camera], full[camera]);
        for (u32 i = 0; i < 6 * n; ++i) EXPECT_FALSE(std::isnan(xy[i])) << i;
    }
}

} // namespace
