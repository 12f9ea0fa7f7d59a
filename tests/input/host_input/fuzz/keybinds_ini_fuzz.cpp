// keybinds.ini reader: any bytes load without a crash or hang, and leave every code in range.
#include <cstdlib>

#include "fuzz_folder.h"
#include "input/psx_keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const input_fuzz::FuzzFolder folder;
    psx_keybinds_reset();
    psx_keybinds_init(folder.put("keybinds.ini", data, size).c_str());
    for (int p = 1; p <= PSX_KEYBINDS_PLAYERS; ++p) {
        for (int i = 0; i < PSX_KEYBINDS_BUTTONS; ++i) {
            const int code = psx_keybinds_get_button(p, i);
            const int alt = psx_keybinds_get_button_alt(p, i);
            if (code < 0 || code > PSX_KEYBINDS_MOUSE5 || alt < 0 || alt > PSX_KEYBINDS_MOUSE5) std::abort();
        }
    }
    return 0;
}
