// Recording stand-ins for what the mods' API reaches in subsystems that are not built yet: the
// widescreen machinery's views and the netplay session's policy for live option changes and
// installed plans. A test's answer for "mod_runtime_verify_session_plan_fp" is the reason a
// netplay plan is refused.
#include <cstdlib>
#include <string>

#include "geometry/widescreen.h"
#include "netplay/netplay_mod_policy.h"
#include "platform/standin_calls.h"

bool QuillfernV4::mod_runtime_feature_host_only(const std::string &package_id, const std::string &feature_id)
{
    standin_record("mod_runtime_feature_host_only", standin_join({package_id, feature_id}));
    return standin_answer("mod_runtime_feature_host_only").value_or("") == "1";
}

bool QuillfernV4::mod_runtime_verify_session_plan_fp(std::string *error)
{
    standin_record("mod_runtime_verify_session_plan_fp", "");
    const std::optional<std::string> reason = standin_answer("mod_runtime_verify_session_plan_fp");
    if (reason && error)
        *error = *reason;
    return !reason;
}
