/* The hooks of the GPU: what its command path, its VBlank and the gr_ layer in front of the
 * renderers call of the floors above (text translation, mods, netplay, the
 * OpenGL renderer's extras, frame generation, the renderer tables and the HD-texture session).
 * The record starts zero-filled; the floors above fill it at start-up (host/host_wire_machine.h).
 * An empty slot answers as the stand-in of its function did: the hook_ functions below make each
 * call and give that answer. A slot is named after the function installed in it. Plain C. */
#ifndef PSX_GPU_HOOKS_H
#define PSX_GPU_HOOKS_H

#include "core/core_hooks.h"
#include "core/psx_types.h"
#include "gpu/gpu_render.h"

PSX_EXTERN_C_BEGIN

/* The texels a textured draw samples, inclusive. */
typedef struct GpuHdTexelRect {
    int u_min, v_min, u_max, v_max;
} GpuHdTexelRect;

typedef struct GpuHooks {
    /* ---- Command path and VBlank ---- */
    /* Text translation sees every CPU-to-VRAM upload. */
    int (*text_xlate_vram_upload)(int x, int y, int w, int h);
    /* Mods: the VBlank hooks, and the texture bank and precise vertices a packet carries. */
    void (*mod_runtime_on_vblank)(void);
    u32 (*mod_texture_packet_bank)(u32 source_address, const u32 *words, int count);
    int (*mod_texture_packet_precision)(u32 source_address, float q[3], float xy[6]);
    /* Rollback: the guest basic-block PC kept for the present gate. */
    u32 (*psx_netplay_rb_sticky_bb_pc)(void);
    /* The OpenGL renderer's extras of a triangle: frame generation and its sources, the
     * recovery of oversized wide triangles, precise depth, mod texture banks. */
    int (*gl_renderer_frame_generation)(void);
    void (*gl_renderer_fg_source)(s32 hash[3], s32 xyz[9], s32 distance[3], const s32 xs[3], const s32 ys[3]);
    void (*gl_renderer_note_wide_triangle_recovery)(int oversized);
    int (*gl_renderer_pgxp_render_wanted)(void);
    int (*gl_renderer_select_texture_bank)(u16 bank);
    int (*gl_renderer_select_texture_bank_live_clut)(u16 bank);

    /* ---- The gr_ layer ---- */
    /* The renderer tables that gr_set_backend chooses from (null: unavailable). */
    GpuBackendOps *(*gl_backend_get)(void);
    const GpuBackendOps *(*vk_backend_get)(void);
    /* The HD-texture session: told of VRAM overwritten, uploaded, copied and sampled. */
    int (*gpu_hd_textures_active)(void);
    int (*gpu_hd_textures_dump_enabled)(void);
    void (*gpu_hd_textures_set_vram)(u16 *vram);
    void (*gpu_hd_textures_begin_upload)(int x, int y, int w, int h);
    void (*gpu_hd_textures_track_upload)(int x, int y, int w, int h);
    void (*gpu_hd_textures_invalidate)(int x, int y, int w, int h);
    void (*gpu_hd_textures_begin_copy)(int sx, int sy, int dx, int dy, int w, int h);
    void (*gpu_hd_textures_end_copy)(void);
    void (*gpu_hd_textures_observe_draw)(u16 page, u16 clut_x, u16 clut_y, const GpuHdTexelRect *rect,
                                         u32 texture_window, int semi);
} GpuHooks;

extern GpuHooks g_gpu_hooks;

/* ---- Command path and VBlank ---- */

