// The settings menu model drawn with Dear ImGui: a centred window with the section list and the
// current page side by side (or one pane on narrow displays), a footer with the key hints, the
// status and a "Resume" button, and a toast at the top. The touch layout scales every size from a
// row height taken from the display.
#include "ui/runtime_ui_imgui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "ui/imgui_compat.h"

namespace {

// Draws the settings model with ImGui once per frame and feeds mouse and touch actions straight
// back into it. The render call picks the platform's theme, turns it into a palette, and draws the
// menu window, the toast or both. The window measures its footer first, gives the remaining height
// to the sections and items, and draws the footer last. Selection, folder depth, text entry and
// the open flag live in the TalvikRuntimeUi, so a click can change them halfway through a frame
// and later steps check them again. It needs a current ImGui context with a frame begun.
constexpr int kSlots = 16;
// These are indices into Palette::slot and have to agree with the order of the colour list in
// palette_of.
constexpr int kSlotWindow = 0, kSlotPanel = 2, kSlotRaised = 3, kSlotControl = 4, kSlotControlHover = 5,
              kSlotBorder = 6, kSlotAccentDim = 8, kSlotAccent = 10, kSlotText = 11, kSlotMuted = 12;
constexpr float kDisabledLabelAlpha = 0.65f;
// Converts elapsed seconds into the frame units in which the status countdown runs.
constexpr float kFramesPerSecond = 60.0f;
constexpr char kVisibleSelection[] = "##visible-selection";

struct Palette {
    ImVec4 slot[kSlots];
    // Scales the alpha of a copy, so the palette itself stays unchanged for the next use. A slot
    // with alpha 0.8 and a factor of 0.5 gives 0.4.
    ImVec4 with_alpha(int n, float factor) const
    {
        ImVec4 c = slot[n];
        c.w *= factor;
        return c;
    }
};

// Sizes of one frame of the menu window.
struct Layout {
    bool touch = false;
    float spacing = 0, inset = 0, padding = 0, child_rounding = 0, window_rounding = 0, row = 0;
};

Palette palette_of(const LauncherTheme &t)
{
    // The position in this list is the slot number: text stands at index 11 and text_muted at 12,
    // as kSlotText and kSlotMuted expect. Inserting a colour in the middle would shift the later
    // slots.
    const DazColor colors[kSlots] = {t.bg,     t.bg_mid,    t.panel,     t.panel_raised, t.control, t.control_hover,
                                     t.border, t.accent,    t.accent_dim, t.on_accent,   t.link,    t.text,
                                     t.text_muted, t.good, t.warn,      t.focus};
    Palette p{};
    for (int i = 0; i < kSlots; ++i) p.slot[i] = ImVec4(colors[i].r, colors[i].g, colors[i].b, colors[i].a);
    return p;
}

// Takes the sizes from the theme and, for touch, multiplies them by one factor so that spacing and
// rounding keep their proportion to the row height.
Layout layout_of(const LauncherTheme &t, const ImVec2 &display, bool touch)
{
    Layout l;
    l.touch = touch;
    l.spacing = t.spacing_sm;
    l.inset = t.spacing_md;
    l.padding = t.spacing_lg;
    l.child_rounding = t.rounding_sm;
    l.window_rounding = t.rounding_lg;
    l.row = t.row_height;
    if (touch) {
        // The touch row is 8.5% of the shorter display side, held between 92 and 124 pixels: a
        // side of 1080 gives 91.8 and is raised to 92, while 1440 gives 122.4 and is kept.
        const float r = std::clamp(0.085f * std::min(display.x, display.y), 92.0f, 124.0f);
        const float k = r / t.row_height;
        l.spacing *= k;
        l.inset *= k;
        l.padding *= k;
        l.child_rounding *= k;
        l.window_rounding *= k;
        l.row = r;
    }
    return l;
}

ImVec2 window_size(const ImVec2 &display, bool touch)
{
    // The pointer layout leaves 48 pixels in each direction up to a fixed maximum: a 1280 x 720
    // display gives a window of 1040 x 672.
    if (!touch) return ImVec2(std::min(display.x - 48.0f, 1040.0f), std::min(display.y - 48.0f, 680.0f));
    const float side = std::min(display.x, display.y);
    // This is the margin of both edges together, 5% of the shorter side but at least 40 pixels. A
    // side of 720 gives 40, since 2.5% of it is 18, and a side of 1080 gives 54.
    const float margin = 0.025f * side > 20.0f ? 0.05f * side : 40.0f;
    return ImVec2(display.x - margin, display.y - margin);
}

// Scrolls the current window so that the selected entry (the last item) sits in the middle, once
// each time the selection changes.
void scroll_to_selection_once(const char *name)
{
    ImGuiStorage *storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(kVisibleSelection);
    const int selected = static_cast<int>(ImGui::GetID(name));
    if (storage->GetInt(key, 0) == selected) return;
    storage->SetInt(key, selected);
    ImGui::SetScrollHereY(0.5f);
}

// Another section becomes the current one; whether a page or the section list has the focus stays.
void move_to_section(TalvikRuntimeUi *ui, size_t index)
{
    // Entering a section may change in_section, so it is saved and put back. Otherwise merely
    // hovering over a section could move the focus into its page.
    const int in_section = ui->in_section;
    talvik_runtime_ui_enter_section(ui, index);
    ui->in_section = in_section;
}

// Lists the sections as rows of the layout's height. With a single pane a click opens the
// section's page in place of the list; with two panes a click or a hover just switches the page
// shown beside it.
void draw_sections(TalvikRuntimeUi *ui, const Layout &l, bool single_pane)
{
    for (size_t i = 0; i < ui->section_count; ++i) {
        const bool selected = i == ui->section;
        // The index serves as the ID, so two sections with the same name remain separate widgets.
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = ImGui::Selectable(ui->sections[i], selected, 0, ImVec2(0.0f, l.row));
        const bool hovered = ImGui::IsItemHovered();
        if (selected) scroll_to_selection_once(ui->sections[i]);
        ImGui::PopID();
        if (clicked && single_pane) {
            // This also runs for the section already selected, because in a single pane the click
            // is what leads from the list to its page.
            talvik_runtime_ui_enter_section(ui, i);
        } else if ((clicked || hovered) && !selected) {
            move_to_section(ui, i);
        }
    }
}

// The value as the row shows it; false when it cannot be read (shown as "Unavailable").
bool value_text(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, char *out, size_t cap)
{
    if (item->kind == TALVIK_RUNTIME_UI_ACTION) {
        std::snprintf(out, cap, "OPEN");
        return true;
    }
    if (item->kind == TALVIK_RUNTIME_UI_TEXT) {
        talvik_runtime_ui_current_text(ui, item, out, cap);
        if (!out[0]) std::snprintf(out, cap, "(not set)");
        return true;
    }
    int value = 0;
    if (!talvik_runtime_ui_current_value(ui, item, &value)) return false;
    switch (item->kind) {
    case TALVIK_RUNTIME_UI_TOGGLE:
        std::snprintf(out, cap, "%s", value ? "On" : "Off");
        return true;
    case TALVIK_RUNTIME_UI_CHOICE:
        for (size_t i = 0; item->choices && i < item->choice_count; ++i) {
            // Without a value table the choices count up from min: with min 1, the third choice
            // (index 2) stands for the value 3.
            const int v = item->choice_values ? item->choice_values[i] : item->min + static_cast<int>(i);
            if (v == value && item->choices[i]) {
                std::snprintf(out, cap, "%s", item->choices[i]);
                return true;
            }
        }
        // A value that matches no choice, or one whose label is null, counts as unreadable instead
        // of showing a wrong label.
        return false;
    case TALVIK_RUNTIME_UI_INTEGER:
        // This one setting is stored in hundredths and shown as a factor: 150 becomes "1.50x".
        if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0)
            std::snprintf(out, cap, "%.2fx", value / 100.0);
        else
            std::snprintf(out, cap, "%d", value);
        return true;
    default:
        return false;
    }
}

