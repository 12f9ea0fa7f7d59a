// One generated frame on Mesa's llvmpipe under Xvfb: the source list's commands replayed into frame
// generation's own surfaces at the in-between positions, the renderer left exactly as it was, and
// the picture presented at the display aspect with the real frame's overlays. The link wraps the
// window swap (which reads the window just before it) and the render thread's clock (injected).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_fg.h"
#include "gl/gl_fg_gen.h"
#include "gl/gl_fg_rp.h"
#include "gl/gl_hiw.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_render_state.h"
#include "gl/gl_rth.h"
#include "gl/gl_swap.h"
#include "gl/gl_test_hooks.h"
#include "gl/gl_vram_ops.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/rt_records.h"
#include "gpu/gpu_sw_renderer.h"
#include "host/sdl_facade_gl.h"
#include "passes/present_passes.h"
#include "tests/gl/gl_test_window.h"

namespace {

struct Swapped {
    int swaps = 0;
    int w = 0, h = 0;
    s32 generated_flag = -1;
    s32 overlays_armed = -1;
    std::vector<u32> window; // rows bottom first, as GL reads them
};
Swapped s_swapped;
// Every swap's picture and whether it was a generated frame, when a case asks for them.
bool s_keep_swaps = false;
std::vector<Swapped> s_swaps;
u64 s_clock = 1'000'000'000ull;
u64 s_clock_step = 0;
std::vector<std::string> s_calls; // the frame timer, dump suppression and swaps, in order
bool s_fail_alloc = false;         // frame generation's growing arrays cannot grow

} // namespace

extern "C" {
void __real_rthf_pause(void);
void __real_rthf_resume(void);
void __real_gpu_hd_textures_suppress_dumps(int suppressed);
void __wrap_rthf_pause(void)
{
    s_calls.push_back("pause");
    __real_rthf_pause();
}
void __wrap_rthf_resume(void)
{
    s_calls.push_back("resume");
    __real_rthf_resume();
}
void __wrap_gpu_hd_textures_suppress_dumps(int suppressed)
{
    s_calls.push_back(suppressed ? "suppress" : "unsuppress");
    __real_gpu_hd_textures_suppress_dumps(suppressed);
}
void __real_glb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
void __wrap_glb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2)
{
    s_calls.push_back("precise " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x2));
    __real_glb_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void __real_glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void __wrap_glb_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    s_calls.push_back("perspective");
    __real_glb_set_perspective_triangle(valid, q0, q1, q2);
}
void __wrap_gl_renderer_draw_projected_triangle(const double v0[8], const double v1[8], const double v2[8], u32 page,
                                               s32, s32, int, int, int)
{
    s_calls.push_back("projected " + std::to_string(v0[0] / v0[2]) + " " + std::to_string(v1[1] / v1[2]) + " " +
                      std::to_string(v2[0] / v2[2]) + " page " + std::to_string(page));
}
void __wrap_psx_sdl_gl_swap_window(SDL_Window *)
{
    s_calls.push_back(s_fg_presenting ? "swap generated" : "swap real");
    ++s_swapped.swaps;
    s_swapped.generated_flag = s_fg_presenting;
    s_swapped.overlays_armed = s_rth_ov.in_use;
    present_window_size(&s_swapped.w, &s_swapped.h);
    s_swapped.window = gl_test::read_rgba(0, 0, 0, s_swapped.w, s_swapped.h);
    if (s_keep_swaps) s_swaps.push_back(s_swapped);
}
int __wrap_rt_on_render_thread(void) { return 1; }
void *__real_gl_fg_realloc(void *block, size_t bytes);
void *__wrap_gl_fg_realloc(void *block, size_t bytes)
{
    return s_fail_alloc ? nullptr : __real_gl_fg_realloc(block, bytes);
}
u64 __wrap_rt_now_ns(void)
{
    s_clock += s_clock_step;
    return s_clock;
}
}

namespace {

using gl_test::read_rgba;

constexpr u16 kPage15 = 8 | 2 << 7; // x 512, y 0, 15-bit
constexpr u16 kGrey = 0x4210, kBlue = 0x7C00, kRed = 0x001F;
constexpr u32 kOpaqueBlack = 0xFF000000u;

// A frame list written command by command, each also drawn on the real surfaces when asked.
class Maker {
public:
    explicit Maker(bool draw) : draw_(draw) {}
    void cmd(u16 op, const std::vector<s32> &words, const FgPrim *prim = nullptr)
    {
        index_.push_back(static_cast<u32>(log_.size()));
        const u32 head[2] = {op, static_cast<u32>(words.size() * 4)};
        append(head, sizeof head);
        append(words.data(), words.size() * 4);
        id_map_.push_back(prim ? static_cast<s32>(prims_.size()) : -1);
        if (prim) prims_.push_back(*prim);
    }
    void area(s32 x1, s32 y1, s32 x2, s32 y2)
    {
        cmd(RTH_OP_SET_DRAW_AREA, {x1, y1, x2, y2});
        if (draw_) GL_BACKEND.set_draw_area(x1, y1, x2, y2);
    }
    void rect(s32 x, s32 y, s32 w, s32 h, u16 colour)
    {
        cmd(RTH_OP_DRAW_FLAT_RECT, {x, y, w, h, colour});
        if (draw_) GL_BACKEND.draw_flat_rect(x, y, w, h, colour);
    }
    void fill(s32 x, s32 y, s32 w, s32 h, u16 colour)
    {
        cmd(RTH_OP_FILL_RECT, {x, y, w, h, colour});
        if (draw_) GL_BACKEND.fill_rect(x, y, w, h, colour);
    }
    // A flat triangle with a recorded triangle keyed `key` (no source: two-dimensional).
    void flat(const s32 x[3], const s32 y[3], u16 colour, u32 key)
    {
        const FgPrim p = prim(x, y, key);
        cmd(RTH_OP_DRAW_FLAT_TRIANGLE, {x[0], y[0], x[1], y[1], x[2], y[2], colour}, &p);
        if (draw_) GL_BACKEND.draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], colour);
    }
    void textured(const s32 x[3], const s32 y[3], const s32 u[3], const s32 v[3], u32 key)
    {
        const FgPrim p = prim(x, y, key);
        cmd(RTH_OP_DRAW_TEXTURED_TRIANGLE,
            {x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], 0, 0, kPage15}, &p);
        if (draw_)
            GL_BACKEND.draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2],
                                              0, 0, kPage15);
    }
    // Two flat triangles covering w x h at (x, y).
    void flat_quad(s32 x, s32 y, s32 w, s32 h, u16 colour, u32 key)
    {
        const s32 ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
        const s32 bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
        flat(ax, ay, colour, key);
        flat(bx, by, colour, key + 1);
    }
    // Two textured triangles showing the 32 x 32 texture at (x, y).
    void textured_quad(s32 x, s32 y, u32 key)
    {
        const s32 ax[3] = {x, x + 32, x}, ay[3] = {y, y, y + 32}, au[3] = {0, 31, 0}, av[3] = {0, 0, 31};
        const s32 bx[3] = {x + 32, x, x + 32}, by[3] = {y, y + 32, y + 32}, bu[3] = {31, 0, 31}, bv[3] = {0, 31, 31};
        textured(ax, ay, au, av, key);
        textured(bx, by, bu, bv, key + 1);
    }
    // The list at display buffer (x, y, w, h), its state as the renderer's is now.
    void into(FgList &l, s32 x, s32 y, s32 w, s32 h)
    {
        l = FgList{};
        l.log = log_.data();
        l.log_used = l.log_cap = log_.size();
        l.index = index_.data();
        l.index_count = l.index_cap = static_cast<u32>(index_.size());
        l.id_map = id_map_.data();
        l.id_map_cap = static_cast<u32>(id_map_.size());
        l.prims.items = prims_.data();
        l.prims.count = l.prims.capacity = static_cast<u32>(prims_.size());
        l.valid = 1;
        l.x = x, l.y = y, l.w = w, l.h = h;
        l.scale = s_hr_scale;
        for (FgPrim &p : prims_) {
            for (int i = 0; i < 3; ++i) p.sx[i] -= static_cast<float>(x), p.sy[i] -= static_cast<float>(y);
        }
        l.state = state_;
    }
    void keep_state() { gl_fg_draw_state(&state_); }
    std::vector<FgPrim> &prims() { return prims_; }

private:
    void append(const void *data, size_t bytes)
    {
        const u8 *b = static_cast<const u8 *>(data);
        log_.insert(log_.end(), b, b + bytes);
    }
    static FgPrim prim(const s32 x[3], const s32 y[3], u32 key)
    {
        FgPrim p{};
        p.key = key;
        p.view_id = 1;
        p.view[2] = 319, p.view[3] = 239;
        for (int i = 0; i < 3; ++i) p.sx[i] = static_cast<float>(x[i]), p.sy[i] = static_cast<float>(y[i]);
        return p;
    }
    bool draw_;
    std::vector<u8> log_;
    std::vector<u32> index_;
    std::vector<s32> id_map_;
    std::vector<FgPrim> prims_;
    FgDrawState state_{};
};

