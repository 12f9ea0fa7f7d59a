/* The thumbnail file beside a save slot: "PSTH", its width and height (little-endian 32-bit
 * words), then one 32-bit ARGB word per pixel. It sits in a folder the player owns, so decoding
 * takes any bytes. Plain C. */
#ifndef PSX_SAVESTATE_THUMB_FILE_H
#define PSX_SAVESTATE_THUMB_FILE_H

#include <stddef.h>

#include "core/psx_types.h"
#include "states/savestate.h"

PSX_EXTERN_C_BEGIN

/* out receives SAVESTATE_THUMB_FILE_BYTES bytes. */
void savestate_thumb_encode(const u32 *pixels, u8 *out);
/* 1 and SAVESTATE_THUMB_W x SAVESTATE_THUMB_H pixels when the bytes are exactly such a file of
 * that size; 0 (pixels untouched) otherwise. */
int savestate_thumb_decode(const u8 *bytes, size_t length, u32 *pixels);

PSX_EXTERN_C_END

#endif
