// Recording stand-ins for what the host enhancements, the internal resolution and the live video
// settings call in subsystems that are not built yet. Each records its call; answers come from a
// test (standin_answer_set) or are neutral: no enhancement requests, no mod resolution request,
// precise geometry off, no live scale change, no dynamic-resolution ceiling.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/enhancement_services.h"
#include "host/internal_resolution.h"
#include "host/live_video.h"
#include "platform/standin_calls.h"

namespace {

int answer_number(const char *name, int fallback)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : fallback;
}

std::string num(int value) { return std::to_string(value); }

} // namespace

// A test's answer "psx_host_enh_requests" holds the fourteen words, separated by commas.
void psx_host_enh_requests(PsxHostEnhRequests *out)
{
    standin_record("psx_host_enh_requests", "");
    *out = PsxHostEnhRequests{0, -1, -1, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0, 0};
    const std::optional<std::string> answer = standin_answer("psx_host_enh_requests");
    if (!answer) return;
    s32 *words = &out->crt_request;
    const char *at = answer->c_str();
    for (int i = 0; i < 14 && *at; ++i) {
        char *end = nullptr;
        words[i] = static_cast<s32>(std::strtol(at, &end, 10));
        at = *end == ',' ? end + 1 : end;
    }
}

void psx_host_enh_set_live_applier(PsxHostLookApplier applier)
{
    standin_record("psx_host_enh_set_live_applier", applier == host_look_apply_live ? "host_look_apply_live" : "other");
}

void psx_host_enh_set_resolution_applier(PsxHostResolutionApplier applier)
{
    standin_record("psx_host_enh_set_resolution_applier",
                   applier == host_resolution_apply_live ? "host_resolution_apply_live" : "other");
}

int psx_mod_internal_resolution_request(void) { return answer_number("psx_mod_internal_resolution_request", 0); }

void gl_renderer_set_interpolation_blend(int blend) { standin_record("gl_renderer_set_interpolation_blend", num(blend)); }
int gl_renderer_internal_scale_live_capable(void) { return answer_number("gl_renderer_internal_scale_live_capable", 0); }

// A test's answer is the scale the renderer applies; without one it cannot change now.
int gl_renderer_set_internal_scale_live(int scale)
{
    standin_record("gl_renderer_set_internal_scale_live", num(scale));
    return answer_number("gl_renderer_set_internal_scale_live", 0);
}

int gl_renderer_dynamic_resolution_ceiling(void) { return answer_number("gl_renderer_dynamic_resolution_ceiling", 0); }

int psx_netplay_local_port(void) { return answer_number("psx_netplay_local_port", 0); }
