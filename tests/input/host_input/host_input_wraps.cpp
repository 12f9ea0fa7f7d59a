#include "host_input_wraps.h"

#include "host/sdl_facade.h"

namespace host_input_test {

Neighbours &neighbours()
{
    static Neighbours n;
    return n;
}

void reset_neighbours()
{
    neighbours() = Neighbours{};
}

} // namespace host_input_test

using host_input_test::neighbours;

extern "C" {

const u8 *__real_psx_sdl_get_keyboard_state(int *numkeys);

u32 __wrap_psx_sdl_get_mouse_button_state(void)
{
    return neighbours().mouse_buttons;
}

const u8 *__wrap_psx_sdl_get_keyboard_state(int *numkeys)
{
    if (!neighbours().keyboard_wrapped) return __real_psx_sdl_get_keyboard_state(numkeys);
    if (numkeys) *numkeys = 512;
    return neighbours().keys.data();
}

void __wrap_host_osd_push(const char *text, u32 milliseconds)
{
    neighbours().osd.push_back({text ? text : "", milliseconds});
}

int __wrap_replay_session_state(void) { return neighbours().replay_state; }
int __wrap_input_route_session_preserves_ports_on_refresh(void) { return neighbours().route_preserves_ports; }
int __wrap_input_route_session_recording(void) { return neighbours().route_recording; }
int __wrap_savestate_menu_open(void) { return neighbours().savestate_menu; }
int __wrap_psx_rewind_is_open(void) { return neighbours().rewind_open; }
int __wrap_psx_runtime_menu_is_open(void) { return neighbours().runtime_menu; }
int __wrap_savestate_input_guard_active(void) { return neighbours().savestate_guard; }
int __wrap_psx_netplay_active(void) { return neighbours().netplay; }
int __wrap_psx_selfcheck_input_locked(void) { return neighbours().selfcheck_locked; }
int __wrap_sio_pad_on_multitap(int port) { return port >= 0 && port < 2 ? neighbours().on_multitap : 0; }

int __wrap_mod_controller_source_present(int index)
{
    return index >= 0 && index < 2 ? neighbours().source_present[index] : 0;
}

int __wrap_mod_pad_transform_initial_type(int index)
{
    return index >= 0 && index < 2 ? neighbours().transform_type[index] : -1;
}

} // extern "C"
