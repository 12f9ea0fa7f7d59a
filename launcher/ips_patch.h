/* The launcher's ROM patcher: applies an IPS, IPS32 or BPS patch to an image held in memory and
 * hands back the patched image in a new buffer. Patches are the player's own files, so nothing in
 * them is trusted: every function answers 1 on success and 0 on any refusal, prints nothing, never
 * changes the source, and on a refusal leaves the outputs untouched and nothing allocated.
 * On success *out is a buffer from malloc (release it with free, possibly larger than the image)
 * and *out_length the patched image's length. Plain C. */
#ifndef IPS_PATCH_H
#define IPS_PATCH_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum {
    ROM_PATCH_FORMAT_UNKNOWN = 0,
    ROM_PATCH_FORMAT_IPS = 1,
    ROM_PATCH_FORMAT_IPS32 = 2,
    ROM_PATCH_FORMAT_BPS = 3
};

/* The format the patch's first bytes name ("PATCH", "IPS32", "BPS1"); unknown for a null patch or
 * one of fewer than 4 bytes. */
int ips_detect_format(const u8 *patch, size_t patch_length);

/* Picks the format by the patch's first bytes: IPS and IPS32 go to ips_apply, BPS to bps_apply;
 * anything else is refused. */
int rom_patch_apply(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length, u8 **out,
                    size_t *out_length);

/* IPS (3-byte offsets, "EOF") and IPS32 (4-byte offsets, "EEOF"). Records past the end extend the
 * image with zero bytes; the image never shrinks. A patch that stops at a record boundary without
 * its end marker is accepted. */
int ips_apply(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length, u8 **out,
              size_t *out_length);

/* BPS ("BPS1"): the source and patch CRC-32s are checked before anything else is read, the target
 * CRC-32 after the last action. */
int bps_apply(const u8 *source, size_t source_length, const u8 *patch, size_t patch_length, u8 **out,
              size_t *out_length);

PSX_EXTERN_C_END

#endif
