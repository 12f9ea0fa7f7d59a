// The present image ring (thumbnail sizes, pushes, lookups, freezing, the colour conversions) and
// the GPU timeline.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "debug/frame_trace.h"
#include "debug/guest_cycle_profile.h"
#include "debug/present_image_ring.h"

namespace {

constexpr int kH = PSX_PRESENT_IMAGE_RING_HEIGHT;

struct Rgb {
    u8 r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A width x 120 RGBA thumbnail of one colour, or with row r's red = r when rows_in_red.
std::vector<u8> rgba(int width, Rgb colour, bool rows_in_red = false)
{
    std::vector<u8> px(static_cast<size_t>(width) * kH * 4);
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < width; ++c) {
            u8 *p = &px[(static_cast<size_t>(r) * width + c) * 4];
            p[0] = rows_in_red ? static_cast<u8>(r * 2) : colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = 0x55;
        }
    return px;
}

void push(int frame, int width, Rgb colour)
{
    const std::vector<u8> px = rgba(width, colour);
    present_image_ring_push(frame, px.data(), width, width * 4, 0);
}

// The pixel at (x, y) of the first slot holding that frame.
Rgb pixel_of(int frame, int x, int y, int *width = nullptr)
{
    u8 *px = nullptr;
    int w = 0, h = 0;
    if (!present_image_ring_get_rgb(frame, &px, &w, &h)) return {1, 2, 3};
    EXPECT_EQ(h, kH);
    const u8 *p = px + (static_cast<size_t>(y) * w + x) * 3;
    const Rgb out{p[0], p[1], p[2]};
    std::free(px);
    if (width) *width = w;
    return out;
}

// The next push goes to slot (pushes so far) mod 600.
int head_slot()
{
    u32 oldest = 0, newest = 0;
    present_image_ring_sequence_span(&oldest, &newest);
    return static_cast<int>(newest % PSX_PRESENT_IMAGE_RING_SLOTS);
}

class ImageRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        present_image_ring_set_frozen(0);
        ASSERT_EQ(present_image_ring_accepting(), 1);
    }
    void TearDown() override { present_image_ring_set_frozen(0); }
};

TEST(ImageRingSize, ThumbnailWidthIsTheRoundedAspectAt120RowsWithin1To720)
{
    const int cases[][3] = {{320, 240, 160}, {1920, 1080, 213}, {10000, 10, 720}, {1, 10000, 1},
                            {0, 240, 0},     {320, 0, 0},       {-5, 240, 0},     {640, 480, 160}};
    for (const auto &c : cases) EXPECT_EQ(present_image_ring_thumb_w(c[0], c[1]), c[2]) << c[0] << "x" << c[1];
}

TEST_F(ImageRing, The601stPushOverwritesTheFirst)
{
    const int base = 7000000;
    for (int i = 0; i < 601; ++i) push(base + i, 8, {0, 0, 0});
    u32 oldest = 0, newest = 0, count = 0;
    present_image_ring_span(&oldest, &newest, &count);
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(oldest, static_cast<u32>(base + 1));
    EXPECT_EQ(newest, static_cast<u32>(base + 600));
    u8 *px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(present_image_ring_get_rgb(base, &px, &w, &h), 0);
    u32 seq_lo = 0, seq_hi = 0;
    present_image_ring_sequence_span(&seq_lo, &seq_hi);
    EXPECT_EQ(seq_hi - seq_lo, 599u);
    int frame = 0;
    ASSERT_EQ(present_image_ring_get_sequence_rgb(seq_hi, &px, &w, &h, &frame), 1);
    std::free(px);
    EXPECT_EQ(frame, base + 600);
    EXPECT_EQ(w, 8);
}

// Two pushes of one frame, the second wrapping to slot 0: the lookup finds the lower slot.
TEST_F(ImageRing, TwoPushesOfOneFrameAreFoundInSlotOrder)
{
    static int s_round = 0;
    const int frame = 123456 + s_round++;
    while (head_slot() != PSX_PRESENT_IMAGE_RING_SLOTS - 1) push(-1, 4, {0, 0, 0});
    push(frame, 4, {0xF8, 0, 0});
    push(frame, 4, {0, 0, 0xF8});
    EXPECT_EQ(pixel_of(frame, 0, 0), (Rgb{0, 0, 0xF8}));
}

