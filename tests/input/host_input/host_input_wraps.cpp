/*
 * These functions stand in for the parts of the program that host input calls. The linker
 * redirects each wrapped name to its __wrap_ version here, and a __real_ name still reaches the
 * function behind it. All of them share one Neighbours object: a test sets its fields, runs host
 * input, and then reads the recorded messages, calls, rumble requests and wheel commands. Most
 * answers are plain field reads, so a recorded action does not change a related flag by itself.
 */
#include "host_input_wraps.h"

#include "host/sdl_facade.h"
#include "input/host_input_needs.h"
#include "input/psx_jogcon_ffb_sdl.h"

#include <SDL2/SDL.h>

namespace host_input_test {

Neighbours &neighbours()
{
    // Created on first use, so code that runs during static initialisation can't reach it too
    // early.
    static Neighbours n;
    return n;
}

void reset_neighbours()
{
    // Assigning a fresh object restores the header's defaults, including those of -1, and empties
    // the lists while the object keeps its address.
    neighbours() = Neighbours{};
}

} // namespace host_input_test

using host_input_test::neighbours;

void host_input_note_call(const std::string &call) { neighbours().calls.push_back(call); }

extern "C" {

const u8 *__real_psx_sdl_get_keyboard_state(int *numkeys);

u32 __wrap_psx_sdl_get_mouse_button_state(void)
{
    return neighbours().mouse_buttons;
}

const u8 *__wrap_psx_sdl_get_keyboard_state(int *numkeys)
{
    // SDL's own keyboard state is used until a test opts in, so tests that don't fake keys are
    // unaffected.
    if (!neighbours().keyboard_wrapped) return __real_psx_sdl_get_keyboard_state(numkeys);
    // Must match the size of the keys array, because callers may index up to this count.
    if (numkeys) *numkeys = 512;
    return neighbours().keys.data();
}

void __wrap_host_osd_push(const char *text, int milliseconds)
{
    // A null text is stored as an empty string, since std::string can't be built from a null
    // pointer.
    neighbours().osd.push_back({text ? text : "", static_cast<u32>(milliseconds)});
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
// Both ports share one flag, and a port outside 0..1 answers 0.
int __wrap_sio_pad_on_multitap(int port) { return port >= 0 && port < 2 ? neighbours().on_multitap : 0; }

int __wrap_mod_controller_source_present(int index)
{
    return index >= 0 && index < 2 ? neighbours().source_present[index] : 0;
}

int __wrap_mod_pad_transform_initial_type(int index)
{
    // An index outside the two slots gets -1, the same value as a slot left at its default.
    return index >= 0 && index < 2 ? neighbours().transform_type[index] : -1;
}

int __wrap_psx_sdl_window_has_input_focus(SDL_Window *) { return neighbours().focused; }

u32 __wrap_psx_sdl_get_mouse_state(float *x, float *y)
{
    if (x) *x = neighbours().mouse_x;
    if (y) *y = neighbours().mouse_y;
    return neighbours().mouse_buttons;
}

u32 __wrap_psx_sdl_get_relative_mouse_state(float *dx, float *dy)
{
    if (dx) *dx = neighbours().mouse_dx;
    if (dy) *dy = neighbours().mouse_dy;
    return neighbours().mouse_buttons;
}

int __wrap_psx_sdl_set_window_relative_mouse_mode(SDL_Window *, int enabled)
{
    // Just switching on can be refused. A refusal is noted but leaves relative_mode as it was, so
    // the field holds the last accepted setting.
    if (enabled && neighbours().relative_mode_fails) {
        host_input_note_call("relative_mouse_mode refused");
        return 0;
    }
    neighbours().relative_mode = enabled;
    host_input_note_call(std::string("relative_mouse_mode ") + (enabled ? "on" : "off"));
    return 1;
}

void __wrap_gpu_get_crtc_debug(u32 *x1, u32 *x2, s32 *y1, u32 *y2, s32 *hres1, s32 *hres2)
{
    // The fields run horizontal start and end, then vertical start and end. The vertical start is
    // the one signed output, hence its cast.
    const auto &c = neighbours().crtc;
    *x1 = c[0];
    *x2 = c[1];
    *y1 = static_cast<s32>(c[2]);
    *y2 = c[3];
    *hres1 = *hres2 = 0;
}

int __wrap_gpu_video_standard_is_pal(void) { return neighbours().pal; }
int __wrap_replay_session_owns_p1(void) { return neighbours().replay_owns_p1; }
void __wrap_apply_replay_p1_to_sio(void) { host_input_note_call("replay"); }

int __wrap_psx_selfcheck_mash_override(u16 *word)
{
    // Noted before the check, so the question shows in the call order even when there is no mash
    // word. In that case the caller's word stays untouched.
    host_input_note_call("mash?");
    if (neighbours().mash < 0) return 0;
    *word = static_cast<u16>(neighbours().mash);
    return 1;
}

void __wrap_psx_local_mouse_reset(void) { host_input_note_call("local_mouse_reset"); }
int __wrap_psx_host_ui_capture_active(void) { return neighbours().ui_capture; }
int __wrap_psx_runtime_menu_open(void)
{
    host_input_note_call("runtime_menu_open");
    // Opening does not set runtime_menu, so a test that needs the menu to count as open must set
    // that field too.
    return neighbours().runtime_menu_opens;
}
int __wrap_psx_disc_tray_cycle(int disc, int origin)
{
    // The arguments become part of the text: disc 0 with origin 2 is recorded as "disc_tray_cycle
    // 0 2".
    host_input_note_call("disc_tray_cycle " + std::to_string(disc) + " " + std::to_string(origin));
    return neighbours().disc_tray_result;
}
int __wrap_savestate_submit_slot(int slot, int save)
{
    host_input_note_call("submit_slot " + std::to_string(slot) + " " + std::to_string(save));
    return 1;
}
void __wrap_savestate_menu_toggle(u32) { host_input_note_call("savestate_menu_toggle"); }
void __wrap_psx_rewind_toggle(void) { host_input_note_call("rewind_toggle"); }
int __wrap_replay_session_toggle_record(void)
{
    host_input_note_call("replay_record");
    return 1;
}
int __wrap_host_volume_adjust(int step)
{
    host_input_note_call("volume " + std::to_string(step));
    // The answer is 100 whatever the step, so tests compare the recorded steps and not a resulting
    // volume.
    return 100;
}
void __wrap_netplay_soft_exit(const char *reason) { host_input_note_call(std::string("soft_exit ") + reason); }
// Records the request and returns, so the process keeps running after this call.
void __wrap_shutdown_runtime(void) { host_input_note_call("shutdown_runtime"); }
void __wrap_gl_renderer_set_scanlines(int on, float) { host_input_note_call("scanlines " + std::to_string(on)); }

int __real_psx_sdl_rumble_gamepad(SDL_GameController *gamepad, u16 low, u16 high, u32 ms);
int __wrap_psx_sdl_rumble_gamepad(SDL_GameController *gamepad, u16 low, u16 high, u32 ms)
{
    // Recorded before it is passed on, so the request is kept even if the real call fails.
    neighbours().rumble_calls.push_back({low, high, ms});
    return __real_psx_sdl_rumble_gamepad(gamepad, low, high, ms);
}

// The fake wheel: no SDL haptic device exists here, so the slot's record points at the neighbours
// and the backend writes what it was asked to play.
int __wrap_psx_jogcon_haptic_open(PsxJogconHaptic *haptic, SDL_Joystick *)
{
    // Counted before the outcome is known, so failed attempts are included.
    ++neighbours().haptic_opens;
    *haptic = PsxJogconHaptic{nullptr, -1, -1};
    if (!neighbours().wheel_constant && !neighbours().wheel_spring) return 0;
    // The pointer just marks the record as open. It is no real haptic device and must not reach an
    // SDL haptic function, so the close and backend wraps below have to stay in place with it.
    haptic->device = reinterpret_cast<SDL_Haptic *>(&neighbours());
    // The ids 0 and 1 keep the two effects apart, and -1 means the wheel lacks that effect.
    haptic->constant_effect = neighbours().wheel_constant ? 0 : -1;
    haptic->spring_effect = neighbours().wheel_spring ? 1 : -1;
    return 1;
}

void __wrap_psx_jogcon_haptic_close(PsxJogconHaptic *haptic)
{
    // Nothing is freed, because the device pointer refers to the shared Neighbours object.
    if (haptic) *haptic = PsxJogconHaptic{nullptr, -1, -1};
}

// The context is ignored and the levels go to the shared list: constant 10, spring 0 and 50 ms
// become "play 10 0 50".
static void fake_ffb_play(void *, PsxJogconFfb levels, u32 ms)
{
    neighbours().ffb.push_back("play " + std::to_string(levels.constant) + " " + std::to_string(levels.spring) + " " +
                               std::to_string(ms));
}

static void fake_ffb_stop(void *) { neighbours().ffb.push_back("stop"); }

void __wrap_psx_jogcon_haptic_backend(PsxJogconFfbBackend *out, PsxJogconHaptic *haptic)
{
    *out = PsxJogconFfbBackend{haptic, fake_ffb_play, fake_ffb_stop};
}

} // extern "C"