class GlFgGenerate : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (IsSkipped()) return;
        s_swapped = Swapped{};
        s_clock_step = 0;
        s_calls.clear();
        vram_.assign(1024 * 512, 0);
        for (FgList &l : s_fg.lists) l = FgList{};
        s_fg.pair_older = 0, s_fg.pair_newer = 1, s_fg.source_older = 0;
        s_fg.fit = FgCamFit{};
        s_fg.cost = FgCostModel{};
        s_fg.cost_set = 0;
        s_fg.kept = nullptr, s_fg.kept_size = 0;
        s_fg.query_head = s_fg.query_tail = 0;
        s_fg_cfg.reproject.store(0);
        s_fg.count = GlFgCounters{};
    }
    void TearDown() override
    {
        if (s_ctx) gl_fg_drop_surfaces();
        for (FgList &l : s_fg.lists) l = FgList{};
        s_fg.places = nullptr, s_fg.place_x = s_fg.place_y = nullptr, s_fg.places_cap = 0;
        s_fg.kept = nullptr, s_fg.kept_size = 0;
        s_fg_cfg.reproject.store(0);
        s_fg_cfg.force.store(0);
        s_fg.pending = 0;
        s_fg_real_kept = 0;
        gl_renderer_set_display_aspect(0, 0);
        gl_fg_unplaced_forget();
        GlTest::TearDown();
    }
    void start(int w, int h)
    {
        SDL_SetWindowSize(gl_test::window(), w, h);
        ASSERT_TRUE(gl_test::start_textured_drawing(vram_.data(), 1024, 512, 1, 1));
        std::vector<u16> texture(32, 0x03E0);
        for (int y = 0; y < 32; ++y) gl_test::put_words(vram_.data(), 1024, 512, y, texture);
        gl_renderer_flush_cpu_uploads();
    }
    // Placement arrays covering both lists (every vertex unchanged: the fit decides nothing).
    void give_places(u32 triangles)
    {
        places_.assign(3 * triangles, FgVertPlace{});
        px_.assign(3 * triangles, 0.0f);
        py_.assign(3 * triangles, 0.0f);
        s_fg.places = places_.data();
        s_fg.place_x = px_.data();
        s_fg.place_y = py_.data();
        s_fg.places_cap = 3 * triangles;
    }
    // The scene of a frame: a grey background, the textured quad at qx, a static HUD quad and a
    // HUD quad at hx; drawn on the real surfaces when draw.
    static void scene(Maker &m, s32 qx, s32 hx)
    {
        m.area(0, 0, 319, 239);
        m.keep_state();
        m.rect(0, 0, 320, 240, kGrey);
        m.textured_quad(qx, 40, 100);
        m.flat_quad(200, 180, 16, 16, kBlue, 200);
        m.flat_quad(hx, 150, 16, 16, kRed, 300);
        flush_pending_batches();
    }
    // Columns of row y of the generation surface whose colour differs from the background's.
    static std::vector<int> marked_columns(int y, int x0, int x1)
    {
        const std::vector<u32> row = read_rgba(s_fg_gen_hires.fbo, 0, y, 320, 1);
        std::vector<int> out;
        for (int x = x0; x < x1; ++x)
            if (row[static_cast<size_t>(x)] != row[0]) out.push_back(x);
        return out;
    }
    static std::vector<int> span(int from, int to)
    {
        std::vector<int> v;
        for (int x = from; x < to; ++x) v.push_back(x);
        return v;
    }
    std::vector<u16> vram_;
    std::vector<FgVertPlace> places_;
    std::vector<float> px_, py_;
};

TEST_F(GlFgGenerate, AtHalfPhaseMovedQuadsShowHalfWayAndAStaticHudStays)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110); // the real frame on the surfaces is the newer one
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    give_places(static_cast<u32>(newer.prims().size()));
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(marked_columns(56, 0, 90), span(44, 76)) << "the textured quad 4 px right of the older one";
    EXPECT_EQ(marked_columns(188, 150, 320), span(200, 216)) << "the static HUD quad";
    EXPECT_EQ(marked_columns(158, 90, 150), span(105, 121)) << "the HUD quad half way";
    EXPECT_EQ(marked_columns(56, 0, 90), span(44, 76));
    // The real surface still holds the real frame.
    const std::vector<u32> real = read_rgba(s_hr_fbo, 0, 56, 90, 1);
    EXPECT_EQ(real[47], real[0]);
    EXPECT_NE(real[48], real[0]);
}

TEST_F(GlFgGenerate, EachFrameIsCountedAndCarriesTheRealFramesOverlaysAndGeneratedFlag)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    // A kept present payload carrying one 2 x 2 overlay image (the OSD slot), magenta.
    std::vector<u32> kept(RTH_PH_WORDS + 4, 0);
    kept[RTH_PH_IMAGE_MASK] = 1u << GL_OV_OSD;
    kept[static_cast<int>(RTH_PH_WIDTH) + GL_OV_OSD] = 2;
    kept[static_cast<int>(RTH_PH_HEIGHT) + GL_OV_OSD] = 2;
    for (int i = 0; i < 4; ++i) kept[RTH_PH_WORDS + i] = 0xFFFF00FFu;
    s_fg.kept = reinterpret_cast<u8 *>(kept.data());
    s_fg.kept_size = kept.size() * 4;
    const u64 before = s_fg.gen_presented.load();
    for (int frame = 1; frame <= 2; ++frame) {
        fg_generate_timed(0.5);
        EXPECT_EQ(s_fg.gen_presented.load(), before + static_cast<u64>(frame));
    }
    EXPECT_EQ(s_swapped.swaps, 2);
    EXPECT_EQ(s_swapped.generated_flag, 1) << "screenshots and overlays see a generated frame";
    EXPECT_EQ(s_swapped.overlays_armed, 1);
    EXPECT_EQ(s_fg_presenting, 0);
    EXPECT_EQ(s_rth_ov.in_use, 0) << "disarmed after the frame";
    // The OSD image sits 8 px from the top-left corner (rows read bottom first).
    const u32 osd = s_swapped.window[static_cast<size_t>(240 - 1 - 8) * 320 + 8];
    EXPECT_EQ(osd, 0xFFFF00FFu);
}

TEST_F(GlFgGenerate, TheFrameTimerIsPausedThroughoutAndDumpSuppressionAlwaysEnds)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    fg_generate_timed(0.5);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"pause", "suppress", "unsuppress", "swap generated", "resume"}));
    s_calls.clear();
    s_fg.source_older = 1;
    s_fg.lists[0].h = 200; // a changed layout: nothing drawn, the timer still resumed
    fg_generate_timed(0.5);
    EXPECT_EQ(s_calls, (std::vector<std::string>{"pause", "resume"}));
}

// A 60 Hz guest on a 120 Hz display: each guest frame's real present is kept, one generated
// frame is shown half way, then the kept real frame.
TEST_F(GlFgGenerate, EachGuestFrameShowsOneGeneratedFrameThenTheKeptRealOne)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    s_fg_cfg.force.store(1);
    constexpr u64 kFlip = 16'666'667, kStep = kFlip / 2;
    for (int frame = 1; frame <= 2; ++frame) {
        SCOPED_TRACE(frame);
        const u64 generated = s_fg.gen_presented.load(), real = s_fg.real_presented.load();
        s_calls.clear();
        GL_BACKEND.fill_rect(300, 200, 4, 4, kBlue); // the guest drew: the present is not skipped
        s_fg_capture_real = 1;
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        s_fg_capture_real = 0;
        ASSERT_EQ(s_fg_real_kept, 1);
        const u64 t0 = s_clock;
        s_fg.pending = 1, s_fg.k = 1, s_fg.n = 1;
        s_fg.t0_ns = t0, s_fg.flip_ns = kFlip, s_fg.step_ns = kStep, s_fg.due_ns = t0;
        EXPECT_EQ(fg_tick(nullptr, t0), t0 + kStep);
        EXPECT_EQ(fg_tick(nullptr, t0 + kStep), 0u);
        EXPECT_EQ(s_calls, (std::vector<std::string>{"pause", "suppress", "unsuppress", "swap generated", "resume",
                                                     "swap real"}));
        EXPECT_EQ(s_fg.gen_presented.load(), generated + 1);
        EXPECT_EQ(s_fg.real_presented.load(), real + 1);
        EXPECT_EQ(s_fg.pending, 0);
        s_clock += kFlip;
    }
}

// Everything the redraw may touch, as one comparable record.
struct RendererState {
    FgDrawState draw;
    u32 wide_cur;
    s32 wide_base, pc, pq, uv, pz, depth_used, depth_clear, depth_reason;
    float depth_avg;
    GlRect pack, cpu, stencil;
    std::vector<u64> present_dirty;
    s32 stencil_valid, gpu_dirty;
    std::vector<s32> wide_extents;
    GLuint hr_tex, hr_rb, hr_fbo;
    s32 hr_alloc;
    std::vector<GLuint> wide_names;
    int sw_area[4];

