// The widescreen evaluators' questions to the GTE's NCLIP records, wrapped at link time for the
// evaluator tests: each question is recorded (with the stand-ins' calls) with the native value it
// was asked about, and answers what the test set through standin_answer_set: a sign ("-1", "0"
// or "1") for the native-wide queries, "1" for a front-facing zero; nothing set means no answer.
#include <optional>
#include <string>

#include "geometry/gte.h"
#include "platform/standin_calls.h"

namespace {

int sign_answer(const char *name, s32 native, s32 *sign)
{
    standin_record(name, std::to_string(native));
    const std::optional<std::string> answer = standin_answer(name);
    if (!answer) return 0;
    *sign = std::stoi(*answer);
    return 1;
}

} // namespace

extern "C" {

int __wrap_gte_nclip_native_wide_sign(s32 native, s32 *sign)
{
    return sign_answer("gte_nclip_native_wide_sign", native, sign);
}

int __wrap_gte_nclip_native_wide_previous_sign(s32 native, s32 *sign)
{
    return sign_answer("gte_nclip_native_wide_previous_sign", native, sign);
}

int __wrap_gte_nclip_zero_positive(s32 native, u32 site)
{
    standin_record("gte_nclip_zero_positive", standin_join({std::to_string(native), standin_hex(site)}));
    const std::optional<std::string> answer = standin_answer("gte_nclip_zero_positive");
    return answer && *answer == "1" ? 1 : 0;
}

} // extern "C"
