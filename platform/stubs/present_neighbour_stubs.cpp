// Stand-ins for what OpenGL presentation uses of subsystems that are not built yet, each settable
// by a test where a test needs a different answer (the variables directly, the functions by a link
// wrap): no stereo pair is ever valid and no render-pass backup exists; frame blending is off and
// never takes a frame; the copy of the native picture into a VR swapchain copies nothing. The GL
// side of render passes cannot take part (status 1): it opens no pass, so nothing leaks; its clock
// is the performance counter.
#include <SDL2/SDL.h>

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
void gl_renderer_pass_note_cost(u64) {}
void gl_renderer_pass_service_presents(void) {}
void gl_renderer_pass_set_flip_shown(int) {}
void gl_renderer_stereo_reset(void) {}
u64 gl_renderer_perf_ticks(void) { return SDL_GetPerformanceCounter(); }
u64 gl_renderer_perf_frequency(void) { return SDL_GetPerformanceFrequency(); }
int xr_mirror_active(void) { return 0; }
void local_pair_present_shared(s32 *, s32 *, s32 *, s32 *) {}

s32 s_interp_on = 0, s_interp_suspended = 0, s_interp_valid = 0, s_interp_w = 0, s_interp_h = 0, s_interp_cur = 0;
s32 s_interp_source_path = -1, s_interp_origin_x = -1, s_interp_origin_y = -1, s_pgen_promote = -1;
FrameInterpolationSchedule s_interp_schedule = {};
FrameFlipTracker s_interp_flip = {0, 1, 0};
int interp_capture(u32, int, int, int, int, int, int, int, int, int, int) { return 0; }
void interp_present_source_interval(void) {}

VrNativeSurfaceConfig g_vr_native = {0, 1.0, 1.0};
int openxr_copy_native(void *, u32, int, int) { return 0; }

s32 s_pb_valid = 0;
