// The recording table of the OpenGL renderer on a live command ring whose executor only logs what
// it is handed (no GL): the record layouts, the primitive flags, the mirror, the widescreen state
// records, when calls run directly and under which name they take the render thread. The link
// wraps the 24-bit display question and the overlay services a present record asks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "geometry/ws_backdrop.h"
#include "geometry/ws_diagnostics.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_wide.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "gpu/gpu_sw_renderer.h"
#include "platform/standin_calls.h"

namespace {

// Answers for the wrapped services below are plain globals. SetUp puts back this one, the present
// request, the slide and the present counter, but not g_refuse_projected, so a case that sets that
// flag clears it itself.
int g_depth24 = 0;
int g_refuse_projected = 0; // the ring refuses the next projected-triangle record
int g_needs_present = 0;
float g_slide = 0.0f;
int g_present_done_calls = 0;

// One overlay image as a wrapped service reports it. The index in g_images is also the image's bit
// in a present record's mask: images 0 and 4 shown give 0x11.
struct TestImage {
    int shown = 0;
    std::vector<u32> pixels;
    int w = 0, h = 0;
};
TestImage g_images[RTH_PRESENT_IMAGES];

// Hands out a pointer into the global vector, so it holds only until that image is assigned again.
// The size is reported even when the image is not shown, which lets a case check that the recorder
// drops the size itself.
int answer_image(int index, const u32 **pixels, int *w, int *h)
{
    const TestImage &img = g_images[index];
    *pixels = img.pixels.empty() ? nullptr : img.pixels.data();
    *w = img.w;
    *h = img.h;
    return img.shown;
}

// A question the case has not answered counts as 0, so every widescreen answer is off unless a
// case switches it on.
int answered_int(const char *name)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : 0;
}

} // namespace

extern "C" {
int __wrap_gpu_display_is_depth24(void) { return g_depth24; }
// A projected-triangle record is small; a ring refusing it is steered by the case.
int __real_rth_record_projected_triangle(const double *, const double *, const double *, u32, s32, s32, int, int,
                                         int);
// Calls to the wrapped name land here and the __real_ name reaches the true recorder, so a case
// can force a refusal without having to fill the ring.
int __wrap_rth_record_projected_triangle(const double *v0, const double *v1, const double *v2, u32 page, s32 clut_x,
                                         s32 clut_y, int raw, int semi, int perspective)
{
    // Returning 0 is how the recorder reports a refusal; the caller must then draw directly on the
    // render thread.
    if (g_refuse_projected) return 0;
    return __real_rth_record_projected_triangle(v0, v1, v2, page, clut_x, clut_y, raw, semi, perspective);
}
// The role tag and the split viewport come from the widescreen machinery's tables; the cases pick them.
int __wrap_psx_ws_prim_is_tagged(void) { return answered_int("psx_ws_prim_is_tagged"); }
// So are the backdrop answers.
int __wrap_psx_ws_prim_in_backdrop(void) { return answered_int("psx_ws_prim_in_backdrop"); }
int __wrap_gpu_ws_nw_flat_backdrop_enabled(void) { return answered_int("gpu_ws_nw_flat_backdrop_enabled"); }
int __wrap_gpu_ws_background_requires_full_composite(void)
{
    // Passed on unnormalised on purpose: a case answers 5 here and expects the state record to
    // hold 1.
    return answered_int("gpu_ws_background_requires_full_composite");
}
int __wrap_gpu_ws_netplay_local_viewport_width(void) { return answered_int("gpu_ws_netplay_local_viewport_width"); }
int __wrap_host_osd_needs_present(void) { return g_needs_present; }
// Counts the calls so that a case can tell a recorded present (one call) from a refused one
// (none).
int __wrap_host_osd_present_done(void) { return ++g_present_done_calls; }
float __wrap_psx_rewind_slide(void) { return g_slide; }
int __wrap_host_osd_image(const u32 **p, int *w, int *h) { return answer_image(0, p, w, h); }
int __wrap_host_osd_volume_image(const u32 **p, int *w, int *h) { return answer_image(1, p, w, h); }
int __wrap_psx_rewind_overlay_image(const u32 **p, int *w, int *h) { return answer_image(2, p, w, h); }
int __wrap_psx_host_menu_overlay_image(const u32 **p, int *w, int *h) { return answer_image(3, p, w, h); }
int __wrap_host_osd_rec_image(const u32 **p, int *w, int *h) { return answer_image(4, p, w, h); }
void __wrap_gpu_hd_textures_track_upload(int x, int y, int w, int h)
{
    // The arguments are logged as text such as [1,2,3,4]/4, the form the HD-texture case compares.
    standin_record("track_upload", standin_ints(std::vector<s32>{x, y, w, h}.data(), 4));
}
void __wrap_gpu_hd_textures_begin_upload(int x, int y, int w, int h)
{
    standin_record("begin_upload", standin_ints(std::vector<s32>{x, y, w, h}.data(), 4));
}
void __wrap_gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    // The source corner is logged before the destination, whereas hd_texture_note takes the
    // destination rectangle first. A note of 1,2,3,4,5,6 therefore has to show up as 5,6,1,2,3,4.
    standin_record("begin_copy", standin_ints(std::vector<s32>{sx, sy, dx, dy, w, h}.data(), 6));
}
void __wrap_gpu_hd_textures_end_copy(void) { standin_record("end_copy", ""); }
void __wrap_gpu_hd_textures_invalidate(int x, int y, int w, int h)
{
    standin_record("invalidate", standin_ints(std::vector<s32>{x, y, w, h}.data(), 4));
}
}

namespace {

constexpr u64 kBigRing = 32ull << 20;
// Half of this ring is 524,288 bytes, the bound the oversize cases work against: an upload of 257
// full rows is over it and one of 255 rows is under it.
constexpr u64 kSmallRing = 1ull << 20;
constexpr size_t kVramWords = static_cast<size_t>(GL_VRAM_W) * GL_VRAM_H;

// A deep copy of one executed record, so the cases can look at it after the ring has moved on.
struct Logged {
    u16 op = 0;
    u16 flags = 0;
    u32 payload_size = 0;
    std::vector<u8> payload;

