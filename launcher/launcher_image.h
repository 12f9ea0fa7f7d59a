/* The launcher's pictures: image files (PNG, JPEG, TGA) decoded to RGBA within limits, and OpenGL
 * textures made from them for the launcher's screens. Image files are outside input (box art,
 * icons, thumbnails anybody may replace): they are read only when regular and within a size cap,
 * and any bytes give pixels or nothing, never a crash. Plain C. */
#ifndef LAUNCHER_IMAGE_H
#define LAUNCHER_IMAGE_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The most pixels one picture may have (4096 x 4096), and the largest image file read. */
#define LAUNCHER_IMAGE_MAX_PIXELS 16777216ll
#define LAUNCHER_IMAGE_MAX_FILE_BYTES (64u << 20)

/* A texture of the launcher's context; texture 0 means "no picture" (draw a placeholder). */
typedef struct LauncherTexture {
    u32 texture;
    s32 width;
    s32 height;
} LauncherTexture;

/* The file decoded to 8-bit RGBA rows, top to bottom, 4 bytes a pixel; null when the path is null
 * or empty, the file is not a readable regular file within the cap, is no picture the decoder
 * reads, or has more than LAUNCHER_IMAGE_MAX_PIXELS. width and height (either may be null) are
 * written only on success. Free the pixels with launcher_image_free. Touches no OpenGL state. */
unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height);

/* The same from bytes in memory, with max_side bounding each side (0: no bound but the pixel
 * count). */
unsigned char *launcher_image_decode_rgba(const unsigned char *bytes, size_t size, int max_side, int *width,
                                          int *height);

/* Frees pixels from the two above; null is ignored. */
void launcher_image_free(unsigned char *pixels);

/* 1 when a picture of width x height may become a texture: both sides positive, at most
 * LAUNCHER_IMAGE_MAX_PIXELS pixels, and neither side above max_texture_size (the context's limit). */
int launcher_image_size_allowed(int width, int height, int max_texture_size);

/* Every pixel whose largest channel difference from the top-left pixel's red, green and blue is at
 * most tolerance (a negative tolerance counts as 0) gets alpha 0; colours stay. */
void launcher_image_apply_colorkey(unsigned char *rgba, int width, int height, int tolerance);

/* The file as a texture of the current context; the zero texture on any failure (also when the
 * picture exceeds the context's largest texture). */
LauncherTexture launcher_texture_load(const char *path);
/* The same with the colour key applied. */
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance);
/* A texture of the caller's RGBA pixels (which stay the caller's); the zero texture for null pixels
 * or a size that is not positive. */
LauncherTexture launcher_texture_from_rgba(const unsigned char *pixels, int width, int height);
/* Deletes the texture when it has one and sets its name to 0; null is ignored. */
void launcher_texture_free(LauncherTexture *texture);

PSX_EXTERN_C_END

#endif
