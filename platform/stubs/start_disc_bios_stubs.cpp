// Stand-ins for the session's mods and its runtime resets until they are built: no mod is
// committed, and the resets are recorded for the tests that check their place in the sequence.
#include "host/startup_phases.h"
#include "platform/standin_calls.h"

int startup_commit_session_mods(HostStartup &) { return kStartGoesOn; }

void startup_session_reset(HostStartup &) { standin_record("startup_session_reset", ""); }
void startup_boot_reset(HostStartup &) { standin_record("startup_boot_reset", ""); }
