// The answers of the services the projection extensions ask, wrapped at link time
// (-Wl,--wrap) so that a test can set them: a netplay session, the replay sandbox, PGXP's switches
// and projective drawing. Reset to "all off" by every test that sets one.
#pragma once

namespace gte_test {

struct ProjectionSeams {
    int netplay = 0;
    int sandbox = 0;
    int pgxp_active = 0;
    int preserve_projection = 0;
    int projection_tracking = 0;
    int projective = 0;
};

ProjectionSeams &seams();
inline void reset_seams() { seams() = ProjectionSeams{}; }

}  // namespace gte_test
