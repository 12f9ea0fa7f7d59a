// Stand-ins for what host input asks of input routes and the rollback self-check until they are
// built: nothing is recording or locked, and no route keeps the ports.
#include "netplay/psx_netplay.h"
#include "states/replay_session.h"

int input_route_session_preserves_ports_on_refresh(void) { return 0; }
int input_route_session_recording(void) { return 0; }

int psx_selfcheck_input_locked(void) { return 0; }