/* The GPU does not read the answer. */
static inline void hook_text_xlate_vram_upload(int x, int y, int w, int h)
{
    if (g_gpu_hooks.text_xlate_vram_upload) g_gpu_hooks.text_xlate_vram_upload(x, y, w, h);
}
static inline void hook_mod_runtime_on_vblank(void)
{
    if (g_gpu_hooks.mod_runtime_on_vblank) g_gpu_hooks.mod_runtime_on_vblank();
}
/* No mods: no bank. */
static inline u32 hook_mod_texture_packet_bank(u32 source_address, const u32 *words, int count)
{
    return g_gpu_hooks.mod_texture_packet_bank ? g_gpu_hooks.mod_texture_packet_bank(source_address, words, count) : 0;
}
/* No mods: no precise vertices. */
static inline int hook_mod_texture_packet_precision(u32 source_address, float q[3], float xy[6])
{
    return g_gpu_hooks.mod_texture_packet_precision ? g_gpu_hooks.mod_texture_packet_precision(source_address, q, xy)
                                                    : 0;
}
/* No rollback: no PC kept. */
static inline u32 hook_psx_netplay_rb_sticky_bb_pc(void)
{
    return g_gpu_hooks.psx_netplay_rb_sticky_bb_pc ? g_gpu_hooks.psx_netplay_rb_sticky_bb_pc() : 0;
}
/* No frame generation. */
static inline int hook_gl_renderer_frame_generation(void)
{
    return g_gpu_hooks.gl_renderer_frame_generation ? g_gpu_hooks.gl_renderer_frame_generation() : 0;
}
static inline void hook_gl_renderer_fg_source(s32 hash[3], s32 xyz[9], s32 distance[3], const s32 xs[3],
                                              const s32 ys[3])
{
    if (g_gpu_hooks.gl_renderer_fg_source) g_gpu_hooks.gl_renderer_fg_source(hash, xyz, distance, xs, ys);
}
static inline void hook_gl_renderer_note_wide_triangle_recovery(int oversized)
{
    if (g_gpu_hooks.gl_renderer_note_wide_triangle_recovery)
        g_gpu_hooks.gl_renderer_note_wide_triangle_recovery(oversized);
}
/* No OpenGL renderer: no precise depth wanted. */
static inline int hook_gl_renderer_pgxp_render_wanted(void)
{
    return g_gpu_hooks.gl_renderer_pgxp_render_wanted ? g_gpu_hooks.gl_renderer_pgxp_render_wanted() : 0;
}
/* No OpenGL renderer: no bank selected. */
static inline int hook_gl_renderer_select_texture_bank(u16 bank)
{
    return g_gpu_hooks.gl_renderer_select_texture_bank ? g_gpu_hooks.gl_renderer_select_texture_bank(bank) : 0;
}
static inline int hook_gl_renderer_select_texture_bank_live_clut(u16 bank)
{
    return g_gpu_hooks.gl_renderer_select_texture_bank_live_clut
               ? g_gpu_hooks.gl_renderer_select_texture_bank_live_clut(bank)
               : 0;
}

/* ---- The gr_ layer ---- */

/* Renderer unavailable. */
static inline GpuBackendOps *hook_gl_backend_get(void)
{
    return g_gpu_hooks.gl_backend_get ? g_gpu_hooks.gl_backend_get() : 0;
}
static inline const GpuBackendOps *hook_vk_backend_get(void)
{
    return g_gpu_hooks.vk_backend_get ? g_gpu_hooks.vk_backend_get() : 0;
}
/* No HD-texture session. */
static inline int hook_gpu_hd_textures_active(void)
{
    return g_gpu_hooks.gpu_hd_textures_active ? g_gpu_hooks.gpu_hd_textures_active() : 0;
}
static inline int hook_gpu_hd_textures_dump_enabled(void)
{
    return g_gpu_hooks.gpu_hd_textures_dump_enabled ? g_gpu_hooks.gpu_hd_textures_dump_enabled() : 0;
}
static inline void hook_gpu_hd_textures_set_vram(u16 *vram)
{
    if (g_gpu_hooks.gpu_hd_textures_set_vram) g_gpu_hooks.gpu_hd_textures_set_vram(vram);
}
static inline void hook_gpu_hd_textures_begin_upload(int x, int y, int w, int h)
{
    if (g_gpu_hooks.gpu_hd_textures_begin_upload) g_gpu_hooks.gpu_hd_textures_begin_upload(x, y, w, h);
}
static inline void hook_gpu_hd_textures_track_upload(int x, int y, int w, int h)
{
    if (g_gpu_hooks.gpu_hd_textures_track_upload) g_gpu_hooks.gpu_hd_textures_track_upload(x, y, w, h);
}
static inline void hook_gpu_hd_textures_invalidate(int x, int y, int w, int h)
{
    if (g_gpu_hooks.gpu_hd_textures_invalidate) g_gpu_hooks.gpu_hd_textures_invalidate(x, y, w, h);
}
static inline void hook_gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    if (g_gpu_hooks.gpu_hd_textures_begin_copy) g_gpu_hooks.gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
}
static inline void hook_gpu_hd_textures_end_copy(void)
{
    if (g_gpu_hooks.gpu_hd_textures_end_copy) g_gpu_hooks.gpu_hd_textures_end_copy();
}
static inline void hook_gpu_hd_textures_observe_draw(u16 page, u16 clut_x, u16 clut_y, const GpuHdTexelRect *rect,
                                                     u32 texture_window, int semi)
{
    if (g_gpu_hooks.gpu_hd_textures_observe_draw)
        g_gpu_hooks.gpu_hd_textures_observe_draw(page, clut_x, clut_y, rect, texture_window, semi);
}

PSX_EXTERN_C_END

#endif
