/* Mod texture banks: which bank the next textured primitives sample instead of VRAM; the HD draw
 * cache of replacement images. Plain C. */
#ifndef PSX_GL_TEXTURE_BANKS_H
#define PSX_GL_TEXTURE_BANKS_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

extern GLuint s_selected_bank_tex;     /* 0: none (sample VRAM) */
extern s32 s_selected_bank_live_clut;  /* palettes come from the live raw surface */

/* No bank selected. */
void texture_bank_clear_selection(void);
/* Deletes every bank texture and clears the selections (the renderer is shutting down). */
void gl_texture_banks_release(void);

struct GpuHdTextureImage;
/* The HD draw cache's texture for a replacement image, made on a miss; 0 when the image cannot be
 * used (the draw then samples VRAM). */
GLuint hd_draw_cache_texture(struct GpuHdTextureImage *image);
/* Deletes every texture of the HD draw cache and empties it (the renderer is shutting down). */
void hd_draw_cache_release(void);

PSX_EXTERN_C_END

#endif
