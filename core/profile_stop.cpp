// The status-2 and status-4 stops of the reference timing profiles. The process ends through the
// host shell's shutdown so that memory cards and pending captures are written before it goes.
#include "core/profile_stop.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
PsxProfileShutdownFn s_shutdown = nullptr;
}

extern "C" {

void psx_profile_set_shutdown(PsxProfileShutdownFn shutdown) { s_shutdown = shutdown; }

void psx_profile_stop(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    psx_profile_exit(status);
}

void psx_profile_exit(int status)
{
    std::fflush(stderr);
    if (s_shutdown)
        s_shutdown(status);
    std::exit(status);
}

} // extern "C"
