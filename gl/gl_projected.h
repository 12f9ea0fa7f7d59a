/* Projected triangles: homogeneous clipping against the draw area before the textured path draws
 * the clipped polygon as a fan. Plain C. */
#ifndef PSX_GL_PROJECTED_H
#define PSX_GL_PROJECTED_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A clipped polygon: up to three vertices plus one per plane, eight doubles each. */
#define GL_PROJ_MAX_VERTS 8
typedef struct GlProjPolygon {
    double v[GL_PROJ_MAX_VERTS][8];
    int n;
} GlProjPolygon;

/* The clip bounds (left, right, top, bottom) in native pixels from the draw area and the current
 * wide surface. */
void proj_clip_bounds(double bounds[4]);
/* Clips the triangle against w >= 1, x >= L w, x <= R w, y >= T w, y <= B w in that order; the
 * vertex count left (0: nothing to draw). */
int proj_clip_triangle(const double *v0, const double *v1, const double *v2, const double bounds[4],
                       GlProjPolygon *out);

PSX_EXTERN_C_END

#endif
