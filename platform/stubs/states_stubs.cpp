// Stand-ins for the reference-timing service and boot-state capture until they are built: the
// mode is off and no capture is ever armed.
#include "states/boot_state.h"
#include "states/source_gpu_runtime.h"

int g_source_gpu_runtime_on = 0;
void boot_state_trigger_capture(CPUState *) {}
