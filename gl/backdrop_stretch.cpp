// The backdrop-phase setting of the OpenGL wide path (its stretch settings lie with the software
// renderer's wide surfaces, which read them too).
#include "gl/gpu_gl_renderer.h"

s32 g_ws_bd_phase_mode = 0;
