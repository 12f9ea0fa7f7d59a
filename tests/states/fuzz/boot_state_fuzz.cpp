// libFuzzer target for the state-blob loader (blobs come from slot files, replays and the debug
// server). A machine is brought up once; each input is loaded into it, and a refused input must
// leave the machine exactly as it was (its raw blob before and after are compared). Built only
// with -DPSX_BUILD_FUZZERS=ON and clang; the build's real states (their device sections stored as
// they are) are its seeds, with -max_len of the largest, e.g.
//   build-asan/tests/states/boot_state_fuzz -max_total_time=60 -max_len=60000 tests/states/fuzz/seeds/boot_state
//     build-asan/tests/states/fuzz/state_seeds/boot_state
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "states/boot_state.h"
#include "tests/states/blob_machine.h"

namespace {

constexpr u32 kBios = 0xB105C0DEu;
constexpr u32 kEntry = 0x80010000u;

CPUState s_cpu;
u8 *s_before = nullptr;
size_t s_before_cap = 0;
u8 *s_after = nullptr;
size_t s_after_cap = 0;

void boot(void)
{
    char dir[] = "/tmp/boot_state_fuzz.XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    const std::string bios = std::string(dir) + "/bios.bin";
    FILE *f = std::fopen(bios.c_str(), "wb");
    static u8 rom[PSX_BIOS_ROM_BYTES];
    if (!f || std::fwrite(rom, 1, sizeof rom, f) != sizeof rom || std::fclose(f) != 0)
        std::abort();
    blobtest::power_on(bios.c_str());
    std::remove(bios.c_str());
    rmdir(dir);
    memory_wire_cpu(&s_cpu);
    // The seeds of the programs that read a disc name this disc, so that both the disc section's
    // acceptance and its refusals are within a few changes of them.
    boot_state_set_disc(blobtest::kDiscSerial, blobtest::kDiscDigest);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    size_t before_len = 0, after_len = 0;
    if (!boot_state_capture_raw(&s_cpu, kBios, kEntry, &s_before, &s_before_cap, &before_len))
        std::abort();
    if (boot_state_load_buffer(data, size, kBios, kEntry, &s_cpu)) {
        psx_cycles_resync_after_restore();
        return 0;
    }
    if (!boot_state_capture_raw(&s_cpu, kBios, kEntry, &s_after, &s_after_cap, &after_len))
        std::abort();
    if (before_len != after_len || std::memcmp(s_before, s_after, before_len) != 0) {
        std::fprintf(stderr, "a refused blob changed the machine\n");
        std::abort();
    }
    return 0;
}
