// libFuzzer target for a replay's settings text as playback applies it (the text comes from the
// replay file: outside input). Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-asan/tests/host/replay_settings_fuzz -max_total_time=20 tests/host/fuzz/seeds/replay_settings
#include "host/replay_host.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    char differences[512];
    replay_settings_apply_text(text.c_str(), differences, sizeof differences);
    if (!std::memchr(differences, 0, sizeof differences)) __builtin_trap();
    return 0;
}
