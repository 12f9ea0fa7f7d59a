/* The renderer interface: one table of operations that every renderer fills, and the gr_ layer
 * through which the GPU reaches the active one. Plain C. */
#ifndef PSX_GPU_RENDER_H
#define PSX_GPU_RENDER_H

#include "core/psx_types.h"

/* Declares the contract between the GPU and its renderers. A renderer supplies a constant
   GpuBackendOps; callers select one by kind, initialise it with the VRAM and from then on use the
   gr_ functions, which hold the pointer to the active table. Modes, windows, offsets and the draw
   area are set ahead of the draws they apply to, as the draw calls do not carry them. The gr_
   functions take colours and texture attributes as u32 and narrow them to the u16 of the slots
   where needed. */
PSX_EXTERN_C_BEGIN

/* 46 pointer-sized slots in this fixed order. Coordinates are absolute VRAM coordinates with the
 * draw offset already applied; u16 colours are 15-bit VRAM pixels. Every complete renderer fills
 * all but the slots marked optional; the layer skips any slot left null (a slot that answers then
 * answers scale 1, filter 0, no pixels, pixel 0, draw area 0). */
typedef struct GpuBackendOps {
    /* Printed when an OpenGL or Vulkan table is selected, so it must be a valid string in those. */
    const char *name;                                                              /* 0 */
    /* Receives the pointer that the HD-texture hooks are given just before. */
    void (*init)(u16 *vram);                                                       /* 1 */
    void (*set_scale)(int scale);                                                  /* 2 */
    /* Also decides whether source drawing is possible, which needs the software renderer to answer
       1 here. */
    int (*scale)(void);                                                            /* 3 */
    void (*set_texture_filter)(int filter);                                        /* 4 */
    int (*texture_filter)(void);                                                   /* 5 */
    void (*set_semi_transparency)(int enabled, int mode);                          /* 6 */
    void (*set_mask_bits)(int set_mask, int check_mask);                           /* 7 */
    void (*set_texture_window)(u32 window);                                        /* 8 */
    void (*set_color_modulation)(int r, int g, int b, int raw);                    /* 9 */
    /* Like the perspective and depth slots, this takes one value set per vertex and is called
       ahead of the triangle it describes. */
    void (*set_precise_triangle)(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2,
                                 s32 y2);                                          /* 10 optional */
    /* valid arrives unfiltered, so a renderer may see it set together with a q that is zero or
       negative. */
    void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);     /* 11 optional */
    void (*set_dither)(int enabled);                                               /* 12 optional */
    /* During interlaced skipping this is called once per row with h 1 and y already wrapped to
       0..511. Otherwise the rectangle arrives as the caller gave it. */
    void (*fill_rect)(int x, int y, int w, int h, u16 colour);                     /* 13 */
    /* The layer may read VRAM just before and after this call, so a renderer that defers work must
       be able to complete it on a read. */
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);               /* 14 */
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour); /* 15 */
    void (*draw_gouraud_triangle)(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                                  u16 c2);                                         /* 16 */
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                   int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                                   u16 texpage);                                   /* 17 */
    /* c0..c2 are 24-bit GP0 colours. */
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                          int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                          u32 c2, u16 clut_x, u16 clut_y, u16 texpage,
                                          int raw);                                /* 18 */
    void (*draw_flat_rect)(int x, int y, int w, int h, u16 colour);                /* 19 */
    /* Texels run from u to u + w and v to v + h, ends exclusive, one texel per pixel. */
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                               u16 texpage);                                       /* 20 */
    /* u1 and v1 are exclusive ends and may lie below u0 and v0 for a mirrored rectangle. */
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      u16 clut_x, u16 clut_y, u16 texpage);        /* 21 */
    void (*draw_line)(int x0, int y0, int x1, int y1, u16 colour);                 /* 22 */
    void (*draw_shaded_line)(int x0, int y0, u16 c0, int x1, int y1, u16 c1);      /* 23 */
    int (*render_display)(u32 *out, int pitch, int x, int y, int w, int h);        /* 24 */
    int (*render_display_hires)(u32 *out, int pitch, int x, int y, int w, int h);  /* 25 */
    void (*vram_write)(int x, int y, u16 pixel);                                   /* 26 */
    /* Must be callable between draws: on Vulkan the layer calls it purely to refresh the CPU image
       and discards the pixel. */
    u16 (*vram_read)(int x, int y);                                                /* 27 */
    /* Followed by the upload-done note when an HD session is active, so the pixels should be in
       place on return. */
    void (*vram_transfer_in)(int x, int y, int w, int h, const u16 *pixels);       /* 28 */
    void (*vram_transfer_out)(int x, int y, int w, int h, u16 *pixels);            /* 29 */
    void (*set_draw_area)(int left, int top, int right, int bottom);               /* 30 */
    /* Edges are inclusive. The layer calls this after a draw to limit the HD invalidation, so it
       must match the last set_draw_area. */
    void (*get_draw_area)(int *left, int *top, int *right, int *bottom);           /* 31 */
    void (*set_draw_offset)(int x, int y);                                         /* 32 */
    void (*wide_configure)(int wide_width, int wide_offset);                       /* 33 optional */
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);    /* 34 optional */
    void (*wide_set_target)(int buffer_x);                                         /* 35 optional */
    void (*wide_disable_target)(void);                                             /* 36 optional */
    void (*wide_clear)(int buffer_x, int y, int h, u16 colour);                    /* 37 optional */
    void (*wide_clear_margins)(int buffer_x, int y, int h, u16 colour, int flags); /* 38 optional */
    /* Doubles as the capability test: gr_wide_supported answers 1 exactly when this slot is
       filled. */
    int (*render_wide_display)(u32 *out, int pitch, int buffer_x, int y, int h);   /* 39 optional */
    int (*wide_dump_full)(void *out, int capacity, int *w, int *h, int buffer_x);  /* 40 optional */
    void (*set_depth_triangle)(int valid, float z0, float z1, float z2);           /* 41 optional */
    /* a to d hold x, y, w and h. For COPY_BEGIN they describe the destination, and e and f hold
       the source x and y; the other kinds pass 0 there. Filling this slot takes these events away
       from the hooks. */
    void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);   /* 42 optional */
    /* Receives 1 when an upload begins and 0 after its pixels have been transferred. */
    void (*vram_upload_open)(int open);                                            /* 43 optional */
    void (*wide_feedback_rect)(int source_base, int sx, int sy, int dx, int dy, int w, int h,
                               int r, int g, int b, int raw, int semi_mode);       /* 44 optional */
    void (*display_mode_changed)(const void *info);                                /* 45 optional */
} GpuBackendOps;

