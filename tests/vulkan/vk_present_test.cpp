// Presentation on lavapipe under Xvfb: what each present answers and counts, the present pass
// falling back to blits, the CPU picture cache, the overlays handed to the swapchain and the
// telemetry and perf records of each presented frame. The overlay getters, the OSD's present
// notice and the video telemetry are wrapped at the link so that a case sees what reached them.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/vulkan/vk_test_window.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

using namespace vkr;

namespace {

struct OverlayDouble {
    int shown = 0;
    std::vector<u32> pixels;
    int w = 0, h = 0;
};
OverlayDouble g_overlays[kOverlayKinds];
float g_slide = 0.5f;
int g_present_done = 0;
std::vector<std::vector<int>> g_compose;
std::vector<int> g_present_ok;

int hand_out(int kind, const u32 **pixels, int *w, int *h)
{
    const OverlayDouble &o = g_overlays[kind];
    *pixels = o.shown ? o.pixels.data() : nullptr;
    *w = o.shown ? o.w : 0;
    *h = o.shown ? o.h : 0;
    return o.shown;
}

void show(int kind, int w, int h, u32 colour)
{
    g_overlays[kind] = OverlayDouble{1, std::vector<u32>(static_cast<size_t>(w * h), colour), w, h};
}

} // namespace

extern "C" {
int __wrap_psx_netplay_active(void) { return 0; }
int __wrap_host_osd_image(const u32 **p, int *w, int *h) { return hand_out(kOverlayOsd, p, w, h); }
int __wrap_host_osd_volume_image(const u32 **p, int *w, int *h) { return hand_out(kOverlayVolume, p, w, h); }
int __wrap_psx_rewind_overlay_image(const u32 **p, int *w, int *h) { return hand_out(kOverlayRewind, p, w, h); }
int __wrap_psx_host_menu_overlay_image(const u32 **p, int *w, int *h) { return hand_out(kOverlayMenu, p, w, h); }
int __wrap_host_osd_rec_image(const u32 **p, int *w, int *h) { return hand_out(kOverlayRec, p, w, h); }
float __wrap_psx_rewind_slide(void) { return g_slide; }
int __wrap_host_osd_present_done(void)
{
    g_present_done++;
    return 0;
}
void __wrap_psx_video_telemetry_compose(int path, int scale, int a, int b, int c, int d, int e, int f)
{
    g_compose.push_back({path, scale, a, b, c, d, e, f});
}
void __wrap_psx_video_telemetry_present(int ok) { g_present_ok.push_back(ok); }
}

namespace {

class VkPresent : public VkDeviceTest {
protected:
    void SetUp() override
    {
        VkDeviceTest::SetUp();
        for (OverlayDouble &o : g_overlays) o = OverlayDouble{};
        g_slide = 0.5f;
        g_present_done = 0;
        g_compose.clear();
        g_present_ok.clear();
    }
    void TearDown() override
    {
        VkDeviceTest::TearDown();
        gr_set_backend(GR_SOFTWARE);
        vk_renderer_set_display_aspect(4, 3);
    }
    bool start()
    {
        gr_set_backend(GR_VULKAN);
        vkb_set_scale(1);
        gpu_init();
        vkb_set_draw_area(0, 0, 1023, 511);
        return init() == 1;
    }
};

VkResult VKAPI_CALL refuse_pipeline(VkDevice, VkPipelineCache, u32, const VkGraphicsPipelineCreateInfo *,
                                    const VkAllocationCallbacks *, VkPipeline *pipelines)
{
    pipelines[0] = VK_NULL_HANDLE;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

} // namespace

TEST_F(VkPresent, PresentsAnswerZeroOnlyBeforeStartUp)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0);
    vk_renderer_present_blank();
    const std::vector<u32> picture(64 * 32, 0xFF102030u);
    vk_renderer_present_cpu(picture.data(), 64, 32, 0, 0);
    EXPECT_EQ(g_present_done, 0) << "nothing presented before start-up";
    ASSERT_TRUE(start());
    const u32 closed = s_perf_head;
    const u32 frames = s_frame_idx;
    for (int filter = 0; filter < 2; filter++) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, filter, 0), 1);
    EXPECT_EQ(s_perf_head - closed, 2u) << "one perf record per presented frame";
    EXPECT_EQ(s_frame_idx - frames, 2u) << "the frame slots alternate";
    EXPECT_EQ(g_present_done, 2);
    ASSERT_EQ(g_compose.size(), 2u);
    EXPECT_EQ(g_compose[0], (std::vector<int>{3, s_scale, 0, 0, static_cast<int>(s_sc_extent.width),
                                              static_cast<int>(s_sc_extent.height), 0, 0}));
    EXPECT_EQ(g_present_ok, (std::vector<int>{1, 1}));
    EXPECT_TRUE(pp_swapchain_objects_exist());
    EXPECT_GE(pp_image_targets_made(), 1);
    EXPECT_EQ(vk_test::count_of(take_output(), "present pass unavailable"), 0);
}

