// Recording stand-in for the session's host enhancements until they are built: nothing is
// enhanced.
#include "host/startup_phases.h"
#include "platform/standin_calls.h"

void startup_apply_host_enhancements(HostStartup &) { standin_record("startup_apply_host_enhancements", ""); }
