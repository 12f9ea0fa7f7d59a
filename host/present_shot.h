/* Present shots: a tool (the debug server) asks for the next presented picture as a PNG file; the
 * presenter that presents next takes the request and reports the result through a sequence number
 * that pollers watch. The request is shared between the debug server's handler, the emulation
 * thread and the OpenGL present path, under one mutex. Plain C. */
#ifndef PSX_PRESENT_SHOT_H
#define PSX_PRESENT_SHOT_H

#include <stddef.h>
#include <stdio.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_PRESENT_SHOT_PATH_MAX 512

/* Queues a shot to path: 1, or 0 for an empty path, headless, or the Vulkan presenter. */
int present_shot_request(const char *path);
/* The same, also refusing paths of 512 bytes or more. */
int psx_video_telemetry_capture(const char *path);
/* 1 and the path (into buf) when a request was pending, which is then cleared; else 0. */
int present_shot_take(char *buf, int size);
/* Records the result of a taken request and advances the sequence. */
void present_shot_done(int ok);
u32 present_shot_seq(void);
int present_shot_ok(void);

/* Where a requested path lands: inside the captures folder, joined and made lexically normal.
 * 0 for an empty or absolute path or one that climbs out of the folder; else 1 and the file's
 * full path in out. */
int present_shot_resolve(const char *captures_dir, const char *path, char *out, size_t size);
/* Opens a debug command's output file for writing, truncated: the path resolved as above, missing
 * folders below the captures folder made, and neither they nor the file reached through a
 * symbolic link; the file is created with mode 0644 and must be a regular file. Null when
 * refused. */
FILE *present_shot_open_capture_file(const char *path);
/* The same; with make_folders 0 a missing folder below the captures folder refuses the file. */
FILE *present_shot_open_capture_file_in(const char *path, int make_folders);
/* The folder below the captures folder a debug command names, made with its parents, each of them
 * reached through no symbolic link (as the file opener's folders are). 1 and its full path in out;
 * 0 when refused. */
int present_shot_make_capture_folder(const char *path, char *out, size_t size);
/* The captures folder: "captures" in the program's folder. Set once at start; "captures" in the
 * current folder until then. */
void present_shot_set_captures_dir(const char *dir);
const char *present_shot_captures_dir(void);

/* Writes an ARGB8888 picture (pitch in bytes) as an RGB PNG file to the requested path inside
 * the captures folder, creating missing folders (below the captures folder, through no symbolic
 * link), through an atomic write. 1 on success. */
int present_shot_write_argb(const char *path, const u32 *pixels, int width, int height, int pitch);

/* Clears the request, the result and the sequence (tests). */
void present_shot_reset(void);

PSX_EXTERN_C_END

#endif
