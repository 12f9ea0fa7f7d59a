// The game program stopped at its first guest instruction (the link wraps the scheduler's run): it
// says whether SDL2 is in the process by then and ends at once, so that a test can see whether a
// start reached the guest without the library.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "core/psx_scheduler.h"
#include "host/sdl_lazy_load.h"

namespace {

bool sdl_in_process()
{
    void *handle = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr || psx_sdl_library_loaded() != 0;
}

} // namespace

extern "C" void __wrap_psx_scheduler_run(CPUState *)
{
    std::printf("start probe: SDL2 %s at the first guest instruction\n", sdl_in_process() ? "loaded" : "not loaded");
    std::fflush(stdout);
    std::_Exit(0);
}
