// Stand-ins for what OpenGL presentation uses of subsystems that are not built yet, each settable
// by a test where a test needs a different answer (the variables directly, the functions by a link
// wrap): no stereo pair is ever valid and no render-pass backup exists; the copy of the native
// picture into a VR swapchain copies nothing. The GL side of render passes cannot take part (status
// 1): it opens no pass, so nothing leaks.
#include "gl/gpu_gl_renderer.h"
#include "passes/present_passes.h"

StereoPair s_stereo_pair[2];
s32 s_stereo_current = 0, s_stereo_valid = 0, s_stereo_mode = 0;
s32 s_stereo_eye_valid[2] = {0, 0};
int gl_renderer_stereo_unavailable(void) { return 1; }
int gl_renderer_local_pair_unavailable(void) { return 1; }
int gl_renderer_pass_unavailable(void) { return 1; }
int gl_renderer_local_view_unavailable(void) { return 1; }
int gl_renderer_pass_begin(int, int, int, int, int, int, int) { return 0; }
int gl_renderer_stereo_begin(int, int, int, int, int) { return 0; }
int gl_renderer_local_view_begin(int, int, int, int) { return 0; }
int gl_renderer_local_pair_begin(int, int, int, int, int) { return 0; }
void gl_renderer_pass_end(u32, int) {}
int gl_renderer_local_view_end(int) { return 0; }
int gl_renderer_stereo_end(int, int) { return 0; }
void gl_renderer_pass_begin_diag(GlPassBeginDiag *out)
{
    if (!out) return;
    *out = GlPassBeginDiag{};
    out->status = 1;
}
u32 gl_renderer_pass_leaks(void) { return 0; }
int gl_renderer_pass_verify_vram(void) { return 1; }
void gl_renderer_stereo_reset(void) {}
int xr_mirror_active(void) { return 0; }
void local_pair_present_shared(s32 *, s32 *, s32 *, s32 *) {}

VrNativeSurfaceConfig g_vr_native = {0, 1.0, 1.0};
int openxr_copy_native(void *, u32, int, int) { return 0; }

s32 s_pb_valid = 0;
