// The host's face of save states: the slot hotkeys become requests, every outcome becomes an OSD
// line, a load hides the input that chose it from the game for a moment and has the host redo the
// work that depends on the machine state (movie matching, presentation, pacing, audio, the 24-bit
// cut-over and both renderers' copies of VRAM).
#include "host/savestate_frontend.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/post_load_probe.h"
#include "disc/cdrom.h"
#include "gl/gpu_gl_renderer.h"
#include "gpu/gpu_display.h"
#include "host/dynres.h"
#include "host/host_frame.h"
#include "host/host_frame_dispatch.h"
#include "host/present_cadence.h"
#include "host/sdl_facade.h"
#include "host/session_services.h"
#include "host/smooth_60fps.h"
#include "input/host_input_needs.h"
#include "input/host_players.h"
#include "input/local_mouse_sdl.h"
#include "input/psx_keybinds.h"
#include "media/audio_output.h"
#include "media/mdec.h"
#include "netplay/mod_netplay.h"
#include "netplay/psx_netplay.h"
#include "passes/render_pass_projection.h"
#include "states/psx_rewind.h"
#include "states/savestate.h"
#include "ui/host_osd.h"
#include "vulkan/gpu_vk_renderer.h"

extern "C" {
// Both are deadlines on the psx_sdl_get_ticks clock, set together by savestate_input_guard_start
// and put back to 0 together when savestate_input_guard_active finds nothing held. Change them as
// a pair, since a lone zero would leave half a guard behind.
u64 g_savestate_input_guard_min_until = 0;
u64 g_savestate_input_guard_max_until = 0;
u32 s_fmv_timeline_epoch = 0;
}

