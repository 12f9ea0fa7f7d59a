// The host's save-state and replay panel: a modal loop on the emulation thread that reads SDL's
// events and player 1's pad, acts on the selected slot, keeps presenting the held frame and sleeps
// 8 ms a pass, so the guest does not advance while the panel is open.
#include "host/savestate_menu.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "host/game_window.h"
#include "host/host_frame.h"
#include "host/host_frame_services.h"
#include "host/host_settings.h"
#include "host/savestate_frontend.h"
#include "host/sdl_facade.h"
#include "input/host_hotkeys.h"
#include "input/host_input_needs.h"
#include "input/host_keymap.h"
#include "input/host_players.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "netplay/mod_netplay.h"
#include "netplay/psx_netplay.h"
#include "states/psx_rewind.h"
#include "states/psx_savestate_menu.h"
#include "states/replay_file.h"
#include "states/replay_session.h"
#include "states/savestate.h"
#include "ui/host_osd.h"
#include "debug/freeze_dump.h"
#include "debug/starvation_ring.h"

namespace {

constexpr int kSlots = PSX_SAVESTATE_MENU_SLOTS;
constexpr u32 kStepMs = 8;
// A held direction repeats at the first pass at least this long after the last step, which with
// the 8 ms sleep is about every 20 passes.
constexpr u64 kRepeatMs = 160;
constexpr s16 kStickThreshold = 16000;
constexpr u16 kNothingHeld = 0xFFFF;
// Masks into the active-low pad word: a cleared bit means that the button is down.
constexpr u16 kPadUp = 1u << 4, kPadRight = 1u << 5, kPadDown = 1u << 6, kPadLeft = 1u << 7;
constexpr u16 kPadL1 = 1u << 10, kPadR1 = 1u << 11, kPadTriangle = 1u << 12, kPadCircle = 1u << 13;
constexpr u16 kPadCross = 1u << 14, kPadSquare = 1u << 15;
constexpr size_t kNameBytes = REPLAY_NAME_MAX + 1;

// All of the panel's state, kept in one object so that a reset is a single assignment. The
// selected slot and the chosen list survive closing, so the panel reopens where it was left.
struct Menu {
    bool open = false;
    int slot = 0;
    bool replays = false;
    bool renaming = false;
    std::string name;       // the name being edited
    int delete_armed = -1;  // the slot awaiting a second delete press
    u32 opening_key = 0;    // the key that opened the panel, until released
    // Set on opening, so that a pad shortcut still held from opening the panel does not close it
    // at once.
    bool ignore_pad_hotkey = false;
    bool hotkey_was_held = false;
    int queued = 0;         // a step from a key press: -1 back, +1 forward
    // The pad word of the previous pass, which pad_edges compares with the new one to find fresh
    // presses.
    u16 prev_pad = kNothingHeld;
    int held_dir = 0;
    u64 last_step_ms = 0;
};

Menu m;

void notice(const char *text) { psx_savestate_menu_set_notice(text); }

// Also called when no rename is running, by close_panel and switch_lists, so it must stay harmless
// in that case.
void end_renaming()
{
    SDL_StopTextInput();
    m.renaming = false;
}

void close_panel(bool announce)
{
    end_renaming();
    m.delete_armed = -1;
    // The flag is cleared before the overlay is synchronised, because the overlay is given its
    // open state from it. A queued step is dropped so that it cannot move the selection at the
    // next opening.
    m.open = false;
    m.queued = 0;
    savestate_menu_sync_overlay();
    if (announce) host_osd_push("Save states closed", 800);
}

void select_slot(int slot)
{
    m.slot = slot;
    savestate_menu_sync_overlay();
}

void switch_lists()
{
    m.replays = !m.replays;
    m.delete_armed = -1;
    end_renaming();
    notice(nullptr);
    savestate_menu_sync_overlay();
}

// The two-step delete: the first press arms the slot, a second press on it deletes.
void delete_step()
{
    // The armed slot is remembered, not just the fact of arming. With slot 3 armed, a press on
    // slot 4 arms 4 and deletes nothing.
    if (m.delete_armed != m.slot) {
        m.delete_armed = m.slot;
        notice("Press Delete / Triangle again to delete this replay");
        return;
    }
    m.delete_armed = -1;
    notice(replay_session_delete_slot(m.slot) ? "Replay deleted" : "Could not delete replay");
    psx_savestate_menu_note_slots_changed();
}

void start_renaming()
{
    // The buffer starts zeroed and the lookup's answer is not tested, so a lookup that writes
    // nothing leaves an empty name to edit.
    char name[kNameBytes] = {};
    replay_session_slot_info(m.slot, name, sizeof name, nullptr);
    m.name = name;
    m.renaming = true;
    // SDL text input delivers the typed characters as separate events, which drain_events passes
    // to rename_text. rename_key sees only the editing keys.
    SDL_StartTextInput();
    notice(m.name.c_str());
}

void rename_key(SDL_Keycode sym)
{
    if (sym == SDLK_ESCAPE) {
        end_renaming();
        notice(nullptr);
    } else if (sym == SDLK_BACKSPACE) {
        while (!m.name.empty() && (static_cast<u8>(m.name.back()) & 0xC0) == 0x80) m.name.pop_back();
        // The loop above has dropped the UTF-8 continuation bytes, and this drops the lead byte.
        // For "é", stored as C3 A9, the loop removes A9 and this line C3, so no half character
        // remains.
        if (!m.name.empty()) m.name.pop_back();
        notice(m.name.c_str());
    } else if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER) {
        const bool renamed = replay_session_rename_slot(m.slot, m.name.c_str()) != 0;
        end_renaming();
        psx_savestate_menu_note_slots_changed();
        notice(renamed ? "Replay renamed" : "Could not rename replay");
    }
}

