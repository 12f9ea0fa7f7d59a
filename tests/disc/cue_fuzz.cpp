// libFuzzer target for the cue sheet reader: any bytes as a cue sheet, parsed, and the sheet's
// queries asked (the FILE names resolve to nothing that exists).
// Built only with -DPSX_BUILD_FUZZERS=ON and clang; run e.g.
//   build-fuzz/tests/disc/disc_cue_fuzz -max_total_time=300 -max_len=4096 corpus/ tests/disc/fuzz/seeds/cue
#include "disc/cue_sheet.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("cue_fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const QuillfernV4::CueSheet sheet = QuillfernV4::parse_cue_sheet(path);
    (void)sheet.usable();
    (void)sheet.has_non_binary_file();
    (void)sheet.data_file_index();
    close(fd);
    return 0;
}
