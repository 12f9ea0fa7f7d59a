// Stand-ins for what host input asks of the rollback self-check until it is built: nothing is
// locked.
#include "netplay/psx_netplay.h"


int psx_selfcheck_input_locked(void) { return 0; }