void rename_text(const char *text)
{
    // The limit counts bytes and keeps one for the terminator. Text that does not fit is refused
    // whole, because cutting it could split a UTF-8 character.
    if (m.name.size() + std::strlen(text) >= kNameBytes) return;
    m.name += text;
    notice(m.name.c_str());
}

// Follows the number row from left to right: 1 to 9 give slots 0 to 8, then 0, minus and equals
// give 9, 10 and 11. Any other key gives -1.
int digit_slot(SDL_Keycode sym)
{
    if (sym >= SDLK_1 && sym <= SDLK_9) return static_cast<int>(sym - SDLK_1);
    if (sym == SDLK_0) return 9;
    if (sym == SDLK_MINUS) return 10;
    if (sym == SDLK_EQUALS) return 11;
    return -1;
}

// A key of the replays list; true when it was handled there.
bool replay_key(SDL_Keycode sym)
{
    if (!m.replays) return false;
    const bool exists = replay_session_slot_exists(m.slot) != 0;
    // On an empty slot Delete and F2 are not handled here. They fall through to key_down, which
    // disarms a pending delete and otherwise ignores them unless one is the panel's hotkey.
    if (sym == SDLK_DELETE && exists) {
        delete_step();
        return true;
    }
    if (sym == SDLK_F2 && exists) {
        m.delete_armed = -1;
        start_renaming();
        return true;
    }
    if (sym == SDLK_e) {
        m.delete_armed = -1;
        savestate_menu_export_replay();
        return true;
    }
    return false;
}

void key_down(const SDL_KeyboardEvent &k)
{
    // SDL's own key repeats are dropped. A held arrow still repeats, because direction reads the
    // key state and times the steps itself.
    if (k.repeat) return;
    const SDL_Keycode sym = k.keysym.sym;
    // Renaming takes every key first; otherwise typing a name with e, l or s in it would export,
    // load or save.
    if (m.renaming) {
        rename_key(sym);
        return;
    }
    // The key that opened the panel is usually its hotkey too, so without this test a press
    // arriving before its release could close the panel again.
    if (m.opening_key && static_cast<u32>(sym) == m.opening_key) return;
    if (sym == SDLK_TAB) {
        switch_lists();
        return;
    }
    if (replay_key(sym)) return;
    // Any key that gets this far cancels a pending delete, so the two Delete presses must follow
    // each other without another command between them.
    m.delete_armed = -1;
    if (const int slot = digit_slot(sym); slot >= 0) {
        select_slot(slot);
    } else if (sym == SDLK_ESCAPE || sym == SDLK_BACKSPACE ||
               host_keymap_match_event(HOST_KEYMAP_SAVE_STATE_MENU, static_cast<u32>(sym),
                                       static_cast<u32>(k.keysym.scancode), static_cast<u32>(k.keysym.mod))) {
        close_panel(true);
    } else if (sym == SDLK_LEFT || sym == SDLK_UP) {
        // Queued instead of stepped at once: direction merges it with the held state, so one press
        // gives one step. A tap pressed and released within one pass would otherwise go unseen.
        m.queued = -1;
    } else if (sym == SDLK_RIGHT || sym == SDLK_DOWN) {
        m.queued = 1;
    } else if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER || sym == SDLK_SPACE) {
        // Shift picks the alternate action: save instead of load, or export instead of play in the
        // replays list.
        savestate_menu_submit((k.keysym.mod & KMOD_SHIFT) ? 1 : 0);
    } else if (sym == SDLK_l) {
        savestate_menu_submit(0);
    } else if (sym == SDLK_s) {
        savestate_menu_submit(1);
    }
}

