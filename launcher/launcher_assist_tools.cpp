// The assist tools view and the controller page's assist card. Captures only start here; the
// capture engine stores the binding.
#include "launcher/launcher_assist_tools.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_controller_panel.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

namespace {

// Ceiling applied by binding_count, so the loops over labels, keys and pad values stop at eight
// rows whatever count the game reports.
constexpr int kBindingsMax = 8;
// Pad values from 1 to 999 inclusive are treated as a single button. A value outside that range
// gets no "select + " prefix and does not bring up the Select hint.
constexpr int kSinglePadMin = 1, kSinglePadMax = 999;
// Room for the label before its prefix. "select + " adds 9 characters, so the longest result is 95
// + 9 + the terminator = 105 bytes, which fits a buffer of kAssistPadLabelSize (112). Enlarging
// this one means checking the other.
constexpr size_t kPadLabelBuild = 96;
constexpr float kViewSliderW = 360.0f, kViewGap = 6.0f, kSectionGap = 8.0f;
constexpr float kActionW = 150.0f, kBindingColumnW = 180.0f, kBindingButtonW = 170.0f;
constexpr float kCardSliderW = 220.0f, kSpeedFieldW = 120.0f, kDisabledNoteGap = 4.0f;
constexpr const char *kListening = "Listening... (Esc cancels, Backspace unbinds)";
constexpr const char *kDefaultDescription = "This optional host mode enables game-specific convenience features. The "
                                            "game window should disclose when it is active.";

const char *tr(const char *text) { return launcher_i18n_text(text); }

// A missing profile or id counts as not being a PS1. The model itself is dereferenced at once, so
// the public functions test it for null first.
bool psx(const LauncherModel *m)
{
    const LauncherSystemProfile *profile = m->media.system;
    return profile && profile->id && std::strcmp(profile->id, "psx") == 0;
}

// A null label table gives no rows even with a positive count, so binding_row can index the table
// without testing it. A count of 12 becomes 8 and -1 becomes 0.
int binding_count(const LauncherModel *m)
{
    return m->display.assist_labels ? std::clamp((int)m->display.assist_count, 0, kBindingsMax) : 0;
}

// Both flags must be set: a capture running without assist_capturing changes no row and shows no
// listening line.
bool assist_capture(const LauncherModel *m) { return m->capture.capturing && m->capture.assist_capturing; }

// Ties the running capture to one cell of the table. The key and controller cells of row 2 share
// slot 2, and only capture_pad tells them apart.
bool capturing_binding(const LauncherModel *m, int index, bool pad)
{
    return assist_capture(m) && m->capture.capture_slot == index && m->capture.capture_pad == pad;
}

// The range is checked before the cast, and SDL's empty name for a scancode it has no name for is
// treated like no key. Code 4 gives "A"; 0, a negative code or a nameless one gives "(unbound)".
const char *key_name(int code, char *out, size_t size)
{
    const char *name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
    psx_copy_text(out, size, name && name[0] ? name : "(unbound)");
    return out;
}

// One binding's row: its label, the key and (with the column) the controller input.
void binding_row(LauncherModel *m, int index, bool pad_column, float button_w, bool short_texts)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    // A null entry leaves the label cell blank but keeps the row, so the row number still equals
    // the settings slot.
    const char *label = m->display.assist_labels[index];
    ImGui::TextUnformatted(label ? label : "");
    // Gives each row its own id scope. Without it the "###key" buttons of all rows would be one
    // widget to Dear ImGui and their clicks would clash.
    char id[16];
    std::snprintf(id, sizeof id, "a%d", index);
    ImGui::PushID(id);
    ImGui::TableSetColumnIndex(1);
    // text holds up to 127 characters; the 6 of "###key" or "###pad" and the terminator make 134,
    // within the 136 bytes of button, so the id suffix is not cut off.
    char text[kAssistPadLabelSize + 16], button[kAssistPadLabelSize + 24];
    if (capturing_binding(m, index, false))
        psx_copy_text(text, sizeof text, tr(short_texts ? "[ key... ]" : "[ press a key... ]"));
    else
        key_name(m->settings.shortcut_keys[index], text, sizeof text);
    // Dear ImGui derives the id from the part starting at "###", so the button stays the same
    // widget while its visible text changes between a key name and the capture prompt.
    std::snprintf(button, sizeof button, "%s###key", text);
    if (ImGui::Button(button, ImVec2(button_w, 0.0f))) launcher_model_begin_assist_capture(m, index, false);
    // Must be the value the table was opened with, since column 2 exists only in the three-column
    // layout.
    if (pad_column) {
        ImGui::TableSetColumnIndex(2);
        if (capturing_binding(m, index, true))
            psx_copy_text(text, sizeof text, tr(short_texts ? "[ button... ]" : "[ press a button... ]"));
        else
            assist_pad_label(m, m->settings.shortcut_pads[index], text, sizeof text);
        std::snprintf(button, sizeof button, "%s###pad", text);
        if (ImGui::Button(button, ImVec2(button_w, 0.0f))) launcher_model_begin_assist_capture(m, index, true);
    }
    ImGui::PopID();
}

