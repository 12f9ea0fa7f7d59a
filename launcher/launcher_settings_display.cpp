/*
 * Draws the launcher's display settings with ImGui: the PS1 cards for display, image quality and
 * CRT filter, and single rows that other panels reuse. A typical row works out its control's
 * width, places the label with that width kept free on the right, draws the control under its own
 * id, and passes a change to a model call or writes the settings field itself. The PS1 enhancement
 * options come from the mod provider's callbacks instead: a feature is found by package id, an
 * option by key, and a choice goes back through feature_set_option. The provider and its callbacks
 * can be null, so they are tested before use.
 */
#include "launcher/launcher_settings_display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_text.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_psx_option_rows.h"
#include "launcher/launcher_settings_internal.h"
#include "launcher/launcher_settings_page.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_launcher_mods.h"

namespace {

constexpr SettingsChoice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// The same stored values as kFullscreenChoices, in another order and with 0 named "Windowed":
// psx_display_card and row_fullscreen both edit settings.fullscreen.
constexpr SettingsChoice kModeChoices[] = {{2, "Exclusive"}, {1, "Borderless"}, {0, "Windowed"}};
// The numbers are the stored values and do not follow the order shown, so an entry has to be found
// by its value, never by its position.
constexpr SettingsChoice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
constexpr SettingsChoice kRunAheadChoices[] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
constexpr SettingsChoice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
template <size_t N> constexpr int count_of(const SettingsChoice (&)[N]) { return static_cast<int>(N); }

constexpr float kCyclerHeight = 30.0f;
// The width kept free for each of the three pipeline switches, which lines them up in one column.
constexpr float kPipelineWidth = 150.0f;
constexpr float kExperimentalGap = 8.0f;

constexpr const char kImageFilteringPackage[] = "psx.enhancement.image-filtering";
constexpr const char kCrtPackage[] = "psx.enhancement.crt-filter";

constexpr const char kDisplayModeTip[] =
    "How the game fills your screen.\nExclusive: a dedicated full-screen mode, lowest latency.\nBorderless: "
    "full-screen in a borderless window, fast to alt-tab.\nWindowed: a resizable window at the size you choose.";
constexpr const char kVsyncTip[] =
    "On: the swap waits for the panel \xe2\x80\x94 no tearing.\nOff: swap immediately \xe2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops.\nVRR: hand pacing to a "
    "variable-refresh display.";
constexpr const char kRunAheadTip[] =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
    "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere a "
    "peer's input cannot be predicted.";
constexpr const char kRenderThreadTip[] =
    "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
    "glitches. Applies at next launch.";
constexpr const char kPresentThreadTip[] =
    "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
    "thread. Applies at next launch.";
constexpr const char kSmoothMotionTip[] =
    "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame of "
    "delay. Needs Render thread. Applies at next launch.";

const char *tr(const char *text) { return launcher_i18n_text(text); }

const char *label_of(const SettingsChoice *choices, int count, int value, const char *fallback)
{
    // A value without an entry, such as 7 among the scales, gives the fallback. The label comes
    // back untranslated.
    for (int i = 0; i < count; ++i)
        if (choices[i].value == value) return choices[i].label;
    return fallback;
}

// A cycler row: a button showing the label function's text that steps the cycler.
void cycler_row(LauncherModel *model, const LauncherTheme *theme, const char *label, LauncherCycleFn cycle,
                LauncherLabelFn label_fn)
{
    const float width = settings_cycle_w(model, label, theme, cycle, label_fn);
    row_label_right(label, theme, width);
    // A button's id comes from its text, which here changes with each step and may match another
    // row's; the label's scope keeps the rows apart.
    ImGui::PushID(label);
    if (ImGui::Button(tr(label_fn(model)), ImVec2(width, kCyclerHeight))) cycle(model);
    ImGui::PopID();
}

// A switch row writing 0 or 1 into a model field.
void field_switch(const char *label, const LauncherTheme *theme, s32 *field, float width)
{
    row_label_right(label, theme, width);
    // Any value but 0 shows as on, and the field is written only on a click: a stored 2 stays 2
    // until then and becomes 0. The write goes straight to the field, with no model call to react
    // to it.
    bool on = *field != 0;
    ImGui::PushID(label);
    if (ImGui::Checkbox("##switch", &on)) *field = on ? 1 : 0;
    ImGui::PopID();
}

// A switch row calling a toggle.
void toggle_row(LauncherModel *model, const LauncherTheme *theme, const char *label, bool on,
                void (*toggle)(LauncherModel *))
{
    row_label_right(label, theme, ImGui::GetFrameHeight());
    ImGui::PushID(label);
    // The checkbox flips only this function's copy of on. The toggle changes the model, so it must
    // run only when a click is reported.
    if (ImGui::Checkbox("##switch", &on)) toggle(model);
    ImGui::PopID();
}

// The first feature of the package that the provider lists.
bool package_feature(const LauncherModel *model, const char *package_id, TalvikLauncherCModFeature *out)
{
    return psx_first_package_feature(model->options.mod_provider, package_id, out);
}

bool find_feature_option(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature &feature,
                         const char *key, TalvikLauncherCModOption *out)
{
    // Clearing out before each query keeps a failed one from leaving the previous option's text
    // behind. After a false result out may still hold some other option, so callers must not use
    // it. The caller makes sure that feature_option_get is not null.
    for (int i = 0; i < static_cast<int>(feature.option_count); ++i) {
        *out = TalvikLauncherCModOption{};
        if (provider->feature_option_get(provider->context, feature.package_id, feature.id, i, out) &&
            std::strcmp(out->key, key) == 0)
            return true;
    }
    return false;
}

// A choice without a label shows its raw value.
const char *choice_text(const TalvikLauncherCModChoice &c) { return c.label[0] ? c.label : c.value; }

// The choice combo of a mod option row with a label of the caller's.
void package_choice_row(LauncherModel *model, const LauncherTheme *theme, const TalvikLauncherCModFeature &feature,
                        const TalvikLauncherCModOption &option, const char *label, bool disabled)
{
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    float widest = 0.0f;
    const char *preview = option.value;
    // The preview points into this copy until the combo is drawn, while the loop's own choice is
    // gone after each pass. All package rows share it, and each one fills it before pointing at
    // it.
    static TalvikLauncherCModChoice s_current;
    // The first pass over the choices runs on every draw: it finds the widest text, so the width
    // does not change with the selection, and the text of the current value. The second pass below
    // runs only while the popup is open.
    for (int i = 0; i < option.choice_count; ++i) {
        TalvikLauncherCModChoice choice{};
        if (!provider->feature_choice_get(provider->context, feature.package_id, feature.id, option.key, i, &choice))
            continue;
        widest = std::max(widest, ImGui::CalcTextSize(choice_text(choice)).x);
        // Comparing the pointers asks whether a match has been found yet, so the first match is
        // kept. Without a match the raw value stays as the preview.
        if (preview == option.value && std::strcmp(choice.value, option.value) == 0) {
            s_current = choice;
            preview = choice_text(s_current);
        }
    }
    const float width = settings_fit_w(label, theme, widest, true);
    row_label_right(label, theme, width);
    ImGui::PushID(option.key);
    ImGui::BeginDisabled(disabled);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##choice", preview)) {
        for (int i = 0; i < option.choice_count; ++i) {
            TalvikLauncherCModChoice choice{};
            if (!provider->feature_choice_get(provider->context, feature.package_id, feature.id, option.key, i,
                                              &choice))
                continue;
            const bool selected = std::strcmp(choice.value, option.value) == 0;
            // ImGui hides what follows "##" but includes it in the id, so two choices with the
            // same label remain separate entries. The buffer holds two texts of the value cap;
            // snprintf cuts anything longer.
            char entry[2 * TALVIK_MOD_VALUE_CAP + 2];
            std::snprintf(entry, sizeof entry, "%s##%s", choice_text(choice), choice.value);
            if (ImGui::Selectable(entry, selected) && !disabled) {
                // A refused write is reported through mod_note_error. The BIOS status below is
                // refreshed in either case, and only for games that ask for a BIOS check.
                if (!provider->feature_set_option(provider->context, feature.package_id, feature.id, option.key,
                                                  choice.value))
                    mod_note_error(model);
                if (model->media.bios_applies && (model->game.bios_verify || model->game.bios_verify_with_rom))
                    launcher_model_refresh_bios_status(model);
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    ImGui::PopID();
}

void psx_vsync_row(LauncherModel *model, const LauncherTheme *theme)
{
    // The order matters: draw_vsync_overridden_row draws its own row when it answers true, so it
    // is asked only when VSync is offered at all, and the normal row must then be left out.
    if (!model->media.vsync_offered || draw_vsync_overridden_row(model, theme)) return;
    ImGui::PushID("psx_vsync");
    const int chosen = settings_combo_row("VSync", "##vsync", theme, kVsyncChoices, count_of(kVsyncChoices),
                                          model->settings.vsync, launcher_model_vsync_label(model));
    // The tooltip call gets nothing but the text, so it has to come straight after the row it
    // belongs to.
    settings_delayed_tooltip(kVsyncTip);
    ImGui::PopID();
    if (chosen >= 0 && chosen != model->settings.vsync) launcher_model_set_vsync(model, chosen);
}

void renderer_combo(LauncherModel *model, const LauncherTheme *theme)
{
    const int count = launcher_model_renderer_count(model);
    float widest = 0.0f;
    // The index is the stored renderer number, so entries with an empty label are skipped without
    // renumbering: with "A", "" and "C", picking "C" stores 2. The popup loop below has to skip
    // the same ones.
    for (int i = 0; i < count; ++i) {
        const char *label = launcher_model_renderer_label_at(model, i);
        if (label && label[0]) settings_measure_label(label, &widest);
    }
    const float width = settings_fit_w("Renderer", theme, widest, true);
    row_label_right("Renderer", theme, width);
    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo("##renderer", tr(launcher_model_renderer_label(model)));
    // Logged only while closed; once the combo is open, drawing takes place inside the popup,
    // where each entry logs itself.
    if (!open) launcher_test_item_log("##renderer");
    if (open) {
        for (int i = 0; i < count; ++i) {
            const char *label = launcher_model_renderer_label_at(model, i);
            if (!label || !label[0]) continue;
            const bool selected = model->settings.renderer == i;
            ImGui::PushID(i);
            if (ImGui::Selectable(tr(label), selected)) launcher_model_set_renderer(model, i);
            char entry[32];
            std::snprintf(entry, sizeof entry, "##renderer_entry_%d", i);
            // Must directly follow the Selectable, as the log call names no widget and gets only
            // the id to record.
            launcher_test_item_log(entry);
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // Asked after the popup, so that a renderer picked in this frame already shows its own note.
    const char *note = launcher_model_renderer_note(model);
    if (note && note[0]) settings_muted_wrapped(theme, tr(note));
}

void psx_display_advanced(LauncherModel *model, const LauncherTheme *theme)
{
    const bool open = ImGui::CollapsingHeader(tr("Advanced"));
    // Before the early return, so the header is logged when folded as well.
    launcher_test_item_log("##display_advanced");
    if (!open) return;
    if (launcher_model_renderer_offered(model)) renderer_combo(model, theme);
    // Reads the renderer after the combo above may have changed it. Interpolation is offered only
    // for a renderer other than 0, and its target row appears only while the switch is on.
    if (model->media.frame_interp_offered && model->settings.renderer != 0) {
        toggle_row(model, theme, "Frame interpolation", model->settings.frame_interp != 0,
                   launcher_model_toggle_frame_interp);
        if (model->settings.frame_interp)
            cycler_row(model, theme, "Presentation target", launcher_model_cycle_interp_fps,
                       launcher_model_interp_fps_label);
    }
    if (model->media.skip_fmv_offered)
        toggle_row(model, theme, "Skip FMVs", model->settings.skip_fmv != 0, launcher_model_toggle_skip_fmv);
}

} // namespace

// ---- shared rows ----

void row_window_scale(LauncherModel *model, const LauncherTheme *theme)
{
    const int current = model->settings.window_scale;
    ImGui::BeginDisabled(model->settings.fullscreen != 0);
    // Anything below 2, an unset 0 included, shows as 1x; a value above 6 has no entry and shows
    // an empty preview.
    const char *preview = current < 2 ? "1x" : label_of(kScaleChoices, count_of(kScaleChoices), current, "");
    const int chosen = settings_combo_row("Window scale", "##window_scale", theme, kScaleChoices,
                                          count_of(kScaleChoices), current, preview);
    ImGui::EndDisabled();
    // Runs on every draw, even while the row is greyed out, not only after a choice. This way a
    // stored 0 or negative scale is raised to 1 as soon as the row is shown.
    launcher_model_set_scale(model, chosen >= 0 ? chosen : std::max(current, 1));
}

void row_fullscreen(LauncherModel *model, const LauncherTheme *theme)
{
    const int current = model->settings.fullscreen;
    const int chosen = settings_combo_row("Fullscreen", "##fullscreen", theme, kFullscreenChoices,
                                          count_of(kFullscreenChoices), current,
                                          launcher_model_fullscreen_label(model));
    // Picking the entry that is already set does nothing, so the model call runs only for a real
    // change.
    if (chosen >= 0 && chosen != current) launcher_model_set_fullscreen(model, chosen);
}

void row_run_ahead(LauncherModel *model, const LauncherTheme *theme)
{
    const int current = model->settings.run_ahead;
    const int chosen =
        settings_combo_row("Run-ahead", "##run_ahead", theme, kRunAheadChoices, count_of(kRunAheadChoices), current,
                           label_of(kRunAheadChoices, count_of(kRunAheadChoices), current, ""));
    settings_delayed_tooltip(kRunAheadTip);
    // Unlike row_fullscreen, this hands the value over on every draw, the unchanged one included.
    launcher_model_set_run_ahead(model, chosen >= 0 ? chosen : current);
}

void draw_aspect_row(LauncherModel *model, const LauncherTheme *theme)
{
    const LauncherDisplayOptions &display = model->display;
    const bool choices = display.view_mode_labels && display.view_mode_count > 0;
    // The row needs either view modes listed by the game or aspect flags from the media; with
    // neither there is nothing to cycle through.
    if (!choices && model->media.aspect_flags == 0) return;
    const char *label =
        display.view_mode_row_label && display.view_mode_row_label[0] ? display.view_mode_row_label : "Aspect ratio";
    float widest = 0.0f;
    // Measures the labels of the whole cycle, so the button keeps its width while the player steps
    // through them.
    launcher_model_each_cycle_label(model, launcher_model_cycle_aspect, launcher_model_aspect_label,
                                    settings_measure_label, &widest);
    const float width = settings_fit_w(label, theme, widest, false);
    const bool experimental = display.view_mode_experimental;
    // The mark stands to the right of the button, so its width is reserved as well: a text 90 wide
    // plus the gap of 8 moves the button 98 to the left.
    const float mark = experimental ? ImGui::CalcTextSize(tr("EXPERIMENTAL")).x + kExperimentalGap : 0.0f;
    row_label_right(label, theme, width + mark);
    ImGui::PushID("aspect_ratio");
    if (ImGui::Button(tr(launcher_model_aspect_label(model)), ImVec2(width, kCyclerHeight)))
        launcher_model_cycle_aspect(model);
    if (experimental) {
        ImGui::SameLine(0.0f, kExperimentalGap);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->warn));
        ImGui::TextUnformatted(tr("EXPERIMENTAL"));
        ImGui::PopStyleColor();
    }
    if (display.view_mode_tooltip && display.view_mode_tooltip[0]) {
        // The test applies to the item drawn last, which is the EXPERIMENTAL text when there is
        // one and the button otherwise. The text shows the tip at once, the button after the
        // normal hover delay.
        const bool hovered = experimental ? ImGui::IsItemHovered() : imgui_compat::item_hovered_for(
                                                                         imgui_compat::kHoverDelayNormal);
        if (hovered) ImGui::SetTooltip("%s", tr(display.view_mode_tooltip));
    }
    ImGui::PopID();
}

// Answers true when a mod forces VSync off and this row was drawn in place of the normal one;
// false means nothing was drawn and the caller goes on with its own row.
bool draw_vsync_overridden_row(LauncherModel *model, const LauncherTheme *theme)
{
    const char *title = launcher_model_vsync_forced_off_by(model);
    if (!title) return false;
    char shown[160];
    psx_copy_text(shown, sizeof shown, title);
    float widest = 0.0f;
    // Measures every VSync choice although only "Off" is shown, so the width does not depend on
    // that one word.
    for (const SettingsChoice &choice : kVsyncChoices) settings_measure_label(choice.label, &widest);
    const float width = settings_fit_w("VSync", theme, widest, true);
    row_label_right("VSync", theme, width);
    ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(width);
    // A disabled combo does not open, but ImGui still requires EndCombo whenever BeginCombo
    // answers true.
    if (ImGui::BeginCombo("##vsync_overridden", tr("Off"))) ImGui::EndCombo();
    ImGui::EndDisabled();
    // The title is at most 159 characters here, which leaves 96 for the translated words before
    // it; snprintf cuts a longer line.
    char line[256];
    std::snprintf(line, sizeof line, "%s %s", tr("Off while this mod is on:"), shown);
    settings_muted_wrapped(theme, line);
    return true;
}

void draw_render_pipeline(LauncherModel *model, const LauncherTheme *theme)
{
    TalvikLauncherCSettings &s = model->settings;
    field_switch("Render thread", theme, &s.render_thread, kPipelineWidth);
    settings_delayed_tooltip(kRenderThreadTip);
    // Asked after the Render thread switch, so a click on it can grey or free the two switches
    // below in the same frame. Greyed switches keep their stored values, as nothing here clears
    // them.
    ImGui::BeginDisabled(!launcher_model_render_pipeline_children_enabled(model));
    field_switch("Present thread", theme, &s.present_thread, kPipelineWidth);
    settings_delayed_tooltip(kPresentThreadTip);
    field_switch("Smooth motion", theme, &s.frame_generation, kPipelineWidth);
    settings_delayed_tooltip(kSmoothMotionTip);
    ImGui::EndDisabled();
}

// ---- PS1 cards ----

void psx_package_option_row(LauncherModel *model, const LauncherTheme *theme, const char *package_id,
                            const char *option_key, const char *label)
{
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    // feature_choice_get is not required here, since only the choice form below uses it. Without
    // it a choice option goes to the generic row instead.
    if (!provider || !provider->feature_count || !provider->feature_get || !provider->feature_option_get) return;
    TalvikLauncherCModFeature feature;
    TalvikLauncherCModOption option;
    // An unknown package or key leaves the row out without a message, so the card can ask for
    // options that are not installed.
    if (!package_feature(model, package_id, &feature) || !find_feature_option(provider, feature, option_key, &option))
        return;
    // Either one greys the row out, but only a feature that is off gets the explanation below.
    const bool disabled = option.disabled || !feature.enabled;
    if (option.type == TALVIK_MOD_OPTION_CHOICE && provider->feature_choice_get && option.choice_count > 0) {
        package_choice_row(model, theme, feature, option, label, disabled);
    } else {
        // Replaces the label in this function's own copy of the option, so the generic row shows
        // the caller's wording while the provider's data stays as it is.
        psx_copy_text(option.label, sizeof option.label, label);
        ImGui::BeginDisabled(disabled);
        draw_mod_feature_option(model, &feature, &option);
        ImGui::EndDisabled();
    }
    // A greyed-out row says why: its feature (often one the player never sees) is off.
    if (!feature.enabled) {
        char reason[TALVIK_MOD_NAME_CAP + 96];
        // The translated sentence serves as the format string, so each translation must keep
        // exactly one %s for the feature's name. The extra 96 bytes are for the sentence; a longer
        // one is cut.
        std::snprintf(reason, sizeof reason, tr("Off: the %s feature is off (the Best picture preset turns it on)."),
                      feature.name);
        settings_muted_wrapped(theme, reason);
    }
}

void psx_display_card(LauncherModel *model, const LauncherTheme *theme)
{
    settings_begin_card("Display");
    eyebrow_tracked(tr("DISPLAY"));
    const int current = model->settings.fullscreen;
    ImGui::PushID("psx_display_mode");
    // Any value other than 1 or 2 shows as "Windowed".
    const char *preview = current == 2 ? "Exclusive" : current == 1 ? "Borderless" : "Windowed";
    const int chosen = settings_combo_row("Display Mode", "##display_mode", theme, kModeChoices,
                                          count_of(kModeChoices), current, preview);
    settings_delayed_tooltip(kDisplayModeTip);
    ImGui::PopID();
    if (chosen >= 0 && chosen != current) launcher_model_set_fullscreen(model, chosen);
    draw_aspect_row(model, theme);
    if (model->media.window_size_offered) {
        // Reads the mode after the row above may have changed it, so choosing Exclusive greys out
        // the window size in the same frame.
        ImGui::BeginDisabled(model->settings.fullscreen != 0);
        cycler_row(model, theme, "Window size", launcher_model_cycle_window_size, launcher_model_window_size_label);
        ImGui::EndDisabled();
        if (model->settings.fullscreen != 0) settings_tooltip("Only used in Windowed mode.");
    }
    psx_package_option_row(model, theme, "psx.enhancement.internal-resolution", "resolution", "Internal resolution");
    psx_vsync_row(model, theme);
    psx_display_advanced(model, theme);
    settings_end_card();
}

void psx_image_quality_card(LauncherModel *model, const LauncherTheme *)
{
    TalvikLauncherCModFeature feature;
    const bool listed = package_feature(model, kImageFilteringPackage, &feature);
    // Drawing this card has a side effect: a listed feature that is off is switched on, so it
    // cannot stay off while the card is on screen.
    if (listed && !feature.enabled) change_mod_feature(model, &feature, true);
    // Looks the feature up again, because the copy above dates from before the change. Testing
    // listed first also means that the provider is followed only after a lookup has succeeded. If
    // this fails, only the feature's options are left out; the runtime rows below are still drawn.
    const bool shown = listed && model->options.mod_provider->feature_option_get &&
                       package_feature(model, kImageFilteringPackage, &feature);
    settings_begin_card("Image Quality");
    eyebrow_tracked(tr("IMAGE QUALITY"));
    if (shown) {
        // Two scopes, package and then feature, keep equal option names of different features
        // apart; both must be popped below.
        ImGui::PushID(feature.package_id);
        ImGui::PushID(feature.id);
        ImGui::BeginDisabled(!settings_mods_editable(model));
        psx_feature_options(model, &feature);
        ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::PopID();
    }
    psx_runtime_rows(model, "display", "Image", false);
    psx_advanced_section(model, "display", "Image");
    settings_end_card();
}

void psx_crt_card(LauncherModel *model, const LauncherTheme *theme)
{
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    TalvikLauncherCModFeature feature;
    // Without the feature there is no card at all, unlike the image quality card, which still has
    // its runtime rows to show.
    if (!provider || !provider->feature_option_get || !package_feature(model, kCrtPackage, &feature)) return;
    settings_begin_card("CRT Filter");
    eyebrow_tracked(tr("CRT FILTER"));
    ImGui::PushID(feature.package_id);
    ImGui::PushID(feature.id);
    ImGui::BeginDisabled(!settings_mods_editable(model));
    // Inside the same disabled block as the options, so the filter cannot be switched while mods
    // are not editable.
    psx_switch_row(model, theme, "Enabled", &feature);
    psx_feature_options(model, &feature);
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
    settings_end_card();
}

// ---- rows the other families' display and audio panels share ----

void settings_cycler_row(LauncherModel *model, const LauncherTheme *theme, const char *label, LauncherCycleFn cycle,
                         LauncherLabelFn label_fn)
{
    cycler_row(model, theme, label, cycle, label_fn);
}

// The on argument only sets what is drawn; the toggle must change the model itself, or the switch
// springs back on the next frame.
void settings_toggle_row(LauncherModel *model, const LauncherTheme *theme, const char *label, bool on,
                         void (*toggle)(LauncherModel *))
{
    toggle_row(model, theme, label, on, toggle);
}

// Does not ask whether a renderer choice is offered, as psx_display_advanced does before drawing
// the same combo; that decision is left to the caller.
void settings_renderer_row(LauncherModel *model, const LauncherTheme *theme) { renderer_combo(model, theme); }
