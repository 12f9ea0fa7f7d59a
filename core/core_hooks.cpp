// The hooks of core/ (see core/core_hooks.h): zero-filled until the floors above wire them.
#include "core/core_hooks.h"

PsxCoreHooks g_core_hooks;
