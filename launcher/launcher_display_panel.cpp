/*
 * Draws the display settings with ImGui, anew each frame, from what the model says the game and
 * system offer. The model's feature flags pick one of two forms, a short one or a full one, and
 * each form calls row functions in screen order. A row reads the current setting, draws its
 * control and hands a change back through a launcher_model function, so no setting is kept here.
 * The surrounding panel is either a fixed child window or a box that grows with its rows; its
 * begin and end calls must be given the same choice.
 */
#include "launcher/launcher_display_panel.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model_features.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_settings_display.h"
#include "launcher/launcher_settings_internal.h"
#include "launcher/launcher_settings_page.h"
#include "launcher/launcher_shader_presets.h"
#include "launcher/launcher_widgets.h"

namespace {

// The number is the stored setting and the order is the order in the list, so the two need not
// agree. VRR has to stay last, because leaving it out is done by shortening the count.
constexpr SettingsChoice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
constexpr int kVsyncChoicesWithoutVrr = 3;
// The short form's switch treats every other value as on, so a stored 3 (Adaptive) shows as a
// ticked box.
constexpr int kVsyncOff = 2;

constexpr float kBrowseWidth = 78.0f;
constexpr float kButtonHeight = 30.0f;
constexpr float kFolderGap = 14.0f;
constexpr float kStrengthSlider = 150.0f;
constexpr float kCyclerHeight = 30.0f;

// The line breaks in these tips are placed by hand, so a changed text needs its breaks checked
// again.
constexpr const char kFrameBlendTip[] =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
// Belongs to the two-state switch of the short form; the list in the full form uses
// kVsyncComboTip, which also explains Adaptive. The escaped bytes are a UTF-8 dash. The space
// after them matters: a hex digit there would be taken into the last escape.
constexpr const char kVsyncSwitchTip[] =
    "On: the swap waits for the panel \xe2\x80\x94 no tearing.\nOff: swap immediately \xe2\x80\x94 lowest display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run "
    "the game fast.";
constexpr const char kVsyncComboTip[] =
    "On: the swap waits for the panel \xe2\x80\x94 no tearing.\nOff: swap immediately \xe2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\n"
    "The runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";
constexpr const char kResolutionTip[] =
    "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display uses "
    "your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's resolution and "
    "steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other players are "
    "unaffected.";
constexpr const char kSupersamplingTip[] =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
    "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
constexpr const char kScanlinesTip[] =
    "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; cleanest "
    "when the\nwindow is at least twice the console's line count tall.";
constexpr const char kRewindTip[] =
    "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored history.";
constexpr const char kRewindDepthTip[] =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more memory.\nTakes "
    "effect on the next launch.";
constexpr const char kRewindIntervalTip[] =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when choosing a "
    "moment.\nTakes effect on the next launch.";
constexpr const char kFmvNearestTip[] = "Antialiasing is off, so video is presented with hard pixels.";

// The regions the open panels narrowed so that their rows keep inside the border, innermost last.
ImVector<SettingsRegion> s_panel_regions;

// Text handed straight to ImGui's checkboxes and buttons goes through here first.
// settings_toggle_row() and settings_cycler_row() are given the English text instead.
const char *tr(const char *text) { return launcher_i18n_text(text); }

// A model without a system profile, or with a profile lacking an id, counts as another system.
bool is_psx(const LauncherModel *model)
{
    const LauncherSystemProfile *profile = model->media.system;
    return profile && profile->id && std::strcmp(profile->id, "psx") == 0;
}

// Feeds display_panel_rich() alone. Both forms call draw_aspect_row() without asking this first,
// so a change here affects how the panel is sized, not whether the row is drawn.
bool aspect_row_offered(const LauncherModel *model)
{
    return (model->display.view_mode_labels && model->display.view_mode_count > 0) || model->media.aspect_flags != 0;
}

// The scope keeps the row's ImGui ID apart from other controls whose visible text is the same,
// since ImGui builds IDs from labels and the ID stack.
void scoped_cycler(LauncherModel *model, const LauncherTheme *theme, const char *scope, const char *label,
                   LauncherCycleFn cycle, LauncherLabelFn label_fn)
{
    ImGui::PushID(scope);
    settings_cycler_row(model, theme, label, cycle, label_fn);
    ImGui::PopID();
}

void screen_layout_row(LauncherModel *model, const LauncherTheme *theme)
{
    // The model needs at least one layout; with a count of 0 the row takes no space.
    if (model->display.display_layout_count > 0)
        scoped_cycler(model, theme, "screen_layout", "Screen layout", launcher_model_cycle_display_layout,
                      launcher_model_display_layout_label);
}

void integer_scale_row(LauncherModel *model, const LauncherTheme *theme)
{
    if (model->game.integer_scale_offered)
        settings_toggle_row(model, theme, "Integer scaling", model->settings.integer_scale != 0,
                            launcher_model_toggle_integer_scale);
}

// The flag works the other way round from its neighbours: the row is shown unless it is hidden, so
// a zeroed option list shows it.
void linear_filter_row(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model->options.linear_filter_hidden)
        settings_toggle_row(model, theme, "Linear filtering", model->settings.linear_filtering != 0,
                            launcher_model_toggle_filter);
}

