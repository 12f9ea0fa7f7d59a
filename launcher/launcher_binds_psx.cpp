// The PS1 branch of the launcher's binding interface: keyboard keys through the PS1 keyboard store
// (keybinds.ini), pad buttons, names and deadzones through the PS1 pad store (input.ini beside it),
// and the labels of both kept in the model.
#include <algorithm>
#include <cstring>

#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/tvui_pad_binds.h"
#include "launcher/tvui_psx_binds.h"

namespace {

constexpr int kInputs = TVUI_PSX_BINDS_INPUTS;
constexpr int kSeats = TALVIK_LAUNCHER_MAX_PLAYERS;
constexpr int kPathCap = 1024;

char s_pad_path[kPathCap];

bool input_valid(int input) { return input >= 0 && input < kInputs; }

// Guard of the C entry points that take a player. It makes player - 1 a valid seat index before
// they touch the model.
bool psx_player(const LauncherModel *model, int player)
{
    return player >= 1 && player <= kSeats && lb_console_is(model, "psx");
}

// Each seat has its own keys here, with two slots per input: slot 0 fills key_labels and slot 1
// fills alt_key_labels.
void refresh_key_labels(LauncherModel *model, int player)
{
    const int seat = player - 1;
    for (int input = 0; input < kInputs; ++input) {
        const int primary = tvui_psx_binds_get_slot(lb_psx_keybinds_path(), seat, input, 0);
        const int alternate = tvui_psx_binds_get_slot(lb_psx_keybinds_path(), seat, input, 1);
        lb_key_label(primary, model->labels.key_labels[seat][input], LM_BINDING_LABEL_CAP);
        lb_key_label(alternate, model->labels.alt_key_labels[seat][input], LM_BINDING_LABEL_CAP);
    }
}

// Looked up by the seat's GUID, so two seats using the same pad read the same bindings.
void refresh_pad_label(LauncherModel *model, int seat, int input)
{
    tvui_psx_pad_binds_label(lb_psx_pad_path(), lb_seat_guid(model, seat), input, model->labels.pad_labels[seat][input],
                             LM_BINDING_LABEL_CAP);
}

} // namespace

const char *lb_psx_keybinds_path()
{
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : "keybinds.ini";
}

const char *lb_psx_pad_path()
{
    tvui_pad_binds_sibling_path(lb_psx_keybinds_path(), "input.ini", s_pad_path, kPathCap);
    return s_pad_path;
}

// Rebuilds both kinds of label whichever source the seat uses, so key and pad texts are both
// current after any change of profile.
void lb_psx_refresh_player(LauncherModel *model, int player)
{
    refresh_key_labels(model, player);
    for (int input = 0; input < kInputs; ++input) refresh_pad_label(model, player - 1, input);
}

// Changes one slot of one input. Pad bindings live in another file, so only the key labels are
// rebuilt.
void lb_psx_set_button_slot(LauncherModel *model, int player, int input, int slot, int code)
{
    if (!input_valid(input)) return;
    tvui_psx_binds_set_slot(lb_psx_keybinds_path(), player - 1, input, slot, code);
    refresh_key_labels(model, player);
}

void lb_psx_set_pad_button(LauncherModel *model, int player, int button, int kind, int id, int sign)
{
    const int seat = player - 1;
    // Pad bindings are filed by GUID, so a seat without one has nothing to change. Testing the
    // input first also keeps the label arrays from being indexed out of range.
    if (!input_valid(button) || !lb_seat_guid(model, seat)[0]) return;
    const char *pad_path = lb_psx_pad_path();
    tvui_psx_pad_binds_set(pad_path, lb_seat_guid(model, seat), button, kind, id, sign);
    // Gives the store the seat's current name along with the binding, so the pad can later be
    // listed by name.
    tvui_psx_pad_binds_remember(pad_path, lb_seat_guid(model, seat), model->seats.seat_pad_name[seat], -1);
    refresh_pad_label(model, seat, button);
}

// The GUID alone decides what is reset: with one, the pad's bindings; without one, this seat's
// keys. This works because switching a seat to Keyboard empties its GUID.
void lb_psx_reset_player(LauncherModel *model, int player)
{
    const int seat = player - 1;
    if (lb_seat_guid(model, seat)[0])
        tvui_psx_pad_binds_reset(lb_psx_pad_path(), lb_seat_guid(model, seat));
    else
        tvui_psx_binds_reset(lb_psx_keybinds_path(), seat);
    lb_psx_refresh_player(model, player);
}

