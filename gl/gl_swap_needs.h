/* What presentation needs of the swap: the held last frame, the bezel, the overlays and the swap
 * itself. Plain C. */
#ifndef PSX_GL_SWAP_NEEDS_H
#define PSX_GL_SWAP_NEEDS_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The held last frame: kind 0 none, 1 native capture, 2 a blending texture; its texture, size and
 * how it was shown. */
extern s32 s_hold_kind;
extern GLuint s_hold_tex;
extern s32 s_hold_tw, s_hold_th;
extern s32 s_hold_force_4_3, s_hold_linear;
/* The bezel drawn around a letterboxed picture (0: none). */
extern GLuint s_bezel_tex;

/* Keeps what the back buffer shows as the held frame. */
void hold_capture_drawable(void);
/* Keeps a rectangle of a native framebuffer as the held frame. */
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_43, int smooth);
/* Nonzero while an overlay must be shown, so that no present is skipped. */
int ov_needs_present(void);
/* Draws the overlays over the back buffer and swaps it to the window. */
void gl_swap_with_osd(void);

PSX_EXTERN_C_END

#endif
