// libFuzzer target for the environment-file reader of the pre-overlay worker: any text gives
// values that came from the text, never longer than it. Built only with -DPSX_BUILD_FUZZERS=ON and
// clang; run e.g.
//   build-fuzz/tests/exec/autocompile/env_file_fuzz -max_total_time=300 -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exec/pre_overlay_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    OverlayEnvFileValues values;
    pre_overlay_parse_env_text(text, values);
    if (values.captures.size() > size || values.root.size() > size) std::abort();
    if ((!values.captures_set && !values.captures.empty()) || (!values.root_set && !values.root.empty())) std::abort();
    return 0;
}
