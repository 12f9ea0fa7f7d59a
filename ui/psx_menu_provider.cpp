// The built-in PS1 menu provider: the "Game menu" model and its callbacks, the mapping of SDL events
// to the model's input codes, and the ImGui drawing in the provider's own ImGui context.
#include "ui/psx_menu_provider.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui/backends/imgui_impl_opengl3.h>

#include "host/live_video.h"
#include "launcher/talvik_launcher.h"
#include "ui/imgui_compat.h"
#include "ui/runtime_ui_imgui.h"

namespace {

constexpr u64 kStandardItems = TALVIK_RUNTIME_UI_STD_FULLSCREEN | TALVIK_RUNTIME_UI_STD_RESUME |
                               TALVIK_RUNTIME_UI_STD_PAUSE_IN_MENU | TALVIK_RUNTIME_UI_STD_RETURN_TO_LAUNCHER |
                               TALVIK_RUNTIME_UI_STD_QUIT;
constexpr float kFontPixels = 18.0f;
// A scale change up to this size keeps the present font atlas.
constexpr float kFontScaleEpsilon = 0.001f;
constexpr int kButtonBack = SDL_CONTROLLER_BUTTON_BACK;
constexpr int kButtonLeftStick = SDL_CONTROLLER_BUTTON_LEFTSTICK;
// SDL numbers these buttons 4 and 7, so the mask is 0x10 | 0x80 = 0x90, in the same bit layout as
// g_pad_held.
constexpr u32 kChord = 1u << kButtonBack | 1u << kButtonLeftStick;

// Indexes into g_extra, whose rows must keep this order: p_attach writes the disc limit through
// kExtraDisc.
enum { kExtraRenderThread = 0, kExtraDisc = 1, kExtraInsert = 2, kExtraCount = 3 };

// Set by p_attach and cleared by p_detach. The pointer is kept, not a copy, so the host table must
// outlive the attachment.
const PsxMenuHost *g_host = nullptr;
TalvikRuntimeUi *g_ui = nullptr;
PsxHostVideoSettings g_video{};
// Restart bits of the last video change that was not refused; on_open clears them and on_close
// turns them into a relaunch.
unsigned g_restart = 0;
// 1 only after the host accepted a pause asked for by this menu, so closing does not resume a game
// that the menu did not pause.
int g_paused = 0;
int g_pause_in_menu = 1;
int g_disc = 1;
char g_subtitle[96] = "";
TalvikRuntimeUiItem g_extra[kExtraCount] = {
    {"graphics.render_thread", "Graphics", "Render thread", "Use a second CPU thread; restarts when this menu closes.",
     TALVIK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then Insert disc and resume.", TALVIK_RUNTIME_UI_INTEGER, 1,
     1, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while the game keeps running.",
     TALVIK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};
SDL_Window *g_window = nullptr;
float g_display_scale = 1.0f;
u32 g_pad_held = 0;
// Created by the first draw and destroyed by release_gl; code outside those two must not expect it
// to exist.
ImGuiContext *g_ctx = nullptr;
bool g_gl_ready = false;
u64 g_last_ns = 0; // performance counter at the last drawn frame
float g_font_scale = 0.0f;

// The pointer as the menu sees it, in drawable pixels. It points only after it moved or clicked
// since the last key or pad press, so a cursor resting over the window does not fight the keys for
// the selection. A press not yet seen by a frame still counts as held in the next one, so a click
// quicker than a frame is not lost.
struct Pointer {
    bool live = false;
    float x = 0.0f, y = 0.0f;
    u32 held = 0, pressed = 0; // ImGui mouse buttons 0 (left), 1 (right), 2 (middle)
    float wheel = 0.0f;
};
Pointer g_pointer;

bool is(const TalvikRuntimeUiItem *item, const char *id) { return item->id && std::strcmp(item->id, id) == 0; }

int disc_count() { return g_host && g_host->disc_count ? g_host->disc_count() : 0; }

bool netplay() { return g_host && g_host->netplay_active && g_host->netplay_active(); }

void status(const char *text) { talvik_runtime_ui_set_status(g_ui, text); }

// NaN, infinity, zero and negative values become 1, because the scale is later used as a divisor.
float sane_scale(float scale) { return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f; }

// Drawable pixels per window unit (1 on X11 and without a window).
float display_scale_of(SDL_Window *window)
{
    if (!window) return 1.0f;
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    // A 1280-unit window with 2560 drawable pixels gives 2; a window without width gives 1.
    return ww > 0 ? sane_scale(static_cast<float>(dw) / static_cast<float>(ww)) : 1.0f;
}

// ---- Model callbacks (called with the provider's mutex held) ----

int cb_get(void *, const TalvikRuntimeUiItem *item, int *out)
{
    if (is(item, "display.fullscreen")) *out = g_video.fullscreen;
    else if (is(item, "graphics.render_thread")) *out = g_video.render_thread;
    else if (is(item, "system.pause_in_menu")) *out = g_pause_in_menu;
    else if (is(item, "media.disc")) *out = g_disc;
    else return 0;
    return 1;
}

// Fullscreen and render thread always count as accepted; what needs a restart is remembered.
void send_video()
{
    // The whole settings struct goes to the host, so g_video must hold its current values first;
    // on_open fetches them.
    if (!g_host || !g_host->video_apply) return;
    const unsigned result = g_host->video_apply(&g_video);
    if (result & PSX_MENU_NETPLAY_REFUSED) {
        status("Applies after the match");
        return;
    }
    // Replaces the earlier bits instead of adding to them: the latest answer alone decides whether
    // closing relaunches. A refusal returns above and leaves them as they were.
    g_restart = result & PSX_MENU_RESTART_MASK;
    if (g_restart) status("Applies with a quick restart when you close the menu");
}

void set_pause_in_menu(int on)
{
    g_pause_in_menu = on;
    if (on == 1 && talvik_runtime_ui_is_open(g_ui) && !g_paused) {
        // The host may refuse; g_paused then stays 0 and there is no pause to give back later.
        g_paused = g_host && g_host->set_paused ? (g_host->set_paused(1) ? 1 : 0) : 0;
    } else if (g_paused) {
        if (g_host->set_paused) g_host->set_paused(0);
        g_paused = 0;
    }
}

// Returns 1 when the value was taken and 0 when it was refused or the item is unknown.
int cb_set(void *, const TalvikRuntimeUiItem *item, int value)
{
    if (is(item, "display.fullscreen") || is(item, "graphics.render_thread")) {
        if (is(item, "display.fullscreen"))
            g_video.fullscreen = value;
        else
            g_video.render_thread = value ? 1 : 0;
        send_video();
        return 1;
    }
    if (is(item, "system.pause_in_menu")) {
        set_pause_in_menu(value);
        // Nothing is written: the model's "Saved" would promise what the next start does not keep.
        status(value ? "On until the game ends (not saved)" : "Off until the game ends (not saved)");
        return 1;
    }
    if (is(item, "media.disc")) {
        // The item's own maximum was fixed at attach and is at least 1 even for an empty roster,
        // so the count is asked again here. With no discs, value 1 is refused.
        if (value < 1 || value > disc_count()) return 0;
        g_disc = value;
        return 1;
    }
    return 0;
}

void insert_disc()
{
    const int count = disc_count();
    // The path is fetched only for a number inside the roster, and serves as a test: a null or
    // empty one means that there is nothing to insert.
    const char *path = g_host && g_host->disc_path && g_disc >= 1 && g_disc <= count ? g_host->disc_path(g_disc) : nullptr;
    if (!netplay() && path && path[0] && g_host->disc_insert) {
        const int result = g_host->disc_insert(g_disc);
        // Success closes the menu, which also lets on_close resume the game; a failure keeps it
        // open so the status can be read.
        if (result == 0)
            talvik_runtime_ui_close(g_ui);
        else if (result == 3)
            status("Disc changes are unavailable in this game mode.");
        else
            status("That disc could not be inserted.");
        return;
    }
    status(count != 0 ? "No valid disc is selected, or disc changes are unavailable."
                      : "No disc roster is configured for this game.");
}

void request_exit(int kind)
{
    if (g_host && g_host->request_exit) g_host->request_exit(kind);
}

// Never reports success: the model's own "Done" would replace the action's status.
int cb_action(void *, const TalvikRuntimeUiItem *item)
{
    if (is(item, "system.resume")) {
        talvik_runtime_ui_close(g_ui);
    } else if (is(item, "system.return_to_launcher")) {
        talvik_runtime_ui_close(g_ui);
        request_exit(PSX_MENU_EXIT_TO_LAUNCHER);
    } else if (is(item, "system.quit")) {
        talvik_runtime_ui_close(g_ui);
        request_exit(PSX_MENU_EXIT_QUIT);
    } else if (is(item, "media.insert")) {
        insert_disc();
    }
    return 0;
}

int cb_enabled(void *, const TalvikRuntimeUiItem *item)
{
    // While the session cannot hand back to the launcher, leaving for it would only close the game.
    if (is(item, "system.return_to_launcher")) return talvik_launcher_window_built();
    // g_host needs no null test of its own here, since disc_count() is above 0 only with a host.
    if (is(item, "media.insert")) return disc_count() > 0 && !netplay() && g_host->disc_insert ? 1 : 0;
    if (is(item, "media.disc")) return disc_count() > 0 && !netplay() ? 1 : 0;
    return 1;
}

void on_open()
{
    // Each opening starts at the first section, whatever the player had last entered.
    talvik_runtime_ui_leave_section(g_ui);
    g_ui->section = 0;
    if (g_host->video_get) g_host->video_get(&g_video);
    // Restart bits belong to one opening of the menu, so those of an earlier one must not cause a
    // relaunch.
    g_restart = 0;
    const int count = disc_count();
    const int mounted = g_host->disc_mounted ? g_host->disc_mounted() : 0;
    // The selection starts at the mounted disc, or at 1 when none is mounted, to stay inside the
    // item's range.
    g_disc = mounted > 0 ? mounted : 1;
    if (count > 0 && mounted > 0)
        std::snprintf(g_subtitle, sizeof g_subtitle, "Mounted: Disc %d", mounted);
    else
        std::snprintf(g_subtitle, sizeof g_subtitle, count > 0 ? "No disc inserted" : "No disc roster configured");
    if (g_pause_in_menu && g_host->set_paused) {
        g_paused = g_host->set_paused(1) ? 1 : 0;
        if (!g_paused) status("Online: the game keeps running");
    }
}

// Restart-only changes take effect through a relaunch when the menu closes.
void on_close()
{
    // A button still held at closing would have its release ignored by track_pointer and would
    // look pressed at the next opening.
    g_pointer.held = g_pointer.pressed = 0;
    g_pointer.wheel = 0.0f;
    if (g_paused && g_host->set_paused) g_host->set_paused(0);
    g_paused = 0;
    if (g_restart) {
        // Cleared before the request, so one set of changes asks for one relaunch.
        g_restart = 0;
        request_exit(PSX_MENU_EXIT_RELAUNCH);
    }
}

void cb_visibility(void *, int open)
{
    // Both handlers use g_host without testing it themselves, so this check has to come first.
    if (!g_host) return;
    if (open)
        on_open();
    else
        on_close();
}

TalvikRuntimeUi *build_model()
{
    TalvikRuntimeUiStandardDesc d{};
    d.base.title = "Game menu";
    d.base.subtitle = g_subtitle;
    d.base.get = cb_get;
    d.base.set = cb_set;
    d.base.action = cb_action;
    d.base.enabled = cb_enabled;
    d.base.visibility = cb_visibility;
    d.base.platform = "psx";
    d.base.accept_hint = "Enter / Cross";
    d.base.back_hint = "Esc / Circle";
    d.flags = kStandardItems;
    d.extra_items = g_extra;
    d.extra_count = kExtraCount;
    return talvik_runtime_ui_create_standard(&d);
}

// ---- Provider table ----

int p_attach(void *, SDL_Window *window, void *, const PsxMenuHost *host)
{
    std::lock_guard<std::mutex> guard(tvui_psx::lock());
    if (!host || host->version != PSX_MENU_HOST_VERSION) return 0;
    g_window = window;
    g_display_scale = display_scale_of(window);
    g_host = host;
    talvik_runtime_ui_destroy(g_ui);
    g_ui = nullptr;
    // Must precede build_model, which passes g_extra on. The limit stays at 1 or more because the
    // item's minimum is 1.
    g_extra[kExtraDisc].max = host->disc_count ? std::max(1, host->disc_count()) : 1;
    g_ui = build_model();
    if (!g_ui) {
        g_host = nullptr;
        return 0;
    }
    return 1;
}

// Takes no lock here: sdl_event locks for itself, and locking the same std::mutex twice on one
// thread is not allowed.
int p_event(void *, const SDL_Event *event) { return tvui_psx::sdl_event(event); }

int p_is_open(void *)
{
    std::lock_guard<std::mutex> guard(tvui_psx::lock());
    return talvik_runtime_ui_is_open(g_ui);
}

void p_set_open(void *, int open)
{
    std::lock_guard<std::mutex> guard(tvui_psx::lock());
    if (open)
        talvik_runtime_ui_open(g_ui);
    else
        talvik_runtime_ui_close(g_ui);
}

void p_draw(void *, int w, int h) { tvui_psx::draw(w, h); }

void p_detach(void *)
{
    // release_gl takes the mutex itself, so it has to run before the guard below.
    tvui_psx::release_gl();
    std::lock_guard<std::mutex> guard(tvui_psx::lock());
    // The model is closed while g_host is still set, so a visibility callback from the close can
    // still resume the game.
    talvik_runtime_ui_close(g_ui);
    talvik_runtime_ui_destroy(g_ui);
    g_ui = nullptr;
    g_host = nullptr;
}

const PsxMenuProvider g_provider = {PSX_MENU_PROVIDER_ABI, "talvik-ui", nullptr,  p_attach, p_event,
                                    p_is_open,             p_set_open,  p_draw,   p_detach};

// ---- Events ----

int key_code(SDL_Keycode key)
{
    switch (key) {
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE:
        return TALVIK_RUNTIME_UI_INPUT_BACK;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
        return TALVIK_RUNTIME_UI_INPUT_ACCEPT;
    case SDLK_UP:
        return TALVIK_RUNTIME_UI_INPUT_UP;
    case SDLK_DOWN:
        return TALVIK_RUNTIME_UI_INPUT_DOWN;
    case SDLK_LEFT:
        return TALVIK_RUNTIME_UI_INPUT_LEFT;
    case SDLK_RIGHT:
        return TALVIK_RUNTIME_UI_INPUT_RIGHT;
    default:
        return -1;
    }
}

int button_code(int button)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        return TALVIK_RUNTIME_UI_INPUT_ACCEPT;
    case SDL_CONTROLLER_BUTTON_B:
        return TALVIK_RUNTIME_UI_INPUT_BACK;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return TALVIK_RUNTIME_UI_INPUT_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return TALVIK_RUNTIME_UI_INPUT_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return TALVIK_RUNTIME_UI_INPUT_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return TALVIK_RUNTIME_UI_INPUT_RIGHT;
    default:
        return -1;
    }
}

