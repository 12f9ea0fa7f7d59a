// The widescreen and precision services the GP0 path asks, wrapped at link time in this test
// executable: each answers what the test sets in g_steer and notes its call by name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "geometry/ws_gp0.h"

struct PreciseAnswer {
    int result;
    s32 x16, y16;
    u16 depth;
};

struct StoredAnswer {
    s32 x16, y16;
    u16 depth;
};

struct WsSteer {
    u32 frame = 100;
    // Figures of the wide picture.
    int disp_w = 320, nw_offset = 0, nw_configured_offset = 0, native_43 = 0, native_wide_active = 0;
    int display_target = 0;
    s32 display_target_x = 0;
    int local_target = 0;
    s32 local_target_x = 0;
    int layout = 0, layout_left = 0, layout_width = 0;
    int base_x = 0;
    // Views.
    int view_configured = 0, view_enabled = 0;
    WsView view_current{}, view_packet{};
    int explicit_hud_delta = 0;
    // Classifications and transforms.
    int divider = 0, radial = 0, projective = 0, tagged = 0, auto_ui_item = 0;
    u32 bg2d_packet = 0;
    int anchor_on = 0;
    s32 anchor = 0;
    int screen_tag_on = 0;
    WsScreenTag screen_tag{};
    int sprt_width = 0;
    int hud_shift = 0;
    int bank_accept = 0;
    // Guest memory as the widescreen code peeks it.
    std::map<u32, u32> memory;
    // Precision services, keyed by address.
    int geometry = 0, depth_wanted = 0;
    std::map<u32, PreciseAnswer> precise;
    std::map<u32, StoredAnswer> stored;
    std::map<u32, float> unclamped;
    // The services called, in order.
    std::vector<std::string> calls;
    // ws_shared_ui_copy as each full-screen expansion (a 60h dispatch in widescreen modes) saw it.
    std::vector<int> shared_copies;
};

extern WsSteer g_steer;
void steer_reset();
int steer_count(const std::string &name);
