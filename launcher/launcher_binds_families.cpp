// The other console families' branches of the launcher's binding interface: which store each
// console's keys go to, the labels the model shows for them, and the NES camera keys and light gun.
// The N64 branch is in launcher_binds_n64.cpp and the SNES pads in launcher_binds_snes.cpp.
#include <SDL2/SDL.h>

#include "launcher/launcher_binds_internal.h"
#include "launcher/talvikui_keybinds.h"
#include "launcher/tvui_gb_binds.h"
#include "launcher/tvui_genesis_binds.h"
#include "launcher/tvui_nes_binds.h"

namespace {

// The groups of consoles that share a store. Those without a case of their own in the switches
// below, such as kGba and kOther, fall to the default branch and use the generic store.
enum class Family { kN64, kNes, kGenesis, kGameBoy, kGba, kSnes, kOther };

constexpr int kSeats = TALVIK_LAUNCHER_MAX_PLAYERS;
constexpr int kNesKeys = TVUI_NES_KEYS;
constexpr int kNesCameraKeys = TVUI_NES_CAMERA_KEYS;
constexpr int kGenesisButtons = TVUI_GENESIS_BUTTONS;
// Limits changes and resets only; the label refresh still runs over all eight players.
constexpr int kGenesisPlayers = 2;
constexpr int kGbActions = TVUI_GB_ACTIONS;
constexpr int kGenericPlayers = 2;
constexpr int kSnesButtons = 12;
constexpr int kGbaButtons = 10;
constexpr char kUnbound[] = "(unbound)";

// The generic store's button of each launcher button (Up, Down, Left, Right, A, B, X, Y, L, R,
// Start, Select; the GBA has no X and Y).
constexpr int kKbIndexSnes[kSnesButtons] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The store's numbers are the same as for the SNES, only the launcher's positions shift: L is
// input 6 here and input 8 there, and both lead to store button 4.
constexpr int kGbaKbIndex[kGbaButtons] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// Both "gb" and "gbc" become kGameBoy. An id not listed, or a missing system profile, gives
// kOther.
Family family_of(const LauncherModel *model)
{
    if (lb_console_is(model, "n64")) return Family::kN64;
    if (lb_console_is(model, "nes")) return Family::kNes;
    if (lb_console_is(model, "genesis")) return Family::kGenesis;
    if (lb_console_is(model, "gb") || lb_console_is(model, "gbc")) return Family::kGameBoy;
    if (lb_console_is(model, "gba")) return Family::kGba;
    if (lb_console_is(model, "snes")) return Family::kSnes;
    return Family::kOther;
}

// Looked up again on each call, so a path set by launcher_binds_load takes effect at the next
// store access. An empty path counts as none.
const char *keybinds_path_or(const char *fallback)
{
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : fallback;
}

const char *nes_path() { return keybinds_path_or("keybinds.ini"); }
const char *genesis_path() { return keybinds_path_or("settings.ini"); }
const char *gb_path() { return keybinds_path_or("runtime_prefs.ini"); }

// The game keeps its NES bindings in the launcher's settings rather than the keybinds file.
bool nes_in_settings(const LauncherModel *model) { return model->display.bindings_reset_offered; }

// Does no range check: the player must be at least 1 and the input within the label array, which
// the callers' loops and checks ensure.
char *key_label_of(LauncherModel *model, int player, int input) { return model->labels.key_labels[player - 1][input]; }

// ---- NES ----

void nes_refresh_player(LauncherModel *model, int player)
{
    // The labels are left as they are in this case, since the keybinds file does not hold the
    // bindings.
    if (nes_in_settings(model)) return;
    for (int key = 0; key < kNesKeys; ++key)
        lb_key_label(tvui_nes_binds_get(nes_path(), player - 1, key), key_label_of(model, player, key),
                     LM_BINDING_LABEL_CAP);
}

void nes_load(LauncherModel *model)
{
    if (nes_in_settings(model)) {
        // A setting of 0 or more counts as on, so 0 and 1 both give true and -1 gives false.
        model->game.zapper_mouse = model->settings.zapper_mouse >= 0;
        model->game.zapper_crosshair = model->settings.zapper_crosshair >= 0;
        return;
    }
    tvui_nes_binds_init(nes_path());
    // Both switches count as on unless the store writes something else.
    int mouse = 1;
    int crosshair = 1;
    tvui_nes_zapper_get(nes_path(), &mouse, &crosshair);
    model->game.zapper_mouse = mouse != 0;
    model->game.zapper_crosshair = crosshair != 0;
}

void refresh_camera_label(LauncherModel *model, int action)
{
    lb_key_label(tvui_nes_camera_bind_get(nes_path(), action), model->labels.camera_labels[action],
                 LM_BINDING_LABEL_CAP);
}

bool camera_offered(const LauncherModel *model)
{
    // The order matters: nes_in_settings reads through the model, so it may run only after the
    // null check.
    return model && lb_console_is(model, "nes") && !nes_in_settings(model);
}

// ---- Genesis ----

void genesis_pad_label(int kind, int code, int sign, char *out)
{
    // Builds the label from SDL's own names, with the direction added to an axis: the left stick's
    // horizontal axis with sign -1 reads "leftx-", and a sign of 0 counts as "+". The buffer must
    // hold LM_BINDING_LABEL_CAP bytes.
    const char *name = nullptr;
    if (kind == 1) {
        name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code));
        SDL_snprintf(out, LM_BINDING_LABEL_CAP, "%s", name && name[0] ? name : kUnbound);
    } else if (kind == 2) {
        name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code));
        SDL_snprintf(out, LM_BINDING_LABEL_CAP, "%s%s", name ? name : "axis", sign < 0 ? "-" : "+");
    } else {
        SDL_snprintf(out, LM_BINDING_LABEL_CAP, "%s", kUnbound);
    }
}

