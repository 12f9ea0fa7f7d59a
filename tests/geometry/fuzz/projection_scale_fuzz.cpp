// [video] fov_scale: whatever the file holds, the reader answers a usable scale (0 < s <= 8) and
// never crashes or hangs.
#include <cmath>
#include <cstdlib>

#include "geometry/projection_scale_config.h"
#include "tests/config/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const config_fuzz::FuzzFile file(data, size);
    const double scale = psx_projection_scale_load_config(file.path().c_str());
    if (!(scale > 0.0 && scale <= 8.0)) std::abort();
    return 0;
}
