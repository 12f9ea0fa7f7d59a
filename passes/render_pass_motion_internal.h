// The rotation blend of motion tracking in two steps, for callers that blend one pair of matrices
// at many phases (the projection replay): what does not depend on the phase is worked out once,
// then each phase costs only the weighted sum and its conversion back. Planning and applying give
// what psx_motion_blend_matrix gives, to the bit.
#pragma once

#include "passes/render_pass_motion.h"

struct MotionRotationPlan {
    bool entrywise; // either rotation is not orthonormal: entries blend one by one
    bool mirrored;  // both were improper; the quaternions are of their proper halves
    bool linear;    // weights (1 - t, t)
    double theta, sin_theta;
    double qa[4], qb[4]; // unit quaternions, qb on qa's side
};

// False when the rotations cannot be blended within limit (pi when <= 0).
bool motion_plan_rotation_blend(const s32 a[9], const s32 b[9], double limit, MotionRotationPlan *plan);
void motion_apply_rotation_blend(const MotionRotationPlan &plan, const s32 a[9], const s32 b[9], double t, s32 out[9]);

// The same over guest matrix records; applying also blends the translation.
bool motion_plan_matrix_blend(const MotionMatrix &a, const MotionMatrix &b, double max_angle, MotionRotationPlan *plan);
void motion_apply_matrix_blend(const MotionRotationPlan &plan, const MotionMatrix &a, const MotionMatrix &b, double t,
                               MotionMatrix *out);
