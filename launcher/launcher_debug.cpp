/*
 * Splits a script from the environment into commands and spends each frame on at most one action:
 * releasing a key, counting down a wait or running the next command. All state sits in one static
 * driver, which launcher_debug_init() fills before the step functions have anything to do. A
 * command is tried first as a window or input command, then as a pad event, then as a call on the
 * model. Synthetic input goes into SDL's event queue, so it is read from the same place as real
 * input.
 */
#include "launcher/launcher_debug.h"

#include <SDL2/SDL.h>
#include <stb_image_write.h>

#include <GL/glcorearb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

namespace {

// The joystick instance that synthetic pad events claim to come from.
constexpr SDL_JoystickID kScriptPad = 42;

// The entries of commands point into script, so a loaded driver must not be copied: the copy's
// pointers would still lead into the original buffer. release_key is 0 while no key is held; that
// equals SDLK_UNKNOWN, which press_key() refuses, so 0 cannot stand for a pressed key.
struct Driver {
    bool active;
    char script[LAUNCHER_DEBUG_SCRIPT_CAP];
    const char *commands[LAUNCHER_DEBUG_MAX_COMMANDS];
    int count;
    int next;
    int wait_frames;
    SDL_Keycode release_key;
    char text[256]; // the last "text:" command's text
    bool trace_input;
};
Driver s_driver;

// What a command did to the script.
enum class Ran { Continue, End };

struct ViewName {
    const char *name;
    int view;
};
// The number is what launcher_model_set_view() receives. No name maps to 4, so "view:" cannot open
// that one.
const ViewName kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"netplay", 3},
                           {"assist_tools", 5}, {"credits", 6}, {"lobby", 7}, {"netplay_mode", 8}};

// Has to agree with the branches of run_model_free(). A prefix listed here without a branch there
// would let launcher_debug_step_pending() send the command on to run_with_model() with a null
// model.
const char *const kModelFree[] = {"size:", "click:", "key:", "text:", "wait:", "shot:"};

bool starts(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The caller must have matched the prefix already, because the pointer moves past it unchecked.
// "tab:2" gives 2; text that is not a number, as in "tab:x", gives 0.
int number_after(const char *command, const char *prefix)
{
    return (int)std::strtol(command + std::strlen(prefix), nullptr, 10);
}

Uint32 window_id(const LauncherPlatform *platform)
{
    return platform && platform->window ? SDL_GetWindowID(platform->window) : 0;
}

// Fills in both the key symbol and the scancode derived from it, so readers of either field see
// the same key.
void push_key(const LauncherPlatform *platform, SDL_Keycode key, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = window_id(platform);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    const int pushed = SDL_PushEvent(&event);
    if (s_driver.trace_input)
        std::fprintf(stderr, "[dbg] key trace: key=%d scancode=%d down=%d window=%u pushed=%d\n", (int)key,
                     (int)event.key.keysym.scancode, down ? 1 : 0, (unsigned)event.key.windowID, pushed);
}

// Both events are queued in the same frame, unlike a key, whose release waits for the next step.
void push_pad_button(int button)
{
    for (Uint32 type : {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.cbutton.which = kScriptPad;
        event.cbutton.button = (Uint8)button;
        event.cbutton.state = SDL_RELEASED;
        SDL_PushEvent(&event);
    }
}

// Moves first, then presses and releases at the same point, so hover state can follow the pointer
// before the button goes down. Fractions are cut off: 10.7 becomes 10.
void push_click(const LauncherPlatform *platform, float x, float y)
{
    SDL_Window *window = platform ? platform->window : nullptr;
    if (window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN)) SDL_WarpMouseInWindow(window, (int)x, (int)y);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = window_id(platform);
    motion.motion.x = (Sint32)x;
    motion.motion.y = (Sint32)y;
    SDL_PushEvent(&motion);
    for (bool down : {true, false}) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = window_id(platform);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = (Sint32)x;
        event.button.y = (Sint32)y;
        SDL_PushEvent(&event);
    }
}

// SDL2 carries the text inside the event (at most 31 bytes): a longer text goes as several events,
// each cut where a character begins.
void push_text(const LauncherPlatform *platform, const char *text)
{
    SDL_strlcpy(s_driver.text, text, sizeof s_driver.text);
    const char *at = s_driver.text;
    const size_t room = sizeof(SDL_Event{}.text.text) - 1;
    while (*at) {
        // Starts from the largest piece that fits and steps back while the next byte continues a
        // character. With a three-byte character at bytes 30 to 32, take goes from 31 to 30 and
        // the whole character moves to the next event.
        size_t take = SDL_min(std::strlen(at), room);
        while (take > 0 && at[take] && ((unsigned char)at[take] & 0xC0) == 0x80) --take;
        // Reached when a full piece holds nothing but continuation bytes; without this exit the
        // loop would stop advancing.
        if (take == 0) break;
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = window_id(platform);
        std::memcpy(event.text.text, at, take);
        SDL_PushEvent(&event);
        at += take;
    }
}

