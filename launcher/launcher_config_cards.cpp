// The controller page's small cards and the accessory paks.
#include "launcher/launcher_config_cards.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_binding_card.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_launcher_mods.h"
#include "ui/imgui_compat.h"

namespace {

// Each cfg_card function first tests whether its card applies and returns false before anything is
// drawn, then opens a grow card, shows the model's settings in widgets and hands changes back
// through the model's setters and toggles. The motion card also turns a pad's reading into an
// output, and the output into a marker position on a meter. A table of pak kinds ties the picker's
// choice to the function that draws a pak's body, so the configuration card and the stand-alone
// pak cards share one body. File picks end in callbacks that find their port in s_pick_port, which
// the pick buttons set first.
constexpr float kGyroScale = 128.0f, kGyroLimit = 1536.0f;
constexpr float kSliderW = 200.0f, kMeterMaxW = 360.0f, kMeterH = 26.0f;
constexpr float kTickInset = 7.0f, kBarInset = 9.0f, kMarkerInset = 3.0f, kMarkerW = 3.0f, kBarRounding = 3.0f;
// Offsets from the meter's centre as fractions of its whole width. The marker travels half the
// width each way, so the tick at 0.4 stands for position 0.8, an output of about 1229.
constexpr float kTickAt[] = {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f};
constexpr float kZapperGap = 4.0f, kPakBodyGap = 8.0f;
constexpr float kPakPicW = 88.0f, kPakPicH = 112.0f, kCartGap = 12.0f, kCartSize = 28.0f, kCartTextGap = 32.0f;
constexpr float kPakButtonTop = 48.0f, kPakButtonH = 28.0f, kPakButtonW = 320.0f, kPakWideBody = 420.0f;
constexpr float kPakNarrowLess = 100.0f, kPakButtonMinW = 80.0f, kRemoveTop = 80.0f, kSmallButtonH = 26.0f;
constexpr float kSaveGap = 10.0f, kPakCardMinW = 300.0f;
constexpr int kTpakCardsMax = 4;
constexpr const char *kListening = "Listening... (Esc cancels, Backspace unbinds)";

// The index is the action number used for the camera labels and the capture slot, so the order
// must not change on its own.
constexpr const char *kActionLabels[] = {"Look up",         "Look down",      "Look left",  "Look right",
                                         "Roll left",       "Roll right",     "Zoom in",    "Zoom out",
                                         "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Runs parallel to kActionLabels: camera_row reads both with the same index, so an action added
// there needs an entry here too.
constexpr const char *kPadDefaults[] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                        "-", "-", "-", "-", "-", "-", "-", "-"};
// The index is the slot in the model's mouse_buttons, and cfg_card_mouse loops over exactly three
// rows.
constexpr const char *kMouseRows[] = {"Left click", "Right click", "Middle click"};

// A null body marks a kind with nothing to show; pak_has_body and draw_pak_card test for it before
// calling.
struct PakKind {
    int kind;
    const char *label;
    void (*body)(LauncherModel *model, const LauncherTheme *theme, int port);
};
// The row order matters: kind_of picks row 0 for a pak that is off and row 1 for one that is on.
const PakKind kPakKinds[] = {{0, "None", nullptr}, {1, "Transfer Pak", pak_body_transfer}};

int s_pick_port = 0; // the port whose Transfer Pak a running pick serves

const char *tr(const char *text) { return launcher_i18n_text(text); }

ImVec4 color_of(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Takes the full width available at the cursor. Each call must be matched by compat_end_grow
// before the caller returns.
void begin_card(const char *id, const LauncherTheme *theme)
{
    const ImGuiStyle &style = ImGui::GetStyle();
    const imgui_compat::GrowStyle card = {launcher_color(theme->panel), launcher_color(theme->border),
                                          style.ChildRounding, 1.0f, style.WindowPadding};
    imgui_compat::compat_begin_grow(id, ImGui::GetContentRegionAvail().x, card);
}

// Keeps a player number usable as an index into the per-seat settings: -1 becomes seat 0, and a
// number past the end becomes the last seat.
int seat_of(int player) { return std::clamp(player, 0, TALVIK_LAUNCHER_MAX_PLAYERS - 1); }

// Does not check the port itself. The reference points into the constant table, so it stays valid
// after the call.
const PakKind &kind_of(const LauncherModel *m, int port) { return kPakKinds[launcher_model_tpak_enabled(m, port) ? 1 : 0]; }

const char *button_name(const LauncherModel *m, int index)
{
    return lm_is_psx_profile(m) ? psx_pad_button_name(index) : launcher_button_name(index);
}

// ---- motion ----

void gyro_meter(const LauncherTheme *theme, float position, bool has_gyro)
{
    const float width = std::min(ImGui::GetContentRegionAvail().x, kMeterMaxW);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // Draw list calls do not advance the layout, so this invisible item reserves the meter's
    // space. ImGui does not accept a zero-sized button, hence the minimum width of 1.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(width, 1.0f), kMeterH));
    const ImVec2 p1(p0.x + width, p0.y + kMeterH);
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(p0, p1, launcher_color(theme->control), theme->rounding_sm);
    draw->AddRect(p0, p1, launcher_color(theme->border), theme->rounding_sm, 0, 1.0f);
    const float centre = p0.x + width * 0.5f;
    for (float at : kTickAt) {
        const float x = centre + width * at;
        const bool middle = at == 0.0f;
        draw->AddLine(ImVec2(x, p0.y + kTickInset), ImVec2(x, p1.y - kTickInset),
                      launcher_color(middle ? theme->text_muted : theme->border), middle ? 2.0f : 1.0f);
    }
    // Position runs from -1 to 1 and covers half the width each way: at a width of 360, position
    // 0.5 puts the marker 90 to the right of the centre.
    const float x = centre + width * position * 0.5f;
    // The bar spans from the centre to the marker. A negative position lies left of the centre, so
    // min and max keep the corners in order; at zero only the marker is drawn.
    if (position != 0.0f)
        draw->AddRectFilled(ImVec2(std::min(centre, x), p0.y + kBarInset), ImVec2(std::max(centre, x), p1.y - kBarInset),
                            launcher_color(theme->accent), kBarRounding);
    draw->AddLine(ImVec2(x, p0.y + kMarkerInset), ImVec2(x, p1.y - kMarkerInset),
                  launcher_color(has_gyro ? theme->good : theme->warn), kMarkerW);
}

// ---- camera ----

void camera_row(LauncherModel *m, const LauncherTheme *theme, int action)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr(kActionLabels[action]));
    ImGui::TableSetColumnIndex(1);
    // Only the row being captured changes its look; the others keep showing their current key.
    const bool waiting = m->capture.camera_capturing && m->capture.camera_slot == action;
    char label[96];
    // ImGui builds the button's ID from the part after the three hashes, so the ID stays the same
    // while the visible text switches between key name and prompt.
    std::snprintf(label, sizeof label, "%s###cam%d", waiting ? tr("[ press a key... ]") : m->labels.camera_labels[action],
                  action);
    if (waiting) {
        ImGui::PushStyleColor(ImGuiCol_Button, color_of(theme->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, color_of(theme->on_accent));
    }
    if (ImGui::Button(label, ImVec2(-1.0f, 0.0f))) launcher_model_begin_camera_capture(m, action);
    // waiting was read before the button, so a click that starts a capture cannot unbalance the
    // two pushed colours.
    if (waiting) ImGui::PopStyleColor(2);
    ImGui::TableSetColumnIndex(2);
    launcher_text_in(theme->text_muted, tr(kPadDefaults[action]));
}

// ---- Transfer Pak ----

void elided_line(const DazColor &color, const char *text, float width)
{
    // The buffer lives only for this call, which is enough because the text is drawn at once.
    char shown[512];
    launcher_text_in(color, elide_left(text, width, shown, sizeof shown));
}

// Each path draws two lines, so the block keeps its height whether the port is empty, holds an
// inspected cartridge or holds one without valid pak info.
void tpak_cartridge_text(const LauncherModel *m, const LauncherTheme *theme, int port, float width)
{
    const char *rom = m->settings.pak_rom_paths[port];
    if (!rom[0]) {
        launcher_text_in(theme->text_muted, tr("Empty"));
        launcher_text_in(theme->text_muted, tr("No cartridge"));
        return;
    }
    // The pak report is opaque to the launcher: the title is the cartridge's file name and no game
    // ID is known, so an inspected cartridge repeats its title alone.
    const char *title = lm_last_component(rom);
    elided_line(theme->text, title, width);
    if (m->paks.pak_info_valid[port])
        elided_line(theme->text_muted, title, width);
    else
        launcher_text_in(theme->text_muted, tr("No save data"));
}

// Places its buttons at fixed offsets from the body's top instead of following the layout cursor,
// so they sit beside the pak picture under the cartridge text.
void tpak_buttons(LauncherModel *m, int port, float top, float left, float width)
{
    // A width of 400 gives buttons of 300 and a width of 150 gives the minimum of 80. Both rules
    // meet at 420, where the button is 320 either way.
    const float button_w = width > kPakWideBody ? kPakButtonW : std::max(kPakButtonMinW, width - kPakNarrowLess);
    const bool has_cart = m->settings.pak_rom_paths[port][0] != '\0';
    ImGui::SetCursorPos(ImVec2(left, top + kPakButtonTop));
    if (ImGui::Button(tr(has_cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(button_w, kPakButtonH))) {
        static const char *const kCartPatterns[] = {"*.gb", "*.gbc"};
        // Set before the picker opens, because tpak_rom_picked receives no port and reads it from
        // here.
        s_pick_port = port;
        ui_pick_file(m, tr("Select Game Boy cartridge"), kCartPatterns, 2, tr("Game Boy cartridge (.gb .gbc)"),
                     tpak_rom_picked);
    }
    if (!has_cart) return;
    // The first button ends at 76 below the top, so this one at 80 leaves a gap of 4 and ends at
    // 106, still above the picture's lower edge at 112.
    ImGui::SetCursorPos(ImVec2(left, top + kRemoveTop));
    if (ImGui::Button(tr("Remove"), ImVec2(button_w, kSmallButtonH))) {
        // Clearing can leave the pak switched off. The toggle flips whatever state it finds, so it
        // runs only after the check; without the check it would switch off a pak that is still on.
        launcher_model_clear_tpak(m, port);
        // The pak stays in the port without its cartridge.
        if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
    }
}

// Drawn only for a port with a cartridge, since pak_body_transfer checks the ROM path first.
void tpak_save_row(LauncherModel *m, const LauncherTheme *theme, int port, float width)
{
    ImGui::Dummy(ImVec2(0.0f, kSaveGap));
    launcher_text_in(theme->text_muted, tr("Battery save"));
    const char *save = m->settings.pak_save_paths[port];
    elided_line(theme->text, save[0] ? lm_last_component(save) : tr("Default (runtime chooses)"), width);
    // Two equal buttons and the spacing between them fill the row: a width of 300 with a spacing
    // of 8 gives 146 each.
    const float button_w = (width - theme->spacing_sm) / 2.0f;
    if (ImGui::Button(tr("Browse save..."), ImVec2(button_w, kSmallButtonH))) {
        static const char *const kSavePatterns[] = {"*.srm"};
        s_pick_port = port;
        ui_pick_file(m, tr("Select battery save"), kSavePatterns, 1, tr("Game Boy battery save (.srm)"),
                     tpak_save_picked);
    }
    ImGui::SameLine(0.0f, theme->spacing_sm);
    if (ImGui::Button(tr("Use default"), ImVec2(button_w, kSmallButtonH))) launcher_model_set_tpak_save(m, port, "");
}

// Changes only the bytes a to z, in place. The bytes of multi-byte UTF-8 characters lie outside
// that range, so translated text stays valid but its accented letters keep their case.
void upper_ascii(char *text)
{
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = (char)(*text - 'a' + 'A');
}

} // namespace

float gyro_output(float reading, float sensitivity)
{
    // std::clamp passes a NaN through unchanged, and it would then reach the meter's coordinates,
    // so a reading or sensitivity that is not finite counts as no motion.
    if (!std::isfinite(reading) || !std::isfinite(sensitivity)) return 0.0f;
    // A reading of 2 at sensitivity 1.5 gives -384. At sensitivity 1 the limit is reached at 12
    // rad/s; -10 at sensitivity 4 would give 5120 and is cut to 1536.
    return std::clamp(-reading * kGyroScale * sensitivity, -kGyroLimit, kGyroLimit);
}

// An output of -384 lands at -0.25, a quarter of the way from the centre to the left end.
float gyro_meter_position(float output) { return std::clamp(output / kGyroLimit, -1.0f, 1.0f); }

// Searches the connected pads for the one assigned to seat 0, by instance id or by stored GUID;
// the first pad in list order that meets either test is returned.
const LauncherGamepadInfo *gyro_pad(const LauncherModel *model)
{
    if (!model || model->settings.input_source[0] != TALVIK_SOURCE_GAMEPAD) return nullptr;
    const int id = model->seats.seat_pad_id[0];
    const char *guid = model->settings.pad_guid[0];
    // The count is held to the array's size, so the loop stays inside g_pads whatever the global
    // says.
    const int count = std::clamp(g_pad_count, 0, (int)(sizeof g_pads / sizeof g_pads[0]));
    for (int i = 0; i < count; ++i) {
        // An id of 0 counts as no assignment and an empty GUID is skipped below; otherwise unset
        // values could match each other.
        const bool id_match = id != 0 && g_pads[i].id == id;
        const bool guid_match = guid[0] && std::strcmp(g_pads[i].guid, guid) == 0;
        if (id_match || guid_match) return &g_pads[i];
    }
    return nullptr;
}

// Limited to player 0 because gyro_pad looks at seat 0 alone.
bool cfg_card_motion(LauncherModel *model, const LauncherTheme *theme, int player)
{
    if (!model || !theme || player != 0 || !model->options.gyro_offered) return false;
    begin_card("cfg_motion", theme);
    eyebrow_tracked(tr("MOTION"));
    row_label(tr("Gyro sensitivity"), theme);
    float sensitivity = model->settings.gyro_sensitivity;
    ImGui::SetNextItemWidth(kSliderW);
    if (ImGui::SliderFloat("##gyrosens", &sensitivity, 0.25f, 4.0f, "%.2fx"))
        launcher_model_set_gyro_sensitivity(model, sensitivity);
    const LauncherGamepadInfo *pad = gyro_pad(model);
    const bool has_gyro = pad && pad->gyro_valid;
    if (!pad)
        launcher_text_in(theme->text_muted, tr("No gyro controller detected"));
    else
        ImGui::TextUnformatted(has_gyro ? pad->name : tr("Selected controller has no gyro sensor"));
    // Without a gyro both values are zero, so the marker rests at the centre in the warning colour
    // and the text line still shows numbers.
    const float reading = has_gyro ? pad->gyro_z : 0.0f;
    // Uses the sensitivity the model holds after the slider has run, not the slider's local copy.
    const float output = has_gyro ? gyro_output(reading, model->settings.gyro_sensitivity) : 0.0f;
    gyro_meter(theme, gyro_meter_position(output), has_gyro);
    // The translated text is itself the format string, so a translation must keep both float
    // conversions, with the output before the sensor reading.
    ImGui::Text(tr("Output %+.0f / 1536   Sensor %+.2f rad/s"), output, reading);
    launcher_wrapped_in(theme->text_muted, tr("A compatible controller motion sensor is used automatically. Mouse drag remains "
                                     "available as a fallback."));
    imgui_compat::compat_end_grow();
    return true;
}

// Applies to a seat played with the keyboard, since that is the player whose other hand can use
// the mouse as a pointer.
bool cfg_card_mouse(LauncherModel *model, const LauncherTheme *theme, int player)
{
    if (!model || !theme || !model->options.mouse_offered) return false;
    if (model->settings.input_source[seat_of(player)] != TALVIK_SOURCE_KEYBOARD) return false;
    begin_card("cfg_mouse", theme);
    eyebrow_tracked(tr("MOUSE"));
    row_label(tr("Sensitivity"), theme);
    float sensitivity = model->settings.mouse_sensitivity;
    ImGui::SetNextItemWidth(kSliderW);
    if (ImGui::SliderFloat("##msens", &sensitivity, 0.01f, 0.5f, "%.2f"))
        launcher_model_set_mouse_sensitivity(model, sensitivity);
    // The checkboxes work on copies; the model flips its own value when one is clicked.
    bool invert_x = model->settings.mouse_invert_x != 0, invert_y = model->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox(tr("Invert X"), &invert_x)) launcher_model_toggle_mouse_invert_x(model);
    if (ImGui::Checkbox(tr("Invert Y"), &invert_y)) launcher_model_toggle_mouse_invert_y(model);
    const int buttons = launcher_model_active_button_count(model, seat_of(player));
    for (int row = 0; row < 3; ++row) {
        // The three combos share one ID string, so the row number keeps them apart.
        ImGui::PushID(row);
        row_label(tr(kMouseRows[row]), theme);
        const int bound = model->settings.mouse_buttons[row];
        // A bound index outside the current button list previews as None; the stored value stays
        // until the player picks an entry.
        const char *preview = bound >= 0 && bound < buttons ? button_name(model, bound) : tr("None");
        ImGui::SetNextItemWidth(kSliderW);
        if (ImGui::BeginCombo("##mbtn", preview)) {
            if (ImGui::Selectable(tr("None"), bound < 0)) launcher_model_set_mouse_bind(model, row, -1);
            for (int b = 0; b < buttons; ++b)
                if (ImGui::Selectable(button_name(model, b), b == bound)) launcher_model_set_mouse_bind(model, row, b);
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    imgui_compat::compat_end_grow();
    return true;
}

bool enabled_camera_controls(const LauncherModel *model)
{
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    // The provider and its two callbacks are optional; if one is missing, no feature can ask for
    // the camera.
    if (!provider || !provider->feature_count || !provider->feature_get) return false;
    const int count = provider->feature_count(provider->context);
    for (int i = 0; i < count; ++i) {
        // Cleared for each feature, so no flag from the previous one carries over. A count of zero
        // or less skips the loop.
        TalvikLauncherCModFeature feature{};
        if (provider->feature_get(provider->context, i, &feature) && feature.enabled && feature.camera_controls)
            return true;
    }
    return false;
}

bool cfg_card_camera(LauncherModel *model, const LauncherTheme *theme, int player)
{
    if (!model || !theme || player != 0 || !enabled_camera_controls(model)) return false;
    // Must come before the rows, because camera_row prints the labels held in the model.
    launcher_binds_refresh_camera(model);
    begin_card("cfg_camera", theme);
    eyebrow_tracked(tr("3D CAMERA"));
    launcher_wrapped_in(theme->text_muted, tr("These keys act while the enabled 3D-camera mod runs. The right stick is the "
                                     "gamepad's look default; the keyboard actions use the numpad."));
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int action = 0; action < (int)(sizeof kActionLabels / sizeof kActionLabels[0]); ++action)
            camera_row(model, theme, action);
        ImGui::EndTable();
    }
    if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(model);
    if (model->capture.camera_capturing) launcher_text_in(theme->warn, tr(kListening));
    imgui_compat::compat_end_grow();
    return true;
}