void affine_row(LauncherModel *model, const LauncherTheme *theme)
{
    if (model->options.affine_filter_offered)
        settings_toggle_row(model, theme, "Affine background smoothing", model->settings.affine_filter != 0,
                            launcher_model_toggle_affine_filter);
}

void frame_blend_row(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model->options.frame_blend_offered) return;
    settings_toggle_row(model, theme, "Frame blending", model->settings.frame_blend != 0,
                        launcher_model_toggle_frame_blend);
    settings_delayed_tooltip(kFrameBlendTip);
}

// The HD folder's text, elided from the left to room, in the muted colour.
void muted_folder_text(const LauncherTheme *theme, const char *text, float room)
{
    char shown[TALVIK_LAUNCHER_PATH_CAP];
    // Lowers the text to the baseline of the framed checkbox on the same line.
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
    ImGui::TextUnformatted(elide_left(text, room, shown, sizeof shown));
    ImGui::PopStyleColor();
}

// Lays out checkbox, folder and Browse button on one line. The folder text is shortened to what
// the button leaves over, then the button is pushed to the right edge.
void minimal_hd_row(LauncherModel *model, const LauncherTheme *theme)
{
    bool on = model->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD texture pack"), &on)) launcher_model_toggle_hdpack(model);
    ImGui::SameLine(0.0f, kFolderGap);
    const char *dir = model->settings.hdpack_dir;
    // With 400 pixels left and a spacing of 8, the text gets 400 - 78 - 8 = 314. The floor of 50
    // keeps the width usable in a narrow panel.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - kBrowseWidth - theme->spacing_sm);
    muted_folder_text(theme, dir[0] ? dir : tr("(not set)"), room);
    ImGui::SameLine(0.0f, 0.0f);
    const float here = ImGui::GetCursorPosX();
    // Right-aligns the button but keeps a gap after the text. With the cursor at 300, 200 pixels
    // left and a spacing of 8, it starts at 422; with 60 pixels left the right-aligned place would
    // be 282, over the text, so 308 is used.
    ImGui::SetCursorPosX(std::max(here + theme->spacing_sm, here + ImGui::GetContentRegionAvail().x - kBrowseWidth));
    ImGui::PushID("hdpack");
    if (ImGui::Button(tr("Browse"), ImVec2(kBrowseWidth, kButtonHeight)))
        ui_pick_folder(model, tr("Select HD pack folder (contains hires.txt)"), [model](const char *path) {
            if (path) launcher_model_set_hdpack_dir(model, path);
        });
    ImGui::PopID();
}

// Shows just the last part of the path and has no Browse button; the whole path appears when the
// text is hovered.
void full_hd_row(LauncherModel *model, const LauncherTheme *theme)
{
    bool on = model->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(model);
    ImGui::SameLine(0.0f, kFolderGap);
    const char *dir = model->settings.hdpack_dir;
    const char *last = dir;
    // Both separators count, so "/packs/forest" and "C:\packs\forest" each show "forest".
    for (const char *p = dir; *p; ++p)
        if (*p == '/' || *p == '\\') last = p + 1;
    muted_folder_text(theme, dir[0] ? last : tr("(none selected)"), ImGui::GetContentRegionAvail().x);
    // The path goes in as an argument, not as the format, so a percent sign in a folder name is
    // printed as it is.
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
}

void minimal_vsync_row(LauncherModel *model, const LauncherTheme *theme)
{
    // The order of the test matters: the override row is drawn as a side effect of asking, and
    // must not appear when vsync is not offered. When it has been drawn it takes the place of the
    // switch.
    if (!model->media.vsync_offered || draw_vsync_overridden_row(model, theme)) return;
    settings_toggle_row(model, theme, "VSync", model->settings.vsync != kVsyncOff, launcher_model_toggle_vsync);
    settings_delayed_tooltip(kVsyncSwitchTip);
}