int key_down(const SDL_KeyboardEvent &k, bool open)
{
    const SDL_Keycode key = k.keysym.sym;
    const bool toggle_key = key == SDLK_F10 || (key == SDLK_l && (k.keysym.mod & KMOD_CTRL));
    // Only the first press toggles, so holding F10 or Ctrl+L does not flicker the menu. A repeat
    // falls through: swallowed while the menu is open, left to the game while it is closed.
    if (toggle_key && !k.repeat) {
        tvui_psx::input(TALVIK_RUNTIME_UI_INPUT_TOGGLE);
        return 1;
    }
    if (!open) return 0;
    const int code = key_code(key);
    if (code >= 0) talvik_runtime_ui_handle_input(g_ui, code, 1, k.repeat ? 1 : 0);
    // Keys without a menu meaning are swallowed as well, so they do not reach the game behind the
    // menu.
    return 1;
}

int button_down(int button, bool open)
{
    // Compared with the new state to find the press that completes the chord: 0x10 followed by the
    // left stick gives 0x90 and toggles. A further button pressed while both are held does not
    // toggle again.
    const u32 before = g_pad_held;
    // Shifting a 32-bit value by 32 or more is undefined, hence the range test.
    if (button >= 0 && button < 32) g_pad_held |= 1u << button;
    if ((g_pad_held & kChord) == kChord && (before & kChord) != kChord) {
        tvui_psx::input(TALVIK_RUNTIME_UI_INPUT_TOGGLE);
        return 1;
    }
    if (!open) return 0;
    const int code = button_code(button);
    if (code >= 0) talvik_runtime_ui_handle_input(g_ui, code, 1, 0);
    return 1;
}

