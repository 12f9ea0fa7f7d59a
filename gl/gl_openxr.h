/* The OpenGL side of VR: the mod- and tool-facing VR operations (each takes the render thread and
 * refuses while a render pass is open), the copy routines a runtime calls to fill its swapchain
 * images with a stereo eye or the game picture, the mod surfaces drawn into each eye, the
 * native-surface settings and the desktop mirror. Without a runtime no session runs, so the copy
 * routines are never reached. Plain C. */
#ifndef PSX_GL_OPENXR_H
#define PSX_GL_OPENXR_H

#include "core/psx_types.h"
#include "passes/psx_openxr.h"

PSX_EXTERN_C_BEGIN

/* ---- Mods and tools ---- */
/* 0 while a VR frame or a render pass is open; else the layer's answer. "openxr_enable" */
int psx_mod_openxr_enable(int on);
/* "openxr_recenter" */
void psx_mod_openxr_recenter(void);
/* 0 during a render pass; else the layer's answer. "openxr_quad", "openxr_surface" */
int psx_mod_openxr_quad(double distance_m, double width_m, double height_m);
int psx_mod_openxr_surface(const PsxOpenxrSurface *surface);
/* The flat game picture shown as a quad in VR: distance 0.25 .. 20 m (0 switches it off), width
 * above 0 up to 10 m, 1 .. 65536 units per metre. 1 when stored; 0 while a VR frame or a render
 * pass is open, without a runtime, or for a value out of range or not finite.
 * "openxr_native_surface" */
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter);
/* A VR frame for the stereo pair: 0 while the native surface is on, a render pass is open or stereo
 * passes are unavailable, or unless 1 <= width <= 1024 and 1 <= height <= 512; else the layer's
 * answer. "openxr_begin" */
int psx_mod_openxr_begin(int width, int height, double units_per_meter);
/* "openxr_view" */
int psx_mod_openxr_view(int eye);
/* 0 during a render pass; else the layer's answer. "openxr_input" */
int psx_mod_openxr_input(PsxOpenxrInput *out);
/* "openxr_hands" */
int psx_mod_openxr_hands(PsxOpenxrHands *out);
/* Ends the VR frame, submitting the current pair only when asked, valid, no pass is open and it was
 * published since the frame began. The layer's answer. "openxr_end" */
int psx_mod_openxr_end(int submit);

/* ---- The renderer's side ---- */
/* The desktop mirror choice: -2 unread, 0 off, 1 left eye, 2 both eyes, 3 right eye. */
extern s32 s_xr_mirror;
/* The runtime's copy of an eye (context: the eye, 0 or 1, as an integer in the pointer) of the
 * current pair into a swapchain texture, with the surfaces drawn into the eye first: 1 when drawn. */
int openxr_copy_eye(void *context, u32 texture, int width, int height);
/* The stored mod surfaces drawn into the current pair's eye: 1 unless the surface program could
 * not be built. */
int openxr_surface_draw(int eye);
/* The texture (bound on unit 0 for the draw) drawn over the viewport (0, 0, width, height) of the bound draw
 * framebuffer: flip puts texture row 0 at the top; gamma other than 1 applies rgb^(1/gamma); linear
 * converts sRGB to linear. Every state it changes is put back; 1. */
int openxr_color_draw(u32 texture, int width, int height, int flip, int linear, float gamma);
/* The context is gone: the names of this side's GL objects are dropped without deleting them. */
void openxr_forget_objects(void);

PSX_EXTERN_C_END

#endif
