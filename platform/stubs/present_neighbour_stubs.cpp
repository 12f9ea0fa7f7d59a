// Stand-ins for what OpenGL presentation uses of subsystems that are not built yet, each settable
// by a test where a test needs a different answer (the variables directly, the functions by a link
// wrap): no stereo pair is ever valid and no render-pass backup exists; frame blending is off and
// never takes a frame; the copy of the native picture into a VR swapchain copies nothing.
#include "passes/present_passes.h"

StereoPair s_stereo_pair[2];
s32 s_stereo_current = 0, s_stereo_valid = 0, s_stereo_mode = 0;
s32 s_stereo_eye_valid[2] = {0, 0};
int gl_renderer_stereo_unavailable(void) { return 1; }
int gl_renderer_local_pair_unavailable(void) { return 1; }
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