    // Copies the bytes out instead of casting the pointer, since the payload is a byte buffer.
    // There is no range check, so i must stay below payload.size() / 4.
    u32 word(size_t i) const
    {
        u32 w = 0;
        std::memcpy(&w, payload.data() + 4 * i, 4);
        return w;
    }
    // Trailing bytes that do not fill a word are dropped, so a check on the exact length has to
    // use payload_size.
    std::vector<u32> words() const
    {
        std::vector<u32> out(payload.size() / 4);
        for (size_t i = 0; i < out.size(); ++i) out[i] = word(i);
        return out;
    }
};

// Guards g_log, which the ring's executor appends to while the test thread clears and copies it.
std::mutex g_log_mutex;
std::vector<Logged> g_log;

// The ring's executor. It performs nothing, so a recorded call never changes the software renderer
// or the GL state; whatever a case sees change must come from the mirror or from a direct call.
void log_record(void *, const RtCmdHeader *header, const void *payload)
{
    Logged entry;
    entry.op = header->op;
    entry.flags = header->flags;
    entry.payload_size = header->payload_size;
    const u8 *bytes = static_cast<const u8 *>(payload);
    entry.payload.assign(bytes, bytes + header->payload_size);
    // Taken only once the entry is complete, so the payload copy runs outside the lock.
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.push_back(std::move(entry));
}

// The ring wants a context callback, but with an executor that only logs there is no context to
// make current.
void no_context(void *, s32) {}

// The bit pattern a float has inside a record, for example 0x3F000000 for 0.5f. Comparing patterns
// keeps the golden rows plain word lists.
u32 bits(float f)
{
    u32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The ring runs with the logging executor; the CPU copy is a buffer of the fixture's, the public
// copy of the render thread the same buffer, and the GL pipeline absent unless a case says so.
class RecordingTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The requested scale is a global that outlives the case. It is kept here and put back in
        // TearDown, so that a case asking for another scale does not affect the next one.
        saved_req_scale_ = s_req_scale;
        vram_.assign(kVramWords, 0);
        // The direct table is set up before the ring starts, so the software renderer and the
        // public copy already share vram_ when the first call arrives.
        GL_BACKEND.init(vram_.data());
        s_rth_vram_pub = vram_.data();
        standin_calls_reset();
        g_depth24 = 0;
        g_needs_present = 0;
        g_slide = 0.0f;
        g_present_done_calls = 0;
        for (TestImage &img : g_images) img = TestImage{};
        start(kBigRing);
    }

    void TearDown() override
    {
        // The ring stops before any of the globals below change, so no record is still running
        // against them and the last two calls go straight to the direct table.
        rt_stop();
        s_raster_ok = 0;
        s_ctx = nullptr;
        s_gl_max_dim = 0;
        s_alloc_scale = 0;
        s_ws_ablate = 0;
        s_hd_native_authority = s_hd_authority_pending = s_rth_a0_open = 0;
        s_rth_vram_pub = s_rth_vram_priv = nullptr;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 0;
        rth_mirror_reset(1);
        standin_calls_reset();
        s_req_scale = saved_req_scale_;
        GL_BACKEND.set_texture_filter(0);
        // vram_ dies with the fixture, so the renderer must not keep pointing at it.
        GL_BACKEND.init(nullptr);
    }

    // Starts a ring of the given size with an empty log and a fresh mirror at scale 1. A case that
    // wants another size calls rt_stop first. The assertion inside leaves only this helper when it
    // fails, not the case that called it.
    void start(u64 ring_bytes)
    {
        RtConfig config{};
        config.ring_bytes = ring_bytes;
        config.max_frames_ahead = 8;
        config.exec = log_record;
        config.context = no_context;
        ASSERT_EQ(rt_start(&config), 1);
        rth_mirror_reset(1);
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_log.clear();
    }

    // Waits until the ring has run everything recorded so far, then returns a copy of the log. The
    // log is not emptied, so a second call in the same case returns the earlier records again
    // along with the new ones.
    static std::vector<Logged> executed()
    {
        rt_drain();
        std::lock_guard<std::mutex> lock(g_log_mutex);
        return g_log;
    }

    // The name under which the render thread was last taken, or an empty string when there has
    // been no acquire.
    static std::string newest_acquire()
    {
        RtAcquireEvent event{};
        return rt_acquire_events(&event, 1) == 1 ? event.name : "";
    }

    static int acquires()
    {
        RtStats stats{};
        rt_get_stats(&stats);
        return static_cast<int>(stats.acquires);
    }

    // A wide surface as the mirror knows it, recorded with rasterisation on.
    static void configure_wide(int width, int offset)
    {
        // This has to come first: without rasterisation wide_configure still records the call but
        // leaves the mirrored width at 0, and none of the wide rules would apply.
        s_raster_ok = 1;
        GL_RT_BACKEND.wide_configure(width, offset);
    }

    std::vector<u16> vram_;
    s32 saved_req_scale_ = 1;
};

// ---- Golden layouts ----

struct GoldenRow {
    const char *name;
    // Runs after golden_rows has returned, so it must not refer to that function's local
    // variables.
    std::function<void()> call;
    u16 op;
    u32 payload_bytes;
    // Left empty for the projected triangle, whose 24 doubles and six trailing words are compared
    // in a case of their own.
    std::vector<u32> words; // the payload's leading words
};

// The 24 values count up from 1 through all three vertices, so a swapped or missing one shows at
// once.
const double kV0[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const double kV1[8] = {9, 10, 11, 12, 13, 14, 15, 16};
const double kV2[8] = {17, 18, 19, 20, 21, 22, 23, 24};
// Also numbered straight through, because the interpolation record reorders them: the three
// hashes, then x and y interleaved as 16,19,17,20,18,21, then the nine coordinates and the three
// distances. That makes 21 words, or 84 bytes.
const s32 kHash[3] = {1, 2, 3}, kXyz[9] = {4, 5, 6, 7, 8, 9, 10, 11, 12}, kDist[3] = {13, 14, 15},
          kXs[3] = {16, 17, 18}, kYs[3] = {19, 20, 21};
// Two pixels share a word with the first in the low half: 0x1111 and 0x2222 are expected as
// 0x22221111.
const u16 kPixels[6] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x8001};
// A global, so its address holds for the whole run. The peek record stores that address as two
// words, the low one first.
u16 g_peek_target[4];

