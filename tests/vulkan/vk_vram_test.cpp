// CPU-side writes, uploads, VRAM copies, read-back and the CPU sync on lavapipe under Xvfb: GPU
// scripts run through the GPU device with the Vulkan table installed and, after the CPU sync,
// must leave VRAM word for word as the software backend leaves it (on a difference both VRAMs and
// a mask of the differing pixels are written as PNG files). The same binary runs once more under
// the validation layer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/vulkan/vk_test_window.h"
#include "tools/gpu_script_support/script.h"
#include "vulkan/gpu_vk_renderer.h"
#include "vulkan/vk_backend_ops.h"
#include "vulkan/vk_core.h"

using namespace vkr;
using gpu_script::Command;

static int g_netplay = 0;
// With the linker's wrap option, calls to psx_netplay_active arrive here, which lets a test switch
// netplay on through g_netplay. C linkage keeps the name as the linker expects it.
extern "C" int __wrap_psx_netplay_active(void) { return g_netplay; }

namespace {

constexpr int kPixels = 1024 * 512;

// The flag chooses the port: false for GP0 as here, true for the GP1 display commands further
// down.
Command gp0(u32 word) { return Command{false, word}; }

// The first word holds the command in its top byte and the colour in the other three. Position and
// size follow, with the vertical value in the upper half of each word.
std::vector<Command> fill(int x, int y, int w, int h, u32 bgr)
{
    return {gp0(0x02000000u | bgr), gp0(static_cast<u32>(y) << 16 | static_cast<u32>(x)),
            gp0(static_cast<u32>(h) << 16 | static_cast<u32>(w))};
}

// A CPU-to-VRAM transfer of w x h pixels, pixel i = seed + i (bit 15 where i is odd and flag set).
std::vector<Command> upload(int x, int y, int w, int h, u16 seed, bool odd_mask = false)
{
    std::vector<Command> c{gp0(0xA0000000u), gp0(static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFF)),
                           gp0(static_cast<u32>(h) << 16 | static_cast<u32>(w))};
    const int n = w * h;
    // A word carries two pixels with the first in the low half. An odd count is rounded up to a
    // whole word, so its last upper half is padding.
    for (int i = 0; i < n; i += 2) {
        u16 a = static_cast<u16>((seed + i) & 0x7FFF), b = static_cast<u16>((seed + i + 1) & 0x7FFF);
        if (odd_mask) b |= 0x8000;
        c.push_back(gp0(static_cast<u32>(b) << 16 | a));
    }
    return c;
}

std::vector<Command> copy(int sx, int sy, int dx, int dy, int w, int h)
{
    return {gp0(0x80000000u), gp0(static_cast<u32>(sy) << 16 | static_cast<u32>(sx)),
            gp0(static_cast<u32>(dy) << 16 | static_cast<u32>(dx)), gp0(static_cast<u32>(h) << 16 | static_cast<u32>(w))};
}

std::vector<Command> mask_bits(int set, int check) { return {gp0(0xE6000000u | (check ? 2u : 0u) | (set ? 1u : 0u))}; }