// Mouse motion is absent, so it is passed on even while the menu is open; key and button presses
// are handled before this test.
bool consumed_while_open(Uint32 type)
{
    return type == SDL_KEYUP || type == SDL_TEXTINPUT || type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP ||
           type == SDL_MOUSEWHEEL || type == SDL_CONTROLLERAXISMOTION;
}

// The numberings differ: SDL counts middle as 2 and right as 3, ImGui counts right as 1 and middle
// as 2.
int imgui_button(Uint8 sdl_button)
{
    switch (sdl_button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return -1;
    }
}

// SDL reports window units; at a display scale of 2, x = 100 becomes drawable pixel 200.
void point_at(Sint32 x, Sint32 y)
{
    g_pointer.live = true;
    g_pointer.x = static_cast<float>(x) * g_display_scale;
    g_pointer.y = static_cast<float>(y) * g_display_scale;
}

// Mouse events keep the pointer's place whether or not the menu is open; buttons count only while
// it is (a click in the game is no click on the menu).
void track_pointer(const SDL_Event &event, bool open)
{
    switch (event.type) {
    case SDL_MOUSEMOTION:
        point_at(event.motion.x, event.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        point_at(event.button.x, event.button.y);
        const int b = imgui_button(event.button.button);
        if (b < 0 || !open) break;
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            g_pointer.held |= 1u << b;
            g_pointer.pressed |= 1u << b;
        } else {
            // Clears only held. The bit in pressed waits for feed_pointer, so a press and release
            // between two frames still shows as one frame of button down.
            g_pointer.held &= ~(1u << b);
        }
        break;
    }
    case SDL_MOUSEWHEEL:
        if (open) g_pointer.wheel += static_cast<float>(event.wheel.y);
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) g_pointer.live = false;
        break;
    case SDL_KEYDOWN:
    case SDL_CONTROLLERBUTTONDOWN:
        g_pointer.live = false;
        break;
    default:
        break;
    }
}

