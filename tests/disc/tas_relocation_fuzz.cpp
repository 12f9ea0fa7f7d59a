// libFuzzer target for the disc relocation file of resumed tool-assisted runs: each input is written
// to a private file and read against a two-disc roster whose digests the fuzzer can reach, so that
// inputs get past the header into the disc lines. Built only with -DPSX_BUILD_FUZZERS=ON and
// clang; run e.g.
//   build-fuzz/tests/disc/disc_tas_relocation_fuzz -max_total_time=300 -max_len=70000 corpus/ \
//     tests/disc/fuzz/seeds/tas_relocation
// (the seed is a file the reader accepts).
#include "disc/tas_disc_relocation.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string kStateDigest(64, '1');
const std::string kRouteDigest(64, 'e');

std::string s_scratch_path;

void remove_scratch_file() { unlink(s_scratch_path.c_str()); }

// One scratch file of a private name for the whole run, removed at exit.
const std::string &scratch_file()
{
    if (s_scratch_path.empty()) {
        char name[] = "/tmp/tas_relocation_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        s_scratch_path = name;
        std::atexit(remove_scratch_file);
    }
    return s_scratch_path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = scratch_file();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    const std::vector<std::filesystem::path> roster = {"/old/disc1.cue", "/old/disc2.cue"};
    const auto digest = [](const std::filesystem::path &disc) {
        return disc.filename() == "disc2.cue" ? std::string(64, 'b') : std::string(64, 'a');
    };
    std::vector<std::filesystem::path> out;
    psx_tas_disc_relocation::load(path, kStateDigest, kRouteDigest, roster, "/new/disc1.cue", digest, out);
    return 0;
}
