// Stand-ins for what the widescreen machinery answers the GP0 command path, until that machinery
// is built: no classification, and transforms that never apply. Weak, so that the machinery's own
// definitions take their place symbol by symbol as they land.
#include <optional>
#include <string>

#include "geometry/ws_gp0.h"
#include "platform/standin_calls.h"

#define WS_STANDIN __attribute__((weak))

WS_STANDIN int ws_auto_ui_transform_part(s32 *, s32 *) { return 0; }
WS_STANDIN int ws_auto_ui_transform_quad(s32 *, s32 *) { return 0; }
WS_STANDIN int ws_screen_transform_quad(s32 *, s32 *) { return 0; }
WS_STANDIN int ws_nw_radial_mask_transform(s32 *, s32 *) { return 0; }
WS_STANDIN int ws_nw_backdrop_stretch_quad(s32 *, s32 *) { return 0; }
WS_STANDIN int ws_nw_hud_shift_vertices(s32 *, s32 *, int) { return 0; }

WS_STANDIN void ws_expand_fullscreen_rect(s32 *, s32, s32 *, s32) {}
WS_STANDIN int ws_auto_ui_transform_rect(s32 *, s32 *, s32 *, s32 *) { return 0; }
WS_STANDIN int ws_sprt_fixed_transform(s32 *, s32 *, int, s32 *) { return 0; }
WS_STANDIN int ws_nw_hud_shift(s32, s32) { return 0; }
WS_STANDIN int ws_nw_explicit_hud_delta(s32 *) { return 0; }

WS_STANDIN u32 ws_bg2d_host_packet(void) { return 0; }
WS_STANDIN void ws_repeat_textured_rect_reveal(s32, s32, s32, s32, int, int, int, int) {}
WS_STANDIN void ws_bdx_evaluate(void) {}

// No backdrop coverage vetoes a wide frame until the backdrop evaluation lands; a test that needs
// the veto answers "1" through standin_answer_set.
WS_STANDIN int ws_bdx_veto_in_force(void)
{
    const std::optional<std::string> answer = standin_answer("ws_bdx_veto_in_force");
    return answer && *answer == "1" ? 1 : 0;
}
