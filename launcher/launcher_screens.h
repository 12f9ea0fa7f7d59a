// What the launcher's frame loop shares with the screens it draws: the pictures it loads once per
// launcher run, the connected gamepads it polls every frame, and the screens' entry points it calls.
// Main thread only; one launcher run at a time.
#pragma once

#include <string>

#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

union SDL_Event;

// Loaded before the first frame and freed after the last; texture 0 when a picture is missing.
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
extern LauncherTexture g_cart[5], g_tpak;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
extern LauncherTexture g_memcard;

// The connected gamepads, refreshed every frame while no commit job runs.
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;

// Draws one frame of the launcher: the current view, the footer and the modal dialogs.
void draw_ui(LauncherModel *model, const LauncherTheme *theme, int logical_width);
// Binding capture's look at an event before anything else sees it; true when it took the event.
bool try_capture(LauncherModel *model, const SDL_Event *event);
// (Re)loads the downloaded cover into g_boxart.
void cover_show(LauncherModel *model);
// The path of a launcher asset ("assets/...") inside the program's folder, with slashes for
// backslashes; an absolute path ("/..." or "C:/...") stays where it is; an empty name gives the
// program's folder.
std::string asset(const char *name);
