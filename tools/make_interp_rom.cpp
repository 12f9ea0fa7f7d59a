// Writes the interpreter-only backend's ROM image to the file named on the command line.
#include <cstdio>
#include <string_view>
#include <vector>

#include "config/atomic_write.h"
#include "platform/interp_rom.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_interp_rom OUTPUT\n");
        return 2;
    }
    std::vector<u8> rom(PSX_INTERP_ROM_BYTES);
    interp_rom_image(rom.data());
    if (!psx::atomic_write_file(argv[1], std::string_view(reinterpret_cast<const char *>(rom.data()), rom.size()))) {
        std::fprintf(stderr, "make_interp_rom: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