std::vector<GoldenRow> golden_rows()
{
    // The table is a global, so closures that capture t by reference stay valid after the return.
    // The argument arrays and info are locals, which is why the closures using them capture by
    // copy.
    const GpuBackendOps &t = GL_RT_BACKEND;
    const u64 peek = reinterpret_cast<uintptr_t>(g_peek_target);
    GpuDisplayInfo info{};
    info.display_x = 16;
    info.display_y = 240;
    info.width = 320;
    info.height = 224;
    // Must not turn up in the record: the internal-scale row lists the scale, a flag and the
    // display's x, y, width and height, and no 999. The flag is passed as 7 and recorded as 1.
    info.screen_height = 999;
    // A present record has 22 words, or 88 bytes: 13 for the overlays and the slide, eight
    // argument slots, and the argument count last. Six arguments fill words 13 to 18 and leave 19
    // and 20 at zero; the four wide ones leave four slots at zero.
    const s32 vram_args[6] = {0, 8, 320, 240, 1, 0};
    const s32 wide_args[4] = {512, 0, 240, 1};
    return {
        {"set_semi_transparency", [&] { t.set_semi_transparency(1, 7); }, 1, 8, {1, 7}},
        {"set_mask_bits", [&] { t.set_mask_bits(1, 0); }, 2, 8, {1, 0}},
        {"set_texture_window", [&] { t.set_texture_window(0xABCDEu); }, 3, 4, {0xABCDEu}},
        {"set_color_modulation", [&] { t.set_color_modulation(128, 64, 32, 1); }, 4, 16, {128, 64, 32, 1}},
        {"set_precise_triangle", [&] { t.set_precise_triangle(1, -65536, 2, 3, 4, 5, 6); }, 5, 28,
         {1, 0xFFFF0000u, 2, 3, 4, 5, 6}},
        {"set_perspective_triangle", [&] { t.set_perspective_triangle(1, 0.5f, 1.0f, 2.0f); }, 6, 16,
         {1, bits(0.5f), bits(1.0f), bits(2.0f)}},
        {"fill_rect", [&] { t.fill_rect(1, 2, 3, 4, 0xFFFF); }, 7, 20, {1, 2, 3, 4, 0xFFFFu}},
        {"copy_rect", [&] { t.copy_rect(1, 2, 3, 4, 5, 6); }, 8, 24, {1, 2, 3, 4, 5, 6}},
        {"draw_flat_triangle", [&] { t.draw_flat_triangle(-1, 2, 3, 4, 5, 6, 0x8000); }, 9, 28,
         {0xFFFFFFFFu, 2, 3, 4, 5, 6, 0x8000u}},
        {"draw_gouraud_triangle", [&] { t.draw_gouraud_triangle(1, 2, 0xFFFF, 4, 5, 6, 7, 8, 9); }, 10, 36,
         {1, 2, 0xFFFFu, 4, 5, 6, 7, 8, 9}},
        {"draw_textured_triangle",
         [&] { t.draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFF0, 0x1FF, 0x8012); }, 11, 60,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFFF0u, 0x1FFu, 0x8012u}},
        {"draw_shaded_textured_triangle",
         [&] {
             // Nineteen arguments become nineteen words in the same order, 76 bytes. The 16-bit
             // colour 0xFFFF has to arrive zero-extended, not as 0xFFFFFFFF.
             t.draw_shaded_textured_triangle(1, 2, 3, 4, 0xAABBCC, 5, 6, 7, 8, 0x112233, 9, 10, 11, 12, 0x445566,
                                             0xFFFF, 0x1FF, 0x8012, 1);
         },
         12, 76,
         {1, 2, 3, 4, 0xAABBCCu, 5, 6, 7, 8, 0x112233u, 9, 10, 11, 12, 0x445566u, 0xFFFFu, 0x1FFu, 0x8012u, 1}},
        {"draw_flat_rect", [&] { t.draw_flat_rect(1, 2, 3, 4, 0xFFFF); }, 13, 20, {1, 2, 3, 4, 0xFFFFu}},
        {"draw_textured_rect", [&] { t.draw_textured_rect(1, 2, 3, 4, 5, 6, 0xFFFF, 7, 8); }, 14, 36,
         {1, 2, 3, 4, 5, 6, 0xFFFFu, 7, 8}},
        {"draw_textured_rect_scaled", [&] { t.draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFF, 11); },
         15, 44, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFFu, 11}},
        {"draw_line", [&] { t.draw_line(1, 2, 3, 4, 0xFFFF); }, 16, 20, {1, 2, 3, 4, 0xFFFFu}},
        {"draw_shaded_line", [&] { t.draw_shaded_line(1, 2, 0xFFFF, 4, 5, 6); }, 17, 24, {1, 2, 0xFFFFu, 4, 5, 6}},
        {"vram_write", [&] { t.vram_write(1023, 511, 0xFFFF); }, 18, 12, {1023, 511, 0xFFFFu}},
        {"vram_transfer_in", [&] { t.vram_transfer_in(10, 20, 3, 2, kPixels); }, 19, 16 + 2 * 3 * 2,
         {10, 20, 3, 2, 0x22221111u, 0x44443333u, 0x80015555u}},
        {"set_draw_area", [&] { t.set_draw_area(1, 2, 300, 200); }, 20, 16, {1, 2, 300, 200}},
        {"set_draw_offset", [&] { t.set_draw_offset(-3, 4); }, 21, 8, {0xFFFFFFFDu, 4}},
        {"wide_configure", [&] { t.wide_configure(0, 0); }, 22, 8, {0, 0}},
        {"wide_set_view", [&] { t.wide_set_view(1, 2, 3, 4); }, 23, 16, {1, 2, 3, 4}},
        {"wide_set_target", [&] { t.wide_set_target(640); }, 24, 4, {640}},
        {"wide_disable_target", [&] { t.wide_disable_target(); }, 25, 4, {0}},
        {"wide_clear", [&] { t.wide_clear(640, 2, 3, 0xFFFF); }, 26, 16, {640, 2, 3, 0xFFFFu}},
        {"wide_clear_margins", [&] { t.wide_clear_margins(640, 2, 3, 0xFFFF, 3); }, 27, 20,
         {640, 2, 3, 0xFFFFu, 3}},
        {"projected_triangle",
         [&] { rth_record_projected_triangle(kV0, kV1, kV2, 0x1801F, -1, 0x1FF, 1, -1, 1); }, 28, 216, {}},
        {"wide_triangle_recovery", [&] { rth_record_wide_triangle_recovery(1); }, 29, 4, {1}},
        {"interpolation_suspended", [&] { rth_record_interpolation_suspended(1); }, 30, 4, {1}},
        {"present_vram", [=] { rth_record_present(RTH_OP_PRESENT_VRAM, 6, vram_args); }, 31, 88,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 320, 240, 1, 0, 0, 0, 6}},
        {"present_wide", [=] { rth_record_present(RTH_OP_PRESENT_WIDE, 4, wide_args); }, 32, 88,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 512, 0, 240, 1, 0, 0, 0, 0, 4}},
        {"fbo_peek", [&] { rth_record_fbo_peek(4, 5, 2, 2, g_peek_target); }, 34, 24,
         {4, 5, 2, 2, static_cast<u32>(peek), static_cast<u32>(peek >> 32)}},
        {"internal_scale", [=] { rth_record_internal_scale(3, 7, &info); }, 36, 24, {3, 1, 16, 240, 320, 224}},
        {"frame_boundary", [&] { rth_record_frame_boundary(); }, 37, 4, {0}},
        {"interpolation_source", [&] { rth_record_fg_source(kHash, kXyz, kDist, kXs, kYs); }, 38, 84,
         {1, 2, 3, 16, 19, 17, 20, 18, 21, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"set_depth_triangle", [&] { t.set_depth_triangle(1, 0.25f, 0.5f, 0.75f); }, 39, 16,
         {1, bits(0.25f), bits(0.5f), bits(0.75f)}},
        {"hd_texture_note", [&] { t.hd_texture_note(3, 1, 2, 3, 4, 5, -6); }, 40, 28,
         {3, 1, 2, 3, 4, 5, 0xFFFFFFFAu}},
        {"set_dither", [&] { t.set_dither(5); }, 41, 4, {1}},
        {"wide_feedback_rect", [&] { t.wide_feedback_rect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1); }, 42, 48,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFFFFFFFFu}},
    };
}

TEST_F(RecordingTable, AWideTriangleRecoveryIsRecordedNotCounted)
{
    // The counter is global and is not reset between cases, so only its change means anything.
    const u64 before = s_wide_triangle_recovery_count;
    gl_renderer_note_wide_triangle_recovery(1);
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, RTH_OP_WIDE_TRIANGLE_RECOVERY);
    EXPECT_EQ(log[0].word(0), 1u);
    EXPECT_EQ(s_wide_triangle_recovery_count, before) << "the executor counts it when it runs the record";
}

