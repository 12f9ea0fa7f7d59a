// Stand-ins for the CD-ROM controller until it is built.
#include "disc/cdrom.h"

u32 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32, u32) {}
void cdrom_notify_game_started(void) {}