// The width and the gap are shared by draw_step_buttons and value_room, so the space reserved for
// the buttons matches where they are drawn. A touch row of 100 gives buttons 90 wide.
float step_button_width(const Layout &l) { return l.touch ? std::max(76.0f, 0.9f * l.row) : 38.0f; }
float step_button_gap(const Layout &l) { return l.touch ? 12.0f : 6.0f; }
float text_field_width(const Layout &l, float row_width)
{
    // Touch gives the field 42% of the row within 240 to 520 pixels, so a row of 1000 gets a field
    // of 420.
    return l.touch ? std::clamp(0.42f * row_width, 240.0f, 520.0f) : 200.0f;
}

// "-" and "+" at the right of an integer row; each selects the row and steps it.
float draw_step_buttons(TalvikRuntimeUi *ui, size_t n, const Layout &l, const ImVec2 &row_min, const ImVec2 &row_max)
{
    const float width = step_button_width(l);
    const float gap = step_button_gap(l);
    const float height = ImGui::GetFrameHeight();
    const float y = row_min.y + (row_max.y - row_min.y - height) * 0.5f;
    const float plus_x = row_max.x - l.spacing - width;
    const float minus_x = plus_x - gap - width;
    ImGui::SetCursorScreenPos(ImVec2(minus_x, y));
    if (ImGui::Button("-", ImVec2(width, height))) {
        // The adjust call takes no row and works on the current one, so the row has to be selected
        // first.
        ui->row = n;
        talvik_runtime_ui_adjust_current(ui, -1, 0, 0);
    }
    ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
    if (ImGui::Button("+", ImVec2(width, height))) {
        ui->row = n;
        talvik_runtime_ui_adjust_current(ui, +1, 0, 0);
    }
    return minus_x;
}