void drain_events()
{
    SDL_Event e;
    // The open flag is tested before each poll, so once an event closes the panel the remaining
    // events stay in the queue.
    while (m.open && SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            host_frame_exit(0, "sdl_window_close");
            break;
        case SDL_KEYDOWN:
            key_down(e.key);
            break;
        case SDL_KEYUP:
            if (static_cast<u32>(e.key.keysym.sym) == m.opening_key) m.opening_key = 0;
            break;
        case SDL_TEXTINPUT:
            if (m.renaming) rename_text(e.text.text);
            break;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
            refresh_player_devices();
            break;
        default:
            break;
        }
    }
}

const u8 *keyboard(int *count)
{
    *count = 0;
    // Without the focus the answer is null with a count of 0, so every reader of the keys has to
    // accept null.
    return host_window_focused() ? psx_sdl_get_keyboard_state(count) : nullptr;
}

// Player 1's pad in the active-low form, from the keyboard bindings or the gamepad according to
// the assigned device. With neither at hand it reports nothing held.
u16 pad_word(const u8 *keys)
{
    const PlayerInput &p1 = g_players[0];
    if (p1.device == kPlayerDeviceKeyboard) return keys ? static_cast<u16>(psx_keybinds_pad_word(keys, 1)) : kNothingHeld;
    if (p1.gamepad) return pad_buttons_for(&p1, 1, sio_get_pad_analog(0) != 0);
    return kNothingHeld;
}

bool pressed(u16 word, u16 bit) { return (word & bit) == 0; }

void pad_hotkey()
{
    if (!g_players[0].gamepad || g_hotkey_pad_save_state_menu <= 0) return;
    const bool held = hotkey_shortcut_down(HOTKEY_SHORTCUT_SAVE_STATE_MENU, g_hotkey_pad_save_state_menu) != 0;
    // The shortcut must be seen released once before it can close the panel, and then only a fresh
    // press does so. Holding it neither closes the panel early nor toggles it repeatedly.
    if (m.ignore_pad_hotkey) {
        if (!held) m.ignore_pad_hotkey = false;
    } else if (held && !m.hotkey_was_held) {
        close_panel(true);
    }
    m.hotkey_was_held = held;
}

void pad_edges(u16 word)
{
    // Keeps the bits that were 1 and are now 0, the new presses. From 0xFFFF to 0xBFFF this gives
    // 0x4000, Cross; while Cross stays down the next pass gives 0.
    const u16 edges = static_cast<u16>(m.prev_pad & ~word);
    m.prev_pad = word;
    if (edges & (kPadL1 | kPadR1)) switch_lists();
    if (m.replays && (edges & kPadTriangle)) {
        if (replay_session_slot_exists(m.slot)) delete_step();
    }
    if (edges & kPadCross) savestate_menu_submit(0);
    // Cross may just have closed the panel, so the flag is tested again before Square and Circle.
    // Otherwise pressing both at once could load and save in the same pass.
    if (m.open && (edges & kPadSquare)) {
        if (m.replays)
            savestate_menu_export_replay();
        else
            savestate_menu_submit(1);
    }
    if (m.open && (edges & kPadCircle)) close_panel(true);
}

void step_slot(int dir)
{
    // Adding kSlots keeps the left side of the remainder from going negative: from slot 0 a step
    // back gives kSlots - 1, and from the last slot a step forward gives 0.
    m.slot = (m.slot + dir + kSlots) % kSlots;
    savestate_menu_sync_overlay();
}

void direction(u16 word, const u8 *keys, int count, u64 now)
{
    auto key = [&](int scancode) { return keys && scancode < count && keys[scancode]; };
    const s16 x = g_players[0].gamepad ? psx_sdl_get_gamepad_axis(g_players[0].gamepad, 0) : 0;
    const bool back = pressed(word, kPadUp) || pressed(word, kPadLeft) || key(SDL_SCANCODE_UP) ||
                      key(SDL_SCANCODE_LEFT) || x < -kStickThreshold || m.queued < 0;
    const bool forward = pressed(word, kPadRight) || pressed(word, kPadDown) || key(SDL_SCANCODE_RIGHT) ||
                         key(SDL_SCANCODE_DOWN) || x > kStickThreshold || m.queued > 0;
    m.queued = 0;
    // Back wins when both directions are held.
    const int dir = back ? -1 : forward ? 1 : 0;
    if (dir == 0) {
        // Letting go forgets the direction, so the next press steps at once without waiting for
        // the repeat time.
        m.held_dir = 0;
    } else if (dir != m.held_dir) {
        // A new or reversed direction steps immediately and restarts the timer. A press at 1000 ms
        // steps then, and again at the first pass from 1160 ms on.
        m.held_dir = dir;
        m.last_step_ms = now;
        step_slot(dir);
    } else if (now - m.last_step_ms >= kRepeatMs) {
        m.last_step_ms = now;
        step_slot(dir);
    }
}

