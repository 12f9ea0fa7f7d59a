/* Reprojection's GPU resources and helpers on the render thread: the label, warp and composite
 * programs with their uniform locations, the label vertex layout and its growing CPU array, the
 * label buffers and work arrays reprojection fills, the debug settings, and the helpers that tell
 * independently moving triangles apart and relate view-space depth to recorded depth. Made on
 * first need, freed when frame generation is turned off or the method left. Render thread only. */
#ifndef PSX_GL_FG_RP_H
#define PSX_GL_FG_RP_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"
#include "passes/frame_gen.h"

PSX_EXTERN_C_BEGIN

/* Floats per label vertex: x, y (label pixels), inverse depth, class, view index. */
#define RP_VERTEX_FLOATS 5
/* The label vertex array's first capacity in floats (65,536 vertices); it doubles from there. */
#define RP_FIRST_FLOATS 327680u
/* Cells per band of the warp grid's drawing order: a band's rows are drawn one after another so
 * that the corners a row shares with the next are still in the driver's vertex cache. */
#define RP_WARP_BAND 16

typedef struct GlRpLabelUniforms {
    GLint size;
} GlRpLabelUniforms;

typedef struct GlRpWarpUniforms {
    GLint z, zsize, zs, grid, size, ox, view, m, dbias, src, srcorg, s, dbg;
} GlRpWarpUniforms;

typedef struct GlRpCompositeUniforms {
    GLint src, z, zsize, org, srcorg, s, prev, has_prev, dbg;
} GlRpCompositeUniforms;

/* A floating label target: class, depth and view per texel at twice the native resolution. */
typedef struct GlRpLabelBuffer {
    GLuint fbo, tex, rb;
    s32 w, h;
    u64 key; /* what its labels were drawn for; 0 none */
} GlRpLabelBuffer;

typedef struct GlRp {
    s32 made;
    GLuint label_prog, warp_prog, composite_prog;
    GlRpLabelUniforms label_u;
    GlRpWarpUniforms warp_u;
    GlRpCompositeUniforms composite_u;
    GLuint label_vao, label_vbo; /* the label vertex layout */
    GLuint empty_vao;            /* the composite triangle */
    GLuint grid_vao, grid_ibo;   /* the warp grid's corner indices, band by band */
    s32 grid_w, grid_rows;       /* the cells they were made for */
    float *verts;                /* label vertices, RP_VERTEX_FLOATS each */
    u32 verts_cap;               /* floats */
    GlRpLabelBuffer labels[2];   /* the source list's, the older list's */
    u32 *vm;                     /* vertex mapping: source ids with placement, sorted */
    u32 vm_count, vm_cap;
    float *ratios; /* depth ratios of rp_pz_scale */
    u32 ratio_count, ratio_cap;
    u32 *needles;
    u32 needle_count, needle_cap;
    u8 *hud; /* fg_hud_match's flags for the source list's triangles */
    u32 hud_count, hud_cap;
    s32 debug;   /* PSX_RP_DEBUG: 1 the warp grid, 2 the classes */
    s32 no_prev; /* PSX_RP_NOPREV: no previous picture for HUD pixels */
} GlRp;

extern GlRp s_rp;

/* 1 when the programs and vertex arrays exist (made now when missing); 0 when a program could not
 * be built or the driver lacks the vector uniforms, which switches reprojection off. */
int rp_resources(void);
/* The warp grid's index buffer made for cells_x x rows cells (when its size changed): six indices
 * per cell into corners numbered band by band, corner (x + 1, y) of cell (x, y) last in both of
 * its triangles. 0 when it cannot be made. */
int rp_warp_grid(s32 cells_x, s32 rows);
/* Releases the programs, arrays, label buffers, work arrays and scene copies (GL context current). */
void rp_free(void);
/* A rectangle as two static label triangles (six vertices at the front, class 0, view 0) appended
 * at *count vertices; 0 with *count unchanged when the array cannot grow. */
int rp_push_quad(u32 *count, float x0, float y0, float x1, float y1);
/* Room for `vertices` label vertices in all; 0 when the array cannot grow. */
int rp_reserve(u32 vertices);
/* 1 when triangle `index` of the source list (placed in s_fg.places by the camera fit) is made of
 * objects that left the camera's motion by more than 0.04 x (1 + |z|). */
int rp_is_car(const FgPrimList *prims, u32 index);
/* The median of view-space depth over recorded depth across the list's sourced vertices when more
 * than 15 exist, else 1; *count gets the number of ratios. */
float rp_pz_scale(const FgPrimList *prims, u32 *count);
/* Ascending comparators for qsort. */
int rp_float_cmp(const void *a, const void *b);
int rp_vm_cmp(const void *a, const void *b);

/* Label classes: kept as drawn, warped with the camera, redrawn objects, moved HUD parts, and far
 * world warped by rotation only. */
enum { RP_STATIC = 0, RP_WORLD = 1, RP_OBJECT = 2, RP_HUD = 3, RP_FAR = 4 };

/* What a label pass reads: the fit of the pair (older onto newer), the newer list's placements and
 * each view's projection {cx, cy, h, calibrated}. */
typedef struct GlRpScene {
    const FgList *src, *other; /* the newer list and the older one */
    const FgCamFit *fit;
    const FgVertPlace *places; /* 3 per source triangle */
    float calib[16];
    s32 offset;                /* the picture's horizontal offset in the label buffer, native pixels */
} GlRpScene;

/* Per view {cx, cy, h, 1} from the means over camera-placed vertices of views 0 to 3 with depth
 * >= 1 and a projection distance above 0; {0, 0, 1, 0} for a view without one. */
void rp_calibrate(const FgPrimList *src, const FgVertPlace *places, float calib[16]);
/* The source list's label vertices into s_rp.verts (HUD flags and the depth scale made on the
 * way); 0 when the array cannot grow, else 1 with *count vertices. */
int rp_source_labels(const GlRpScene *scene, u32 *count);
/* The older list's label vertices, classified by the source vertices its ids name; 0 on failure. */
int rp_older_labels(const GlRpScene *scene, u32 *count);
/* The label buffer made at w x h texels (when its size changed) and count vertices drawn into it:
 * runs of world and far classes depth-tested, the rest over them. 0 when it cannot be made. */
int rp_draw_labels(GlRpLabelBuffer *buffer, u32 count, s32 w, s32 h);

/* The real picture warped to fraction f into target_fb at (x, first_row) (native pixels, width x
 * rows, picture at `offset` inside that area, at `scale`): 1 when the target holds it and only
 * moving objects and HUD parts remain to be redrawn, 0 when it fell back with the target untouched. */
int fg_reproject(const FgList *src, const FgList *other, GLuint target_fb, s32 x, s32 first_row, s32 width,
                 double f, s32 offset, s32 rows, s32 scale);

PSX_EXTERN_C_END

#endif
