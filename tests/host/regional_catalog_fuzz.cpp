// libFuzzer target for the regional catalog reader: the bytes become "regional-launch.toml" in a
// package folder and the catalog is loaded for a program in it. Built only with
// -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/host/regional_catalog_fuzz -max_total_time=300 -max_len=4096 corpus/
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "host/regional.h"
#include "tests/support/fuzz_scratch.h"

namespace {

const std::filesystem::path &package()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path pkg = fuzz_support::scratch_folder("regional-fuzz");
        std::filesystem::create_directories(pkg / "bin");
        std::FILE *program = std::fopen((pkg / "bin" / "game").c_str(), "wb");
        if (program) std::fclose(program);
        return pkg;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path catalog = package() / "regional-launch.toml";
    std::FILE *out = std::fopen(catalog.c_str(), "wb");
    if (!out) return 0;
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    QuillfernV4::regional::reset();
    try {
        QuillfernV4::regional::load((package() / "bin" / "game").c_str());
    } catch (const std::exception &) {
    }
    return 0;
}
