// The N64 branch of the launcher's binding interface: one keyboard set shared by all seats in
// input.cfg, each seat's pad in the N64 pad store (the input.ini beside it), and the pad sources
// input.cfg is told about so that the N64 port drives each input from the right pad control.
#include <algorithm>
#include <cstring>

#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/tvui_console_pad_binds.h"
#include "launcher/tvui_n64_binds.h"

namespace {

constexpr int kSeats = TALVIK_LAUNCHER_MAX_PLAYERS;
constexpr int kInputs = TVUI_N64_INPUTS;
constexpr int kPathCap = 1024;
// The two device numbers handed to the input.cfg store. Neither carries a seat or a GUID, so each
// stands for one set of bindings common to all seats.
constexpr int kKeyboard = 0;
constexpr int kPads = 1;

// Kinds of input.cfg fields.
enum Field { kFieldNone = 0, kFieldKey = 1, kFieldButton = 2, kFieldAxisPlus = 3, kFieldAxisMinus = 4 };

// Static, so the pointer lb_n64_pad_path() returns outlives the call. The next call writes over
// the same buffer.
char s_pad_path[kPathCap];

bool input_valid(int input) { return input >= 0 && input < kInputs; }

// Guard of the C entry points below. The range is tested here because they go on to index the seat
// arrays with player - 1; the lb_n64_ functions leave that test to their caller.
bool n64_player(const LauncherModel *model, int player)
{
    return player >= 1 && player <= kSeats && lb_console_is(model, "n64");
}

// Key labels come from the shared keyboard set, so each seat gets the same text. Pad labels are
// looked up by the seat's own GUID and can differ from seat to seat.
void refresh_seat(LauncherModel *model, int seat)
{
    for (int input = 0; input < kInputs; ++input) {
        s32 kind = 0;
        s32 value = -1;
        tvui_n64_binds_get(lb_n64_keybinds_path(), kKeyboard, input, 0, &kind, &value);
        tvui_n64_binds_label(kind, value, model->labels.key_labels[seat][input], LM_BINDING_LABEL_CAP);
        tvui_n64_pad_binds_source(lb_n64_pad_path(), lb_seat_guid(model, seat), input,
                                  model->labels.pad_labels[seat][input], LM_BINDING_LABEL_CAP);
    }
}

// The input.cfg field that names a pad control: a button, or an axis in its direction.
void pad_field(int kind, int id, int sign, int &field, int &value)
{
    // Starts as "no control", which is what any kind other than 1 or 2 yields. For example, kind
    // 2, id 4, sign -1 gives kFieldAxisMinus with value 4, while a sign of 0 counts as plus.
    field = kFieldNone;
    value = -1;
    if (kind == 1) {
        field = kFieldButton;
        value = id;
    } else if (kind == 2) {
        field = sign >= 0 ? kFieldAxisPlus : kFieldAxisMinus;
        value = id;
    }
}

} // namespace

const char *lb_n64_keybinds_path()
{
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : "input.cfg";
}

const char *lb_n64_pad_path()
{
    tvui_n64_pad_binds_path(lb_n64_keybinds_path(), s_pad_path, kPathCap);
    return s_pad_path;
}

void lb_n64_load()
{
    tvui_n64_binds_init(lb_n64_keybinds_path());
    tvui_n64_pad_binds_init(lb_n64_pad_path());
}

void lb_n64_refresh_all(LauncherModel *model)
{
    for (int seat = 0; seat < kSeats; ++seat) refresh_seat(model, seat);
}

// Takes no player because the keys are shared: one change alters the key label of all seats, hence
// the full refresh.
void lb_n64_set_button(LauncherModel *model, int input, int code)
{
    if (!input_valid(input)) return;
    tvui_n64_binds_set(lb_n64_keybinds_path(), kKeyboard, input, 0, kFieldKey, code);
    lb_n64_refresh_all(model);
}

