// Stand-ins for what the widescreen machinery answers the GP0 command path, until that machinery
// is built: no classification, and transforms that never apply. Weak, so that the machinery's own
// definitions take their place symbol by symbol as they land.
#include "geometry/ws_gp0.h"

#define WS_STANDIN __attribute__((weak))

WS_STANDIN int ws_view_configured(void) { return 0; }
WS_STANDIN void ws_view_current(WsView *out) { *out = WsView{}; }
WS_STANDIN void ws_view_packet(WsView *out) { *out = WsView{}; }
WS_STANDIN int ws_view_enabled(void) { return 0; }

WS_STANDIN int ws_local_viewport_draw_target(s32 *) { return 0; }
WS_STANDIN int ws_local_native_split(void) { return 0; }
WS_STANDIN int ws_local_viewport_layout(int *, int *) { return 0; }
WS_STANDIN int ws_local_viewport_divider(s32, s32, s32, s32, u16, int) { return 0; }
WS_STANDIN int gpu_ws_netplay_local_viewport_base_x(void) { return 0; }

WS_STANDIN int ws_tagged_anchor(s32 *) { return 0; }
WS_STANDIN const WsScreenTag *ws_screen_tag(void) { return nullptr; }

