/* The records the OpenGL renderer writes into the render thread's command ring, and the recording
 * table GL_RT_BACKEND that writes most of them while the render thread runs.
 *
 * Every payload is a packed run of little-endian 32-bit words unless said otherwise; 16-bit
 * arguments (15-bit colours, palette and texture-page words) are zero-extended into a word. The
 * header flags are 0 except for primitive records, which carry the widescreen classification taken
 * when they were recorded (RTH_PRIM_*).
 *
 * Recording happens only on the emulation thread, while the render thread runs, is not held by the
 * emulation thread, and rth_record_mode answers 1; otherwise every slot runs the direct OpenGL slot
 * (GL_BACKEND) on the calling thread, after taking the render thread where the slot needs the
 * context. The mirror below answers queries without waiting for the render thread; it is only
 * touched on the emulation thread. Plain C. */
#ifndef PSX_GL_RT_RECORDS_H
#define PSX_GL_RT_RECORDS_H

#include "core/psx_types.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

PSX_EXTERN_C_BEGIN

/* Record ops; 0 is the ring's control record and 35 is never written. */
enum {
    RTH_OP_SET_SEMI_TRANSPARENCY = 1,   /* enabled, mode */
    RTH_OP_SET_MASK_BITS = 2,           /* set-mask, check-mask */
    RTH_OP_SET_TEXTURE_WINDOW = 3,      /* the raw window word */
    RTH_OP_SET_COLOR_MODULATION = 4,    /* r, g, b, raw */
    RTH_OP_SET_PRECISE_TRIANGLE = 5,    /* valid, x0, y0, x1, y1, x2, y2 (16.16) */
    RTH_OP_SET_PERSPECTIVE_TRIANGLE = 6, /* valid, w0, w1, w2 (f32) */
    RTH_OP_FILL_RECT = 7,               /* x, y, w, h, colour */
    RTH_OP_COPY_RECT = 8,               /* sx, sy, dx, dy, w, h */
    RTH_OP_DRAW_FLAT_TRIANGLE = 9,      /* primitive records: 9 to 17 and 28 */
    RTH_OP_DRAW_GOURAUD_TRIANGLE = 10,
    RTH_OP_DRAW_TEXTURED_TRIANGLE = 11,
    RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE = 12,
    RTH_OP_DRAW_FLAT_RECT = 13,
    RTH_OP_DRAW_TEXTURED_RECT = 14,
    RTH_OP_DRAW_TEXTURED_RECT_SCALED = 15,
    RTH_OP_DRAW_LINE = 16,
    RTH_OP_DRAW_SHADED_LINE = 17,
    RTH_OP_VRAM_WRITE = 18,             /* x, y, value */
    RTH_OP_VRAM_TRANSFER_IN = 19,       /* x, y, w, h, then w x h u16 pixels (none when w or h < 1) */
    RTH_OP_SET_DRAW_AREA = 20,          /* x1, y1, x2, y2 */
    RTH_OP_SET_DRAW_OFFSET = 21,        /* x, y */
    RTH_OP_WIDE_CONFIGURE = 22,         /* wide width, offset */
    RTH_OP_WIDE_SET_VIEW = 23,          /* enabled, shift, pad left, pad right */
    RTH_OP_WIDE_SET_TARGET = 24,        /* target */
    RTH_OP_WIDE_DISABLE_TARGET = 25,    /* 0 */
    RTH_OP_WIDE_CLEAR = 26,             /* target, y, h, colour */
    RTH_OP_WIDE_CLEAR_MARGINS = 27,     /* target, y, h, colour, flags */
    RTH_OP_PROJECTED_TRIANGLE = 28,     /* 3 x 8 f64, page, clut x, clut y (16-bit), raw, semi, persp */
    RTH_OP_WIDE_TRIANGLE_RECOVERY = 29, /* value */
    RTH_OP_INTERPOLATION_SUSPENDED = 30, /* flag */
    RTH_OP_PRESENT_VRAM = 31,           /* present header (6 arguments), then the overlay images */
    RTH_OP_PRESENT_WIDE = 32,           /* present header (4 arguments), then the overlay images */
    RTH_OP_WIDESCREEN_STATE = 33,       /* flat backdrop (0/1), local viewport width, full composite (0/1) */
    RTH_OP_FBO_PEEK = 34,               /* x, y, w, h, then the 64-bit destination address */
    RTH_OP_INTERNAL_SCALE = 36,         /* scale, display disabled, the first four words of GpuDisplayInfo */
    RTH_OP_FRAME_BOUNDARY = 37,         /* 0 */
    RTH_OP_INTERPOLATION_SOURCE = 38,   /* hash[3], xyz[9], distance[3], xs[3], ys[3] */
    RTH_OP_SET_DEPTH_TRIANGLE = 39,     /* valid, z0, z1, z2 (f32) */
    RTH_OP_HD_TEXTURE_NOTE = 40,        /* kind, then six words */
    RTH_OP_SET_DITHER = 41,             /* flag (0/1) */
    RTH_OP_WIDE_FEEDBACK_RECT = 42,     /* the twelve arguments */
    RTH_OP_LAST = 42
};

