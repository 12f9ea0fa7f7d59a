// The input-source choices of a player seat and the controller page's source card. A pointer
// device (PS1 Mouse, GunCon) serves one seat only and a pad one seat only, so the choices another
// visible seat holds are greyed out; pads remembered in input.ini stay listed while unplugged.
#include "launcher/launcher_source_card.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_psx_option_rows.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

namespace {

constexpr const char *kGunconTip =
    "Namco GunCon light gun, aimed with the mouse. Trigger: left button. A: right button. B: middle button. Hold "
    "side button 4 (or aim outside the picture) to shoot off-screen.";
constexpr const char *kChooseGamepadFirst = "Choose a gamepad as the input source first.";
// PadList drops further pads once it holds this many.
constexpr int kPadEntryMax = 32;
// The slider's usual upper end and the wider one for a stored value above it, in percent; see
// deadzone_slider_max.
constexpr int kDeadzoneMax = 50, kDeadzoneWideMax = 100;
constexpr float kComboMinWidth = 120.0f;
constexpr float kSideButtonW = 150.0f, kSideButtonH = 30.0f;
constexpr float kRenameFieldW = 320.0f, kRenameButtonW = 120.0f;
constexpr float kRowGap = 4.0f;
constexpr float kDeleteProfileW = 130.0f;
// How long the N64 row shows its confirmation after a save.
constexpr double kSavedShownSeconds = 2.5;
constexpr const char *kSaveProfileTip =
    "Store this controller's mapping, name and deadzone so it comes back next time it is selected";

// A rename dialog of one family's pad profiles; it stays open across frames until Cancel, OK, Enter
// with a name or its own close.
struct RenameDialog {
    // The title is also the popup's ImGui ID, so it is passed on untranslated; the prompt is
    // translated when drawn.
    const char *title, *prompt, *field;
    // Takes the player counted from 1, while seat below counts from 0.
    void (*rename)(LauncherModel *model, int player, const char *name);
    // The edited name, at most 63 bytes and the terminator.
    char buf[64];
    bool open;
    // The seat whose button opened the dialog. The rename goes to this seat, even if the card
    // shows another one by then.
    int seat;
};

RenameDialog s_rename = {"Rename Gamepad", "Display name for this gamepad:", "##rename_pad",
                         launcher_binds_rename_psx_gamepad, "", false, 0};
RenameDialog s_snes_rename = {"Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                              launcher_binds_rename_snes_gamepad, "", false, 0};
RenameDialog s_n64_rename = {"Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad",
                             launcher_binds_rename_n64_gamepad, "", false, 0};
// ImGui time at which the "Input Profile Saved!" text disappears. At 0 it is not shown.
double s_n64_saved_until = 0.0;

const char *tr(const char *text) { return launcher_i18n_text(text); }

int clamp_seat(int seat) { return std::clamp(seat, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1); }

int source_of(const LauncherModel *m, int seat) { return m->settings.input_source[clamp_seat(seat)]; }

// False while the model has no system profile or the profile has no id, so the callers then fall
// through to their general case.
bool system_is(const LauncherModel *m, const char *id)
{
    const LauncherSystemProfile *profile = m->media.system;
    return profile && profile->id && std::strcmp(profile->id, id) == 0;
}

// The model reports the port of a mouse paired with another source, 0 meaning no pair. While
// paired, the mouse entry stands for the choice and the other entries of the primary list are not
// marked.
bool mouse_paired(const LauncherModel *m) { return launcher_model_mouse_pair_port(m) != 0; }

// An empty guid matches no seat; otherwise a seat without a remembered pad would match an entry
// without a guid.
bool seat_pad_is(const LauncherModel *m, int seat, const char *guid)
{
    return source_of(m, seat) == TALVIK_SOURCE_GAMEPAD && guid[0] && std::strcmp(m->settings.pad_guid[seat], guid) == 0;
}

// Kept to at least 1 and at most the number of seats the settings arrays are indexed by.
int visible_seats(const LauncherModel *m)
{
    return std::clamp(launcher_model_visible_player_count(m), 1, TALVIK_LAUNCHER_MAX_PLAYERS);
}

// Looks at visible seats only, so a pointer left set on a hidden seat does not grey out the entry.
bool other_seat_uses_pointer(const LauncherModel *m, int seat)
{
    for (int i = 0; i < visible_seats(m); ++i)
        if (i != seat && launcher_model_source_is_pointer(source_of(m, i))) return true;
    return false;
}

// Same rule as for pointers: a pad assigned to a hidden seat stays free to choose.
bool other_seat_uses_pad(const LauncherModel *m, int seat, const char *guid)
{
    for (int i = 0; i < visible_seats(m); ++i)
        if (i != seat && seat_pad_is(m, i, guid)) return true;
    return false;
}

// Bounds the count by the size of g_pads, so loops up to it stay inside the array.
int connected_count() { return std::clamp(g_pad_count, 0, (int)(sizeof g_pads / sizeof g_pads[0])); }

const LauncherGamepadInfo *connected_pad(const char *guid)
{
    for (int i = 0; i < connected_count(); ++i)
        if (std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
    return nullptr;
}

// Such a name tells the player nothing, so it does not replace a remembered name and is shown as
// "Controller" in the list.
bool generic_name(const char *name) { return !name[0] || std::strcmp(name, "Gamepad") == 0; }

// Collects pads before they become menu entries, one for each guid. The first add of a guid wins,
// so the order of the calls decides which name and id are kept: remembered pads first, then the
// seat's own, then the connected ones. Only guid, name, pad_id and connected are filled in here;
// pad_items makes the labels and actions.
struct PadList {
    SourceItem entries[kPadEntryMax];
    int count = 0;

    bool listed(const char *guid) const
    {
        for (int i = 0; i < count; ++i)
            if (std::strcmp(entries[i].guid, guid) == 0) return true;
        return false;
    }
    void add(const char *guid, const char *name, int pad_id, bool connected)
    {
        // Two connected pads that report the same guid therefore share one entry.
        if (!guid[0] || listed(guid) || count >= kPadEntryMax) return;
        SourceItem &entry = entries[count++];
        entry = SourceItem{};
        psx_copy_text(entry.guid, sizeof entry.guid, guid);
        psx_copy_text(entry.name, sizeof entry.name, name);
        entry.pad_id = pad_id;
        entry.connected = connected;
    }
};

// The PS1's pads: those remembered in input.ini (named by the connected pad unless the player
// typed the name), the seat's own, then every connected one.
void list_remembered_pads(const LauncherModel *m, int seat, PadList &pads)
{
    // Pads are asked for by index, and an index that yields nothing is passed over.
    const int known = launcher_binds_psx_known_count();
    for (int i = 0; i < known; ++i) {
        char guid[40] = "", name[64] = "";
        if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name)) continue;
        const LauncherGamepadInfo *pad = guid[0] ? connected_pad(guid) : nullptr;
        // The connected pad's own name replaces the remembered one, unless the player typed that
        // name or the pad only calls itself "Gamepad" or nothing.
        if (pad && !launcher_binds_psx_name_is_custom(guid) && !generic_name(pad->name))
            psx_copy_text(name, sizeof name, pad->name);
        pads.add(guid, name, pad ? pad->id : 0, pad != nullptr);
    }
    const char *own = m->settings.pad_guid[seat];
    // Covers a seat whose pad is not remembered in input.ini and may be unplugged as well; without
    // this its current choice would be missing from the list. When the pad is already listed, add
    // ignores it.
    if (source_of(m, seat) == TALVIK_SOURCE_GAMEPAD && own[0]) {
        const LauncherGamepadInfo *pad = connected_pad(own);
        // The id the seat holds comes first, then that of the connected pad; 0 means there is
        // none.
        const int id = m->seats.seat_pad_id[seat] ? m->seats.seat_pad_id[seat] : pad ? pad->id : 0;
        pads.add(own, m->seats.seat_pad_name[seat], id, pad != nullptr);
    }
}

// Appends one entry and returns it so the caller can fill in the rest. It does not check for room:
// out must have space for one more. The entry is reset first, since callers pass uninitialised or
// reused arrays.
SourceItem &next_item(SourceItem *out, int &n, SourceItemAction action, const char *label, bool selected,
                      bool enabled = true)
{
    SourceItem &item = out[n++];
    item = SourceItem{};
    item.action = action;
    psx_copy_text(item.label, sizeof item.label, label);
    item.selected = selected;
    item.enabled = enabled;
    return item;
}

void keyboard_items(const LauncherModel *m, int seat, int mode, SourceItem *out, int &n)
{
    const bool keyboard = source_of(m, seat) == TALVIK_SOURCE_KEYBOARD;
    // Only the first seat's own list splits the keyboard in two. Both entries keep the keyboard as
    // source and differ in whether mouse_port is set, so exactly one is marked while the keyboard
    // is chosen.
    if (m->options.mouse_offered && mode == kSourceItemsOwn && seat == 0) {
        const bool with_mouse = m->settings.mouse_port != 0;
        next_item(out, n, kSourceChooseKeyboardMouse, tr("Keyboard + Mouse"), keyboard && with_mouse);
        next_item(out, n, kSourceChooseKeyboardOnly, tr("Keyboard"), keyboard && !with_mouse);
        return;
    }
    // In a pair the seat may well be on the keyboard, but the primary list marks "PS1 Mouse" for
    // it, and two marked rows would contradict each other.
    const bool paired_here = mode == kSourceItemsPrimary && mouse_paired(m);
    next_item(out, n, kSourceChooseKeyboard, tr("Keyboard"), keyboard && !paired_here);
}

void pointer_items(const LauncherModel *m, int seat, SourceItem *out, int &n)
{
    // Mouse and GunCon share this test: a GunCon on another seat greys out the mouse here too.
    const bool free = !other_seat_uses_pointer(m, seat);
    const bool paired = mouse_paired(m);
    // A pair marks the mouse entry whatever source the seat itself has, and keeps the GunCon entry
    // below unmarked.
    if (launcher_model_mouse_source_available(m))
        next_item(out, n, kSourceChooseMouse, tr("PS1 Mouse"), source_of(m, seat) == TALVIK_SOURCE_MOUSE || paired,
                  free);
    if (launcher_model_guncon_source_available(m))
        next_item(out, n, kSourceChooseGuncon, tr("GunCon"), source_of(m, seat) == TALVIK_SOURCE_GUNCON && !paired,
                  free)
            .tooltip = kGunconTip;
}

void pad_items(const LauncherModel *m, int seat, int mode, const PadList &pads, SourceItem *out, int &n)
{
    if (pads.count == 0) {
        // A greyed row, so that the list says why there is no pad to choose.
        next_item(out, n, kSourceNoPad, tr("(no gamepad connected)"), false, false);
        return;
    }
    const bool paired_here = mode == kSourceItemsPrimary && mouse_paired(m);
    for (int i = 0; i < pads.count && n < kSourceItemMax; ++i) {
        const SourceItem &pad = pads.entries[i];
        const char *name = generic_name(pad.name) ? tr("Controller") : pad.name;
        char label[96];
        // A connected pad shows its plain name, an unplugged one reads like "Arcade Stick
        // (disconnected)".
        if (pad.connected)
            psx_copy_text(label, sizeof label, name);
        else
            std::snprintf(label, sizeof label, "%s %s", name, tr("(disconnected)"));
        // A pad held by another visible seat is listed but greyed. Seat 1 sees the pad of seat 0
        // this way, while seat 0 sees it enabled and marked.
        SourceItem &item = next_item(out, n, kSourceChoosePad, label, seat_pad_is(m, seat, pad.guid) && !paired_here,
                                     !other_seat_uses_pad(m, seat, pad.guid));
        psx_copy_text(item.guid, sizeof item.guid, pad.guid);
        // Stores the name as shown but without the disconnected note, because choosing the entry
        // passes this name to the model.
        psx_copy_text(item.name, sizeof item.name, name);
        item.pad_id = pad.pad_id;
        item.connected = pad.connected;
    }
}

// The NES list holds the pads plugged in now, straight from g_pads: no remembered ones and no
// merging by guid.
void nes_pad_items(const LauncherModel *m, int seat, SourceItem *out, int &n)
{
    if (connected_count() == 0) {
        next_item(out, n, kSourceNoPad, tr("(no gamepad connected)"), false, false);
        return;
    }
    for (int i = 0; i < connected_count(); ++i) {
        const LauncherGamepadInfo &pad = g_pads[i];
        SourceItem &item = next_item(out, n, kSourceChoosePad, pad.name, seat_pad_is(m, seat, pad.guid));
        psx_copy_text(item.guid, sizeof item.guid, pad.guid);
        psx_copy_text(item.name, sizeof item.name, pad.name);
        item.pad_id = pad.id;
        item.connected = true;
    }
}

// Loads the profile saved for the pad just chosen, so it must run after set_kind has put the pad
// into the seat. The PS1 case does not refresh the bindings here because source_item_choose does
// so for it after any choice.
void after_pad_choice(LauncherModel *m, int seat)
{
    if (lm_is_psx_profile(m)) {
        launcher_binds_apply_psx_pad_profile(m, seat);
    } else if (system_is(m, "snes")) {
        launcher_binds_apply_snes_pad_profile(m, seat + 1);
        launcher_binds_refresh(m);
    } else if (system_is(m, "n64")) {
        launcher_binds_refresh(m);
    }
}

// The primary list has no seat of its own: its choice goes to the model without one, and the model
// decides how the ports are filled. Sources other than a pad pass id 0 and no name or guid.
void set_kind(LauncherModel *m, int seat, int mode, int kind, const SourceItem *pad = nullptr)
{
    const int id = pad ? pad->pad_id : 0;
    const char *name = pad ? pad->name : nullptr;
    const char *guid = pad ? pad->guid : nullptr;
    if (mode == kSourceItemsPrimary)
        launcher_model_set_primary_source(m, kind, id, name, guid);
    else
        launcher_model_set_source(m, seat, kind, id, name, guid);
}

void tooltip_text(const char *text)
{
    // The hover test must also accept disabled items, since some tooltips explain why a button is
    // greyed. It refers to the item drawn last, so the call has to follow its item directly.
    if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(tr(text));
    ImGui::EndTooltip();
}

void card_header(const LauncherModel *m, const LauncherTheme *theme, int seat)
{
    char header[96];
    // In a pair the pad still belongs to player 1 but sits in another port: on seat 1 the header
    // reads "CONTROLLER - PLAYER 1 - PORT 2".
    if (mouse_paired(m) && seat == launcher_model_mouse_pair_pad_seat(m))
        std::snprintf(header, sizeof header, "%s 1 - %s %d", tr("CONTROLLER - PLAYER"), tr("PORT"), seat + 1);
    else
        std::snprintf(header, sizeof header, "%s %d", tr("CONTROLLER - PLAYER"), seat + 1);
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->link));
    ImGui::TextUnformatted(header);
    ImGui::PopStyleColor();
}

