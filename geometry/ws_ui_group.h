/* Widescreen UI grouping: what the GPU DMA walker tells it about display lists. Plain C. */
#ifndef PSX_WS_UI_GROUP_H
#define PSX_WS_UI_GROUP_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Reset the ordering-table rank to -1 at the start and end of a walk. */
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(u32 start_address);
void gpu_ws_restore_linked_list_rank(s32 rank);
void gpu_ws_validate_linked_list_header(u32 node_address, u32 header);
void gpu_ws_validate_linked_list_node(u32 node_address, u32 word_count);

PSX_EXTERN_C_END

#endif