void full_vsync_row(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model->media.vsync_offered || draw_vsync_overridden_row(model, theme)) return;
    // Systems other than "psx" get the first three entries, without VRR.
    const int count = is_psx(model) ? 4 : kVsyncChoicesWithoutVrr;
    ImGui::PushID("generic_vsync");
    const int chosen = settings_combo_row("VSync", "##vsync", theme, kVsyncChoices, count, model->settings.vsync,
                                          launcher_model_vsync_label(model));
    settings_delayed_tooltip(kVsyncComboTip);
    ImGui::PopID();
    // A negative result means nothing was picked. Picking the current entry again is ignored too,
    // so the model is called for real changes only.
    if (chosen >= 0 && chosen != model->settings.vsync) launcher_model_set_vsync(model, chosen);
}

// Goes through the labels twice: once to find the widest, so the box keeps its width whichever
// entry is chosen, and once to fill the open list.
void resolution_row(LauncherModel *model, const LauncherTheme *theme)
{
    const int count = launcher_model_internal_resolution_count(model);
    float widest = 0.0f;
    for (int i = 0; i < count; ++i) {
        const char *label = launcher_model_internal_resolution_label_at(model, i);
        if (label && label[0]) settings_measure_label(label, &widest);
    }
    const float width = settings_fit_w("Internal resolution", theme, widest, true);
    row_label_right("Internal resolution", theme, width);
    ImGui::SetNextItemWidth(width);
    const int current = launcher_model_internal_resolution_index(model);
    if (ImGui::BeginCombo("##internal_resolution", tr(launcher_model_internal_resolution_label(model)))) {
        for (int i = 0; i < count; ++i) {
            const char *label = launcher_model_internal_resolution_label_at(model, i);
            // Entries without a label are left out, but i still counts them. The index given to
            // launcher_model_set_internal_resolution() therefore remains the model's own.
            if (!label || !label[0]) continue;
            // Keeps entries with equal text apart, since their labels alone would give them the
            // same ID.
            ImGui::PushID(i);
            if (ImGui::Selectable(tr(label), i == current)) launcher_model_set_internal_resolution(model, i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    settings_delayed_tooltip(kResolutionTip);
    const char *note = launcher_model_internal_resolution_note(model);
    if (note && note[0]) settings_muted_wrapped(theme, tr(note));
}

// With antialiasing offered but off, the button is greyed out and reads "Nearest" whatever the
// stored filter is. The stored value is not touched, so it shows again once antialiasing is back
// on. If antialiasing is not offered, its value of 0 forces nothing.
void fmv_filter_row(LauncherModel *model, const LauncherTheme *theme)
{
    const bool forced = model->media.aa_offered && model->settings.anti_aliasing == 0;
    // Measured from the filter's own labels, not from the text shown, so the button does not
    // change size when "Nearest" is forced.
    const float width = settings_cycle_w(model, "FMV filtering", theme, launcher_model_cycle_fmv_filter,
                                         launcher_model_fmv_filter_label);
    row_label_right("FMV filtering", theme, width);
    ImGui::PushID("fmv_filter");
    ImGui::BeginDisabled(forced);
    const char *text = forced ? tr("Nearest") : tr(launcher_model_fmv_filter_label(model));
    if (ImGui::Button(text, ImVec2(width, kCyclerHeight)) && !forced) launcher_model_cycle_fmv_filter(model);
    ImGui::EndDisabled();
    if (forced) settings_tooltip(kFmvNearestTip);
    ImGui::PopID();
}

void scanline_rows(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model->media.scanlines_offered) return;
    settings_toggle_row(model, theme, "Scanlines", model->settings.scanlines != 0, launcher_model_toggle_scanlines);
    settings_delayed_tooltip(kScanlinesTip);
    // The strength slider takes up no space while scanlines are off, unlike the rewind rows, which
    // stay visible but greyed out.
    if (!model->settings.scanlines) return;
    row_label_right("Scanline strength", theme, kStrengthSlider);
    int strength = launcher_model_scanline_strength_pct(model);
    ImGui::SetNextItemWidth(kStrengthSlider);
    // The slider works on whole percents from 1 to 100, so zero strength cannot be dragged to; the
    // switch above is the way to turn the effect off. The model is told only in frames where the
    // value changed.
    if (ImGui::SliderInt("##scanline_strength", &strength, 1, 100, "%d%%"))
        launcher_model_set_scanline_strength_pct(model, strength);
}

void rewind_rows(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model->media.rewind_offered) return;
    settings_toggle_row(model, theme, "Rewind", model->settings.rewind_enabled != 0,
                        launcher_model_toggle_rewind_enabled);
    settings_delayed_tooltip(kRewindTip);
    // Has to be matched by EndDisabled() below, so nothing between the two may return early.
    // Otherwise the controls drawn later would be greyed out as well.
    ImGui::BeginDisabled(!model->settings.rewind_enabled);
    settings_cycler_row(model, theme, "Rewind buffer", launcher_model_cycle_rewind_depth,
                        launcher_model_rewind_depth_label);
    settings_tooltip(kRewindDepthTip);
    settings_cycler_row(model, theme, "Rewind interval", launcher_model_cycle_rewind_interval,
                        launcher_model_rewind_interval_label);
    settings_tooltip(kRewindIntervalTip);
    ImGui::EndDisabled();
}

// Needs a renderer other than 0 as well as the offer. The target row follows only while
// interpolation is on.
void frame_interp_rows(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model->media.frame_interp_offered || model->settings.renderer == 0) return;
    settings_toggle_row(model, theme, "Frame interpolation", model->settings.frame_interp != 0,
                        launcher_model_toggle_frame_interp);
    if (model->settings.frame_interp)
        settings_cycler_row(model, theme, "Presentation target", launcher_model_cycle_interp_fps,
                            launcher_model_interp_fps_label);
}

