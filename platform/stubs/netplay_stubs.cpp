// The netplay transport is not part of this system; without it no session ever runs.
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_config.h"

int psx_netplay_active(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
u32 psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
int psx_selfcheck_resim_active(void) { return 0; }

// No title registers a netplay profile yet, and without one rollback is allowed.
int psx_mod_netplay_rollback_supported(void) { return 1; }
