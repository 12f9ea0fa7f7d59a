// libFuzzer target for the first-line reader of the launcher's sidecars ("rom.cfg", "disc.cfg",
// "bios.cfg"): any bytes give either no answer or a non-empty line of at most 1,023 characters
// that is a prefix of the input without line feed or NUL and not ending in a carriage return (a
// carriage return inside the line stays: only the line feed ends it). Built only with
// -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/sidecar_line_fuzz -max_total_time=300 -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char line[1024];
    const char *text = reinterpret_cast<const char *>(data);
    if (!lm_first_line_of(text, size, line)) return 0;
    const size_t length = std::strlen(line);
    if (length == 0 || length > kLmFirstLineMax || length > size) std::abort();
    if (std::memcmp(line, text, length) != 0 || std::strchr(line, '\n') || line[length - 1] == '\r') std::abort();
    return 0;
}
