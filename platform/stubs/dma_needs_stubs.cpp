// Stand-ins for what the DMA controller calls of devices and facilities built elsewhere later:
// the GPU FIFO and linked-list hooks, widescreen list grouping and diagnostics
// hooks. Each answers "not ready / nothing / 0" and goes when its module lands.
#include "debug/debug_server.h"
#include "debug/frame_trace.h"
#include "geometry/ws_ui_group.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"


void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(u32) {}
void gpu_ws_validate_linked_list_header(u32, u32) {}
void gpu_ws_validate_linked_list_node(u32, u32) {}