TEST_F(ImageRing, AFlippedPushStoresTheLastSourceRowFirst)
{
    const std::vector<u8> px = rgba(64, {0, 0, 0}, true);
    present_image_ring_push(424242, px.data(), 64, 64 * 4, 1);
    // Row 0 holds source row 119 (red 238 -> 5 bits 29 -> 232), row 119 source row 0.
    EXPECT_EQ(pixel_of(424242, 10, 0).r, 232);
    EXPECT_EQ(pixel_of(424242, 10, 119).r, 0);
    present_image_ring_push(424243, px.data(), 64, 64 * 4, 0);
    EXPECT_EQ(pixel_of(424243, 63, 0).r, 0);
    EXPECT_EQ(pixel_of(424243, 63, 119).r, 232);
}

// RGB888 -> RGB565 keeps the top 5, 6 and 5 bits; back, each field is shifted up with low bits 0.
TEST_F(ImageRing, ColoursRoundTripThroughRgb565)
{
    const std::pair<Rgb, Rgb> cases[] = {{{0xFF, 0x80, 0x07}, {0xF8, 0x80, 0x00}},
                                         {{0x0F, 0xFF, 0x08}, {0x08, 0xFC, 0x08}},
                                         {{0x07, 0x03, 0xFF}, {0x00, 0x00, 0xF8}}};
    int frame = 515000;
    for (const auto &[in, out] : cases) {
        push(frame, 3, in);
        EXPECT_EQ(pixel_of(frame, 2, 60), out) << int(in.r) << "," << int(in.g) << "," << int(in.b);
        ++frame;
    }
}

