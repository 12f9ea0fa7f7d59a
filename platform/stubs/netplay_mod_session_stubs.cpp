// Stand-ins for what the mod runtime asks of the netplay session until it is built: no session
// fingerprint or offline catalog is held unless a test puts one there.
#include <string>

#include "netplay/netplay_mod_policy.h"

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