// Draws at most one filter row. A scaling filter comes first, then the texture cycler if the
// caller allows it, then the linear switch, which may itself be hidden. A game offering both a
// scaling filter and a texture filter therefore shows just the former.
void filter_rows(LauncherModel *model, const LauncherTheme *theme, bool texture_cycler)
{
    if (model->options.scaling_filter_offered)
        settings_cycler_row(model, theme, "Scaling filter", launcher_model_cycle_scaling_filter,
                            launcher_model_scaling_filter_label);
    else if (texture_cycler && model->media.texture_filter_offered)
        settings_cycler_row(model, theme, "Texture filtering", launcher_model_toggle_texture_filter,
                            launcher_model_texture_filter_label);
    else
        linear_filter_row(model, theme);
}

// The call order is the order on screen. Rows with their own offer test are called plainly, while
// the others are tested here.
void minimal_form(LauncherModel *model, const LauncherTheme *theme)
{
    row_window_scale(model, theme);
    if (launcher_model_render_pipeline_offered(model)) draw_render_pipeline(model, theme);
    row_fullscreen(model, theme);
    screen_layout_row(model, theme);
    draw_aspect_row(model, theme);
    integer_scale_row(model, theme);
    filter_rows(model, theme, false);
    affine_row(model, theme);
    frame_blend_row(model, theme);
    if (model->options.run_ahead_offered) row_run_ahead(model, theme);
    minimal_vsync_row(model, theme);
    draw_shader_row(model, theme);
    if (model->game.hdpack_offered) minimal_hd_row(model, theme);
}

void full_form(LauncherModel *model, const LauncherTheme *theme)
{
    const LauncherMediaRequirements &media = model->media;
    // Window size and window scale exclude each other: exactly one of the two rows is drawn.
    if (media.window_size_offered)
        settings_cycler_row(model, theme, "Window size", launcher_model_cycle_window_size,
                            launcher_model_window_size_label);
    else
        row_window_scale(model, theme);
    integer_scale_row(model, theme);
    if (launcher_model_renderer_offered(model)) settings_renderer_row(model, theme);
    // Supersampling is the fallback. When both are offered, only the internal resolution is shown.
    if (launcher_model_internal_resolution_offered(model)) {
        resolution_row(model, theme);
    } else if (media.supersampling_offered) {
        scoped_cycler(model, theme, "supersampling", "Supersampling", launcher_model_cycle_supersampling,
                      launcher_model_supersampling_label);
        settings_delayed_tooltip(kSupersamplingTip);
    }
    row_fullscreen(model, theme);
    screen_layout_row(model, theme);
    draw_aspect_row(model, theme);
    filter_rows(model, theme, true);
    frame_blend_row(model, theme);
    if (media.aa_offered)
        scoped_cycler(model, theme, "antialiasing", "Antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
    if (media.fmv_filter_offered) fmv_filter_row(model, theme);
    affine_row(model, theme);
    draw_shader_row(model, theme);
    if (media.screen_kind_offered)
        settings_cycler_row(model, theme, "Screen model", launcher_model_cycle_screen_kind,
                            launcher_model_screen_kind_label);
    scanline_rows(model, theme);
    // Limited to "psx" here, whereas the short form shows the pipeline on whatever system offers
    // it.
    if (is_psx(model) && launcher_model_render_pipeline_offered(model)) draw_render_pipeline(model, theme);
    frame_interp_rows(model, theme);
    full_vsync_row(model, theme);
    if (media.skip_fmv_offered)
        settings_toggle_row(model, theme, "Skip FMVs", model->settings.skip_fmv != 0, launcher_model_toggle_skip_fmv);
    rewind_rows(model, theme);
    if (model->options.run_ahead_offered) row_run_ahead(model, theme);
    if (model->game.hdpack_offered) full_hd_row(model, theme);
}

} // namespace

