/* The HD-texture session: told of VRAM changes and textured draws. Plain C. */
#ifndef PSX_GPU_HD_TEXTURES_H
#define PSX_GPU_HD_TEXTURES_H

#include <stddef.h>

#include "core/psx_types.h"
#include "gpu/gpu_hooks.h"

PSX_EXTERN_C_BEGIN

/* GpuHdTexelRect, the texels a draw samples, is the GPU's (gpu/gpu_hooks.h). */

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

/* Nonzero when a session is open with replacements or dumping on. */
int gpu_hd_textures_active(void);
/* Switches the renderer's HD texture mode off, clears its replacement textures and closes the
 * session (both packs included). */
void gpu_hd_textures_shutdown(void);

/* What the session reports: all zero, with both texts empty, without a session. The texts stay
 * readable while the session lives. */
typedef struct GpuHdTexturesDiag {
    const char *root; /* the configured pack folder */
    s32 active;       /* replacements on, else the dump flag */
    s32 replacements;
    s32 dump;         /* dumping on and no dump failed since it was switched on */
    s32 format;       /* 1 hash-keyed pack loaded, else 2 */
    u64 draw_queries, matched_draws, ready_draws, applied_draws;
    u64 dumped_textures;
    u64 replacement_count;
    const char *diagnostic; /* the pack's message, then "; " and the last dump failure */
    u64 pending_dump_sources;
    u64 composition_hits, composition_builds, composition_pixels;
    u64 gl_uploads, gl_evictions;
    u64 decoded_images, decode_evictions, decoded_bytes;
} GpuHdTexturesDiag;

/* What a pack's preload did. */
typedef struct TexturePreloadStats {
    s32 total;         /* images considered */
    s32 loaded;        /* images now resident */
    s32 over_cap;      /* left out because the byte cap was reached */
    s32 failed;
    s32 worker_errors;
    u64 bytes;         /* decoded bytes now resident */
} TexturePreloadStats;

/* Starts or replaces the session on a pack folder: 1 on success, else 0 with the reason in error.
 * An empty or null root closes the session when both flags are clear. */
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
int gpu_hd_textures_replacements_enabled(void);
/* While set, no draw is dumped (re-rendered frames). */
void gpu_hd_textures_suppress_dumps(int suppressed);
/* The renderer's replacement-texture cache: 0 after uploading one, nonzero after evicting one. */
void gpu_hd_textures_note_gl_cache(int evicted);
/* The CPU copy of VRAM (1024 x 512 halfwords) the session reads. set_vram also forgets every
 * tracked upload; bind_vram only points at another copy. */
void gpu_hd_textures_set_vram(u16 *vram);
void gpu_hd_textures_bind_vram(u16 *vram);
/* The tracked uploads of the hash-keyed pack that cover VRAM point (x, y), as JSON objects; out is
 * cleared first. Answers the number written, 0 without a session. */
int gpu_hd_textures_debug_uploads_at(u32 x, u32 y, char *out, size_t size);

/* VRAM writes, called by whichever thread writes the CPU copy (the render thread when the renderer
 * is threaded), without a lock. Coordinates wrap at 1024 x 512; a rectangle larger than VRAM
 * forgets all tracking. begin_upload and invalidate: the rectangle no longer holds what was
 * uploaded there. track_upload: the rectangle has just been written. begin_copy and end_copy
 * bracket a VRAM-to-VRAM copy. */
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy(void);
/* Forgets all tracking of both packs; the uploads to stage again are kept. */
void gpu_hd_textures_reset_tracking(void);
/* After a state load: the session forgets its tracking and tracks its remembered replaced uploads
 * again from the current CPU copy. */
void gpu_hd_textures_restage(void);

/* The residency blob stored beside a save-state slot: this header, all little-endian, then the
 * hash-keyed pack's "HDT1" tracking block. */
typedef struct HdResidencyBlob {
    u8 magic[4];         /* "PHDR" */
    u8 version[4];       /* 2 */
    u8 vram_crc[4];      /* CRC-32 of the CPU VRAM, each halfword low byte first */
    u8 pack_identity[4]; /* the hash-keyed pack's identity */
} HdResidencyBlob;
/* 1 with a new blob (free it with free) and its length; 0 with a null blob and length 0 without a
 * session, a hash-keyed pack or VRAM. */
int gpu_hd_textures_residency_save(u8 **out, size_t *out_len);
/* 1 when the blob fits the open pack and the current VRAM and its tracking was restored; any other
 * bytes answer 0 and leave the tracking as it was. */
int gpu_hd_textures_residency_load(const u8 *blob, size_t len);
/* Offers a textured draw of the software path to the dumper while dumping is on. */
void gpu_hd_textures_observe_draw(u16 page, u16 clut_x, u16 clut_y, const GpuHdTexelRect *rect,
                                  u32 texture_window, int semi);

/* What keeps an image's pixels alive until gpu_hd_textures_release_image. */
typedef struct ImageHolder ImageHolder;

/* A replacement image for one textured draw of the OpenGL renderer in HD-native mode. */
typedef struct GpuHdTextureImage {
    const u8 *pixels;     /* RGBA8, rows top first; null when the renderer's cache holds the image */
    u32 width, height;
    u32 stride;           /* bytes per row */
    u64 key;              /* the image's content */
    u64 generation;       /* the session's at the lookup: with key, the renderer's cache key */
    s32 origin_u, origin_v; /* page texel under the image's top-left corner (may be negative) */
    u32 native_w, native_h; /* native texels the image stands for */
    u32 kind;             /* GPU_HD_IMAGE_ values: how the textured program treats the image */
    ImageHolder *holder;
} GpuHdTextureImage;

enum {
    GPU_HD_IMAGE_NONE = 0,
    GPU_HD_IMAGE_HASHED = 1,         /* one palette's replacement; cut at alpha 0 or native 0x0000 */
    GPU_HD_IMAGE_PART_OPAQUE = 2,    /* cut below alpha 128 */
    GPU_HD_IMAGE_PART_SEMI = 3,      /* semi-transparent at alpha 242 or less */
    GPU_HD_IMAGE_COMPOSITION = 4,    /* cut at alpha 0, semi-transparent below 255 */
    GPU_HD_IMAGE_HASHED_INDEXED = 5  /* red is an index into the draw's live palette */
};

/* 1 when a replacement image applies to the draw, with the image in out; else 0 with out zeroed.
 * limits: the inclusive texel range sampled before the texture window (u 0..255, v 0..255);
 * texture_window: the GP0(E2h) fields; semi: 1 for a semi-transparent draw. The _gl_ form may
 * answer without pixels when the renderer's cache already holds the image. Every image is given
 * back with gpu_hd_textures_release_image. */
int gpu_hd_textures_acquire_gl_draw(u16 tpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *limits,
                                    u32 texture_window, int semi, GpuHdTextureImage *out);
int gpu_hd_textures_acquire_draw(u16 tpage, u16 clut_x, u16 clut_y, const GpuHdTexelRect *limits,
                                 u32 texture_window, int semi, GpuHdTextureImage *out);
/* Counts one draw that used a replacement image. */
void gpu_hd_textures_note_applied(void);
/* Hands back what the acquire call gave out and zeroes the image; called after every textured
 * draw, also when nothing was acquired. A null image is ignored. */
void gpu_hd_textures_release_image(GpuHdTextureImage *image);

PSX_EXTERN_C_END

#endif
