/* 60-fps smoothing of 30-fps content on the software path: when a new picture follows a repeated
 * one, the two are averaged, so motion that the guest draws every other frame looks even while the
 * guest's own timing is kept. Scene cuts are shown unblended. Emulation thread. Plain C. */
#ifndef PSX_SMOOTH_60FPS_H
#define PSX_SMOOTH_60FPS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern int g_smooth_60fps; /* smoothing on */

/* Sets g_smooth_60fps to 0 or 1 and returns it. */
int psx_smooth_60fps_set(int on);

/* Smooths one ARGB picture in place (apply: the host frame wants it for this picture). Without
 * apply, pixels or the setting, the kept picture is dropped. */
void smooth_60_present(u32 *pixels, int width, int height, int apply);

/* Drops the kept picture. */
void smooth_60_reset(void);

/* Lets the "smoothing active" line print again (it prints once per process; tests). */
void smooth_60_reset_logged(void);

PSX_EXTERN_C_END

#endif
