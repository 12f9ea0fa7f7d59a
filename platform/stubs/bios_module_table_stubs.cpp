// Stand-ins for what compiled BIOS modules are handed and that is not built yet: the function
// trace, the debug server's dispatch trace and probe log and the segment-miss recorder. Nothing is
// recorded; the function trace still hands every dispatch to the text translation hook, which it
// calls whatever it records.
#include "debug/debug_server.h"
#include "exec/fntrace.h"
#include "ui/text_xlate.h"

void fntrace_record(CPUState *cpu, u32 target) { text_xlate_on_dispatch(cpu, target); }
void debug_server_trace_dispatch(CPUState *, u32) {}
void debug_server_log_probe(u32, u32, u32) {}
void psx_segment_miss_record_kind(u32, u32, u32, u32, u32, u32) {}
