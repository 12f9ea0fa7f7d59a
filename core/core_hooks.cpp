// The hooks of core/ (see core/core_hooks.h): zero-filled until the floors above wire them.
#include "core/core_hooks.h"

#include <cstdio>
#include <cstdlib>

PsxCoreHooks g_core_hooks;

void hook_psx_fatal_halt(const char *reason)
{
    if (g_core_hooks.psx_fatal_halt) g_core_hooks.psx_fatal_halt(reason);
    std::fprintf(stderr, "quillfern: fatal: %s\n", reason ? reason : "(fatal)");
    std::exit(1);
}
