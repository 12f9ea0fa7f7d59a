// Stand-ins for the debug server and crash reports until they are built.
#include <cstdio>
#include <cstdlib>

#include "debug/bios_phase_report.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"

// No crash handlers or BIOS phase report yet: nothing is installed.
int psx_crash_trace_install_handlers(void) { return 0; }
int bios_phase_report_install(void) { return 0; }

// The exit origin is kept for the crash report that is not built yet.
static const char *s_exit_origin = nullptr;

void psx_crash_trace_set_exit_origin(const char *origin)
{
    if (origin) s_exit_origin = origin;
}

const char *psx_crash_trace_exit_origin(void) { return s_exit_origin; }

// Without a debug server to keep alive for post-mortem queries, a fatal halt ends the process.
void psx_fatal_halt(const char *reason)
{
    std::fprintf(stderr, "quillfern: fatal: %s\n", reason ? reason : "(fatal)");
    std::exit(1);
}
