// Stand-ins for what the GTE calls before the modules behind those calls are built: the
// render-pass projection hook. It gives the console's plain behaviour
// (no hook) and goes when its module lands.
#include "geometry/widescreen.h"
#include "passes/render_pass.h"

PsxProjectionCommandFn g_psx_projection_command = nullptr;
