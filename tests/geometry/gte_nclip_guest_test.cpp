// A real guest (tests/guest/gte_nclip.c and .S) projects a triangle with RTPT in the interpreter,
// runs NCLIP and tests MAC0 with BLEZ at an NCLIP-zero site. The triangle is found by a host-side
// search with our own GTE: its integer NCLIP is 0 while the precise winding is positive. With
// precise NCLIP configured at a positive margin the BLEZ is not taken (a front face, one rescue);
// with precise NCLIP off it is taken.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/gte.h"
#include "geometry/gte_precision.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "geometry/ws_config.h"
#include "geometry/ws_cull_eval.h"
#include "geometry/ws_cull_sites.h"
#include "gte_test_support.h"
#include "platform/guest_runner.h"
#include "tests/guest/gte_nclip.h"
#include "tests/support/guest_ram.h"

namespace {

using namespace gte_test;

std::string guest_dir()
{
    const char *dir = std::getenv("PSX_GUEST_DIR");
    return dir ? dir : "";
}

struct Triangle {
    u32 vxy[3];
};

// The precise winding of the FIFO as PGXP holds it after a projection.
s64 precise_winding()
{
    s32 x[3], y[3];
    for (u32 i = 0; i < 3; ++i)
        if (!pgxp_get_gte_sxy(i, &x[i], &y[i])) return 0;
    return (static_cast<s64>(y[2]) - y[0]) * (static_cast<s64>(x[1]) - x[0]) -
           (static_cast<s64>(y[1]) - y[0]) * (static_cast<s64>(x[2]) - x[0]);
}

// Two fixed vertices and a search for the third: RTPT and NCLIP on our GTE with the guest's
// registers, until the integer NCLIP is 0 and the precise winding positive.
bool find_triangle(Triangle *out)
{
    pgxp_set_enabled(1);
    for (s32 vy = 0; vy < 8; ++vy) {
        for (s32 vx = 21; vx < 80; ++vx) {
            CPUState cpu{};
            identity_rotation(cpu);
            ctrl(cpu, {{C_H, GTE_NCLIP_DISTANCE}});
            const Triangle t{{xy(0, 0), xy(20, 0), xy(vx, vy)}};
            for (u32 i = 0; i < 3; ++i) data(cpu, {{D_VXY0 + 2 * i, t.vxy[i]}, {D_VZ0 + 2 * i, GTE_NCLIP_DEPTH}});
            gte_execute(&cpu, command(Quillfern::GTE::GTE_OP_RTPT, true));
            const s64 winding = precise_winding();
            gte_execute(&cpu, command(Quillfern::GTE::GTE_OP_NCLIP, false));
            if (mac(cpu, 0) == 0 && winding > 0) {
                *out = t;
                return true;
            }
        }
    }
    return false;
}

class GteNclipGuest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        gte_precision_test_reset();
        gte_projection_reset();
        pgxp_test_reset();
        gte_nclip_test_reset();
        gpu_ws_cull_sites_reset();
        gpu_ws_config_reset();
        ws_interp_caches_reset();
        ws_nclip_rescues_clear();
    }
};

TEST_P(GteNclipGuest, BlezAtAnNclipZeroSiteTakesThePreciseWinding)
{
    const bool precise_nclip = GetParam();
    Triangle triangle{};
    ASSERT_TRUE(find_triangle(&triangle));
    reset();

    ASSERT_FALSE(guest_dir().empty());
    const std::map<std::string, u32> symbols = testsupport::guest_symbol_table(guest_dir() + "/gte_nclip.syms");
    const auto site = symbols.find("gte_nclip_blez_site");
    ASSERT_NE(site, symbols.end());
    pgxp_set_enabled(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_margin_override(10);
    gpu_ws_set_precise_nclip(precise_nclip);

    QuillfernV4::GuestRunOptions options;
    options.exe_path = guest_dir() + "/gte_nclip.exe";
    options.frame_limit = 600;
    bool started = false;
    options.frame_hook = [&](u64) {
        if (started || testsupport::guest_ram_word(GTE_NCLIP_MAILBOX + 4 * GTE_NCLIP_READY) == 0) return;
        const u32 pc = site->second, word = testsupport::guest_ram_word(pc);
        ASSERT_EQ(psx_mod_set_native_wide_nclip_zero_sites(&pc, &word, 1), 1);
        for (u32 i = 0; i < 3; ++i) {
            testsupport::set_guest_ram_word(GTE_NCLIP_MAILBOX + 4 * (GTE_NCLIP_V0 + 2 * i), triangle.vxy[i]);
            testsupport::set_guest_ram_word(GTE_NCLIP_MAILBOX + 4 * (GTE_NCLIP_V0 + 2 * i + 1), GTE_NCLIP_DEPTH);
        }
        started = true;
        testsupport::set_guest_ram_word(GTE_NCLIP_MAILBOX + 4 * GTE_NCLIP_GO, 1);
    };
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    ASSERT_EQ(result.status, 0u) << "the host never started the guest";
    EXPECT_EQ(testsupport::guest_ram_word(GTE_NCLIP_MAILBOX + 4 * GTE_NCLIP_MAC0), 0u) << "the integer winding";
    const u32 taken = testsupport::guest_ram_word(GTE_NCLIP_MAILBOX + 4 * GTE_NCLIP_TAKEN);
    if (precise_nclip) {
        EXPECT_EQ(taken, 0u) << "a front face by its precise winding";
        EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 1u);
    } else {
        EXPECT_EQ(taken, 1u);
        EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(PreciseNclip, GteNclipGuest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "On" : "Off"; });

} // namespace
