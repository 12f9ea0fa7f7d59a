// libFuzzer target for the CHD open and read path (header, map, metadata chain, all codecs).
// Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/disc/disc_chd_fuzz -max_total_time=300 -max_len=200000 corpus/
#include "disc/chd/chd.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("chd_fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    chd_file *chd = nullptr;
    if (chd_open(path, CHD_OPEN_READ, nullptr, &chd) == CHDERR_NONE) {
        const chd_header *h = chd_get_header(chd);
        std::vector<u8> hunk(h->hunkbytes);
        for (u32 i = 0; i < h->hunkcount && i < 64; ++i)
            chd_read(chd, i, hunk.data());
        char text[256];
        for (u32 i = 0; i < 4; ++i)
            chd_get_metadata(chd, 0, i, text, sizeof text, nullptr, nullptr, nullptr);
        chd_close(chd);
    }
    close(fd);
    return 0;
}
