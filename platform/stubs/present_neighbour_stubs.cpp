// Stand-ins for what OpenGL presentation uses of subsystems that are not built yet, each settable
// by a test where a test needs a different answer (the variables directly, the functions by a link
// wrap): the VR desktop mirror is never active; the copy of the native picture into a VR swapchain
// copies nothing.
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

int xr_mirror_active(void) { return 0; }

VrNativeSurfaceConfig g_vr_native = {0, 1.0, 1.0};
int openxr_copy_native(void *, u32, int, int) { return 0; }
