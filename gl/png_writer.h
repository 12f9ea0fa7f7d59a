/* PNG files written without a compression library: the rows are stored uncompressed in a valid
 * zlib stream, so the output is predictable byte for byte and costs little more than a copy.
 * Needs no OpenGL context: the host, the render thread and the observer all write through it, at
 * the same time if they like (it keeps no state of its own). Plain C. */
#ifndef PSX_PNG_WRITER_H
#define PSX_PNG_WRITER_H

#include <stdio.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Writes a whole PNG file at the file's current position: 8-bit RGB (channels 3) or RGBA
 * (channels 4), rows top first, each width x channels bytes tightly packed, as one IDAT chunk.
 *
 * Returns 1 when everything reached the file (the stream is flushed and its error flag checked).
 * Returns 0, before writing anything, for a null file or pixels, a width or height below 1, a
 * channel count other than 3 or 4, or an image whose IDAT chunk would not fit a PNG chunk length
 * (2^31 - 1 bytes); and 0 when a buffer cannot be allocated (the signature and IHDR may already
 * be written) or the stream reports an error. The caller opens and closes the file, and removes a
 * file for which 0 was returned: what is left of it is not a valid PNG. */
int png_write_channels(FILE *file, const u8 *pixels, u32 width, s32 height, int channels);

PSX_EXTERN_C_END

#endif
