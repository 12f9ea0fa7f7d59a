// Stand-ins for the CD-ROM controller and the checksum helpers until they are built.
#include "disc/cdrom.h"
#include "disc/crc32.h"

u32 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32, u32) {}
u32 crc32_update(u32 crc, const void *, size_t) { return crc; }
u32 crc32_compute(const void *, size_t) { return 0; }
void cdrom_notify_game_started(void) {}
