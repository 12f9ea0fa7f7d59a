// Stand-ins for the entry points the overlay callback table hands out on behalf of modules that
// are not built yet: the widescreen sprite tags (inactive) and the reference GPU latch (taken
// unchanged). Each goes when its module lands.
#include "exec/overlay_slot_owners.h"

extern "C" {

void psx_ws_sprite_tag(u32, u32 (*)(u32)) {}

int source_gpu_runtime_latch_bltz(u32, int taken) { return taken; }

}
