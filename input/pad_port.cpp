// A PsxNetPad put on a serial port: the last step of offline sampling, replays and (later) the
// netplay session, which all hand the port the same 8-byte sample.
#include "input/psx_net_pad.h"
#include "input/sio.h"

namespace {

constexpr u8 kCentre = 0x80;

bool on_a_port(int port, const PsxNetPad *pad) { return pad && (port == 0 || port == 1); }

} // namespace

void psx_pad_update_input(int port, const PsxNetPad *pad)
{
    if (!on_a_port(port, pad))
        return;
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->type == PSX_PAD_TYPE_NEGCON) {
        // A NeGcon's twist is the first stick byte; I, II and L ride in the others.
        sio_set_pad_sticks(port, pad->sticks[0], kCentre, kCentre, kCentre);
        sio_set_pad_negcon(port, pad->sticks[2], pad->sticks[3], pad->sticks[1]);
        return;
    }
    sio_set_pad_sticks(port, pad->sticks[0], pad->sticks[1], pad->sticks[2], pad->sticks[3]);
    sio_set_pad_negcon(port, 0, 0, 0);
}

void psx_pad_apply_to_sio(int port, const PsxNetPad *pad)
{
    if (!on_a_port(port, pad))
        return;
    // Behind a multitap without analog support no pad may enter configuration mode.
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog())
        sio_set_pad_config_capable(port, 0);
    psx_pad_update_input(port, pad);
    sio_request_pad_type(port, pad->type > PSX_PAD_TYPE_NEGCON ? PSX_PAD_TYPE_DIGITAL : pad->type);
}
