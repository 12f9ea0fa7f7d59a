/* Flat interface of the disc image reader for the CD-ROM controller. Every function accepts a
   null handle ("no disc"). LBAs compare as unsigned. Plain C. */
#ifndef PSX_ISO_READER_C_H
#define PSX_ISO_READER_C_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct iso_handle iso_handle;

/* Null when the image does not open. */
iso_handle *iso_open(const char *path);
void iso_close(iso_handle *h);
/* 1 after writing the data file's path; 0 (buffer untouched) when it does not fit whole. */
int iso_source_bin_path(iso_handle *h, char *dest, int dest_size);

int iso_read_sector(iso_handle *h, u32 lba, u8 *buffer, int buffer_length);     /* 2048 bytes */
int iso_read_raw_sector(iso_handle *h, u32 lba, u8 *buffer, int buffer_length); /* 2352 bytes */
int iso_read_cdda_sector(iso_handle *h, u32 lba, u8 *buffer, int buffer_length);
/* After one of the three reads above answered 0 for lba: 1 when the image should hold that
   sector but cannot give it (a CHD hunk that fails its check or cannot be read, a track file
   shorter than at mount, an image that ends before its volume does, a raw data sector that fails
   its EDC or ECC), else 0 (the sector is not on the disc). The first time a mounted image meets
   each such cause, one line on standard error names the image, the sector and why. An image
   shorter than its volume says so at iso_open. */
int iso_sector_unreadable(iso_handle *h, u32 lba);
/* How many such lines were told since the program started, over every image mounted. */
u32 iso_unreadable_causes_told(void);
int iso_read_subq(iso_handle *h, u32 lba, u8 *q, int q_size, int *flag_out);
int iso_read_cdda_subq(iso_handle *h, u32 lba, u8 *q, int q_size, int *flag_out);

u32 iso_sector_count(iso_handle *h);
int iso_track_count(iso_handle *h);
u32 iso_track_start_lba(iso_handle *h, int track);
u32 iso_track_pregap_lba(iso_handle *h, int track);
int iso_track_is_audio(iso_handle *h, int track);

int iso_cdda_track_count(iso_handle *h);
u32 iso_cdda_track_start_lba(iso_handle *h, int track);
u32 iso_cdda_track_pregap_lba(iso_handle *h, int track);
int iso_cdda_track_is_audio(iso_handle *h, int track);
u32 iso_cdda_sector_count(iso_handle *h);

PSX_EXTERN_C_END

#endif