// The text field of an active text entry: Enter commits and ends it; Escape or another active
// widget ends it without committing.
void draw_text_field(TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, const Layout &l, const ImVec2 &row_min,
                     const ImVec2 &row_max)
{
    const float width = text_field_width(l, row_max.x - row_min.x);
    const float height = l.touch ? std::max(ImGui::GetFrameHeight(), 0.72f * l.row) : ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(row_max.x - l.inset - width, row_min.y + (row_max.y - row_min.y - height) * 0.5f));
    // ImGui derives a field's height from the font size plus twice the vertical padding, so this
    // padding makes the field exactly as tall as the height computed above.
    if (l.touch) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(l.spacing, (height - ImGui::GetFontSize()) * 0.5f));
    // Taken under the same ID stack as the InputText below, so it equals the field's own ID and
    // can be compared with the active one.
    const ImGuiID id = ImGui::GetID("##edit");
    // Asks for the focus while nothing is active, so typing works at once. If another widget is
    // active the request is skipped, and the check below can end the entry.
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    // The field edits the model's buffer directly; the item itself receives the text only through
    // the commit after Enter.
    const bool entered = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    if (l.touch) ImGui::PopStyleVar();
    if (entered) {
        talvik_runtime_ui_commit_text(ui, item, ui->text);
        // Cleared after the commit so that the row goes back to showing its value in the next
        // frame.
        ui->text_active = 0;
    } else if (imgui_compat::key_pressed(ImGuiKey_Escape) ||
               (ImGui::IsAnyItemActive() && ImGui::GetActiveID() != id)) {
        ui->text_active = 0;
    }
}

