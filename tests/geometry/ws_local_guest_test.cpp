// A real guest (tests/guest/ws_local.c) draws a two-player split screen for a few frames and then
// reads its viewport's width through a labelled LW, in the interpreter. Listed as a local-viewport
// width site in squeeze mode at 16:9 (ratio 3/4), the half width 160 is read as ceil(160 * 4 / 3)
// = 214, so that the squeeze brings each view back to half the screen; other values are read as
// they are.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_local_view.h"
#include "platform/guest_runner.h"
#include "tests/guest/ws_local.h"
#include "tests/support/guest_ram.h"

namespace {

std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir ? dir : "";
}

struct Widths {
    s32 half, other;
    bool operator==(const Widths &) const = default;
};

void PrintTo(const Widths &w, std::ostream *os) { *os << "half " << w.half << " other " << w.other; }

class WsLocalGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gpu_ws_config_reset();
        ASSERT_FALSE(guest_dir().empty());
        site_ = testsupport::guest_symbol_table(guest_dir() + "/ws_local.syms")["ws_local_width_site"];
        ASSERT_NE(site_, 0u);
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_netplay_local_viewport(1, 0);
    }
    void TearDown() override { gpu_ws_config_reset(); }

    static Widths run()
    {
        QuillfernV4::GuestRunOptions options;
        options.exe_path = guest_dir() + "/ws_local.exe";
        options.frame_limit = 600;
        const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
        EXPECT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
        EXPECT_EQ(result.status, 0u);
        const auto word = [](int slot) {
            return static_cast<s32>(testsupport::guest_ram_word(WS_LOCAL_MAILBOX + 4 * static_cast<u32>(slot)));
        };
        return Widths{word(WS_LOCAL_HALF), word(WS_LOCAL_OTHER)};
    }

    u32 site_ = 0;
};

TEST_F(WsLocalGuest, TheListedLoadReadsTheEnlargedHalfWidthOfASplitScreen)
{
    gpu_ws_set_local_viewport_width_sites(&site_, 1);
    EXPECT_EQ(run(), (Widths{214, 100}));
}

TEST_F(WsLocalGuest, UnlistedOrWithoutLocalViewportsTheLoadIsPlain)
{
    EXPECT_EQ(run(), (Widths{160, 100}));
    gpu_ws_set_local_viewport_width_sites(&site_, 1);
    gpu_ws_set_netplay_local_viewport(0, 0);
    EXPECT_EQ(run(), (Widths{160, 100}));
}

} // namespace
