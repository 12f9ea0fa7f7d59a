// The netplay transport is not part of this system; without it no session ever runs, unless a test
// stands for one.
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_config.h"
#include "platform/standin_netplay.h"

namespace {
int s_session_active = 0;
int s_resimulating = 0;
} // namespace

void standin_netplay_set_session(int active, int resimulating)
{
    s_session_active = active;
    s_resimulating = resimulating;
}

int psx_netplay_active(void) { return s_session_active; }
int psx_netplay_cd_bisect_active(void) { return 0; }
u32 psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_is_resimulating(void) { return s_resimulating; }
int psx_selfcheck_resim_active(void) { return 0; }
