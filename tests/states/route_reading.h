// Running the route readers over built files in tests.
#pragma once

#include "states/input_route_session.h"
#include "tests/states/route_builder.h"

#include <memory>
#include <string>
#include <vector>

namespace route_test {

// Full-capacity step buffers, as admission allocates them.
struct StepBuffers {
    std::vector<InputRouteDigitalStep> digital = std::vector<InputRouteDigitalStep>(INPUT_ROUTE_STEP_BUFFER_STEPS);
    std::vector<InputRouteDualShockStep> dualshock = std::vector<InputRouteDualShockStep>(INPUT_ROUTE_STEP_BUFFER_STEPS);
    std::vector<InputRouteTwoDigitalStep> two_digital =
        std::vector<InputRouteTwoDigitalStep>(INPUT_ROUTE_STEP_BUFFER_STEPS);
    InputRouteStepBuffers view() { return {digital.data(), dualshock.data(), two_digital.data()}; }
};

struct Admission {
    std::string word; // empty: admitted
    InputRouteRead read{};
    std::unique_ptr<InputRouteMeta> meta = std::make_unique<InputRouteMeta>();
};

// Reads the bytes as admission does, then closes the stream as admission does.
inline Admission admit(StepBuffers &buffers, const std::string &bytes, const StreamFaults &faults = {})
{
    Admission result;
    FILE *file = open_stream(bytes, faults);
    const InputRouteStepBuffers view = buffers.view();
    const char *why = input_route_session_read(file, &view, result.meta.get(), &result.read);
    const char *closed = input_route_close(file);
    result.word = why ? why : closed ? closed : "";
    return result;
}

// Offset of the payload of the first entry with `tag`.
inline long long payload_offset(const V3Route &route, u32 tag)
{
    long long offset = 28;
    for (const Entry &e : route.entries) {
        if (e.tag == tag)
            return offset + 8;
        offset += 8 + (long long)e.payload.size() + (long long)(e.padding.empty() ? (4 - e.payload.size() % 4) % 4 : e.padding.size());
    }
    std::abort();
}

inline long long records_offset(const V3Route &route)
{
    return 28 + (long long)route.extension().size();
}

} // namespace route_test
