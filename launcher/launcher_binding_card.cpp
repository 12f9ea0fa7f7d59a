// The controller configuration page and its binding card. The card only draws texts the binding
// stores made and starts captures; the capture engine stores what the player presses.
#include "launcher/launcher_binding_card.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>

#include "core/psx_text.h"
#include "launcher/launcher_assist_tools.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_config_cards.h"
#include "launcher/launcher_controller_panel.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_source_card.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

// Each frame panel_controller_config_draw settles on one seat, draws the player tabs, then lays
// the cards out in one or two columns. cfg_card_binds picks one of three layouts: the PSX pad
// table, the PSX key table with two slots per input, or the table for other console families. The
// cells turn clicks into captures in the model and read the capture state back on later frames to
// highlight the waiting button. Auto Map and the timed profile notes live in file-level variables
// shared by all seats, and Auto Map advances only while the family card is being drawn.
const int kPsxGamepadBindOrder[kPsxPadButtonCount] = {0, 1, 2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                      20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

constexpr int kMaxColumns = 3;
constexpr float kLabelMin = 90.0f, kLabelExtra = 20.0f, kNameGapMin = 6.0f;
constexpr float kPadCellW = 140.0f, kKeySlotW = 112.0f, kSlotGap = 6.0f, kCellPad = 16.0f, kColumnGap = 6.0f;
constexpr float kProfileButtonW = 120.0f, kWideCard = 620.0f, kHintPad = 16.0f;
constexpr float kTwoColumnMinWidth = 760.0f;
constexpr float kTabH = 30.0f, kTabGap = 4.0f, kTabMinW = 88.0f, kBelowTabs = 6.0f;
constexpr size_t kAlsoBoundMax = 160;
// Durations in seconds, added to ImGui::GetTime() to get the moment a note disappears.
constexpr double kSavedSeconds = 2.5, kLoadedSeconds = 3.0;
constexpr const char *kUnbound = "(unbound)";
constexpr const char *kMapAllSuffix = " \xE2\x80\x94 Map All";

// These are end times on the ImGui clock, not flags. Zero means nothing to show, and a note
// outlives a switch of player because the times are not kept per seat.
double s_profile_saved_until = 0.0;
double s_kb_profile_saved_until = 0.0;
double s_kb_profile_loaded_until = 0.0;
int s_kb_profile_load_ok = 0;

const char *tr(const char *text) { return launcher_i18n_text(text); }

// Seats are zero-based here, while the launcher_binds_ calls take a player number from 1, hence
// the many seat + 1 arguments.
int clamp_seat(int seat) { return std::clamp(seat, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1); }

ImVec4 color_of(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Compares with the untranslated word, so it has to be given the stored label and not text that
// has been through tr().
bool bound(const char *text) { return text[0] && std::strcmp(text, kUnbound) != 0; }

// Slot 0 is the primary key; any other value reads the alternate one.
const char *slot_text(const LauncherModel *m, int seat, int input, int slot)
{
    return slot == 0 ? m->labels.key_labels[seat][input] : m->labels.alt_key_labels[seat][input];
}

// Both parts are needed: a seat set to gamepad but with no pad chosen gets the keyboard card
// instead.
bool pad_layout(const LauncherModel *m, int seat)
{
    return m->settings.input_source[seat] == TALVIK_SOURCE_GAMEPAD && m->settings.pad_guid[seat][0];
}

// Assist captures share the same state, so they are excluded here; otherwise a player's cell could
// light up while an assist input is being captured. The pad flag keeps key and pad captures apart.
bool player_capture(const LauncherModel *m, bool pad)
{
    const LauncherCaptureState &c = m->capture;
    return c.capturing && !c.assist_capturing && c.capture_pad == pad;
}

// A pad capture that began while the player's pad was held waits for it to come to rest first.
void wait_for_rest_if_held(LauncherModel *m, int seat)
{
    LauncherCaptureState &c = m->capture;
    if (!c.capturing || !c.capture_pad) return;
    const int pad = m->seats.seat_pad_id[seat];
    c.capture_wait_release = pad != 0 && !launcher_input_gamepad_at_rest(pad);
}

// Measures all the PSX names, not just one column's, so the buttons line up in every column of the
// table. A widest name of 100 gives 120; one of 50 gives the minimum of 90.
float label_column()
{
    float widest = 0.0f;
    for (const LauncherPadButton &b : kPsxPadButtons) widest = std::max(widest, ImGui::CalcTextSize(b.name).x);
    return std::max(kLabelMin, widest + kLabelExtra);
}

void input_name(const LauncherTheme *theme, const char *name, float label_w)
{
    ImGui::AlignTextToFramePadding();
    launcher_text_in(theme->text_muted, name);
    // The gap is whatever the name leaves of the label column: with a column of 100, a name 34
    // wide is followed by 66. A name that nearly fills the column still keeps a gap of 6.
    ImGui::SameLine(0.0f, std::max(label_w - ImGui::CalcTextSize(name).x, kNameGapMin));
}

// Every cell uses the same button ids, so the input number is pushed to keep them apart. The
// caller must pop it with ImGui::PopID().
void cell_scope(int input)
{
    char id[16];
    std::snprintf(id, sizeof id, "b%d", input);
    ImGui::PushID(id);
}

// ---- gamepad layout ----

void pad_cell(LauncherModel *m, const LauncherTheme *theme, int seat, int input, float label_w)
{
    input_name(theme, psx_pad_button_name(input), label_w);
    cell_scope(input);
    const LauncherCaptureState &c = m->capture;
    const bool waiting = player_capture(m, true) && c.capture_slot == input;
    const char *text = m->labels.pad_labels[seat][input];
    if (waiting) text = tr(c.capture_wait_release ? "[ release button... ]" : "[ press a button... ]");
    else if (!text[0]) text = tr(kUnbound);
    char label[96];
    // ImGui takes the id only from the part after ###, so the button keeps its identity when its
    // text changes from a binding to a prompt.
    std::snprintf(label, sizeof label, "%s###pad", text);
    if (waiting) {
        ImGui::PushStyleColor(ImGuiCol_Button, color_of(theme->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, color_of(theme->on_accent));
    }
    const bool clicked = ImGui::Button(label, ImVec2(kPadCellW, 0.0f));
    // The waiting flag was taken before the button was drawn, so pushes and pops match even when
    // this click starts a capture.
    if (waiting) ImGui::PopStyleColor(2);
    ImGui::PopID();
    if (!clicked) return;
    // A click on one cell ends any Map All sequence, so only this input is captured. The release
    // flag is cleared first and then set again below only if the pad is held right now.
    m->capture.map_all = false;
    m->capture.capture_wait_release = false;
    launcher_model_begin_pad_capture(m, input);
    wait_for_rest_if_held(m, seat);
}

// Rows are rounded up so that no input is lost: 24 inputs in 3 columns give 8 rows. EndTable may
// only be called when BeginTable returned true, hence the early return.
template <typename Cell> void bind_table(const char *id, float width, float cell_w, Cell cell)
{
    const int columns = bind_table_columns(width, cell_w);
    const int rows = (kPsxPadButtonCount + columns - 1) / columns;
    if (!ImGui::BeginTable(id, columns, ImGuiTableFlags_SizingFixedFit)) return;
    for (int r = 0; r < rows; ++r) {
        ImGui::TableNextRow();
        for (int col = 0; col < columns; ++col) {
            ImGui::TableSetColumnIndex(col);
            const int input = bind_table_entry(r, col, columns);
            if (input >= 0) cell(input);
        }
    }
    ImGui::EndTable();
}

void saved_note(const LauncherTheme *theme, double until)
{
    if (ImGui::GetTime() < until) launcher_text_in(theme->link, tr("Input Profile Saved!"));
}

void pad_card(LauncherModel *m, const LauncherTheme *theme, int seat, float left, float width)
{
    char header[64];
    std::snprintf(header, sizeof header, tr("GAMEPAD BINDINGS - PLAYER %d"), seat + 1);
    launcher_text_in(theme->link, header);
    ImGui::Spacing();
    const float label_w = label_column();
    // The cell width passed on is label, button and padding together. With the smallest label that
    // is 90 + 140 + 16 = 246, so a width of 740 gives (740 + 6) / 246, which is 3 columns.
    bind_table("psx_pad_binds", width, label_w + kPadCellW + kCellPad,
               [&](int input) { pad_cell(m, theme, seat, input, label_w); });
    if (ImGui::Button(tr("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        wait_for_rest_if_held(m, seat);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, seat + 1);
    // On a wide card the button is set against the right edge of the same row; on a narrow one it
    // drops to the next line.
    if (width >= kWideCard) ImGui::SameLine(left + width - kProfileButtonW);
    if (ImGui::Button(tr("Save Profile"), ImVec2(kProfileButtonW, 0.0f))) {
        launcher_binds_save_psx_gamepad(m, seat + 1);
        s_profile_saved_until = ImGui::GetTime() + kSavedSeconds;
    }
    saved_note(theme, s_profile_saved_until);
    // Checked after the buttons, so a capture started by a click in this frame already shows its
    // prompt.
    if (!player_capture(m, true)) return;
    const LauncherCaptureState &c = m->capture;
    const char *suffix = c.map_all ? kMapAllSuffix : "";
    char line[192];
    if (c.capture_wait_release)
        std::snprintf(line, sizeof line, tr("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
    else
        std::snprintf(line, sizeof line, tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                      psx_pad_button_name(c.capture_slot), suffix);
    launcher_text_in(theme->warn, line);
}

// ---- keyboard layout ----

// "##key_<player>_<input>_<slot>" in the test item log, with what the slot reads.
void log_key_slot(int seat, int input, int slot, const char *shown)
{
    char id[48];
    std::snprintf(id, sizeof id, "##key_%d_%d_%d", seat + 1, input, slot);
    launcher_test_text_log(id, shown);
}

void key_slot(LauncherModel *m, const LauncherTheme *theme, int seat, int input, int slot)
{
    const LauncherCaptureState &c = m->capture;
    const char *text = slot_text(m, seat, input, slot);
    const bool is_bound = bound(text);
    // The stage tells which of the two slots is being captured, so only that button is highlighted
    // and not both keys of the input.
    const bool waiting = player_capture(m, false) && c.capture_slot == input && c.capture_stage == slot;
    // An empty primary slot reads as unbound, while an empty alternate slot shows only a dash,
    // since having no second key is normal.
    const char *shown = waiting ? tr("[ press... ]") : is_bound ? text : slot == 0 ? tr(kUnbound) : "-";
    // The warning colour is skipped while waiting, because the button then shows the prompt and
    // not the key.
    const bool twice = !waiting && is_bound && bind_slot_duplicated(m, seat, input, slot);
    char label[96];
    std::snprintf(label, sizeof label, "%s###s%d", shown, slot);
    int colors = 0;
    if (waiting) {
        ImGui::PushStyleColor(ImGuiCol_Button, color_of(theme->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, color_of(theme->on_accent));
        colors = 2;
    } else if (twice) {
        ImGui::PushStyleColor(ImGuiCol_Text, color_of(theme->warn));
        colors = 1;
    }
    const bool clicked = ImGui::Button(label, ImVec2(kKeySlotW, 0.0f));
    log_key_slot(seat, input, slot, shown);
    // The count is 0 for a plain button, and popping 0 colours leaves the style stack alone.
    ImGui::PopStyleColor(colors);
    if (clicked) {
        m->capture.map_all = false;
        launcher_model_begin_capture_slot(m, input, slot);
    }
    if (!is_bound || !ImGui::IsItemHovered()) return;
    // A right-click clears the slot only when no capture is running, because mouse buttons can
    // themselves be captured and the release of one must not wipe a binding. It returns before the
    // tooltip, whose text would describe the binding just cleared.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && !c.capturing) {
        launcher_binds_set_button_slot(m, seat + 1, input, slot, 0);
        return;
    }
    char tip[320];
    ImGui::SetTooltip("%s", bind_slot_tooltip(m, seat, input, slot, tip, sizeof tip));
}

void key_cell(LauncherModel *m, const LauncherTheme *theme, int seat, int input, float label_w)
{
    input_name(theme, psx_pad_button_name(input), label_w);
    cell_scope(input);
    key_slot(m, theme, seat, input, 0);
    ImGui::SameLine(0.0f, kSlotGap);
    key_slot(m, theme, seat, input, 1);
    ImGui::PopID();
}

void key_header(const LauncherTheme *theme, int seat, float width)
{
    char header[64];
    std::snprintf(header, sizeof header, tr("KEYBOARD BINDINGS - PLAYER %d"), seat + 1);
    launcher_text_in(theme->link, header);
    const char *hint = tr("(click to rebind, right-click to clear; yellow = bound more than once)");
    char same_line[160];
    std::snprintf(same_line, sizeof same_line, "  %s", hint);
    const float header_w = ImGui::CalcTextSize(header).x;
    // The hint stays beside the header only if both fit with 16 to spare; otherwise it wraps
    // below. The gap between them comes from the two leading spaces in the text, as SameLine is
    // given no spacing.
    if (header_w + ImGui::CalcTextSize(same_line).x + kHintPad <= width) {
        ImGui::SameLine(0.0f, 0.0f);
        launcher_text_in(theme->text_muted, same_line);
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, color_of(theme->text_muted));
    ImGui::TextWrapped("%s", hint);
    ImGui::PopStyleColor();
}

void key_status(const LauncherModel *m, const LauncherTheme *theme)
{
    const LauncherCaptureState &c = m->capture;
    if (player_capture(m, false)) {
        char line[192];
        std::snprintf(line, sizeof line, tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                      tr(c.capture_stage == 1 ? "an alternate key / mouse button" : "a key"),
                      psx_pad_button_name(c.capture_slot), c.map_all ? kMapAllSuffix : "");
        launcher_text_in(theme->warn, line);
    }
    // The load result is independent of the capture prompt, so both lines can show at once. The
    // success flag means something only until this time has passed.
    if (ImGui::GetTime() >= s_kb_profile_loaded_until) return;
    if (s_kb_profile_load_ok)
        launcher_text_in(theme->link, tr("Input Profile Loaded!"));
    else
        launcher_text_in(theme->warn, tr("Not a keybinds profile; keys unchanged."));
}

void key_card(LauncherModel *m, const LauncherTheme *theme, int seat, float left, float width)
{
    key_header(theme, seat, width);
    const float label_w = label_column();
    bind_table("psx_key_binds", width, label_w + 2.0f * kKeySlotW + kSlotGap + kCellPad,
               [&](int input) { key_cell(m, theme, seat, input, label_w); });
    if (ImGui::Button(tr("Map All Bindings"))) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, seat + 1);
    if (width >= kWideCard)
        ImGui::SameLine(left + width - 2.0f * kProfileButtonW - ImGui::GetStyle().ItemSpacing.x);
    if (ImGui::Button(tr("Load Profile"), ImVec2(kProfileButtonW, 0.0f))) {
        static const char *const kPatterns[] = {"*.ini"};
        // The file is not read here: the picker gets binds_keyboard_profile_picked as its
        // callback, which does the loading and sets the note that key_status shows.
        ui_pick_file(m, tr("Load keyboard profile"), kPatterns, 1, tr("Keybinds profile (*.ini)"),
                     binds_keyboard_profile_picked);
    }
    if (width >= kWideCard)
        ImGui::SameLine(left + width - kProfileButtonW);
    else
        ImGui::SameLine();
    if (ImGui::Button(tr("Save Profile"), ImVec2(kProfileButtonW, 0.0f))) {
        launcher_binds_save_psx_keyboard(m, seat + 1);
        s_kb_profile_saved_until = ImGui::GetTime() + kSavedSeconds;
    }
    saved_note(theme, s_kb_profile_saved_until);
    key_status(m, theme);
}

// ---- other console families ----

constexpr int kFamilyMaxColumns = 4;
constexpr float kFamilyLabelMin = 70.0f, kFamilyKeyW = 160.0f, kFamilySlotW = 118.0f;
// Labels are built in buffers 16 bytes larger than this, so the ### suffix always fits after the
// longest text. A cut suffix would change the button's id.
constexpr size_t kFamilyPadLabelSize = 48;

// The next position to capture in grid order, not an input number; -1 means Auto Map is off. There
// is one run at a time, tied to the seat below.
int s_automap_i = -1;
int s_automap_player = -1;

// The game keeps this family's player bindings in the model rather than in a binding store; they
// have one key per input.
bool model_held(const LauncherModel *m) { return m->display.assist_count > 0 && !lm_is_psx_profile(m); }

// Bindings held in the model need only the gamepad source. Other families also need a gamepad
// store in their profile and a chosen pad; without them the cells show keys.
bool family_pad_seat(const LauncherModel *m, int seat)
{
    if (m->settings.input_source[seat] != TALVIK_SOURCE_GAMEPAD) return false;
    if (model_held(m)) return true;
    const LauncherSystemProfile *profile = m->media.system;
    return profile && profile->gamepad_store && m->settings.pad_guid[seat][0];
}

bool family_two_slots(const LauncherModel *m)
{
    return !model_held(m) && m->media.system && m->media.system->key_slots == 2;
}

// Clamped to the size of the per-seat binding arrays, so a loop over this count can index them.
int family_count(const LauncherModel *m, int seat)
{
    return std::clamp(launcher_model_active_button_count(m, seat), 0, (int)TALVIK_LAUNCHER_BUTTONS);
}

// A profile's grid is used only when it has exactly one cell per input: 3 rows of 4 fit 12 inputs
// but not 11. Otherwise null is returned and the table is laid out by width. The product is
// computed as long long so that it cannot overflow int.
const LauncherSystemProfile *fitting_grid(const LauncherModel *m, int seat)
{
    const LauncherSystemProfile *p = m->media.system;
    if (!p || p->grid_rows <= 0 || p->grid_columns <= 0) return nullptr;
    return (long long)p->grid_rows * p->grid_columns == family_count(m, seat) ? p : nullptr;
}

// The input captured at a position of the grid order (row by row), -1 beyond the inputs.
int family_order_input(const LauncherModel *m, int seat, int position)
{
    const int count = family_count(m, seat);
    if (position < 0 || position >= count) return -1;
    const LauncherSystemProfile *grid = fitting_grid(m, seat);
    const int input = grid && grid->grid_order ? grid->grid_order[position] : position;
    // A grid entry that names an input outside the seat's count becomes -1, which leaves the table
    // cell empty and makes Auto Map skip the position.
    return input >= 0 && input < count ? input : -1;
}

// A seat without a pad counts as at rest, so Auto Map is not held up waiting for a release that
// cannot come.
bool seat_pad_at_rest(const LauncherModel *m, int seat)
{
    const int pad = m->seats.seat_pad_id[seat];
    return pad == 0 || launcher_input_gamepad_at_rest(pad);
}

// Only forgets the sequence. A capture already under way goes on, so a caller that wants that
// ended too must cancel it as well.
void automap_stop()
{
    s_automap_i = -1;
    s_automap_player = -1;
}

void automap_start(LauncherModel *m, int seat)
{
    s_automap_i = 0;
    s_automap_player = seat;
    m->capture.map_all = false;
    // An escape left over from an earlier capture would make automap_step end the new run on its
    // first frame.
    m->capture.capture_escaped = false;
}

// The capture must match the way the cell shows its binding: pad, one of two key slots, or a
// single key. With two slots this always takes the primary one, so Auto Map never fills the
// alternates.
void begin_family_capture(LauncherModel *m, int seat, int input, bool pad_seat)
{
    if (pad_seat) {
        launcher_model_begin_pad_capture(m, input);
        wait_for_rest_if_held(m, seat);
    } else if (family_two_slots(m)) {
        launcher_model_begin_capture_slot(m, input, 0);
    } else {
        launcher_model_begin_capture(m, input);
    }
}

// Auto Map's frame: once the last capture is over (and a held pad is let go), the next input.
void automap_step(LauncherModel *m, int seat, bool pad_seat)
{
    if (s_automap_i < 0) return;
    const LauncherCaptureState &c = m->capture;
    // Opening another player ends the run; otherwise the remaining inputs would be captured for
    // the wrong seat.
    if (s_automap_player != seat) {
        automap_stop();
        return;
    }
    // Hotkey and camera captures also hold the run back, so two captures never compete for the
    // same press.
    if (c.capturing || c.hotkey_capturing || c.camera_capturing) return;
    if (c.capture_escaped || s_automap_i >= family_count(m, seat)) {
        automap_stop();
        return;
    }
    // Without this wait, the button still held from the last input could be taken for the next one
    // as well.
    if (pad_seat && !seat_pad_at_rest(m, seat)) return;
    // The position moves on as the capture starts, not when it ends. During a capture it therefore
    // equals the one-based step, and a skipped position simply leads to the next one on the
    // following frame.
    const int input = family_order_input(m, seat, s_automap_i++);
    if (input >= 0) begin_family_capture(m, seat, input, pad_seat);
}

float family_label_column(const LauncherModel *m, int count)
{
    float widest = 0.0f;
    for (int input = 0; input < count; ++input)
        widest = std::max(widest, ImGui::CalcTextSize(family_button_name(m, input)).x);
    return std::max(kFamilyLabelMin, widest + kLabelExtra);
}

void family_key_text(const LauncherModel *m, int seat, int input, int slot, char *out, size_t size)
{
    if (model_held(m)) {
        const int code = m->settings.key_binds[seat][input];
        // Codes outside 1 to SDL_NUM_SCANCODES - 1 are never passed to SDL. SDL returns an empty
        // name for keys it cannot name, and those read as unbound too.
        const char *name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
        psx_copy_text(out, size, name && name[0] ? name : tr(kUnbound));
        return;
    }
    const char *text = slot_text(m, seat, input, slot);
    psx_copy_text(out, size, text[0] ? text : tr(kUnbound));
}

void family_pad_text(const LauncherModel *m, int seat, int input, char *out, size_t size)
{
    if (model_held(m)) {
        settings_pad_label(m->settings.pad_binds[seat][input], out, size);
        return;
    }
    const char *text = m->labels.pad_labels[seat][input];
    psx_copy_text(out, size, text[0] ? text : tr(kUnbound));
}

// The style colours are pushed and popped on the same flag, so the caller must pass the waiting
// state as it was before any click is handled.
bool waiting_button(const LauncherTheme *theme, bool waiting, const char *label, float width)
{
    if (waiting) {
        ImGui::PushStyleColor(ImGuiCol_Button, color_of(theme->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, color_of(theme->on_accent));
    }
    const bool clicked = ImGui::Button(label, ImVec2(width, 0.0f));
    if (waiting) ImGui::PopStyleColor(2);
    return clicked;
}

void family_key_button(LauncherModel *m, const LauncherTheme *theme, int seat, int input, int slot, bool two,
                       float width)
{
    const LauncherCaptureState &c = m->capture;
    // With a single slot the capture stage is ignored, since that capture is started without a
    // slot number.
    const bool waiting = player_capture(m, false) && c.capture_slot == input && (!two || c.capture_stage == slot);
    char text[kFamilyPadLabelSize], label[kFamilyPadLabelSize + 16];
    if (waiting) psx_copy_text(text, sizeof text, tr("[ press a key... ]"));
    else family_key_text(m, seat, input, slot, text, sizeof text);
    std::snprintf(label, sizeof label, "%s###k%d", text, slot);
    if (!waiting_button(theme, waiting, label, width)) return;
    // Choosing an input by hand takes over from Auto Map, which would otherwise go on to its next
    // position after this capture.
    automap_stop();
    if (two) launcher_model_begin_capture_slot(m, input, slot);
    else launcher_model_begin_capture(m, input);
}

void family_pad_button(LauncherModel *m, const LauncherTheme *theme, int seat, int input)
{
    const LauncherCaptureState &c = m->capture;
    const bool waiting = player_capture(m, true) && c.capture_slot == input;
    char text[kFamilyPadLabelSize], label[kFamilyPadLabelSize + 16];
    if (waiting) psx_copy_text(text, sizeof text, tr("[ press a button... ]"));
    else family_pad_text(m, seat, input, text, sizeof text);
    std::snprintf(label, sizeof label, "%s###pad", text);
    if (!waiting_button(theme, waiting, label, kFamilyKeyW)) return;
    automap_stop();
    begin_family_capture(m, seat, input, true);
}

void family_cell(LauncherModel *m, const LauncherTheme *theme, int seat, int input, bool pad_seat, float label_w)
{
    input_name(theme, family_button_name(m, input), label_w);
    cell_scope(input);
    if (pad_seat) {
        family_pad_button(m, theme, seat, input);
    } else if (family_two_slots(m)) {
        family_key_button(m, theme, seat, input, 0, true, kFamilySlotW);
        ImGui::SameLine(0.0f, kSlotGap);
        family_key_button(m, theme, seat, input, 1, true, kFamilySlotW);
    } else {
        family_key_button(m, theme, seat, input, 0, false, kFamilyKeyW);
    }
    ImGui::PopID();
}

void family_table(LauncherModel *m, const LauncherTheme *theme, int seat, bool pad_seat, float width)
{
    const int count = family_count(m, seat);
    if (count <= 0) return;
    const float label_w = family_label_column(m, count);
    const float buttons_w = pad_seat || !family_two_slots(m) ? kFamilyKeyW : 2.0f * kFamilySlotW + kSlotGap;
    // The cell width goes in without padding, as family_bind_columns adds it itself, unlike
    // bind_table_columns, which expects it included.
    const int columns = family_bind_columns(m, seat, width, label_w + buttons_w);
    const LauncherSystemProfile *grid = fitting_grid(m, seat);
    // Without a grid the rows are rounded up: 10 inputs in 4 columns give (10 + 3) / 4 = 3 rows,
    // and the last two cells of the third row stay empty.
    const int rows = grid ? grid->grid_rows : (count + columns - 1) / columns;
    if (!ImGui::BeginTable("family_binds", columns, ImGuiTableFlags_SizingFixedFit)) return;
    for (int r = 0; r < rows; ++r) {
        ImGui::TableNextRow();
        for (int col = 0; col < columns; ++col) {
            ImGui::TableSetColumnIndex(col);
            const int input = family_bind_entry(m, seat, r, col, columns);
            if (input >= 0) family_cell(m, theme, seat, input, pad_seat, label_w);
        }
    }
    ImGui::EndTable();
}

void family_status(const LauncherModel *m, const LauncherTheme *theme, int seat, bool pad_seat)
{
    const LauncherCaptureState &c = m->capture;
    const bool player_capturing = c.capturing && !c.assist_capturing;
    // This state falls between two captures, when automap_step is waiting for the pad to be let
    // go. Without the message the run would seem stuck.
    if (s_automap_i >= 0 && !c.capturing && pad_seat && !seat_pad_at_rest(m, seat)) {
        launcher_text_in(theme->warn, tr("Auto Map - release the controller to continue"));
        return;
    }
    if (s_automap_i >= 0 && player_capturing) {
        char line[192];
        // The position has already moved past the input being captured, so it reads as a one-based
        // count: the first of 12 inputs shows 1/12.
        std::snprintf(line, sizeof line, tr("Auto Map %d/%d - press %s%s"), s_automap_i, family_count(m, seat),
                      family_button_name(m, c.capture_slot), pad_seat ? tr(" on the controller") : "");
        launcher_text_in(theme->accent, line);
        return;
    }
    if (player_capturing) launcher_text_in(theme->warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
}

void family_card(LauncherModel *m, const LauncherTheme *theme, int seat, float width)
{
    launcher_binds_refresh(m);
    const LauncherSystemProfile *profile = m->media.system;
    const bool input_header = model_held(m) || (profile && profile->gamepad_store);
    const char *format = input_header ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d";
    char header[64];
    std::snprintf(header, sizeof header, tr(format), seat + 1);
    launcher_text_in(theme->link, header);
    ImGui::Spacing();
    const bool pad_seat = family_pad_seat(m, seat);
    // Runs before the table is drawn, so the cell of a capture started here is highlighted in this
    // same frame.
    automap_step(m, seat, pad_seat);
    family_table(m, theme, seat, pad_seat, width);
    if (s_automap_i >= 0) {
        if (ImGui::Button(tr("Cancel Auto Map"))) {
            // The sequence is stopped and the capture in progress cancelled separately, because
            // neither call does the other's work.
            automap_stop();
            launcher_model_cancel_capture(m);
        }
    } else if (ImGui::Button(tr("Auto Map All"))) {
        automap_start(m, seat);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) {
        // Bindings held in the model are reset by zero-based seat, those in a binding store by
        // player number from 1.
        if (model_held(m)) launcher_model_reset_player_bindings(m, seat);
        else launcher_binds_reset_player(m, seat + 1);
    }
    family_status(m, theme, seat, pad_seat);
}

imgui_compat::GrowStyle card_style(const LauncherTheme *theme)
{
    const ImGuiStyle &style = ImGui::GetStyle();
    return {launcher_color(theme->panel), launcher_color(theme->border), style.ChildRounding, 1.0f,
            style.WindowPadding};
}

// ---- the page ----

void player_selector(LauncherModel *m, const LauncherTheme *theme, int seat)
{
    const float width = ImGui::GetContentRegionAvail().x;
    int per_row = 8;
    float button_w = (width - 7.0f * kTabGap) / 8.0f;
    if (button_w < kTabMinW) {
        per_row = 4;
        button_w = (width - 3.0f * kTabGap) / 4.0f;
    }
    const int visible = launcher_model_visible_player_count(m);
    int chosen = seat;
    ImGui::PushID("cfgtabs");
    for (int i = 0; i < TALVIK_LAUNCHER_MAX_PLAYERS; ++i) {
        if (i % per_row != 0) ImGui::SameLine(0.0f, kTabGap);
        char id[16], label[64];
        std::snprintf(id, sizeof id, "tab%d", i);
        std::snprintf(label, sizeof label, "%s %d", tr("Player"), i + 1);
        if (segment_button(id, label, ImVec2(button_w, kTabH), i == seat, i < visible, theme)) chosen = i;
    }
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0.0f, kBelowTabs));
    // Acted on after the loop, so all tabs in this frame are drawn against the same selected seat.
    if (chosen != seat) launcher_model_open_config(m, chosen);
}

// Draws a card of the right column after a gap when something stands above it.
template <typename Card> void right_card(bool applies, bool *above, const LauncherTheme *theme, Card card)
{
    if (!applies) return;
    if (*above) ImGui::Dummy(ImVec2(0.0f, theme->spacing_md));
    // The flag is only ever raised: a card that draws nothing leaves it as it was, so the first
    // card that does draw gets no gap above it.
    if (card()) *above = true;
}

void two_columns(LauncherModel *m, const LauncherTheme *theme, int seat, float width)
{
    const float column_w = (width - theme->spacing_md) / 2.0f;
    const ImVec2 start = ImGui::GetCursorPos();
    // This global is on only while the two columns are drawn and must be cleared before returning,
    // or later drawing would see it too.
    g_psx_compact_settings = true;
    begin_container("cfg_left", ImVec2(column_w, 0.0f), kContainerGrowY);
    cfg_card_source(m, theme, seat);
    if (!m->options.bindings_card_hidden) {
        ImGui::Dummy(ImVec2(0.0f, theme->spacing_md));
        cfg_card_binds(m, theme, seat);
    }
    end_container();
    // Has to be read straight after end_container, while the container is still ImGui's last item.
    const float left_h = ImGui::GetItemRectSize().y;
    ImGui::SetCursorPos(ImVec2(start.x + column_w + theme->spacing_md, start.y));
    begin_container("cfg_right", ImVec2(column_w, 0.0f), kContainerGrowY);
    bool above = cfg_card_assist(m, theme, seat);
    right_card(seat < launcher_model_pak_ports(m), &above, theme, [&] { return cfg_card_pak(m, theme, seat); });
    right_card(m->options.mouse_offered && m->settings.input_source[seat] == TALVIK_SOURCE_KEYBOARD, &above, theme,
               [&] { return cfg_card_mouse(m, theme, seat); });
    right_card(seat == 0 && m->options.gyro_offered, &above, theme, [&] { return cfg_card_motion(m, theme, seat); });
    right_card(seat == 0 && enabled_camera_controls(m), &above, theme,
               [&] { return cfg_card_camera(m, theme, seat); });
    right_card(m->game.zapper_offered, &above, theme, [&] { return cfg_card_zapper(m, theme); });
    end_container();
    const float right_h = ImGui::GetItemRectSize().y;
    g_psx_compact_settings = false;
    // Moves below the taller column, since the cursor would otherwise follow the right one. The
    // empty item after it makes ImGui count the new position in the content size, which
    // SetCursorPos alone does not do.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + std::max(left_h, right_h) + theme->spacing_md));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// Unlike two_columns, this calls the cards without testing first what is offered, and adds no gaps
// between them.
void one_column(LauncherModel *m, const LauncherTheme *theme, int seat)
{
    cfg_card_source(m, theme, seat);
    cfg_card_pak(m, theme, seat);
    cfg_card_mouse(m, theme, seat);
    cfg_card_motion(m, theme, seat);
    cfg_card_camera(m, theme, seat);
    cfg_card_binds(m, theme, seat);
    cfg_card_zapper(m, theme);
    cfg_card_assist(m, theme, seat);
}

} // namespace

// An index outside the table gives a printable "?", so callers can format the result without
// checking it.
const char *psx_pad_button_name(int index)
{
    return index >= 0 && index < kPsxPadButtonCount ? kPsxPadButtons[index].name : "?";
}

// The result is kept within 1 to 3. The column gap is added to the width because the last column
// needs none after it.
int bind_table_columns(float width, float cell_width)
{
    if (cell_width <= 0.0f) return 1;
    return std::clamp((int)((width + kColumnGap) / cell_width), 1, kMaxColumns);
}

// Fills the table down each column rather than across. With 24 inputs in 3 columns there are 8
// rows, so row 1 of column 2 is position 1 + 2 * 8 = 17, which holds input 9. The column count is
// clamped as in bind_table_columns, and a cell outside the table gives -1.
int bind_table_entry(int row, int column, int columns)
{
    columns = std::clamp(columns, 1, kMaxColumns);
    const int rows = (kPsxPadButtonCount + columns - 1) / columns;
    if (row < 0 || row >= rows || column < 0 || column >= columns) return -1;
    const int at = row + column * rows;
    return at < kPsxPadButtonCount ? kPsxGamepadBindOrder[at] : -1;
}

// Bindings are compared by their label text, within one seat only. The other slot of the same
// input counts as a duplicate too, while unbound slots never do.
bool bind_slot_duplicated(const LauncherModel *model, int seat, int input, int slot)
{
    if (!model || input < 0 || input >= kPsxPadButtonCount) return false;
    seat = clamp_seat(seat);
    const char *text = slot_text(model, seat, input, slot ? 1 : 0);
    if (!bound(text)) return false;
    for (int other = 0; other < kPsxPadButtonCount; ++other)
        for (int s = 0; s < 2; ++s)
            if ((other != input || s != (slot ? 1 : 0)) && std::strcmp(slot_text(model, seat, other, s), text) == 0)
                return true;
    return false;
}

// Meant for a bound slot, since an unbound text would match every other unbound slot; key_slot
// checks this first. It returns the caller's buffer so the call can be used directly as an
// argument.
char *bind_slot_tooltip(const LauncherModel *model, int seat, int input, int slot, char *out, size_t size)
{
    if (!out || size == 0) return out;
    out[0] = '\0';
    if (!model || input < 0 || input >= kPsxPadButtonCount) return out;
    seat = clamp_seat(seat);
    slot = slot ? 1 : 0;
    const char *text = slot_text(model, seat, input, slot);
    char others[kAlsoBoundMax + 1] = "";
    for (int other = 0; other < kPsxPadButtonCount; ++other) {
        bool uses = false;
        // An input that uses the key in both slots is still listed once. The input itself is
        // listed when its own other slot holds the same key.
        for (int s = 0; s < 2; ++s)
            if ((other != input || s != slot) && std::strcmp(slot_text(model, seat, other, s), text) == 0) uses = true;
        if (!uses) continue;
        const size_t used = std::strlen(others);
        // Appends at the current end and passes only the room left, so a long list is cut off at
        // 160 characters and stays terminated.
        std::snprintf(others + used, sizeof others - used, "%s%s", used ? ", " : "", psx_pad_button_name(other));
    }
    const char *which = tr(slot == 0 ? "Primary" : "Alternate");
    if (others[0])
        std::snprintf(out, size,
                      tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear"),
                      which, text, others);
    else
        std::snprintf(out, size, tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which,
                      text);
    return out;
}

// The profile's own names come first, matched by their index field and not by their place in the
// list. Inputs it does not name get the general launcher name.
const char *family_button_name(const LauncherModel *model, int input)
{
    const LauncherSystemProfile *profile = model ? model->media.system : nullptr;
    if (profile && profile->buttons)
        for (int i = 0; i < profile->button_count; ++i)
            if (profile->buttons[i].index == input && profile->buttons[i].name) return profile->buttons[i].name;
    return launcher_button_name(input);
}

int family_bind_columns(const LauncherModel *model, int player, float width, float cell_width)
{
    if (!model) return 1;
    const LauncherSystemProfile *grid = fitting_grid(model, clamp_seat(player));
    // A fitting grid sets the column count whatever the width, because its order only makes sense
    // with that many columns.
    if (grid) return grid->grid_columns;
    if (cell_width + kCellPad <= 0.0f) return 1;
    return std::clamp((int)(width / (cell_width + kCellPad)), 1, kFamilyMaxColumns);
}

int family_bind_entry(const LauncherModel *model, int player, int row, int column, int columns)
{
    if (!model || row < 0 || column < 0 || columns <= 0 || column >= columns) return -1;
    const int seat = clamp_seat(player);
    const LauncherSystemProfile *grid = fitting_grid(model, seat);
    // With another column count the row and column would point at the wrong grid position, so
    // nothing is returned for the cell.
    if (grid && columns != grid->grid_columns) return -1;
    // Positions run across each row, unlike the PSX table: row 2, column 1 of 4 columns is
    // position 9.
    return family_order_input(model, seat, row * columns + column);
}

bool family_automap_running() { return s_automap_i >= 0; }

// Both conditions must hold, so a windowed launcher gets one column however wide it is.
bool config_page_two_columns(const LauncherModel *model, float width)
{
    return model && model->settings.fullscreen != 0 && width >= kTwoColumnMinWidth;
}

// Returns false when nothing was drawn. The profile is tested before the source, so other console
// families never reach the two PSX cards.
bool cfg_card_binds(LauncherModel *model, const LauncherTheme *theme, int player)
{
    if (!model || !theme || model->options.bindings_card_hidden) return false;
    const int seat = clamp_seat(player);
    imgui_compat::compat_begin_grow("cfg_binds", ImGui::GetContentRegionAvail().x, card_style(theme));
    const float left = ImGui::GetCursorPosX();
    const float width = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().WindowPadding.x;
    if (!lm_is_psx_profile(model))
        family_card(model, theme, seat, width);
    else if (pad_layout(model, seat))
        pad_card(model, theme, seat, left, width);
    else
        key_card(model, theme, seat, left, width);
    imgui_compat::compat_end_grow();
    return true;
}

void binds_keyboard_profile_picked(LauncherModel *model, const char *path)
{
    if (!model || !path) return;
    // The seat is the one open when the callback runs, not the one open when Load Profile was
    // clicked. A null path returns earlier and shows no note.
    s_kb_profile_load_ok = launcher_binds_load_psx_keyboard(model, clamp_seat(model->views.config_player) + 1, path);
    s_kb_profile_loaded_until = ImGui::GetTime() + kLoadedSeconds;
}

void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    const int seat = clamp_seat(model->views.config_player);
    // Pad names are fetched only when a PSX pad is chosen but its name is still empty, which
    // avoids the call on frames where the name is known.
    if (lm_is_psx_profile(model) && pad_layout(model, seat) && !model->seats.seat_pad_name[seat][0])
        launcher_binds_hydrate_psx_pad_names(model);
    // The seat was read before the tabs, so after a click the rest of this frame still draws the
    // previous player.
    player_selector(model, theme, seat);
    const float width = ImGui::GetContentRegionAvail().x;
    if (config_page_two_columns(model, width))
        two_columns(model, theme, seat, width);
    else
        one_column(model, theme, seat);
}
