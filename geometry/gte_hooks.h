/* The hooks of the geometry: what the GTE's precise culling and the PGXP projective path call of
 * the floors above (the overlay shadow checker, the OpenGL renderer's projected triangles and the
 * mods' counters). The GTE's projection hook is g_psx_projection_command (geometry/gte.h); the
 * netplay question is core's (core/core_hooks.h). The record starts zero-filled; the floors above
 * fill it at start-up (host/host_wire_machine.h). An empty slot answers as the stand-in of its
 * function did: the hook_ functions below make each call and give that answer. A slot is named
 * after the function installed in it. Plain C. */
#ifndef PSX_GTE_HOOKS_H
#define PSX_GTE_HOOKS_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct GteHooks {
    /* 1 while the overlay shadow checker compares a native run (precise culling keeps out). */
    int (*psx_overlay_shadow_diff_active)(void);
    /* The OpenGL renderer's projected triangles: whether it takes them, and one triangle (each
     * vertex x, y, z, w, u, v, colour, depth). */
    int (*gl_renderer_projective_supported)(void);
    void (*gl_renderer_draw_projected_triangle)(const double v0[8], const double v1[8], const double v2[8], u32 page,
                                                s32 clut_x, s32 clut_y, int raw_texture, int semi_mode,
                                                int perspective);
    /* The mods' named counters. */
    void (*psx_mod_counter_add)(const char *name, u32 amount);
} GteHooks;

extern GteHooks g_gte_hooks;

/* No shadow checker. */
static inline int hook_psx_overlay_shadow_diff_active(void)
{
    return g_gte_hooks.psx_overlay_shadow_diff_active ? g_gte_hooks.psx_overlay_shadow_diff_active() : 0;
}
/* No OpenGL renderer: no projected triangles. */
static inline int hook_gl_renderer_projective_supported(void)
{
    return g_gte_hooks.gl_renderer_projective_supported ? g_gte_hooks.gl_renderer_projective_supported() : 0;
}
static inline void hook_gl_renderer_draw_projected_triangle(const double v0[8], const double v1[8],
                                                            const double v2[8], u32 page, s32 clut_x, s32 clut_y,
                                                            int raw_texture, int semi_mode, int perspective)
{
    if (g_gte_hooks.gl_renderer_draw_projected_triangle)
        g_gte_hooks.gl_renderer_draw_projected_triangle(v0, v1, v2, page, clut_x, clut_y, raw_texture, semi_mode,
                                                        perspective);
}
static inline void hook_psx_mod_counter_add(const char *name, u32 amount)
{
    if (g_gte_hooks.psx_mod_counter_add) g_gte_hooks.psx_mod_counter_add(name, amount);
}

PSX_EXTERN_C_END

#endif