// Stores the control twice: in the pad store under the seat's GUID, which the labels are read
// from, and as a field in input.cfg's pad set. Both writes must stay together, or the two files
// would name different controls for the input. The player must already be in range, since the seat
// is used before any check.
void lb_n64_set_pad_button(LauncherModel *model, int player, int button, int kind, int id, int sign)
{
    const int seat = player - 1;
    const char *guid = lb_seat_guid(model, seat);
    // Pad bindings are filed by GUID, so a seat without one has no entry to change.
    if (!input_valid(button) || !guid[0]) return;
    tvui_n64_pad_binds_set(lb_n64_pad_path(), guid, button, kind, id, sign);
    tvui_n64_pad_binds_remember(lb_n64_pad_path(), guid, model->seats.seat_pad_name[seat], -1);
    int field = kFieldNone;
    int value = -1;
    pad_field(kind, id, sign, field, value);
    tvui_n64_binds_set(lb_n64_keybinds_path(), kPads, button, 0, field, value);
    lb_n64_refresh_all(model);
}

// A gamepad seat with a GUID resets that pad's entry and input.cfg's pad set. Any other seat
// resets the keyboard set, which changes the keys of all seats, so the refresh covers them all.
void lb_n64_reset_player(LauncherModel *model, int player)
{
    const int seat = player - 1;
    if (lb_gamepad_seat(model, seat) && lb_seat_guid(model, seat)[0]) {
        tvui_n64_pad_binds_reset(lb_n64_pad_path(), lb_seat_guid(model, seat));
        tvui_n64_binds_reset_device(lb_n64_keybinds_path(), kPads);
    } else {
        tvui_n64_binds_reset_device(lb_n64_keybinds_path(), kKeyboard);
    }
    lb_n64_refresh_all(model);
}

extern "C" {

void launcher_binds_set_field(LauncherModel *model, int player, int input, int slot, int kind, int code)
{
    if (!n64_player(model, player) || !input_valid(input)) return;
    // A key goes to the keyboard set whatever the seat uses; other kinds follow the seat's source.
    // For example, kFieldButton goes to the pad set for a gamepad seat and to the keyboard set for
    // a keyboard seat.
    const int device = kind == kFieldKey || !lb_gamepad_seat(model, player - 1) ? kKeyboard : kPads;
    tvui_n64_binds_set(lb_n64_keybinds_path(), device, input, slot, kind, code);
    lb_n64_refresh_all(model);
}

void launcher_binds_save_n64_gamepad(LauncherModel *model, int player)
{
    if (!n64_player(model, player)) return;
    const int seat = player - 1;
    const char *guid = lb_seat_guid(model, seat);
    if (!lb_gamepad_seat(model, seat) || !guid[0]) return;
    char name[kLbPadNameCap];
    lb_pad_name_to_store(model, seat, name);
    const char *pad_path = lb_n64_pad_path();
    // The stored custom-name mark is read first and passed back in, so the save hands the store
    // the mark it already had.
    const int custom = tvui_n64_pad_binds_name_is_custom(pad_path, guid);
    tvui_n64_pad_binds_save_profile(pad_path, guid, name, custom, lb_seat_deadzone(model, seat));
    // A seat that had no name to show now shows the fallback label it was saved under.
    lm_copy(model->seats.seat_pad_name[seat], name);
    lb_n64_refresh_all(model);
}

// Needs no label refresh: the labels describe bindings found by GUID and do not depend on the
// name.
void launcher_binds_rename_n64_gamepad(LauncherModel *model, int player, const char *name)
{
    if (!n64_player(model, player) || !name || !name[0]) return;
    const int seat = player - 1;
    if (!lb_seat_guid(model, seat)[0]) return;
    tvui_n64_pad_binds_rename(lb_n64_pad_path(), lb_seat_guid(model, seat), name);
    lm_copy(model->seats.seat_pad_name[seat], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel *model, int player)
{
    if (!n64_player(model, player)) return;
    // Switching a seat to Keyboard empties its GUID, so the deleted one is kept aside.
    char guid[sizeof model->settings.pad_guid[0]];
    lm_copy(guid, lb_seat_guid(model, player - 1));
    if (!guid[0]) return;
    tvui_n64_pad_binds_delete(lb_n64_pad_path(), guid);
    // Several seats may use the same pad, so each gamepad seat with the deleted GUID goes back to
    // the keyboard, not just the player's own.
    for (int seat = 0; seat < kSeats; ++seat)
        if (lb_gamepad_seat(model, seat) && std::strcmp(lb_seat_guid(model, seat), guid) == 0)
            launcher_model_set_source(model, seat, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    lb_n64_refresh_all(model);
}

} // extern "C"
