// The link wraps the native-wide switches, the automatic UI squash and the local-viewport switch of
// the widescreen layer, and the OpenGL renderer's wide-fast switch (tests/host/CMakeLists.txt):
// each call is recorded with its arguments, in order with the other start-up calls, and then
// handed to the real setter.
#include <string>

#include "geometry/widescreen.h"
#include "platform/standin_calls.h"

extern "C" {

void __real_gpu_ws_set_full_2d(int on);
void __real_gpu_ws_set_gte_game_mode(int on);
void __real_gpu_ws_set_nw_textured_edges(int on, int percent);
void __real_gpu_ws_set_netplay_local_viewport(int on, int slot);
void __real_gpu_ws_set_auto_ui_squash(int on);
int __real_gl_renderer_set_wide_fast(int on);

int __wrap_gl_renderer_set_wide_fast(int on)
{
    standin_record("gl_renderer_set_wide_fast", std::to_string(on));
    return __real_gl_renderer_set_wide_fast(on);
}

void __wrap_gpu_ws_set_auto_ui_squash(int on)
{
    standin_record("gpu_ws_set_auto_ui_squash", std::to_string(on));
    __real_gpu_ws_set_auto_ui_squash(on);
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
    standin_record("gpu_ws_set_nw_textured_edges", standin_join({std::to_string(on), std::to_string(percent)}));
    __real_gpu_ws_set_nw_textured_edges(on, percent);
}

void __wrap_gpu_ws_set_netplay_local_viewport(int on, int slot)
{
    standin_record("gpu_ws_set_netplay_local_viewport", standin_join({std::to_string(on), std::to_string(slot)}));
    __real_gpu_ws_set_netplay_local_viewport(on, slot);
}
}
