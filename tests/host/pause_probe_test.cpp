// The host's pause refuse probe as start-up installs it: every pause is refused while a netplay
// session runs (the wrapped psx_netplay_active), and allowed again after it.
#include <gtest/gtest.h>

#include "host/host_netplay_glue.h"
#include "tests/host/enhancement_fixture.h"
#include "ui/host_overlay.h"

namespace {

class HostPauseProbe : public enhancement_test::EnhancementTest {
protected:
    void TearDown() override
    {
        psx_host_pause_set_refuse_probe(nullptr);
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        EnhancementTest::TearDown();
    }
};

TEST_F(HostPauseProbe, NetplayRefusesEveryPauseAndTheDepthStays)
{
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
    ASSERT_EQ(psx_host_pause_push("debug"), 1);
    enhancement_test::set_netplay_active(true);
    for (const char *reason : {"overlay", "debug", "host", static_cast<const char *>(nullptr)})
        EXPECT_EQ(psx_host_pause_push(reason), 0) << (reason ? reason : "null");
    EXPECT_EQ(psx_host_pause_depth(), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "debug");
    enhancement_test::set_netplay_active(false);
    EXPECT_EQ(psx_host_pause_push("overlay"), 1);
    EXPECT_EQ(psx_host_pause_depth(), 2);
}

} // namespace