    static RendererState now()
    {
        RendererState s{};
        gl_fg_draw_state(&s.draw);
        s.wide_cur = g_gl_wide_cur, s.wide_base = g_gl_wide_cur_base;
        s.pc = s_pc_valid, s.pq = s_pq_valid, s.uv = s_projected_uv_valid, s.pz = s_pz_valid;
        s.depth_used = s_depth_used, s.depth_clear = s_depth_need_clear, s.depth_reason = s_depth_need_reason;
        s.depth_avg = s_depth_last_avg;
        s.pack = s_pack_dirty, s.cpu = s_cpu_dirty, s.stencil = s_stencil_stale;
        s.present_dirty.assign(s_present_dirty, s_present_dirty + GL_PRESENT_DIRTY_ROWS);
        s.stencil_valid = s_stencil_valid, s.gpu_dirty = s_gpu_dirty;
        s.wide_extents.assign(s_dyn_wide_y0, s_dyn_wide_y0 + GL_WIDE_SLOTS);
        s.wide_extents.insert(s.wide_extents.end(), s_dyn_wide_y1, s_dyn_wide_y1 + GL_WIDE_SLOTS);
        s.hr_tex = s_hr_tex, s.hr_rb = s_hr_rb, s.hr_fbo = s_hr_fbo, s.hr_alloc = s_hr_alloc;
        for (int i = 0; i < GL_WIDE_SLOTS; ++i) {
            s.wide_names.push_back(s_wide_tex[i]);
            s.wide_names.push_back(s_wide_rb[i]);
            s.wide_names.push_back(s_wide_fbo[i]);
        }
        sw_get_draw_area(&s.sw_area[0], &s.sw_area[1], &s.sw_area[2], &s.sw_area[3]);
        return s;
    }
    bool operator==(const RendererState &o) const
    {
        return std::memcmp(&draw, &o.draw, sizeof draw) == 0 && wide_cur == o.wide_cur && wide_base == o.wide_base &&
               pc == o.pc && pq == o.pq && uv == o.uv && pz == o.pz && depth_used == o.depth_used &&
               depth_clear == o.depth_clear && depth_reason == o.depth_reason && depth_avg == o.depth_avg &&
               std::memcmp(&pack, &o.pack, sizeof pack) == 0 && std::memcmp(&cpu, &o.cpu, sizeof cpu) == 0 &&
               std::memcmp(&stencil, &o.stencil, sizeof stencil) == 0 && present_dirty == o.present_dirty &&
               stencil_valid == o.stencil_valid && gpu_dirty == o.gpu_dirty && wide_extents == o.wide_extents &&
               hr_tex == o.hr_tex && hr_rb == o.hr_rb && hr_fbo == o.hr_fbo && hr_alloc == o.hr_alloc &&
               wide_names == o.wide_names && std::memcmp(sw_area, o.sw_area, sizeof sw_area) == 0;
    }
};

TEST_F(GlFgGenerate, TheRendererReadsTheSameBeforeAndAfterAGeneratedFrame)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    // The renderer somewhere else than the lists: another draw area, semi-transparency, armed
    // per-triangle data and bookkeeping with values of its own.
    GL_BACKEND.set_draw_area(8, 8, 99, 99);
    GL_BACKEND.set_draw_offset(3, 4);
    GL_BACKEND.set_semi_transparency(1, 2);
    GL_BACKEND.set_color_modulation(10, 20, 30, 0);
    GL_BACKEND.set_texture_window(0x12345);
    s_pc_valid = s_pq_valid = s_pz_valid = 1;
    s_depth_used = 1, s_depth_need_clear = 1, s_depth_need_reason = 2, s_depth_last_avg = 7.5f;
    // A pending pack is flushed before anything is saved; the redraw's own pack marks must not stay.
    s_pack_dirty = GlRect{};
    s_cpu_dirty = GlRect{500, 10, 600, 20, 1};
    s_stencil_stale = GlRect{700, 0, 710, 5, 1};
    s_present_dirty[3] = 0x5555u;
    s_stencil_valid = 1;
    s_gpu_dirty = 1;
    s_dyn_wide_y0[1] = 16, s_dyn_wide_y1[1] = 200;
    const RendererState before = RendererState::now();
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 1);
    const RendererState after = RendererState::now();
    EXPECT_TRUE(after == before);
    int area[4];
    sw_get_draw_area(&area[0], &area[1], &area[2], &area[3]);
    EXPECT_EQ(area[0], 8) << "the software renderer has the restored draw area again";
    EXPECT_EQ(area[2], 99);
    // The armed per-triangle data and the widescreen extents outlive the context: the next test's
    // first triangle or wide present must not see them.
    s_pc_valid = s_pq_valid = s_pz_valid = 0;
    s_dyn_wide_y0[1] = s_dyn_wide_y1[1] = 0;
}

TEST_F(GlFgGenerate, ASourceWhoseVisibleRowsDifferPresentsNothingAndClosesItsTimer)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    older.into(s_fg.lists[0], 0, 0, 320, 224);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    s_fg.source_older = 1;
    const u64 before = s_fg.gen_presented.load();
    s_clock_step = 1000;
    fg_generate_timed(0.5);
    EXPECT_EQ(s_swapped.swaps, 0);
    EXPECT_EQ(s_fg.gen_presented.load(), before);
    EXPECT_EQ(s_fg.query_head, 1) << "the query was ended and its slot kept";
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The same lists with the newer one as the source are drawn, with another query.
    s_fg.source_older = 0;
    fg_generate_timed(0.5);
    EXPECT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(s_fg.query_head, 2);
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << "no query left open";
}

TEST_F(GlFgGenerate, ANewSurfaceDiscardsTwoSamplesAndEachQuerySlotGetsItsCpuTime)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    s_clock_step = 1000;
    fg_generate_timed(0.5);
    EXPECT_EQ(s_fg.cost.cold_left, 2);
    s_fg.cost.cold_left = 0;
    fg_generate_timed(0.5);
    EXPECT_EQ(s_fg.cost.cold_left, 0) << "surfaces kept: nothing new";
    ASSERT_EQ(s_fg.query_head, 2);
    EXPECT_GT(s_fg.query_cpu_ns[0], 0u);
    EXPECT_GT(s_fg.query_cpu_ns[1], 0u);
    // Four outstanding queries: the fifth frame is drawn without one.
    fg_generate_timed(0.5);
    fg_generate_timed(0.5);
    fg_generate_timed(0.5);
    EXPECT_EQ(s_fg.query_head, 4);
    EXPECT_EQ(s_swapped.swaps, 5);
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlFgGenerate, TheUnplacedAreaTestSkipsALargeOverlayOnlyWithReprojectionAndAFit)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    // A scene triangle, then a 100 x 100 two-dimensional overlay.
    const s32 sx[3] = {0, 4, 0}, sy[3] = {0, 0, 4};
    newer.flat(sx, sy, kRed, 900);
    newer.prims().back().src_id[0] = 77;
    const s32 ox[3] = {10, 110, 10}, oy[3] = {10, 10, 110};
    newer.flat(ox, oy, kRed, 901);
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    s_fg.fit.verdict = 1;
    s_fg.fit.views = 1;
    s_fg.fit.view[0].rect[2] = 319, s_fg.fit.view[0].rect[3] = 239;
    fg_generate_timed(0.5);
    EXPECT_EQ(s_swapped.swaps, 1) << "re-rendering does not run the test";
    s_fg_cfg.reproject.store(1);
    fg_generate_timed(0.5);
    EXPECT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(s_fg.count.skip_unplaced, 1u);
    setenv("PSX_FG_MAX_UNPLACED", "0.5", 1);
    gl_fg_unplaced_forget();
    fg_generate_timed(0.5);
    unsetenv("PSX_FG_MAX_UNPLACED");
    EXPECT_EQ(s_swapped.swaps, 2);
    EXPECT_EQ(s_fg.count.skip_unplaced, 1u);
}

TEST_F(GlFgGenerate, AReprojectionProgramThatFailsToBuildSwitchesTheMethodOffAndTheFrameIsRedrawn)
{
    start(320, 240);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    give_places(static_cast<u32>(newer.prims().size()));
    s_fg_cfg.reproject.store(1);
    gl_test_fail_program("rp_warp_prog");
    testing::internal::CaptureStdout();
    fg_generate_timed(0.5);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    ASSERT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(marked_columns(56, 0, 90), span(44, 76)) << "re-rendered half way";
}

TEST_F(GlFgGenerate, AtSixteenByNineAThousandSquareWindowShowsTheBandOnBlack)
{
    struct Case {
        int num, den, force_43;
        int y, h;
    };
    const Case cases[] = {{16, 9, 0, 219, 562}, {16, 9, 1, 125, 750}, {4, 3, 0, 125, 750}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << ":" << c.den << " force " << c.force_43);
        start(1000, 1000);
        Maker older(false), newer(true);
        scene(older, 40, 100);
        scene(newer, 48, 110);
        older.into(s_fg.lists[0], 0, 0, 320, 240);
        newer.into(s_fg.lists[1], 0, 0, 320, 240);
        s_fg.lists[1].filter[1] = c.force_43;
        gl_renderer_set_display_aspect(c.num, c.den);
        fg_generate_timed(0.5);
        ASSERT_EQ(s_swapped.swaps, 1);
        ASSERT_EQ(s_swapped.window.size(), 1000u * 1000u);
        auto at = [](int x, int y) { return s_swapped.window[static_cast<size_t>(y) * 1000 + x]; };
        EXPECT_EQ(at(500, c.y - 1), kOpaqueBlack);
        EXPECT_NE(at(500, c.y), kOpaqueBlack);
        EXPECT_NE(at(500, c.y + c.h - 1), kOpaqueBlack);
        EXPECT_EQ(at(500, c.y + c.h), kOpaqueBlack);
        gl_fg_drop_surfaces();
        gl_renderer_shutdown();
        s_swapped = Swapped{};
    }
}

