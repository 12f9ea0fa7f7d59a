/* One pad sample as host input, netplay and the mod pad hooks exchange it. Plain C. */
#ifndef PSX_NET_PAD_H
#define PSX_NET_PAD_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Pad types. */
#define PSX_PAD_TYPE_DIGITAL 0
#define PSX_PAD_TYPE_DUALSHOCK 1
#define PSX_PAD_TYPE_JOGCON 2
#define PSX_PAD_TYPE_NEGCON 3

/* 8 bytes: the active-low button word, four stick bytes (a NeGcon: twist, L, I, II), the type and
 * whether the sample holds a result. */
typedef struct PsxNetPad {
    u16 buttons;
    u8 sticks[4];
    u8 type;
    u8 valid;
} PsxNetPad;

/* Buttons 0xFFFF, sticks centred, digital, not valid. */
PsxNetPad psx_net_pad_neutral(void);

/* The two ways of putting a sample on a port (0 or 1; others and null are ignored), used by
 * offline sampling, replays and netplay alike (input/pad_port.cpp): the buttons and sticks (a
 * NeGcon's twist and its I, II and L values for type 3, else NeGcon values 0); the second also
 * takes configuration mode from pads behind a multitap without analog support and requests the
 * pad type (types above 3 as digital). */
void psx_pad_update_input(int port, const PsxNetPad *pad);
void psx_pad_apply_to_sio(int port, const PsxNetPad *pad);

PSX_EXTERN_C_END

#endif