std::vector<Command> join(std::initializer_list<std::vector<Command>> parts)
{
    std::vector<Command> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The table is chosen before gpu_init, and the mask bits are cleared because an earlier script may
// have left them set. The result is a copy, since the next run works on the GPU's VRAM again.
std::vector<u16> software_vram(const std::vector<Command> &script)
{
    gr_set_backend(GR_SOFTWARE);
    gpu_init();
    gr_set_mask_bits(0, 0);
    gpu_script::run(script);
    const u16 *v = gpu_get_vram();
    return std::vector<u16>(v, v + kPixels);
}

void write_rgb(const std::string &path, const std::vector<u16> &vram)
{
    std::vector<u8> rgb(static_cast<size_t>(kPixels) * 3);
    for (int i = 0; i < kPixels; ++i) {
        // Five bits become eight by a shift, so full intensity is 31 * 8 = 248. Bit 15 is not
        // shown: pixels that differ only there look the same in both pictures and stand out only
        // in the mask.
        rgb[3 * i] = static_cast<u8>((vram[i] & 31) << 3);
        rgb[3 * i + 1] = static_cast<u8>(((vram[i] >> 5) & 31) << 3);
        rgb[3 * i + 2] = static_cast<u8>(((vram[i] >> 10) & 31) << 3);
    }
    stbi_write_png(path.c_str(), 1024, 512, 3, rgb.data(), 1024 * 3);
}

// The differing pixels; on a difference the two VRAMs and the mask go to <name>_*.png.
int differences(const std::string &name, const std::vector<u16> &want, const std::vector<u16> &got)
{
    int n = 0;
    std::vector<u16> mask(kPixels, 0);
    for (int i = 0; i < kPixels; ++i)
        if (want[i] != got[i]) {
            // All three colours at full, so a differing pixel is white on black.
            mask[i] = 0x7FFF;
            ++n;
        }
    if (n) {
        write_rgb(name + "_software.png", want);
        write_rgb(name + "_vulkan.png", got);
        write_rgb(name + "_diff.png", mask);
    }
    return n;
}

class VkVram : public VkDeviceTest {
protected:
    void SetUp() override
    {
        VkDeviceTest::SetUp();
        // The skip in the base class returns only from the base SetUp, so it has to be checked
        // here too.
        if (IsSkipped()) return;
        g_netplay = 0;
    }
    void TearDown() override
    {
        // The renderer is shut down before the table goes back to software, which leaves the next
        // test with a backend that needs no device.
        VkDeviceTest::TearDown();
        gr_set_backend(GR_SOFTWARE);
    }
    // The GPU device with the Vulkan table on a started renderer at the given scale.
    bool start(int scale = 1)
    {
        // The scale is set before init() so that the renderer starts with it. The last condition
        // checks that the renderer's CPU copy is the GPU's own VRAM array; without that, reading
        // gpu_get_vram() after a sync would prove nothing.
        gr_set_backend(GR_VULKAN);
        vkb_set_scale(scale);
        gpu_init();
        gr_set_mask_bits(0, 0);
        return init() == 1 && s_vram == gpu_get_vram();
    }
    // The script's results may exist only on the GPU side until the sync brings them into the CPU
    // copy.
    std::vector<u16> vulkan_vram(const std::vector<Command> &script)
    {
        gpu_script::run(script);
        vk_renderer_sync_cpu();
        const u16 *v = gpu_get_vram();
        return std::vector<u16>(v, v + kPixels);
    }
};

struct ScriptCase {
    const char *name;
    std::vector<Command> script;
};

std::vector<ScriptCase> exact_cases()
{
    // The overlapping copies here move left or upwards, from 108 to 100 and from row 14 to row 10.
    // A simple forward loop reads each source pixel before overwriting it, so it agrees with a
    // true copy. In the mask cases the target's odd columns carry bit 15, so checking has to
    // protect every second pixel.
    return {
        {"fill_wraps", fill(1008, 20, 32, 8, 0x00FF8040)},
        {"fill_zero_width", join({fill(0, 0, 64, 4, 0x00123456), fill(8, 0, 0, 4, 0x00FFFFFF)})},
        {"transfer_wraps", upload(1000, 30, 100, 3, 0x1234)},
        {"transfer_bottom_corner", upload(1020, 510, 8, 4, 0x0777, true)},
        {"copy_plain", join({upload(0, 0, 32, 8, 0x0100, true), copy(0, 0, 200, 100, 32, 8)})},
        {"copy_mask_set", join({upload(0, 0, 32, 8, 0x0100), mask_bits(1, 0), copy(0, 0, 200, 100, 32, 8)})},
        {"copy_mask_check",
         join({upload(0, 0, 16, 4, 0x0200), upload(300, 50, 16, 4, 0x0400, true), mask_bits(0, 1),
               copy(0, 0, 300, 50, 16, 4)})},
        {"copy_mask_set_and_check",
         join({upload(0, 0, 16, 4, 0x0200), upload(300, 50, 16, 4, 0x0400, true), mask_bits(1, 1),
               copy(0, 0, 300, 50, 16, 4)})},
        {"copy_overlap_left_in_row", join({upload(100, 10, 40, 2, 0x0300), copy(108, 10, 100, 10, 32, 2)})},
        {"copy_overlap_upwards", join({upload(100, 10, 16, 20, 0x0500), copy(100, 14, 100, 10, 16, 12)})},
    };
}

TEST_F(VkVram, ScriptsLeaveVramAsTheSoftwareBackendDoesAtScalesOneAndTwo)
{
    for (const int scale : {1, 2}) {
        for (const ScriptCase &c : exact_cases()) {
            // The software run comes first and its result is kept, because start() initialises the
            // same GPU again.
            const std::vector<u16> want = software_vram(c.script);
            ASSERT_TRUE(start(scale)) << c.name;
            const std::vector<u16> got = vulkan_vram(c.script);
            EXPECT_EQ(differences(std::string(c.name) + "_s" + std::to_string(scale), want, got), 0)
                << c.name << " at scale " << scale;
            // The next pass starts the renderer anew, possibly at another scale, so this one must
            // be gone first.
            vk_renderer_shutdown();
        }
    }
}

TEST_F(VkVram, CopiesAcrossTheEdgeAreClippedAndDownwardOverlapsAreTrueCopies)
{
    ASSERT_TRUE(start());
    // The copy starts at column 1020 and is 8 wide: four pixels fit, and the other four are
    // dropped rather than wrapped. Clearing VRAM first makes a zero in columns 0 to 3 meaningful.
    std::vector<u16> got = vulkan_vram(join({fill(0, 0, 1024, 512, 0), upload(1016, 100, 8, 1, 0x0600),
                                             copy(1016, 100, 1020, 200, 8, 1)}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[200 * 1024 + 1020 + i], 0x0600 + i) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[200 * 1024 + i], 0) << "nothing wraps to column " << i;
    // Source rows 300 to 303 overlap target rows 302 to 305. A loop going down would read row 302
    // after overwriting it; the expected values are those of the untouched source.
    got = vulkan_vram(join({upload(500, 300, 4, 4, 0x0700), copy(500, 300, 500, 302, 4, 4)}));
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(got[(302 + row) * 1024 + 500 + c], 0x0700 + row * 4 + c) << row << c;
}

TEST_F(VkVram, TheProvisionalCpuCopyRepeatsUntilTheReadBack)
{
    ASSERT_TRUE(start());
    gpu_script::run(upload(0, 0, 16, 1, 0x0010));
    // The target starts 8 pixels into the source. The CPU copy runs left to right, so from its
    // ninth pixel on it reads what it has just written and the first eight values repeat. The GPU
    // copies from the original pixels, and the sync replaces the CPU result.
    vkb_copy_rect(0, 0, 8, 0, 16, 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s_vram[8 + i], 0x0010 + (i % 8)) << "before, x " << 8 + i;
    vk_renderer_sync_cpu();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s_vram[8 + i], 0x0010 + i) << "after, x " << 8 + i;
}

