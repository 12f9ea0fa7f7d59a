// The primitive census records from program start: the switch and the ring as the program found
// them are kept before any test runs (the shuffled run repeats the test in one process).
#include <gtest/gtest.h>

#include <cstdlib>

#include "../gpu/recording_backend.h"
#include "geometry/ws_diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"

namespace {

const int g_on_at_start = ws_census_on;
const bool g_ring_at_start = ws_census != nullptr;

TEST(WsCensusStart, TheFirstDrawingCommandAllocatesTheRing)
{
    EXPECT_EQ(g_on_at_start, 1);
    EXPECT_FALSE(g_ring_at_start);
    std::free(ws_census); // as at start, for the repeated runs
    ws_census = nullptr;
    ws_census_seq = 0;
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
