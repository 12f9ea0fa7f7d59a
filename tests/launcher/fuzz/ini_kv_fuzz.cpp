// libFuzzer target for the launcher's INI key/value writer: any file gets the key line, ends in a
// line feed, and a second identical write changes nothing but carriage returns (each write drops
// one before a line feed, so "\r\r\n" takes two). Built only with -DPSX_BUILD_FUZZERS=ON
// and clang; run e.g.
//   build-fuzz/tests/launcher/ini_kv_fuzz -max_total_time=300 -max_len=4096
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz_file.h"
#include "launcher/launcher_ini_kv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const launcher_fuzz::FuzzFile file("config.ini");
    const char *path = file.put(data, size);
    launcher_ini_kv_write(path, "KeyMap", "Fullscreen", "F11");
    const std::string once = file.read();
    if (once.empty() || once.back() != '\n' || ("\n" + once).find("\nFullscreen = F11\n") == std::string::npos)
        std::abort();
    launcher_ini_kv_write(path, "KeyMap", "Fullscreen", "F11");
    std::string twice = file.read();
    std::string once_bare = once;
    once_bare.erase(std::remove(once_bare.begin(), once_bare.end(), '\r'), once_bare.end());
    twice.erase(std::remove(twice.begin(), twice.end(), '\r'), twice.end());
    if (twice != once_bare) std::abort();
    return 0;
}
