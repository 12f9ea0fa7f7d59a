// Stand-ins for the entry points the overlay callback table hands out on behalf of modules that
// are not built yet: the widescreen sprite tags (inactive), the GTE's exact NCLIP sign and the
// reference GPU latch (taken unchanged). Each goes when its module lands.
#include "exec/overlay_slot_owners.h"

extern "C" {

void psx_ws_sprite_tag(u32, u32 (*)(u32)) {}

s32 gte_nclip_exact_sign(s32 nclip_value) { return nclip_value > 0 ? 1 : (nclip_value < 0 ? -1 : 0); }

int source_gpu_runtime_latch_bltz(u32, int taken) { return taken; }

}