// Runs the rows one at a time with an emptied log, so each must yield exactly one record. These
// layouts are a contract between the recorder and the executor: whoever changes one here has to
// change both sides.
TEST_F(RecordingTable, EveryOpHasItsGoldenLayout)
{
    std::vector<int> ops_seen;
    for (const GoldenRow &row : golden_rows()) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> lock(g_log_mutex);
            g_log.clear();
        }
        row.call();
        const std::vector<Logged> log = executed();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].op, row.op);
        EXPECT_EQ(log[0].payload_size, row.payload_bytes);
        EXPECT_EQ(log[0].flags, 0) << "no wide surface: primitives carry no flags either";
        const std::vector<u32> words = log[0].words();
        ASSERT_GE(words.size(), row.words.size());
        // Compares only as many words as the row lists; the payload size checked above catches
        // extra or missing words at the end.
        EXPECT_EQ(std::vector<u32>(words.begin(), words.begin() + row.words.size()), row.words);
        ops_seen.push_back(row.op);
    }
    // The rows must cover the op numbers in ascending order up to RTH_OP_LAST, so a new op without
    // a row fails here. Number 35 has no row, and the widescreen state record is left out because
    // it is sent ahead of other records and has its own cases.
    std::vector<int> expected;
    for (int op = 1; op <= RTH_OP_LAST; ++op)
        if (op != 35 && op != RTH_OP_WIDESCREEN_STATE) expected.push_back(op);
    EXPECT_EQ(ops_seen, expected);
    EXPECT_EQ(acquires(), 0) << "recording never takes the render thread";
}

TEST_F(RecordingTable, ProjectedTriangleCarriesItsDoublesThenSixWords)
{
    rth_record_projected_triangle(kV0, kV1, kV2, 0x1801F, -1, 0x1FF, 1, -1, 1);
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    double v[24];
    std::memcpy(v, log[0].payload.data(), sizeof v);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(v[i], i + 1.0);
    const std::vector<u32> words = log[0].words();
    // The 24 doubles take 192 bytes, which is 48 words, so the integers start at word 48. The page
    // and clut_x keep only their low 16 bits (0x1801F becomes 0x801F, -1 becomes 0xFFFF), while
    // the semi-transparency value -1 stays a full signed word.
    const std::vector<u32> tail(words.begin() + 48, words.end());
    EXPECT_EQ(tail, (std::vector<u32>{0x801Fu, 0xFFFFu, 0x1FFu, 1, 0xFFFFFFFFu, 1}));
}

TEST_F(RecordingTable, ProjectedTriangleFromTheEmulationThreadIsRecorded)
{
    gl_renderer_draw_projected_triangle(kV0, kV1, kV2, 0x108, 16, 480, 0, 2, 1);
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, RTH_OP_PROJECTED_TRIANGLE);
    EXPECT_EQ(log[0].payload_size, 216u);
    const std::vector<u32> words = log[0].words();
    // The same layout as above, but reached through the renderer's public entry point: 48 words of
    // vertices, then the six integers unchanged because they are all in range.
    EXPECT_EQ(std::vector<u32>(words.begin() + 48, words.end()), (std::vector<u32>{0x108u, 16, 480, 0, 2, 1}));
    EXPECT_EQ(acquires(), 0);
}

TEST_F(RecordingTable, RefusedProjectedTriangleTakesTheThread)
{
    // Set for this one call and cleared straight after it, as SetUp does not reset it.
    g_refuse_projected = 1;
    gl_renderer_draw_projected_triangle(kV0, kV1, kV2, 0x108, 16, 480, 0, -1, 0);
    g_refuse_projected = 0;
    EXPECT_EQ(newest_acquire(), "projected_oversize");
    EXPECT_TRUE(rt_held());
    // The refused triangle leaves nothing behind in the ring; it was drawn while the thread was
    // held.
    EXPECT_TRUE(executed().empty());
}

// ---- Uploads ----

TEST_F(RecordingTable, UploadOfNoColumnsRecordsOnlyItsFourWords)
{
    // A zero width, or a negative height in the next call, means no pixel bytes at all. The record
    // is still sent with its four words, and the negative height must not turn into a huge size.
    GL_RT_BACKEND.vram_transfer_in(5, 6, 0, 9, kPixels);
    GL_RT_BACKEND.vram_transfer_in(5, 6, 9, -1, kPixels);
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].payload_size, 16u);
    EXPECT_EQ(log[0].words(), (std::vector<u32>{5, 6, 0, 9}));
    EXPECT_EQ(log[1].payload_size, 16u);
}

TEST_F(RecordingTable, WholeVramUploadFitsTheRendererRing)
{
    std::vector<u16> pixels(kVramWords);
    // A pattern that differs from pixel to pixel, cut to 16 bits, so that a shifted or truncated
    // copy fails the comparison below.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<u16>(i * 7);
    GL_RT_BACKEND.vram_transfer_in(0, 0, GL_VRAM_W, GL_VRAM_H, pixels.data());
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    // 1024 x 512 pixels of two bytes are 1,048,576 bytes, plus the 16 bytes of x, y, width and
    // height.
    EXPECT_EQ(log[0].payload_size, 1048592u);
    EXPECT_EQ(log[0].payload_size + 16u, 1048608u) << "the whole record with its header";
    EXPECT_EQ(std::memcmp(log[0].payload.data() + 16, pixels.data(), pixels.size() * 2), 0);
    EXPECT_EQ(acquires(), 0);
}

TEST_F(RecordingTable, UploadOverHalfTheRingTakesTheThreadAndUploadsDirectly)
{
    // The ring's size is fixed when it starts, so the fixture's large one has to be stopped before
    // a small one can replace it.
    rt_stop();
    start(kSmallRing);
    std::vector<u16> pixels(static_cast<size_t>(GL_VRAM_W) * 257, 0x1234);
    GL_RT_BACKEND.vram_transfer_in(0, 0, GL_VRAM_W, 257, pixels.data()); // 16 + 526,336 bytes
    EXPECT_EQ(newest_acquire(), "oversize_upload");
    EXPECT_TRUE(rt_held());
    EXPECT_EQ(sw_vram_read(0, 0), 0x1234) << "uploaded into the CPU copy at once";
    EXPECT_EQ(sw_vram_read(7, 256), 0x1234);
    RtStats stats{};
    rt_get_stats(&stats);
    EXPECT_EQ(stats.oversize_refusals, 1u);
    EXPECT_TRUE(executed().empty());

    // While the thread is held, calls run directly and nothing is recorded, so it has to be given
    // back before the smaller upload can show that it fits.
    rt_release();
    std::vector<u16> fits(static_cast<size_t>(GL_VRAM_W) * 255, 0x0042);
    GL_RT_BACKEND.vram_transfer_in(0, 0, GL_VRAM_W, 255, fits.data()); // 522,256 bytes: recorded
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, RTH_OP_VRAM_TRANSFER_IN);
    // Still the one acquire of the first upload: the second went through the ring.
    EXPECT_EQ(acquires(), 1);
}

// ---- Primitive flags ----

struct FlagCase {
    // One row of the classification: the widescreen state, the two answers given as text, and the
    // flags a primitive record must then carry. A wide_width of 0 means that no wide surface is
    // configured.
    const char *name;
    int wide_width;
    int stretch_on;
    int phase_mode;
    const char *backdrop;
    const char *tagged;
    u16 flags;
};