void pass_input()
{
    int count = 0;
    const u8 *keys = keyboard(&count);
    const u16 word = pad_word(keys);
    pad_edges(word);
    // Each stage can close the panel, so the later ones run only while it is still open.
    if (m.open) pad_hotkey();
    if (m.open) direction(word, keys, count, psx_sdl_get_ticks());
}

} // namespace

extern "C" {

int savestate_menu_open(void) { return m.open ? 1 : 0; }
int savestate_menu_slot(void) { return m.slot; }
int savestate_menu_replays(void) { return m.replays ? 1 : 0; }

void savestate_menu_sync_overlay(void)
{
    const char *unavailable = "";
    // A blocked title takes precedence over the netplay message. The whole state is handed over
    // each time, so callers can synchronise after any change.
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported())
        unavailable = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    else if (psx_netplay_active() && !psx_netplay_is_host())
        unavailable = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
    psx_savestate_menu_set_unavailable(unavailable);
    psx_savestate_menu_set_state(m.open ? 1 : 0, m.slot);
    psx_savestate_menu_set_replays(m.replays ? 1 : 0);
}

void savestate_menu_toggle(u32 keycode)
{
    // Tested before anything else, so a replay in progress also refuses the closing toggle.
    // Opening only sets the state here; the modal loop is savestate_menu_host_pause_loop.
    if (replay_session_state() != REPLAY_STATE_IDLE) {
        host_osd_push("Save states are off while a replay records or plays", 1500);
        return;
    }
    psx_local_mouse_reset();
    if (psx_rewind_is_open()) return;
    if (m.open) {
        close_panel(true);
        return;
    }
    m.open = true;
    m.opening_key = keycode;
    m.ignore_pad_hotkey = true;
    savestate_menu_sync_overlay();
}

void savestate_menu_close(void) { close_panel(true); }

void savestate_menu_export_replay(void)
{
    char path[REPLAY_PATH_MAX];
    notice(replay_session_export_slot(m.slot, path, sizeof path) ? "Replay exported to the saves/replays folder"
                                                                  : "Could not export replay");
}

void savestate_menu_submit(int alternate)
{
    if (m.replays) {
        if (alternate) {
            savestate_menu_export_replay();
        } else if (!replay_session_play_slot(m.slot)) {
            // A replay that fails to start leaves the panel open with the notice, so that another
            // slot can be tried. Export keeps it open too.
            notice("Replay could not start; see its reported error");
        } else {
            close_panel(false);
        }
        return;
    }
    // The panel closes only when the request was accepted, and without its own message, which
    // would compete with the line that reports the outcome. A refusal leaves it open.
    if (savestate_submit_slot(m.slot, alternate ? 1 : 0) && m.open) close_panel(false);
}

void savestate_menu_host_pause_loop(void)
{
    host_pause_stop_rumble();
    psx_local_mouse_begin(sdl_window, 0);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    int count = 0;
    // Starts from the buttons held right now, so one that was already down when the panel opened,
    // such as Cross, is not taken for a fresh press.
    m.prev_pad = pad_word(keyboard(&count));
    m.held_dir = 0;
    m.hotkey_was_held = false;
    while (m.open) {
        // Events come before the polled input, so a step queued by a key press is used in the same
        // pass.
        drain_events();
        if (m.open) pass_input();
        if (!m.open) break;
        psx_rewind_present_tick(static_cast<u32>(psx_sdl_get_ticks()));
        host_pause_present_held();
        // The guest makes no progress in this loop, so the watchdog is fed on every pass, while
        // the freeze heartbeat is paused for the loop's whole length.
        starvation_watchdog_heartbeat();
        SDL_Delay(kStepMs);
    }
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    // Runs however the panel was closed, so that the button that dismissed it is guarded as well,
    // even when nothing was loaded.
    savestate_input_guard_start();
}

void savestate_menu_reset_for_tests(void) { m = Menu{}; }

} // extern "C"
