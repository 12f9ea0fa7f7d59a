// Stand-ins for what OpenGL presentation uses of subsystems that are not built yet, each settable
// by a test where a test needs a different answer (the variables directly, the functions by a link
// wrap): no stereo pair is ever valid; the copy of the native picture into a VR swapchain copies
// nothing. An eye pass's end keeps no eye: it only closes the pass, discarding its drawing.
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

StereoPair s_stereo_pair[2];
s32 s_stereo_current = 0, s_stereo_valid = 0, s_stereo_mode = 0;
s32 s_stereo_eye_valid[2] = {0, 0};
int gl_renderer_stereo_end(int, int)
{
    gl_renderer_pass_end(0, 0);
    return 0;
}
void gl_renderer_stereo_reset(void) {}
int xr_mirror_active(void) { return 0; }
void local_pair_present_shared(s32 *, s32 *, s32 *, s32 *) {}

VrNativeSurfaceConfig g_vr_native = {0, 1.0, 1.0};
int openxr_copy_native(void *, u32, int, int) { return 0; }
