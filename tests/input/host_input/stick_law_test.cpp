// The stick law: raw axes to pad bytes through a radial deadzone and an anti-deadzone. The expected
// bytes are worked out by hand from the law (see each case).
#include <gtest/gtest.h>

#include "input/controller_map.h"

namespace {

struct StickCase {
    int x, y, deadzone, anti;
    u8 bx, by;
};

TEST(StickLaw, TwoAxes)
{
    const StickCase cases[] = {
        // t = (16384 - 3277) / 29490 = 0.44446; x = 32767 t = 14563.3 -> 14563 + 0x8000 = 0xB8E3.
        {16384, 0, 3277, 0, 0xB8, 0x80},
        {32767, 0, 3277, 0, 0xFF, 0x80},
        // m = 32768 is held to 32767: t = 1, x = -32768 * 32767 / 32768 = -32767 -> 0x0001.
        {-32768, 0, 3277, 0, 0x00, 0x80},
        // x = 230 * 32767 / 29490 = 255.56, rounded to 256: 0x8100 (cut to 255 it would be 0x80FF).
        {3507, 0, 3277, 0, 0x81, 0x80},
        {3000, 0, 3277, 0, 0x80, 0x80},   // inside the deadzone
        {3277, 0, 3277, 0, 0x80, 0x80},   // on its edge: not above it
        {0, 0, 0, 0, 0x80, 0x80},
        // x = (8000 + 24767 t) = 19007.9 -> 19008 + 0x8000 = 0xCA40.
        {16384, 0, 3277, 8000, 0xCA, 0x80},
        // A deadzone below 0 counts as 0: t = 16384 / 32767, x = 16384.
        {16384, 0, -5, 0, 0xC0, 0x80},
        {16384, 0, 32767, 0, 0x80, 0x80}, // no travel left
        {16384, 0, 40000, 0, 0x80, 0x80},
        // The direction is kept: (0, -16384) mirrors the first case on Y: -14563 + 0x8000 = 0x471D.
        {0, -16384, 3277, 0, 0x80, 0x47},
        // Diagonal 3000/3000: m = 4242.6 > 3277; t = 0.03274, scale = 1072.8 / 4242.6, each 758.6 -> 759.
        {3000, 3000, 3277, 0, 0x82, 0x82},
        // Anti-deadzone above 32767 counts as 32767: full deflection the moment the stick leaves.
        {4000, 0, 3277, 99999, 0xFF, 0x80},
    };
    for (const StickCase &c : cases) {
        u8 bx = 0, by = 0;
        psx_stick_to_dualshock(c.x, c.y, c.deadzone, c.anti, &bx, &by);
        EXPECT_EQ(bx, c.bx) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
        EXPECT_EQ(by, c.by) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
    }
}

TEST(StickLaw, OneAxis)
{
    EXPECT_EQ(psx_stick_axis_to_byte(16384, 3277, 0), 0xB8);
    EXPECT_EQ(psx_stick_axis_to_byte(-16384, 3277, 0), 0x47);
    EXPECT_EQ(psx_stick_axis_to_byte(16384, 3277, 8000), 0xCA);
    EXPECT_EQ(psx_stick_axis_to_byte(-32768, 3277, 0), 0x00);
    EXPECT_EQ(psx_stick_axis_to_byte(3000, 3277, 0), 0x80);
    EXPECT_EQ(psx_stick_axis_to_byte(0, 0, 0), 0x80);
    EXPECT_EQ(psx_stick_axis_to_byte(16384, 32767, 0), 0x80);
}

TEST(StickLaw, NullOutputsAreSkipped)
{
    u8 by = 0;
    psx_stick_to_dualshock(16384, 0, 3277, 0, nullptr, &by);
    EXPECT_EQ(by, 0x80);
}

} // namespace