// What follows a binding table: the note or the Select hint, and the listening line.
void after_table(const LauncherModel *m, const LauncherTheme *theme)
{
    // The note is null exactly when the controller column is shown, so the player sees either why
    // the column is missing or the Select hint for the bindings in view. The note comes back
    // untranslated.
    const char *note = assist_pad_column_note(m);
    if (note)
        launcher_wrapped_in(theme->text_muted, tr(note));
    else
        draw_assist_pad_chord_hint(m, theme);
}

void listening_line(const LauncherModel *m, const LauncherTheme *theme)
{
    if (assist_capture(m)) launcher_text_in(theme->warn, tr(kListening));
}

void view_speed_slider(LauncherModel *m, const LauncherTheme *theme)
{
    const LauncherDisplayOptions &d = m->display;
    // ff_speed counts steps of 1/ff_speed_scale. Below a scale of 2 the stored number is the
    // multiplier itself, which "%dx" can print; finer scales belong to card_speed_block. An empty
    // or reversed range also ends here, so the clamp below gets ordered bounds.
    if (d.ff_speed_scale >= 2 || d.ff_speed_min >= d.ff_speed_max) return;
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    launcher_text_in(theme->link, tr("FAST-FORWARD SPEED"));
    launcher_text_in(theme->text_muted, tr("Target emulation speed while Fast-forward is held or latched."));
    int speed = m->settings.ff_speed;
    ImGui::SetNextItemWidth(kViewSliderW);
    // Dear ImGui lets a Ctrl+click type a number past the slider's ends, hence the second clamp:
    // with a range of 2 to 8, a typed 20 is stored as 8.
    if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, d.ff_speed_min, d.ff_speed_max, "%dx"))
        m->settings.ff_speed = std::clamp(speed, d.ff_speed_min, d.ff_speed_max);
}

void view_bindings(LauncherModel *m, const LauncherTheme *theme)
{
    const bool mode = m->display.assist_tools_offered;
    launcher_text_in(theme->link, tr(mode ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    launcher_text_in(theme->text_muted, tr(mode ? "Global controls; they only operate while Assist Tools is enabled."
                                       : "Press a controller button or chord."));
    // Asked once per frame, so the column count, the header cells and the rows agree.
    const bool pad_column = assist_pad_column_available(m);
    // EndTable belongs only to a BeginTable that returned true. The note, the reset button and the
    // listening line are drawn either way.
    if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, kActionW);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, kBindingColumnW);
        if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, kBindingColumnW);
        ImGui::TableHeadersRow();
        for (int i = 0; i < binding_count(m); ++i) binding_row(m, i, pad_column, kBindingButtonW, false);
        ImGui::EndTable();
    }
    after_table(m, theme);
    if (ImGui::Button(tr(mode ? "Reset Assist Controls" : "Reset Host Shortcuts")))
        launcher_model_reset_assist_bindings(m);
    listening_line(m, theme);
}

