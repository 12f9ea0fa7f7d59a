// Every peer must see the same pad for the same frame, so a local sample is put in its normal form
// before it is staged: small stick drift around the centre would otherwise differ between what this
// machine replays and what it sent.
#include "netplay/netplay_pads.h"

namespace {

constexpr u8 kCentre = 0x80;
constexpr u8 kDeadLow = 0x69;  // centre - 23
constexpr u8 kDeadHigh = 0x97; // centre + 23

u8 snapped(u8 value) { return value >= kDeadLow && value <= kDeadHigh ? kCentre : value; }

} // namespace

void psx_netplay_normalize_pad(PsxNetPad *pad)
{
    if (!pad)
        return;
    pad->valid = 1;
    if (pad->type > PSX_PAD_TYPE_NEGCON)
        pad->type = PSX_PAD_TYPE_DIGITAL;
    if (pad->type == PSX_PAD_TYPE_DIGITAL) {
        for (u8 &stick : pad->sticks)
            stick = kCentre;
        return;
    }
    const int snapped_count = pad->type == PSX_PAD_TYPE_NEGCON ? 1 : 4;
    for (int i = 0; i < snapped_count; ++i)
        pad->sticks[i] = snapped(pad->sticks[i]);
}
