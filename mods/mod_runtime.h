/* The mod runtime's hooks into disc reads: extents appended behind the stock disc, a plug-in
   CD-DA layout and committed sector patches. Plain C. */
#ifndef PSX_MOD_RUNTIME_H
#define PSX_MOD_RUNTIME_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* First LBA of the appended extents; 0 when none. */
u32 mod_runtime_disc_extent_start(void);
/* The count unchanged, or the end of the last extent when that is larger. */
u32 mod_runtime_disc_sector_count(u32 sector_count);
/* 1 after filling the buffer with an extent sector (raw 2352 or cooked 2048 bytes), else 0. */
int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buffer, int buffer_length);
/* Applies committed patches to a sector in place; callers ignore the result. */
int mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, int length);
/* Track count of the plug-in CD-DA layout (audio entries + 1); 0 when none. */
int mod_runtime_cdda_track_count(void);
/* Start LBA of track n of the layout; n = 0 gives the layout's end; 0 when none. */
u32 mod_runtime_cdda_track_start(int n);
/* 0 nothing; 1 the buffer holds the layout's own sector; 2 read the stock disc at *source_lba. */
int mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, int buffer_length, u32 *source_lba);

PSX_EXTERN_C_END

#endif
