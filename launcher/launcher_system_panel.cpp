/*
 * Draws the panel in which the player sees, picks and clears the BIOS file. A game whose media
 * requirements carry an expected label gets the named-file form; others get a generic row that
 * varies with the console id. Both forms read the path from the model's settings on each frame and
 * do not write it: the buttons and the finished pick call launcher_model_request_bios_path, where
 * an empty string asks for no chosen file. Every pick goes through request_bios_picker, which
 * hands ui_pick a request whose callback keeps the model pointer.
 */
#include "launcher/launcher_system_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_names.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

namespace {

// The fallback for a game whose media requirements name no pattern.
const char *const kDefaultBiosPatterns[] = {"*.bin", "*.rom"};
constexpr float kButtonHeight = 34.0f;
// This width and the next go both to value_row, which reserves the space, and to the button drawn
// after it; the two must agree for the button to end at the row's right edge.
constexpr float kBrowseWidth = 96.0f;
constexpr float kSelectWidth = 120.0f;

const char *tr(const char *text) { return launcher_i18n_text(text); }

bool nonempty(const char *text) { return text && text[0]; }

void text_in(const DazColor &colour, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Passed through "%s", so a percent sign in a translation or status message is not read as a
// format.
void wrapped_in(const DazColor &colour, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(colour));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// The last item's tooltip, shown also while the item is disabled; translated only when shown.
void tooltip_when_hovered(const char *text, const char *arg = nullptr)
{
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    char line[320];
    // With an argument the translated text is itself the format, so a translation must keep the
    // one %s. Without an argument the buffer stays unfilled and is not read.
    if (arg) std::snprintf(line, sizeof line, tr(text), arg);
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(arg ? line : tr(text));
    ImGui::EndTooltip();
}

// Gives an empty string instead of null, so callers can pass it straight to strcmp; a model
// without a profile then counts as neither "gba" nor "psx".
const char *console_id(const LauncherModel *model)
{
    const LauncherSystemProfile *profile = model->media.system;
    return profile && profile->id ? profile->id : "";
}

// "BIOS", a gap, and the value elided from the left to leave room for a button of button_width at
// the row's right end; hovering the value shows it whole.
void value_row(const LauncherTheme *theme, const char *value, const DazColor &colour, float button_width)
{
    text_in(theme->text_muted, tr("BIOS"));
    ImGui::SameLine(0.0f, theme->spacing_md);
    // With 400 available, a 96 button and a spacing of 8, the value gets 296; in a very narrow
    // panel it still gets 50.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - button_width - theme->spacing_sm);
    char shown[1024];
    elide_left(value, room, shown, sizeof shown);
    text_in(colour, shown);
    // Refers to the value text, which must still be the last item here.
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(value);
        ImGui::EndTooltip();
    }
    // Leaves the cursor on the same line for the button the caller draws next. The max keeps that
    // button from sliding left over the value when the panel is too narrow.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - button_width));
}

// The start of a row aligned under the value.
void indent_under_value(const LauncherTheme *theme)
{
    // Repeats the label width and gap that value_row uses, so a change to either has to be made in
    // both places.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize(tr("BIOS")).x + theme->spacing_md);
}

bool button_enabled_if(bool enabled, const char *label, ImVec2 size)
{
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label, size);
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

// The button stays visible while no file is chosen, but disabled, and its tooltip then explains
// why. Pressing it clears the path, which is how the bundled BIOS is selected.
void openbios_row(LauncherModel *model, const LauncherTheme *theme)
{
    indent_under_value(theme);
    const bool chosen = nonempty(model->settings.bios_path);
    if (button_enabled_if(chosen, tr("Use OpenBIOS"), ImVec2(0.0f, kButtonHeight)))
        launcher_model_request_bios_path(model, "");
    tooltip_when_hovered(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
}

void pgo_row(LauncherModel *model, const LauncherTheme *theme)
{
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    wrapped_in(theme->text_muted, tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                     "Safe for rollback netplay — each peer may optimize independently."));
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // A disc counts when it is loaded, has a path and has a serial other than "--".
    const bool medium = model->rom.rom_loaded && model->rom.rom_path[0] &&
                        std::strcmp(launcher_model_media_serial(model), "--") != 0;
    const bool busy = model->job.job_running;
    const bool enabled = medium && !busy;
    if (button_enabled_if(enabled, tr("Optimize FMV Playback"), ImVec2(0.0f, kButtonHeight)))
        launcher_model_request_pgo_optimize(model);
    // A running job is named before a missing disc, so when both hold the tooltip speaks of the
    // job.
    tooltip_when_hovered(enabled ? "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C "
                                   "(no setup wizard)."
                         : busy  ? "A build job is already running."
                                 : "Select a disc image first.");
}

// The tip is passed untranslated, since tooltip_when_hovered translates it when it is shown.
void clear_row(LauncherModel *model, const LauncherTheme *theme, const char *tip)
{
    indent_under_value(theme);
    if (ImGui::Button(tr("Clear"), ImVec2(0.0f, kButtonHeight))) launcher_model_request_bios_path(model, "");
    tooltip_when_hovered(tip);
}

} // namespace

