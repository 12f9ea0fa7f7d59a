// libFuzzer target for the input-route readers: admission's read of versions 1 to 3, then the
// three stand-alone version-3 readers over the same file. Built only with -DPSX_BUILD_FUZZERS=ON
// and clang; run e.g.
//   build-asan/tests/states/input_route_fuzz -max_total_time=60 tests/states/fuzz/seeds/input_route
#include "states/input_route_session.h"
#include "tests/config/fuzz/fuzz_file.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Writes each input to a file and has admission read it, then runs the stand-alone version-3
// readers over the same file, aborting when a result breaks a promise. Admission must not accept
// more steps than the buffers hold, and a stand-alone reader that refuses must leave both of its
// counts at zero. The step buffers are shared by the runs and overwritten by them.
struct Buffers {
    std::vector<InputRouteDigitalStep> digital = std::vector<InputRouteDigitalStep>(INPUT_ROUTE_STEP_BUFFER_STEPS);
    std::vector<InputRouteDualShockStep> dualshock = std::vector<InputRouteDualShockStep>(INPUT_ROUTE_STEP_BUFFER_STEPS);
    std::vector<InputRouteTwoDigitalStep> two_digital =
        std::vector<InputRouteTwoDigitalStep>(INPUT_ROUTE_STEP_BUFFER_STEPS);
};

Buffers &buffers()
{
    // Allocated on the first input and kept, so later inputs do not pay for the large vectors
    // again.
    static Buffers b;
    return b;
}

void admit(const char *path)
{
    FILE *file = input_route_open(path);
    if (!file)
        return;
    static InputRouteMeta meta;
    InputRouteRead read;
    const InputRouteStepBuffers view = {buffers().digital.data(), buffers().dualshock.data(),
                                        buffers().two_digital.data()};
    // A null result means the file was accepted; otherwise it is the word for the rejection.
    const char *why = input_route_session_read(file, &view, &meta, &read);
    input_route_close(file);
    if (!why && read.step_count > INPUT_ROUTE_STEP_BUFFER_STEPS)
        std::abort();
}

template <typename Reader, typename Step> void read_again(const char *path, Reader reader, Step *steps)
{
    FILE *file = input_route_open(path);
    if (!file)
        return;
    u32 step_count = 0;
    u32 frame_count = 0;
    const char *why = reader(file, steps, &step_count, &frame_count);
    // The stand-alone readers leave closing the stream to the caller, on acceptance and refusal
    // alike.
    std::fclose(file);
    if (why && (step_count != 0 || frame_count != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const config_fuzz::FuzzFile file(data, size);
    const char *path = file.path().c_str();
    admit(path);
    read_again(path, input_route_session_read_v3_digital, buffers().digital.data());
    read_again(path, input_route_session_read_v3_dualshock, buffers().dualshock.data());
    read_again(path, input_route_session_read_v3_two_digital, buffers().two_digital.data());
    // Runs the reader without a step buffer. The cast is needed because Step cannot be deduced
    // from a bare nullptr.
    read_again(path, input_route_session_read_v3_two_digital, (InputRouteTwoDigitalStep *)nullptr);
    return 0;
}