// The pointer into a frame of a display scaled by u; the presses it has shown are used up.
void feed_pointer(ImGuiIO &io, float u)
{
    // At u = 1.5, drawable pixel 960 becomes unit 640. A position of -FLT_MAX is ImGui's way of
    // saying that there is no mouse.
    io.MousePos = g_pointer.live ? ImVec2(g_pointer.x / u, g_pointer.y / u) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = ((g_pointer.held | g_pointer.pressed) >> b & 1u) != 0;
    io.MouseWheel = g_pointer.wheel;
    g_pointer.pressed = 0;
    g_pointer.wheel = 0.0f;
}

// ---- Drawing ----

// The default font at 18 pixels, rasterised at the display's density and shown at 18 units.
void rebuild_fonts_if_needed()
{
    ImGuiIO &io = ImGui::GetIO();
    const float scale = g_display_scale;
    // A g_font_scale of 0, as at the start and after release_gl, differs from the display scale
    // and so forces a build.
    if (io.Fonts->Fonts.Size > 0 && std::fabs(scale - g_font_scale) <= kFontScaleEpsilon) return;
    io.Fonts->Clear();
    ImFontConfig config;
    config.SizePixels = kFontPixels * scale;
    io.Fonts->AddFontDefault(&config);
    // At scale 2 the glyphs are rasterised at 36 pixels and shown at half size, which gives 18
    // units again.
    io.FontGlobalScale = 1.0f / scale;
    g_font_scale = scale;
    // The texture on the GPU still shows the old atlas, so it is replaced together with the glyph
    // data.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

float frame_seconds()
{
    const u64 now = SDL_GetPerformanceCounter();
    const u64 freq = SDL_GetPerformanceFrequency();
    // The first frame, and a counter that has not advanced, count as 1/60 second, because ImGui
    // requires a positive time step.
    const float seconds = g_last_ns && now > g_last_ns && freq
                              ? static_cast<float>(static_cast<double>(now - g_last_ns) / static_cast<double>(freq))
                              : 1.0f / 60.0f;
    g_last_ns = now;
    return seconds;
}

void draw_locked(int w, int h)
{
    // The caller may have an ImGui context of its own, which is put back on every way out.
    ImGuiContext *caller = ImGui::GetCurrentContext();
    if (!g_ctx) {
        g_ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(g_ctx);
        // Keeps ImGui from writing its settings file.
        ImGui::GetIO().IniFilename = nullptr;
    }
    ImGui::SetCurrentContext(g_ctx);
    if (!g_gl_ready) {
        // On failure g_gl_ready stays false, so the next draw tries again with the same context.
        if (!ImGui_ImplOpenGL3_Init(nullptr)) {
            ImGui::SetCurrentContext(caller);
            return;
        }
        g_gl_ready = true;
    }
    ImGuiIO &io = ImGui::GetIO();
    const float u = tvui_psx::ui_scale(w, h, g_display_scale);
    // The layout works in units: 1920x1080 at display scale 1 gives u = 1.5 and a display of
    // 1280x720 units, which the framebuffer scale maps back to pixels.
    io.DisplaySize = ImVec2(static_cast<float>(w) / u, static_cast<float>(h) / u);
    io.DisplayFramebufferScale = ImVec2(u, u);
    feed_pointer(io, u);
    io.DeltaTime = frame_seconds();
    ImGui_ImplOpenGL3_NewFrame();
    // Has to run before ImGui::NewFrame, since the font atlas must not change within a frame.
    rebuild_fonts_if_needed();
    ImGui::NewFrame();
    talvik_runtime_ui_render_imgui(g_ui);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(caller);
}

} // namespace

