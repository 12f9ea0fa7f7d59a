/* The presentation settings that start-up writes and the present cadence reads, with the
 * video-environment step of start-up. Plain C. */
#ifndef PSX_CADENCE_SETTINGS_H
#define PSX_CADENCE_SETTINGS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern int g_video_vsync;       /* 1 on, 0 off, -1 adaptive, 2 variable refresh */
extern int g_low_latency_input; /* sample input again right before presenting */
extern int g_frame_interpolation, g_frame_interpolation_fps;

/* The video-environment step of start-up (also re-applied after the launcher), each switch only
 * when set and a whole decimal number: PSX_LOW_LATENCY_INPUT (non-zero on), PSX_VSYNC (-1, 0, 1
 * or 2), PSX_SMOOTH_60FPS (non-zero on), PSX_FRAME_INTERPOLATION (non-zero on),
 * PSX_FRAME_INTERPOLATION_FPS (0 or at least 90). */
void present_apply_start_environment(void);

/* Puts the settings above back to their initial values (tests). */
void cadence_settings_reset(void);

PSX_EXTERN_C_END

#endif