namespace {

constexpr u32 kNotifyMs = 2000;
constexpr u32 kRefusedMs = 3000;
constexpr u32 kUnavailableMs = 1800;
constexpr u32 kHostOnlyMs = 1500;
constexpr u32 kEmptySlotMs = 1200;
constexpr u64 kGuardMinMs = 90;
constexpr u64 kGuardMaxMs = 700;
constexpr double kLoadStallExcuseSeconds = 2.0;
constexpr u32 kRecentMovieFrames = 8;
// Pad words are active low: a set bit is a released button, so 0xFFFF means that no button is
// down.
constexpr u16 kNothingHeld = 0xFFFF;

// PSX_POST_LOAD_PROBE: -1 not read, 0 off, 1 on.
int s_post_load_probe_mode = -1;

void osd(const char *text, u32 ms) { host_osd_push(text, ms); }

// "Saved slot 3" and friends; the quick slot has words of its own. A failure says why when the
// save states know, so that the player can do something about it.
void notify_text(char *out, size_t size, int is_load, int slot, int ok)
{
    // Slots count from 0 inside the program and from 1 on screen, so saving slot 2 reads "Saved
    // slot 3". The quick slot is tested first because its constant must not reach the numbered
    // wording.
    if (slot == SAVESTATE_QUICK_SLOT) {
        const char *text = is_load ? (ok ? "Quick loaded" : "Quick load failed") : (ok ? "Quick saved" : "Quick save failed");
        std::snprintf(out, size, "%s", text);
    } else {
        const char *format = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d") : (ok ? "Saved slot %d" : "Save failed slot %d");
        std::snprintf(out, size, format, slot + 1);
    }
    const char *reason = savestate_failure_reason();
    const size_t used = std::strlen(out);
    // The reason goes onto the end of the text in what room is left. When the text was cut to fit,
    // the reason is cut with it instead of running past the buffer.
    if (!ok && reason[0] && used < size) std::snprintf(out + used, size - used, ": %s", reason);
}

// The probe's variable counts when it begins with '1'; anything else switches it off for the process.
void arm_post_load_probe()
{
    // The environment is read once and the answer kept, so a later change of the variable has no
    // effect until the mode returns to -1.
    if (s_post_load_probe_mode < 0) {
        const char *v = std::getenv("PSX_POST_LOAD_PROBE");
        s_post_load_probe_mode = v && v[0] == '1' ? 1 : 0;
    }
    if (s_post_load_probe_mode == 1)
        post_load_probe_arm();
    else
        post_load_probe_disarm();
}

// Both renderers are told whichever one is presenting. The OpenGL present is invalidated last,
// after the VRAM copies have been restaged.
void restage_renderers()
{
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

// A movie is on screen or about to be: 24-bit display, the MDEC busy lately, a stream pending or
// XA audio playing.
bool movie_context()
{
    return gpu_display_is_depth24() || mdec_recently_active(kRecentMovieFrames) || cdrom_fmv_stream_pending() ||
           cdrom_xa_stream_active();
}

// Outside netplay the request goes straight to the save states. In netplay the host's request goes
// through the session, and a guest gets a message and 0, so its machine alone is never saved or
// loaded.
int request_save(int slot)
{
    if (!psx_netplay_active()) return savestate_request_save(slot);
    if (psx_netplay_is_host()) return psx_netplay_request_save(slot);
    osd("Save states are host-only in netplay", kHostOnlyMs);
    return 0;
}

int request_load(int slot)
{
    if (!psx_netplay_active()) return savestate_request_load(slot);
    if (psx_netplay_is_host()) return psx_netplay_request_load(slot);
    osd("Save states are host-only in netplay", kHostOnlyMs);
    return 0;
}

bool guarded_key_held(const u8 *keys, int count)
{
    static const int kGuardedKeys[] = {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE, SDL_SCANCODE_L};
    // The index is checked against the length of SDL's array before it is read. These fixed keys
    // are watched in addition to the pad bindings, because Enter, Space or L can choose a load
    // without being bound to a pad button.
    for (const int key : kGuardedKeys)
        if (key < count && keys[key]) return true;
    // The mask keeps the low 16 bits, where any cleared bit is a held button: 0xBFFF differs from
    // 0xFFFF, so bit 14 counts as held.
    return (psx_keybinds_pad_word(keys, 1) & kNothingHeld) != kNothingHeld;
}

bool gamepad_button_held(SDL_GameController *gamepad)
{
    for (int button = 0; button < PSX_GAMEPAD_BUTTON_COUNT; ++button)
        if (psx_sdl_get_gamepad_button(gamepad, button)) return true;
    return false;
}

// The player's handle when a player slot has the gamepad open already.
SDL_GameController *open_handle(SDL_JoystickID id)
{
    for (const PlayerInput &player : g_players)
        if (player.gamepad && player.instance == id) return player.gamepad;
    return nullptr;
}

// Looks at every connected gamepad, not just those assigned to players, and stops at the first
// held button. A null device list counts as nothing held.
bool any_gamepad_button_held()
{
    int count = 0;
    SDL_JoystickID *ids = psx_sdl_get_joysticks(&count);
    if (!ids) return false;
    psx_sdl_update_gamepads();
    bool held = false;
    for (int i = 0; i < count && !held; ++i) {
        if (!psx_sdl_is_gamepad(ids[i])) continue;
        // A handle that a player slot owns is borrowed and must stay open. Only a handle opened in
        // this loop is closed again, whether or not a button was found.
        SDL_GameController *gamepad = open_handle(ids[i]);
        if (gamepad) {
            held = gamepad_button_held(gamepad);
            continue;
        }
        gamepad = psx_sdl_open_gamepad(ids[i]);
        if (!gamepad) continue;
        held = gamepad_button_held(gamepad);
        psx_sdl_close_gamepad(gamepad);
    }
    SDL_free(ids);
    return held;
}

} // namespace

extern "C" {

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok)
{
    char text[HOST_OSD_TEXT_MAX + 1];
    notify_text(text, sizeof text, is_load, slot, ok);
    osd(text, kNotifyMs);
    // A failed request changes neither the slots nor the machine's input, so the rest is for
    // successes. A save refreshes the panel's view of the slots.
    if (!ok) return;
    if (!is_load) {
        psx_savestate_menu_note_slots_changed();
        return;
    }
    psx_local_mouse_reset();
    // savestate_submit_slot already started the guard at the request. Starting it again here
    // counts the deadlines from the load's outcome, so time spent between the two does not use
    // them up.
    savestate_input_guard_start();
}

void psx_frontend_on_savestate_refused(int, int, const char *message)
{
    if (message) osd(message, kRefusedMs);
}

void psx_frontend_on_savestate_loaded(void)
{
    ++s_fmv_timeline_epoch;
    psx_projection_reset_session();
    psx_local_mouse_reset();
    mod_runtime_on_savestate_loaded();

    // A frame counted as presented belongs to the machine state before the load. Clearing that
    // mark and forcing a present makes the loaded picture appear without waiting for the game to
    // draw.
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
    dynres_set_pending_hold(kLoadStallExcuseSeconds);
    smooth_60_reset();
    // Pacing, frame counters and audio cycles are measured against earlier values, and a load
    // makes the guest's time jump. Each starts afresh instead of trying to catch up with the
    // difference.
    s_frame_pacer = 0;
    host_frame_fps_counters_reset();
    g_audio_cycle_resync = 1;

    gpu_depth24_on_savestate_loaded();
    // The depth is read after the GPU's own load step, so the cut-over is given the display mode
    // that holds once that step has run.
    host_frame_depth24_cutover_after_load(gpu_display_is_depth24());

    restage_renderers();
    arm_post_load_probe();
}

void psx_frontend_on_rb_snap_loaded(void)
{
    // A lighter version of the full load: pacing, frame counters, projection and mouse keep their
    // state. Only a movie context forces a present and a cut-over; otherwise a leftover cut-over
    // blank is cleared. Netplay hears of it last, after the renderers have been restaged.
    ++s_fmv_timeline_epoch;
    g_audio_cycle_resync = 1;
    if (movie_context()) {
        host_frame_depth24_cutover_after_load(gpu_display_is_depth24());
        s_disabled_frame_presented = 0;
        s_force_present_after_load = 1;
    } else {
        host_frame_depth24_clear_cutover_blank();
    }
    restage_renderers();
    psx_netplay_on_rb_snap_loaded();
}

void psx_mod_set_savestate_blocked(int flag) { savestate_set_title_blocked(flag); }

int psx_mod_set_rewind_blocked(int flag) { return psx_rewind_set_title_blocked(flag); }

int savestate_submit_slot(int slot, int save)
{
    // The checks run from general to specific: a blocked title refuses everything, then netplay
    // refuses the quick slot, even for the host. An empty slot is refused only for a load, since a
    // save may fill it.
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        osd("Save states are unavailable in this game mode", kUnavailableMs);
        return 0;
    }
    if (slot == SAVESTATE_QUICK_SLOT && psx_netplay_active()) {
        osd("Use the Save states menu during netplay", kUnavailableMs);
        return 0;
    }
    if (save) return request_save(slot);
    if (!savestate_slot_exists(slot)) {
        char text[32];
        if (slot == SAVESTATE_QUICK_SLOT)
            std::snprintf(text, sizeof text, "No quick save exists");
        else
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
        osd(text, kEmptySlotMs);
        return 0;
    }
    psx_local_mouse_reset();
    // The guard starts before the request is made, so the key or button that chose the load is
    // already covered if the load happens at once.
    savestate_input_guard_start();
    return request_load(slot);
}

void savestate_input_guard_start(void)
{
    const u64 now = psx_sdl_get_ticks();
    // With the clock at 1000, the deadlines become 1090 and 1700.
    g_savestate_input_guard_min_until = now + kGuardMinMs;
    g_savestate_input_guard_max_until = now + kGuardMaxMs;
}

int savestate_input_guard_active(void)
{
    int count = 0;
    const u8 *keys = psx_sdl_get_keyboard_state(&count);
    // Keys count only while the window has the focus, but gamepad buttons count either way. This
    // answers whether guarded input is held and does not compare the deadlines itself.
    if (host_window_focused() && keys && guarded_key_held(keys, count)) return 1;
    if (any_gamepad_button_held()) return 1;
    g_savestate_input_guard_min_until = 0;
    g_savestate_input_guard_max_until = 0;
    return 0;
}

void savestate_frontend_reset_for_tests(void)
{
    s_post_load_probe_mode = -1;
    post_load_probe_disarm();
    g_savestate_input_guard_min_until = 0;
    g_savestate_input_guard_max_until = 0;
}

} // extern "C"
