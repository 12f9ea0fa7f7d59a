// The hooks of the serial port (see input/sio_hooks.h): zero-filled until the floors above wire
// them.
#include "input/sio_hooks.h"

SioHooks g_sio_hooks;
