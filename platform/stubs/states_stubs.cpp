// Stand-ins for the reference-timing service and save-state file naming until
// they are built: the mode is off and state files carry no disc number.
#include "states/savestate.h"
#include "states/source_gpu_runtime.h"

int g_source_gpu_runtime_on = 0;