void card_speed_block(LauncherModel *m)
{
    const LauncherDisplayOptions &d = m->display;
    // The caller comes here only with a scale above 1, so no division is by zero. With a scale of
    // 10, limits of 10 and 50 read as 1.0x and 5.0x, and a stored 25 shows as 2.5x.
    const float scale = (float)d.ff_speed_scale;
    const float low = (float)d.ff_speed_min / scale, high = (float)d.ff_speed_max / scale;
    imgui_compat::separator_text(tr("FAST FORWARD"));
    float value = (float)m->settings.ff_speed / scale;
    ImGui::SetNextItemWidth(kCardSliderW);
    if (ImGui::SliderFloat("##ff_slider", &value, low, high, "%.1fx")) assist_set_ff_speed(m, value);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play "
                                   "remains at the original speed."));
    ImGui::SameLine();
    // Read from the settings again, not from value, so a slider move made in this frame already
    // shows here, rounded to the stored step.
    double typed = (double)m->settings.ff_speed / scale;
    ImGui::SetNextItemWidth(kSpeedFieldW);
    if (ImGui::InputDouble(tr("Speed"), &typed, 0.1, 1.0, "%.1f")) assist_set_ff_speed(m, typed);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
    for (int n = 2; n <= 5; ++n) {
        if (n > 2) ImGui::SameLine();
        char label[8];
        std::snprintf(label, sizeof label, "%dx", n);
        // Presets are stored in steps too: at a scale of 10, "3x" stores 30.
        if (ImGui::Button(label)) m->settings.ff_speed = n * d.ff_speed_scale;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select this fast-forward speed preset."));
    }
    const char *modes[] = {tr("Hold"), tr("Toggle")};
    // Any non-zero stored mode counts as Toggle, which keeps the index inside the two-entry list.
    int mode = m->settings.ff_toggle_mode != 0 ? 1 : 0;
    if (ImGui::Combo(tr("Shortcut mode"), &mode, modes, 2)) m->settings.ff_toggle_mode = mode;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Hold: fast-forward while pressed. Toggle: press once to start and again to stop."));
    ImGui::TextWrapped("%s", tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. "
                                "Fast-forward Toggle always switches on/off independently."));
}

} // namespace

