/* The replay identity: which game, disc image, BIOS, boot mode and build a replay belongs to. The
 * product (disc serial, disc image or cue sheet, BIOS file) is set at every game start and disc
 * change; the disc digest over the image is computed once per product and kept until the product
 * or disc changes. The host guards every call with its replay identity lock (host/replay_host.h);
 * this module takes no lock of its own. Plain C. */
#ifndef PSX_REPLAY_IDENTITY_H
#define PSX_REPLAY_IDENTITY_H

#include "core/psx_types.h"
#include "states/input_route_file.h"

#include <stddef.h>

PSX_EXTERN_C_BEGIN

enum { REPLAY_DIGEST_CUE = 1, REPLAY_DIGEST_FILE = 2, REPLAY_DISC_PATH_MAX = 4096 };

/* Stores the three (the BIOS path reduced to its stem) and clears the digest; answers the stem. */
const char *replay_identity_set_product(const char *serial, const char *disc_path, const char *bios_path);
/* Stores a new disc and clears the digest. */
void replay_identity_set_disc(const char *serial, const char *disc_path);
/* Computes the disc digest now (through the cache) unless it is valid; 1 when valid afterwards. */
int replay_identity_prefetch_disc_digest(void);
/* 1 while the disc digest of the current product is known. */
int replay_identity_digest_valid(void);
/* Fills meta's identity for this product and boot mode; 0 with the reason when the product lacks
 * a serial or a BIOS, or the disc digest cannot be computed. */
int replay_identity_identity(InputRouteMeta *meta, int calls_emulated, int boot_skip, char *reason, size_t size);

/* The disc digest of the current product's image: NULL and kind and digest, or the failure's text. */
const char *disc_digest_path(u32 *kind, u8 digest[32], int use_cache);
/* The same for any image or cue sheet path. */
const char *disc_digest_of(const char *path, u32 *kind, u8 digest[32], int use_cache);

/* The BIOS file's name after the last "/" or "\" without its last extension; a name whose only "."
 * is its first character is kept whole. */
void replay_bios_stem(const char *path, char *out, size_t size);
/* "hle", "hle-calls", "hle-boot" or "lle" for the two flags. */
const char *replay_boot_mode(int calls_emulated, int boot_skip);
/* This build's pin: the revision it was built from, forty lower-case hexadecimal digits; forty "0"
 * when the built-in value is not of that form. */
const char *replay_build_pin(void);
/* The rule above applied to a text (out has room for 41). */
void replay_build_pin_normalise(const char *text, char out[41]);

PSX_EXTERN_C_END

#endif
