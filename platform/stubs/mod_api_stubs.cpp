// Recording stand-ins for what the mods' API reaches in subsystems that are not built yet: the
// widescreen machinery's views and the netplay session's check of installed plans. A test's
// answer for "mod_runtime_verify_session_plan_fp" is the reason a netplay plan is refused.
#include <cstdlib>
#include <string>

#include "geometry/widescreen.h"
#include "netplay/netplay_mod_policy.h"
#include "platform/standin_calls.h"

bool QuillfernV4::mod_runtime_verify_session_plan_fp(std::string *error)
{
    standin_record("mod_runtime_verify_session_plan_fp", "");
    const std::optional<std::string> reason = standin_answer("mod_runtime_verify_session_plan_fp");
    if (reason && error)
        *error = *reason;
    return !reason;
}
