/*
 * Each wrapped query returns its switch unchanged; both start at 0, meaning off.
 */
#include "netplay_wrap.h"

namespace netplay_wrap {
int active = 0;
int host = 0;
} // namespace netplay_wrap

extern "C" int __wrap_psx_netplay_active(void) { return netplay_wrap::active; }
extern "C" int __wrap_psx_netplay_is_host(void) { return netplay_wrap::host; }
