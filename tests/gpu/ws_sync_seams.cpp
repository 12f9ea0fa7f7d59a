// The GPU tests drive the renderer's wide surface themselves: the widescreen layer's sync of that
// surface, which the draw-area and display commands call, is recorded here (standin_calls.h)
// instead of carried out, so that a test's own wide target stays as it set it.
#include "gpu/gpu_widescreen.h"
#include "platform/standin_calls.h"

extern "C" void __wrap_ws_nw_sync_target(void) { standin_record("ws_nw_sync_target", ""); }
