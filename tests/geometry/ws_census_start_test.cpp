// The primitive census records from program start: this binary holds one test, so that nothing
// touches the census before it looks.
#include <gtest/gtest.h>

#include "../gpu/recording_backend.h"
#include "geometry/ws_diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"

namespace {

TEST(WsCensusStart, TheFirstDrawingCommandAllocatesTheRing)
{
    EXPECT_EQ(ws_census_on, 1);
    EXPECT_EQ(ws_census, nullptr);
    g_test_gl_table = &g_recording_backend;
    gr_set_backend(GR_OPENGL);
    gpu_init();
    gpu_write_gp0(0xE1000000u); // a state command: not recorded
    EXPECT_EQ(ws_census, nullptr);
    gpu_write_gp0(0x70000000u); // an 8x8 rectangle at (3, 4)
    gpu_write_gp0(0x00040003u);
    ASSERT_NE(ws_census, nullptr);
    EXPECT_EQ(gpu_ws_census_seq(), 1u);
    EXPECT_EQ(ws_census[0].opcode, 0x70);
    EXPECT_EQ(ws_census[0].x, 3);
    EXPECT_EQ(ws_census[0].y, 4);
    EXPECT_EQ(ws_census[WS_CENSUS_RECORDS - 1].opcode, 0); // the rest is zero-filled
}

} // namespace
