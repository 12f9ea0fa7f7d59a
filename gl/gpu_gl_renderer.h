/* The OpenGL renderer's backend table. Plain C. */
#ifndef PSX_GPU_GL_RENDERER_H
#define PSX_GPU_GL_RENDERER_H

#include "core/psx_types.h"
#include "gpu/gpu_render.h"

typedef struct SDL_Window SDL_Window;
PSX_EXTERN_C_BEGIN

/* GL_RT_BACKEND while the render thread runs, else GL_BACKEND. */
GpuBackendOps *gl_backend_get(void);
/* Presentation services that the host's cadence and game window call. */
int gl_renderer_init_context(SDL_Window *window);
void gl_renderer_set_swap_interval(int interval);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_set_interpolation(int enable, int blend, double host_hz, double target_fps, double guest_hz);
void gl_renderer_set_scanlines(int on, float strength);
/* The swap timing members (without braces) into buf; answers their length. */
int gl_renderer_swap_timing_json(char *buf, int size);
/* CPU-authority dual rasterisation: the software renderer at 1x holds VRAM, OpenGL draws the
 * picture (netplay). */
void gl_renderer_set_cpu_auth_dual(int on);
/* 1 when mod texture banks can be used. */
int gl_renderer_texture_banks_supported(void);
/* Selects a mod texture bank for the following draws (non-zero on success); 0 deselects. */
int gl_renderer_select_texture_bank(u16 bank);
/* The same, sampling the palette from live VRAM. */
int gl_renderer_select_texture_bank_live_clut(u16 bank);
/* Whether the next triangle is an oversized native-wide one to recover. */
void gl_renderer_note_wide_triangle_recovery(int oversized);
/* Whether the renderer uses per-vertex depths. */
int gl_renderer_pgxp_render_wanted(void);
/* Wide-fast mode: the 4:3 centre of the wide picture comes from the VRAM surface. Answers the new
 * value (0 or 1). */
int gl_renderer_set_wide_fast(int on);
/* Batching of texture-window draws; answers the normalised flag. */
int gl_renderer_set_texture_window_batching(int on);
/* Backdrop stretch of the wide paths (OpenGL and software): on/off (initially 1) and the factor
 * in percent, below 1 automatic (surface width over the 4:3 picture's width; initially 0). */
extern s32 g_ws_bd_stretch_on;
extern s32 g_ws_bd_stretch_pct;

/* After a state load: VRAM is uploaded again from the CPU copy, and the next present starts from
 * nothing held. */
void gl_renderer_restage_vram_after_savestate(void);
void gl_renderer_invalidate_present(void);
/* The present probe starts counting afresh (the post-load probe). */
void gl_renderer_present_probe_reset(void);
/* The pause loops: frame interpolation suspended (1) or resumed (0); the held last frame presented
 * again (0 when none is held); a black frame with the host overlays. */
void gl_renderer_set_interpolation_suspended(int suspended);
int gl_renderer_present_hold_last(void);
void gl_renderer_present_blank(void);

PSX_EXTERN_C_END

#endif
