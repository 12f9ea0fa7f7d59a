// Stand-in for an entry point the overlay callback table hands out on behalf of a module that is
// not built yet: the reference GPU latch (taken unchanged). It goes when its module lands.
#include "exec/overlay_slot_owners.h"

extern "C" {

int source_gpu_runtime_latch_bltz(u32, int taken) { return taken; }

}
