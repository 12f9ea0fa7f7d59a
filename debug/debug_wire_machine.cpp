// What the machine calls of debug/: the debug server's poll.
#include "core/core_hooks.h"
#include "debug/debug_server.h"
#include "host/host_wire_machine.h"

void debug_wire_machine(void)
{
    g_core_hooks.debug_server_poll = debug_server_poll;
}
