// 60-fps smoothing of 30-fps content: a repeated picture followed by a new one is shown averaged;
// a scene cut is shown as it is.
#include <vector>

#include <gtest/gtest.h>

#include "host/smooth_60fps.h"

namespace {

using Picture = std::vector<u32>;
constexpr int kW = 64;
constexpr int kH = 48;

Picture filled(u32 argb) { return Picture(kW * kH, argb); }

class Smooth60 : public ::testing::Test {
protected:
    void SetUp() override
    {
        smooth_60_reset();
        smooth_60_reset_logged();
        psx_smooth_60fps_set(1);
    }
    void TearDown() override
    {
        psx_smooth_60fps_set(0);
        smooth_60_reset();
    }
    static void show(Picture &p) { smooth_60_present(p.data(), kW, kH, 1); }
};

TEST_F(Smooth60, ARepeatThenANewPictureIsAveragedAndAnnouncedOnce)
{
    Picture a = filled(0xFF204060);
    Picture a2 = a;
    Picture b = filled(0xFF406080); // a small step: motion, not a cut
    testing::internal::CaptureStdout();
    show(a);
    show(a2); // repeat
    EXPECT_EQ(a2[0], 0xFF204060u) << "a repeat is shown unchanged";
    show(b);
    // ((0x204060 >> 1) & 0x7F7F7F) + ((0x406080 >> 1) & 0x7F7F7F) = 0x102030 + 0x203040
    EXPECT_EQ(b[0], 0xFF305070u);
    EXPECT_EQ(b[kW * kH - 1], 0xFF305070u);
    // The same again later: blended, but the line is not printed a second time.
    Picture b2 = filled(0xFF406080);
    Picture c = filled(0xFF6080A0);
    show(b2);
    show(c);
    EXPECT_EQ(c[0], 0xFF507090u);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "quillfern: 60 FPS smoothing active (guest timing preserved)\n";
    EXPECT_EQ(out.find(line), out.rfind(line));
    EXPECT_NE(out.find(line), std::string::npos);
}

TEST_F(Smooth60, ASceneCutIsShownUnblended)
{
    Picture a = filled(0xFF000000);
    Picture a2 = a;
    Picture cut = filled(0xFFFFFFFF); // every sample moved by 765
    show(a);
    show(a2);
    show(cut);
    EXPECT_EQ(cut[0], 0xFFFFFFFFu);
}

TEST_F(Smooth60, NewPicturesWithoutARepeatAreShownAsTheyAre)
{
    Picture a = filled(0xFF101010);
    Picture b = filled(0xFF202020);
    show(a);
    show(b);
    EXPECT_EQ(b[0], 0xFF202020u);
}

TEST_F(Smooth60, OffOrNotAppliedForgetsThePicture)
{
    Picture a = filled(0xFF204060);
    Picture a2 = a;
    show(a);
    show(a2);
    smooth_60_present(nullptr, kW, kH, 0); // a picture the host frame does not smooth
    Picture b = filled(0xFF406080);
    show(b);
    EXPECT_EQ(b[0], 0xFF406080u) << "the repeat before the gap is forgotten";

    EXPECT_EQ(psx_smooth_60fps_set(7), 1);
    EXPECT_EQ(psx_smooth_60fps_set(0), 0);
    Picture c = filled(0xFF406080);
    Picture d = filled(0xFF6080A0);
    show(c);
    show(c);
    show(d);
    EXPECT_EQ(d[0], 0xFF6080A0u);
}

TEST_F(Smooth60, ASizeChangeStartsAgain)
{
    Picture a = filled(0xFF204060);
    Picture a2 = a;
    show(a);
    show(a2);
    std::vector<u32> other(32 * 32, 0xFF406080);
    smooth_60_present(other.data(), 32, 32, 1);
    EXPECT_EQ(other[0], 0xFF406080u);
}

} // namespace
