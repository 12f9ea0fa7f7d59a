// libFuzzer target for the debug server's route preload: the first byte picks what the rest of the
// input is: 0 the route file itself; 1 the update-clock contexts file and 2 its decisions file, each
// beside a fixed admissible route. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-asan/tests/debug/debug_input_route_preload_fuzz -max_total_time=60 <seeds>
// with <seeds> tests/debug/fuzz/seeds/input_route_preload.
#include <cstdint>
#include <cstdlib>

#include "core/frame_count.h"
#include "debug/debug_input_route.h"
#include "tests/config/fuzz/fuzz_file.h"

namespace {

// "QFRNTI1" with three records: nothing held twice, then Circle.
const std::uint8_t kRoute[] = {'Q', 'F', 'R', 'N', 'T', 'I', '1', 0, 1, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0,
                               0,   0,   0,   0,   1,   0,   0,   0, 0xFF, 0xFF, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF,
                               0,   0,   3,   0,   0,   0,   0xDF, 0xFF, 0, 0};

void clear_switches()
{
    for (const char *name : {"PSX_INPUT_UPDATE_CLOCK", "PSX_INPUT_UPDATE_CONTEXTS", "PSX_INPUT_UPDATE_DECISIONS",
                             "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "PSX_INPUT_UPDATE_REFRESH_GUARD"})
        unsetenv(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    clear_switches();
    debug_input_route_reset();
    s_frame_count = 0;
    const config_fuzz::FuzzFile rest(data + 1, size - 1);
    if (data[0] % 3 == 0) {
        debug_server_preload_input_route(rest.path().c_str());
    } else {
        const config_fuzz::FuzzFile route(kRoute, sizeof kRoute);
        setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x100,0,0,0,100,50,0,0,0", 1);
        if (data[0] % 3 == 1) {
            setenv("PSX_INPUT_UPDATE_CONTEXTS", rest.path().c_str(), 1);
            setenv("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x20", 1);
        } else {
            setenv("PSX_INPUT_UPDATE_DECISIONS", rest.path().c_str(), 1);
        }
        debug_server_preload_input_route(route.path().c_str());
    }
    // A few frames of whatever was armed.
    for (int frame = 0; frame < 4; ++frame) {
        ++s_frame_count;
        debug_server_get_input_override();
        debug_server_get_input_override_port2();
    }
    debug_input_route_reset();
    clear_switches();
    return 0;
}
