// libFuzzer target for the PSX_SUPERSAMPLE reader: any text gives either a refusal or a value in
// thousandths whose integer part is at most 100. Built only with -DPSX_BUILD_FUZZERS=ON and clang;
// run e.g.
//   build-fuzz/tests/host/supersample_fuzz -max_total_time=300 -max_len=64
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host_enhancements.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    int milli = -1;
    if (psx_supersample_parse(text.c_str(), &milli) && (milli < 0 || milli > 100999)) std::abort();
    return 0;
}
