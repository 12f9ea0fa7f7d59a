/* Reading files from the CD-ROM as a game does: commands through the controller's ports, the
 * sectors of a ReadN taken by DMA channel 3, the file found through the ISO 9660 root
 * directory. Every wait is bounded; a step that times out makes the call fail. */
#ifndef CD_READ_H
#define CD_READ_H

#define CD_USER_BYTES 2048
#define CD_SLOT_MAX_WORDS 585 /* a whole 2,340-byte sector */

/* Called with each sector's bytes as DMA delivered them; `index` counts from 0. */
typedef void (*cd_sector_fn)(const unsigned char *bytes, unsigned length, unsigned index, void *context);

/* Reads `count` sectors from `lba` in Setmode `mode`: with `words` 0 the DMA takes the sector in
 * the FIFO whole, else that many words. Answers 0 on success, else the number of the step that
 * failed. */
int cd_read(unsigned lba, unsigned count, unsigned char mode, unsigned words, cd_sector_fn each, void *context);

/* The sector in the drive's FIFO moved to `to` by DMA channel 3 after asking for its data: with
 * `words` 0 the sector whole, else that many words. Answers the bytes moved, 0 on timeout. */
unsigned cd_take_sector(void *to, unsigned words);

/* Finds a file of the root directory by its ISO 9660 name ("NAME.EXT;1"). Answers 0 and its
 * first sector and size, else the failing step. */
int cd_find_root_file(const char *name, unsigned *lba, unsigned *size);

/* CRC-32 (reflected 0xEDB88320) continued over bytes; start and finish with ~0. */
unsigned crc32_update(unsigned crc, const unsigned char *bytes, unsigned length);

/* Eight hexadecimal digits on the TTY. */
void put_hex32(unsigned value);

#endif
