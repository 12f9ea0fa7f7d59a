// input.ini reader: any bytes load without a crash or hang, every mapping keeps its 24 rows, and
// the deadzone stays within 0..32767.
#include <cstdlib>

#include "fuzz_folder.h"
#include "input/controller_map.h"
#include "input/psx_keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const input_fuzz::FuzzFolder folder;
    controller_config_reset();
    psx_keybinds_reset();
    load_input_config(folder.put("input.ini", data, size).c_str());
    if (controller_deadzone < 0 || controller_deadzone > 32767) std::abort();
    for (const auto &entry : controller_maps_by_guid) {
        for (const PsxButtonMap &row : entry.second) {
            for (const ControllerSource &source : row.sources) {
                if (source.kind < kSourceButton || source.kind > kSourceAxisNegative) std::abort();
            }
        }
    }
    return 0;
}