TEST_F(VkPresent, AFailedAcquireDropsTheFrameButStillAnswersOne)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    const PFN_vkAcquireNextImageKHR real = p_vkAcquireNextImageKHR;
    p_vkAcquireNextImageKHR = [](VkDevice, VkSwapchainKHR, u64, VkSemaphore, VkFence, u32 *) -> VkResult {
        return VK_ERROR_SURFACE_LOST_KHR;
    };
    const u32 closed = s_perf_head;
    s_perf_cur.upload = 7;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    vk_renderer_present_blank();
    p_vkAcquireNextImageKHR = real;
    EXPECT_EQ(s_perf_head, closed) << "a dropped frame leaves the record open";
    EXPECT_EQ(g_present_done, 0);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(s_perf_head, closed + 1);
    EXPECT_EQ(s_perf_ring[closed % kPerfRing].upload, 7u) << "its counters went into the next frame's record";
}

TEST_F(VkPresent, APresentPassThatCannotBeMadeSaysSoOnceAndBlitsFromThenOn)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    const PFN_vkCreateGraphicsPipelines real = p_vkCreateGraphicsPipelines;
    p_vkCreateGraphicsPipelines = refuse_pipeline;
    const u32 closed = s_perf_head;
    for (int i = 0; i < 3; i++) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, i & 1, 1), 1);
    p_vkCreateGraphicsPipelines = real;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(vk_test::count_of(take_output(), "quillfern: vulkan: present pass unavailable, using blit\n"), 1);
    EXPECT_EQ(s_perf_head - closed, 4u) << "every present still showed a frame";
    EXPECT_EQ(pp_image_targets_made(), 0) << "later presents blit even though a pipeline could now be made";
    vk_renderer_shutdown();
    ASSERT_TRUE(start());
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_GE(pp_image_targets_made(), 1) << "shutdown forgets the failure";
}

TEST_F(VkPresent, AWideBaseWithoutASurfaceLeavesTheSwapchainAlone)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    const u32 frames = s_frame_idx;
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0) << "no wide surface configured";
    vkb_wide_configure(400, 40);
    ASSERT_EQ(wide_set_target(0), 0);
    EXPECT_EQ(vk_renderer_present_wide(64, 0, 240, 0), 0) << "no surface for that base";
    EXPECT_EQ(s_frame_idx, frames);
    EXPECT_EQ(g_present_done, 0);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 1), 1);
    EXPECT_EQ(s_frame_idx, frames + 1);
    EXPECT_EQ(s_wide_layout[0], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) << "the surface is drawable again";
    vkb_wide_configure(0, 0);
}

TEST_F(VkPresent, TheCpuPictureCacheFollowsThePictureSize)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    const std::vector<u32> picture(320 * 480, 0xFF336699u);
    const u32 closed = s_perf_head;
    vk_renderer_present_cpu(picture.data(), 256, 224, 0, 1);
    EXPECT_EQ(cpres_cached_width(), 256);
    EXPECT_EQ(cpres_cached_height(), 224);
    vk_renderer_present_cpu(picture.data(), 320, 480, 1, 0);
    EXPECT_EQ(cpres_cached_width(), 320);
    EXPECT_EQ(cpres_cached_height(), 480);
    vk_renderer_present_cpu(picture.data(), 256, 224, 0, 0);
    EXPECT_EQ(cpres_cached_width(), 256);
    vk_renderer_present_cpu(nullptr, 256, 224, 0, 0);
    vk_renderer_present_cpu(picture.data(), 0, 224, 0, 0);
    EXPECT_EQ(cpres_cached_width(), 256) << "black frames leave the cache alone";
    EXPECT_EQ(s_perf_head - closed, 5u) << "null pixels and a zero size still present (black)";
    EXPECT_EQ(g_present_done, 5);
}

