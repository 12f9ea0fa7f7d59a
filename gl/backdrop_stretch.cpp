// The backdrop stretch settings that the OpenGL and the software wide paths both read and the
// debug server's backdrop-stretch command sets.
#include "gl/gpu_gl_renderer.h"

s32 g_ws_bd_stretch_on = 1;
s32 g_ws_bd_stretch_pct = 0;
s32 g_ws_bd_phase_mode = 0;
