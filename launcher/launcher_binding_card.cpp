// The controller configuration page and its binding card. The card only draws texts the binding
// stores made and starts captures; the capture engine stores what the player presses.
#include "launcher/launcher_binding_card.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_assist_tools.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_config_cards.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_source_card.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

const PsxPadButton kPsxPadButtons[kPsxPadButtonCount] = {
    {"Up", 0},           {"Down", 1},           {"Left", 2},           {"Right", 3},
    {"Triangle", 4},     {"Circle", 5},         {"Cross", 6},          {"Square", 7},
    {"L1", 8},           {"L2", 9},             {"R1", 10},            {"R2", 11},
    {"L3", 12},          {"R3", 13},            {"Start", 14},         {"Select", 15},
    {"L-Stick Up", 16},  {"L-Stick Down", 17},  {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21},  {"R-Stick Left", 22},  {"R-Stick Right", 23},
};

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
constexpr double kSavedSeconds = 2.5, kLoadedSeconds = 3.0;
constexpr const char *kUnbound = "(unbound)";
constexpr const char *kMapAllSuffix = " \xE2\x80\x94 Map All";

double s_profile_saved_until = 0.0;
double s_kb_profile_saved_until = 0.0;
double s_kb_profile_loaded_until = 0.0;
int s_kb_profile_load_ok = 0;

const char *tr(const char *text) { return launcher_i18n_text(text); }

int clamp_seat(int seat) { return std::clamp(seat, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1); }