// Where a row's value (or text field) begins, measured from the row's right edge: the label and the
// help keep left of it.
float value_room(const TalvikRuntimeUiItem *item, bool enabled, bool editing, const char *value, const Layout &l,
                 float row_width)
{
    // The field takes the place of the value, so the width of the value text does not count while
    // editing.
    if (editing) return l.inset + text_field_width(l, row_width) + l.spacing;
    float room = l.inset;
    // A disabled integer row has no buttons, so its value moves to the inset as in other rows.
    // With spacing 8, width 38 and gap 6 the buttons take 8 + 76 + 6 + 8 = 98 pixels, the same
    // distance draw_item_row leaves.
    if (item->kind == TALVIK_RUNTIME_UI_INTEGER && enabled)
        room = l.spacing + 2.0f * step_button_width(l) + step_button_gap(l) + l.spacing;
    return room + ImGui::CalcTextSize(value).x + l.spacing;
}

// One item row. Answers nothing; the page may change under it (a click adjusts the item). The help
// wraps within the text column left of the value, and the row grows by the lines it adds.
void draw_item_row(TalvikRuntimeUi *ui, size_t n, const TalvikRuntimeUiItem *item, const Palette &pal, const Layout &l)
{
    const bool enabled = talvik_runtime_ui_item_enabled(ui, item) != 0;
    // Read once at the start, so a hover or click further down changes the highlight from the next
    // frame on.
    const bool selected = ui->row == n;
    const bool has_help = item->help && item->help[0];
    const bool overlaps = item->kind == TALVIK_RUNTIME_UI_INTEGER || item->kind == TALVIK_RUNTIME_UI_TEXT;
    const bool editing = item->kind == TALVIK_RUNTIME_UI_TEXT && ui->text_active && selected;
    char value[TALVIK_RUNTIME_UI_TEXT_SIZE];
    talvik_runtime_ui_imgui_value_text(ui, item, value, sizeof value);
    const float row_width = ImGui::GetContentRegionAvail().x;
    // At least one pixel remains, because a wrap width of zero would mean no wrapping and the help
    // would be measured as a single line.
    const float column = std::max(1.0f, row_width - l.inset - value_room(item, enabled, editing, value, l, row_width));
    // Despite its name this is a height in pixels: the wrapped help measured at the same width at
    // which it is drawn below.
    const float help_lines = has_help ? ImGui::CalcTextSize(item->help, nullptr, false, column).y : 0.0f;
    const float height =
        l.row + (has_help ? l.spacing + std::max(0.0f, help_lines - ImGui::GetTextLineHeight()) : 0.0f);
    if (!enabled) ImGui::BeginDisabled();
    ImGui::PushID(static_cast<int>(n));
    // The selectable covers the whole row. Integer and text rows allow overlap so that the step
    // buttons or the text field lying on top can take the mouse.
    const bool clicked = ImGui::Selectable("##setting", selected, overlaps ? imgui_compat::kSelectableAllowOverlap : 0,
                                           ImVec2(row_width, height));
    if (overlaps) imgui_compat::allow_overlap();
    // ImGui reports no hover for a disabled item by default, so pointing at a disabled row does
    // not select it.
    if (ImGui::IsItemHovered()) ui->row = n;
    if (selected) scroll_to_selection_once("##setting");
    const ImVec2 row_min = ImGui::GetItemRectMin();
    const ImVec2 row_max = ImGui::GetItemRectMax();
    // The widgets placed inside the row move the cursor, so the position below the row is kept and
    // restored at the end.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImVec4 label_colour = pal.with_alpha(kSlotText, enabled ? 1.0f : kDisabledLabelAlpha);
    const float left = row_min.x + l.inset;
    // The label and the help are cut at the text column, so a long label cannot run into the
    // value.
    const ImVec4 clip(left, row_min.y, left + column, row_max.y);
    draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(left, row_min.y + l.spacing),
                  ImGui::GetColorU32(label_colour), item->label ? item->label : "", nullptr, 0.0f, &clip);
    if (has_help)
        draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                      ImVec2(left, row_min.y + l.spacing + ImGui::GetTextLineHeight() + 2.0f),
                      ImGui::GetColorU32(pal.slot[kSlotMuted]), item->help, nullptr, column, &clip);
    float value_right = row_max.x - l.inset;
    // The condition is the same as in value_room; if the two differed, the value would overlap the
    // buttons or the text column.
    if (item->kind == TALVIK_RUNTIME_UI_INTEGER && enabled)
        value_right = draw_step_buttons(ui, n, l, row_min, row_max) - l.spacing;
    if (editing) {
        draw_text_field(ui, item, l, row_min, row_max);
    } else {
        const char *shown = value;
        const float w = ImGui::CalcTextSize(shown).x;
        const ImVec4 colour = selected && enabled ? pal.slot[kSlotAccent] : pal.slot[kSlotMuted];
        // The value is aligned to the right and centred in the full row height, so it stays in the
        // middle when the help makes the row taller.
        draw->AddText(ImVec2(value_right - w, row_min.y + (row_max.y - row_min.y - ImGui::GetTextLineHeight()) * 0.5f),
                      ImGui::GetColorU32(colour), shown);
    }
    ImGui::SetCursorScreenPos(after);
    // An empty item after moving the cursor lets ImGui count the position towards the size of the
    // content.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::PopID();
    if (!enabled) ImGui::EndDisabled();
    if (clicked) {
        ui->row = n;
        // A click on an integer row just selects it, since its value changes through "-" and "+".
        // Other kinds are adjusted by the click itself.
        if (item->kind != TALVIK_RUNTIME_UI_INTEGER) talvik_runtime_ui_adjust_current(ui, +1, 1, 0);
    }
}