// A single one of these offers is enough for the full form. A new row drawn only by full_form()
// needs its flag in this list, or it stays out of sight for a game that offers nothing else from
// it. A null model counts as minimal.
bool display_panel_minimal(const LauncherModel *model)
{
    if (!model) return true;
    const LauncherMediaRequirements &m = model->media;
    return !(m.window_size_offered || launcher_model_renderer_offered(model) || m.supersampling_offered ||
             m.aa_offered || m.texture_filter_offered || m.screen_kind_offered || m.scanlines_offered ||
             m.fmv_filter_offered || m.frame_interp_offered || m.skip_fmv_offered || m.rewind_offered);
}

// Tells whether the panel has optional rows beyond the basic ones, which panel_video_draw() uses
// to decide if it should grow. Anything that needs the full form counts, and so do the extra rows
// of the short form. A null model is not rich.
bool display_panel_rich(const LauncherModel *model)
{
    if (!model) return false;
    const LauncherMediaRequirements &m = model->media;
    const LauncherOptionLists &o = model->options;
    return !display_panel_minimal(model) || aspect_row_offered(model) || o.shader_offered ||
           o.scaling_filter_offered || o.affine_filter_offered || o.frame_blend_offered || m.vsync_offered ||
           o.run_ahead_offered || model->display.display_layout_count > 0 || model->game.integer_scale_offered ||
           model->game.hdpack_offered;
}

// Draws the heading and rows without a frame, into whatever window or panel is open at the time.
void draw_display_controls(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    eyebrow_tracked(tr("DISPLAY"));
    if (display_panel_minimal(model))
        minimal_form(model, theme);
    else
        full_form(model, theme);
}

void panel_video_draw(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    // Worked out once and used for both calls below. A row may change the model while it is being
    // drawn, and a second evaluation could then close a different kind of panel from the one
    // opened. In a single column the panel grows in every case.
    const bool grows = display_panel_rich(model) || !g_settings_two_col;
    settings_panel_begin("disp", 0.0f, grows);
    draw_display_controls(model, theme);
    settings_panel_end(grows);
}

// The fixed kind is a bordered child window that does not scroll, so rows beyond its height are
// cut off. The growing kind takes its height from its contents and narrows the row region, so that
// right-aligned controls stop inside the border. A width of 0 means the width available.
void settings_panel_begin(const char *id, float width, bool grows)
{
    if (!grows) {
        imgui_compat::begin_child(id, ImVec2(width, 0.0f), true,
                                  ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        return;
    }
    const ImGuiStyle &style = ImGui::GetStyle();
    const float outer = width > 0.0f ? width : ImGui::GetContentRegionAvail().x;
    // Taken before the box opens, while the cursor still marks its outer left edge. With the
    // cursor at 100, a width of 400 and a padding of 12, rows end at 488.
    const float right = ImGui::GetCursorScreenPos().x + outer - style.WindowPadding.x;
    const imgui_compat::GrowStyle bordered = {0, ImGui::GetColorU32(ImGuiCol_Border), style.ChildRounding, 1.0f,
                                              style.WindowPadding};
    imgui_compat::compat_begin_grow(id, outer, bordered);
    s_panel_regions.push_back(settings_narrow_region(right));
}

// Must get the same value for grows as the matching settings_panel_begin(), since the two kinds
// are closed by different calls.
void settings_panel_end(bool grows)
{
    if (!grows) {
        ImGui::EndChild();
        return;
    }
    if (!s_panel_regions.empty()) {
        // The region saved last is put back first, so an outer panel gets its own limit again when
        // an inner one closes.
        settings_restore_region(s_panel_regions.back());
        s_panel_regions.pop_back();
    }
    imgui_compat::compat_end_grow();
}
