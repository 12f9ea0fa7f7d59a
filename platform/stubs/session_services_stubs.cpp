// Recording stand-ins for what the session phases call in the mod runtime and its enhancement
// services, the lobby, save states and the runtime's per-session resets, until they are built.
// Each answers "nothing to do" unless a test set an answer (standin_answer_set): then a check
// reports what the test chose.
#include <cstdlib>
#include <string>

#include "disc/disc_change.h"
#include "host/session_services.h"
#include "platform/standin_calls.h"

namespace {

// The test's number for name, or fallback.
int answer_number(const char *name, int fallback)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : fallback;
}

void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

} // namespace

void mod_input_session_reset(void) { record("mod_input_session_reset"); }

void gpu_ws_session_reset(void) { record("gpu_ws_session_reset"); }
void host_bezel_clear(void) { record("host_bezel_clear"); }

int psx_mod_netplay_any_aspect(void) { return answer_number("psx_mod_netplay_any_aspect", 0); }

// ---- Guest run ----

int psx_mod_netplay_profile_wants_lle_bios(void) { return 0; }

int psx_lobby_match_active(void) { return 0; }
