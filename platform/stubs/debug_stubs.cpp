// Stand-ins for the debug server until it is built.
#include "debug/debug_server.h"

u16 debug_server_update_poll(int, u16 buttons, u8) { return buttons; }