class PrimitiveFlags : public RecordingTable, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(PrimitiveFlags, FollowTheWidescreenClassification)
{
    const FlagCase &c = GetParam();
    if (c.wide_width > 0) configure_wide(c.wide_width, 64);
    g_ws_bd_stretch_on = c.stretch_on;
    g_ws_bd_phase_mode = c.phase_mode;
    standin_answer_set("psx_ws_prim_in_backdrop", c.backdrop);
    standin_answer_set("psx_ws_prim_is_tagged", c.tagged);
    {
        // The records of configure_wide may run before or after this clearing, as nothing has
        // waited for the ring. The filter further down therefore drops that op too, along with the
        // state record sent ahead of the first primitive.
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_log.clear();
    }
    GL_RT_BACKEND.draw_flat_rect(0, 0, 8, 8, 1);
    GL_RT_BACKEND.draw_textured_triangle(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0);
    GL_RT_BACKEND.fill_rect(0, 0, 8, 8, 1);
    std::vector<Logged> log = executed();
    std::erase_if(log, [](const Logged &r) { return r.op == RTH_OP_WIDESCREEN_STATE || r.op == RTH_OP_WIDE_CONFIGURE; });
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].flags, c.flags);
    EXPECT_EQ(log[1].flags, c.flags);
    EXPECT_EQ(log[2].flags, 0) << "fills are no primitives";
}

// Bit 0 is set once there is a wide surface and stretching is on. In phase mode the low two bits
// of the backdrop answer go into bits 2 and 3 and the tag is ignored: 2 gives 1 + 8 = 9, and 7
// keeps 3, giving 1 + 12 = 13. Outside phase mode the backdrop answer is ignored and a tag adds 2,
// giving 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrimitiveFlags,
    ::testing::Values(FlagCase{"no_wide_surface", 0, 1, 1, "2", "1", 0},
                      FlagCase{"stretching_off", 854, 0, 1, "2", "1", 0},
                      FlagCase{"phase_backdrop_2", 854, 1, 1, "2", "1", 9},
                      FlagCase{"phase_backdrop_7_keeps_low_bits", 854, 1, 1, "7", "0", 13},
                      FlagCase{"phase_not_backdrop", 854, 1, 1, "0", "1", 1},
                      FlagCase{"tagged", 854, 1, 0, "2", "1", 3},
                      FlagCase{"untagged", 854, 1, 0, "2", "0", 1}),
    [](const ::testing::TestParamInfo<FlagCase> &info) { return std::string(info.param.name); });

// ---- Widescreen state records ----

TEST_F(RecordingTable, FirstRecordWithAWideSurfaceSendsTheWidescreenState)
{
    // These three answers make up the state record in the order flat backdrop, viewport width,
    // full composite. The 5 is recorded as 1, so the words are 1, 427, 1.
    standin_answer_set("gpu_ws_nw_flat_backdrop_enabled", "1");
    standin_answer_set("gpu_ws_netplay_local_viewport_width", "427");
    standin_answer_set("gpu_ws_background_requires_full_composite", "5");
    GL_RT_BACKEND.set_draw_offset(1, 1); // no wide surface: nothing sent
    configure_wide(854, 107);            // the wide surface is mirrored once this is recorded
    GL_RT_BACKEND.set_draw_offset(2, 2);
    GL_RT_BACKEND.set_draw_offset(3, 3); // unchanged: nothing more
    standin_answer_set("gpu_ws_netplay_local_viewport_width", "0");
    GL_RT_BACKEND.set_draw_offset(4, 4);
    const std::vector<Logged> log = executed();
    std::vector<u16> ops;
    for (const Logged &r : log) ops.push_back(r.op);
    // The state record (33) goes just ahead of the record that needs it, and only when it differs
    // from the last one sent. It is missing before the configure record (22) because the mirror
    // has no width yet, and it comes back once the viewport width drops to 0.
    EXPECT_EQ(ops, (std::vector<u16>{21, 22, 33, 21, 21, 33, 21}));
    EXPECT_EQ(log[2].words(), (std::vector<u32>{1, 427, 1}));
    EXPECT_EQ(log[5].words(), (std::vector<u32>{1, 0, 1}));
}

TEST_F(RecordingTable, StateIsSentAgainAfterTheMirrorIsReset)
{
    configure_wide(854, 107);
    GL_RT_BACKEND.set_draw_offset(1, 1);
    // Forgets both the wide surface and the state last sent. The surface must be configured again
    // before a state is due, and the state then goes out although its values are the same.
    rth_mirror_reset(1);
    configure_wide(854, 107);
    GL_RT_BACKEND.set_draw_offset(1, 1);
    int sent = 0;
    for (const Logged &r : executed()) sent += r.op == RTH_OP_WIDESCREEN_STATE;
    EXPECT_EQ(sent, 2);
}

// ---- 24-bit displays ----

TEST_F(RecordingTable, TwentyFourBitDisplayTakesTheThreadOnceAndDrawsDirectly)
{
    // Recording is refused for as long as the display is 24-bit. The first question takes the
    // thread, and later calls find it already held, so they run directly without another acquire.
    g_depth24 = 1;
    EXPECT_EQ(rth_record_mode(), 0);
    EXPECT_EQ(newest_acquire(), "depth24");
    GL_RT_BACKEND.fill_rect(0, 0, 4, 1, 0x7FFF);
    GL_RT_BACKEND.draw_flat_rect(0, 1, 4, 1, 0x1F);
    GL_RT_BACKEND.vram_write(9, 9, 0x0ABC);
    EXPECT_EQ(rth_record_mode(), 0) << "held: still 0";
    EXPECT_EQ(acquires(), 1);
    EXPECT_TRUE(executed().empty());
    EXPECT_EQ(sw_vram_read(3, 0), 0x7FFF) << "the fill ran directly";
    EXPECT_EQ(sw_vram_read(9, 9), 0x0ABC);
    rt_release(); // the frame boundary
    EXPECT_EQ(rth_record_mode(), 0);
    EXPECT_EQ(acquires(), 2) << "the next frame takes it again";
}

// ---- Slots that never record ----

TEST_F(RecordingTable, NineSlotsTakeTheThreadUnderTheirNames)
{
    u32 pixels[64] = {};
    u16 words[16] = {};
    u8 dump[64] = {};
    int w = 0, h = 0;
    GpuDisplayInfo info{};
    const GpuBackendOps &t = GL_RT_BACKEND;
    // Each of these needs its result or its effect at once, so it cannot wait in the ring. The
    // first member is the name the acquire must be logged under, which is not always the slot's
    // own: set_texture_filter reports texture_filter.
    const std::vector<std::pair<const char *, std::function<void()>>> slots = {
        {"set_scale", [&] { t.set_scale(4); }},
        {"texture_filter", [&] { t.set_texture_filter(2); }},
        {"render_display", [&] { t.render_display(pixels, 16, 0, 0, 4, 4); }},
        {"render_display_hires", [&] { t.render_display_hires(pixels, 16, 0, 0, 4, 4); }},
        {"vram_read", [&] { t.vram_read(1, 1); }},
        {"vram_transfer_out", [&] { t.vram_transfer_out(0, 0, 4, 4, words); }},
        {"render_wide_display", [&] { t.render_wide_display(pixels, 16, 0, 0, 4); }},
        {"wide_dump_full", [&] { t.wide_dump_full(dump, sizeof dump, &w, &h, 0); }},
        {"display_mode_changed", [&] { t.display_mode_changed(&info); }},
    };
    for (const auto &[name, call] : slots) {
        SCOPED_TRACE(name);
        call();
        EXPECT_EQ(newest_acquire(), name);
        EXPECT_TRUE(rt_held());
        // Without the release the next slot would find the thread already held and log no acquire
        // of its own.
        rt_release();
    }
    EXPECT_EQ(acquires(), 9);
    EXPECT_TRUE(executed().empty());
}