TEST_F(GlFgGenerate, AWideListPresentsTheGenerationWideSurfaceAndLeavesTheRealOneInPlace)
{
    start(640, 360);
    gl_renderer_set_display_aspect(16, 9);
    GL_BACKEND.wide_configure(432, 56);
    GL_BACKEND.wide_set_target(0);
    ASSERT_NE(g_gl_wide_cur, 0u);
    Maker older(false), newer(true);
    scene(older, 40, 100);
    scene(newer, 48, 110);
    older.into(s_fg.lists[0], 0, 0, 320, 240);
    newer.into(s_fg.lists[1], 0, 0, 320, 240);
    for (FgList *l : {&s_fg.lists[0], &s_fg.lists[1]}) {
        l->wide = 1;
        l->wide_width = g_gl_wide_w;
        l->wide_offset = g_gl_wide_off;
    }
    give_places(static_cast<u32>(newer.prims().size()));
    const int slot = wide_slot_of_base(0);
    ASSERT_GE(slot, 0);
    const GLuint real_fbo = s_wide_fbo[slot], real_tex = s_wide_tex[slot];
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 1);
    ASSERT_NE(s_fg_gen_wide.fbo, 0u);
    EXPECT_EQ(s_wide_fbo[slot], real_fbo);
    EXPECT_EQ(s_wide_tex[slot], real_tex);
    // The same row of the real frame presented from the real wide surface: the generated quad is
    // the real one moved left, as wide as it.
    auto marked = [] {
        std::vector<int> out;
        const size_t row = static_cast<size_t>(359 - 84) * 640;
        const u32 background = s_swapped.window[row + 320];
        for (int x = 0; x < 320; ++x)
            if (s_swapped.window[row + static_cast<size_t>(x)] != background) out.push_back(x);
        return out;
    };
    const std::vector<int> generated = marked();
    gl_renderer_present_wide_fbo(0, 0, 240, 0);
    ASSERT_EQ(s_swapped.swaps, 2);
    const std::vector<int> real = marked();
    ASSERT_FALSE(generated.empty());
    ASSERT_FALSE(real.empty());
    EXPECT_LT(generated.front(), real.front());
    EXPECT_NEAR(static_cast<double>(generated.back() - generated.front()),
                static_cast<double>(real.back() - real.front()), 1.0);
    GL_BACKEND.wide_configure(0, 0);
}

// ---- The replay and the margin fill on the real surfaces ----

TEST_F(GlFgGenerate, ATriangleWithANanPositionIsLeftOutAndTheRestDrawn)
{
    start(320, 240);
    Maker m(false);
    m.area(0, 0, 319, 239);
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    m.flat_quad(10, 10, 16, 16, kRed, 1);
    m.flat_quad(50, 10, 16, 16, kBlue, 3);
    FgList l;
    m.into(l, 0, 0, 320, 240);
    std::vector<float> px(12), py(12);
    for (u32 i = 0; i < 12; ++i) px[i] = l.prims.items[i / 3].sx[i % 3], py[i] = l.prims.items[i / 3].sy[i % 3];
    px[7] = std::numeric_limits<float>::quiet_NaN(); // triangle 2, the blue quad's first half
    GlFgReplay r{&l, px.data(), py.data(), 0, 0, 320, 240, 0, 0, 0, 0, nullptr, 0, 0.0f};
    gl_fg_replay(&r);
    flush_pending_batches();
    EXPECT_EQ(r.drawn, 3u);
    EXPECT_EQ(r.left_out, 1u);
    const std::vector<u32> row = read_rgba(s_hr_fbo, 0, 11, 80, 1);
    EXPECT_NE(row[12], 0u) << "the red quad";
    EXPECT_EQ(row[52], 0u) << "the blue quad's upper-left half is left out";
    EXPECT_NE(read_rgba(s_hr_fbo, 64, 24, 1, 1)[0], 0u) << "its lower-right half is drawn";
}

u32 float_bits(float f)
{
    u32 u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST_F(GlFgGenerate, OffGridOrDepthArmedTrianglesArmPrecisePositionsAndEveryTriangleClearsItsData)
{
    start(320, 240);
    Maker m(false);
    m.area(0, 0, 319, 239);
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    const s32 x[3] = {10, 20, 10}, y[3] = {10, 10, 20};
    m.flat(x, y, kRed, 1); // 0: placed off the pixel grid
    m.cmd(RTH_OP_SET_PERSPECTIVE_TRIANGLE, {1, static_cast<s32>(float_bits(1.0f)), static_cast<s32>(float_bits(2.0f)),
                                            static_cast<s32>(float_bits(3.0f))});
    m.flat(x, y, kRed, 2); // 1: whole positions
    const s32 q[4] = {1, static_cast<s32>(float_bits(2.0f)), static_cast<s32>(float_bits(2.0f)),
                      static_cast<s32>(float_bits(0.0f))};
    m.cmd(RTH_OP_SET_PERSPECTIVE_TRIANGLE, {q[0], q[1], q[2], q[3]}); // a weight of 0: not armed
    m.cmd(RTH_OP_SET_DEPTH_TRIANGLE, {1, static_cast<s32>(float_bits(5.0f)), static_cast<s32>(float_bits(6.0f)),
                                      static_cast<s32>(float_bits(7.0f))});
    m.flat(x, y, kRed, 3); // 2: whole positions, depth armed
    FgPrim projected{};
    projected.sx[0] = 30, projected.sy[0] = 30, projected.sx[1] = 40, projected.sy[1] = 30;
    projected.sx[2] = 30, projected.sy[2] = 40;
    std::vector<s32> words(3 * 16 + 6, 0);
    const double v[3][8] = {{60, 60, 2, 0, 0, 1, 1, 1}, {80, 60, 2, 0, 0, 1, 1, 1}, {60, 80, 2, 0, 0, 1, 1, 1}};
    std::memcpy(words.data(), v, sizeof v);
    words[48] = 0x1234; // the page
    m.cmd(RTH_OP_PROJECTED_TRIANGLE, words, &projected); // 3
    FgList l;
    m.into(l, 0, 0, 320, 240);
    std::vector<float> px(12), py(12);
    for (u32 i = 0; i < 12; ++i) px[i] = l.prims.items[i / 3].sx[i % 3], py[i] = l.prims.items[i / 3].sy[i % 3];
    px[0] = 10.25f, py[0] = 9.5f, px[2] = 10.75f;        // triangle 0
    px[9] = 33.0f, py[10] = 31.0f, px[11] = 35.0f;       // the projected one
    s_calls.clear();
    GlFgReplay r{&l, px.data(), py.data(), 0, 0, 320, 240, 0, 0, 0, 0, nullptr, 0, 0.0f};
    gl_fg_replay(&r);
    flush_pending_batches();
    EXPECT_EQ(r.drawn, 4u);
    const std::string fixed_0 = "precise " + std::to_string(671744) + " " + std::to_string(622592) + " " +
                                std::to_string(704512); // 10.25, 9.5 and 10.75 in 16.16
    const std::string fixed_2 = "precise " + std::to_string(10 << 16) + " " + std::to_string(10 << 16) + " " +
                                std::to_string(10 << 16);
    EXPECT_EQ(s_calls, (std::vector<std::string>{fixed_0, "perspective", fixed_2, "projected 33.000000 31.000000 35.000000 page 4660"}));
    EXPECT_EQ(s_pc_valid + s_pq_valid + s_projected_uv_valid + s_pz_valid, 0);
}

TEST_F(GlFgGenerate, AFillBeforeTheFirstDrawIsNotReplayedOneAfterItIs)
{
    start(320, 240);
    Maker m(false);
    m.area(0, 0, 319, 239);
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    m.fill(0, 0, 16, 16, kRed);
    m.flat_quad(100, 100, 8, 8, kBlue, 1);
    m.fill(32, 0, 16, 16, kRed);
    m.fill(400, 0, 16, 16, kRed); // outside the source rectangle
    FgList l;
    m.into(l, 0, 0, 320, 240);
    GlFgReplay r{&l, nullptr, nullptr, 0, 0, 320, 240, 0, 0, 0, 0, nullptr, 0, 0.0f};
    gl_fg_replay(&r);
    flush_pending_batches();
    EXPECT_EQ(read_rgba(s_hr_fbo, 4, 4, 1, 1)[0], 0u) << "the starting picture already has the first fill";
    EXPECT_NE(read_rgba(s_hr_fbo, 36, 4, 1, 1)[0], 0u);
    EXPECT_EQ(read_rgba(s_hr_fbo, 404, 4, 1, 1)[0], 0u);
}

TEST_F(GlFgGenerate, MarginStripsComeFromTheRealSurface)
{
    start(320, 240);
    ASSERT_EQ(gl_fg_surfaces_ready(0), 1);
    GL_BACKEND.fill_rect(0, 0, 320, 240, kRed);
    flush_pending_batches();
    FgList l{};
    l.x = 0, l.y = 0, l.w = 320, l.h = 240;
    FgCamFit fit{};
    fit.verdict = 1;
    fit.views = 1;
    fit.view[0].rect[2] = 319, fit.view[0].rect[3] = 239;
    float margins[16] = {};
    margins[0] = 2.5f; // the left border moved 2.5 px inward: 4 columns
    const GlFgMarginFill fill{&l, &fit, margins, 0, 240, 0, s_hr_fbo, s_fg_gen_hires.fbo, 1};
    EXPECT_EQ(gl_fg_fill_margins(&fill), 1);
    const std::vector<u32> row = read_rgba(s_fg_gen_hires.fbo, 0, 120, 8, 1);
    for (int x = 0; x < 4; ++x) EXPECT_NE(row[static_cast<size_t>(x)], 0u) << x;
    for (int x = 4; x < 8; ++x) EXPECT_EQ(row[static_cast<size_t>(x)], 0u) << x;
    EXPECT_NE(read_rgba(s_fg_gen_hires.fbo, 0, 239, 1, 1)[0], 0u) << "the whole height";
    EXPECT_EQ(read_rgba(s_fg_gen_hires.fbo, 0, 240, 1, 1)[0], 0u);
}

} // namespace

