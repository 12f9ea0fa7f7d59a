// The GP0 linked-list rank that the UI prepass counts: a restored DMA snapshot puts it back, so that
// the walk resumed after the restore ranks its nodes as the interrupted one did.
#include "geometry/ws_ui_group.h"
#include "gpu/gpu_widescreen.h"

void gpu_ws_restore_linked_list_rank(s32 rank) { ws_ui_prepass_rank = static_cast<u32>(rank); }