void draw_items(TalvikRuntimeUi *ui, const Palette &pal, const Layout &l)
{
    const size_t count = talvik_runtime_ui_page_entry_count(ui);
    for (size_t n = 0; n < count; ++n) {
        char name[TALVIK_RUNTIME_UI_PATH_MAX + 1];
        // A null item marks a folder, and name then holds the text for its row.
        const TalvikRuntimeUiItem *item = talvik_runtime_ui_page_entry(ui, n, name, sizeof name);
        if (item) {
            draw_item_row(ui, n, item, pal, l);
            continue;
        }
        // The room is enough for a full name: PATH_MAX characters, three for the arrow suffix and
        // the terminator make PATH_MAX + 4.
        char text[TALVIK_RUNTIME_UI_PATH_MAX + 8];
        std::snprintf(text, sizeof text, "%s  >", name);
        ImGui::PushID(static_cast<int>(n));
        const bool selected = ui->row == n;
        const bool clicked = ImGui::Selectable(text, selected, 0, ImVec2(0.0f, l.row));
        if (ImGui::IsItemHovered()) ui->row = n;
        if (selected) scroll_to_selection_once(text);
        ImGui::PopID();
        if (clicked) {
            ui->row = n;
            talvik_runtime_ui_enter_folder(ui, n);
            return; // the page changed: the rest is drawn next frame
        }
    }
}

void draw_page_header(TalvikRuntimeUi *ui, const Palette &pal, bool back_button, bool back_leaves_section)
{
    if (back_button) {
        if (ImGui::SmallButton("< Back")) {
            // Back goes up one folder first and reaches the section list from the top level alone.
            // With two panes the section list stays visible, so the caller does not ask for the
            // second step.
            if (ui->depth > 0)
                talvik_runtime_ui_leave_folder(ui);
            else if (back_leaves_section)
                talvik_runtime_ui_leave_section(ui);
        }
        ImGui::SameLine();
    }
    char title[TALVIK_RUNTIME_UI_PATH_MAX + 1];
    talvik_runtime_ui_page_title(ui, title, sizeof title);
    ImGui::TextColored(pal.slot[kSlotAccent], "%s", title);
    ImGui::Separator();
}

