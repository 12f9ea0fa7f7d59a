/* The geometry of widened view tests, in double precision: whether an object lies in a view cone
 * widened horizontally by a screen margin, and a field-of-view angle widened the same way. Pure
 * functions. Plain C. */
#ifndef PSX_WS_ASPECT_CONE_MATH_H
#define PSX_WS_ASPECT_CONE_MATH_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* 1 when the object at (x, z, y) relative to the camera lies inside the cone around the forward
 * vector (fx, fz, fy) (4096 = 1; y is world vertical) whose half angle has the cosine
 * threshold / 1024, widened horizontally by margin pixels on a 320-pixel screen; never widened
 * vertically. 0 for a threshold outside 1..1023, a negative margin, a forward vector without a
 * horizontal part, or an object behind the camera. */
int psx_ws_aspect_cone_contains(int x, int z, int y, int fx, int fz, int fy, int threshold, int margin);
/* The angle (4.12 fixed point, 4096 a full turn) whose tangent is (160 + margin) / 160 times that
 * of angle, within 1..1023; the angle itself when the margin is 0 or less or the angle 0, 1023 for
 * a quarter turn or more. */
u32 psx_ws_widen_angle_q12(u32 angle, int margin);

PSX_EXTERN_C_END

#endif