TEST_F(VkPresent, OverlaysReachTheSwapchainAndThePresentNoticeComesEveryFrame)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    show(kOverlayOsd, 200, 20, 0xFFFFFFFFu);
    show(kOverlayVolume, 30, 150, 0xFF00FF00u);
    show(kOverlayRewind, 600, 2000, 0xFF0000FFu); // taller than any window: cut at the top
    show(kOverlayMenu, 300, 200, 0xFF808080u);
    show(kOverlayRec, 40, 16, 0xFFFF0000u);
    vk_renderer_present_blank();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(g_present_done, 2);
    for (OverlayDouble &o : g_overlays) o = OverlayDouble{};
    vk_renderer_present_blank();
    EXPECT_EQ(g_present_done, 3) << "also without overlays";
}

// A window resize makes the swapchain out of date: that frame is dropped, and the next one has
// the new size with the present pass's swapchain objects made again.
TEST_F(VkPresent, AResizeDropsOneFrameAndRebuildsForTheNewSize)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    ASSERT_TRUE(pp_swapchain_objects_exist());
    const VkExtent2D before = s_sc_extent;
    const PFN_vkAcquireNextImageKHR real = p_vkAcquireNextImageKHR;
    p_vkAcquireNextImageKHR = [](VkDevice, VkSwapchainKHR, u64, VkSemaphore, VkFence, u32 *) -> VkResult {
        return VK_ERROR_OUT_OF_DATE_KHR;
    };
    SDL_SetWindowSize(vk_test::window(), static_cast<int>(before.width) + 64, static_cast<int>(before.height) + 32);
    const u32 closed = s_perf_head;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    p_vkAcquireNextImageKHR = real;
    EXPECT_EQ(s_perf_head, closed) << "the out-of-date frame is dropped";
    EXPECT_FALSE(pp_swapchain_objects_exist()) << "released with the old swapchain";
    EXPECT_EQ(pp_image_targets_made(), 0);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(s_perf_head, closed + 1);
    EXPECT_TRUE(pp_swapchain_objects_exist());
    EXPECT_GE(pp_image_targets_made(), 1);
    EXPECT_EQ(g_compose.back()[4], static_cast<int>(s_sc_extent.width));
    SDL_SetWindowSize(vk_test::window(), static_cast<int>(before.width), static_cast<int>(before.height));
}

namespace {

struct WindowSize {
    int w, h;
};
// Wider than 4:3 (bars left and right) and taller (bars above and below).
constexpr WindowSize kResizes[] = {{1000, 500}, {500, 600}};

PFN_vkAcquireNextImageKHR g_real_acquire = nullptr;
PFN_vkCreateSwapchainKHR g_real_create_swapchain = nullptr;
int g_swapchains_made = 0;

VkResult VKAPI_CALL acquire_suboptimal(VkDevice device, VkSwapchainKHR swapchain, u64 timeout, VkSemaphore semaphore,
                                       VkFence fence, u32 *index)
{
    const VkResult r = g_real_acquire(device, swapchain, timeout, semaphore, fence, index);
    return r == VK_SUCCESS ? VK_SUBOPTIMAL_KHR : r;
}

PFN_vkQueuePresentKHR g_real_present = nullptr;

// The acquire and the present of a window system that never says that a resize made the swapchain
// suboptimal or out of date.
VkResult VKAPI_CALL acquire_never_stale(VkDevice device, VkSwapchainKHR swapchain, u64 timeout, VkSemaphore semaphore,
                                        VkFence fence, u32 *index)
{
    const VkResult r = g_real_acquire(device, swapchain, timeout, semaphore, fence, index);
    return r == VK_SUBOPTIMAL_KHR ? VK_SUCCESS : r;
}

VkResult VKAPI_CALL present_never_stale(VkQueue queue, const VkPresentInfoKHR *info)
{
    const VkResult r = g_real_present(queue, info);
    return r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR ? VK_SUCCESS : r;
}

VkResult VKAPI_CALL count_swapchain(VkDevice device, const VkSwapchainCreateInfoKHR *info,
                                    const VkAllocationCallbacks *allocator, VkSwapchainKHR *swapchain)
{
    g_swapchains_made++;
    return g_real_create_swapchain(device, info, allocator, swapchain);
}

} // namespace