/* Kinds of renderer: the value of gr_backend(). */
enum { GR_SOFTWARE = 0, GR_OPENGL = 1, GR_VULKAN = 2 };

/* HD-texture note kinds (slot 42). */
enum {
    /* Sent after fills, draws and single-pixel writes. Draw boxes are clamped to the draw area
       first, the others are not. */
    GR_NOTE_INVALIDATE = 0,
    /* Follows each transfer into VRAM, including one made without a preceding UPLOAD_BEGIN. */
    GR_NOTE_UPLOAD_DONE = 1,
    GR_NOTE_UPLOAD_BEGIN = 2,
    /* Sent before the pixels move and paired with COPY_DONE, with the copy_rect call in between. */
    GR_NOTE_COPY_BEGIN = 3,
    /* Carries zeros in all six arguments, so the receiver has to remember the rectangle from
       COPY_BEGIN. */
    GR_NOTE_COPY_DONE = 4
};

/* The table in use at startup and the fallback whenever a requested renderer is unavailable. */
extern const GpuBackendOps SW_BACKEND;

/* Selection. */
void gr_set_backend(int kind);
/* Answers the renderer in use, which is GR_SOFTWARE if the requested one could not be had. */
int gr_backend(void);
/* Has an effect only while OpenGL is the active kind. */
void gr_refresh_backend(void);
void gr_init(u16 *vram);

/* Forwarding, one function per slot. */
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int filter);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(u32 window);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2);
/* Holds for the next triangle only as far as HD observation goes, so call it again before each
   perspective triangle. */
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
void gr_set_dither(int enabled);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_fill_rect(int x, int y, int w, int h, u32 colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 colour);
void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2,
                              u32 c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u32 clut_x, u32 clut_y,
                               u32 texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                      int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                      u32 c2, u32 clut_x, u32 clut_y, u32 texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, u32 colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u32 clut_x, u32 clut_y,
                           u32 texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u32 clut_x, u32 clut_y, u32 texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour);
void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1);
int gr_render_display(u32 *out, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h);
void gr_vram_write(int x, int y, u32 pixel);
u16 gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *pixels);
void gr_set_draw_area(int left, int top, int right, int bottom);
/* All four outputs are written even when the renderer leaves the slot empty. */
void gr_get_draw_area(int *left, int *top, int *right, int *bottom);
void gr_set_draw_offset(int x, int y);
/* Pair with gr_vram_upload_commit using the same rectangle; the pixels are not needed until then. */
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const u16 *pixels);
/* Changes the open state alone, without transferring pixels or sending a note. Any nonzero value
   counts as 1. */
void gr_vram_upload_set_open(int open);
int gr_wide_supported(void);
void gr_wide_configure(int wide_width, int wide_offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void gr_wide_set_target(int buffer_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int buffer_x, int y, int h, u32 colour);
void gr_wide_clear_margins(int buffer_x, int y, int h, u32 colour, int flags);
void gr_wide_feedback_rect(int source_base, int sx, int sy, int dx, int dy, int w, int h, int r,
                           int g, int b, int raw, int semi_mode);
/* Returns 0 without touching out when the renderer has no wide display. */
int gr_render_wide_display(u32 *out, int pitch, int buffer_x, int y, int h);
int gr_wide_dump_full(void *out, int capacity, int *w, int *h, int buffer_x);
void gr_display_mode_changed(const void *info);

PSX_EXTERN_C_END

#endif
