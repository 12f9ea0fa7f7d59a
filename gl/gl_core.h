/* What the OpenGL renderer's files share about its context: the window and context, the GPU's
 * limits, the internal scale, the VRAM surfaces with their framebuffers, the vertex arrays and the
 * built-in programs with their uniform locations, and the helpers that make them. Everything here
 * belongs to the thread that owns the context. Plain C.
 *
 * VRAM lives in three forms: the CPU copy (the software renderer's 1024 x 512 words), the raw
 * surface (the same words on the GPU, R16UI) and the hi-res surface (RGBA8 at the internal scale;
 * alpha carries the mask bit, stencil bit 0 mirrors it). VRAM row y is GL row y of every surface.
 */
#ifndef PSX_GL_CORE_H
#define PSX_GL_CORE_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

typedef struct SDL_Window SDL_Window;

PSX_EXTERN_C_BEGIN

#define GL_VRAM_W 1024
#define GL_VRAM_H 512
#define GL_INFO_LOG_BYTES 1024

/* ---- Context and limits ---- */
extern SDL_Window *s_win;
extern void *s_ctx;                /* the SDL GL context; null when there is none */
extern s32 s_swap_interval;        /* to request; negative = adaptive */
extern s32 s_vendor_nvidia;
extern s32 s_gl_max_dim;           /* largest side the GPU takes; 0 when it reports none */
extern u64 s_vram_budget;          /* bytes for the surfaces; 0 = unlimited */
extern s32 s_req_scale;            /* requested internal scale */
extern s32 s_hr_scale;             /* scale of the hi-res surface */
extern s32 s_out_scale;            /* scale of the displayed picture */
extern s32 s_hr_alloc;             /* scale the hi-res surface is allocated at (0 = none) */
extern s32 s_scale_clamp_reason;   /* GL_CLAMP_ bits of gl/gl_scale.h */
extern s32 s_scale_alloc_retries;
extern s32 s_hiw;                  /* the high-resolution window is in use */
extern float s_shift_hr, s_shift_hi;
extern s32 s_raster_ok;            /* the GL pipeline is live */
extern u32 s_last_fbo_status;

/* ---- Surfaces (nearest filtering, clamp to edge) ---- */
extern GLuint s_up_tex;                     /* RGBA8 1024 x 512: converted CPU words to blit */
extern GLuint s_raw_tex, s_raw_fbo;         /* R16UI 1024 x 512: native words */
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo;  /* RGBA8 + DEPTH24_STENCIL8 at the hi-res scale */
extern GLuint s_scratch_tex, s_scratch_fbo; /* copy, stencil and rescale scratch */
extern s32 s_scratch_w, s_scratch_h, s_scratch_refused_logged;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo; /* only with the high-resolution window */
extern s32 s_hiw_scratch_w, s_hiw_scratch_h, s_hiw_scratch_refused_logged;
extern u8 *s_conv;                          /* 1024 x 512 x 4 bytes: the upload conversion buffer */
extern GLuint s_present_tex;
extern s32 s_present_w, s_present_h;        /* the size s_present_tex was last given */
extern GLuint s_interp_tex[2]; /* the two frames of the blending history */
extern GLuint s_interp_fbo;   /* scaled captures into the history (made on first use) */

/* ---- Vertex arrays ---- */
extern GLuint s_geo_vao, s_geo_vbo;   /* 24-byte vertices: a_pos, a_col */
extern GLuint s_tex_vao, s_tex_vbo;   /* 108-byte vertices: the 14 textured attributes */
extern GLuint s_blit_vao, s_blit_vbo; /* 8-byte vertices: a_pos in native VRAM pixels */
extern GLuint s_empty_vao;            /* attribute-less full-screen triangles */
extern GLuint s_present_vao;          /* attribute-less presentation triangle */

#define GL_GEO_VERTEX_BYTES 24
#define GL_TEX_VERTEX_FLOATS 27
#define GL_TEX_VERTEX_BYTES (GL_TEX_VERTEX_FLOATS * 4)
#define GL_BLIT_VERTEX_BYTES 8

/* ---- Programs and their uniform locations (-1: absent, never set) ---- */
typedef struct GlGeoUniforms {
    GLint shift, xoff, xhalf, xscale, xcenter, zbias, bcls, badd, dither, accurate;
} GlGeoUniforms;
typedef struct GlTexUniforms {
    GLint vram, palette, hd_texture, semipass, semimode, maskset, aniso, bcls, shift, xoff, xhalf, xscale,
        xcenter, zbias, dither, accurate;
} GlTexUniforms;
typedef struct GlBlitUniforms {
    GLint shift, src, stp_pass, maskset, src_div, src_off, xoff, xhalf; /* xoff, xhalf: window blit */
} GlBlitUniforms;
typedef struct GlPackUniforms {
    GLint hr, scale;
} GlPackUniforms;
typedef struct GlStencilUniforms {
    GLint src, off;
} GlStencilUniforms;
typedef struct GlInterpUniforms {
    GLint prev, curr, alpha, uv_rect, blend_mode, gamma, scanline, scanline_strength, scanline_lines,
        scanline_scale;
} GlInterpUniforms;

