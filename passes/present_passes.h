/* What OpenGL presentation uses of frame blending, the stereo pair of the render passes and the VR
 * side. Plain C. */
#ifndef PSX_PRESENT_PASSES_H
#define PSX_PRESENT_PASSES_H

#include "core/psx_types.h"
#include "passes/frame_interpolation.h"
#include "passes/psx_openxr.h"

PSX_EXTERN_C_BEGIN

/* ---- The stereo pair ---- */
typedef struct StereoEye {
    u32 tex; /* GL texture */
    s32 w, h; /* surface size (hi-res pixels) */
    u32 fbo; /* framebuffer of tex */
} StereoEye;
typedef struct StereoPair {
    StereoEye eye[2];   /* left (first view), right (second view) */
    s32 native_w, native_h; /* the pass rectangle's size in VRAM pixels */
    s32 src_x, src_y;   /* the pass rectangle's origin in VRAM */
    u64 cycle;          /* guest cycle, written at publication */
    u32 staged;         /* bit 0 left eye captured, bit 1 right eye */
    u64 pair_id;        /* written at publication */
    s32 view_offset[2][3]; /* x, y, z per eye, written at publication */
} StereoPair;
extern StereoPair s_stereo_pair[2];
extern s32 s_stereo_current;     /* index of the current pair; the other is staged */
extern s32 s_stereo_valid;       /* a pair has been published */
extern s32 s_stereo_mode;        /* 0 off, 1 stereo side by side, 2 local pair */
extern u64 s_stereo_presents;    /* pair presents */
/* Nonzero when now >= pair cycle and now - pair cycle <= 24 VBlank periods. */
int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 now_cycle, u32 vblank_cycles);
/* Nonzero when VR stereo, respectively the local pair, cannot be presented now. */
int gl_renderer_stereo_unavailable(void);
int gl_renderer_local_pair_unavailable(void);
/* The pair the eyes staged: forgets it; publishes it as the shown pair (view_offsets: 2 x 3, the
 * render view of each eye; 1 when published); reads it back as two RGBA8 images of width x height,
 * left then right (1 when read). */
void gl_renderer_stereo_stage_reset(void);
int gl_renderer_stereo_publish(u64 pair_id, u64 guest_cycle, const s32 *view_offsets);
int gl_renderer_stereo_stage_readback_pair(int width, int height, void *out);
/* 1 when mode 0 or 1 was stored. */
int gl_renderer_stereo_set_presentation(u32 mode);
/* Local-pair presentation on or off; 1. */
int gl_renderer_local_pair_set_presentation(int on);
/* Nonzero when the VR desktop mirror is active. */
int xr_mirror_active(void);
/* In local-pair mode copies the shared region of the window picture so both halves show it; may
 * change the viewport. */
void local_pair_present_shared(s32 *x, s32 *y, s32 *w, s32 *h);
/* ---- The VR native surface ---- */
/* Where the VR runtime shows the native picture: the units of its 512 x 240 surface and the quad's
 * distance and width. */
typedef struct VrNativeSurfaceConfig {
    double units;
    double distance, width;
} VrNativeSurfaceConfig;
extern VrNativeSurfaceConfig g_vr_native;
/* Copies the native picture rectangle of the window into a VR swapchain texture (the context is not
 * read): nonzero when copied. The VR frame's end takes it as its copy. */
int openxr_copy_native(void *context, u32 texture, int width, int height);

/* ---- Render passes ---- */
extern s32 s_pb_valid; /* the render-pass backup is valid (a scale step forgets it) */

/* ---- Frame generation ---- */
extern s32 s_fg_capture_real; /* the next real frame is kept instead of swapped */
extern s32 s_fg_presenting;   /* the present shows a generated frame */
extern u64 s_fg_flips;        /* frames frame generation has shown */

/* ---- Frame blending ---- */
extern s32 s_interp_on;        /* blending is on */
extern s32 s_interp_suspended;
extern s32 s_interp_valid;
extern s32 s_interp_w, s_interp_h;
extern s32 s_interp_cur;       /* the entry of s_interp_tex the presenter holds */
extern s32 s_interp_source_path;
extern s32 s_interp_origin_x, s_interp_origin_y;
extern FrameInterpolationSchedule s_interp_schedule; /* the presents of the current guest frame */
extern FrameFlipTracker s_interp_flip;               /* which presents carry a new guest frame */
/* Offers a frame to the blending capture: 0 not taken, 1 taken from the native source, 2 taken into
 * the blending texture. */
int interp_capture(u32 fbo, int x, int y, int w, int h, int smooth, int force_43, int wide, int display_x,
                   int display_y, int dirty);
/* The blending presenter shows the frame it took. */
void interp_present_source_interval(void);

PSX_EXTERN_C_END

#endif
