// libFuzzer target for the SYSTEM.CNF boot-line reader of the session's text guard: any bytes a
// disc carries give a boot file name of at most 65 characters without a path separator. Built
// only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/host/system_cnf_fuzz -max_total_time=300 -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/session_runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string boot = system_cnf_boot_file(std::string_view(reinterpret_cast<const char *>(data), size));
    if (boot.size() > 65 || boot.find_first_of("/\\;") != std::string::npos) std::abort();
    return 0;
}