bool cfg_card_zapper(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme || !model->game.zapper_offered) return false;
    begin_card("cfg_zapper", theme);
    launcher_text_in(theme->accent, tr("ZAPPER (LIGHT GUN)"));
    launcher_text_in(theme->text_muted, tr("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0.0f, kZapperGap));
    bool mouse = model->game.zapper_mouse, crosshair = model->game.zapper_crosshair;
    if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(model);
    if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &crosshair))
        launcher_model_toggle_zapper_crosshair(model);
    imgui_compat::compat_end_grow();
    return true;
}

// Works on the on/off state alone: kind 1 means on and any other kind off, so a third kind would
// need a different comparison here and in kind_of.
void pak_kind_picker(LauncherModel *model, int port, float width)
{
    if (!model) return;
    const bool on = launcher_model_tpak_enabled(model, port);
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", tr(on ? "Transfer Pak" : "None"))) {
        // The model offers only a toggle, so it is called just when the chosen kind differs from
        // the current state. Picking Transfer Pak while it is already on does nothing.
        for (const PakKind &kind : kPakKinds)
            if (ImGui::Selectable(tr(kind.label), (kind.kind == 1) == on) && (kind.kind == 1) != on)
                launcher_model_toggle_tpak(model, port);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

// The range test comes before kind_of, which would otherwise look up a port that does not exist.
bool pak_has_body(const LauncherModel *model, int port)
{
    return model && port >= 0 && port < launcher_model_pak_ports(model) && kind_of(model, port).body != nullptr;
}

bool cfg_card_pak(LauncherModel *model, const LauncherTheme *theme, int player)
{
    if (!model || !theme || player < 0 || player >= launcher_model_pak_ports(model)) return false;
    begin_card("cfg_pak", theme);
    eyebrow_tracked(tr("CONTROLLER PAK"));
    pak_kind_picker(model, player, ImGui::GetContentRegionAvail().x - ImGui::GetStyle().WindowPadding.x);
    // The state is read again after the picker has run, so the body follows the pak's current
    // state rather than the one at the top of the card.
    if (pak_has_body(model, player)) {
        ImGui::Dummy(ImVec2(0.0f, kPakBodyGap));
        kind_of(model, player).body(model, theme, player);
    }
    imgui_compat::compat_end_grow();
    return true;
}

// Expects a port that exists, since kind_of does not check it; the panels that call this filter
// with pak_has_body.
void draw_pak_card(LauncherModel *model, const LauncherTheme *theme, int port, float width)
{
    if (!model || !theme) return;
    char id[16], eyebrow[96];
    std::snprintf(id, sizeof id, "pk%d", port);
    // begin_card always takes all the width it finds, so this outer container is what holds the
    // card to the requested width.
    begin_container(id, ImVec2(width, 0.0f), kContainerGrowY);
    std::snprintf(id, sizeof id, "pak%d", port);
    begin_card(id, theme);
    const PakKind &kind = kind_of(model, port);
    std::snprintf(eyebrow, sizeof eyebrow, "%s %d - %s", tr("PLAYER"), port + 1, tr(kind.label));
    upper_ascii(eyebrow);
    eyebrow_tracked(eyebrow);
    if (kind.body) kind.body(model, theme, port);
    imgui_compat::compat_end_grow();
    end_container();
}

void pak_body_transfer(LauncherModel *model, const LauncherTheme *theme, int port)
{
    if (!model || !theme || port < 0 || port >= launcher_model_pak_ports(model)) return;
    char scope[16];
    std::snprintf(scope, sizeof scope, "tpak%d", port);
    ImGui::PushID(scope);
    // Measured before the picture is drawn, because everything after it is placed by absolute
    // positions counted from this corner.
    const float left = ImGui::GetCursorPosX(), top = ImGui::GetCursorPosY();
    const float width = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().WindowPadding.x;
    image_fit(g_tpak, kPakPicW, kPakPicH);
    const float text_left = left + kPakPicW + kCartGap;
    ImGui::SetCursorPos(ImVec2(text_left, top));
    // The pak report carries no cartridge kind here: the default picture.
    image_fit(g_cart[0], kCartSize, kCartSize);
    // Works out to 160 right of the body's left edge: picture 88, gap 12, cartridge 28, gap 32. A
    // body 400 wide leaves 240 for the title.
    const float title_left = text_left + kCartSize + kCartTextGap;
    const float text_w = std::max(1.0f, left + width - title_left);
    ImGui::SetCursorPos(ImVec2(title_left, top));
    // The group makes the second text line start under the first; without it that line would
    // return to the card's left edge.
    ImGui::BeginGroup();
    tpak_cartridge_text(model, theme, port, text_w);
    ImGui::EndGroup();
    tpak_buttons(model, port, top, text_left, std::max(1.0f, left + width - text_left));
    // Continues below whichever ends lower, the column of text and buttons or the pak picture, so
    // the save row overlaps neither.
    const float below = std::max(ImGui::GetCursorPosY(), top + kPakPicH);
    ImGui::SetCursorPos(ImVec2(left, below));
    // After the cursor has been moved by hand, ImGui needs an item to extend the window's content
    // to it, so the empty case submits a zero-sized one.
    if (model->settings.pak_rom_paths[port][0]) tpak_save_row(model, theme, port, width);
    else ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::PopID();
}

// Stores the save for the port whose button started the pick, whatever page is shown when the
// picker answers.
void tpak_save_picked(LauncherModel *model, const char *path)
{
    if (model && path) launcher_model_set_tpak_save(model, s_pick_port, path);
}

void tpak_rom_picked(LauncherModel *model, const char *path)
{
    if (model && path) launcher_model_set_tpak_rom(model, s_pick_port, path);
}

// Applies only while the controller panel is hidden, because that panel offers the pak itself and
// the two would show the same port.
bool avail_tpak(const LauncherModel *model)
{
    if (!model || !model->media.controller_panel_hidden) return false;
    for (int port = 0; port < launcher_model_pak_ports(model); ++port)
        if (pak_has_body(model, port)) return true;
    return false;
}

void panel_tpak_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    int ports[kTpakCardsMax];
    int count = 0;
    for (int port = 0; port < launcher_model_pak_ports(model) && count < kTpakCardsMax; ++port)
        if (pak_has_body(model, port)) ports[count++] = port;
    // Also guards the column calculation: std::clamp needs its upper bound, count, to be at least
    // 1.
    if (count == 0) return;
    const float width = ImGui::GetContentRegionAvail().x, gap = theme->spacing_md;
    // As many columns as fit at 300 each, but no more than there are cards. A width of 700 with a
    // gap of 12 gives 2 columns of 344.
    const int columns = std::clamp((int)((width + gap) / (kPakCardMinW + gap)), 1, count);
    float card_w = (width - (float)(columns - 1) * gap) / (float)columns;
    if (card_w < 1.0f) card_w = width;
    for (int i = 0; i < count; ++i) {
        // The first card of a row starts a new line, with a gap above it from the second row on;
        // the others join the line.
        if (i % columns != 0) ImGui::SameLine(0.0f, gap);
        else if (i > 0) ImGui::Dummy(ImVec2(0.0f, gap));
        draw_pak_card(model, theme, ports[i], card_w);
    }
}
