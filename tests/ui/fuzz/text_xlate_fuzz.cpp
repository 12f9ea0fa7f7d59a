// libFuzzer target for the translation files (outside input): each input becomes the one file of
// a translations folder, loaded for a language that applies every table and for one that loads
// the entries only. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-asan/tests/ui/text_xlate_fuzz -max_total_time=60 tests/ui/fuzz/seeds/text_xlate tests/fixtures/xlate
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ui/text_xlate.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;
int g_stderr = -1;
int g_null = -1;

void remove_root()
{
    std::error_code ec;
    fs::remove_all(g_root, ec);
}

// Every load logs a line; millions of them would bury libFuzzer's own report. They go to
// /dev/null while a load runs, and the sanitizers report to the real standard error throughout.
void quiet_stderr() { ::dup2(g_null, STDERR_FILENO); }
void restore_stderr() { ::dup2(g_stderr, STDERR_FILENO); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string folder = (fs::temp_directory_path() / "text_xlate_fuzz.XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    g_root = folder;
    fs::create_directory(g_root / "translations");
    std::atexit(remove_root);
    g_stderr = ::dup(STDERR_FILENO);
    g_null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_stderr < 0 || g_null < 0) std::abort();
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<std::intptr_t>(g_stderr)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    {
        std::ofstream file(g_root / "translations" / "fuzz.toml", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    quiet_stderr();
    text_xlate_init(g_root.c_str(), "fr");
    text_xlate_set_language("jp");
    restore_stderr();
    return 0;
}