// Only fills the dialog and raises its flag. rename_modal opens the popup later in the frame,
// outside the card, because ImGui ties a popup's ID to the window and ID stack it is opened in.
void open_rename(RenameDialog &dialog, const LauncherModel *m, int seat)
{
    psx_copy_text(dialog.buf, sizeof dialog.buf, m->seats.seat_pad_name[seat]);
    dialog.open = true;
    dialog.seat = seat;
}

// "Rename Gamepad" and, a row lower, "Delete Gamepad", right-aligned beside the source combo.
void profile_buttons(LauncherModel *m, int seat, float right_x, float top_y)
{
    const bool has_pad = source_of(m, seat) == TALVIK_SOURCE_GAMEPAD && m->settings.pad_guid[seat][0];
    // The buttons are placed by hand beside rows already drawn, so the layout position is kept
    // here and restored at the end.
    const float after_y = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(right_x, top_y));
    ImGui::BeginDisabled(!has_pad);
    if (ImGui::Button(tr("Rename Gamepad"), ImVec2(kSideButtonW, kSideButtonH))) open_rename(s_rename, m, seat);
    ImGui::EndDisabled();
    if (!has_pad) tooltip_text(kChooseGamepadFirst);
    ImGui::SetCursorPos(ImVec2(right_x, top_y + kSideButtonH + ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginDisabled(!has_pad);
    if (ImGui::Button(tr("Delete Gamepad"), ImVec2(kSideButtonW, kSideButtonH)))
        launcher_binds_delete_psx_gamepad(m, seat + 1);
    ImGui::EndDisabled();
    if (!has_pad) tooltip_text(kChooseGamepadFirst);
    // Continues below whichever reaches lower, the combo row or the two buttons; otherwise the
    // next row could overlap the second button.
    ImGui::SetCursorPosY(std::max(after_y, ImGui::GetCursorPosY()));
}

void rename_modal(LauncherModel *m, RenameDialog &dialog)
{
    // Opens the popup on the first frame after open_rename, and again if ImGui has closed it while
    // the flag is still set. OpenPopup and BeginPopupModal stand in the same ID scope here, which
    // they need to find each other.
    if (dialog.open && !ImGui::IsPopupOpen(dialog.title)) ImGui::OpenPopup(dialog.title);
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(dialog.title, &dialog.open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(tr(dialog.prompt));
    ImGui::SetNextItemWidth(kRenameFieldW);
    // True only in the frame Enter is pressed; buf takes each edit as it is typed.
    const bool enter =
        ImGui::InputText(dialog.field, dialog.buf, sizeof dialog.buf, ImGuiInputTextFlags_EnterReturnsTrue);
    const bool named = dialog.buf[0] != '\0';
    if (ImGui::Button(tr("Cancel"), ImVec2(kRenameButtonW, 0.0f))) dialog.open = false;
    ImGui::SameLine();
    ImGui::BeginDisabled(!named);
    const bool ok = ImGui::Button(tr("OK"), ImVec2(kRenameButtonW, 0.0f));
    ImGui::EndDisabled();
    // Enter bypasses the greyed OK button, so the name is checked again: with an empty field Enter
    // leaves the dialog open.
    if ((enter || ok) && named) {
        dialog.rename(m, dialog.seat + 1, dialog.buf);
        dialog.open = false;
    }
    // Cancel and OK only clear the flag. The popup has to be closed as well, and that must happen
    // between Begin and End.
    if (!dialog.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

bool seat_has_pad(const LauncherModel *m, int seat)
{
    return source_of(m, seat) == TALVIK_SOURCE_GAMEPAD && m->settings.pad_guid[seat][0];
}

// Unlike in profile_buttons, the tooltip shows whether or not the button is greyed; null means
// none. Returns true only in the frame an enabled button is clicked.
bool enabled_button(bool enabled, const char *label, ImVec2 size, const char *tooltip)
{
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(tr(label), size);
    ImGui::EndDisabled();
    tooltip_text(tooltip);
    return clicked && enabled;
}

// The SNES pad profile's row: save, rename, delete.
void snes_profile_row(LauncherModel *m, int seat)
{
    const bool has_pad = seat_has_pad(m, seat);
    if (enabled_button(has_pad, "Save Profile", ImVec2(0.0f, 0.0f), kSaveProfileTip))
        launcher_binds_save_snes_gamepad(m, seat + 1);
    ImGui::SameLine();
    if (enabled_button(has_pad, "Rename", ImVec2(0.0f, 0.0f), nullptr)) open_rename(s_snes_rename, m, seat);
    ImGui::SameLine();
    if (enabled_button(has_pad, "Delete Profile", ImVec2(kDeleteProfileW, 0.0f),
                       "Forget this controller's saved profile. The mapping in use is not changed."))
        launcher_binds_delete_snes_gamepad(m, seat + 1);
}

// The N64 pad profile's row: save (with its confirmation), rename, delete.
void n64_profile_row(LauncherModel *m, const LauncherTheme *theme, int seat)
{
    const bool has_pad = seat_has_pad(m, seat);
    if (enabled_button(has_pad, "Save Profile", ImVec2(0.0f, 0.0f), kSaveProfileTip)) {
        launcher_binds_save_n64_gamepad(m, seat + 1);
        // The text stays for 2.5 seconds from here; saving again starts the time anew.
        s_n64_saved_until = ImGui::GetTime() + kSavedShownSeconds;
    }
    ImGui::SameLine();
    if (enabled_button(has_pad, "Rename Gamepad", ImVec2(0.0f, 0.0f), nullptr)) open_rename(s_n64_rename, m, seat);
    ImGui::SameLine();
    if (enabled_button(has_pad, "Delete Gamepad", ImVec2(kDeleteProfileW, 0.0f),
                       "Forget this controller's saved mapping, name and deadzone."))
        launcher_binds_delete_n64_gamepad(m, seat + 1);
    if (ImGui::GetTime() < s_n64_saved_until) {
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->link));
        ImGui::TextUnformatted(tr("Input Profile Saved!"));
        ImGui::PopStyleColor();
    }
}

void deadzone_row(LauncherModel *m, const LauncherTheme *theme, int seat, float x, float width)
{
    ImGui::Dummy(ImVec2(0.0f, kRowGap));
    row_label(tr("Deadzone"), theme);
    ImGui::SetCursorPosX(x);
    ImGui::SetNextItemWidth(width);
    // A copy, since the slider writes to what it is given, and changes are to go through the
    // model's setter.
    int value = m->settings.deadzone[seat];
    // The range follows the current value in each frame: at 70 it ends at 100, and once dragged to
    // 50 or below it ends at 50 in the next frame. AlwaysClamp holds typed numbers to the range
    // too.
    if (ImGui::SliderInt("##dz", &value, 0, deadzone_slider_max(value), "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, seat, value);
}

} // namespace

// Fills out with the entries in display order and returns their count: none, keyboard, pointer
// devices, pads. out needs room for kSourceItemMax entries. Nothing in the model changes, so the
// list can be built anew in each frame.
int source_items(const LauncherModel *model, int seat, int mode, SourceItem *out)
{
    if (!model || !out) return 0;
    seat = clamp_seat(seat);
    int n = 0;
    const bool primary = mode == kSourceItemsPrimary;
    next_item(out, n, kSourceChooseNone, tr("None"),
              primary ? !mouse_paired(model) && source_of(model, 0) == TALVIK_SOURCE_NONE
                      : source_of(model, seat) == TALVIK_SOURCE_NONE);
    keyboard_items(model, seat, mode, out, n);
    if (system_is(model, "nes")) {
        nes_pad_items(model, seat, out, n);
        // The NES list ends here, without pointer devices or the merged pad list.
        return n;
    }
    // The pad half of a mouse pair gets no pointer entries, as the pair already holds the mouse.
    if (mode != kSourceItemsPadOnly) pointer_items(model, seat, out, n);
    PadList pads;
    if (lm_is_psx_profile(model)) list_remembered_pads(model, seat, pads);
    // Comes after the remembered pads, so a pad already listed keeps its remembered name and this
    // adds only the new ones.
    for (int i = 0; i < connected_count(); ++i) pads.add(g_pads[i].guid, g_pads[i].name, g_pads[i].id, true);
    pad_items(model, seat, mode, pads, out, n);
    return n;
}

// Applies an entry made by source_items; pass the same seat and mode the list was built with. A
// greyed entry is ignored, so a pad or pointer held by another seat cannot be taken through here.
void source_item_choose(LauncherModel *model, int seat, int mode, const SourceItem &item)
{
    if (!model || !item.enabled) return;
    seat = clamp_seat(seat);
    switch (item.action) {
    case kSourceChooseNone: set_kind(model, seat, mode, TALVIK_SOURCE_NONE); break;
    case kSourceChooseKeyboard: set_kind(model, seat, mode, TALVIK_SOURCE_KEYBOARD); break;
    // These two leave the seat out, as keyboard_items offers them only for seat 0.
    case kSourceChooseKeyboardMouse: launcher_model_set_mouse_source(model, true); break;
    case kSourceChooseKeyboardOnly: launcher_model_set_mouse_source(model, false); break;
    case kSourceChooseMouse: set_kind(model, seat, mode, TALVIK_SOURCE_MOUSE); break;
    case kSourceChooseGuncon: set_kind(model, seat, mode, TALVIK_SOURCE_GUNCON); break;
    case kSourceChoosePad:
        set_kind(model, seat, mode, TALVIK_SOURCE_GAMEPAD, &item);
        after_pad_choice(model, seat);
        break;
    // Returns before the refresh below, since nothing has changed.
    case kSourceNoPad: return;
    }
    if (lm_is_psx_profile(model)) launcher_binds_refresh(model);
}

void draw_source_selectables(LauncherModel *model, int seat, int mode)
{
    SourceItem items[kSourceItemMax];
    const int count = source_items(model, seat, mode, items);
    for (int i = 0; i < count; ++i) {
        // Two pads can have the same label; the index keeps their ImGui IDs apart.
        ImGui::PushID(i);
        ImGui::BeginDisabled(!items[i].enabled);
        const bool chosen = ImGui::Selectable(items[i].label, items[i].selected);
        ImGui::EndDisabled();
        ImGui::PopID();
        tooltip_text(items[i].tooltip);
        // The entry is a copy in items, so it stays intact while the choice changes the model; the
        // rest of this frame still draws the old list.
        if (chosen) source_item_choose(model, seat, mode, items[i]);
    }
}

// A stored 50 gives 50, a stored 51 gives 100. Without the wider range, the clamping slider could
// not show or keep a larger value from the settings.
int deadzone_slider_max(int stored) { return stored > kDeadzoneMax ? kDeadzoneWideMax : kDeadzoneMax; }

bool cfg_card_source(LauncherModel *model, const LauncherTheme *theme, int seat)
{
    if (!model || !theme) return true;
    seat = clamp_seat(seat);
    const ImGuiStyle &style = ImGui::GetStyle();
    const imgui_compat::GrowStyle card = {launcher_color(theme->panel), launcher_color(theme->border),
                                          style.ChildRounding, 1.0f, style.WindowPadding};
    // Everything up to compat_end_grow is drawn inside the card, so there must be no return in
    // between.
    imgui_compat::compat_begin_grow("cfg_src", ImGui::GetContentRegionAvail().x, card);
    card_header(model, theme, seat);
    // The left edge of the PS1 side buttons. The combo ends one gap before it on every system,
    // also where that column stays empty.
    const float right_x = ImGui::GetWindowContentRegionMax().x - style.WindowPadding.x - kSideButtonW;
    const float top_y = ImGui::GetCursorPosY();
    row_label(tr("Input source"), theme);
    const float combo_x = ImGui::GetCursorPosX();
    const float combo_width = std::max(kComboMinWidth, right_x - theme->spacing_md - combo_x);
    // The seat that holds the pad of a mouse pair may only change its pad or keyboard, hence the
    // shorter list.
    const bool pad_seat = mouse_paired(model) && seat == launcher_model_mouse_pair_pad_seat(model);
    ImGui::SetNextItemWidth(combo_width);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(model, seat))) {
        draw_source_selectables(model, seat, pad_seat ? kSourceItemsPadOnly : kSourceItemsOwn);
        ImGui::EndCombo();
    }
    if (lm_is_psx_profile(model))
        profile_buttons(model, seat, right_x, top_y);
    else if (system_is(model, "snes"))
        snes_profile_row(model, seat);
    else if (system_is(model, "n64"))
        n64_profile_row(model, theme, seat);
    deadzone_row(model, theme, seat, combo_x, combo_width);
    if (lm_is_psx_profile(model)) {
        ImGui::Dummy(ImVec2(0.0f, kRowGap));
        draw_psx_pad_options(model, theme, seat);
    }
    imgui_compat::compat_end_grow();
    // Drawn after the card has ended, and only for the system whose row can open it. The system
    // tests match those above, so a dialog opened there is picked up in the same frame.
    if (lm_is_psx_profile(model))
        rename_modal(model, s_rename);
    else if (system_is(model, "snes"))
        rename_modal(model, s_snes_rename);
    else if (system_is(model, "n64"))
        rename_modal(model, s_n64_rename);
    return true;
}
