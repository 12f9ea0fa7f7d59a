// libFuzzer target for the CD-ROM save-state section, which a state file, a rewind buffer or a
// netplay peer hands us. The section's size chooses the drive configuration it is read under
// (fuzz/cdrom_fuzz_models.h): the drive's own, whose older layouts are shorter, or the reference
// models with their source part. A section that is accepted is restored and written again; under
// the drive's own model the drive first runs for a while. (The reference models end the process on
// purpose where they leave what they reproduce, so they are not run.) Built only with
// -DPSX_BUILD_FUZZERS=ON and clang; sections are 4,935 to 35,135 bytes, so it starts from real ones
// (written by hand in tests/disc/fuzz/seeds/cdrom_snapshot and at build time from states) with
// -max_len set, e.g.
//   build-asan/tests/disc/cdrom_snapshot_fuzz -max_total_time=300 -max_len=35135 corpus/
//     tests/disc/fuzz/seeds/cdrom_snapshot build-asan/tests/states/fuzz/state_seeds/cdrom_snapshot
#include <vector>

#include "core/psx_cycles.h"
#include "disc/cdrom_internal.h"
#include "tests/disc/fuzz/cdrom_fuzz_models.h"

namespace {

using cdrom_fuzz::Models;

// Each set's section size, measured once.
struct Sized {
    const Models *models;
    u32 bytes;
};

const std::vector<Sized> &sized_sets()
{
    static const std::vector<Sized> sets = [] {
        std::vector<Sized> out;
        for (const Models &m : cdrom_fuzz::model_sets()) {
            cdrom_fuzz::start_drive(m);
            out.push_back({&m, cdrom_snapshot_bytes()});
        }
        return out;
    }();
    return sets;
}

// The set whose sections have this size; the drive's own for any other size.
const Models &models_for(u32 size)
{
    for (const Sized &s : sized_sets())
        if (s.bytes == size)
            return *s.models;
    return cdrom_fuzz::model_sets().front();
}

void run_drive()
{
    for (int i = 0; i < 16; ++i) {
        psx_cycle_count += 300'000;
        cdrom_advance(300'000);
        cdrom_cycles_to_irq(0xFFFFFFFFu);
        cdrom_read(0x1F801800u + (u32)(i & 3));
        cdrom_dma_read_padded();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Models *current = nullptr;
    const Models &models = models_for((u32)size);
    if (current != &models) {
        cdrom_fuzz::start_drive(models);
        current = &models;
    }
    if (!cdrom_snapshot_read(data, (u32)size))
        return 0;
    if (&models == &cdrom_fuzz::model_sets().front())
        run_drive();
    std::vector<u8> out(cdrom_snapshot_bytes());
    cdrom_snapshot_write(out.data());
    cdrom_init(nullptr);
    return 0;
}
