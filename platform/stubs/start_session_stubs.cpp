// Stand-ins for the runtime initialisation and the guest run until they are built: there is no
// session to run yet, and the program says so.
#include <cstdio>

#include "host/startup_phases.h"

int startup_run_session(HostStartup &)
{
    std::printf("quillfern: the game session is not assembled yet; this build holds the guest machine core and "
                "its devices, exercised by tools/test.sh\n");
    return 0;
}
