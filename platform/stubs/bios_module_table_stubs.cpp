// Stand-ins for what compiled BIOS modules are handed and that is not built yet: the function
// trace, the debug server's dispatch trace and probe log and the segment-miss recorder. Nothing is
// recorded.
#include "debug/debug_server.h"
#include "exec/fntrace.h"

void fntrace_record(CPUState *, u32) {}
void debug_server_trace_dispatch(CPUState *, u32) {}
void debug_server_log_probe(u32, u32, u32) {}
void psx_segment_miss_record_kind(u32, u32, u32, u32, u32, u32) {}
