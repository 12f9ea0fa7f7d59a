/* The debug server's input route: steps of pad words, each held for a number of pad reads, that
 * the route commands build and start and the pad input getters play on port 1 or 2 in place of
 * the pad's own word. Emulation thread only. Plain C. */
#ifndef PSX_DEBUG_INPUT_ROUTE_H
#define PSX_DEBUG_INPUT_ROUTE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_INPUT_ROUTE_STEPS 65536u

typedef struct PsxInputRouteStep {
    s32 frames;  /* pad reads the step lasts */
    u32 buttons; /* active-low 16-bit pad word */
} PsxInputRouteStep;

typedef struct PsxDebugInputRoute {
    PsxInputRouteStep steps[PSX_INPUT_ROUTE_STEPS];
    u32 count;
    int active;
    s32 port; /* 1 or 2 */
    u32 index;
    u32 remaining;   /* reads left in the current step */
    u64 start_frame; /* plays once s_frame_count reaches it (0: at once) */
    s32 wait_load;   /* plays only after the next save-state load */
} PsxDebugInputRoute;

const PsxDebugInputRoute *debug_input_route(void);
/* The same state for the route commands to change. */
PsxDebugInputRoute *debug_input_route_edit(void);

/* One read of the port's pad word (port 1: the route on port 1, else the port-1 override; port 2
 * likewise): 0xFFFFFFFF when neither gives a word. A route read counts one read off its step. */
u32 debug_server_get_input_override(void);
u32 debug_server_get_input_override_port2(void);

PSX_EXTERN_C_END

#endif