TEST_F(VkVram, TheUploadedMaskBitGuardsLaterCopiesAndMaskSetMarksEveryPixel)
{
    ASSERT_TRUE(start());
    vkb_vram_write(40, 40, 0x8123);
    vkb_vram_write(10, 10, 0x0055);
    vkb_set_mask_bits(0, 1);
    // The target pixel was written with bit 15 set, so with mask checking on the copy must leave
    // it alone.
    vkb_copy_rect(10, 10, 40, 40, 1, 1);
    EXPECT_EQ(vkb_vram_read(40, 40), 0x8123);
    vkb_set_mask_bits(1, 0);
    vkb_copy_rect(10, 10, 60, 40, 1, 1);
    // 0x0055 with bit 15 added by the mask setting.
    EXPECT_EQ(vkb_vram_read(60, 40), 0x8055);
}

TEST_F(VkVram, ReadsPayOneReadBackAndNetplayKeepsTheOldCopy)
{
    ASSERT_TRUE(start());
    vkb_vram_write(3, 3, 0x1111);
    vkb_copy_rect(3, 3, 5, 3, 1, 1);
    // Cleared after the copy, so the counters show what the reads alone cost. The first read
    // brings the data back; the second finds nothing newer on the GPU side and adds nothing.
    s_perf_cur = VkPerfRecord{};
    EXPECT_EQ(vkb_vram_read(5, 3), 0x1111);
    EXPECT_EQ(s_perf_cur.pack, 1u);
    EXPECT_EQ(s_perf_cur.sync, 1u);
    EXPECT_EQ(vkb_vram_read(5, 3), 0x1111);
    EXPECT_EQ(s_perf_cur.pack, 1u);
    EXPECT_EQ(s_perf_cur.sync, 1u);
    // During netplay the copy provisionally made stays; the dirty flag goes.
    vkb_vram_write(3, 3, 0x2222);
    vkb_copy_rect(3, 3, 7, 3, 1, 1);
    // A value neither side would produce: a read-back would replace it with 0x2222, so finding it
    // again shows that none took place.
    s_vram[7 + 3 * 1024] = 0x0ABC;
    g_netplay = 1;
    EXPECT_EQ(vkb_vram_read(7, 3), 0x0ABC);
    EXPECT_EQ(s_gpu_dirty, 0);
    // Both ends are inclusive and a group covers 8 pixels: 0 to 7 needs one, 0 to 8 needs two, and
    // 1024 columns need 128.
    EXPECT_EQ(pack_groups(0, 0), 1u);
    EXPECT_EQ(pack_groups(0, 7), 1u);
    EXPECT_EQ(pack_groups(0, 8), 2u);
    EXPECT_EQ(pack_groups(0, 1023), 128u);
}

