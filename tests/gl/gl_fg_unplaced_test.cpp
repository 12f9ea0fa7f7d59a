// The unplaced-area test without GL: over a list's command log in order, the two-dimensional
// triangles drawn after the scene began are summed unless they carry depth or are small HUD parts,
// and the frame is skipped when they cover more than the threshold of the largest view; the
// threshold comes once from PSX_FG_MAX_UNPLACED.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_fg_gen.h"
#include "gl/rt_records.h"

namespace {

// One command of a list: its op, and the recorded triangle it drew (none: -1 in the id map).
struct Cmd {
    u32 op;
    bool recorded;
    FgPrim prim;
};

// A triangle from (x, y) with legs w and h: area w * h / 2.
FgPrim tri(float x, float y, float w, float h, bool source, bool depth)
{
    FgPrim p{};
    p.sx[0] = x, p.sy[0] = y;
    p.sx[1] = x + w, p.sy[1] = y;
    p.sx[2] = x, p.sy[2] = y + h;
    if (source) p.src_id[0] = p.src_id[1] = p.src_id[2] = 0x1234u;
    if (depth) p.z[0] = p.z[1] = p.z[2] = 100.0f;
    return p;
}

Cmd scene() { return Cmd{RTH_OP_DRAW_TEXTURED_TRIANGLE, true, tri(10, 10, 20, 20, true, false)}; }
Cmd flat(const FgPrim &p, u32 op = RTH_OP_DRAW_FLAT_TRIANGLE) { return Cmd{op, true, p}; }

// The list's storage, kept alive while the list is looked at.
class Built {
public:
    explicit Built(const std::vector<Cmd> &cmds)
    {
        for (const Cmd &c : cmds) {
            index_.push_back(static_cast<u32>(log_.size()));
            const u32 header[2] = {c.op, 0};
            log_.insert(log_.end(), reinterpret_cast<const u8 *>(header), reinterpret_cast<const u8 *>(header) + 8);
            id_map_.push_back(c.recorded ? static_cast<s32>(prims_.size()) : -1);
            if (c.recorded) prims_.push_back(c.prim);
        }
        list_.log = log_.data();
        list_.log_used = log_.size();
        list_.log_cap = log_.size();
        list_.index = index_.data();
        list_.index_count = static_cast<u32>(index_.size());
        list_.id_map = id_map_.data();
        list_.id_map_cap = static_cast<u32>(id_map_.size());
        list_.prims.items = prims_.data();
        list_.prims.count = list_.prims.capacity = static_cast<u32>(prims_.size());
        list_.valid = 1;
    }
    const FgList *list() const { return &list_; }

private:
    std::vector<u8> log_;
    std::vector<u32> index_;
    std::vector<s32> id_map_;
    std::vector<FgPrim> prims_;
    FgList list_{};
};

// A fit whose largest of two views is 320 x 240 pixels (76,800: 2 % is 1,536).
FgCamFit fit_320x240()
{
    FgCamFit fit{};
    fit.verdict = 1;
    fit.views = 2;
    const float small[4] = {0, 0, 99, 99}, big[4] = {0, 0, 319, 239};
    std::memcpy(fit.view[0].rect, small, sizeof small);
    std::memcpy(fit.view[1].rect, big, sizeof big);
    return fit;
}

TEST(GlFgUnplaced, TwoDimensionalTrianglesCountOnlyAfterTheSceneAndWhenLargeAndFlat)
{
    const FgPrim overlay = tri(0, 0, 100, 100, false, false);      // 5,000: 6.5 %
    const FgPrim narrow_hud = tri(0, 0, 160, 20, false, false);    // 1,600, but a HUD strip
    const FgPrim wide_strip = tri(0, 0, 170, 20, false, false);    // 1,700 and too wide for a HUD part
    const FgPrim tall_strip = tri(0, 0, 20, 121, false, false);    // 1,210: too tall for a HUD part
    const FgPrim background = tri(0, 0, 640, 480, false, false);   // full screen
    const FgPrim under_limit = tri(0, 0, 48, 64, false, false);    // 1,536: exactly 2 %
    struct Case {
        const char *what;
        std::vector<Cmd> cmds;
        int skipped;
    };
    const std::vector<Case> cases = {
        {"a full-screen background before the scene", {flat(background), scene()}, 0},
        {"a large overlay after the scene", {scene(), flat(overlay)}, 1},
        {"a large overlay with depth", {scene(), flat(tri(0, 0, 100, 100, false, true))}, 0},
        {"a 160 x 20 HUD strip", {scene(), flat(narrow_hud)}, 0},
        {"a 170 x 20 strip", {scene(), flat(wide_strip)}, 1},
        {"two counted strips add up", {scene(), flat(tall_strip), flat(tall_strip)}, 1},
        {"exactly the threshold is not above it", {scene(), flat(under_limit)}, 0},
        {"a triangle command without a recorded triangle", {scene(), Cmd{RTH_OP_DRAW_FLAT_TRIANGLE, false, {}}}, 0},
        {"a rectangle command is not a triangle", {scene(), flat(overlay, RTH_OP_DRAW_FLAT_RECT)}, 0},
        {"a projected triangle counts", {scene(), flat(overlay, RTH_OP_PROJECTED_TRIANGLE)}, 1},
        {"a shaded textured triangle counts", {scene(), flat(overlay, RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE)}, 1},
        {"a scene begun by a projected triangle",
         {flat(tri(0, 0, 4, 4, true, false), RTH_OP_PROJECTED_TRIANGLE), flat(overlay)},
         1},
    };
    const FgCamFit fit = fit_320x240();
    for (const Case &c : cases) {
        const Built built(c.cmds);
        EXPECT_EQ(gl_fg_unplaced_too_large(built.list(), &fit, 0.02), c.skipped) << c.what;
    }
}

TEST(GlFgUnplaced, AHigherThresholdLetsTheOverlayThroughAndNoViewSkipsNothing)
{
    const Built built({scene(), flat(tri(0, 0, 100, 100, false, false))});
    const FgCamFit fit = fit_320x240();
    EXPECT_EQ(gl_fg_unplaced_too_large(built.list(), &fit, 0.02), 1);
    EXPECT_EQ(gl_fg_unplaced_too_large(built.list(), &fit, 0.5), 0);
    const FgCamFit none{};
    EXPECT_EQ(gl_fg_unplaced_too_large(built.list(), &none, 0.02), 0);
    EXPECT_EQ(gl_fg_unplaced_too_large(nullptr, &fit, 0.02), 0);
}

TEST(GlFgUnplaced, ACommandOffsetOutsideTheLogIsNoTriangle)
{
    Built built({scene(), flat(tri(0, 0, 100, 100, false, false))});
    FgList broken = *built.list();
    const u32 index[2] = {0, 4096};
    broken.index = const_cast<u32 *>(index);
    const FgCamFit fit = fit_320x240();
    EXPECT_EQ(gl_fg_unplaced_too_large(&broken, &fit, 0.02), 0);
}

class GlFgUnplacedEnv : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("PSX_FG_MAX_UNPLACED");
        gl_fg_unplaced_forget();
    }
};

