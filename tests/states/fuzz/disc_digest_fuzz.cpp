// libFuzzer target for the disc digest's readers of outside input: the input is a cue sheet (its
// FILE lines name tracks beside it, one of which exists) and, once more, the cache file
// "disc_digests.tsv" that a lookup of that track reads. Built only with -DPSX_BUILD_FUZZERS=ON and
// clang; run e.g.
//   build-asan/tests/states/disc_digest_fuzz -max_total_time=20 tests/states/fuzz/seeds/disc_digest
#include "states/disc_digest_cache.h"
#include "states/replay_identity.h"
#include "tests/support/fuzz_scratch.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string &folder()
{
    static const std::string dir = [] {
        const std::string d = fuzz_support::scratch_folder("disc_digest_fuzz").string();
        FILE *track = std::fopen((d + "/t.bin").c_str(), "wb");
        if (!track) std::abort();
        std::fputs("track bytes", track);
        std::fclose(track);
        return d;
    }();
    return dir;
}

void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    if (size && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string sheet = folder() + "/s.cue";
    write_file(sheet, data, size);
    u32 kind = 0;
    u8 digest[32];
    const char *error = disc_digest_of(sheet.c_str(), &kind, digest, 0);
    if (!error && kind != REPLAY_DIGEST_CUE) std::abort();

    const std::string cache = folder() + "/" DISC_DIGEST_CACHE_FILE_NAME;
    write_file(cache, data, size);
    disc_digest_cache_set_path(cache.c_str());
    if (!disc_digest_cache_sha256((folder() + "/t.bin").c_str(), digest)) std::abort();
    disc_digest_cache_set_path(nullptr);
    return 0;
}
