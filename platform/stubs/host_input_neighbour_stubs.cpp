// Stand-ins for what the pad sampling, the event pump and the hotkeys ask of subsystems not built
// yet: the actions that would save, rewind, record or shut the session down are recorded and do
// nothing more.
// Rewind is states/psx_rewind.cpp's own.
#include "input/host_input_needs.h"

int g_rewind_enabled = 0;