// A resize the window system does not report through the acquire or the present (lavapipe's X11
// path never says out of date; here neither says suboptimal either): the present compares the
// window's drawable size with the swapchain's and rebuilds it at the new size; a window of the
// swapchain's size rebuilds nothing.
TEST_F(VkPresent, AResizeSeenOnlyInTheDrawableSizeRebuildsTheSwapchainAtThatSize)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    int w0 = 0, h0 = 0;
    SDL_GetWindowSize(vk_test::window(), &w0, &h0);
    ASSERT_TRUE(start());
    g_real_create_swapchain = p_vkCreateSwapchainKHR;
    p_vkCreateSwapchainKHR = count_swapchain;
    g_real_acquire = p_vkAcquireNextImageKHR;
    p_vkAcquireNextImageKHR = acquire_never_stale;
    g_real_present = p_vkQueuePresentKHR;
    p_vkQueuePresentKHR = present_never_stale;
    g_swapchains_made = 0;
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(g_swapchains_made, 0) << "a swapchain of the window's size stays";
    for (const WindowSize size : kResizes) {
        SDL_SetWindowSize(vk_test::window(), size.w, size.h);
        const u32 closed = s_perf_head;
        for (int i = 0; i < 2; i++) EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
        EXPECT_EQ(s_sc_extent.width, static_cast<u32>(size.w));
        EXPECT_EQ(s_sc_extent.height, static_cast<u32>(size.h));
        EXPECT_EQ(s_perf_head - closed, 2u) << "no frame dropped for the resize";
        ASSERT_FALSE(g_compose.empty());
        EXPECT_EQ(g_compose.back()[4], size.w);
        EXPECT_EQ(g_compose.back()[5], size.h);
    }
    EXPECT_EQ(g_swapchains_made, 2) << "one rebuild per resize";
    p_vkCreateSwapchainKHR = g_real_create_swapchain;
    p_vkAcquireNextImageKHR = g_real_acquire;
    p_vkQueuePresentKHR = g_real_present;
    SDL_SetWindowSize(vk_test::window(), w0, h0);
}

// A suboptimal acquire still shows its frame; the swapchain is rebuilt before the next acquire.
TEST_F(VkPresent, ASuboptimalFrameIsShownAndTheNextOneRebuildsTheSwapchain)
{
    if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
    ASSERT_TRUE(start());
    g_real_acquire = p_vkAcquireNextImageKHR;
    g_real_create_swapchain = p_vkCreateSwapchainKHR;
    p_vkCreateSwapchainKHR = count_swapchain;
    g_swapchains_made = 0;
    p_vkAcquireNextImageKHR = acquire_suboptimal;
    const u32 closed = s_perf_head;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    p_vkAcquireNextImageKHR = g_real_acquire;
    EXPECT_EQ(s_perf_head, closed + 1) << "the suboptimal frame was presented";
    EXPECT_EQ(g_swapchains_made, 0);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(g_swapchains_made, 1);
    EXPECT_EQ(s_perf_head, closed + 2) << "and the frame after the rebuild too";
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(g_swapchains_made, 1) << "once";
    p_vkCreateSwapchainKHR = g_real_create_swapchain;
}

namespace {

// Xvfb keeps its screen in DIR/Xvfb_screen0 as an XWD file when started with -fbdir DIR.
struct Screen {
    std::vector<u8> bytes;
    u32 offset = 0, width = 0, height = 0, stride = 0, bpp = 0;
    bool read(const std::string &path)
    {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        bytes.assign(64u << 20, 0);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        if (bytes.size() < 100) return false;
        width = field(4);
        height = field(5);
        bpp = field(11);
        stride = field(12);
        offset = field(0) + field(19) * 12u;
        return bpp == 32 && offset + static_cast<u64>(stride) * height <= bytes.size();
    }
    u32 field(int i) const
    {
        const u8 *p = &bytes[static_cast<size_t>(i) * 4];
        return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
    }
    // 0xRRGGBB of a screen pixel (the screen is little-endian 24-bit colour in 32-bit words).
    u32 rgb(u32 x, u32 y) const
    {
        const u8 *p = &bytes[offset + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4];
        return static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[1]) << 8 | p[0];
    }
};

