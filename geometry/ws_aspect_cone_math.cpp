// Everything in double precision, in the order the quantities build on each other, so that a
// cone's edge falls where the game's own fixed-point test would put it at 4:3.
#include "geometry/ws_aspect_cone_math.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kUnit = 4096.0;         // 1.0 in the forward vector and the angles' full turn
constexpr double kHalfScreen = 160.0;     // half of the 320-pixel screen the margins are given on
constexpr u32 kQuarterTurn = 1024;

} // namespace

int psx_ws_aspect_cone_contains(int x, int z, int y, int fx, int fz, int fy, int threshold, int margin)
{
    if (threshold < 1 || threshold > 1023 || margin < 0) return 0;
    const double px = x, pz = z, py = y, dx = fx, dz = fz, dy = fy;
    const double t = std::hypot(dx, dz);
    if (t < 1.0) return 0;
    const double depth = (dx * px + dz * pz + dy * py) / kUnit;
    if (depth <= 0.0) return 0;
    const double cosine = threshold / 1024.0;
    const double tangent = std::sqrt((1.0 - cosine * cosine) / (cosine * cosine));
    const double vertical = (dy * (dx * px + dz * pz) - py * t * t) / (kUnit * t);
    if (std::fabs(vertical) > depth * tangent) return 0;
    const double lateral = std::fabs(dz * px - dx * pz) / t;
    return lateral <= depth * tangent * (kHalfScreen + margin) / kHalfScreen ? 1 : 0;
}

u32 psx_ws_widen_angle_q12(u32 angle, int margin)
{
    if (margin <= 0 || angle == 0) return angle;
    if (angle >= kQuarterTurn) return kQuarterTurn - 1;
    const double widened =
        std::atan((margin + kHalfScreen) / kHalfScreen * std::tan(angle * kTwoPi / kUnit)) * kUnit / kTwoPi;
    return static_cast<u32>(std::clamp<long>(std::lround(widened), 1, kQuarterTurn - 1));
}