ImVec4 color_of(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool bound(const char *text) { return text[0] && std::strcmp(text, kUnbound) != 0; }

const char *slot_text(const LauncherModel *m, int seat, int input, int slot)
{
    return slot == 0 ? m->labels.key_labels[seat][input] : m->labels.alt_key_labels[seat][input];
}

bool pad_layout(const LauncherModel *m, int seat)
{
    return m->settings.input_source[seat] == TALVIK_SOURCE_GAMEPAD && m->settings.pad_guid[seat][0];
}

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

float label_column()
{
    float widest = 0.0f;
    for (const PsxPadButton &b : kPsxPadButtons) widest = std::max(widest, ImGui::CalcTextSize(b.name).x);
    return std::max(kLabelMin, widest + kLabelExtra);
}

void input_name(const LauncherTheme *theme, int input, float label_w)
{
    const char *name = psx_pad_button_name(input);
    ImGui::AlignTextToFramePadding();
    launcher_text_in(theme->text_muted, name);
    ImGui::SameLine(0.0f, std::max(label_w - ImGui::CalcTextSize(name).x, kNameGapMin));
}

void cell_scope(int input)
{
    char id[16];
    std::snprintf(id, sizeof id, "b%d", input);
    ImGui::PushID(id);
}

// ---- gamepad layout ----

void pad_cell(LauncherModel *m, const LauncherTheme *theme, int seat, int input, float label_w)
{
    input_name(theme, input, label_w);
    cell_scope(input);
    const LauncherCaptureState &c = m->capture;
    const bool waiting = player_capture(m, true) && c.capture_slot == input;
    const char *text = m->labels.pad_labels[seat][input];
    if (waiting) text = tr(c.capture_wait_release ? "[ release button... ]" : "[ press a button... ]");
    else if (!text[0]) text = tr(kUnbound);
    char label[96];
    std::snprintf(label, sizeof label, "%s###pad", text);
    if (waiting) {
        ImGui::PushStyleColor(ImGuiCol_Button, color_of(theme->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, color_of(theme->on_accent));
    }
    const bool clicked = ImGui::Button(label, ImVec2(kPadCellW, 0.0f));
    if (waiting) ImGui::PopStyleColor(2);
    ImGui::PopID();
    if (!clicked) return;
    m->capture.map_all = false;
    m->capture.capture_wait_release = false;
    launcher_model_begin_pad_capture(m, input);
    wait_for_rest_if_held(m, seat);
}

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
    bind_table("psx_pad_binds", width, label_w + kPadCellW + kCellPad,
               [&](int input) { pad_cell(m, theme, seat, input, label_w); });
    if (ImGui::Button(tr("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        wait_for_rest_if_held(m, seat);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, seat + 1);
    if (width >= kWideCard) ImGui::SameLine(left + width - kProfileButtonW);
    if (ImGui::Button(tr("Save Profile"), ImVec2(kProfileButtonW, 0.0f))) {
        launcher_binds_save_psx_gamepad(m, seat + 1);
        s_profile_saved_until = ImGui::GetTime() + kSavedSeconds;
    }
    saved_note(theme, s_profile_saved_until);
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

void key_slot(LauncherModel *m, const LauncherTheme *theme, int seat, int input, int slot)
{
    const LauncherCaptureState &c = m->capture;
    const char *text = slot_text(m, seat, input, slot);
    const bool is_bound = bound(text);
    const bool waiting = player_capture(m, false) && c.capture_slot == input && c.capture_stage == slot;
    const char *shown = waiting ? tr("[ press... ]") : is_bound ? text : slot == 0 ? tr(kUnbound) : "-";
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
    ImGui::PopStyleColor(colors);
    if (clicked) {
        m->capture.map_all = false;
        launcher_model_begin_capture_slot(m, input, slot);
    }
    if (!is_bound || !ImGui::IsItemHovered()) return;
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && !c.capturing) {
        launcher_binds_set_button_slot(m, seat + 1, input, slot, 0);
        return;
    }
    char tip[320];
    ImGui::SetTooltip("%s", bind_slot_tooltip(m, seat, input, slot, tip, sizeof tip));
}

void key_cell(LauncherModel *m, const LauncherTheme *theme, int seat, int input, float label_w)
{
    input_name(theme, input, label_w);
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
    if (chosen != seat) launcher_model_open_config(m, chosen);
}

// Draws a card of the right column after a gap when something stands above it.
template <typename Card> void right_card(bool applies, bool *above, const LauncherTheme *theme, Card card)
{
    if (!applies) return;
    if (*above) ImGui::Dummy(ImVec2(0.0f, theme->spacing_md));
    if (card()) *above = true;
}

void two_columns(LauncherModel *m, const LauncherTheme *theme, int seat, float width)
{
    const float column_w = (width - theme->spacing_md) / 2.0f;
    const ImVec2 start = ImGui::GetCursorPos();
    g_psx_compact_settings = true;
    begin_container("cfg_left", ImVec2(column_w, 0.0f), kContainerGrowY);
    cfg_card_source(m, theme, seat);
    if (!m->options.bindings_card_hidden) {
        ImGui::Dummy(ImVec2(0.0f, theme->spacing_md));
        cfg_card_binds(m, theme, seat);
    }
    end_container();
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
    ImGui::SetCursorPos(ImVec2(start.x, start.y + std::max(left_h, right_h) + theme->spacing_md));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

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

const char *psx_pad_button_name(int index)
{
    return index >= 0 && index < kPsxPadButtonCount ? kPsxPadButtons[index].name : "?";
}

int bind_table_columns(float width, float cell_width)
{
    if (cell_width <= 0.0f) return 1;
    return std::clamp((int)((width + kColumnGap) / cell_width), 1, kMaxColumns);
}

int bind_table_entry(int row, int column, int columns)
{
    columns = std::clamp(columns, 1, kMaxColumns);
    const int rows = (kPsxPadButtonCount + columns - 1) / columns;
    if (row < 0 || row >= rows || column < 0 || column >= columns) return -1;
    const int at = row + column * rows;
    return at < kPsxPadButtonCount ? kPsxGamepadBindOrder[at] : -1;
}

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
        for (int s = 0; s < 2; ++s)
            if ((other != input || s != slot) && std::strcmp(slot_text(model, seat, other, s), text) == 0) uses = true;
        if (!uses) continue;
        const size_t used = std::strlen(others);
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

bool config_page_two_columns(const LauncherModel *model, float width)
{
    return model && model->settings.fullscreen != 0 && width >= kTwoColumnMinWidth;
}

bool cfg_card_binds(LauncherModel *model, const LauncherTheme *theme, int player)
{
    if (!model || !theme || model->options.bindings_card_hidden) return false;
    if (!lm_is_psx_profile(model)) return false;
    const int seat = clamp_seat(player);
    imgui_compat::compat_begin_grow("cfg_binds", ImGui::GetContentRegionAvail().x, card_style(theme));
    const float left = ImGui::GetCursorPosX();
    const float width = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().WindowPadding.x;
    if (pad_layout(model, seat))
        pad_card(model, theme, seat, left, width);
    else
        key_card(model, theme, seat, left, width);
    imgui_compat::compat_end_grow();
    return true;
}

void binds_keyboard_profile_picked(LauncherModel *model, const char *path)
{
    if (!model || !path) return;
    s_kb_profile_load_ok = launcher_binds_load_psx_keyboard(model, clamp_seat(model->views.config_player) + 1, path);
    s_kb_profile_loaded_until = ImGui::GetTime() + kLoadedSeconds;
}

void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    const int seat = clamp_seat(model->views.config_player);
    if (lm_is_psx_profile(model) && pad_layout(model, seat) && !model->seats.seat_pad_name[seat][0])
        launcher_binds_hydrate_psx_pad_names(model);
    player_selector(model, theme, seat);
    const float width = ImGui::GetContentRegionAvail().x;
    if (config_page_two_columns(model, width))
        two_columns(model, theme, seat, width);
    else
        one_column(model, theme, seat);
}
