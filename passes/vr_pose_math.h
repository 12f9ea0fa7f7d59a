/* VR poses (positions in metres, orientation quaternions x, y, z, w, field-of-view angles left,
 * right, up, down in radians; y up and -z forward) turned into the guest's fixed-point view
 * (y down, z forward) for render passes. Plain C. */
#ifndef PSX_VR_POSE_MATH_H
#define PSX_VR_POSE_MATH_H

#include "core/psx_types.h"
#include "geometry/gte_projection.h"

PSX_EXTERN_C_BEGIN

/* The view pose expressed in the reference pose's frame, with the projection of the field of view
 * onto a width x height screen at units_per_meter guest units per metre: 1 with out filled, or 0
 * (out untouched) for an invalid quaternion, width outside 1..1024, height outside 1..512, units
 * outside 1..65536, an angle of magnitude 1.56 or more, a field of view narrower than 0.05 in
 * tangent, or a translation or projection term too large for the fixed-point view. */
int vr_pose_to_view(const double reference_orientation[4], const double reference_position[3],
                    const double view_orientation[4], const double view_position[3], const double fov[4],
                    int width, double units_per_meter, int height, GteRenderPose *out);
/* Pose a expressed in the frame of pose b (guest axes): a row-major rotation and a translation in
 * guest units: 1, or 0 with the outputs untouched. */
int vr_pose_to_transform(const double orientation_a[4], const double position_a[3], const double orientation_b[4],
                         const double position_b[3], double rotation_out[9], double translation_out[3],
                         double units_per_meter);

PSX_EXTERN_C_END

#endif