void genesis_refresh_button(LauncherModel *model, int player, int button)
{
    lb_key_label(tvui_genesis_binds_get_key(genesis_path(), player - 1, button), key_label_of(model, player, button),
                 LM_BINDING_LABEL_CAP);
    // Kind 0 leads to "(unbound)", so that is the label if the store fills in nothing.
    int kind = 0;
    int code = 0;
    int sign = 0;
    tvui_genesis_binds_get_pad(genesis_path(), player - 1, button, &kind, &code, &sign);
    genesis_pad_label(kind, code, sign, model->labels.pad_labels[player - 1][button]);
}

void genesis_refresh_player(LauncherModel *model, int player)
{
    for (int button = 0; button < kGenesisButtons; ++button) genesis_refresh_button(model, player, button);
}

// Checks only the upper end of the player range; the launcher_binds_ functions have already
// refused players below 1.
bool genesis_input(int player, int input)
{
    return player <= kGenesisPlayers && input >= 0 && input < kGenesisButtons;
}

// ---- Game Boy ----

void gb_refresh(LauncherModel *model)
{
    // One pass fills both the primary and the alternate labels, always those of seat 0, because
    // the calls to this store carry no player.
    for (int action = 0; action < kGbActions; ++action) {
        lb_key_label(tvui_gb_binds_get_slot(gb_path(), action, 0), model->labels.key_labels[0][action],
                     LM_BINDING_LABEL_CAP);
        lb_key_label(tvui_gb_binds_get_slot(gb_path(), action, 1), model->labels.alt_key_labels[0][action],
                     LM_BINDING_LABEL_CAP);
    }
}

// ---- the generic store (SNES, GBA and the rest) ----

const int *generic_table(Family family) { return family == Family::kGba ? kGbaKbIndex : kKbIndexSnes; }

// Must match the length of the table generic_table returns for the same family, because the loops
// and range checks use this count to index it.
int generic_buttons(Family family) { return family == Family::kGba ? kGbaButtons : kSnesButtons; }

void generic_refresh_player(LauncherModel *model, Family family, int player)
{
    // lb_family_refresh calls this for all eight players; the labels of players 3..8 stay
    // untouched.
    if (player > kGenericPlayers) return;
    const int *table = generic_table(family);
    for (int input = 0; input < generic_buttons(family); ++input)
        lb_key_label(talvikui_keybinds_get_button(player, table[input]), key_label_of(model, player, input),
                     LM_BINDING_LABEL_CAP);
    if (family == Family::kSnes) lb_snes_refresh_pad_labels(model, player);
}

// Rebuilds the labels by reading the stores again, so a change has to reach its store before this
// is called.
void refresh_player(LauncherModel *model, Family family, int player)
{
    switch (family) {
    // The player is ignored here: the N64 has one keyboard set for all seats, so one change can
    // alter every seat's labels.
    case Family::kN64: lb_n64_refresh_all(model); return;
    case Family::kNes: nes_refresh_player(model, player); return;
    case Family::kGenesis: genesis_refresh_player(model, player); return;
    case Family::kGameBoy:
        if (player == 1) gb_refresh(model);
        return;
    default: generic_refresh_player(model, family, player); return;
    }
}

} // namespace

// Opens the store only. The key labels follow when launcher_binds_load calls
// launcher_binds_refresh, so this has to run first; the NES light gun switches are the one thing
// copied into the model here.
void lb_family_load(LauncherModel *model)
{
    switch (family_of(model)) {
    case Family::kN64: lb_n64_load(); return;
    case Family::kNes: nes_load(model); return;
    case Family::kGenesis: tvui_genesis_binds_init(genesis_path()); return;
    case Family::kGameBoy: tvui_gb_binds_init(gb_path()); return;
    // The generic store is opened without a path: the launcher's keybinds path is not used for it.
    default: talvikui_keybinds_init(nullptr); return;
    }
}

void lb_family_refresh(LauncherModel *model)
{
    const Family family = family_of(model);
    // Done once, ahead of the loop, because the loop would repeat the same full rebuild for each
    // of the eight players.
    if (family == Family::kN64) {
        lb_n64_refresh_all(model);
        return;
    }
    for (int player = 1; player <= kSeats; ++player) refresh_player(model, family, player);
}