// The console decides what follows the Browse button: "psx" gets the OpenBIOS switch and the
// rebuild row, each if offered, while other consoles get a Clear button once a file is chosen.
void draw_system_controls(LauncherModel *model, const LauncherTheme *theme)
{
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
    const bool gba = std::strcmp(console_id(model), "gba") == 0;
    const bool psx = std::strcmp(console_id(model), "psx") == 0;
    const char *path = model->settings.bios_path;
    const bool openbios = launcher_model_bundled_bios_offered(model);
    if (nonempty(path))
        value_row(theme, path, theme->text, kBrowseWidth);
    else
        value_row(theme, tr(gba ? "Retail GBA BIOS required" : openbios ? "OpenBIOS" : "(none selected)"),
                  theme->text_muted, kBrowseWidth);
    if (ImGui::Button(tr("Browse"), ImVec2(kBrowseWidth, kButtonHeight)))
        request_bios_picker(model, tr(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file"), false);
    if (psx) {
        if (openbios) openbios_row(model, theme);
        if (model->game.pgo_optimize) pgo_row(model, theme);
    } else if (nonempty(path)) {
        clear_row(model, theme,
                  gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                      : "Stop using this BIOS and go back to the one included with this build.");
    }
    ImGui::PopStyleVar();
}

// Expects a non-empty expected label, which panel_system_draw checks first, and leaves the frame
// padding to its caller.
void draw_named_system_file(LauncherModel *model, const LauncherTheme *theme)
{
    const char *name = model->media.bios_expected_label;
    const char *path = model->settings.bios_path;
    const bool ok = model->bios.bios_usable;
    if (nonempty(path))
        value_row(theme, path, theme->text, kSelectWidth);
    else
        value_row(theme, tr(ok ? "Found automatically" : "Not selected"), theme->text_muted, kSelectWidth);
    if (ImGui::Button(tr("Select BIOS..."), ImVec2(kSelectWidth, kButtonHeight))) {
        char title[160];
        std::snprintf(title, sizeof title, tr("Select %s"), name);
        request_bios_picker(model, title, false);
    }
    char line[320];
    // The model's own status message wins; without one the line is built from the label, as
    // "<name> OK" or "<name> required".
    const char *message = model->bios.bios_status;
    if (nonempty(message))
        std::snprintf(line, sizeof line, "%s", message);
    else
        std::snprintf(line, sizeof line, "%s %s", name, tr(ok ? "OK" : "required"));
    // A file known to be the wrong dump is shown in the warning colour even when it is usable.
    const bool warn = !ok || model->bios.bios_wrong_dump;
    wrapped_in(warn ? theme->warn : theme->good, line);
    if (nonempty(path)) {
        if (ImGui::Button(tr("Clear"), ImVec2(0.0f, kButtonHeight))) launcher_model_request_bios_path(model, "");
        tooltip_when_hovered("Forget this file and look for %s automatically (beside the game, then in bios/).", name);
    }
}

void panel_system_draw(LauncherModel *model, const LauncherTheme *theme)
{
    const ImGuiStyle &style = ImGui::GetStyle();
    // Takes border colour, rounding and padding from the current Dear ImGui style, so the panel
    // follows the theme in force.
    const imgui_compat::GrowStyle bordered = {0, ImGui::GetColorU32(ImGuiCol_Border), style.ChildRounding,
                                              1.0f, style.WindowPadding};
    imgui_compat::compat_begin_grow("system", ImGui::GetContentRegionAvail().x, bordered);
    eyebrow_tracked(tr("SYSTEM"));
    if (nonempty(model->media.bios_expected_label)) {
        // Pushed here for the named form alone, because draw_system_controls sets the same padding
        // itself.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
        draw_named_system_file(model, theme);
        ImGui::PopStyleVar();
    } else {
        draw_system_controls(model, theme);
    }
    imgui_compat::compat_end_grow();
}

void request_bios_picker(LauncherModel *model, const char *title, bool in_setup)
{
    PickRequest request;
    request.title = nonempty(title) ? title : tr("Select BIOS file");
    const LauncherMediaRequirements &media = model->media;
    // A null table gives no patterns and null elements are skipped; if nothing remains, the
    // defaults below apply.
    for (int i = 0; media.bios_pick_patterns && i < media.bios_pick_count; ++i)
        if (media.bios_pick_patterns[i]) request.patterns.emplace_back(media.bios_pick_patterns[i]);
    if (!request.patterns.empty()) {
        // The game's filter label is used just with the game's own patterns, so the label does not
        // describe a different filter.
        request.filter_label = nonempty(media.bios_pick_label) ? media.bios_pick_label : tr("BIOS image");
    } else {
        request.patterns.assign(std::begin(kDefaultBiosPatterns), std::end(kDefaultBiosPatterns));
        request.filter_label = tr("BIOS image (.bin .rom)");
    }
    request.start_path = model->settings.bios_path;
    request.inline_in_setup = in_setup;
    // A null path, meaning nothing was picked, leaves the current choice alone. The lambda holds
    // the bare model pointer, so the model must outlive the request.
    request.done = [model](const char *path) {
        if (path) launcher_model_request_bios_path(model, path);
    };
    ui_pick(model, std::move(request));
}
