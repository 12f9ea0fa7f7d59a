// Recording stand-ins for what the host enhancements and the live video settings call in
// subsystems that are not built yet. Each records its call.
#include <string>

#include "host/enhancement_services.h"
#include "platform/standin_calls.h"

void gl_renderer_set_interpolation_blend(int blend)
{
    standin_record("gl_renderer_set_interpolation_blend", std::to_string(blend));
}