// Each branch checks its range, writes the store and then rebuilds labels from what the store
// returns, not from the code passed in. The label therefore shows what was really kept, even if
// the store changed or refused the key.
void lb_family_set_button(LauncherModel *model, int player, int input, int code)
{
    const Family family = family_of(model);
    switch (family) {
    // The player is not passed on, since the keyboard set belongs to all seats.
    case Family::kN64: lb_n64_set_button(model, input, code); return;
    case Family::kNes:
        if (nes_in_settings(model) || input < 0 || input >= kNesKeys) return;
        tvui_nes_binds_set(nes_path(), player - 1, input, code);
        nes_refresh_player(model, player);
        return;
    case Family::kGenesis:
        if (!genesis_input(player, input)) return;
        tvui_genesis_binds_set_key(genesis_path(), player - 1, input, code);
        genesis_refresh_button(model, player, input);
        return;
    // The player and input checks are left to the slot function, which this reaches with the
    // primary slot.
    case Family::kGameBoy: lb_family_set_button_slot(model, player, input, 0, code); return;
    default:
        if (player > kGenericPlayers || input < 0 || input >= generic_buttons(family)) return;
        // The launcher's input number is translated to the store's: on the SNES, input 4 (A)
        // becomes store button 0. Setting and saving are separate calls in this store, so without
        // the save the change would not be written out.
        talvikui_keybinds_set_button(player, generic_table(family)[input], code);
        talvikui_keybinds_save();
        generic_refresh_player(model, family, player);
        return;
    }
}

// Works for the Game Boy alone, the one family here with two key slots and a single player. The
// slot number is not checked here but handed to the store as it is.
void lb_family_set_button_slot(LauncherModel *model, int player, int input, int slot, int code)
{
    if (family_of(model) != Family::kGameBoy || player != 1 || input < 0 || input >= kGbActions) return;
    tvui_gb_binds_set_slot(gb_path(), input, slot, code);
    gb_refresh(model);
}

// Pad buttons can be set on the N64, Genesis and SNES; on the other families the call does
// nothing.
void lb_family_set_pad_button(LauncherModel *model, int player, int button, int kind, int id, int sign)
{
    switch (family_of(model)) {
    case Family::kN64: lb_n64_set_pad_button(model, player, button, kind, id, sign); return;
    case Family::kGenesis:
        if (!genesis_input(player, button)) return;
        tvui_genesis_binds_set_pad(genesis_path(), player - 1, button, kind, id, sign);
        genesis_refresh_button(model, player, button);
        return;
    case Family::kSnes:
        if (player <= kGenericPlayers) lb_snes_set_pad_button(model, player, button, kind, id, sign);
        return;
    default: return;
    }
}

// Branches that reset a store break out to the shared refresh at the end, while refusals return
// before it. The N64 also returns, as its own reset is handed the model and no refresh follows
// here.
void lb_family_reset_player(LauncherModel *model, int player)
{
    const Family family = family_of(model);
    switch (family) {
    case Family::kN64: lb_n64_reset_player(model, player); return;
    case Family::kNes:
        if (nes_in_settings(model)) return;
        tvui_nes_binds_reset(nes_path(), player - 1);
        break;
    case Family::kGenesis:
        if (player > kGenesisPlayers) return;
        tvui_genesis_binds_reset(genesis_path(), player - 1);
        break;
    case Family::kGameBoy:
        if (player != 1) return;
        tvui_gb_binds_reset(gb_path());
        break;
    default:
        if (player > kGenericPlayers) return;
        talvikui_keybinds_reset_player(player);
        talvikui_keybinds_save();
        // Written before the refresh below, which rebuilds the SNES pad labels together with the
        // key labels.
        if (family == Family::kSnes) lb_snes_write_default_map(player);
        break;
    }
    refresh_player(model, family, player);
}

extern "C" {

// The general refresh does not cover the camera labels, so they have to be requested through this
// call.
void launcher_binds_refresh_camera(LauncherModel *model)
{
    if (!camera_offered(model)) return;
    for (int action = 0; action < kNesCameraKeys; ++action) refresh_camera_label(model, action);
}

void launcher_binds_set_camera(LauncherModel *model, int action, int code)
{
    if (!camera_offered(model) || action < 0 || action >= kNesCameraKeys) return;
    tvui_nes_camera_bind_set(nes_path(), action, code);
    refresh_camera_label(model, action);
}

void launcher_binds_reset_camera(LauncherModel *model)
{
    if (!camera_offered(model)) return;
    tvui_nes_camera_bind_reset(nes_path());
    // A reset can change all the camera keys, so all their labels are rebuilt, where setting one
    // key rebuilds only its own.
    launcher_binds_refresh_camera(model);
}

// Takes no model, so it can check neither the console nor where the bindings are kept, and it
// leaves the model's own light gun flags unchanged.
void launcher_binds_set_zapper(int mouse, int crosshair) { tvui_nes_zapper_set(nes_path(), mouse, crosshair); }

} // extern "C"
