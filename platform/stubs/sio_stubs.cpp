// Stand-ins for the serial port until it is built: no pad, no card, nothing pending.
#include "input/sio.h"

u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
int sio_tick(int) { return 0; }
void sio_card_handoff_on_imask(u32, u32) {}
void card_data_writes_check(u32, u32, u32) {}
