// Stand-ins for what compiled BIOS modules are handed and that is not built yet: the function
// trace, the debug server's dispatch trace and probe log, the segment-miss recorder and the mods'
// guest functions. Nothing is recorded and no guest function is armed.
#include "debug/debug_server.h"
#include "exec/fntrace.h"
#include "mods/mod_runtime.h"

int g_psx_mod_guest_functions = 0;

void fntrace_record(CPUState *, u32) {}
void debug_server_trace_dispatch(CPUState *, u32) {}
void debug_server_log_probe(u32, u32, u32) {}
void psx_segment_miss_record_kind(u32, u32, u32, u32, u32, u32) {}
int psx_mod_dispatch_guest_function(CPUState *, u32) { return 0; }