TEST_F(VkVram, CpuSyncWorksOnceAndRestageMakesTheGpuSideEqualTheCopy)
{
    ASSERT_TRUE(start());
    s_perf_cur = VkPerfRecord{};
    vk_renderer_sync_cpu();
    EXPECT_EQ(s_perf_cur.sync, 0u) << "nothing drawn since start-up";
    // Makes the GPU side newer. The first sync settles that, so the second has no work and the
    // counters stay at one.
    vkb_copy_rect(0, 0, 16, 0, 4, 4);
    vk_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    EXPECT_EQ(s_perf_cur.sync, 1u);
    EXPECT_EQ(s_perf_cur.pack, 1u);
    // A state load replaces the CPU copy behind the renderer's back.
    for (int i = 0; i < kPixels; ++i) s_vram[i] = static_cast<u16>(i * 7);
    const std::vector<u16> loaded(s_vram, s_vram + kPixels);
    vk_renderer_restage_vram_after_savestate();
    vkb_copy_rect(0, 0, 0, 0, 1, 1); // marks the GPU side newer, so the sync reads everything back
    // With the CPU copy wiped, the loaded picture can come back only from the GPU side, which
    // proves that the restage uploaded it.
    std::memset(s_vram, 0, kPixels * 2);
    vk_renderer_sync_cpu();
    EXPECT_EQ(differences("restage", loaded, std::vector<u16>(s_vram, s_vram + kPixels)), 0);
    EXPECT_EQ(s_depth24_skip_up, 0);
}

TEST_F(VkVram, RestageInTwentyFourBitModeEndsWithTheSkipSet)
{
    ASSERT_TRUE(start());
    gpu_script::run({Command{true, 0x08000010u}}); // GP1 display mode: 24-bit
    vk_renderer_restage_vram_after_savestate();
    // In 15-bit mode the same call leaves this flag at 0, as the test above expects.
    EXPECT_EQ(s_depth24_skip_up, 1);
}

