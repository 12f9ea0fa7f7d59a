/* The ".ranges" manifest beside every compiled overlay library: the guest functions it holds,
 * the CRC-32 of the code each was compiled from and the guest address ranges of that code; the
 * structural check of one function and the delay-slot rule that makes a matching CRC
 * trustworthy. Plain C. */
#ifndef PSX_OVERLAY_MANIFEST_H
#define PSX_OVERLAY_MANIFEST_H

#include <stddef.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define MAN_MAX_RANGES 16
/* Largest manifest file read (a full lazy index is far smaller). */
#define MAN_FILE_CAP (16u * 1024u * 1024u)

typedef struct ManFunc {
    u32 entry; /* full 32-bit entry, segment bits included */
    u32 crc;
    u8 present;
    u32 range_start[MAN_MAX_RANGES]; /* written as KSEG0 addresses */
    u32 range_len[MAN_MAX_RANGES];
    u32 range_count;
} ManFunc;

/* Reads the manifest file at path (the library path with ".so" replaced by ".ranges" is the
 * caller's business). Returns the function records (release with free()) or null when the
 * manifest is missing, unreadable or not accepted. Outputs are cleared first (segment to
 * 0x80000000); pair_id, has_pair, provenance and segment may be null. provenance: 1 hosted,
 * 2 orphan, -1 malformed or repeated, 0 none. */
ManFunc *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair, int *provenance, u32 *segment);
/* The same reader over text already in memory. */
ManFunc *parse_manifest_text(const char *text, size_t size, int *count, u64 *pair_id, int *has_pair,
                             int *provenance, u32 *segment);
/* The manifest path of a library: a final ".so" becomes ".ranges"; other paths come back as they
 * are. Returns 0 when the result does not fit. */
int manifest_path_for_library(const char *library, char *out, size_t size);

/* One hex field of at most limit digits after optional blanks, followed by a blank or the end;
 * advances *cursor past the digits on success. */
int manifest_hex_field(const char **cursor, int limit, u64 *value);

int man_structurally_valid(const ManFunc *f);
/* Whether every jump and branch in the ranges has its delay slot inside the ranges and no delay
 * slot holds another control transfer, on the current RAM contents. */
int ranges_delay_slots_hashed(const u32 *starts, const u32 *lengths, u32 count);
/* CRC-32 of the guest RAM bytes of the ranges, in order, concatenated. */
u32 overlay_ranges_crc(const u32 *starts, const u32 *lengths, u32 count);

PSX_EXTERN_C_END

#endif
