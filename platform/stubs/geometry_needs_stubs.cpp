// Stand-ins for what the GTE calls before the modules behind those calls are built: the
// render-pass projection hook and the backdrop tags. Each gives the console's plain behaviour
// (no hook, no extension, nothing kept) and goes when its module lands.
#include <cstdlib>
#include <optional>
#include <string>

#include "geometry/widescreen.h"
#include "passes/render_pass.h"
#include "platform/standin_calls.h"

PsxProjectionCommandFn g_psx_projection_command = nullptr;

// No primitive is a tagged backdrop until the widescreen tagging lands; a test that needs one
// answers its value (for example "1") through standin_answer_set.
int psx_ws_prim_in_backdrop(void)
{
    const std::optional<std::string> answer = standin_answer("psx_ws_prim_in_backdrop");
    return answer ? std::atoi(answer->c_str()) : 0;
}