// ---- Reprojection ----

namespace {

constexpr float kDepth = 100.0f, kFocal = 100.0f, kCentreX = 160.0f, kCentreY = 120.0f;

// Every triangle of the list made world geometry seen through view 0: view-space positions that
// project to its screen positions (centre 160, 120, distance 100, depth 100) and a source per vertex.
void as_world(std::vector<FgPrim> &prims, u32 first, u32 end, u32 id_base)
{
    for (u32 i = first; i < end; ++i) {
        FgPrim &p = prims[i];
        for (int k = 0; k < 3; ++k) {
            p.src_id[k] = id_base + 3 * i + static_cast<u32>(k);
            p.pos[3 * k] = (p.sx[k] - kCentreX) * kDepth / kFocal;
            p.pos[3 * k + 1] = (p.sy[k] - kCentreY) * kDepth / kFocal;
            p.pos[3 * k + 2] = kDepth;
            p.h[k] = kFocal;
        }
    }
}

// The fit of a camera that moved `dx` view units along x from the older frame to the newer one:
// B = A + (dx, 0, 0), one view covering the screen.
void camera_moved(float dx)
{
    s_fg.fit = FgCamFit{};
    s_fg.fit.verdict = 1;
    s_fg.fit.views = 1;
    FgViewFit &v = s_fg.fit.view[0];
    v.view_id = 1;
    v.success = 1;
    v.rect[2] = 319, v.rect[3] = 239;
    v.q[0] = 1.0;
    v.t[0] = dx;
}

} // namespace

class GlFgReproject : public GlFgGenerate {
protected:
    void TearDown() override
    {
        if (s_ctx) {
            rp_free();
        }
        s_fg.fit = FgCamFit{};
        unsetenv("PSX_RP_DEBUG");
        unsetenv("PSX_RP_NOPREV");
        GlFgGenerate::TearDown();
    }
    // A grey world background and a 16-px red world stripe at stripe_x, the camera moved 8 px
    // between the frames (the stripe 8 px further right in the older one); the newer frame is on
    // the real surfaces and, when captured, in a scene copy.
    void world_pair(s32 stripe_x, bool capture)
    {
        start(320, 240);
        older_.reset(new Maker(false));
        newer_.reset(new Maker(true));
        for (Maker *m : {older_.get(), newer_.get()}) {
            const s32 x = m == older_.get() ? stripe_x + 8 : stripe_x;
            m->area(0, 0, 319, 239);
            m->keep_state();
            m->flat_quad(0, 0, 320, 240, kGrey, 10);
            m->flat_quad(x, 0, 16, 240, kRed, 20);
            flush_pending_batches();
        }
        as_world(older_->prims(), 0, 4, 0);
        as_world(newer_->prims(), 0, 4, 0);
        older_->into(s_fg.lists[0], 0, 0, 320, 240);
        newer_->into(s_fg.lists[1], 0, 0, 320, 240);
        camera_moved(-8.0f);
        give_places(4);
        for (u32 i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) {
                const FgPrim &p = s_fg.lists[1].prims.items[i];
                places_[3 * i + k] = FgVertPlace{1, 0, 1, {p.pos[3 * k] + 8.0f, p.pos[3 * k + 1], kDepth}};
            }
        if (capture) gl_fg_copy_scene(1);
        s_fg_cfg.reproject.store(1);
    }
    // Columns of row y in the presented window (rows bottom first) that are not grey.
    static std::vector<int> red_columns(int y)
    {
        std::vector<int> out;
        const size_t row = static_cast<size_t>(239 - y) * 320;
        for (int x = 0; x < 320; ++x)
            if ((s_swapped.window[row + static_cast<size_t>(x)] & 0xFFu) > 0xC0u) out.push_back(x);
        return out;
    }
    std::unique_ptr<Maker> older_, newer_;
};

TEST_F(GlFgReproject, WithoutASceneCaptureTheFrameFallsBackToAFullReplay)
{
    world_pair(100, false);
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(s_fg.count.reproject_fallback, 1u);
    EXPECT_EQ(s_fg.count.reprojected, 0u);
    EXPECT_EQ(red_columns(120), span(104, 120)) << "re-rendered half way";
}

TEST_F(GlFgReproject, ACameraMovedEightPixelsShowsTheWorldFourPixelsOnAsReRenderingDoes)
{
    world_pair(100, true);
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(s_fg.count.reprojected, 1u);
    EXPECT_EQ(s_fg.count.reproject_fallback, 0u);
    const std::vector<int> warped = red_columns(120);
    s_fg_cfg.reproject.store(0);
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 2);
    const std::vector<int> redrawn = red_columns(120);
    ASSERT_EQ(redrawn, span(104, 120));
    ASSERT_FALSE(warped.empty());
    EXPECT_NEAR(warped.front(), redrawn.front(), 1);
    EXPECT_NEAR(warped.back(), redrawn.back(), 1);
}

TEST_F(GlFgReproject, TheReportCarriesTheLastLabelAndWarpTimesAndLabelVertices)
{
    world_pair(100, true);
    s_clock_step = 250'000; // a quarter of a millisecond per clock reading
    fg_generate_timed(0.5);
    ASSERT_EQ(s_fg.count.reprojected, 1u);
    // Four world triangles of three vertices; neither list has small overlays.
    EXPECT_EQ(s_fg.rp_zn, 12u);
    EXPECT_GT(s_fg.rp_label_ms, 0.0);
    EXPECT_GT(s_fg.rp_warp_ms, 0.0);
    EXPECT_EQ(s_fg.pz_scale, 1.0) << "no recorded depths";
    char json[4096];
    ASSERT_GT(gl_renderer_frame_gen_json(json, sizeof json), 0);
    char rp_ms[96];
    std::snprintf(rp_ms, sizeof rp_ms, "\"rp_ms\":[0.000,%.3f,%.3f],\"rp_zn\":12,", s_fg.rp_label_ms, s_fg.rp_warp_ms);
    EXPECT_NE(std::string(json).find(rp_ms), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"pz_scale\":1.0000"), std::string::npos);
    EXPECT_NE(std::string(json).find("\"reprojected\":1,\"reproject_fallback\":0"), std::string::npos);
}

namespace {

constexpr u32 kDebugBlack = 0xFF000000u, kDebugYellow = 0xFF00FFFFu, kDebugMagenta = 0xFFFF00FFu;

u32 pixel(GLuint fbo, int x, int y) { return read_rgba(fbo, x, y, 1, 1)[0]; }

u32 rgb(u32 c) { return c & 0xFFFFFFu; }

} // namespace

// The pair of a synthetic scene: a grey world background, a 32-px textured object at obj_x that
// moved on its own (50 view units, 50 px, from where the camera alone puts it), a 16-px red HUD
// quad at hud_x (10 px further left in the older frame) and a 20-px static rectangle at (200, 180).
// The camera moved 8 px. Both frames are drawn and captured when asked, the newer one last.
class GlFgReprojectScene : public GlFgReproject {
protected:
    void scene_pair(s32 obj_x, s32 hud_x, bool capture_older)
    {
        start(320, 240);
        older_.reset(new Maker(true));
        newer_.reset(new Maker(true));
        draw(*older_, obj_x + 50 + 8, hud_x - 10);
        older_->into(s_fg.lists[0], 0, 0, 320, 240);
        if (capture_older) gl_fg_copy_scene(0);
        draw(*newer_, obj_x, hud_x);
        newer_->into(s_fg.lists[1], 0, 0, 320, 240);
        gl_fg_copy_scene(1);
        camera_moved(-8.0f);
        give_places(6);
        for (u32 i = 0; i < 6; ++i)
            for (int k = 0; k < 3; ++k) {
                const FgPrim &p = s_fg.lists[1].prims.items[i];
                const float away = i < 2 ? 8.0f : 58.0f;
                places_[3 * i + k] = i < 4 ? FgVertPlace{static_cast<u8>(i < 2 ? 1 : 2), 0, 1,
                                                         {p.pos[3 * k] + away, p.pos[3 * k + 1], kDepth}}
                                           : FgVertPlace{0, -1, 0, {0, 0, 0}};
            }
        s_fg_cfg.reproject.store(1);
        ASSERT_EQ(gl_fg_surfaces_ready(0), 1);
        fg_blit2(s_hr_fbo, s_fg_gen_hires.fbo, 0, 0, 0, 0, 320, 240);
    }
    static int reproject(double f)
    {
        return fg_reproject(&s_fg.lists[1], &s_fg.lists[0], s_fg_gen_hires.fbo, 0, 0, 320, f, 0, 240, 1);
    }
    // The older picture painted over in one colour, to tell the pictures apart.
    static void paint_older_picture()
    {
        for (const GlFgScene &sc : s_fg.scenes)
            if (sc.list == 0) {
                gl_bind_fb(GL_FRAMEBUFFER, sc.fbo);
                g_gl.Disable(GL_SCISSOR_TEST);
                g_gl.ClearColor(1, 0, 1, 1);
                g_gl.Clear(GL_COLOR_BUFFER_BIT);
            }
    }

private:
    static void draw(Maker &m, s32 obj_x, s32 hud_x)
    {
        m.area(0, 0, 319, 239);
        m.keep_state();
        m.flat_quad(0, 0, 320, 240, kGrey, 10);
        m.textured_quad(obj_x, 40, 100);
        as_world(m.prims(), 0, 4, 0);
        m.flat_quad(hud_x, 150, 16, 16, kRed, 300);
        m.rect(200, 180, 20, 20, kBlue);
        flush_pending_batches();
    }
};

