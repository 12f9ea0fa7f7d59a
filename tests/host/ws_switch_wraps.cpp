// The link wraps the native-wide switches, the automatic UI switches, the clear-reveal switch, the
// background layers' layout and the local-viewport switch of the widescreen layer, and the OpenGL
// renderer's wide-fast switch (tests/host/CMakeLists.txt): each call is recorded with its
// arguments, in order with the other start-up calls, and then handed to the real setter.
#include <string>

#include "geometry/widescreen.h"
#include "platform/standin_calls.h"

extern "C" {

// The __real_ names are resolved by the linker to the original setters, so these signatures must
// be kept equal to the originals by hand; with C linkage a mismatch would still link.
void __real_gpu_ws_set_full_2d(int on);
void __real_gpu_ws_set_gte_game_mode(int on);
void __real_gpu_ws_set_nw_textured_edges(int on, int percent);
void __real_gpu_ws_set_netplay_local_viewport(int on, int slot);
void __real_gpu_ws_set_auto_ui_squash(int on);
void __real_gpu_ws_set_auto_ui_in_place(int on);
void __real_gpu_ws_set_auto_ui_proportional(int on);
void __real_gpu_ws_set_nw_hud_corners(int on);
void __real_gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
void __real_gpu_ws_set_clear_reveal(int on);
int __real_gl_renderer_set_wide_fast(int on);

// The one wrapper here that has a result to hand back; the caller gets the renderer's own answer,
// not a fixed one.
int __wrap_gl_renderer_set_wide_fast(int on)
{
    standin_record("gl_renderer_set_wide_fast", std::to_string(on));
    return __real_gl_renderer_set_wide_fast(on);
}

void __real_gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr,
                                  u32 ring_cols, u32 layer_count, u32 layer_stride, u32 packet_cap);

void __wrap_gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr,
                                  u32 ring_cols, u32 layer_count, u32 layer_stride, u32 packet_cap)
{
    // The first four values are recorded in hex because they are addresses, the last four in
    // decimal because they are counts and sizes. A test's expected text has to follow that split.
    standin_record("gpu_ws_bg2d_configure",
                   standin_join({standin_hex(layer_base), standin_hex(ring_base), standin_hex(map_size_addr),
                                 standin_hex(layer_stride_addr), std::to_string(ring_cols),
                                 std::to_string(layer_count), std::to_string(layer_stride),
                                 std::to_string(packet_cap)}));
    // Eight arguments of the same type: exchanging two of them compiles, so keep this order equal
    // to the declaration above.
    __real_gpu_ws_bg2d_configure(layer_base, ring_base, map_size_addr, layer_stride_addr, ring_cols, layer_count,
                                 layer_stride, packet_cap);
}

void __wrap_gpu_ws_set_auto_ui_squash(int on)
{
    // The switch is recorded as the number received, not reduced to 0 or 1, so a caller passing 2
    // would show up as 2.
    standin_record("gpu_ws_set_auto_ui_squash", std::to_string(on));
    __real_gpu_ws_set_auto_ui_squash(on);
}

void __wrap_gpu_ws_set_auto_ui_in_place(int on)
{
    standin_record("gpu_ws_set_auto_ui_in_place", std::to_string(on));
    __real_gpu_ws_set_auto_ui_in_place(on);
}

void __wrap_gpu_ws_set_auto_ui_proportional(int on)
{
    standin_record("gpu_ws_set_auto_ui_proportional", std::to_string(on));
    __real_gpu_ws_set_auto_ui_proportional(on);
}

// The record is written whether or not the value changes anything, so repeated calls appear as
// repeated entries.
void __wrap_gpu_ws_set_nw_hud_corners(int on)
{
    standin_record("gpu_ws_set_nw_hud_corners", std::to_string(on));
    __real_gpu_ws_set_nw_hud_corners(on);
}

void __wrap_gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi)
{
    // Both bounds are recorded in hex and passed on as they came; nothing here checks that lo is
    // below hi.
    standin_record("gpu_ws_set_nw_left_hud_packet_range", standin_join({standin_hex(lo), standin_hex(hi)}));
    __real_gpu_ws_set_nw_left_hud_packet_range(lo, hi);
}

void __wrap_gpu_ws_set_clear_reveal(int on)
{
    standin_record("gpu_ws_set_clear_reveal", std::to_string(on));
    __real_gpu_ws_set_clear_reveal(on);
}

void __wrap_gpu_ws_set_full_2d(int on)
{
    standin_record("gpu_ws_set_full_2d", std::to_string(on));
    __real_gpu_ws_set_full_2d(on);
}

void __wrap_gpu_ws_set_gte_game_mode(int on)
{
    standin_record("gpu_ws_set_gte_game_mode", std::to_string(on));
    __real_gpu_ws_set_gte_game_mode(on);
}

void __wrap_gpu_ws_set_nw_textured_edges(int on, int percent)
{
    // The percentage is recorded even when the switch is off, so a test sees the full call.
    standin_record("gpu_ws_set_nw_textured_edges", standin_join({std::to_string(on), std::to_string(percent)}));
    __real_gpu_ws_set_nw_textured_edges(on, percent);
}

void __wrap_gpu_ws_set_netplay_local_viewport(int on, int slot)
{
    // The slot follows the switch as a separate piece, so 1 and 0 cannot be confused with a single
    // 10.
    standin_record("gpu_ws_set_netplay_local_viewport", standin_join({std::to_string(on), std::to_string(slot)}));
    __real_gpu_ws_set_netplay_local_viewport(on, slot);
}
}