TEST_F(VkVram, StagingTakesTheSmallestFitAndTheSeventeenthIsUncached)
{
    ASSERT_TRUE(start());
    vk_gpu_sync_internal();
    // An empty cache makes the buffers below predictable; the sync before it ensures that the GPU
    // no longer uses what is destroyed.
    staging_destroy_all();
    Staging small{}, big{};
    ASSERT_TRUE(make_staging(4096, &small));
    ASSERT_TRUE(make_staging(1 << 20, &big));
    staging_release(small.buffer, small.memory);
    staging_release(big.buffer, big.memory);
    Staging a{}, b{};
    // Both cached buffers could hold 2048 bytes, and the smaller must be chosen so that the large
    // one stays free for the next request, which only it can serve.
    ASSERT_TRUE(make_staging(2048, &a));
    EXPECT_EQ(a.buffer, small.buffer);
    ASSERT_TRUE(make_staging(512 * 1024, &b));
    EXPECT_EQ(b.buffer, big.buffer);
    staging_release(a.buffer, a.memory);
    staging_release(b.buffer, b.memory);
    std::vector<Staging> held(17);
    s_perf_cur = VkPerfRecord{};
    // At 2 MiB neither cached buffer is large enough, so each of the 17 requests is a new
    // allocation of 2048 KiB. All are held at once, so none can be reused.
    for (Staging &s : held) ASSERT_TRUE(make_staging(1 << 21, &s));
    EXPECT_EQ(s_perf_cur.alloc, 17u);
    EXPECT_EQ(s_perf_cur.alloc_kb, 17u * 2048u);
    for (const StagingEntry &e : s_staging_cache) EXPECT_NE(e.buffer, held[16].buffer);
    // Uncached buffers are released through the same call as cached ones, and the cache still
    // holds 16 afterwards.
    for (Staging &s : held) staging_release(s.buffer, s.memory);
    int cached = 0;
    for (const StagingEntry &e : s_staging_cache) cached += e.buffer != VK_NULL_HANDLE;
    EXPECT_EQ(cached, 16);
}

TEST_F(VkVram, SixtyFourQueuedRectanglesFlushAsOneUploadAndTheSixtyFifthStartsANewList)
{
    ASSERT_TRUE(start());
    // Two free columns between neighbours keep the entries from merging. On a ready renderer a
    // full list is uploaded with one blit per rectangle, and the new rectangle then stands alone,
    // instead of everything collapsing into a bounding box.
    for (int i = 0; i < 64; ++i) up_add(i * 4, 0, i * 4 + 1, 0);
    ASSERT_EQ(s_up_nrects, 64);
    s_perf_cur = VkPerfRecord{};
    up_add(0, 100, 0, 100);
    EXPECT_EQ(s_perf_cur.upload, 1u);
    EXPECT_EQ(s_perf_cur.blit, 64u);
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_EQ(s_up_rects[0].y1, 100);
}

TEST_F(VkVram, TwentyFourBitScanOutFramesAreNotUploaded)
{
    ASSERT_TRUE(start());
    // 320 x 240, 24-bit, at (0, 0): the band is 480 x 240.
    gpu_script::run({Command{true, 0x08000011u}, Command{true, 0x05000000u}, Command{true, 0x06C60260u},
                     Command{true, 0x07040010u}});
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    ASSERT_NE(info.depth24, 0);
    // Sizes are in 16-bit VRAM pixels, while 320 pixels of 24 bits take 320 * 3 / 2 = 480 of them.
    // The frame-sized transfer inside that band is not queued. A narrow strip is, and so is a
    // transfer that reaches beyond the band.
    struct {
        int w, h;
        bool queued;
    } const table[] = {{320, 240, false}, {24, 240, true}, {1024, 512, true}};
    std::vector<u16> pixels(1024 * 512, 0x1234);
    for (const auto &t : table) {
        vkb_vram_write(0, 0, 0); // the mode check: the list starts empty in 24-bit mode
        up_clear();
        vkb_vram_transfer_in(0, 0, t.w, t.h, pixels.data());
        EXPECT_EQ(s_up_nrects > 0, t.queued) << t.w << "x" << t.h;
    }
    // Back to 15-bit: the mode change empties the list.
    gpu_script::run({Command{true, 0x08000001u}});
    // The last row of the table left something queued. This write notices the new mode, empties
    // the list and then adds its own pixel, hence exactly one entry.
    vkb_vram_write(5, 5, 1);
    EXPECT_EQ(s_up_nrects, 1);
    EXPECT_EQ(s_up_rects[0].x1, 5);
}

} // namespace