void draw_body(TalvikRuntimeUi *ui, const Palette &pal, const Layout &l, float height)
{
    const float window_width = ImGui::GetWindowWidth();
    // The limit applies to the window, not the display: the pointer layout, whose window is 48
    // pixels narrower, shows two panes from a display width of 688.
    const bool two_panes = window_width >= (l.touch ? 900.0f : 640.0f);
    if (two_panes) {
        // The touch section pane takes a fifth of the window within 280 to 520 pixels: 1600 gives
        // 320.
        const float pane = l.touch ? std::clamp(0.2f * window_width, 280.0f, 520.0f) : 190.0f;
        // The sections are drawn first, so a section chosen here already determines the page drawn
        // on the right in the same frame.
        if (imgui_compat::begin_child("##sections", ImVec2(pane, height), true)) draw_sections(ui, l, false);
        // ImGui requires EndChild even when the child reported that it is not visible, so the call
        // stands outside the condition.
        ImGui::EndChild();
        ImGui::SameLine();
        if (imgui_compat::begin_child("##items", ImVec2(0.0f, height), true)) {
            draw_page_header(ui, pal, ui->depth > 0, false);
            draw_items(ui, pal, l);
        }
        ImGui::EndChild();
        return;
    }
    if (imgui_compat::begin_child("##content", ImVec2(0.0f, height), true)) {
        if (ui->in_section) {
            draw_page_header(ui, pal, true, true);
            draw_items(ui, pal, l);
        } else {
            draw_sections(ui, l, true);
        }
    }
    ImGui::EndChild();
}

// Measurements taken before the body is drawn and used again by draw_footer, so that the reserved
// height and the drawn footer agree.
struct Footer {
    char text[256];
    ImVec2 button;
    float height;
    float wrap;
};

Footer measure_footer(const TalvikRuntimeUi *ui, const Layout &l)
{
    Footer f{};
    talvik_runtime_ui_imgui_footer_text(ui, l.touch ? 1 : 0, f.text, sizeof f.text);
    const float avail = ImGui::GetContentRegionAvail().x;
    float width = ImGui::CalcTextSize("Resume").x + 2.0f * l.padding;
    if (l.touch) width = std::max(width, 320.0f);
    // The cap is applied last and overrides the touch minimum: with 700 pixels available the
    // button is 280 wide, not 320.
    width = std::min(width, 0.4f * avail);
    const float frame = ImGui::GetFrameHeight();
    f.button = ImVec2(width, l.touch ? std::max(0.82f * l.row, frame) : frame);
    f.wrap = std::max(1.0f, avail - width - l.spacing);
    float text = ImGui::CalcTextSize(f.text, nullptr, false, f.wrap).y;
    // The status adds height under the same condition that draw_footer uses to show it.
    if (ui->status_frames > 0 && ui->status[0])
        text += ImGui::CalcTextSize(ui->status, nullptr, false, f.wrap).y + l.spacing;
    f.height = std::max(f.button.y, text) + l.padding + 2.0f;
    return f;
}

