/* What the perspective transform (RTPS/RTPT) does beyond the console's arithmetic: the
 * field-of-view scale of H, the widescreen horizontal scale with its far-geometry and sky-dome
 * exemptions, screen-depth statistics and the dome probe for tuning, the render pose through which
 * render passes re-project the scene, and the projection capture for post-processing. Every setting
 * is the console's plain behaviour until set. Plain C: the host shell, the debug server and the
 * render-pass layer call these. */
#ifndef PSX_GTE_PROJECTION_H
#define PSX_GTE_PROJECTION_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* A view the render-pass layer projects the scene through instead of the game's own. */
typedef struct GteRenderPose {
    s32 enabled;          /* nonzero: the rotation applies */
    s32 rotation[3][3];   /* row-major, 4.12; identity is 0x1000 on the diagonal */
    s32 view_offset[3];   /* also the render view offset */
    s32 projection_enabled; /* nonzero: screen positions come from the focal lengths below */
    u32 reference_h;      /* H at which the focal lengths hold; 0 = use them unscaled */
    s32 focal_x, focal_y; /* screen units per unit of x/z and y/z */
    s32 centre_x, centre_y; /* added to OFX and OFY (16.16) */
    s32 projective;       /* nonzero: the floating-point view transform below */
    double matrix[3][3];  /* row-major */
    double translation[3]; /* added (times 0x1000) after the matrix */
} GteRenderPose;

/* Field of view: H is scaled by num / den (1 / 1 when either is 0 or negative). */
void gte_set_fov_scale(int num, int den);

/* Horizontal squeeze for a display of aspect num : den: (4 den) / (3 num), reduced; 1 / 1 for a
 * non-positive argument. */
void gte_set_display_aspect(int num, int den);
/* Far geometry (SZ3 at or beyond the far threshold) keeps its width; returns the stored 0 or 1. */
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int threshold);
int gte_ws_get_far_threshold(void);
/* Minimum SZ3 (0 when nothing was counted), maximum, vertex count and far count since the last
 * call; each pointer may be null. Resets the statistics. */
void gte_ws_get_sz_stats(u32 *min_sz, u32 *max_sz, u32 *count, u32 *far_count);
/* Far dome vertices are widened by (3 num) / (4 den) when that exceeds 1, else left alone. */
void gte_ws_set_dome_expand(int on, int num, int den);
/* gte_ws_configure_dome_sites is declared with the widescreen configuration (widescreen.h). */

/* Counts, per caller return address, the vertices at or beyond the threshold (a positive threshold
 * replaces the current one). Switching on clears the 48 slots. */
void gte_dome_probe(int on, int threshold);
/* Copies up to n used slots in slot order into the arrays (each may be null); returns how many. */
int gte_dome_probe_dump(int *addresses, int *counts, int *largest_sz, int n);

/* The return address of the guest routine that issues the projection; dome sites match it. The
 * GTE takes it from the guest's ra at every RTPS/RTPT; the replay sandbox saves and restores it. */
void gte_set_caller_return_address(u32 address);
u32 gte_get_caller_return_address(void);

void gte_render_pose_set(const GteRenderPose *pose);
void gte_render_pose_get(GteRenderPose *pose);
void gte_render_view_set(int x, int y, int z);
void gte_render_view_get(int *x, int *y, int *z);

/* Capture of the projection parameters for the post-processing presenter. Enabling is for the
 * emulation thread; reading may happen on any thread. The read returns 1 with the unscaled H, OFX
 * and OFY of the latest projection, or 0 (capture off, nothing consistent yet, or a null output),
 * leaving the outputs untouched. */
void gte_postfx_projection_enable(int on);
int gte_postfx_projection_read(int *h, int *ofx, int *ofy);

/* Every setting above back to its initial value, the once-only messages included (for tests). */
void gte_projection_reset(void);

PSX_EXTERN_C_END

#endif
