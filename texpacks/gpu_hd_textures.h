/* The HD-texture session: told of VRAM changes and textured draws. Plain C. */
#ifndef PSX_GPU_HD_TEXTURES_H
#define PSX_GPU_HD_TEXTURES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct GpuHdTexelRect {
    int u_min, v_min, u_max, v_max;
} GpuHdTexelRect;

/* One textured draw as the texture packs see it. */
typedef struct HdTextureDrawQuery {
    u16 page_x;               /* VRAM column of the texture page: (texpage & 0xF) x 64 */
    u16 page_y;               /* VRAM row of the texture page: 256 or 0 */
    u8 mode;                  /* 0 4-bit indexed, 1 8-bit indexed, 2 15-bit direct */
    u8 u_min, u_max;          /* texel columns sampled inside the page, after the texture window */
    u8 v_min, v_max;          /* texel rows likewise */
    u16 clut_x, clut_y;       /* VRAM column and row of the palette */
    const u16 *vram;          /* the CPU copy of VRAM */
    u64 vram_words;           /* 1024 x 512 */
} HdTextureDrawQuery;

int gpu_hd_textures_active(void);
/* Ends the session: no pack is active afterwards. */
void gpu_hd_textures_shutdown(void);

/* What the session reports; root is empty without a session. */
typedef struct GpuHdTexturesDiag {
    char root[4096]; /* the configured pack folder */
} GpuHdTexturesDiag;

/* Starts or replaces the session on a pack folder: nonzero on success, else 0 with the reason in
 * error. */
int gpu_hd_textures_configure(const char *root, int replacements, int dumping, char *error, int error_size);
/* Whether folder holds a valid pack for the texture game id: nonzero when it does (folder_out then
 * names the folder that holds the pack), else 0 with the reason in message. */
int gpu_hd_textures_validate_install(const char *folder, const char *texture_game_id, char *folder_out,
                                     int folder_out_size, char *message, int message_size);
/* Fills out (zeroed without a session). */
void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out);
void gpu_hd_textures_set_dump_enabled(int on);
/* Reconfigures the running session from its folder: nonzero on success, else 0 with a message. */
int gpu_hd_textures_reload(char *message, int message_size);
int gpu_hd_textures_dump_enabled(void);
void gpu_hd_textures_set_vram(u16 *vram);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy(void);
/* After a state load: the session forgets its tracking and tracks its remembered replaced uploads
 * again from the current CPU copy. */
void gpu_hd_textures_restage(void);
void gpu_hd_textures_observe_draw(u16 page, u16 clut_x, u16 clut_y, const GpuHdTexelRect *rect,
                                  u32 texture_window, int semi);

/* A replacement image for one textured draw of the OpenGL renderer in HD-native mode. */
typedef struct GpuHdTextureImage {
    const u8 *pixels;     /* RGBA8, rows top first */
    s32 width, height;
    s32 stride;           /* bytes per row */
    u64 key, generation;  /* the image's identity */
    s32 page_x, page_y;   /* the native rectangle the image covers */
    s32 native_w, native_h;
    s32 mode;             /* how the textured program treats the image */
} GpuHdTextureImage;

/* Nonzero when a replacement image applies to the draw (limits: the texel rectangle it samples;
 * texture_window: the GP0(E2h) fields), with the image in out. */
int gpu_hd_textures_acquire_gl_draw(u16 tpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *limits,
                                    u32 texture_window, int semi, GpuHdTextureImage *out);
/* Counts one draw that used a replacement image. */
void gpu_hd_textures_note_applied(void);
/* Hands back what the acquire call gave out; called after every textured draw, also when nothing
 * was acquired. */
void gpu_hd_textures_release_image(GpuHdTextureImage *image);

PSX_EXTERN_C_END

#endif
