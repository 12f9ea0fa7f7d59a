// The scripted renderer record the dynamic-resolution wraps answer from, neutral at start and after
// a reset.
#include "tests/host/dynres_renderer_standin.h"

DynresRendererScript g_dynres_renderer_script{};

void dynres_renderer_script_reset() { g_dynres_renderer_script = DynresRendererScript{}; }
