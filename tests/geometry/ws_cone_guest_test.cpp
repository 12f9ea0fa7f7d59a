// A real guest (tests/guest/ws_cone.c) runs a view-cone test and reads a field-of-view angle in the
// interpreter, with its SLT listed as an aspect-cone site and its ADDIU as an angle site (addresses
// from the program's symbols). The object lies 5000 to the side at depth 4096, outside the
// 45-degree cone (4096.9) that the game tested; a margin of 53 widens the cone to 5454.0, so the
// game's rejection (1) becomes a keep (0), and the 45-degree angle 512 widens to 604.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "exec/ws_interp_hooks.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "platform/guest_runner.h"
#include "platform/standin_calls.h"
#include "tests/guest/ws_cone.h"
#include "tests/support/guest_ram.h"

namespace {

constexpr u32 kSltV0T0T1 = 0x0109102Au;
constexpr u32 kAddiuV0Zero512 = 0x24020200u;

std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir ? dir : "";
}

class WsConeGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        ASSERT_FALSE(guest_dir().empty());
        std::map<std::string, u32> symbols = testsupport::guest_symbol_table(guest_dir() + "/ws_cone.syms");
        for (const char *name : {"ws_cone_site", "ws_cone_angle_site", "ws_cone_forward"})
            ASSERT_NE(symbols[name], 0u) << name;
        const u32 cone_pc = symbols["ws_cone_site"], cone_word = kSltV0T0T1, threshold = 724;
        const u32 object_reg = 4, x_reg = 5, z_reg = 6, y_reg = 7;
        gpu_ws_set_aspect_cone(&cone_pc, &cone_word, &threshold, &object_reg, &x_reg, &z_reg, &y_reg, nullptr, 1,
                               symbols["ws_cone_forward"], nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
        const u32 angle_pc = symbols["ws_cone_angle_site"], angle_word = kAddiuV0Zero512;
        gpu_ws_set_angle_sites(&angle_pc, &angle_word, 1);
        gpu_ws_configure(16, 9, 0, 0, 1);
    }
    void TearDown() override { reset(); }
    static void reset()
    {
        gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0,
                               0, 0, nullptr, nullptr, nullptr);
        gpu_ws_set_angle_sites(nullptr, nullptr, 0);
        gpu_ws_config_reset();
        ws_interp_caches_reset();
        standin_calls_reset();
    }

    // The cone test's answer and the angle.
    static std::pair<s32, s32> run()
    {
        QuillfernV4::GuestRunOptions options;
        options.exe_path = guest_dir() + "/ws_cone.exe";
        options.frame_limit = 600;
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        EXPECT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
        EXPECT_EQ(result.status, 0u);
        const auto word = [](int slot) {
            return static_cast<s32>(testsupport::guest_ram_word(WS_CONE_MAILBOX + 4 * static_cast<u32>(slot)));
        };
        return {word(WS_CONE_RESULT), word(WS_CONE_ANGLE)};
    }
};

TEST_F(WsConeGuest, TheConeAndTheAngleWidenWithTheMargin)
{
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(run(), (std::pair<s32, s32>{1, 512}));
    gpu_ws_set_margin_override(53);
    EXPECT_EQ(run(), (std::pair<s32, s32>{0, 604}));
    ASSERT_EQ(psx_ws_x_margin_320(), 53) << "the guest shows a 320-pixel picture";
    WsAspectConeStats cone{};
    ws_aspect_cone_stats(&cone);
    EXPECT_EQ(cone.counters.calls, 2u);
    EXPECT_EQ(cone.counters.identity_43, 1u);
    EXPECT_EQ(cone.counters.visible_keep, 1u);
    WsAngleStats angle{};
    ws_angle_stats(&angle);
    EXPECT_EQ(angle.max_widened, 604u);
}

} // namespace
