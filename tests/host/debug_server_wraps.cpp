// The session's start and stop of the debug server and its reset of the starvation ring, as the
// host tests see them: recorded in order with the stand-ins' calls (standin_calls.h) and not run,
// so that no host test opens a port.
#include <string>

#include "platform/standin_calls.h"

extern "C" {
void __wrap_debug_server_init(int port) { standin_record("debug_server_init", std::to_string(port)); }
void __wrap_debug_server_shutdown(void) { standin_record("debug_server_shutdown", ""); }
void __wrap_starvation_ring_reset(void) { standin_record("starvation_ring_reset", ""); }
}
