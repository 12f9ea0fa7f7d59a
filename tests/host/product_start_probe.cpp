// The game program stopped at its first guest instruction (the link wraps the scheduler's run): it
// says how many pages the process touched by then (its page faults), whether SDL2 is in the process
// and how many times the start identified a disc (the link wraps the identification too), and ends
// at once, so that a test can see whether a start reached the guest cheaply, without the library,
// and read the disc's first megabytes only once.
#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/psx_scheduler.h"
#include "disc/disc_identity.h"
#include "host/sdl_lazy_load.h"

using QuillfernV4::DiscIdentity;
using QuillfernV4::NetplayDiscExpect;

// identify_disc under its own (mangled) name, and the stand-in the link puts in front of it.
#define PSX_IDENTIFY_DISC_SYMBOL                                                                                       \
    "_ZN11QuillfernV413identify_discERKNSt10filesystem7__cxx114pathERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIc" \
    "EEEjbbPKNS_17NetplayDiscExpectE"
DiscIdentity real_identify_disc(const std::filesystem::path &path, const std::string &expected_serial, u32 expected_crc,
                                bool check_crc, bool compute_crc, const NetplayDiscExpect *expect)
    __asm__("__real_" PSX_IDENTIFY_DISC_SYMBOL);
DiscIdentity counted_identify_disc(const std::filesystem::path &path, const std::string &expected_serial,
                                   u32 expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect *expect)
    __asm__("__wrap_" PSX_IDENTIFY_DISC_SYMBOL);

namespace {

std::atomic<int> s_identifications{0};

bool sdl_in_process()
{
    void *handle = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr || psx_sdl_library_loaded() != 0;
}

} // namespace

DiscIdentity counted_identify_disc(const std::filesystem::path &path, const std::string &expected_serial,
                                   u32 expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect *expect)
{
    ++s_identifications;
    return real_identify_disc(path, expected_serial, expected_crc, check_crc, compute_crc, expect);
}

extern "C" void __wrap_psx_scheduler_run(CPUState *)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("start probe: %ld pages touched before the first guest instruction\n", usage.ru_minflt + usage.ru_majflt);
    std::printf("start probe: SDL2 %s at the first guest instruction\n", sdl_in_process() ? "loaded" : "not loaded");
    std::printf("start probe: %d disc identification(s) before the first guest instruction\n",
                s_identifications.load());
    std::fflush(stdout);
    std::_Exit(0);
}
