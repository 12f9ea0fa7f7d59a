// Recording stand-ins for what the host enhancements and the live video settings call in
// subsystems that are not built yet. Each records its call; answers come from a test
// (standin_answer_set) or are neutral: no netplay port.
#include <cstdlib>
#include <string>

#include "host/enhancement_services.h"
#include "platform/standin_calls.h"

namespace {

int answer_number(const char *name, int fallback)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : fallback;
}

std::string num(int value) { return std::to_string(value); }

} // namespace

void gl_renderer_set_interpolation_blend(int blend) { standin_record("gl_renderer_set_interpolation_blend", num(blend)); }
int psx_netplay_local_port(void) { return answer_number("psx_netplay_local_port", 0); }
