/* The HD-texture session: told of VRAM changes and textured draws. Plain C. */
#ifndef PSX_GPU_HD_TEXTURES_H
#define PSX_GPU_HD_TEXTURES_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct GpuHdTexelRect {
    int u_min, v_min, u_max, v_max;
} GpuHdTexelRect;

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

PSX_EXTERN_C_END

#endif