extern "C" {

// The save call names no player: it covers the keyboard store of that path as a whole, while only
// this player's labels are rebuilt.
void launcher_binds_save_psx_keyboard(LauncherModel *model, int player)
{
    if (!psx_player(model, player)) return;
    tvui_psx_binds_save(lb_psx_keybinds_path());
    lb_psx_refresh_player(model, player);
}

// Returns 0 for a wrong console, a player out of range or an empty path, otherwise the store's own
// result. The labels are rebuilt whatever that result is, so they match what the store now holds.
int launcher_binds_load_psx_keyboard(LauncherModel *model, int player, const char *path)
{
    if (!psx_player(model, player) || !path || !path[0]) return 0;
    const int applied = tvui_psx_binds_load_profile(lb_psx_keybinds_path(), player - 1, path);
    lb_psx_refresh_player(model, player);
    return applied;
}

// Files the seat's name and dead zone under its pad's GUID. Does nothing for a keyboard seat or a
// pad without a GUID.
void launcher_binds_save_psx_gamepad(LauncherModel *model, int player)
{
    if (!psx_player(model, player)) return;
    const int seat = player - 1;
    const char *guid = lb_seat_guid(model, seat);
    if (!lb_gamepad_seat(model, seat) || !guid[0]) return;
    char name[kLbPadNameCap];
    lb_pad_name_to_store(model, seat, name);
    const char *pad_path = lb_psx_pad_path();
    // Read before saving and passed back in, so the save hands the store the custom-name mark it
    // already had.
    const int custom = tvui_psx_pad_binds_name_is_custom(pad_path, guid);
    tvui_psx_pad_binds_save_profile(pad_path, guid, name, custom, lb_seat_deadzone(model, seat));
    // Shows the stored name, which is the GUID's fallback label when the seat had no name of its
    // own.
    lm_copy(model->seats.seat_pad_name[seat], name);
    lb_psx_refresh_player(model, player);
}

// An empty name is refused, so a rename cannot blank the stored one. The seat shows the new name
// at once, but other seats on the same pad are not updated here.
void launcher_binds_rename_psx_gamepad(LauncherModel *model, int player, const char *name)
{
    if (!psx_player(model, player) || !name || !name[0]) return;
    const int seat = player - 1;
    if (!lb_seat_guid(model, seat)[0]) return;
    tvui_psx_pad_binds_rename(lb_psx_pad_path(), lb_seat_guid(model, seat), name);
    lm_copy(model->seats.seat_pad_name[seat], name);
    lb_psx_refresh_player(model, player);
}

void launcher_binds_delete_psx_gamepad(LauncherModel *model, int player)
{
    if (!psx_player(model, player)) return;
    // Switching a seat to Keyboard empties its GUID, so the deleted one is kept aside.
    char guid[sizeof model->settings.pad_guid[0]];
    lm_copy(guid, lb_seat_guid(model, player - 1));
    if (!guid[0]) return;
    tvui_psx_pad_binds_delete(lb_psx_pad_path(), guid);
    // More than one seat may use this pad, so each gamepad seat with the deleted GUID goes back to
    // the keyboard.
    for (int seat = 0; seat < kSeats; ++seat)
        if (lb_gamepad_seat(model, seat) && std::strcmp(lb_seat_guid(model, seat), guid) == 0)
            launcher_model_set_source(model, seat, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    // A full refresh, because seats other than the player's may have changed.
    launcher_binds_refresh(model);
}

// Takes a 0-based seat, unlike the functions around it, which take a player from 1. An
// out-of-range seat is clamped rather than refused: -1 becomes seat 0.
void launcher_binds_apply_psx_pad_profile(LauncherModel *model, int seat)
{
    if (!lb_console_is(model, "psx")) return;
    seat = std::clamp(seat, 0, kSeats - 1);
    const char *guid = lb_seat_guid(model, seat);
    if (!lb_gamepad_seat(model, seat) || !guid[0]) return;
    const char *pad_path = lb_psx_pad_path();
    char name[kLbPadNameCap];
    tvui_psx_pad_binds_name(pad_path, guid, name, sizeof name);
    // A stored name that cannot be shown leaves the seat's present one alone, while the dead zone
    // below is replaced in any case.
    if (!lb_name_missing(name)) lm_copy(model->seats.seat_pad_name[seat], name);
    model->settings.deadzone[seat] = tvui_psx_pad_binds_deadzone(pad_path, guid);
    lb_psx_refresh_player(model, seat + 1);
}

// This and the two lookups below take no model and do not check the console: they read the PS1 pad
// store directly.
int launcher_binds_psx_known_count(void) { return tvui_psx_pad_binds_known_count(lb_psx_pad_path()); }

int launcher_binds_psx_known_at(int index, char *guid_out, int guid_size, char *name_out, int name_size)
{
    return tvui_psx_pad_binds_known_at(lb_psx_pad_path(), index, guid_out, guid_size, name_out, name_size);
}

// A null or empty GUID answers 0 without asking the store.
int launcher_binds_psx_name_is_custom(const char *guid)
{
    if (!guid || !guid[0]) return 0;
    return tvui_psx_pad_binds_name_is_custom(lb_psx_pad_path(), guid);
}

} // extern "C"
