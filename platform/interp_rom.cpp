/*
 * Assembles the ROM image in the caller's buffer from one instruction, a notice and the embedded
 * disc loader.
 */
#include "platform/interp_rom.h"

#include <cstring>

#include "platform/interp_loader_code.h"

namespace {

constexpr char kText[] = "quillfern interpreter-only ROM. No BIOS code lives here: the interpreter-only backend "
                         "serves the reset vector itself, copying the disc loader of this ROM into RAM.";
constexpr u32 kTextOffset = 0x100;

} // namespace

void interp_rom_image(u8 *out)
{
    // Must come first: the next store sets only the instruction's low byte, and nothing later
    // writes the gaps or the tail.
    std::memset(out, 0, PSX_INTERP_ROM_BYTES);
    out[0] = 0x08; // jr $zero; its delay slot is the nop that follows
    std::memcpy(out + kTextOffset, kText, sizeof kText);
    std::memcpy(out + PSX_INTERP_ROM_LOADER_OFFSET, kInterpLoaderCode, sizeof kInterpLoaderCode);
}

u32 interp_rom_loader_bytes(void) { return sizeof kInterpLoaderCode; }
