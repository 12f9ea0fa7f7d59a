// The console-independent half of the launcher's binding interface: loading, the key label rule
// and the operations every console has, each sent to the branch of the model's console: the PS1's
// here, the other families' in launcher_binds_families.cpp.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_hotkeys.h"
#include "launcher/tvui_psx_binds.h"

namespace {

constexpr int kPlayers = TALVIK_LAUNCHER_MAX_PLAYERS;
// Mouse buttons are coded past the end of SDL's scancodes (SDL_NUM_SCANCODES is 512), so one int
// can hold either kind of key without a clash.
constexpr int kFirstMouseCode = 513;
constexpr int kLastMouseCode = 517;
// SDL2 names scancodes below this; larger codes have no name.
constexpr int kScancodeEnd = SDL_NUM_SCANCODES;
constexpr char kUnbound[] = "(unbound)";

// Players count from 1 and the label arrays from 0, so this check has to come before code that
// indexes with player - 1.
bool player_valid(int player) { return player >= 1 && player <= kPlayers; }

// Needs no null check of its own: lb_console_is answers false for a null model.
bool psx_player(const LauncherModel *model, int player)
{
    return player_valid(player) && lb_console_is(model, "psx");
}

// A model without a system profile counts as one of the generic consoles.
bool family_player(const LauncherModel *model, int player)
{
    // The null check is needed here because the console test is negated: a null model is not "psx"
    // either and would otherwise pass.
    return model && player_valid(player) && !lb_console_is(model, "psx");
}

} // namespace

// False also when the model, its system profile or the profile's id is null, so a caller that
// negates the answer must check the model itself. The comparison is exact, including case.
bool lb_console_is(const LauncherModel *model, const char *id)
{
    const LauncherSystemProfile *system = model ? model->media.system : nullptr;
    return system && system->id && std::strcmp(system->id, id) == 0;
}

// Writes at most the smaller of size and LM_BINDING_LABEL_CAP bytes, terminator included, so a
// long key name is cut rather than overflowing a label. With no buffer or a size of 0 nothing is
// written.
void lb_key_label(int code, char *out, std::size_t size)
{
    if (!out || size == 0) return;
    const std::size_t cap = size < LM_BINDING_LABEL_CAP ? size : LM_BINDING_LABEL_CAP;
    const char *name = kUnbound;
    char mouse[8];
    if (code >= kFirstMouseCode && code <= kLastMouseCode) {
        // Code 515 gives 515 - 513 + 1 = 3, "Mouse3"; with its terminator that takes 7 of the 8
        // bytes.
        std::snprintf(mouse, sizeof mouse, "Mouse%d", code - kFirstMouseCode + 1);
        name = mouse;
    } else if (code > 0 && code < kScancodeEnd) {
        const char *sdl = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
        // SDL returns an empty string for a scancode without a name; the label then stays
        // "(unbound)" although a code is stored.
        if (sdl && sdl[0]) name = sdl;
    }
    std::snprintf(out, cap, "%s", name);
}

extern "C" {

void launcher_binds_load(LauncherModel *model, const char *config_path, const char *keybinds_path)
{
    // The paths are set before a store is opened, because the path helpers read these globals.
    // Only the pointers are kept.
    g_launcher_config_path = config_path;
    g_launcher_keybinds_path = keybinds_path;
    if (lb_console_is(model, "psx")) {
        tvui_psx_binds_init(lb_psx_keybinds_path());
        tvui_psx_pad_binds_init(lb_psx_pad_path());
        launcher_binds_hydrate_psx_pad_names(model);
    } else if (model) {
        lb_family_load(model);
    }
    if (!model) return;
    launcher_binds_refresh(model);
    reload_hotkey_display(model);
}

void launcher_binds_refresh(LauncherModel *model)
{
    if (!model) return;
    // A model without a system profile also takes this branch.
    if (!lb_console_is(model, "psx")) {
        lb_family_refresh(model);
        return;
    }
    for (int player = 1; player <= kPlayers; ++player) lb_psx_refresh_player(model, player);
}

void launcher_binds_set_button_slot(LauncherModel *model, int player, int input, int slot, int code)
{
    // The two tests exclude each other, and a null model or a player outside 1..8 fails both, so
    // the call then ends without touching a store.
    if (psx_player(model, player))
        lb_psx_set_button_slot(model, player, input, slot, code);
    else if (family_player(model, player))
        lb_family_set_button_slot(model, player, input, slot, code);
}

void launcher_binds_set_button(LauncherModel *model, int player, int input, int code)
{
    if (psx_player(model, player))
        lb_psx_set_button_slot(model, player, input, 0, code);
    else if (family_player(model, player))
        lb_family_set_button(model, player, input, code);
}

void launcher_binds_set_pad_button(LauncherModel *model, int player, int button, int kind, int id, int sign)
{
    if (psx_player(model, player))
        lb_psx_set_pad_button(model, player, button, kind, id, sign);
    else if (family_player(model, player))
        lb_family_set_pad_button(model, player, button, kind, id, sign);
}

void launcher_binds_reset_player(LauncherModel *model, int player)
{
    if (psx_player(model, player))
        lb_psx_reset_player(model, player);
    else if (family_player(model, player))
        lb_family_reset_player(model, player);
}

} // extern "C"
