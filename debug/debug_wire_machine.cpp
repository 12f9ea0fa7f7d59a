// What the machine calls of debug/: the debug server's poll and the fatal halt. Its traces and
// crash-report diagnostics are do-nothing stand-ins for now: their slots stay empty.
#include "core/core_hooks.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "host/host_wire_machine.h"

void debug_wire_machine(void)
{
    g_core_hooks.debug_server_poll = debug_server_poll;
    g_core_hooks.psx_fatal_halt = psx_fatal_halt;
}