// A 240x240 image becomes 120x120: each thumbnail pixel is the integer mean of a 2x2 box.
TEST_F(ImageRing, TheBoxFilterAveragesEachBox)
{
    std::vector<u32> argb(240 * 250, 0xFF000000u);
    // The top-left box: reds 0, 8, 16, 255 (mean 69 -> 5 bits 8 -> 64), greens 4 x 0x81 (-> 0x80).
    const u32 reds[4] = {0, 8, 16, 255};
    for (int i = 0; i < 4; ++i) argb[(i / 2) * 250 + (i % 2)] = 0xFF000000u | reds[i] << 16 | 0x81u << 8;
    // The bottom-right box: blue 0xFF everywhere.
    for (int y = 238; y < 240; ++y)
        for (int x = 238; x < 240; ++x) argb[static_cast<size_t>(y) * 250 + x] = 0xFF0000FFu;
    present_image_ring_push_argb(606060, argb.data(), 240, 240, 250);
    int width = 0;
    EXPECT_EQ(pixel_of(606060, 0, 0, &width), (Rgb{64, 0x80, 0}));
    EXPECT_EQ(width, 120);
    EXPECT_EQ(pixel_of(606060, 119, 119), (Rgb{0, 0, 0xF8}));
    EXPECT_EQ(pixel_of(606060, 1, 0), (Rgb{0, 0, 0}));
    // A source smaller than the thumbnail repeats source pixels: 3x2 -> 180x120.
    const u32 tiny[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
    present_image_ring_push_argb(606061, tiny, 3, 2, 3);
    EXPECT_EQ(pixel_of(606061, 0, 0, &width), (Rgb{0xF8, 0, 0}));
    EXPECT_EQ(width, 180);
    EXPECT_EQ(pixel_of(606061, 179, 119), (Rgb{0x80, 0x80, 0x80}));
    EXPECT_EQ(pixel_of(606061, 60, 60), (Rgb{0, 0, 0}));
}

TEST_F(ImageRing, AFrozenRingTakesNothingAndBadPushesAreRefused)
{
    u32 before = 0, after = 0, ignored = 0;
    present_image_ring_sequence_span(&ignored, &before);
    present_image_ring_set_frozen(1);
    EXPECT_EQ(present_image_ring_frozen(), 1);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    push(88, 4, {1, 2, 3});
    present_image_ring_set_frozen(0);
    push(88, 0, {1, 2, 3});
    push(88, 721, {1, 2, 3});
    present_image_ring_push(88, nullptr, 4, 16, 0);
    present_image_ring_push_argb(88, nullptr, 4, 4, 4);
    const u32 one = 0;
    present_image_ring_push_argb(88, &one, 0, 4, 4);
    present_image_ring_sequence_span(&ignored, &after);
    EXPECT_EQ(after, before);
    u8 *px = nullptr;
    EXPECT_EQ(present_image_ring_get_rgb(88, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(present_image_ring_get_rgb(-123, &px, nullptr, nullptr), 0);
}

long resident_kib()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The image ring's 99 MiB store, the cycle profile's ring and the timeline are committed only where
// written: queries alone leave the resident size flat.
TEST(DiagnosticRingMemory, QueriesAloneLeaveTheResidentSizeFlat)
{
    const long before = resident_kib();
    present_image_ring_accepting();
    u32 a = 0, b = 0, c = 0;
    present_image_ring_span(&a, &b, &c);
    u8 *px = nullptr;
    present_image_ring_get_rgb(-77, &px, nullptr, nullptr);
    GuestCycleSample sample{};
    guest_cycle_profile_get(guest_cycle_profile_oldest(), &sample);
    GpuTimelineEvent event{};
    gpu_timeline_get(0, &event);
    EXPECT_LT(resident_kib() - before, 4096);
}

// Exits 0 when a push with the ring switched off stored nothing.
[[noreturn]] void push_with_the_ring_off()
{
    setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
    push(5, 4, {1, 2, 3});
    u32 oldest = 1, newest = 1, count = 1;
    present_image_ring_span(&oldest, &newest, &count);
    std::exit(present_image_ring_accepting() == 0 && count == 0 && oldest == 0 ? 0 : 1);
}

// The switch is read once per process: a process of its own.
TEST(ImageRingSwitch, ZeroStoresNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(push_with_the_ring_off(), ::testing::ExitedWithCode(0), "");
}

TEST(GpuTimeline, FrozenNotesAreIgnored)
{
    gpu_timeline_set_frozen(0);
    const u64 before = gpu_timeline_total();
    EXPECT_EQ(gpu_timeline_set_frozen(3), 1);
    gpu_timeline_note(GPU_TIMELINE_FILL, 1, 2);
    EXPECT_EQ(gpu_timeline_total(), before);
    EXPECT_EQ(gpu_timeline_set_frozen(0), 0);
    gpu_timeline_note(GPU_TIMELINE_FILL, 0x00100020u, 0x00300040u);
    ASSERT_EQ(gpu_timeline_total(), before + 1);
    GpuTimelineEvent e{};
    ASSERT_EQ(gpu_timeline_get(before, &e), 1);
    EXPECT_EQ(e.kind, GPU_TIMELINE_FILL);
    EXPECT_EQ(e.value, 0x00100020u);
    EXPECT_EQ(e.extra, 0x00300040u);
    EXPECT_EQ(gpu_timeline_get(before + 1, &e), 0);
}

TEST(GpuTimeline, OnlyTheNewest32768AreHeld)
{
    gpu_timeline_set_frozen(0);
    for (u32 i = 0; i < 40000; ++i) gpu_timeline_note(GPU_TIMELINE_VBLANK, i, 0);
    const u64 total = gpu_timeline_total();
    GpuTimelineEvent e{};
    EXPECT_EQ(gpu_timeline_get(total - 32769, &e), 0);
    ASSERT_EQ(gpu_timeline_get(total - 32768, &e), 1);
    EXPECT_EQ(e.value, 40000u - 32768u);
    EXPECT_EQ(gpu_timeline_get(total - 1, nullptr), 0);
}

TEST(GpuTimeline, KindNames)
{
    const char *names[] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start", "ll_end",
                           "present", "present_skip", "disp_capture", "fill", "?"};
    for (u8 kind = 0; kind <= 10; ++kind) EXPECT_STREQ(gpu_timeline_kind_name(kind), names[kind]) << int(kind);
    EXPECT_STREQ(gpu_timeline_kind_name(255), "?");
    EXPECT_EQ(GPU_TIMELINE_DMA_LIST_START, 4);
    EXPECT_EQ(GPU_TIMELINE_DMA_LIST_END, 5);
    EXPECT_EQ(GPU_TIMELINE_DISPLAY_CAPTURE, 8);
}

} // namespace
