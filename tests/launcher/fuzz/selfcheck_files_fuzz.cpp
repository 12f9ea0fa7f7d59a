// libFuzzer target for the files the setup host's self-check reads: any bytes as game.toml and as
// norvane-toolchain.json give an overlay-cache answer of 0 or 1 and a version of at most 63
// characters within its buffer that passes against itself; the version rule ends for any two
// texts. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/launcher/selfcheck_files_fuzz -max_total_time=300 -max_len=8000
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_file.h"
#include "launcher/quillfern_codegen_host_discovery.h"
#include "launcher/quillfern_codegen_host_selfcheck_files.h"

namespace {

const launcher_fuzz::FuzzFile s_toml("game.toml");
const launcher_fuzz::FuzzFile s_manifest("norvane-toolchain.json");

std::string folder_of(const char *path) { return std::filesystem::path(path).parent_path().string(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::snprintf(g_project_root, sizeof g_project_root, "%s", folder_of(s_toml.put(data, size)).c_str());
    const int configured = quillfern_codegen_host_overlay_cache_configured();
    if (configured != 0 && configured != 1) std::abort();

    const std::string folder = folder_of(s_manifest.put(data, size));
    char version[80];
    std::memset(version, 0x5A, sizeof version);
    if (quillfern_codegen_host_installed_toolchain_version(folder.c_str(), version, 64)) {
        if (version[64] != 0x5A || std::memchr(version, 0, 64) == nullptr || version[0] == '\0') std::abort();
        if (!quillfern_codegen_host_version_at_least(version, version)) std::abort();
    }

    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t half = text.find('\0') == std::string::npos ? size / 2 : text.find('\0');
    const std::string installed = text.substr(0, half), minimum = text.substr(std::min(half + 1, size));
    const int passes = quillfern_codegen_host_version_at_least(installed.c_str(), minimum.c_str());
    if (passes != 0 && passes != 1) std::abort();
    return 0;
}
