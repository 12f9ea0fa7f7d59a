/* The 8-byte pad record netplay stages, exchanges and replays (input/psx_net_pad.h, which also puts
 * a record on the serial port), and its one normal form before it leaves this machine. Plain C. */
#ifndef NETPLAY_PADS_H
#define NETPLAY_PADS_H

#include "core/psx_types.h"
#include "input/psx_net_pad.h"

PSX_EXTERN_C_BEGIN

/* Marks the sample valid; a type above 3 becomes digital; a digital pad's sticks are centred; an
 * analog pad's stick bytes within 0x69..0x97 snap to 0x80 (a NeGcon's twist only, its other bytes
 * are buttons and triggers). Null is ignored. */
void psx_netplay_normalize_pad(PsxNetPad *pad);

PSX_EXTERN_C_END

#endif