TEST_F(GlFgUnplacedEnv, TheThresholdIsADecimalFractionReadOnce)
{
    struct Case {
        const char *value; // null: unset
        double threshold;
    };
    const Case cases[] = {
        {nullptr, 0.02}, {"", 0.02}, {"0.5", 0.5}, {"0", 0.0}, {"1.25", 1.25},
        {"abc", 0.02},   {"-1", 0.02}, {"0.5x", 0.02}, {"nan", 0.02}, {"inf", 0.02},
    };
    for (const Case &c : cases) {
        if (c.value)
            setenv("PSX_FG_MAX_UNPLACED", c.value, 1);
        else
            unsetenv("PSX_FG_MAX_UNPLACED");
        gl_fg_unplaced_forget();
        EXPECT_DOUBLE_EQ(gl_fg_unplaced_threshold(), c.threshold) << (c.value ? c.value : "(unset)");
    }
    setenv("PSX_FG_MAX_UNPLACED", "0.5", 1);
    gl_fg_unplaced_forget();
    ASSERT_DOUBLE_EQ(gl_fg_unplaced_threshold(), 0.5);
    setenv("PSX_FG_MAX_UNPLACED", "0.1", 1);
    EXPECT_DOUBLE_EQ(gl_fg_unplaced_threshold(), 0.5) << "read once";
}

} // namespace