namespace tvui_psx {

// Guards the model, pointer, pad and drawing state. It is not recursive: set_window, sdl_event,
// draw and release_gl take it themselves and must not be called with it held, while input and
// model leave locking to the caller.
std::mutex &lock()
{
    static std::mutex m;
    return m;
}

TalvikRuntimeUi *model() { return g_ui; }

void input(int code)
{
    if (!g_ui) return;
    // Toggling is resolved here into open or close; other codes go to the model as a fresh press,
    // not a repeat.
    if (code == TALVIK_RUNTIME_UI_INPUT_TOGGLE) {
        if (talvik_runtime_ui_is_open(g_ui))
            talvik_runtime_ui_close(g_ui);
        else
            talvik_runtime_ui_open(g_ui);
        return;
    }
    talvik_runtime_ui_handle_input(g_ui, code, 1, 0);
}

void set_window(SDL_Window *window)
{
    std::lock_guard<std::mutex> guard(lock());
    g_window = window;
    g_display_scale = display_scale_of(window);
}

// Returns 1 when the menu consumed the event and 0 when the caller should go on handling it.
int sdl_event(const SDL_Event *event)
{
    if (!event) return 0;
    std::lock_guard<std::mutex> guard(lock());
    // Handled before the model test, so the scale stays current even with no model attached.
    if (event->type == SDL_WINDOWEVENT && (event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                                           event->window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)) {
        g_display_scale = display_scale_of(g_window);
        return 0;
    }
    if (!g_ui) return 0;
    const bool open = talvik_runtime_ui_is_open(g_ui) != 0;
    track_pointer(*event, open);
    switch (event->type) {
    case SDL_KEYDOWN:
        return key_down(event->key, open);
    case SDL_CONTROLLERBUTTONDOWN:
        return button_down(event->cbutton.button, open);
    case SDL_CONTROLLERBUTTONUP:
        // Releases are recorded while the menu is closed too; otherwise a stale bit would let one
        // button alone complete the chord.
        if (event->cbutton.button < 32) g_pad_held &= ~(1u << event->cbutton.button);
        return open ? 1 : 0;
    default:
        return open && consumed_while_open(event->type) ? 1 : 0;
    }
}

void draw(int w, int h)
{
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ui || !talvik_runtime_ui_is_open(g_ui) || w <= 0 || h <= 0) return;
    draw_locked(w, h);
}

