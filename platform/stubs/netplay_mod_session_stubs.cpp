// Recording stand-ins for what the mod runtime asks of the netplay session until it is built: no
// title profile is active (a test's answer "1" for "psx_mod_netplay_is_active" makes it so), the
// options identity takes only the empty text, and no session fingerprint or offline catalog is
// held unless a test puts one there.
#include <string>

#include "netplay/netplay_mod_policy.h"
#include "netplay/psx_netplay.h"
#include "platform/standin_calls.h"

void psx_mod_netplay_set_active(int active) { standin_record("psx_mod_netplay_set_active", std::to_string(active)); }

int psx_mod_netplay_is_active(void) { return standin_answer("psx_mod_netplay_is_active").value_or("") == "1"; }

int psx_mod_netplay_set_options_identity(const char *identity)
{
    standin_record("psx_mod_netplay_set_options_identity", identity ? identity : "null");
    return identity && identity[0] == '\0';
}

namespace QuillfernV4 {

std::string &session_plan_fp()
{
    static std::string fingerprint;
    return fingerprint;
}

std::optional<ModPackageManager> &offline_manager_before_netplay()
{
    static std::optional<ModPackageManager> manager;
    return manager;
}

} // namespace QuillfernV4
