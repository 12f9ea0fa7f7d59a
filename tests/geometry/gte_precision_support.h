// What the precision-bookkeeping tests share: a fixture that puts the precision layer, PGXP, the
// projection extensions, the stand-in record and the frame counter back to their start-up state
// around every test, the counts of the calls that the link wraps (see CMakeLists.txt), and scenes
// for RTPS. The scenes use RT = identity, TR = (0, 0, depth) and H = depth, so the projection
// quotient is exactly 0x10000: the precise screen x is VX × 0x10000 + OFX, y likewise.
#pragma once

#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "geometry/gte.h"
#include "geometry/gte_precision.h"
#include "geometry/gte_projection.h"
#include "geometry/gte_state.h"
#include "geometry/pgxp.h"
#include "gte_test_support.h"
#include "host/host_frame.h"
#include "platform/standin_calls.h"

namespace gte_precision_test {

// Calls that reached the wrapped entry points since the last reset.
struct WrappedCalls {
    int project_notes = 0;      // psx_ws_note_gte_project
    int mvmva_handoffs = 0;     // pgxp_gte_mvmva
    int fifo_writes = 0;        // pgxp_gte_reg_written
    int pgxp_rollbacks = 0;     // pgxp_checkpoint_rollback
};
WrappedCalls &wrapped();

constexpr u32 kDepth = 0x100;

inline u32 word_of(s32 sx, s32 sy) { return gte_test::xy(sx, sy); }

// A register file whose RTPS projects V0 = (vx, vy) to the screen position (vx, vy) + offset.
inline CPUState scene(s32 vx, s32 vy, s32 ofx16 = 0, s32 ofy16 = 0) {
    using namespace gte_test;
    CPUState cpu{};
    identity_rotation(cpu);
    ctrl(cpu, {{C_TRZ, kDepth}, {C_H, kDepth}, {C_OFX, static_cast<u32>(ofx16)}, {C_OFY, static_cast<u32>(ofy16)}});
    data(cpu, {{D_VXY0, xy(vx, vy)}, {D_VZ0, 0}});
    return cpu;
}

inline void rtps(CPUState &cpu, u32 ra = 0x80010008u) {
    cpu.gpr[31] = ra;
    gte_execute(&cpu, gte_test::command(Quillfern::GTE::GTE_OP_RTPS, true));
}

inline u32 sxy2(CPUState &cpu) { return gte_read_data(&cpu, gte_test::D_SXY2); }

// One RTPS of (vx, vy) with the given 16.16 offsets; answers the SXY2 word it produced.
inline u32 project(s32 vx, s32 vy, s32 ofx16 = 0, s32 ofy16 = 0) {
    CPUState cpu = scene(vx, vy, ofx16, ofy16);
    rtps(cpu);
    return sxy2(cpu);
}

struct CorrectionStats {
    u32 lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    bool operator==(const CorrectionStats &) const = default;
};
inline CorrectionStats correction_stats() {
    CorrectionStats s;
    gte_geometry_correction_stats(&s.lookups, &s.hits, &s.unrecorded, &s.ambiguous);
    return s;
}

inline void reset_everything() {
    gte_precision_test_reset();
    pgxp_test_reset();
    gte_projection_reset();
    standin_calls_reset();
    wrapped() = WrappedCalls{};
    s_frame_count = 0;
}

class PrecisionTest : public ::testing::Test {
protected:
    void SetUp() override { reset_everything(); }
    void TearDown() override { reset_everything(); }
};

}  // namespace gte_precision_test
