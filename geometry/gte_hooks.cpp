// The hooks of the geometry (see geometry/gte_hooks.h): zero-filled until the floors above wire
// them.
#include "geometry/gte_hooks.h"

GteHooks g_gte_hooks;
