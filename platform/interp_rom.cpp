#include "platform/interp_rom.h"

#include <cstring>

namespace {

constexpr char kText[] = "quillfern interpreter-only ROM. No BIOS code lives here: the interpreter-only backend "
                         "serves the reset vector itself and boots the disc in the drive.";
constexpr u32 kTextOffset = 0x100;

} // namespace

void interp_rom_image(u8 *out)
{
    std::memset(out, 0, PSX_INTERP_ROM_BYTES);
    out[0] = 0x08; // jr $zero; its delay slot is the nop that follows
    std::memcpy(out + kTextOffset, kText, sizeof kText);
}
