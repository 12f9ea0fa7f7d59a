// The fake's wraps are weak: a test binary that wraps an entry point itself keeps its own.
#include "tests/support/netplay_fake.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "platform/standin_calls.h"

namespace {

// A scripted answer is text, read with atoi: "2" gives 2, and text that does not start with a
// number gives 0, not the default. `otherwise` counts only when the test scripted nothing under
// this name.
int scripted(const char *name, int otherwise)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : otherwise;
}

void record(const char *name, std::string args = {}) { standin_record(name, std::move(args)); }

} // namespace

void netplay_fake_set_session(int active, int resimulating)
{
    standin_answer_set("psx_netplay_active", std::to_string(active));
    standin_answer_set("psx_netplay_is_resimulating", std::to_string(resimulating));
}

#define FAKE extern "C" __attribute__((weak))

FAKE int __wrap_psx_netplay_active(void) { return scripted("psx_netplay_active", 0); }
FAKE int __wrap_psx_netplay_is_resimulating(void) { return scripted("psx_netplay_is_resimulating", 0); }
FAKE int __wrap_psx_netplay_is_host(void) { return scripted("psx_netplay_is_host", 0); }
FAKE int __wrap_psx_netplay_local_port(void) { return scripted("psx_netplay_local_port", -1); }
FAKE int __wrap_psx_netplay_input_player(void) { return scripted("psx_netplay_input_player", 0); }

// The call is recorded before its answer is looked up, so a start scripted to fail, or not
// scripted at all (-1), still shows in the calls.
FAKE int __wrap_psx_netplay_start(const PsxNetplayConfig *config)
{
    record("psx_netplay_start", config ? std::to_string(config->slot) : "null");
    return scripted("psx_netplay_start", -1);
}

FAKE void __wrap_psx_netplay_shutdown(void) { record("psx_netplay_shutdown"); }
FAKE void __wrap_psx_netplay_cold_reset(void) { record("psx_netplay_cold_reset"); }
FAKE void __wrap_psx_netplay_bind_cpu(CPUState *) { record("psx_netplay_bind_cpu"); }
FAKE void __wrap_psx_netplay_bind_guest_saves(void) { record("psx_netplay_bind_guest_saves"); }

FAKE int __wrap_psx_netplay_request_save(int slot)
{
    record("psx_netplay_request_save", std::to_string(slot));
    return scripted("psx_netplay_request_save", 0);
}

FAKE int __wrap_psx_netplay_request_load(int slot)
{
    record("psx_netplay_request_load", std::to_string(slot));
    return scripted("psx_netplay_request_load", 0);
}

FAKE void __wrap_psx_netplay_on_rb_snap_loaded(void) { record("psx_netplay_on_rb_snap_loaded"); }

FAKE void __wrap_psx_lobby_set_disc_fp(const char *fingerprint)
{
    // A null fingerprint is recorded as the word "null", since a std::string cannot be built from
    // a null pointer.
    record("psx_lobby_set_disc_fp", fingerprint ? fingerprint : "null");
}

// A scripted "num:den" is a valid match record with that aspect.
FAKE const PsxLobbyMatchCaps *__wrap_psx_lobby_match_caps(void)
{
    // Static, because the caller gets a pointer to it; the next call overwrites what that pointer
    // shows.
    static PsxLobbyMatchCaps caps;
    // Cleared on each call so that an earlier aspect does not linger. "16:9" then gives 16, 9 and
    // valid 1; "16" alone fills only the numerator and leaves valid at 0.
    caps = PsxLobbyMatchCaps{};
    const std::string answer = standin_answer("psx_lobby_match_caps").value_or("");
    if (std::sscanf(answer.c_str(), "%d:%d", &caps.aspect_num, &caps.aspect_den) == 2) caps.valid = 1;
    return &caps;
}
