// The local mouse policy bound to SDL: the game window, SDL's events and tick clock, relative
// mouse mode, player 1's keyboard bindings and the on-screen notices. SDL2 stamps events with the
// low 32 bits of its millisecond tick count, so event times are widened against the current tick
// before both become nanoseconds.
#include "input/local_mouse_sdl.h"

#include "host/sdl_facade.h"
#include "input/local_mouse_policy.h"
#include "input/psx_keybinds.h"
#include "ui/host_osd.h"

namespace {

// Each entry point that steps the policy first goes through update_now, which reads the tick clock
// and hands the policy a fresh host view, then passes on the translated input with that same time.
// The pad part of the view is stored in s_pad_view between pad calls, while the live flag, focus
// and hold conflict are worked out anew each time. Buttons and keys take one path, glue_control,
// which weighs the policy's answer against player 1's suppressed bindings. Once per frame
// psx_local_mouse_begin also polls the real button state, making up for releases that never
// arrived as events.
constexpr u64 kNsPerMs = 1'000'000;
constexpr u32 kNoticeMs = 2000;
constexpr int kScancodeEscape = 41;
constexpr int kScancodeLeftAlt = 226;
constexpr int kMouseButtonCodes = 512; // binding code of mouse button n: 512 + n

SDL_Window *s_window;
int s_live;
psx::LocalMouseHost s_pad_view; // what the pad chain last told us of player 1's pad

// SDL scancodes stay below 512, so mouse and key codes cannot collide: the right button gives 512
// + 3 = 515, left Alt gives 226.
int binding_code(int control)
{
    if (control == psx::kMouseEscape) return kScancodeEscape;
    if (control == psx::kMouseLeftAlt) return kScancodeLeftAlt;
    return kMouseButtonCodes + control;
}

// Without a window, letting go always works and capturing never does.
int host_capture(void *, int on)
{
    if (!s_window) return on ? 0 : 1;
    return psx_sdl_set_window_relative_mouse_mode(s_window, on);
}

void host_suppress(void *, int control) { psx_keybinds_suppress_control(1, binding_code(control)); }
void host_notice(void *, const char *text) { host_osd_push(text, kNoticeMs); }

psx::LocalMousePolicy s_policy({nullptr, host_capture, host_suppress, host_notice});

// Here now is in milliseconds. The stamp borrows the high half of now; if that lands in the
// future, the stamp predates the last 32-bit wrap and one period is taken off. With now
// 0x100000005 and stamp 0xFFFFFFF0, the first guess 0x1FFFFFFF0 becomes 0xFFFFFFF0, 21 ms ago.
// Before the first wrap nothing is subtracted, since that would underflow.
u64 event_ns(u32 stamp, u64 now)
{
    u64 ms = (now & ~0xFFFFFFFFull) | stamp;
    if (ms > now && ms >= (1ull << 32)) ms -= 1ull << 32;
    return ms * kNsPerMs;
}

bool window_focused()
{
    if (!s_window || !psx_sdl_window_has_input_focus(s_window)) return false;
    return (SDL_GetWindowFlags(s_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

bool bound_to_p1(int code)
{
    for (int i = 0; i < PSX_KEYBINDS_BUTTONS; ++i) {
        if (psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code) return true;
    }
    return false;
}

u64 update_now()
{
    const u64 now = psx_sdl_get_ticks() * kNsPerMs;
    psx::LocalMouseHost host = s_pad_view;
    host.live = s_live ? 1 : 0;
    host.focused = window_focused() ? 1 : 0;
    const int hold = s_policy.hold_control();
    // The test of hold comes first because 0 means no hold control, and binding_code would turn it
    // into the meaningless code 512.
    host.hold_conflict = hold && bound_to_p1(binding_code(hold)) ? 1 : 0;
    s_policy.update(host, now);
    return now;
}

// Player 1's binding of a control the policy suppressed is let go on the control's release; the
// event stays ours while the binding was suppressed.
bool glue_control(int control, bool down, bool repeat, u64 event_time, u64 now)
{
    const int code = binding_code(control);
    // Read before the release below and before the policy runs, as either may change it; the
    // release that ends a suppression must still count as consumed.
    const bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
    if (!down && suppressed) psx_keybinds_release_control(1, code);
    const bool consumed = s_policy.control(control, down, repeat, event_time, now);
    return consumed || suppressed;
}

// Expects a non-zero hold control; anything but the right button is taken as left Alt. The key
// array is indexed only when it reaches past scancode 226.
bool hold_held_now(int hold)
{
    if (hold == psx::kMouseRight) return (psx_sdl_get_mouse_button_state() & SDL_BUTTON_RMASK) != 0;
    int count = 0;
    const u8 *keys = psx_sdl_get_keyboard_state(&count);
    return keys && count > kScancodeLeftAlt && keys[kScancodeLeftAlt];
}

bool from_bound_window(Uint32 window_id) { return s_window && window_id == SDL_GetWindowID(s_window); }

bool window_lost(const SDL_WindowEvent &e)
{
    if (!from_bound_window(e.windowID)) return false;
    return e.event == SDL_WINDOWEVENT_HIDDEN || e.event == SDL_WINDOWEVENT_MINIMIZED ||
           e.event == SDL_WINDOWEVENT_FOCUS_LOST;
}

bool wheel_event(const SDL_MouseWheelEvent &e, u64 now)
{
    if (!from_bound_window(e.windowID)) return false;
    double x = e.preciseX, y = e.preciseY;
    // A flipped wheel reports both axes with reversed sign, so negating them gives the policy one
    // direction convention.
    if (e.direction == SDL_MOUSEWHEEL_FLIPPED) {
        x = -x;
        y = -y;
    }
    return s_policy.wheel(event_ns(e.timestamp, now / kNsPerMs), now, x, y);
}

bool button_event(const SDL_MouseButtonEvent &e, u64 now)
{
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    if (e.button < 1 || e.button > 5 || e.which == SDL_TOUCH_MOUSEID) return false;
    // Only presses must come from the game window. A release is accepted from elsewhere, so a
    // button let go over another window does not stay held.
    if (down && !from_bound_window(e.windowID)) return false;
    return glue_control(e.button, down, false, event_ns(e.timestamp, now / kNsPerMs), now);
}

bool key_event(const SDL_KeyboardEvent &e, u64 now)
{
    const int scancode = e.keysym.scancode;
    if ((scancode != kScancodeEscape && scancode != kScancodeLeftAlt) || !from_bound_window(e.windowID)) return false;
    const int control = scancode == kScancodeEscape ? psx::kMouseEscape : psx::kMouseLeftAlt;
    return glue_control(control, e.type == SDL_KEYDOWN, e.repeat != 0, event_ns(e.timestamp, now / kNsPerMs), now);
}

// Without a policy a suppressed binding still keeps its button or key from player 1 until released.
bool suppressed_event(const SDL_Event &e)
{
    int code = 0;
    bool up = false;
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        code = kMouseButtonCodes + e.button.button;
        up = e.type == SDL_MOUSEBUTTONUP;
    } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        code = e.key.keysym.scancode;
        up = e.type == SDL_KEYUP;
    }
    // Code 0 covers other event types and unknown keys, which pass through.
    if (!code || !psx_keybinds_control_suppressed(1, code)) return false;
    if (up) psx_keybinds_release_control(1, code);
    return true;
}

} // namespace

int psx_mod_set_local_mouse_policy(const ZIDOviMousePolicy *policy) { return s_policy.install(policy) ? 1 : 0; }

int psx_mod_set_local_mouse_persistent_capture(u32 on) { return s_policy.persistent_capture(on) ? 1 : 0; }

int psx_mod_set_local_mouse_capture_across_transitions(u32 on)
{
    return s_policy.capture_across_transitions(on) ? 1 : 0;
}

void psx_local_mouse_reset(void)
{
    if (s_policy.installed()) s_policy.reset();
    // Marks the pad view invalid until the next psx_local_mouse_pad call fills it again.
    s_pad_view.pad_valid = s_pad_view.pad_analog = 0;
}

void psx_local_mouse_clear(void)
{
    // Runs while s_window is still set, so a capture callback made during the clear can reach the
    // window.
    s_policy.clear();
    s_window = nullptr;
    s_live = 0;
    s_pad_view = psx::LocalMouseHost{};
}

int psx_local_mouse_installed(void) { return s_policy.installed() ? 1 : 0; }

void psx_local_mouse_begin(SDL_Window *window, int live)
{
    if (!s_policy.installed()) return;
    if (window != s_window) {
        // The reset precedes the new pointer so that letting go of the mouse applies to the old
        // window.
        s_policy.reset();
        s_window = window;
    }
    s_live = live;
    const u64 now = update_now();
    if (s_policy.host().focused) s_policy.sync_left((psx_sdl_get_mouse_button_state() & SDL_BUTTON_LMASK) != 0, now);
    const int hold = s_policy.hold_control();
    // Only a release is made up here, stamped with the current time; a hold control found down is
    // left to its own press event.
    if (hold && !hold_held_now(hold)) glue_control(hold, false, false, now, now);
}

int psx_local_mouse_event(const SDL_Event *event)
{
    if (!event) return 0;
    if (!s_policy.installed()) return suppressed_event(*event) ? 1 : 0;
    const u64 now = update_now();
    switch (event->type) {
    case SDL_WINDOWEVENT:
        // Losing focus, hiding or minimising resets the policy, yet the event is reported as not
        // consumed, as is motion, so other handlers still see it.
        if (window_lost(event->window)) s_policy.reset();
        return 0;
    case SDL_MOUSEMOTION:
        if (from_bound_window(event->motion.windowID) && event->motion.which != SDL_TOUCH_MOUSEID)
            s_policy.motion(event_ns(event->motion.timestamp, now / kNsPerMs), now, event->motion.xrel,
                            event->motion.yrel);
        return 0;
    case SDL_MOUSEWHEEL:
        return wheel_event(event->wheel, now) ? 1 : 0;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return button_event(event->button, now) ? 1 : 0;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return key_event(event->key, now) ? 1 : 0;
    default:
        return 0;
    }
}

void psx_local_mouse_pad(int valid, int analog, u16 buttons, u8 *right_x, u8 *right_y)
{
    if (!s_policy.installed()) return;
    s_pad_view.pad_valid = valid ? 1 : 0;
    s_pad_view.pad_analog = analog ? 1 : 0;
    s_pad_view.pad_word = buttons;
    // Taken before sample may overwrite the stick, so it reflects the pad's own input. 0x80 is the
    // centre, and a null axis counts as unused.
    s_pad_view.right_stick_in_use = (right_x && *right_x != 0x80) || (right_y && *right_y != 0x80) ? 1 : 0;
    // Buttons are active-low: 0xFFF7 has bit 3 clear, so Start is pressed.
    s_pad_view.start_pressed = (buttons & 0x0008) == 0 ? 1 : 0;
    // The fields above must be stored first, because update_now copies s_pad_view into the view
    // the policy then samples with.
    const u64 now = update_now();
    s_policy.sample(now, right_x, right_y);
}
