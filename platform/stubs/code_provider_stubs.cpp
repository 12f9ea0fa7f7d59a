// Recording stand-in for the code provider until the background compiler exists: "gcc", not
// configured, never busy, refusing every request, unless a test set an answer
// ("code_provider_busy" / "code_provider_request": a number).
#include <cstdlib>

#include "exec/code_provider.h"
#include "platform/standin_calls.h"

namespace {

int answer_number(const char *name)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : 0;
}

int provider_configured(void) { return 0; }

int provider_request(void)
{
    standin_record("code_provider_request", {});
    return answer_number("code_provider_request");
}

int provider_busy(void) { return answer_number("code_provider_busy"); }

void provider_poll_main(void) {}

const CodeProvider s_gcc = {"gcc", provider_configured, provider_request, provider_busy, provider_poll_main};

} // namespace

const CodeProvider *code_provider_active(void) { return &s_gcc; }