TEST_F(GlFgReprojectScene, TheClassDebugViewPaintsWorldObjectHudAndStaticParts)
{
    setenv("PSX_RP_DEBUG", "2", 1);
    scene_pair(40, 100, false);
    ASSERT_EQ(reproject(0.5), 1);
    const GLuint t = s_fg_gen_hires.fbo;
    EXPECT_EQ(pixel(t, 150, 20), kDebugBlack) << "world";
    EXPECT_EQ(pixel(t, 56, 56), kDebugYellow) << "the object";
    EXPECT_EQ(pixel(t, 108, 158), kDebugMagenta) << "the moved HUD part";
    const u32 rect = pixel(t, 210, 190);
    EXPECT_EQ(rect & 0xFFFFu, 0xFFu) << "the static rectangle: red 1, green 0";
    EXPECT_NEAR(static_cast<int>(rect >> 16 & 0xFF), 128, 1) << "blue 0.5";
}

TEST_F(GlFgReprojectScene, TheGridDebugViewShowsTheWarpedCells)
{
    setenv("PSX_RP_DEBUG", "1", 1);
    scene_pair(40, 100, false);
    ASSERT_EQ(reproject(0.5), 1);
    // (fract(grid / 32), 0.5, 1): pixel (150, 20) shows the cell from grid position (146.5, 20.5),
    // the world having moved 4 px.
    const u32 world = pixel(s_fg_gen_hires.fbo, 150, 20);
    EXPECT_NEAR(static_cast<int>(world & 0xFF), 147, 2) << "red";
    EXPECT_NEAR(static_cast<int>(world >> 8 & 0xFF), 163, 2) << "green";
    EXPECT_NEAR(static_cast<int>(world >> 16 & 0xFF), 128, 1) << "blue 0.5";
    EXPECT_NE(rgb(pixel(s_fg_gen_hires.fbo, 210, 190)), rgb(world)) << "static pixels are not grid cells";
}

TEST_F(GlFgReprojectScene, TheCellsDroppedAreExactlyThoseWithACornerOnTheStaticRectangle)
{
    setenv("PSX_RP_DEBUG", "1", 1);
    scene_pair(40, 100, false);
    ASSERT_EQ(reproject(0.5), 1);
    // Corner (x, y) reads label texel (2x, 2y): the rectangle's texels [400, 440) x [360, 400) make
    // corners 200 to 219 across and 180 to 199 down static, so cells 199 to 219 and 179 to 199 are
    // dropped. The rest move 4 px right: cell x paints pixel x + 4, the composite puts the
    // rectangle back at 200 to 219, and pixels 220 to 223 of its rows keep the starting picture.
    struct Probe {
        int x, y;
        bool warped;
    };
    const Probe probes[] = {{199, 190, true},  {220, 190, false}, {223, 190, false}, {224, 190, true},
                            {222, 178, true},  {222, 179, false}, {222, 199, false}, {222, 200, true}};
    const u32 grey = pixel(s_hr_fbo, 150, 20);
    for (const Probe &p : probes) {
        const u32 c = pixel(s_fg_gen_hires.fbo, p.x, p.y);
        if (p.warped) {
            EXPECT_NE(c, grey) << p.x << ", " << p.y;
            EXPECT_NEAR(static_cast<int>(c >> 16 & 0xFF), 128, 1) << p.x << ", " << p.y << ": a grid cell's blue";
        } else {
            EXPECT_EQ(c, grey) << p.x << ", " << p.y;
        }
    }
}

TEST_F(GlFgReprojectScene, ACellOnAnObjectsEdgeIsFilledFromTheOlderPicture)
{
    struct Case {
        bool older;
        u32 rp_older;
    };
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.older ? "with the older picture" : "without it");
        scene_pair(40, 100, c.older);
        s_fg.count = GlFgCounters{};
        const u32 object = pixel(s_hr_fbo, 56, 56), grey = pixel(s_hr_fbo, 150, 20);
        ASSERT_NE(object, grey);
        ASSERT_EQ(reproject(0.5), 1);
        EXPECT_EQ(s_fg.count.rp_older, c.rp_older);
        // Where the object is in the newer picture, the older one shows the world behind it. The
        // cells at its right edge (71 to 72) and those the camera would carry there are dropped.
        EXPECT_EQ(pixel(s_fg_gen_hires.fbo, 56, 56), c.older ? grey : object);
        EXPECT_EQ(pixel(s_fg_gen_hires.fbo, 71, 56), c.older ? grey : object) << "its edge";
        rp_free();
        gl_fg_drop_surfaces();
        gl_renderer_shutdown();
    }
}

TEST_F(GlFgReprojectScene, HudPixelsShowThePreviousPictureUnlessSwitchedOff)
{
    struct Case {
        const char *no_prev;
        bool red;
    };
    for (const Case c : {Case{"0", false}, Case{"1", true}}) {
        SCOPED_TRACE(c.no_prev);
        setenv("PSX_RP_NOPREV", c.no_prev, 1);
        scene_pair(40, 100, true);
        ASSERT_EQ(reproject(0.75), 1);
        const u32 hud = pixel(s_fg_gen_hires.fbo, 108, 158);
        EXPECT_EQ(hud == pixel(s_hr_fbo, 108, 158), c.red) << "the newer frame's HUD pixel";
        rp_free();
        gl_fg_drop_surfaces();
        gl_renderer_shutdown();
    }
}

TEST_F(GlFgReprojectScene, AViewThatCouldNotBeCalibratedIsNotWarped)
{
    world_pair(100, true);
    for (u32 i = 0; i < 4; ++i)
        for (float &h : newer_->prims()[i].h) h = 0.0f;
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(s_fg.count.reprojected, 1u);
    EXPECT_EQ(red_columns(120), span(100, 116)) << "the stripe where the newer frame had it";
}

TEST_F(GlFgReprojectScene, LabelsAreDrawnOncePerGuestFrame)
{
    world_pair(100, true);
    ASSERT_EQ(gl_fg_surfaces_ready(0), 1);
    auto stripe = [] {
        fg_blit2(s_hr_fbo, s_fg_gen_hires.fbo, 0, 0, 0, 0, 320, 240);
        EXPECT_EQ(fg_reproject(&s_fg.lists[1], &s_fg.lists[0], s_fg_gen_hires.fbo, 0, 0, 320, 0.5, 0, 240, 1), 1);
        const std::vector<u32> row = read_rgba(s_fg_gen_hires.fbo, 0, 120, 320, 1);
        std::vector<int> out;
        for (int x = 0; x < 320; ++x)
            if ((row[static_cast<size_t>(x)] & 0xFFu) > 0xC0u) out.push_back(x);
        return out;
    };
    ASSERT_NEAR(stripe().front(), 104, 1);
    // Labels emptied behind its back: the next frame of the same guest frame reuses them and
    // warps nothing; a new guest frame draws them again.
    gl_bind_fb(GL_FRAMEBUFFER, s_rp.labels[0].fbo);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ClearColor(0, 0, 0, 0);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(stripe(), span(100, 116));
    s_fg.real_presented.fetch_add(1);
    EXPECT_NEAR(stripe().front(), 104, 1);
}

TEST_F(GlFgReprojectScene, ObjectsOnlyReplayDrawsTheMovingObjectAndTheHudAtTheirMovedPlaces)
{
    scene_pair(40, 100, false);
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(s_fg.count.reprojected, 1u);
    // The object half way to where it was (58 px right of the newer place, so 29 px: 69 to 100);
    // the HUD quad half way (5 px left). Its newer place keeps the newer picture (no older one).
    const GLuint g = s_fg_gen_hires.fbo;
    const u32 object = pixel(s_hr_fbo, 56, 56);
    EXPECT_EQ(pixel(g, 85, 56), object);
    EXPECT_EQ(pixel(g, 100, 56), object);
    EXPECT_NE(pixel(g, 101, 56), object);
    EXPECT_EQ(rgb(pixel(g, 95, 158)), rgb(pixel(s_hr_fbo, 100, 158))) << "HUD red at its moved place";
}

