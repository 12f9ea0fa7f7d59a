// The mod texture banks as the session phases' tests see them: the link wraps the session reset
// and the resolver reset so that both calls are recorded (standin_calls.h) in order with the
// stand-ins' calls; a test's answer "mod_texture_banks_begin_session" is the result the session
// set-up gets. Without an answer the banks' own functions run.
#include <cstdlib>
#include <string>

#include "mods/mod_texture_banks.h"
#include "platform/standin_calls.h"

extern "C" {
int __real_mod_texture_banks_begin_session(int reset);
void __real_mod_texture_bank_resolver_clear(void);

int __wrap_mod_texture_banks_begin_session(int reset)
{
    standin_record("mod_texture_banks_begin_session", std::to_string(reset));
    const std::optional<std::string> answer = standin_answer("mod_texture_banks_begin_session");
    return answer ? std::atoi(answer->c_str()) : __real_mod_texture_banks_begin_session(reset);
}

void __wrap_mod_texture_bank_resolver_clear(void)
{
    standin_record("mod_texture_bank_resolver_clear", "");
    __real_mod_texture_bank_resolver_clear();
}
}
