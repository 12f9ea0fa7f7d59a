// The mods' save-state scope as the session phases' tests see it: the link wraps it so that the
// call is recorded (standin_calls.h) in order with the stand-ins' calls; a test's answer
// "mod_runtime_savestate_scope" refuses with that text, and "mod_runtime_savestate_scope.scope"
// is the scope reported. Without answers the mods' own scope is asked.
#include <string>

#include "platform/standin_calls.h"

namespace QuillfernV4 {
bool __real_mod_runtime_savestate_scope(std::string *scope, std::string *error) asm(
    "__real__ZN11QuillfernV427mod_runtime_savestate_scopeEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_");
bool wrapped_savestate_scope(std::string *scope, std::string *error) asm(
    "__wrap__ZN11QuillfernV427mod_runtime_savestate_scopeEPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_");

bool wrapped_savestate_scope(std::string *scope, std::string *error)
{
    standin_record("mod_runtime_savestate_scope", "");
    const std::optional<std::string> refusal = standin_answer("mod_runtime_savestate_scope");
    const std::optional<std::string> chosen = standin_answer("mod_runtime_savestate_scope.scope");
    if (!refusal && !chosen)
        return __real_mod_runtime_savestate_scope(scope, error);
    *scope = chosen.value_or("");
    if (!refusal)
        return true;
    if (error)
        *error = *refusal;
    return false;
}
} // namespace QuillfernV4
