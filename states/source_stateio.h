/* Digests that tie a resumed tool-assisted run to its files. Plain C. */
#ifndef PSX_SOURCE_STATEIO_H
#define PSX_SOURCE_STATEIO_H

#include "core/psx_types.h"
#include "states/source_stateio_identity.h"

PSX_EXTERN_C_BEGIN

/* The digest of a disc asset (an image, or a cue sheet with its track files) and its kind; 1 when
 * it was computed. */
int input_route_session_asset_digest(const char *path, s32 *kind, u8 digest[32]);

PSX_EXTERN_C_END

#endif
