// Netplay's two ways of putting a pad sample on a port, until the netplay session is built: the
// offline sampling already needs them, so they do what the session will do with a local pad.
#include "input/psx_net_pad.h"
#include "input/sio.h"

void psx_pad_update_input(int port, const PsxNetPad *pad)
{
    if (!pad)
        return;
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->type == PSX_PAD_TYPE_NEGCON) {
        sio_set_pad_sticks(port, pad->sticks[0], 0x80, 0x80, 0x80);
        sio_set_pad_negcon(port, pad->sticks[2], pad->sticks[3], pad->sticks[1]);
        return;
    }
    sio_set_pad_sticks(port, pad->sticks[0], pad->sticks[1], pad->sticks[2], pad->sticks[3]);
}

void psx_pad_apply_to_sio(int port, const PsxNetPad *pad)
{
    if (!pad)
        return;
    psx_pad_update_input(port, pad);
    sio_request_pad_type(port, pad->type > PSX_PAD_TYPE_NEGCON ? PSX_PAD_TYPE_DIGITAL : pad->type);
}
