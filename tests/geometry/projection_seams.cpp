/*
 * Answers the wrapped service calls from one shared set of switches. A function-local static
 * creates the set on first use, and what a test sets there holds until it is reset.
 */
#include "projection_seams.h"

namespace gte_test {

ProjectionSeams &seams() {
    static ProjectionSeams answers;
    return answers;
}

}  // namespace gte_test

extern "C" {

int __wrap_psx_netplay_active(void) { return gte_test::seams().netplay; }
int __wrap_gte_replay_sandbox_active(void) { return gte_test::seams().sandbox; }
int __wrap_pgxp_active(void) { return gte_test::seams().pgxp_active; }
int __wrap_pgxp_preserve_projection(void) { return gte_test::seams().preserve_projection; }
int __wrap_pgxp_projection_tracking(void) { return gte_test::seams().projection_tracking; }
int __wrap_gpu_render_projective_enabled(void) { return gte_test::seams().projective; }

}