void press_key(const LauncherPlatform *platform, const char *name)
{
    const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    push_key(platform, key, true);
    // frame_free() sends the release on the next step, so the launcher sees the key held for a
    // frame.
    s_driver.release_key = key;
}

void resize(LauncherPlatform *platform, const char *command)
{
    int w = 0;
    int h = 0;
    // Both numbers must be present and positive; "size:800" or "size:0x600" changes nothing.
    if (std::sscanf(command, "size:%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return;
    if (!platform || !platform->window) return;
    SDL_SetWindowSize(platform->window, w, h);
    launcher_platform_refresh_metrics(platform);
}

void shoot(const LauncherPlatform *platform, const char *path)
{
    if (platform && platform->pixel_width > 0 && platform->pixel_height > 0)
        launcher_capture_png(path, platform->pixel_width, platform->pixel_height);
}

// The commands that need no model; false when the command is not one of them.
bool run_model_free(LauncherPlatform *platform, const char *command)
{
    if (starts(command, "size:")) {
        resize(platform, command);
    } else if (starts(command, "click:")) {
        float x = 0;
        float y = 0;
        if (std::sscanf(command, "click:%f,%f", &x, &y) == 2) push_click(platform, x, y);
    } else if (starts(command, "key:")) {
        press_key(platform, command + 4);
    } else if (starts(command, "text:")) {
        push_text(platform, command + 5);
    } else if (starts(command, "wait:")) {
        // A negative count becomes 0, so the next command runs on the following step. With
        // "wait:3" the next three steps only count down and the fourth runs a command.
        s_driver.wait_frames = SDL_max(0, number_after(command, "wait:"));
    } else if (starts(command, "shot:")) {
        shoot(platform, command + 5);
    } else {
        return false;
    }
    // A known prefix counts as handled even when its arguments were unusable, so it is not
    // reported as unknown later.
    return true;
}

void set_view(LauncherModel *model, const char *name)
{
    for (const ViewName &view : kViews)
        if (std::strcmp(name, view.name) == 0) {
            // Lowered before the switch, so the view opens with the flag down even if an earlier
            // visit raised it.
            if (view.view == 3) model->np.np_list_requested = false;
            launcher_model_set_view(model, view.view);
            return;
        }
}

void set_config_player(LauncherModel *model, int player) { model->views.config_player = SDL_clamp(player, 0, 7); }

// The commands that take a number and hand it to the model.
struct NumberCommand {
    const char *prefix;
    void (*run)(LauncherModel *, int);
};
// The first matching prefix wins. A new row is enough to add a command, but it will run only from
// launcher_debug_step(), where a model is at hand.
const NumberCommand kNumberCommands[] = {{"player:", set_config_player},
                                         {"tab:", launcher_model_set_player_tab},
                                         {"start:", launcher_model_select_start},
                                         {"disc:", launcher_model_select_disc},
                                         {"cardtab:", launcher_model_set_card_tab},
                                         {"capbtn:", launcher_model_begin_capture},
                                         {"cappad:", launcher_model_begin_pad_capture},
                                         {"caphk:", launcher_model_begin_hk_capture}};

void run_with_model(LauncherModel *model, const char *command)
{
    if (starts(command, "view:")) {
        set_view(model, command + 5);
        return;
    }
    for (const NumberCommand &known : kNumberCommands)
        if (starts(command, known.prefix)) {
            known.run(model, number_after(command, known.prefix));
            return;
        }
    std::fprintf(stderr, "[dbg] unknown command: %s\n", command);
}

// The pad commands need no model either, but only a step with the model runs them.
bool run_pad(const char *command)
{
    if (starts(command, "padbutton:")) {
        const int button = number_after(command, "padbutton:");
        // The bound also keeps the number within the Uint8 field of the event.
        if (button >= 0 && button <= 31) push_pad_button(button);
        return true;
    }
    if (starts(command, "padaxis:")) {
        int axis = -1;
        int value = 0;
        // The value is checked against the range of Sint16, so the cast below cannot change it.
        if (std::sscanf(command, "padaxis:%d,%d", &axis, &value) == 2 && axis >= 0 && axis <= 5 && value >= -32768 &&
            value <= 32767) {
            SDL_Event event{};
            event.type = SDL_CONTROLLERAXISMOTION;
            event.caxis.which = kScriptPad;
            event.caxis.axis = (Uint8)axis;
            event.caxis.value = (Sint16)value;
            SDL_PushEvent(&event);
        }
        return true;
    }
    return false;
}

bool model_free(const char *command)
{
    if (std::strcmp(command, "quit") == 0) return true;
    for (const char *prefix : kModelFree)
        if (starts(command, prefix)) return true;
    return false;
}

// Steps 1, 2 and 4 of every frame: false when the frame is used up by them.
bool frame_free(const LauncherPlatform *platform, const LauncherModel *model)
{
    if (!s_driver.active) return false;
    // Comes before the exit and wait checks, so a pressed key is released even when the script has
    // just asked to leave or to wait.
    if (s_driver.release_key) {
        push_key(platform, s_driver.release_key, false);
        s_driver.release_key = 0;
        return false;
    }
    if (model && model->views.exit_request) return false;
    if (s_driver.wait_frames > 0) {
        --s_driver.wait_frames;
        return false;
    }
    return true;
}

// The index moves on before the command runs, so a command that fails is not tried again. A script
// without "quit" ends on the step after its last command.
Ran run_next(LauncherPlatform *platform, LauncherModel *model)
{
    if (s_driver.next >= s_driver.count) return Ran::End;
    const char *command = s_driver.commands[s_driver.next++];
    if (std::strcmp(command, "quit") == 0) return Ran::End;
    if (!run_model_free(platform, command) && !run_pad(command)) run_with_model(model, command);
    return Ran::Continue;
}

// Cuts the driver's own copy in place and stores pointers to the pieces. Empty pieces are dropped:
// "key:a; ;quit" gives two commands. Spaces are skipped in front of a command but stay behind it.
// The count must be 0 on entry.
void split_script(const char *script)
{
    SDL_strlcpy(s_driver.script, script, sizeof s_driver.script);
    char *at = s_driver.script;
    while (at && s_driver.count < LAUNCHER_DEBUG_MAX_COMMANDS) {
        char *end = std::strchr(at, ';');
        if (end) *end = '\0';
        while (*at == ' ') ++at;
        if (*at) s_driver.commands[s_driver.count++] = at;
        at = end ? end + 1 : nullptr;
    }
}

} // namespace

void launcher_debug_init(void)
{
    s_driver = Driver{};
    const char *script = SDL_getenv("DAZ_SCRIPT");
    if (!script || !*script) return;
    const char *trace = SDL_getenv("DAZ_TRACE_INPUT");
    // Anything but an empty value or "0" turns tracing on.
    s_driver.trace_input = trace && *trace && std::strcmp(trace, "0") != 0;
    split_script(script);
    s_driver.active = s_driver.count > 0;
    if (s_driver.active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_driver.count);
}

// Stays true after the last command has run; it tells that a script was loaded, not that commands
// remain.
bool launcher_debug_active(void) { return s_driver.active; }

void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model)
{
    if (!model || !frame_free(platform, model)) return;
    if (run_next(platform, model) == Ran::End) model->views.exit_request = 2;
}