TEST_F(RecordingTable, NeverRecordingSlotsRunTheDirectSlotAfterTakingTheThread)
{
    // Row 5, column 7 of the CPU copy, to be read back as x 7, y 5. This shows that the slot goes
    // on to the direct one after taking the thread.
    vram_[5 * GL_VRAM_W + 7] = 0x4321;
    EXPECT_EQ(GL_RT_BACKEND.vram_read(7, 5), 0x4321);
    rt_release();
    GL_RT_BACKEND.set_texture_filter(9);
    EXPECT_EQ(GL_RT_BACKEND.texture_filter(), 0) << "filters of 4 and above become 0";
    rt_release();
    GL_RT_BACKEND.set_texture_filter(3);
    EXPECT_EQ(GL_RT_BACKEND.texture_filter(), 3);
}

TEST_F(RecordingTable, SetAndQueryThatRunDirectlyOffTheThread)
{
    // With no render thread running there is nothing to take: both calls go straight to the direct
    // table and no acquire is counted.
    rt_stop();
    GL_RT_BACKEND.set_draw_area(10, 20, 30, 40);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GL_RT_BACKEND.get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(acquires(), 0);
}

// ---- Queries ----

TEST_F(RecordingTable, ScaleAnswersTheMirrorOnlyWhileRecordingIsAllowed)
{
    // TearDown does not restore this global, so the case keeps the old value and puts it back at
    // its end.
    const s32 saved = s_out_scale;
    s_out_scale = 2;
    // The mirror gets 5 and the renderer's output scale is 2, so the answer tells which of the two
    // was asked.
    rth_mirror_reset(5);
    EXPECT_EQ(GL_RT_BACKEND.scale(), 5);
    rt_acquire("test");
    EXPECT_EQ(GL_RT_BACKEND.scale(), 2) << "held: the renderer's own output scale";
    rt_release();
    rth_mirror_sync_scale();
    EXPECT_EQ(GL_RT_BACKEND.scale(), 2);
    GpuDisplayInfo info{};
    rth_record_internal_scale(4, 0, &info);
    EXPECT_EQ(GL_RT_BACKEND.scale(), 4) << "the requested scale";
    s_out_scale = saved;
}

TEST_F(RecordingTable, DrawAreaAnswersTheMirrorOnlyWhileRecordingIsAllowed)
{
    // Set through the direct table, which bypasses the mirror, so the two hold different areas
    // from here on.
    GL_BACKEND.set_draw_area(1, 2, 3, 4); // what the software renderer holds
    int a[4] = {};
    GL_RT_BACKEND.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ((std::vector<int>(a, a + 4)), (std::vector<int>{0, 0, 1023, 511})) << "the initial mirror";
    GL_RT_BACKEND.set_draw_area(8, 9, 100, 200);
    GL_RT_BACKEND.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ((std::vector<int>(a, a + 4)), (std::vector<int>{8, 9, 100, 200}));
    // The set_draw_area above was recorded but only logged, so the software renderer still has
    // 1,2,3,4. Once the thread is held, the query has to answer from there.
    rt_acquire("test");
    GL_RT_BACKEND.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ((std::vector<int>(a, a + 4)), (std::vector<int>{1, 2, 3, 4})) << "held: the software renderer's";
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, RTH_OP_SET_DRAW_AREA);
}

// ---- Wide surfaces in the mirror ----

TEST_F(RecordingTable, WideTargetsTakeFreeBasesUntilFourAreInUse)
{
    configure_wide(854, 107);
    // The mirror has four base slots, filled in order of first use. The second target is 170,
    // where a surface 854 wide ends exactly at VRAM's right edge.
    const int targets[5] = {0, 1024 - 854, 512, 100, 200};
    for (int i = 0; i < 4; ++i) {
        GL_RT_BACKEND.wide_set_target(targets[i]);
        EXPECT_EQ(rth_mirror()->target_flag, 1) << targets[i];
        EXPECT_EQ(rth_mirror()->bases[i], targets[i]);
    }
    GL_RT_BACKEND.wide_set_target(targets[4]);
    EXPECT_EQ(rth_mirror()->target_flag, 0) << "a fifth target finds no free base";
    GL_RT_BACKEND.wide_set_target(targets[2]);
    EXPECT_EQ(rth_mirror()->target_flag, 1) << "a known base";
    GL_RT_BACKEND.wide_disable_target();
    EXPECT_EQ(rth_mirror()->target_flag, 0);
    int set_target_records = 0;
    for (const Logged &r : executed()) set_target_records += r.op == RTH_OP_WIDE_SET_TARGET;
    // Four targets, the refused fifth and the repeated third. A target without a base is recorded
    // like the others; only the mirrored flag differs.
    EXPECT_EQ(set_target_records, 6);
}

TEST_F(RecordingTable, WideSurfaceMustFitTheGpuLimit)
{
    configure_wide(854, 107);
    s_alloc_scale = 2;
    // One below the 1,708 pixels that 854 needs at the allocated scale of 2, although the mirrored
    // scale is only 1. The refused target must not use up a base slot; at exactly 1,708 it is
    // accepted.
    s_gl_max_dim = 854 * 2 - 1;
    GL_RT_BACKEND.wide_set_target(0);
    EXPECT_EQ(rth_mirror()->target_flag, 0);
    EXPECT_EQ(rth_mirror()->bases[0], -1);
    s_gl_max_dim = 854 * 2;
    GL_RT_BACKEND.wide_set_target(0);
    EXPECT_EQ(rth_mirror()->target_flag, 1);
    // At scale 3 the surface needs 2,562 pixels, over the limit of 1,708, even though the
    // allocated scale is still 2.
    rth_mirror_reset(3); // the mirrored scale now decides: 854 x 3 is too wide
    configure_wide(854, 107);
    GL_RT_BACKEND.wide_set_target(0);
    EXPECT_EQ(rth_mirror()->target_flag, 0);
}

// Bases belong to surfaces of one width. A change of width frees them all and drops the target
// flag, a change of offset alone keeps them, and a width of 0 switches the wide surface off and
// stores offset 0 whatever was passed.
TEST_F(RecordingTable, WideConfigureFreesBasesWhenTheWidthChanges)
{
    configure_wide(854, 107);
    GL_RT_BACKEND.wide_set_target(0);
    GL_RT_BACKEND.wide_configure(854, 100); // same width: bases kept, offset taken
    EXPECT_EQ(rth_mirror()->bases[0], 0);
    EXPECT_EQ(rth_mirror()->target_flag, 1);
    EXPECT_EQ(rth_mirror()->wide_offset, 100);
    GL_RT_BACKEND.wide_configure(960, 160);
    EXPECT_EQ(rth_mirror()->bases[0], -1);
    EXPECT_EQ(rth_mirror()->target_flag, 0);
    EXPECT_EQ(rth_mirror()->wide_width, 960);
    GL_RT_BACKEND.wide_set_target(0);
    GL_RT_BACKEND.wide_configure(0, 55);
    EXPECT_EQ(rth_mirror()->wide_width, 0);
    EXPECT_EQ(rth_mirror()->wide_offset, 0);
    EXPECT_EQ(rth_mirror()->bases[0], -1);
    GL_RT_BACKEND.wide_set_target(0);
    EXPECT_EQ(rth_mirror()->target_flag, 0) << "no wide surface";
}