// The cases that read Xvfb's screen: a shown window of the case's size at the screen's corner with
// the renderer started on it; the case is skipped without the screen file or a device.
class VkScreen : public VkPresent {
protected:
    void TearDown() override
    {
        if (shown_) {
            vk_renderer_shutdown();
            SDL_DestroyWindow(shown_);
        }
        VkPresent::TearDown();
    }
    void start_on_screen(int w, int h)
    {
        const char *dir = std::getenv("PSX_XVFB_FBDIR");
        if (!dir) GTEST_SKIP() << "needs Xvfb started with -fbdir (PSX_XVFB_FBDIR names it)";
        if (!vk_test::window()) GTEST_SKIP() << vk_test::skip_reason();
        file_ = std::string(dir) + "/Xvfb_screen0";
        shown_ = SDL_CreateWindow("present", 0, 0, w, h, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(shown_, nullptr) << SDL_GetError();
        gr_set_backend(GR_VULKAN);
        vkb_set_scale(1);
        gpu_init();
        ASSERT_EQ(vk_renderer_init_context(shown_), 1);
    }
    bool started() const { return !IsSkipped() && !HasFatalFailure(); }
    // Presents the CPU picture until the screen shows the colour at (x, y), within 50 tries.
    bool present_cpu_until(const std::vector<u32> &picture, u32 x, u32 y, u32 rgb)
    {
        for (int tries = 0; tries < 50; tries++) {
            vk_renderer_present_cpu(picture.data(), 320, 240, 0, 0);
            p_vkDeviceWaitIdle(s_dev);
            SDL_Delay(20);
            if (screen_.read(file_) && screen_.rgb(x, y) == rgb) return true;
        }
        return false;
    }

    SDL_Window *shown_ = nullptr;
    std::string file_;
    Screen screen_;
};

} // namespace

// What a present leaves on Xvfb's screen: a CPU picture pillarboxed in a shown 800 x 480 window
// at the screen's corner, black bars beside it, and the OSD picture at (8, 8) on top.
TEST_F(VkScreen, TheScreenShowsThePictureBetweenBlackBarsWithTheOsdOnTop)
{
    start_on_screen(800, 480);
    if (!started()) return;
    std::vector<u32> picture(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) picture[static_cast<size_t>(y) * 320 + x] = x < 160 ? 0xFFFF0000u : 0xFF0000FFu;
    show(kOverlayOsd, 16, 16, 0xFF00FF00u);
    ASSERT_TRUE(present_cpu_until(picture, 400 - 200, 240, 0xFF0000u)) << "no picture on the screen";
    const Screen &screen = screen_;
    EXPECT_EQ(s_sc_extent.width, 800u);
    // 4:3 in 800 x 480: 640 wide from x 80.
    EXPECT_EQ(screen.rgb(40, 240), 0x000000u) << "left bar";
    EXPECT_EQ(screen.rgb(79, 240), 0x000000u);
    EXPECT_EQ(screen.rgb(81, 240), 0xFF0000u) << "the picture starts at x 80";
    EXPECT_EQ(screen.rgb(398, 240), 0xFF0000u);
    EXPECT_EQ(screen.rgb(402, 240), 0x0000FFu);
    EXPECT_EQ(screen.rgb(718, 240), 0x0000FFu);
    EXPECT_EQ(screen.rgb(721, 240), 0x000000u) << "right bar";
    EXPECT_EQ(screen.rgb(8, 8), 0x00FF00u) << "the OSD at (8, 8)";
    EXPECT_EQ(screen.rgb(23, 23), 0x00FF00u);
    EXPECT_EQ(screen.rgb(24, 24), 0x000000u);
}

