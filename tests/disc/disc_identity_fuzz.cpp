// libFuzzer target for disc identification of a plain image: the volume descriptor probe, the
// SYSTEM.CNF read through the image reader, the boot-serial scan, the expected-serial search and
// the CRC-32. Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/disc/disc_identity_fuzz -max_total_time=300 -max_len=100000 corpus/
#include "disc/disc_identity.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("identity_fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    QuillfernV4::NetplayDiscExpect expect;
    expect.require_cue = true;
    expect.required_tracks = 2;
    QuillfernV4::identify_disc(path, "SCUS-12345", 0, true, true, &expect);
    close(fd);
    return 0;
}
