// A real guest (tests/guest/ws_cull.c) runs its screen tests in the interpreter with cull sites
// listed at its labelled instructions (taken from the program's symbols). At a margin of 40:
//   SLTI x, 320 with x = 350: 350 < 320 + 40, so 1 (plainly 0);
//   SLTIU x, 320 at a screen-x site with x = -40: -40 + 40 < 320 + 80, so 1 (plainly 0);
//   BLTZ at x = -30: -30 < -40 fails, not taken (plainly taken);
//   BLEZ at a branch-keep site, x = -5: never taken while widening (plainly taken).
// The unlisted copies of the SLTI widen only through automatic detection, which needs a height
// compare within 512 bytes.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_cull_sites.h"
#include "platform/guest_runner.h"
#include "platform/standin_calls.h"
#include "tests/guest/ws_cull.h"
#include "tests/support/guest_ram.h"

namespace {

std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir ? dir : "";
}

struct Answers {
    s32 slti, sltiu, bltz, blez, slti_far, slti_near;
    bool operator==(const Answers &) const = default;
};

void PrintTo(const Answers &a, std::ostream *os)
{
    *os << "slti " << a.slti << " sltiu " << a.sltiu << " bltz " << a.bltz << " blez " << a.blez << " far "
        << a.slti_far << " near " << a.slti_near;
}

class WsCullGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        ASSERT_FALSE(guest_dir().empty());
        symbols_ = testsupport::guest_symbol_table(guest_dir() + "/ws_cull.syms");
        for (const char *name : {"ws_cull_slti_site", "ws_cull_sltiu_site", "ws_cull_bltz_site", "ws_cull_blez_site"})
            ASSERT_NE(symbols_[name], 0u) << name;
        const u32 slti = symbols_["ws_cull_slti_site"], sltiu = symbols_["ws_cull_sltiu_site"];
        const u32 bltz = symbols_["ws_cull_bltz_site"], blez = symbols_["ws_cull_blez_site"];
        gpu_ws_set_explicit_cull_sites(nullptr, 0, &slti, 1, nullptr, 0);
        gpu_ws_set_cull_screen_x_sites(&sltiu, 1);
        gpu_ws_set_branch_cull_sites(&bltz, 1, nullptr, 0, &blez, 1);
        gpu_ws_configure(16, 9, 0, 0, 1);
    }
    void TearDown() override { reset(); }
    static void reset()
    {
        gpu_ws_cull_sites_reset();
        gpu_ws_config_reset();
        gpu_ws_set_full_2d(1); // frames of a wide game layout: none is a native-4:3 frame
        ws_interp_caches_reset();
        standin_calls_reset();
    }

    static Answers run()
    {
        ws_interp_caches_reset();
        QuillfernV4::GuestRunOptions options;
        options.exe_path = guest_dir() + "/ws_cull.exe";
        options.frame_limit = 600;
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        EXPECT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
        EXPECT_EQ(result.status, 0u);
        const auto word = [](int slot) {
            return static_cast<s32>(testsupport::guest_ram_word(WS_CULL_MAILBOX + 4 * static_cast<u32>(slot)));
        };
        return Answers{word(WS_CULL_SLTI),  word(WS_CULL_SLTIU),     word(WS_CULL_BLTZ),
                       word(WS_CULL_BLEZ), word(WS_CULL_SLTI_FAR), word(WS_CULL_SLTI_NEAR)};
    }

    std::map<std::string, u32> symbols_;
};

TEST_F(WsCullGuest, ListedSitesWidenAtAPositiveMarginOnly)
{
    gpu_ws_set_margin_override(40);
    EXPECT_EQ(run(), (Answers{1, 1, 0, 0, 0, 0}));
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(run(), (Answers{0, 0, 1, 1, 0, 0}));
}

TEST_F(WsCullGuest, AnUnlistedCopyWidensWithTheAutomaticSwitchAndAHeightCompareNearby)
{
    gpu_ws_set_margin_override(40);
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(run(), (Answers{1, 1, 0, 0, 0, 1}));
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(run(), (Answers{1, 1, 0, 0, 0, 0}));
}

// Without an override: squeeze mode at 16:9 widens by the automatic margin (53 with the display the
// machine starts with, at least the 40 the answers above need); with widescreen off nothing widens.
TEST_F(WsCullGuest, TheAutomaticMarginWidensInSqueezeModeAndNothingWithWidescreenOff)
{
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(run(), (Answers{1, 1, 0, 0, 0, 1}));
    EXPECT_GE(psx_ws_x_margin(), 40);
    gpu_ws_configure(16, 9, 0, 0, 0);
    EXPECT_EQ(run(), (Answers{0, 0, 1, 1, 0, 0}));
}

} // namespace
