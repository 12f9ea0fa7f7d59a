// Stand-ins for what compiled BIOS modules are handed and that is not built yet: the debug
// server's dispatch trace and probe log. Nothing is recorded.
#include "debug/debug_server.h"

void debug_server_trace_dispatch(CPUState *, u32) {}
void debug_server_log_probe(u32, u32, u32) {}