// A menu picture that fills a 640 x 480 window while a message shows: the message stays on top of
// the menu, and the volume bar and REC mark with it.
TEST_F(VkScreen, TheScreenShowsTheOsdOnTopOfAMenuThatFillsTheWindow)
{
    start_on_screen(640, 480);
    if (!started()) return;
    const std::vector<u32> picture(320 * 240, 0xFFFF0000u);
    show(kOverlayMenu, 640, 480, 0xFFFF00FFu);
    show(kOverlayOsd, 16, 16, 0xFF00FF00u);
    show(kOverlayVolume, 32, 240, 0xFF00FFFFu);
    show(kOverlayRec, 72, 16, 0xFFFFFF00u);
    ASSERT_TRUE(present_cpu_until(picture, 320, 240, 0xFF00FFu)) << "no menu on the screen";
    const Screen &screen = screen_;
    EXPECT_EQ(screen.rgb(7, 7), 0xFF00FFu) << "the menu around the message";
    EXPECT_EQ(screen.rgb(8, 8), 0x00FF00u) << "the message at (8, 8) over the menu";
    EXPECT_EQ(screen.rgb(23, 23), 0x00FF00u);
    EXPECT_EQ(screen.rgb(640 - 8 - 16, 240), 0x00FFFFu) << "the volume bar over the menu";
    EXPECT_EQ(screen.rgb(640 - 8 - 36, 16), 0xFFFF00u) << "the REC mark over the menu";
}

// The display area of VRAM on the screen, doubled into 640 x 480 between the bars: nearest
// sampling keeps the edge between two colours hard, linear sampling blends across it.
TEST_F(VkScreen, TheScreenShowsTheDisplayAreaNearestOrLinear)
{
    start_on_screen(800, 480);
    if (!started()) return;
    vkb_fill_rect(0, 0, 160, 240, 0x001F);   // red
    vkb_fill_rect(160, 0, 160, 240, 0x7C00); // blue
    // The scaled VRAM image holds a 5-bit channel c as c << 3.
    constexpr u32 kRed = 0xF80000u, kBlue = 0x0000F8u;
    Screen screen;
    auto present_until = [&](int filter, auto seen) {
        for (int tries = 0; tries < 50; tries++) {
            EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, filter, 1), 1);
            p_vkDeviceWaitIdle(s_dev);
            SDL_Delay(20);
            if (screen.read(file_) && seen()) return true;
        }
        return false;
    };
    ASSERT_TRUE(present_until(0, [&] { return screen.rgb(200, 240) == kRed && screen.rgb(399, 240) == kRed; }));
    EXPECT_EQ(screen.rgb(40, 240), 0x000000u) << "left bar";
    EXPECT_EQ(screen.rgb(400, 240), kBlue) << "nearest: a hard edge at x 400";
    EXPECT_EQ(screen.rgb(719, 240), kBlue);
    EXPECT_EQ(screen.rgb(760, 240), 0x000000u) << "right bar";
    ASSERT_TRUE(present_until(1, [&] { return screen.rgb(399, 240) != kRed; })) << "linear blends at the edge";
    const u32 edge = screen.rgb(399, 240);
    EXPECT_GT(edge >> 16, 0u);
    EXPECT_GT(edge & 0xFFu, 0u) << "both colours in the edge pixel";
    EXPECT_EQ(screen.rgb(200, 240), kRed);
}

