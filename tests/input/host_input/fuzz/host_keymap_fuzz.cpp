// config.ini's [KeyMap] reader: any bytes load without a crash or hang, every action keeps at most
// four bindings, and every label fits its buffer.
#include <cstdlib>
#include <cstring>

#include "fuzz_folder.h"
#include "input/host_keymap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const input_fuzz::FuzzFolder folder;
    load_host_keymap(folder.put("config.ini", data, size).c_str());
    for (int a = 0; a < HOST_KEYMAP_ACTION_COUNT; ++a) {
        if (host_keymap_entry(a)->count > HOST_KEYMAP_MAX_BINDINGS) std::abort();
        char label[12];
        if (std::strlen(host_keymap_label(a, label, sizeof label)) >= sizeof label) std::abort();
    }
    return 0;
}