void draw_footer(TalvikRuntimeUi *ui, const Palette &pal, const Layout &l, const Footer &f)
{
    ImGui::Separator();
    if (imgui_compat::begin_child("##footer", ImVec2(0.0f, 0.0f), false,
                                  ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        const float x0 = ImGui::GetCursorPosX();
        const float y0 = ImGui::GetCursorPosY();
        // The hints and the status wrap left of the button, so that a long message stays whole.
        ImGui::PushTextWrapPos(x0 + f.wrap);
        ImGui::PushStyleColor(ImGuiCol_Text, pal.slot[kSlotMuted]);
        ImGui::TextUnformatted(f.text);
        ImGui::PopStyleColor();
        // Counts down by elapsed time instead of by calls: a frame of 1/120 second takes off half
        // a unit, one of 1/30 second takes off two.
        talvik_runtime_ui_status_tick(ui, kFramesPerSecond * ImGui::GetIO().DeltaTime);
        if (ui->status_frames > 0 && ui->status[0]) {
            ImGui::PushStyleColor(ImGuiCol_Text, pal.slot[kSlotAccent]);
            ImGui::TextUnformatted(ui->status);
            ImGui::PopStyleColor();
        }
        ImGui::PopTextWrapPos();
        // Returns to the top line, right of the wrapped text. The wrap width, the spacing and the
        // button width add up to the available width, which puts the button at the right edge.
        ImGui::SetCursorPos(ImVec2(x0 + f.wrap + l.spacing, y0));
        if (ImGui::Button("Resume", f.button)) talvik_runtime_ui_close(ui);
    }
    ImGui::EndChild();
}

void draw_menu(TalvikRuntimeUi *ui, const Palette &pal, const LauncherTheme &theme)
{
    ImGuiIO &io = ImGui::GetIO();
    const ImVec2 display = io.DisplaySize;
    // Without a usable display size there is nothing to lay out, and returning here comes before
    // anything is pushed.
    if (display.x <= 0.0f || display.y <= 0.0f) return;
    const bool touch = (ui->desc.layout_flags & 1u) != 0;
    // Converts the dim factor to a byte: 0.5 gives 127.5 and is rounded to 128. The rectangle goes
    // into the background list and so lies behind the menu window.
    const int alpha = static_cast<int>(std::lround(255.0f * ui->dim));
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), display, IM_COL32(0, 0, 0, alpha));
    const Layout l = layout_of(theme, display, touch);

    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(window_size(display, touch), ImGuiCond_Always);
    // Counts the style variables pushed below, so that PopStyleVar at the end removes exactly as
    // many, five or seven with touch.
    int vars = 5;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, l.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, l.child_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, l.child_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(l.padding, l.padding));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(l.spacing, l.spacing));
    if (touch) {
        const float grab = std::max(30.0f, 1.5f * l.padding);
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, grab);
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
        vars += 2;
    }
    const struct {
        ImGuiCol col;
        ImVec4 colour;
    } colours[] = {
        {ImGuiCol_WindowBg, pal.with_alpha(kSlotWindow, 0.98f * ui->opacity)},
        {ImGuiCol_ChildBg, pal.with_alpha(kSlotPanel, 0.96f * ui->opacity)},
        {ImGuiCol_Border, pal.slot[kSlotBorder]},
        {ImGuiCol_Text, pal.slot[kSlotText]},
        {ImGuiCol_TextDisabled, pal.slot[kSlotMuted]},
        {ImGuiCol_Header, pal.slot[kSlotControlHover]},
        {ImGuiCol_HeaderHovered, pal.slot[kSlotRaised]},
        {ImGuiCol_HeaderActive, pal.slot[kSlotAccentDim]},
        {ImGuiCol_Button, pal.slot[kSlotControl]},
        {ImGuiCol_ButtonHovered, pal.slot[kSlotControlHover]},
        {ImGuiCol_ButtonActive, pal.slot[kSlotAccentDim]},
    };
    for (const auto &c : colours) ImGui::PushStyleColor(c.col, c.colour);

    if (ui->text_active)
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    else
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##talvik-runtime-ui", nullptr, flags)) {
        if (touch) {
            const float wanted = std::clamp(0.036f * std::min(display.x, display.y), 34.0f, 48.0f);
            // Works on the current window, so it has to follow Begin. A shorter side of 1080 asks
            // for 38.88 pixels, which with a 16 pixel font is a scale of 2.43.
            ImGui::SetWindowFontScale(std::clamp(wanted / ImGui::GetFont()->FontSize, 1.0f, 4.0f));
        }
        ImGui::TextColored(pal.slot[kSlotAccent], "%s", ui->desc.title ? ui->desc.title : "Settings");
        const char *subtitle = ui->desc.subtitle;
        if (subtitle && subtitle[0]) {
            // Starts the subtitle so far left that its end meets the right padding.
            ImGui::SameLine(ImGui::GetWindowWidth() - l.padding - ImGui::CalcTextSize(subtitle).x);
            ImGui::TextColored(pal.slot[kSlotMuted], "%s", subtitle);
        }
        ImGui::Separator();
        const Footer footer = measure_footer(ui, l);
        // At least one pixel is kept because ImGui reads a child height of zero as all the
        // remaining space.
        const float body = std::max(1.0f, ImGui::GetContentRegionAvail().y - footer.height);
        draw_body(ui, pal, l, body);
        // An action or a back step in the body may have closed the menu, so the flag is checked
        // again before the footer is drawn.
        if (ui->open) draw_footer(ui, pal, l, footer);
    }
    ImGui::End();
    ImGui::PopStyleColor(static_cast<int>(sizeof colours / sizeof colours[0]));
    ImGui::PopStyleVar(vars);
}

