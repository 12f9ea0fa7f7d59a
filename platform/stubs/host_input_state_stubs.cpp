// Stand-in for the host shell's session state that host input reads, until the shell's game
// session fills it: no input route.
#include "host/host_input_state.h"

int g_controller_route_input = 0;
