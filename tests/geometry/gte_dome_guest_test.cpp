// A real guest (tests/guest/gte_dome.c) projects one vertex with RTPS through a routine that it
// JALs from two call sites; the host lists the first as a sky-dome site. With the squeeze 3/4
// (16:9) and the dome ratio 48/36, x0 = 30 << 16 = 1966080 becomes:
//   listed, far (SZ3 1000 >= 900): 1966080 * 48 / 36 = 2621440, SX 40;
//   listed, near (SZ3 800): unscaled, SX 30;
//   unlisted: squeezed, 1966080 * 3 / 4 = 1474560, SX 22 (22.5 floored by the >> 16).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "geometry/gte_projection.h"
#include "geometry/widescreen.h"
#include "platform/guest_runner.h"
#include "platform/standin_calls.h"
#include "projection_seams.h"
#include "tests/guest/gte_dome.h"

namespace {

constexpr u32 kRamMask = 0x1FFFFF;
constexpr int kProbeSlots = 48;

volatile u32 *mailbox() {
    return reinterpret_cast<volatile u32 *>(memory_get_ram_ptr() + (GTE_DOME_MAILBOX & kRamMask));
}

s32 screen_x(u32 word) { return static_cast<s16>(word & 0xFFFF); }

class GteDomeGuest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        gte_projection_reset();
        standin_calls_reset();
        gte_test::reset_seams();
    }
};

TEST_F(GteDomeGuest, ListedCallSiteProjectsADomeVertex) {
    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);
    gte_dome_probe(1, 100);

    const char *guest_dir = std::getenv("PSX_GUEST_DIR");
    ASSERT_NE(guest_dir, nullptr);
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(guest_dir) + "/gte_dome.exe";
    u32 listed = 0, unlisted = 0;
    options.frame_hook = [&](u64) {
        volatile u32 *box = mailbox();
        if (box[GTE_DOME_GO] || box[GTE_DOME_LISTED_SITE] == 0) return;
        listed = box[GTE_DOME_LISTED_SITE];
        unlisted = box[GTE_DOME_UNLISTED_SITE];
        gte_ws_configure_dome_sites(&listed, 1);
        box[GTE_DOME_GO] = 1;
    };
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    ASSERT_EQ(result.status, 0u) << "the host never listed the site";
    ASSERT_NE(listed, 0u);

    volatile u32 *box = mailbox();
    EXPECT_EQ(screen_x(box[GTE_DOME_LISTED_FAR]), 40);
    EXPECT_EQ(screen_x(box[GTE_DOME_LISTED_NEAR]), 30);
    EXPECT_EQ(screen_x(box[GTE_DOME_UNLISTED_FAR]), 22);
    EXPECT_EQ(screen_x(box[GTE_DOME_UNLISTED_NEAR]), 22);

    // The probe keeps the return addresses: each JAL's address + 8.
    int addresses[kProbeSlots], counts[kProbeSlots], largest[kProbeSlots];
    ASSERT_EQ(gte_dome_probe_dump(addresses, counts, largest, kProbeSlots), 2);
    EXPECT_EQ(static_cast<u32>(addresses[0]), listed + 8);
    EXPECT_EQ(static_cast<u32>(addresses[1]), unlisted + 8);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(largest[0], GTE_DOME_FAR_DEPTH);
}

}  // namespace
