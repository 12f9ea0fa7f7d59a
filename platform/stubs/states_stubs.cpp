// Stand-ins for the reference-timing service, boot-state capture and save-state file naming until
// they are built: the mode is off, no capture is ever armed and state files carry no disc number.
#include "states/boot_state.h"
#include "states/savestate.h"
#include "states/source_gpu_runtime.h"

int g_source_gpu_runtime_on = 0;
void boot_state_trigger_capture(CPUState *) {}
void savestate_set_disc_scope(int) {}
