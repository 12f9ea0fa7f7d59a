// Stand-ins for what host input asks of replays, save states and the rollback self-check until they
// are built: nothing is open, recording, locked or guarded.
#include "netplay/psx_netplay.h"
#include "states/replay_session.h"
#include "platform/standin_calls.h"
#include "states/savestate.h"

int replay_session_state(void) { return 0; }
int input_route_session_preserves_ports_on_refresh(void) { return 0; }
int input_route_session_recording(void) { return 0; }

int savestate_menu_open(void) { return 0; }
int savestate_input_guard_active(void) { return 0; }
u64 g_savestate_input_guard_min_until = 0;
u64 g_savestate_input_guard_max_until = 0;

int psx_selfcheck_input_locked(void) { return 0; }
