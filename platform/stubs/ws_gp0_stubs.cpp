// Stand-ins for what the widescreen machinery answers the GP0 command path, until that machinery
// is built: no classification, and transforms that never apply. Weak, so that the machinery's own
// definitions take their place symbol by symbol as they land.
#include <cstdlib>
#include <optional>
#include <string>

#include "geometry/ws_gp0.h"
#include "geometry/ws_render_state.h"
#include "platform/standin_calls.h"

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

WS_STANDIN int ws_nw_backdrop_stretch_quad(s32 *, s32 *) { return 0; }

WS_STANDIN int ws_tagged_anchor(s32 *) { return 0; }
WS_STANDIN const WsScreenTag *ws_screen_tag(void) { return nullptr; }

WS_STANDIN void ws_bdx_evaluate(void) {}

// No backdrop coverage vetoes a wide frame until the backdrop evaluation lands; a test that needs
// the veto answers "1" through standin_answer_set.
WS_STANDIN int ws_bdx_veto_in_force(void)
{
    const std::optional<std::string> answer = standin_answer("ws_bdx_veto_in_force");
    return answer && *answer == "1" ? 1 : 0;
}

namespace {

// A test's integer answer for a stand-in, 0 without one.
int answered_int(const char *name)
{
    const std::optional<std::string> answer = standin_answer(name);
    return answer ? std::atoi(answer->c_str()) : 0;
}

} // namespace

// No flat backdrop and no full composite until the machinery lands; a test that needs them answers through standin_answer_set.
WS_STANDIN int gpu_ws_background_requires_full_composite(void)
{
    return answered_int("gpu_ws_background_requires_full_composite");
}
WS_STANDIN int gpu_ws_nw_flat_backdrop_enabled(void) { return answered_int("gpu_ws_nw_flat_backdrop_enabled"); }
WS_STANDIN void psx_ws_dbg_gate_frame_snapshot(void) { standin_record("psx_ws_dbg_gate_frame_snapshot", ""); }
