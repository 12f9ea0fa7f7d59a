// Recording stand-ins for what the session phases call in the mod runtime's input and enhancement
// services, until they are built: each records its call and does nothing else.
#include <string>

#include "disc/disc_change.h"
#include "host/session_services.h"
#include "platform/standin_calls.h"

namespace {

void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

} // namespace

void mod_input_session_reset(void) { record("mod_input_session_reset"); }

void gpu_ws_session_reset(void) { record("gpu_ws_session_reset"); }
void host_bezel_clear(void) { record("host_bezel_clear"); }
