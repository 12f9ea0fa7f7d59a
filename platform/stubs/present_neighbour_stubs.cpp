// Stand-ins for what OpenGL presentation uses of subsystems that are not built yet, each settable
// by a test where a test needs a different answer (the variables directly, the functions by a link
// wrap): no high-definition movie frame replaces a picture; no stereo pair is ever valid and the VR
// side is absent; frame blending is off and never takes a frame; nothing is held and no bezel is
// loaded, no overlay asks to be shown, and the swap is the window's plain swap.
#include <cstring>

#include "gl/gl_core.h"
#include "gl/gl_swap_needs.h"
#include "host/sdl_facade_gl.h"
#include "passes/present_passes.h"
#include "texpacks/gpu_fmv_hd.h"

int gpu_fmv_hd_lookup(const u32 *, int, int, int, GpuFmvHdFrame *, u64, u64, u32, u32, u32, u32, u64) { return 0; }
void gpu_fmv_hd_reset_tracking(void) {}
void gpu_fmv_hd_debug_json(char *buf, int size)
{
    if (buf && size > 0) buf[0] = '\0';
}

StereoPair s_stereo_pair[2];
s32 s_stereo_current = 0, s_stereo_valid = 0, s_stereo_mode = 0;
s32 s_stereo_eye_valid[2] = {0, 0};
int render_pass_stereo_pair_fresh(u64, u64, u32) { return 0; }
int gl_renderer_stereo_unavailable(void) { return 1; }
int gl_renderer_local_pair_unavailable(void) { return 1; }
int xr_mirror_active(void) { return 0; }
int psx_openxr_session_active(void) { return 0; }
void local_pair_present_shared(s32 *, s32 *, s32 *, s32 *) {}

s32 s_interp_on = 0, s_interp_suspended = 0, s_interp_valid = 0, s_interp_w = 0, s_interp_h = 0, s_interp_cur = 0;
s32 s_interp_source_path = -1, s_interp_origin_x = -1, s_interp_origin_y = -1, s_pgen_promote = -1;
void frame_interpolation_schedule_reset(void) {}
void frame_flip_tracker_reset(void) {}
int interp_capture(u32, int, int, int, int, int, int, int, int, int, int) { return 0; }
void interp_present_source_interval(void) {}

s32 s_hold_kind = 0, s_hold_tw = 0, s_hold_th = 0, s_hold_force_4_3 = 0, s_hold_linear = 0;
GLuint s_hold_tex = 0, s_bezel_tex = 0;
void hold_capture_drawable(void) {}
void hold_capture_native_fbo(GLuint, int, int, int, int, int, int) {}
int ov_needs_present(void) { return 0; }
void gl_swap_with_osd(void) { psx_sdl_gl_swap_window(s_win); }
