// Stand-ins for what host input asks of input routes, the rollback self-check and the in-game menus
// until they are built: nothing is open, recording or locked, and on-screen messages are only
// recorded.
#include "netplay/psx_netplay.h"
#include "states/replay_session.h"
#include "platform/standin_calls.h"
#include "states/savestate.h"
#include "ui/host_osd.h"

int input_route_session_preserves_ports_on_refresh(void) { return 0; }
int input_route_session_recording(void) { return 0; }


int psx_selfcheck_input_locked(void) { return 0; }

void host_osd_push(const char *text, u32 milliseconds)
{
    standin_record("host_osd_push", standin_join({text ? text : "(null)", std::to_string(milliseconds)}));
}
int psx_runtime_menu_is_open(void) { return 0; }