TEST_F(GlFgReprojectScene, TheGlStateComesBackTheSameAfterAWarpAndAfterAFallback)
{
    scene_pair(40, 100, false);
    for (int captured = 1; captured >= 0; --captured) {
        SCOPED_TRACE(captured ? "warped" : "fell back");
        if (!captured) gl_fg_drop_scenes();
        g_gl.Viewport(3, 4, 50, 60);
        g_gl.Scissor(5, 6, 70, 80);
        g_gl.Enable(GL_SCISSOR_TEST);
        g_gl.Enable(GL_BLEND);
        g_gl.Disable(GL_STENCIL_TEST);
        g_gl.UseProgram(0);
        EXPECT_EQ(reproject(0.5), captured);
        GLint vp[4], sc[4], program = -1;
        g_gl.GetIntegerv(GL_VIEWPORT, vp);
        g_gl.GetIntegerv(GL_SCISSOR_BOX, sc);
        g_gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{3, 4, 50, 60}));
        EXPECT_EQ(std::vector<GLint>(sc, sc + 4), (std::vector<GLint>{5, 6, 70, 80}));
        EXPECT_EQ(g_gl.IsEnabled(GL_SCISSOR_TEST), GL_TRUE);
        EXPECT_EQ(g_gl.IsEnabled(GL_BLEND), GL_TRUE);
        EXPECT_EQ(g_gl.IsEnabled(GL_STENCIL_TEST), GL_FALSE);
        EXPECT_EQ(program, 0);
    }
    EXPECT_EQ(s_fg.count.reprojected, 1u);
    EXPECT_EQ(s_fg.count.reproject_fallback, 1u);
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlFgReprojectScene, ThePictureNearerInTimeGoesFirstAndTheOtherOnlyFillsItsHoles)
{
    struct Case {
        double f;
        bool older_world;
    };
    for (const Case c : {Case{0.75, false}, Case{0.25, true}}) {
        SCOPED_TRACE(c.f);
        scene_pair(40, 100, true);
        paint_older_picture();
        const u32 grey = pixel(s_hr_fbo, 150, 20);
        ASSERT_EQ(reproject(c.f), 1);
        EXPECT_EQ(pixel(s_fg_gen_hires.fbo, 150, 20), c.older_world ? kDebugMagenta : grey) << "world";
        EXPECT_EQ(pixel(s_fg_gen_hires.fbo, 56, 56), kDebugMagenta) << "the newer object's place, filled";
        rp_free();
        gl_fg_drop_surfaces();
        gl_renderer_shutdown();
    }
}

TEST_F(GlFgReprojectScene, ANewSourceLabelBufferDiscardsThreeCostSamples)
{
    scene_pair(40, 100, false);
    ASSERT_EQ(rp_resources(), 1);
    s_fg.cost.cold_left = 0;
    ASSERT_EQ(reproject(0.5), 1);
    EXPECT_EQ(s_fg.cost.cold_left, 3);
    s_fg.cost.cold_left = 0;
    s_fg.real_presented.fetch_add(1);
    ASSERT_EQ(reproject(0.5), 1);
    EXPECT_EQ(s_fg.cost.cold_left, 0) << "labels redrawn into the same buffer";
}

TEST_F(GlFgReprojectScene, ALabelArrayThatCannotGrowIsAFallback)
{
    scene_pair(40, 100, false);
    ASSERT_EQ(rp_resources(), 1);
    s_fail_alloc = true;
    const int answer = reproject(0.5);
    s_fail_alloc = false;
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(s_fg.count.reproject_fallback, 1u);
    EXPECT_EQ(reproject(0.5), 1) << "the next frame has room again";
}

TEST_F(GlFgReprojectScene, OlderLabelsThatCannotGrowLoseOnlyTheOlderPicture)
{
    scene_pair(40, 100, true);
    paint_older_picture();
    const u32 grey = pixel(s_hr_fbo, 150, 20);
    // At the newer frame's own time only the source labels are drawn; the same guest frame's next
    // generated frame reuses them, so only the older list's labels need room.
    ASSERT_EQ(reproject(0.9995), 1);
    s_fail_alloc = true;
    const int answer = reproject(0.25);
    s_fail_alloc = false;
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(s_fg.count.reproject_fallback, 0u);
    EXPECT_EQ(s_fg.count.rp_older, 0u);
    EXPECT_EQ(pixel(s_fg_gen_hires.fbo, 150, 20), grey) << "the world warped from the newer picture";
    s_fg.real_presented.fetch_add(1);
    ASSERT_EQ(reproject(0.25), 1);
    EXPECT_EQ(s_fg.count.rp_older, 1u) << "the next guest frame has room again";
    EXPECT_EQ(pixel(s_fg_gen_hires.fbo, 150, 20), kDebugMagenta);
    EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlFgReprojectScene, PlacementsThatDoNotCoverTheSourceAreAFallback)
{
    scene_pair(40, 100, false);
    s_fg.places_cap = 3;
    EXPECT_EQ(reproject(0.5), 0);
    EXPECT_EQ(s_fg.count.reproject_fallback, 1u);
}

TEST_F(GlFgReproject, AWidePictureIsWarpedInItsWidescreenSurfaceAndPresentedFromIt)
{
    start(640, 360);
    gl_renderer_set_display_aspect(16, 9);
    GL_BACKEND.wide_configure(432, 56);
    GL_BACKEND.wide_set_target(0);
    ASSERT_NE(g_gl_wide_cur, 0u);
    older_.reset(new Maker(false));
    newer_.reset(new Maker(true));
    for (Maker *m : {older_.get(), newer_.get()}) {
        m->area(0, 0, 319, 239);
        m->keep_state();
        m->flat_quad(0, 0, 320, 240, kGrey, 10);
        m->flat_quad(m == older_.get() ? 108 : 100, 0, 16, 240, kRed, 20);
        flush_pending_batches();
    }
    as_world(older_->prims(), 0, 4, 0);
    as_world(newer_->prims(), 0, 4, 0);
    older_->into(s_fg.lists[0], 0, 0, 320, 240);
    newer_->into(s_fg.lists[1], 0, 0, 320, 240);
    for (FgList *l : {&s_fg.lists[0], &s_fg.lists[1]}) {
        l->wide = 1;
        l->wide_width = g_gl_wide_w;
        l->wide_offset = g_gl_wide_off;
    }
    camera_moved(-8.0f);
    give_places(4);
    for (u32 i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) {
            const FgPrim &p = s_fg.lists[1].prims.items[i];
            places_[3 * i + k] = FgVertPlace{1, 0, 1, {p.pos[3 * k] + 8.0f, p.pos[3 * k + 1], kDepth}};
        }
    hiw_flush_tail(); // the widescreen drawing queued behind the canvas, as a real present has it done
    gl_fg_copy_scene(1);
    auto red_in_window = [] {
        std::vector<int> out;
        const size_t row = static_cast<size_t>(359 - 180) * 640;
        for (int x = 0; x < 640; ++x) {
            const u32 c = s_swapped.window[row + static_cast<size_t>(x)];
            if ((c & 0xFFu) > 0xC0u && (c >> 8 & 0xFFu) < 0x40u) out.push_back(x);
        }
        return out;
    };
    s_fg_cfg.reproject.store(1);
    fg_generate_timed(0.5);
    ASSERT_EQ(s_swapped.swaps, 1);
    EXPECT_EQ(s_fg.count.reprojected, 1u);
    const std::vector<int> warped = red_in_window();
    gl_renderer_present_wide_fbo(0, 0, 240, 0);
    ASSERT_EQ(s_swapped.swaps, 2);
    const std::vector<int> real = red_in_window();
    ASSERT_FALSE(warped.empty());
    ASSERT_FALSE(real.empty());
    // The stripe 4 widescreen pixels on from the real frame, one being 640 / 432 window pixels.
    const double moved = 4.0 * 640.0 / 432.0;
    EXPECT_NEAR(warped.front() - real.front(), moved, 1.5);
    EXPECT_NEAR(warped.back() - real.back(), moved, 1.5);
    GL_BACKEND.wide_configure(0, 0);
}

// ---- The whole path: guest frames with GTE sources through the executor, presents and ticks ----

namespace {

constexpr s32 kBufferA = 0, kBufferB = 240;   // the two display buffers' rows
constexpr float kViewDepth = 1000.0f;         // every corner's view-space depth, and the GTE's H
constexpr float kPanStep = 8.0f;              // the camera's move per guest frame, in view units
constexpr double kVblankNs = 1e9 / 59.94;
constexpr int kSquares = 12, kSquareSide = 16, kTrackRow = 108;
constexpr u16 kSquareColour = 0x03E0;

// Where the tracked square's left edge was on the tracked row of a swapped picture (-1: not found).
int tracked_edge(const Swapped &sw)
{
    if (sw.w != 320 || sw.h != 240) return -1;
    const size_t row = static_cast<size_t>(239 - kTrackRow) * 320;
    for (int x = 0; x < 320; ++x) {
        const u32 c = sw.window[row + static_cast<size_t>(x)];
        if ((c >> 8 & 0xFFu) > 0xC0u && (c & 0xFFu) < 0x40u && (c >> 16 & 0xFFu) < 0x40u) return x;
    }
    return -1;
}

} // namespace