/* Header flags of primitive records. */
#define RTH_PRIM_CLASSIFIED 0x1u   /* the classification below was taken */
#define RTH_PRIM_TAGGED 0x2u       /* a widescreen HUD/UI primitive */
#define RTH_PRIM_BACKDROP_MASK 0xCu /* the low two bits of the backdrop answer, shifted left 2 */

/* The present header of ops 31 and 32: 22 words, then each included overlay image (in index order:
 * OSD message, volume bar, rewind overlay, host menu, recording indicator) as w x h ARGB words. */
#define RTH_PRESENT_HEADER_BYTES 88
#define RTH_PRESENT_IMAGES 5
enum {
    RTH_PH_NEEDS_PRESENT = 0, /* the OSD's overlay-needs-present answer */
    RTH_PH_IMAGE_MASK = 1,    /* bit i: image i follows */
    RTH_PH_WIDTH = 2,         /* words 2-6 */
    RTH_PH_HEIGHT = 7,        /* words 7-11 */
    RTH_PH_SLIDE = 12,        /* the rewind slide as f32 */
    RTH_PH_ARGS = 13,         /* words 13-18; unused ones 0 */
    RTH_PH_ARG_COUNT = 21,
    RTH_PH_WORDS = 22
};

/* What the emulation thread keeps of the render state so that queries need not wait. */
typedef struct RthMirror {
    s32 scale;           /* the output scale */
    s32 area[4];         /* draw area x1, y1, x2, y2 */
    s32 wide_width, wide_offset;
    s32 bases[4];        /* wide surface bases; -1 free */
    s32 target_flag;     /* the current wide target has a surface */
    s32 sent_flat, sent_local_width, sent_full; /* the widescreen state last sent (-1: none yet) */
} RthMirror;

extern GpuBackendOps GL_RT_BACKEND;
/* The recording table's display_mode_changed slot: takes the render thread, then the 24-bit upload
 * policy runs directly. */
void gl_rth_display_mode_changed(const void *info);

/* The mirror as the emulation thread sees it. */
const RthMirror *rth_mirror(void);
/* At render-thread start: the mirror back to its initial state (draw area 0, 0, 1023, 511, no wide
 * surface, nothing sent) with the given output scale. */
void rth_mirror_reset(int out_scale);
/* At every release of the render thread: the mirrored scale follows the renderer's output scale. */
void rth_mirror_sync_scale(void);
/* The mirror taken from the renderer (output scale, draw area, no wide surface); the widescreen
 * state last sent is forgotten only when forget_sent is set (render-thread start). */
void rth_mirror_refresh(int forget_sent);

/* 1 when the calling thread may record now: the render thread runs, the caller is not it and does
 * not hold it. The writers then still ask rth_record_mode. */
int rth_recording_allowed(void);
/* Asked before every record: 1 record, 0 run directly. A 24-bit display is always drawn directly
 * (the render thread is taken once, as "depth24"); with a wide surface a changed widescreen state
 * is sent first (op 33). */
int rth_record_mode(void);
/* The header flags of a primitive recorded now (0 without a wide surface). */
u16 rth_prim_flags(void);

/* The HD-texture tracker's note by kind, as the direct path and the executor run it. */
void rth_hd_texture_note_direct(int kind, int a, int b, int c, int d, int e, int f);

/* The present records (op 31 with six arguments, op 32 with four). 1 recorded; 0 when the record
 * is refused (the caller presents directly after taking the render thread as "present_oversize"). */
int rth_record_present(u16 op, int arg_count, const s32 *args);
/* Present records written so far. */
u64 rth_present_records(void);

/* The writers of the records that no slot writes. Each records at once (the caller has asked
 * rth_recording_allowed and rth_record_mode) and answers 1, or 0 when the ring refused it. */
int rth_record_projected_triangle(const double v0[8], const double v1[8], const double v2[8], u32 page,
                                  s32 clut_x, s32 clut_y, int raw_texture, int semi_mode, int perspective);
int rth_record_wide_triangle_recovery(int value);
int rth_record_interpolation_suspended(int suspended);
/* Also sets the mirrored output scale to the requested scale. The second word is the display's
 * disabled flag (0/1), the executor's "display disabled". */
int rth_record_internal_scale(int scale, int display_disabled, const GpuDisplayInfo *info);
int rth_record_frame_boundary(void);
int rth_record_fg_source(const s32 hash[3], const s32 xyz[9], const s32 distance[3], const s32 xs[3],
                         const s32 ys[3]);

/* The deferred peeks (op 34): the destination is written by the render thread when it reaches the
 * record, which can be frames later (the producer may run several frames ahead). Every recorded
 * peek takes the next ticket; the executor bumps the executed count after writing. The caller keeps
 * the destination until gl_renderer_fbo_peek_deferred_done(ticket) answers 1, or until a drain
 * (rt_acquire, rt_stop, the renderer's shutdown). */
int rth_record_fbo_peek(int x, int y, int w, int h, u16 *destination);
/* The ticket of the last recorded peek (0 before any). */
u64 gl_renderer_fbo_peek_deferred_ticket(void);
/* 1 once the peek with this ticket has been written (any thread). */
int gl_renderer_fbo_peek_deferred_done(u64 ticket);
/* The executor, after writing a peek's destination (render thread). */
void rth_fbo_peek_executed(void);

PSX_EXTERN_C_END

#endif
