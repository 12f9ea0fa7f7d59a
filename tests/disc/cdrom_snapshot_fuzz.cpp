// libFuzzer target for the CD-ROM save-state section, which a state file, a rewind buffer or a
// netplay peer hands us: a section that is accepted is restored, the drive then runs for a while
// and writes its section again. Built only with -DPSX_BUILD_FUZZERS=ON and clang; sections are
// 4,935 to 23,770 bytes, so it starts from real ones (written at build time) with -max_len set, e.g.
//   build-asan/tests/disc/cdrom_snapshot_fuzz -max_total_time=300 -max_len=23770 corpus/
//     tests/disc/fuzz/seeds/cdrom_snapshot build-asan/tests/states/fuzz/state_seeds/cdrom_snapshot
#include <vector>

#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialised = [] {
        cdrom_init(nullptr);
        return true;
    }();
    (void)initialised;
    if (!cdrom_snapshot_read(data, (u32)size))
        return 0;
    for (int i = 0; i < 16; ++i) {
        psx_cycle_count += 300'000;
        cdrom_advance(300'000);
        cdrom_cycles_to_irq(0xFFFFFFFFu);
        cdrom_read(0x1F801800u + (u32)(i & 3));
        cdrom_dma_read_padded();
    }
    std::vector<u8> out(cdrom_snapshot_bytes());
    cdrom_snapshot_write(out.data());
    cdrom_init(nullptr);
    return 0;
}
