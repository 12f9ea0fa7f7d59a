// What a player seat plays with: the items of the input-source combos (None, Keyboard, PS1 Mouse,
// GunCon and every remembered or connected gamepad) and the controller page's source card with
// the gamepad profile's rename and delete and the stick deadzone. Main thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

// The modes of the source items: a seat's own combo, seat 0's combo while a PS1 Mouse may be
// paired with a pad (choices go through the primary-source rule), the paired pad's combo (no
// pointer devices).
enum { kSourceItemsOwn = 0, kSourceItemsPrimary = 1, kSourceItemsPadOnly = 2 };

// What choosing a source item does.
enum SourceItemAction {
    kSourceChooseNone,
    kSourceChooseKeyboard,
    kSourceChooseKeyboardMouse,
    kSourceChooseKeyboardOnly,
    kSourceChooseMouse,
    kSourceChooseGuncon,
    kSourceChoosePad,
    kSourceNoPad, // the "(no gamepad connected)" line
};

// One line of a source combo; a pad line carries the pad (joystick id 0 when not connected).
struct SourceItem {
    SourceItemAction action;
    char label[96];
    bool selected, enabled;
    const char *tooltip; // untranslated; null for none
    char guid[40];
    char name[64];
    int pad_id;
    bool connected;
};
constexpr int kSourceItemMax = 40;

// The lines of a source combo of a seat (0..7) in a mode, into out (kSourceItemMax of them);
// returns their count. Labels are translated.
int source_items(const LauncherModel *model, int seat, int mode, SourceItem *out);
// Does what choosing the item does (a disabled item does nothing).
void source_item_choose(LauncherModel *model, int seat, int mode, const SourceItem &item);
// The items of an open source combo, drawn as selectables.
void draw_source_selectables(LauncherModel *model, int seat, int mode);

// The highest deadzone the slider offers for a stored value: 50, or 100 above 50.
int deadzone_slider_max(int stored);
// The controller page's input-source card of a seat; always true.
bool cfg_card_source(LauncherModel *model, const LauncherTheme *theme, int seat);