TEST_F(RecordingTable, WideConfigureWithoutRasterisationOnlyRecords)
{
    GL_RT_BACKEND.wide_configure(854, 107);
    // The mirror must not promise a surface that cannot be drawn, yet the call still goes into the
    // ring.
    EXPECT_EQ(rth_mirror()->wide_width, 0);
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, RTH_OP_WIDE_CONFIGURE);
}

// A clear may be the first use of a surface, so it reserves a base as wide_set_target does. It
// does not choose where primitives go, so the target flag stays 0.
TEST_F(RecordingTable, ClearsGiveUnknownTargetsABaseWithoutTheFlag)
{
    configure_wide(854, 107);
    GL_RT_BACKEND.wide_clear(300, 0, 240, 0);
    EXPECT_EQ(rth_mirror()->bases[0], 300);
    EXPECT_EQ(rth_mirror()->target_flag, 0);
    GL_RT_BACKEND.wide_clear_margins(400, 0, 240, 0, 3);
    EXPECT_EQ(rth_mirror()->bases[1], 400);
    s_ws_ablate = 1;
    GL_RT_BACKEND.wide_clear(500, 0, 240, 0);
    EXPECT_EQ(rth_mirror()->bases[2], -1) << "ablation 1 draws no wide surfaces";
    s_ws_ablate = 0;
    // The same width keeps bases 300 and 400. With offset 0 there are no margins, so the margin
    // clear reserves nothing, and the full clear after it gets the third slot.
    GL_RT_BACKEND.wide_configure(854, 0);
    GL_RT_BACKEND.wide_clear_margins(600, 0, 240, 0, 3);
    EXPECT_EQ(rth_mirror()->bases[2], -1) << "margins need an offset";
    GL_RT_BACKEND.wide_clear(600, 0, 240, 0);
    EXPECT_EQ(rth_mirror()->bases[2], 600);
}

// ---- HD-texture notes ----

TEST_F(RecordingTable, HdTextureNotesGoToTheTrackerByKindWhenNotRecording)
{
    rt_stop();
    // Kinds 0 to 4 each have their own tracker call. Kind 5 here and -1 below fall back to an
    // invalidation of the rectangle, so an unknown kind still drops what was tracked there.
    for (int kind = 0; kind <= 5; ++kind) GL_RT_BACKEND.hd_texture_note(kind, 1, 2, 3, 4, 5, 6);
    GL_RT_BACKEND.hd_texture_note(-1, 7, 8, 9, 10, 11, 12);
    std::vector<std::string> calls;
    for (const StandinCall &c : standin_calls()) calls.push_back(c.name + "(" + c.args + ")");
    EXPECT_EQ(calls, (std::vector<std::string>{"invalidate([1,2,3,4]/4)", "track_upload([1,2,3,4]/4)",
                                               "begin_upload([1,2,3,4]/4)", "begin_copy([5,6,1,2,3,4]/6)",
                                               "end_copy()", "invalidate([1,2,3,4]/4)",
                                               "invalidate([7,8,9,10]/4)"}));
}

TEST_F(RecordingTable, HdTextureNotesAreRecordedWhileTheThreadRuns)
{
    GL_RT_BACKEND.hd_texture_note(GR_NOTE_UPLOAD_BEGIN, 1, 2, 3, 4, 0, 0);
    // Nothing may reach the tracker on the calling side while recording; the note travels through
    // the ring, in order with the drawing around it.
    EXPECT_TRUE(standin_calls_named("begin_upload").empty());
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].words(), (std::vector<u32>{2, 1, 2, 3, 4, 0, 0}));
}

// ---- Init and uploads under HD-native authority ----

TEST_F(RecordingTable, InitOffTheRenderThreadTakesItFirst)
{
    std::vector<u16> fresh(kVramWords, 0x0777);
    // Leaves an upload open and an authority request waiting, to show that init closes the one and
    // applies the other.
    s_rth_a0_open = 1;
    s_hd_authority_pending = 1;
    GL_RT_BACKEND.init(fresh.data());
    EXPECT_EQ(newest_acquire(), "init");
    EXPECT_EQ(s_rth_vram_pub, fresh.data());
    EXPECT_EQ(s_vram, fresh.data());
    EXPECT_EQ(s_rth_a0_open, 0);
    EXPECT_EQ(s_hd_authority_pending, 0);
    EXPECT_EQ(s_hd_native_authority, 1) << "the pending request was applied";
    EXPECT_EQ(sw_vram_read(3, 3), 0x0777);
    // The buffer fresh dies at the end of this case, before TearDown runs. The ring is stopped
    // first and the renderer is then pointed back at the fixture's buffer.
    rt_stop();
    GL_BACKEND.init(vram_.data());
}

TEST_F(RecordingTable, UploadOpenUnderHdNativeTakesTheThreadAndCloseAppliesTheRequest)
{
    // Opening an upload without HD-native authority only sets the flag; the same call with
    // authority, further down, also takes the thread.
    GL_RT_BACKEND.vram_upload_open(1);
    EXPECT_EQ(acquires(), 0) << "without HD-native authority";
    EXPECT_EQ(s_rth_a0_open, 1);
    s_hd_native_authority = 1;
    GL_RT_BACKEND.vram_upload_open(1);
    EXPECT_EQ(newest_acquire(), "hd_upload");
    rt_release();
    s_hd_native_authority = 0;
    // A request made while an upload is open waits for the upload to end, so authority does not
    // change halfway through one.
    s_hd_authority_pending = 1;
    GL_RT_BACKEND.vram_upload_open(0);
    EXPECT_EQ(s_rth_a0_open, 0);
    EXPECT_EQ(s_hd_native_authority, 1);
    EXPECT_EQ(s_hd_authority_pending, 0);
}

TEST_F(RecordingTable, TakingTheThreadUnderHdNativeCopiesThePrivateVramOverThePublic)
{
    // Filled with one value, so that any cell of the public copy, such as 12345 below, shows
    // whether the whole buffer was copied.
    std::vector<u16> priv(kVramWords, 0x0AAA);
    s_rth_vram_priv = priv.data();
    sw_renderer_rebind_vram(priv.data());
    s_hd_native_authority = 1;
    // The value read does not matter here; the call is used because it takes the thread.
    GL_RT_BACKEND.vram_read(0, 0);
    EXPECT_EQ(vram_[12345], 0x0AAA);
    EXPECT_EQ(s_vram, vram_.data());
    vram_[77] = 0x0BBB;
    EXPECT_EQ(sw_vram_read(77, 0), 0x0BBB) << "the software renderer draws into the public copy";
}

TEST_F(RecordingTable, TakingTheThreadWithoutHdNativeLeavesThePublicCopy)
{
    // The same set-up without authority: the private contents must not overwrite the public copy,
    // but the software renderer still has to move over to it.
    std::vector<u16> priv(kVramWords, 0x0AAA);
    s_rth_vram_priv = priv.data();
    sw_renderer_rebind_vram(priv.data());
    GL_RT_BACKEND.vram_read(0, 0);
    EXPECT_EQ(vram_[12345], 0);
    vram_[77] = 0x0BBB;
    EXPECT_EQ(sw_vram_read(77, 0), 0x0BBB) << "rebound to the public copy all the same";
}

// ---- Presents ----