bool assist_pad_column_available(const LauncherModel *model)
{
    if (!model || !model->media.system || !model->media.system->id || !psx(model)) return true;
    if (model->settings.input_source[0] != TALVIK_SOURCE_GAMEPAD) return false;
    // A pad matches by the seat's id or by the saved GUID, so either is enough. An id of 0 or an
    // empty GUID never matches, which keeps an unassigned seat from pairing with an entry that has
    // no id.
    const int id = model->seats.seat_pad_id[0];
    const char *guid = model->settings.pad_guid[0];
    const int count = std::clamp(g_pad_count, 0, (int)(sizeof g_pads / sizeof g_pads[0]));
    for (int i = 0; i < count; ++i) {
        if (g_pads[i].id != 0 && g_pads[i].id == id) return true;
        if (guid[0] && g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return true;
    }
    return false;
}

char *assist_pad_label(const LauncherModel *model, int pad_value, char *out, size_t size)
{
    if (!out || size == 0) return out;
    char label[kPadLabelBuild];
    settings_pad_label(pad_value, label, sizeof label);
    // With a label of "L1", a single-button value gives "select + L1". A null model or another
    // family gets the plain label.
    if (model && psx(model) && pad_value >= kSinglePadMin && pad_value <= kSinglePadMax)
        std::snprintf(out, size, "select + %s", label);
    else
        psx_copy_text(out, size, label);
    return out;
}

bool assist_select_hint_applies(const LauncherModel *model)
{
    if (!model || !psx(model)) return false;
    for (int i = 0; i < binding_count(model); ++i) {
        const int value = model->settings.shortcut_pads[i];
        if (value >= kSinglePadMin && value <= kSinglePadMax) return true;
    }
    return false;
}

void draw_assist_pad_chord_hint(const LauncherModel *model, const LauncherTheme *theme)
{
    if (!theme || !assist_select_hint_applies(model)) return;
    launcher_wrapped_in(theme->text_muted, tr("Single-button shortcuts fire with Select held; capture two buttons together for "
                                     "a chord without Select."));
}

const char *assist_pad_column_note(const LauncherModel *model)
{
    if (!model || assist_pad_column_available(model)) return nullptr;
    return model->settings.input_source[0] == TALVIK_SOURCE_GAMEPAD
               ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
               : "Controller shortcuts hidden: set Player 1's input source to a gamepad.";
}

void assist_set_ff_speed(LauncherModel *model, double speed)
{
    if (!model || !std::isfinite(speed)) return;
    const LauncherDisplayOptions &d = model->display;
    // Speeds arrive as multiples and are stored as steps. The upper limit is raised to the lower
    // one if they are reversed, because std::clamp needs ordered bounds.
    const double scale = d.ff_speed_scale;
    if (scale <= 0.0) return;
    const double low = d.ff_speed_min / scale, high = std::max(d.ff_speed_max / scale, low);
    // Rounds instead of truncating: the slider's float 2.3 is slightly below 2.3, so at a scale of
    // 10 it gives 22.9999995, which must become 23 and not 22.
    model->settings.ff_speed = (s32)std::lround(scale * std::clamp(speed, low, high));
}

void draw_assist_tools(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    const ImGuiStyle &style = ImGui::GetStyle();
    const imgui_compat::GrowStyle card = {launcher_color(theme->panel), launcher_color(theme->border),
                                          style.ChildRounding, 1.0f, style.WindowPadding};
    imgui_compat::compat_begin_grow("assist_tools_page", ImGui::GetContentRegionAvail().x, card);
    eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
    bool enabled = model->settings.assist_tools_state != 0;
    if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &enabled)) model->settings.assist_tools_state = enabled;
    ImGui::Dummy(ImVec2(0.0f, kViewGap));
    // The game's own text is shown as it comes; only the default goes through translation.
    const char *description = model->display.assist_tools_note;
    launcher_wrapped_in(theme->text_muted, description && description[0] ? description : tr(kDefaultDescription));
    view_speed_slider(model, theme);
    if (model->display.assist_count > 0) {
        ImGui::Dummy(ImVec2(0.0f, kSectionGap));
        if (binding_count(model) > 0) view_bindings(model, theme);
    }
    imgui_compat::compat_end_grow();
}

void draw_controller_assist_shortcuts(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    const bool mode = model->display.assist_tools_offered;
    launcher_text_in(theme->link, tr(mode ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    launcher_text_in(theme->text_muted, tr(mode ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    // Complements view_speed_slider, which returns for scales of 2 and up, so a given game gets
    // its speed control in one of the two places.
    if (model->display.ff_speed_scale > 1) card_speed_block(model);
    const bool pad_column = assist_pad_column_available(model);
    if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        // A width of -1 stretches the buttons to the cell's right edge, and the short prompts suit
        // these narrower columns.
        for (int i = 0; i < binding_count(model); ++i) binding_row(model, i, pad_column, -1.0f, true);
        ImGui::EndTable();
    }
    after_table(model, theme);
    listening_line(model, theme);
}

bool cfg_card_assist(LauncherModel *model, const LauncherTheme *theme, int player)
{
    // Leaves before the card is opened, so a false return needs no matching compat_end_grow.
    if (!model || !theme || binding_count(model) <= 0) return false;
    const ImGuiStyle &style = ImGui::GetStyle();
    const imgui_compat::GrowStyle card = {launcher_color(theme->panel), launcher_color(theme->border),
                                          style.ChildRounding, 1.0f, style.WindowPadding};
    imgui_compat::compat_begin_grow("cfg_assist_binds", ImGui::GetContentRegionAvail().x, card);
    const bool editable = player == 0;
    if (!editable) {
        launcher_wrapped_in(theme->text_muted, tr("Host shortcuts fire from Player 1's controller."));
        ImGui::Dummy(ImVec2(0.0f, kDisabledNoteGap));
    }
    // Called for every player, with the condition as its argument, so EndDisabled below always has
    // its partner.
    ImGui::BeginDisabled(!editable);
    draw_controller_assist_shortcuts(model, theme);
    ImGui::EndDisabled();
    imgui_compat::compat_end_grow();
    return true;
}