// Needs the GL context that drew the menu to be current. The backend is shut down before its ImGui
// context is destroyed, because it keeps its data there.
void release_gl()
{
    std::lock_guard<std::mutex> guard(lock());
    if (!g_ctx) return;
    ImGuiContext *caller = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(g_ctx);
    if (g_gl_ready) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(g_ctx);
    // If the menu's own context was the current one, it no longer exists, so null is set instead.
    ImGui::SetCurrentContext(caller == g_ctx ? nullptr : caller);
    g_ctx = nullptr;
    g_gl_ready = false;
    g_last_ns = 0;
    g_font_scale = 0.0f;
}

// Pixels per layout unit: the larger of the 1280x720 fit and the display density, capped so that
// the layout keeps at least 640x480 units. For 800x600 at density 2 the fit is 0.625, the density
// raises it to 2, and the cap brings it to 1.25, giving 640x480 units.
float ui_scale(int w, int h, float display_scale)
{
    const float ds = sane_scale(display_scale);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float u = std::min({fh / 480.0f, fw / 640.0f, std::max(std::min(fh / 720.0f, fw / 1280.0f), ds)});
    // The floor keeps the divisions in draw_locked sensible for tiny windows; below a height of 48
    // pixels the 640x480 minimum no longer holds.
    return std::max(u, 0.1f);
}

} // namespace tvui_psx

extern "C" {

const PsxMenuProvider *talvik_ui_psx_menu_provider(void) { return &g_provider; }

// The entry for callers that do not hold the mutex; inside the provider, call tvui_psx::input
// under the lock already taken.
void talvik_ui_psx_menu_input(int code)
{
    std::lock_guard<std::mutex> guard(tvui_psx::lock());
    tvui_psx::input(code);
}

} // extern "C"