TEST_F(RecordingTable, PresentHeaderCarriesTheShownImages)
{
    g_needs_present = 1;
    g_slide = 0.75f;
    // Six pixels for the first image and one for the last. The three in between are each dropped
    // for a different reason, and a dropped image leaves its mask bit, width, height and pixels
    // out of the record.
    g_images[0] = TestImage{1, {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u, 0xFF000005u, 0xFF000006u}, 3, 2};
    g_images[1] = TestImage{1, {0xFF0000AAu}, 0, 1};  // no width
    g_images[2] = TestImage{1, {0xFF0000BBu}, 1, 0};  // no height
    g_images[3] = TestImage{0, {0xFF0000CCu}, 1, 1};  // not shown
    g_images[4] = TestImage{1, {0xFF0000DDu}, 1, 1};
    const s32 args[6] = {1, 2, 3, 4, 1, 0};
    const u64 before = rth_present_records();
    ws_bd_selection.selected = 5; // the backdrop debug selection's counts of this frame
    ws_bd_selection.tagged = 2;
    EXPECT_EQ(rth_record_present(RTH_OP_PRESENT_VRAM, 6, args), 1);
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].payload_size, 88u + 4 * (6 + 1));
    const std::vector<u32> w = log[0].words();
    // The words in order: the present request, the mask 0x11, five widths, five heights, the slide
    // as float bits, eight argument slots and the count 6. The seven pixels follow the 22 header
    // words, image after image, for a payload of 116 bytes.
    const std::vector<u32> header(w.begin(), w.begin() + 22);
    EXPECT_EQ(header, (std::vector<u32>{1, 0x11, 3, 0, 0, 0, 1, 2, 0, 0, 0, 1, bits(0.75f), 1, 2, 3, 4, 1, 0, 0, 0,
                                        6}));
    EXPECT_EQ(std::vector<u32>(w.begin() + 22, w.end()),
              (std::vector<u32>{0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u, 0xFF000005u, 0xFF000006u,
                                0xFF0000DDu}));
    EXPECT_EQ(g_present_done_calls, 1);
    EXPECT_EQ(ws_dbg_gate_frame_matches, 5u); // latched once per present
    EXPECT_EQ(ws_dbg_gate_frame_tagged, 2u);
    EXPECT_EQ(ws_bd_selection.selected, 0u);
    EXPECT_EQ(rth_present_records(), before + 1);
}

TEST_F(RecordingTable, PresentTooLargeForTheRingIsRefused)
{
    rt_stop();
    start(kSmallRing);
    // 512 x 256 pixels of four bytes are 524,288 bytes, already half of the small ring, and the
    // header pushes the record over the bound.
    g_images[3] = TestImage{1, std::vector<u32>(512 * 256), 512, 256}; // 512 KiB of pixels
    const s32 args[4] = {0, 0, 240, 0};
    const u64 before = rth_present_records();
    EXPECT_EQ(rth_record_present(RTH_OP_PRESENT_WIDE, 4, args), 0);
    EXPECT_EQ(rth_present_records(), before);
    // A refused present must leave no trace: no record, no count and no report to the overlay,
    // because the caller still has to present the frame itself.
    EXPECT_EQ(g_present_done_calls, 0);
    EXPECT_TRUE(executed().empty());
}

TEST_F(RecordingTable, VramPresentIsRecordedAndAnOversizeOneRunsDirectly)
{
    gl_renderer_present_vram(0, 8, 320, 240, 1, 1);
    std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, RTH_OP_PRESENT_VRAM);
    const std::vector<u32> words = log[0].words();
    // The six arguments sit behind the 13 words of overlay state.
    EXPECT_EQ(std::vector<u32>(words.begin() + 13, words.begin() + 19), (std::vector<u32>{0, 8, 320, 240, 1, 1}));
    EXPECT_EQ(acquires(), 0);

    rt_stop();
    start(kSmallRing);
    g_images[3] = TestImage{1, std::vector<u32>(512 * 256), 512, 256};
    gl_renderer_present_vram(0, 8, 320, 240, 1, 1);
    EXPECT_EQ(newest_acquire(), "present_oversize");
    EXPECT_TRUE(executed().empty());
}

TEST_F(RecordingTable, WidePresentRecordsOnlyForAMirroredBase)
{
    int dummy_context = 0;
    // Only its being non-null counts, since the present is recorded and not carried out. TearDown
    // clears the pointer again.
    s_ctx = &dummy_context;
    configure_wide(854, 107);
    GL_RT_BACKEND.wide_set_target(512);
    // Answers 0 and records nothing, which is why only one present (32) is in the list below.
    EXPECT_EQ(gl_renderer_present_wide_fbo(100, 0, 240, 0), 0) << "no surface at that base";
    EXPECT_EQ(gl_renderer_present_wide_fbo(512, 8, 224, 1), 1);
    std::vector<u16> ops;
    for (const Logged &r : executed()) ops.push_back(r.op);
    EXPECT_EQ(ops, (std::vector<u16>{22, 33, 24, 32})) << "the first record with a wide surface sends its state";
}

// ---- Deferred peeks ----

TEST_F(RecordingTable, DeferredPeekIsRecordedWithATicket)
{
    int dummy_context = 0;
    s_ctx = &dummy_context;
    s_raster_ok = 1;
    u16 out[4] = {};
    // Columns 1020 to 1027 would pass VRAM's right edge at 1024. Refused peeks issue no ticket, so
    // the baseline read after them is still current.
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(1020, 0, 8, 1, out), 0) << "outside VRAM";
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 0, 1, out), 0) << "no size";
    const u64 before = gl_renderer_fbo_peek_deferred_ticket();
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(4, 4, 2, 2, out), 1);
    const u64 ticket = gl_renderer_fbo_peek_deferred_ticket();
    EXPECT_EQ(ticket, before + 1);
    const std::vector<Logged> log = executed();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, RTH_OP_FBO_PEEK);
    // The logger ran the record without marking the peek as carried out, so the ticket stays open.
    // The loop below does the marking as often as it takes, since tickets are global and earlier
    // ones may still be open as well.
    EXPECT_EQ(gl_renderer_fbo_peek_deferred_done(ticket), 0) << "executed by the logger, not written";
    while (!gl_renderer_fbo_peek_deferred_done(ticket)) rth_fbo_peek_executed();
    EXPECT_EQ(gl_renderer_fbo_peek_deferred_done(ticket), 1);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred_done(ticket + 1), 0);
    EXPECT_EQ(acquires(), 0);
}

// ---- Which table the GPU device gets ----

TEST_F(RecordingTable, BackendGetAnswersTheRecordingTableWhileTheThreadRuns)
{
    EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND);
    EXPECT_STREQ(gl_backend_get()->name, "opengl");
    rt_stop();
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_STREQ(gl_backend_get()->name, "opengl");
    // Reads the table as an array of pointers, which works because each member, the name included,
    // has the size of one. A slot left null would crash the first caller, and the count of 46
    // makes a newly added slot fail here until this case is brought up to date.
    const void *const *slots = reinterpret_cast<const void *const *>(&GL_RT_BACKEND);
    for (size_t i = 0; i < sizeof(GpuBackendOps) / sizeof(void *); ++i) EXPECT_NE(slots[i], nullptr) << i;
    EXPECT_EQ(sizeof(GpuBackendOps) / sizeof(void *), 46u);
}

} // namespace
