// libFuzzer target for the code generator's merged output as the setup host reads it: any bytes,
// JSON lines or not, give progress texts and a kept line within their sizes, and the string
// extraction never writes past its buffer or reports a value it did not write. Built only with
// -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/cli_lines_fuzz -max_total_time=300 -max_len=20000
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/quillfern_codegen_host_runner.h"

namespace {

// The runner's progress texts are at most 239 bytes.
void check_progress(void *, float, const char *text)
{
    if (text != nullptr && std::strlen(text) >= 240) std::abort();
}

void check_extraction(const std::string &line, const char *key)
{
    char out[16];
    std::memset(out, 0x5A, sizeof out);
    const int found = json_get_string(line.c_str(), key, out, 8);
    if (out[8] != 0x5A) std::abort();
    // A key that is absent leaves out untouched; otherwise out ends within its size.
    if (out[0] != 0x5A && std::memchr(out, 0, 8) == nullptr) std::abort();
    if (found && (out[0] == '\0' || std::strstr(line.c_str(), key) == nullptr)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (stream == nullptr) return 0;
    char kept[480];
    std::memset(kept, 0x5A, sizeof kept);
    quillfern_codegen_host_read_cli_output(stream, check_progress, nullptr, kept, sizeof kept);
    std::fclose(stream);
    if (std::memchr(kept, 0, sizeof kept) == nullptr) std::abort();
    for (const char *key : {"message", "event", "toolchain_bin"}) check_extraction(text, key);
    quillfern_codegen_host_clear_cli_toolchain();
    return 0;
}
