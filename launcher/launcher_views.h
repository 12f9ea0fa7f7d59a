// The launcher's views as draw_ui (launcher_screens.h) lays them out: the top bar's rules, the
// mods, credits and sign-in views drawn here, and the state the game and lobby pages share with it.
// Main thread only.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "ui/imgui_compat.h"

// Set by the game panel when its disc note appears: the body scrolls the note (top and bottom in
// screen units) into view on the next frame.
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;
// The lobby settings were copied from the room; cleared whenever the room view is entered or left.
extern bool g_lobby_settings_synced;

// The top bar's buttons: 110 x 34, 6 apart.
constexpr float kTopButtonWidth = 110.0f;
constexpr float kTopButtonHeight = 34.0f;
constexpr float kTopButtonGap = 6.0f;
// The sign-in view offers to start again after this many seconds of waiting.
constexpr double kSignInRetryAfter = 10.0;

// The box the brand picture (width x height) is fitted into: up to 130 wide and 32 high when the
// family names a picture of its own, else 44 x 33.
ImVec2 launcher_brand_box(int width, int height, bool named);
// The view "< Back" leads to from view.
int launcher_back_view(int view);
// The lobby room's mods label: the enabled, listed features of the provider; "LOBBY" without one.
const char *launcher_room_mods_label(const LauncherModel *model, char *out, size_t out_size);
// The mods view's header over packages that could not be loaded.
const char *launcher_load_failure_title(int count, char *out, size_t out_size);
