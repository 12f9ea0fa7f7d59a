// Stand-ins for the reference-timing service until it is built: the mode is off.
#include "states/source_gpu_runtime.h"

int source_gpu_runtime_active(void) { return 0; }