// The picture follows the window: after each resize the screen shows the new letterbox, worked
// out by hand for a 320 x 240 picture (red left half, blue right half) at 4:3.
TEST_F(VkScreen, TheScreenShowsTheNewLetterboxAfterAResize)
{
    start_on_screen(800, 480);
    if (!started()) return;
    std::vector<u32> picture(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) picture[static_cast<size_t>(y) * 320 + x] = x < 160 ? 0xFFFF0000u : 0xFF0000FFu;
    struct Probe {
        int x, y;
        u32 rgb;
    };
    struct Row {
        WindowSize size;
        Probe probes[7];
    };
    // 1000 x 500: 666 wide from x 167, the halves meeting at x 500. 500 x 600: 375 high from y 112.
    const Row rows[] = {
        {kResizes[0],
         {{165, 250, 0}, {169, 250, 0xFF0000u}, {498, 250, 0xFF0000u}, {502, 250, 0x0000FFu}, {831, 250, 0x0000FFu},
          {835, 250, 0}, {300, 495, 0xFF0000u}}},
        {kResizes[1],
         {{100, 110, 0}, {100, 114, 0xFF0000u}, {248, 300, 0xFF0000u}, {252, 300, 0x0000FFu}, {498, 300, 0x0000FFu},
          {100, 485, 0xFF0000u}, {100, 489, 0}}},
    };
    Screen &screen = screen_;
    const std::string &file = file_;
    for (const Row &row : rows) {
        SDL_SetWindowSize(shown_, row.size.w, row.size.h);
        auto shows_row = [&] {
            for (const Probe &p : row.probes)
                if (screen.rgb(static_cast<u32>(p.x), static_cast<u32>(p.y)) != p.rgb) return false;
            return true;
        };
        bool seen = false;
        for (int tries = 0; tries < 50 && !seen; tries++) {
            vk_renderer_present_cpu(picture.data(), 320, 240, 0, 0);
            p_vkDeviceWaitIdle(s_dev);
            SDL_Delay(20);
            seen = screen.read(file) && shows_row();
        }
        EXPECT_EQ(s_sc_extent.width, static_cast<u32>(row.size.w));
        EXPECT_EQ(s_sc_extent.height, static_cast<u32>(row.size.h));
        EXPECT_TRUE(seen) << row.size.w << " x " << row.size.h;
        for (const Probe &p : row.probes)
            EXPECT_EQ(screen.rgb(static_cast<u32>(p.x), static_cast<u32>(p.y)), p.rgb)
                << row.size.w << " x " << row.size.h << " at " << p.x << ", " << p.y;
    }
}

// One 15-bit colour shows as one colour on the screen however it reached VRAM: filled, uploaded,
// drawn flat or gouraud, or sampled raw from a texture. Each channel k shows as k << 3.
TEST_F(VkScreen, TheScreenShowsAColourAlikeFilledUploadedAndDrawn)
{
    start_on_screen(800, 480);
    if (!started()) return;
    vkb_set_draw_area(0, 0, 1023, 511);
    vkb_set_semi_transparency(0, 0);
    vkb_set_texture_window(0);
    vkb_set_color_modulation(128, 128, 128, 1);
    struct Band {
        u16 colour;
        u32 shown; // worked out by hand: 0xRRGGBB of k << 3
    };
    // The second band's channels lay 7/255 apart in the old bases (247 against 240).
    const Band bands[] = {{0x7FFF, 0xF8F8F8u}, {30 | 15 << 5 | 1 << 10, 0xF07808u}};
    constexpr u16 kPage = 8 | 2 << 7; // x 512, 15-bit
    for (int b = 0; b < 2; b++) {
        const int y = 120 * b;
        const u16 c = bands[b].colour;
        const std::vector<u16> words(64 * 120, c);
        vkb_fill_rect(0, y, 64, 120, c);
        vkb_vram_transfer_in(64, y, 64, 120, words.data());
        vkb_draw_flat_rect(128, y, 64, 120, c);
        vkb_draw_gouraud_triangle(192, y, c, 256, y, c, 192, y + 120, c);
        vkb_draw_gouraud_triangle(256, y, c, 192, y + 120, c, 256, y + 120, c);
        vkb_vram_transfer_in(512, y, 64, 120, words.data());
        vkb_draw_textured_rect(256, y, 64, 120, 0, y, 0, 0, kPage);
    }
    // 320 x 240 doubled into 640 x 480 from x 80: column j's middle at 144 + 128 j.
    const char *const ways[] = {"filled", "uploaded", "flat", "gouraud", "textured raw"};
    Screen &screen = screen_;
    const std::string &file = file_;
    bool seen = false;
    for (int tries = 0; tries < 50 && !seen; tries++) {
        EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
        p_vkDeviceWaitIdle(s_dev);
        SDL_Delay(20);
        seen = screen.read(file) && screen.rgb(656, 360) != 0 && screen.rgb(144, 120) != 0;
    }
    ASSERT_TRUE(seen) << "no picture on the screen";
    for (int b = 0; b < 2; b++)
        for (int j = 0; j < 5; j++)
            EXPECT_EQ(screen.rgb(static_cast<u32>(144 + 128 * j), static_cast<u32>(120 + 240 * b)), bands[b].shown)
                << ways[j] << ", band " << b;
}
