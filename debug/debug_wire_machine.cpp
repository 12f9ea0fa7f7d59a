// What the machine calls of debug/: the debug server's poll, the serial trace and the fatal halt.
// The rest are stand-ins for now that do nothing (or answer what an empty slot answers) and that
// no test steers: their slots stay empty.
#include "core/core_hooks.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "host/host_wire_machine.h"
#include "input/sio_hooks.h"

void debug_wire_machine(void)
{
    g_core_hooks.debug_server_poll = debug_server_poll;
    g_core_hooks.psx_fatal_halt = psx_fatal_halt;
    g_sio_hooks.starvation_ring_record = starvation_ring_record;
}
