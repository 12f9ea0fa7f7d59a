/* The SPU's save-state sections: the SPU state (registers, voices, globals, private voices, the
 * key-timing block and the render clock's phase) and the CD-audio ring. Sound RAM is saved raw
 * from spu_get_ram_ptr. Readers take untrusted data: validation only reads, and a refused section
 * leaves the running SPU as it was. Plain C. */
#ifndef PSX_SPU_SNAPSHOT_H
#define PSX_SPU_SNAPSHOT_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define SPU_SNAPSHOT_VOICE_RECORD_BYTES 114u
#define SPU_SNAPSHOT_KEY_TIMING_BYTES 2101u
#define SPU_SNAPSHOT_PRIVATE_BYTES (24u * 131u)
#define SPU_SNAPSHOT_KEY_TIMING_MAGIC 0x334B5053u /* "SPK3" */
/* The largest section: key timing with private voices. */
#define SPU_SNAPSHOT_MAX_BYTES 8577u

/* The section size for this session: with or without private voices, in its timing model. */
u32 spu_snapshot_bytes(void);
/* Whether size is a section size of this session's timing model (either private-voice form). */
int spu_snapshot_len_ok(u32 size);
/* Catches up, then writes the section (spu_snapshot_bytes of them); a null destination writes
 * nothing. */
void spu_snapshot_write(u8 *destination);
int spu_snapshot_validate(const u8 *section, u32 size);
/* Validates, then restores; answers 0 (nothing changed) for a refused section. */
int spu_snapshot_read(const u8 *section, u32 size);
/* CRC-32 of the register part, of the hardware voices and of everything after them, over the
 * section as spu_snapshot_write would write it now; all zero when no buffer could be had. */
void spu_snapshot_part_digests(u32 out[3]);

/* The CD-audio ring: u32 frame count n, then n frames (i16 left, i16 right), oldest first. */
u32 spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(u8 *destination);
int spu_cd_snapshot_validate(const u8 *section, u32 size);
/* Frames restore from ring position 0; the push, overflow and underflow counters keep theirs. */
int spu_cd_snapshot_read(const u8 *section, u32 size);

PSX_EXTERN_C_END

#endif
