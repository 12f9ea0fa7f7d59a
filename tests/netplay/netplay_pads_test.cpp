// A local pad sample in its normal form before it is staged for the peers: the type it may carry,
// the dead zone around the stick centre and which stick bytes it covers for each type.
#include <array>

#include <gtest/gtest.h>

#include "netplay/netplay_pads.h"

namespace {

using Sticks = std::array<u8, 4>;

Sticks sticks_of(const PsxNetPad &pad) { return {pad.sticks[0], pad.sticks[1], pad.sticks[2], pad.sticks[3]}; }

struct NormalCase {
    const char *name;
    u8 type;
    Sticks sticks;
    u8 expected_type;
    Sticks expected_sticks;
};

TEST(NetplayPads, NormalisingSnapsTheDeadZoneAndCentresDigitalPads)
{
    const NormalCase cases[] = {
        {"an invalid type becomes digital, centred", 7, {0x00, 0xFF, 0x10, 0xF0}, 0, {0x80, 0x80, 0x80, 0x80}},
        {"digital sticks are centred", 0, {0x00, 0x69, 0x97, 0xFF}, 0, {0x80, 0x80, 0x80, 0x80}},
        // 0x69 and 0x97 are the dead zone's own edges; one step outside is kept.
        {"analog snaps all four within 0x69..0x97", 1, {0x69, 0x97, 0x68, 0x98}, 1, {0x80, 0x80, 0x68, 0x98}},
        {"DualShock snaps all four", 2, {0x70, 0x90, 0x00, 0xFF}, 2, {0x80, 0x80, 0x00, 0xFF}},
        // A NeGcon's other bytes are its I, II and L values, never a stick around a centre.
        {"NeGcon snaps only the twist", 3, {0x70, 0x70, 0x70, 0x70}, 3, {0x80, 0x70, 0x70, 0x70}},
        {"type 4 is the first invalid one", 4, {0x10, 0x10, 0x10, 0x10}, 0, {0x80, 0x80, 0x80, 0x80}},
    };
    for (const NormalCase &c : cases) {
        SCOPED_TRACE(c.name);
        PsxNetPad pad{0x1234, {c.sticks[0], c.sticks[1], c.sticks[2], c.sticks[3]}, c.type, 0};
        psx_netplay_normalize_pad(&pad);
        EXPECT_EQ(pad.type, c.expected_type);
        EXPECT_EQ(sticks_of(pad), c.expected_sticks);
        EXPECT_EQ(pad.valid, 1);
        EXPECT_EQ(pad.buttons, 0x1234) << "buttons are the player's and pass as they are";
    }
    psx_netplay_normalize_pad(nullptr);
}

} // namespace