// Draws a window that sizes itself to its text, centred 24 pixels below the top edge. It takes no
// input, so clicks reach what lies beneath it.
void draw_toast(const TalvikRuntimeUi *ui, const Palette &pal)
{
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, 24.0f), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    // This replaces the alpha of the background colour pushed below, so the opacity does not need
    // to be worked into that colour.
    ImGui::SetNextWindowBgAlpha(0.92f * ui->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f, 16.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, pal.slot[kSlotPanel]);
    ImGui::PushStyleColor(ImGuiCol_Border, pal.with_alpha(kSlotAccent, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, pal.slot[kSlotText]);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
    if (ImGui::Begin("##talvik-runtime-ui-toast", nullptr, flags)) {
        const bool title = ui->toast_title[0] != '\0';
        const bool body = ui->toast_body[0] != '\0';
        if (title) ImGui::TextColored(pal.slot[kSlotAccent], "%s", ui->toast_title);
        // The line separates title and body and is left out when one of them is empty.
        if (title && body) ImGui::Separator();
        if (body) ImGui::TextUnformatted(ui->toast_body);
    }
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

} // namespace

void talvik_runtime_ui_render_imgui(TalvikRuntimeUi *ui)
{
    // The caller owns the ImGui context; without one the call does nothing.
    if (!ui || !ImGui::GetCurrentContext()) return;
    LauncherTheme theme;
    launcher_theme_by_name(&theme, ui->desc.platform);
    const Palette pal = palette_of(theme);
    if (ui->open) draw_menu(ui, pal, theme);
    // The toast does not depend on the menu being open, so a message can appear over the running
    // game.
    if (talvik_runtime_ui_toast_visible(ui)) draw_toast(ui, pal);
}

void talvik_runtime_ui_imgui_value_text(const TalvikRuntimeUi *ui, const TalvikRuntimeUiItem *item, char *out,
                                        size_t cap)
{
    if (!out || cap == 0) return;
    // Terminated before the value is read, so the buffer holds a valid string whichever way the
    // read ends.
    out[0] = '\0';
    if (!item || !value_text(ui, item, out, cap)) std::snprintf(out, cap, "Unavailable");
}

void talvik_runtime_ui_imgui_footer_text(const TalvikRuntimeUi *ui, int touch, char *out, size_t cap)
{
    if (!out || cap == 0) return;
    if (touch) {
        std::snprintf(out, cap, "Tap a section or setting");
        return;
    }
    // Missing hints fall back to plain words, also for a null model. With "Enter / Cross" and "Esc
    // / Circle" the line begins "Enter / Cross  Select    Esc / Circle  Back".
    const char *accept = ui && ui->desc.accept_hint ? ui->desc.accept_hint : "Select";
    const char *back = ui && ui->desc.back_hint ? ui->desc.back_hint : "Back";
    std::snprintf(out, cap, "%s  Select    %s  Back    D-pad / Arrows  Navigate", accept, back);
}