bool launcher_debug_step_pending(LauncherPlatform *platform)
{
    if (!frame_free(platform, nullptr)) return false;
    // The index is left alone here, so the same command is looked at again on the next step, by
    // whichever step function is called.
    if (s_driver.next < s_driver.count && !model_free(s_driver.commands[s_driver.next])) return false;
    return run_next(platform, nullptr) == Ran::End;
}

bool launcher_capture_png(const char *path, int width, int height)
{
    if (width <= 0 || height <= 0 || !path) return false;
    auto read = (PFNGLREADPIXELSPROC)SDL_GL_GetProcAddress("glReadPixels");
    auto store = (PFNGLPIXELSTOREIPROC)SDL_GL_GetProcAddress("glPixelStorei");
    bool ok = false;
    if (read && store && SDL_GL_GetCurrentContext()) {
        // Widened before multiplying, so a large picture does not overflow int.
        std::vector<unsigned char> rgba((size_t)width * (size_t)height * 4);
        // Rows must be packed without padding, as the copy below assumes width * 4 bytes a row. At
        // width 3 an alignment of 8 would stretch 12 bytes to 16.
        store(GL_PACK_ALIGNMENT, 1);
        read(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        const size_t stride = (size_t)width * 3;
        std::vector<unsigned char> rgb(stride * (size_t)height);
        // OpenGL's rows run bottom-up; the picture's first row is the window's top.
        for (int y = 0; y < height; ++y) {
            // For a height of 480, picture row 0 is read from buffer row 479.
            const unsigned char *from = rgba.data() + (size_t)(height - 1 - y) * (size_t)width * 4;
            unsigned char *to = rgb.data() + (size_t)y * stride;
            for (int x = 0; x < width; ++x) std::memcpy(to + x * 3, from + x * 4, 3);
        }
        ok = stbi_write_png(path, width, height, 3, rgb.data(), (int)stride) != 0;
    }
    if (ok)
        std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    else
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return ok;
}

int launcher_debug_command_count(void) { return s_driver.count; }

// The text belongs to the driver and is replaced by the next launcher_debug_init().
const char *launcher_debug_command(int index)
{
    return index >= 0 && index < s_driver.count ? s_driver.commands[index] : nullptr;
}

int launcher_debug_next_index(void) { return s_driver.next; }