// A double-buffered guest flipping every second VBlank (30 Hz) whose camera pans: squares drawn as
// flat triangles whose vertices come out of the GTE (a source record before each triangle, as the
// geometry side sends them), a background rectangle, and the two buffers presented in turn at
// 59.94 Hz on a 120 Hz display. Everything goes through the render thread's executor and frame
// generation's own clock, so the camera fit, the plan and the placement are the program's.
class GlFgPipeline : public GlFgGenerate {
protected:
    void SetUp() override
    {
        GlFgGenerate::SetUp();
        if (IsSkipped()) return;
        start(320, 240);
        fresh();
    }
    // Frame generation as a renderer that has just switched it on: no lists, buffers, flips or plan.
    static void fresh()
    {
        s_fg.count = GlFgCounters{};
        s_fg.buffer_count = 0;
        s_fg.vblanks = 0;
        s_fg.pending = 0;
        s_fg.due_ns = 0;
        s_fg.cur = 0, s_fg.newer = -1, s_fg.older = -1;
        s_fg.breaker_method = -1;
        fg_invalidate();
        s_fg_cfg.on.store(1);
        s_fg_cfg.force.store(1);
        gl_renderer_frame_gen_configure(120.0, 59.94);
        s_swaps.clear();
        s_keep_swaps = true;
    }
    // The scene copies, reprojection's resources, the fit and the counts go with the case.
    void TearDown() override
    {
        s_keep_swaps = false;
        s_swaps.clear();
        s_fg_cfg.on.store(0);
        if (s_ctx) {
            gl_fg_drop_scenes();
            rp_free();
        }
        s_fg.fit = FgCamFit{};
        s_fg.source_older = 0;
        s_fg.count = GlFgCounters{};
        // The kept real frame was grown by frame generation itself: a later case starts with none.
        std::free(s_fg.kept);
        s_fg.kept = nullptr;
        s_fg.kept_cap = 0;
        GlFgGenerate::TearDown();
    }
    static void exec(u16 op, const void *payload, u32 bytes)
    {
        RtCmdHeader h{};
        h.op = op;
        h.payload_size = bytes;
        gl_rth_exec(nullptr, &h, payload);
    }
    static void exec(u16 op, const std::vector<s32> &w) { exec(op, w.data(), static_cast<u32>(w.size() * 4)); }
    // A flat triangle whose corners the GTE projected from view-space (x, y, depth) with ids.
    static void gte_triangle(const float vx[3], const float vy[3], const u32 id[3], s32 y0,
                             u16 colour = kSquareColour)
    {
        FgSourceRecord src{};
        s32 sx[3], sy[3];
        for (int i = 0; i < 3; ++i) {
            sx[i] = static_cast<s32>(std::lround(vx[i] * kViewDepth / kViewDepth + 160.0f));
            sy[i] = static_cast<s32>(std::lround(vy[i] * kViewDepth / kViewDepth + 120.0f)) + y0;
            src.id[i] = id[i];
            src.xy[2 * i] = sx[i];
            src.xy[2 * i + 1] = sy[i];
            src.pos[3 * i] = static_cast<s32>(vx[i]);
            src.pos[3 * i + 1] = static_cast<s32>(vy[i]);
            src.pos[3 * i + 2] = static_cast<s32>(kViewDepth);
            src.h[i] = static_cast<s32>(kViewDepth);
        }
        exec(RTH_OP_INTERPOLATION_SOURCE, &src, sizeof src);
        exec(RTH_OP_DRAW_FLAT_TRIANGLE, {sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], colour});
    }
    // Guest frame `frame` drawn into the buffer at row y0: the camera has moved frame pan steps to
    // the right, so the world's squares sit that much further left.
    static void draw_frame(int frame, s32 y0)
    {
        exec(RTH_OP_SET_DRAW_AREA, {0, y0, 319, y0 + 239});
        exec(RTH_OP_DRAW_FLAT_RECT, {0, y0, 320, 240, static_cast<s32>(kGrey)});
        const float cam = kPanStep * static_cast<float>(frame);
        {
            // The world behind the squares: two triangles as wide as the pan ever needs.
            const float x0 = -200.0f - cam, x1 = 200.0f - cam, yt = -150.0f, yb = 150.0f;
            const float ax[3] = {x0, x1, x0}, ay[3] = {yt, yt, yb};
            const float bx[3] = {x1, x0, x1}, by[3] = {yt, yb, yb};
            const u32 aid[3] = {900, 901, 902}, bid[3] = {901, 902, 903};
            gte_triangle(ax, ay, aid, y0, kBlue);
            gte_triangle(bx, by, bid, y0, kBlue);
        }
        for (int s = 0; s < kSquares; ++s) {
            const float x0 = -40.0f + 48.0f * static_cast<float>(s % 4) - cam;
            const float y0v = -60.0f + 48.0f * static_cast<float>(s / 4);
            const float x1 = x0 + kSquareSide, y1 = y0v + kSquareSide;
            const u32 id = 1000u + 4u * static_cast<u32>(s);
            const float ax[3] = {x0, x1, x0}, ay[3] = {y0v, y0v, y1};
            const float bx[3] = {x1, x0, x1}, by[3] = {y0v, y1, y1};
            const u32 aid[3] = {id, id + 1, id + 2}, bid[3] = {id + 1, id + 2, id + 3};
            gte_triangle(ax, ay, aid, y0);
            gte_triangle(bx, by, bid, y0);
        }
    }
    static void present(s32 y0)
    {
        std::vector<u32> p(RTH_PH_WORDS, 0);
        const s32 args[6] = {0, y0, 320, 240, 0, 0};
        for (int i = 0; i < 6; ++i) p[RTH_PH_ARGS + i] = static_cast<u32>(args[i]);
        exec(RTH_OP_PRESENT_VRAM, p.data(), static_cast<u32>(p.size() * 4));
    }
    // The render thread's ticks due before `until`, each at its due time.
    static void tick_until(u64 until)
    {
        u64 due = s_fg.pending ? s_fg.due_ns : 0;
        while (due != 0 && due < until) {
            s_clock = due;
            due = fg_tick(nullptr, due);
        }
    }
    // vblanks VBlanks of a guest that shows a new frame every `every` of them and draws the next
    // one into the other buffer right after it flipped, while generated frames are still due.
    static void run(int vblanks, int every)
    {
        const u64 t_start = s_clock;
        int frame = 0;
        draw_frame(frame++, kBufferA);
        for (int v = 0; v < vblanks; ++v) {
            const u64 t = t_start + static_cast<u64>(kVblankNs * v);
            tick_until(t);
            s_clock = t;
            const bool b = (v / every) % 2 != 0;
            present(b ? kBufferB : kBufferA);
            exec(RTH_OP_FRAME_BOUNDARY, {0});
            if (v % every == 0) draw_frame(frame++, b ? kBufferA : kBufferB);
        }
        tick_until(t_start + static_cast<u64>(kVblankNs * (vblanks + 1)));
        exec(RTH_OP_FRAME_BOUNDARY, {0}); // the frame timer a draw opened is closed again
        EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
};

// Each generated present's edge lies strictly between the edges of the real presents around it,
// and the edges never step against the motion (leftwards).
void expect_between_real_presents(const std::vector<Swapped> &swaps)
{
    std::string trail; // "r<edge>" or "g<edge>" per swap, for the failure message
    for (const Swapped &sw : swaps) trail += (sw.generated_flag ? " g" : " r") + std::to_string(tracked_edge(sw));
    SCOPED_TRACE("swaps:" + trail);
    int last_real = -1, generated = 0;
    std::vector<std::pair<size_t, int>> since_real; // generated swaps since the last real one, with their edges
    for (size_t i = 0; i < swaps.size(); ++i) {
        const int edge = tracked_edge(swaps[i]);
        if (swaps[i].generated_flag) {
            since_real.emplace_back(i, edge);
            ++generated;
            continue;
        }
        int previous = last_real;
        for (const auto &[at, g] : since_real) {
            EXPECT_LT(g, previous) << "swap " << at << ": not moved on from the frame before it";
            EXPECT_GT(g, edge) << "swap " << at << ": moved past the real frame after it";
            previous = g;
        }
        since_real.clear();
        last_real = edge;
    }
    EXPECT_TRUE(since_real.empty()) << "the run ends with a real frame";
    EXPECT_GT(generated, 0);
}

// The Must-show of smooth motion at the renderer: with either method, every generated present of
// a 30 Hz pan at 120 Hz (three between two real frames) shows the squares strictly between where
// the real frames around it show them, in the direction of the pan; so does the one generated
// present of a 60 Hz guest.
TEST_F(GlFgPipeline, GeneratedFramesOfAGtePanLieBetweenTheRealOnesInTheDirectionOfMotion)
{
    const struct {
        const char *name;
        int method, every, vblanks;
        u64 generated; // from the fourth guest frame on, slots - 1 per guest frame
    } cases[] = {
        {"re-rendering, 30 Hz guest", 0, 2, 16, 3 * 5},
        {"reprojection, 30 Hz guest", 1, 2, 16, 3 * 5},
        {"re-rendering, 60 Hz guest", 0, 1, 10, 1 * 7},
        {"reprojection, 60 Hz guest", 1, 1, 10, 1 * 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        s_fg_cfg.reproject.store(c.method);
        const u64 before = s_fg.gen_presented.load();
        run(c.vblanks, c.every);
        EXPECT_EQ(s_fg.fit.verdict, 1);
        EXPECT_EQ(s_fg.fit.view[0].inliers, 52u) << "every corner of the squares and the world";
        EXPECT_NEAR(s_fg.fit.view[0].t[0], -kPanStep, 1e-3);
        EXPECT_EQ(s_fg.source_older, 0);
        EXPECT_EQ(s_fg.gen_presented.load() - before, c.generated) << s_fg.no_plan_reason;
        EXPECT_EQ(s_fg.count.reprojected > 0, c.method == 1);
        expect_between_real_presents(s_swaps);
    }
}