extern GLuint s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog, s_stencil_prog;
extern GLuint s_present_prog, s_interp_prog;
extern GlGeoUniforms s_geo_u;
extern GlTexUniforms s_tex_u;
extern GlBlitUniforms s_blit_u, s_blit_hi_u;
extern GlPackUniforms s_pack_u;
extern GlStencilUniforms s_stencil_u;
extern GlInterpUniforms s_interp_u;
extern GLint s_present_uTex, s_present_uUvRect, s_present_uTexSize, s_present_uSharpScale, s_present_uSharp,
    s_present_uGamma, s_present_uChroma, s_present_uScanline, s_present_uScanStrength, s_present_uScanLines,
    s_present_uScanScale;

/* The dynamic-resolution ceiling: the highest scale a step may reach (0 = no step resources). */
extern s32 s_alloc_scale;

/* ---- Helpers ---- */
/* Takes the render thread under the caller's name (a static string) unless it is off, already
 * held, or the caller is the render thread itself. */
void gl_rt_take(const char *name);
/* A compiled shader of the type (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER), 0 on failure (logged). */
GLuint compile_shader(GLenum type, const char *source);
/* A linked program, 0 on failure (logged); dual_source binds "frag" and "blend_factor" to colour 0
 * indexes 0 and 1. */
GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual_source);
/* An RGBA8 texture of w x h (nearest, clamped; no storage when either is 0), made on unit 0. */
GLuint new_rgba8(int w, int h);
/* A framebuffer on the texture (level 0) and, when rb is not 0, the depth-stencil renderbuffer;
 * 1 when complete. Incomplete: logged, 0, and the caller deletes what it made. */
int make_fbo(GLuint *fbo, GLuint tex, GLuint rb);
/* An RGBA8 texture (nearest, clamped) with a depth-stencil renderbuffer of the same size and a
 * framebuffer on both; 1 when complete. On any GL error or an incomplete framebuffer all three are
 * deleted, zeroed and 0 answered. Errors raised before the call count against it. */
int make_color_depth_target(int w, int h, GLuint *tex, GLuint *rb, GLuint *fbo);
/* Grows an RGBA8 texture to at least need_w x need_h (contents not kept). 1 when it is big
 * enough; 0 when the GPU refuses (reported once per *refused_logged, the size kept). */
int stage_tex_grow(GLuint tex, s32 *w, s32 *h, int need_w, int need_h, const char *label, s32 *refused_logged);
/* Reads GL errors until there are none; answers the first one (GL_NO_ERROR when there was none). */
GLenum gl_drain_errors(void);
/* Enables the capability when on, disables it otherwise: how saved GL state is put back. */
void gl_set_enabled(GLenum cap, int on);

/* Builds the six drawing programs and caches their locations; 1 on success. */
int gl_programs_build_drawing(void);
/* Builds the present and blending programs and caches their locations; 1 on success. */
int gl_programs_build_present(void);
/* The vertex stage of the present program (attribute-less full-screen triangle, v_uv from
 * u_uv_rect), which the post-processing passes share. */
const char *gl_present_vertex_source(void);
/* The attribute-less full-screen triangle the pack and stencil programs draw with (covers the
 * viewport; fragments read their texels at gl_FragCoord). */
const char *gl_full_screen_vertex_source(void);
/* Sets the uniforms every program starts with (after the scale and shifts are known). */
void gl_programs_initial_uniforms(void);

/* Allocates the hi-res surface and the scratch at S, retrying one scale lower while it fails;
 * 1 when some scale (at least 1) worked, with s_hr_alloc set. */
int gl_surfaces_alloc_hires(void);
/* The upload and raw textures; 1 on success. The raw framebuffer: 1 on success. */
int gl_surfaces_create_native(void);
int gl_surfaces_create_raw_fbo(void);
/* The high-resolution window's 64 x 64 scratch; gone again when its framebuffer is incomplete. */
void gl_surfaces_create_hiw_scratch(void);
/* The presentation texture, its vertex array and the three blending textures. */
void gl_surfaces_create_present(void);
/* The vertex arrays of the table in gl_surfaces.cpp. */
void gl_surfaces_create_vertex_arrays(void);
/* Clears the hi-res surface to colour 0 and stencil 0 (scissor off, stencil write mask 0xFF). */
void gl_surfaces_clear_hires(void);
/* Zeroes every object name of this header (the objects went with the context). */
void gl_core_forget_objects(void);

PSX_EXTERN_C_END

#endif
