/*
 * Draws the launcher's settings view and applies the PS1 picture presets. draw_settings picks a
 * tabbed page of cards for the "psx" profile and a layout of composed panels for other profiles.
 * Cards and containers narrow the ImGui window's right edges while open and put them back on
 * closing, so begin and end calls must pair and nest. The PS1 page raises g_psx_compact_settings
 * around its rows, which switches settings_fit_w to another width rule. Presets are tables of mod
 * options and switches, and the same tables serve to test, recognise and apply them.
 */
#include "launcher/launcher_settings_page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_display_panel.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_psx_option_rows.h"
#include "launcher/launcher_settings_display.h"
#include "launcher/launcher_settings_internal.h"
#include "launcher/launcher_system_panel.h"
#include "launcher/launcher_test_items.h"
#include "launcher/launcher_widgets.h"
#include "launcher/talvik_launcher_mods.h"

// Each row names a package, a feature and an option, then the faithful and the best value. Rows
// with the same value twice still matter: either preset sets bloom back to "0", and any other
// value makes the picture count as custom. psx_apply_preset writes the rows in this order.
const PsxPresetRow kPsxPreset[kPsxPresetRows] = {
    {"psx.enhancement.internal-resolution", "internal-resolution", "resolution", "1x", "4x"},
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", "sharp", "smooth"},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {"psx.enhancement.image-filtering", "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {"psx.runtime.settings", "display", "video.geometry_correction", "false", "true"},
    {"psx.runtime.settings", "display", "video.perspective_texturing", "false", "true"},
    {"psx.runtime.settings", "display", "video.antialiasing_mode", "off", "fxaa_hq"},
    {"psx.runtime.settings", "display", "video.dithering", "on", "fine"},
    {"psx.runtime.settings", "display", "video.texture_lod", "off", "mipmap"},
    {"psx.runtime.settings", "display", "video.anisotropic_filtering", "1", "16"},
    {"psx.runtime.settings", "display", "video.fmv_chroma_smoothing", "false", "true"},
    {"psx.runtime.settings", "display", "video.accurate_blending", "true", "true"},
    {"psx.runtime.settings", "display", "video.bloom", "0", "0"},
    {"psx.runtime.settings", "display", "video.post_shader", "", ""},
    {"psx.runtime.settings", "display", "video.supersample", "1", "1"},
};

// These features take the same state in both presets, so they can rule a preset out but cannot
// tell the two apart.
const PsxPresetSwitch kPsxPresetSwitches[kPsxPresetSwitchRows] = {
    {"psx.enhancement.internal-resolution", "internal-resolution", true},
    {"psx.enhancement.image-filtering", "image-filtering", true},
    {"psx.enhancement.pgxp", "pgxp", false},
    {"psx.enhancement.crt-filter", "crt-filter", false},
};

// Set by draw_generic_settings before it draws its panels, so they see the layout of the current
// frame. The PS1 page does not update it.
bool g_settings_two_col = false;

namespace {

constexpr float kMinControlWidth = 150.0f;
// In compact mode the label takes 48 percent of the row, but no more than the maximum below, and
// the control gets the rest.
constexpr float kCompactLabelShare = 0.48f;
constexpr float kCompactLabelMax = 190.0f;
constexpr float kPresetTooltipWrap = 360.0f;
constexpr float kFixedPanelHeight = 240.0f;
// Used both when applying a preset and when recognising one, so the two cannot drift apart.
constexpr int kPresetRenderer = 1;

constexpr const char kBestTooltip[] =
    "Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\n"
    "Best: 4x resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may "
    "limit resolution.\n"
    "Both use 4:3 and keep original game timing and motion. Audio, bindings, cards and game-specific tuning are "
    "retained. Applies next launch; explicit command-line and environment overrides still win.";

const char *tr(const char *text) { return launcher_i18n_text(text); }

bool is_psx_profile(const LauncherModel *model)
{
    // A model without a system profile, or a profile without an id, counts as not PS1 and gets the
    // generic view.
    const LauncherSystemProfile *profile = model->media.system;
    return profile && profile->id && std::strcmp(profile->id, "psx") == 0;
}

// feature_choice_get is not demanded here, because only options of the choice type need it;
// choices_hold checks it for those.
bool preset_slots(const TalvikLauncherCModProvider *provider)
{
    return provider && provider->feature_option_get && provider->feature_set_option && provider->feature_enable;
}

// The option of the feature with that key, read into out.
bool find_option(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature &feature,
                 const char *key, TalvikLauncherCModOption *out)
{
    // Options are reached by index only, so the key is found by reading them in turn. One that
    // cannot be read is skipped, and out is written only on a match.
    for (int i = 0; i < static_cast<int>(feature.option_count); ++i) {
        TalvikLauncherCModOption option{};
        if (!provider->feature_option_get(provider->context, feature.package_id, feature.id, i, &option)) continue;
        if (std::strcmp(option.key, key) == 0) {
            *out = option;
            return true;
        }
    }
    return false;
}

// Every choice of the option can be read, and both values are among them.
bool choices_hold(const TalvikLauncherCModProvider *provider, const TalvikLauncherCModFeature &feature,
                  const TalvikLauncherCModOption &option, const char *a, const char *b)
{
    if (!provider->feature_choice_get || option.choice_count < 1) return false;
    bool has_a = false;
    bool has_b = false;
    for (int i = 0; i < option.choice_count; ++i) {
        TalvikLauncherCModChoice choice{};
        if (!provider->feature_choice_get(provider->context, feature.package_id, feature.id, option.key, i, &choice))
            return false;
        // Tested separately, so one choice may satisfy both values, as with
        // "video.accurate_blending", where both presets want "true".
        has_a = has_a || std::strcmp(choice.value, a) == 0;
        has_b = has_b || std::strcmp(choice.value, b) == 0;
    }
    return has_a && has_b;
}

bool preset_row_available(const TalvikLauncherCModProvider *provider, const PsxPresetRow &row)
{
    TalvikLauncherCModFeature feature;
    TalvikLauncherCModOption option;
    if (!psx_feature(provider, row.package_id, row.feature_id, &feature)) return false;
    if (!find_option(provider, feature, row.key, &option) || option.disabled) return false;
    // Only choice options list their permitted values. For other types the presence of an enabled
    // option is enough.
    if (option.type != TALVIK_MOD_OPTION_CHOICE) return true;
    return choices_hold(provider, feature, option, row.faithful, row.best);
}

// Checks the same fields that psx_apply_preset writes at its end. A field added to one must be
// added to the other, or a freshly applied preset would show as "Custom".
bool model_fields_match_presets(const LauncherModel *model)
{
    const TalvikLauncherCSettings &s = model->settings;
    return s.renderer == kPresetRenderer && s.aspect == 0 && s.widescreen == 0 && s.frame_interp == 0 &&
           s.frame_generation == 0;
}

bool bios_refresh_wanted(const LauncherModel *model)
{
    return model->media.bios_applies && (model->game.bios_verify || model->game.bios_verify_with_rom);
}

// ---- PS1 page ----

void psx_card_system(LauncherModel *model, const LauncherTheme *theme)
{
    settings_begin_card("System");
    eyebrow_tracked(tr("SYSTEM"));
    // With a label for the expected BIOS the card shows the named file in roomier frames;
    // otherwise it shows the general system controls. The style is popped in the same branch that
    // pushed it.
    if (model->media.bios_expected_label && model->media.bios_expected_label[0]) {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f, 8.0f));
        draw_named_system_file(model, theme);
        ImGui::PopStyleVar();
    } else {
        draw_system_controls(model, theme);
    }
    psx_runtime_rows(model, "general", "System", false);
    psx_advanced_section(model, "general", "System");
    settings_end_card();
}

void psx_card_audio(LauncherModel *model, const LauncherTheme *theme)
{
    settings_begin_card("Audio");
    draw_audio_controls(model, theme);
    psx_runtime_rows(model, "general", "Audio", false);
    psx_package_switch_row(model, theme);
    psx_advanced_section(model, "general", "Audio");
    settings_end_card();
}

// One available input feature is enough. The answer decides both the extra column and the card
// that fills it.
bool input_offered(const LauncherModel *model)
{
    return launcher_model_multitap_available(model) || launcher_model_multitap_analog_available(model) ||
           launcher_model_virtual_stylus_available(model);
}

int general_columns(const LauncherModel *model, float available)
{
    // The fourth column exists only when there is an input card to fill it. In narrower windows
    // the cards wrap onto further table rows instead.
    if (available >= kSettingsWideWidth) return input_offered(model) ? 4 : 3;
    return available >= kSettingsTwoColumnWidth ? 2 : 1;
}

void psx_general_tab(LauncherModel *model, const LauncherTheme *theme)
{
    const bool input = input_offered(model);
    const int columns = general_columns(model, ImGui::GetContentRegionAvail().x);
    // ImGui wants EndTable only after BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("psx_general_groups", columns, ImGuiTableFlags_SizingStretchSame)) return;
    ImGui::TableNextColumn();
    psx_card_system(model, theme);
    ImGui::TableNextColumn();
    psx_card_audio(model, theme);
    ImGui::TableNextColumn();
    psx_feature_card(model, theme, "REWIND", "psx.feature.rewind");
    if (input) {
        ImGui::TableNextColumn();
        settings_begin_card("Input card");
        draw_input_controls(model, theme);
        settings_end_card();
    }
    ImGui::EndTable();
}

using CardFn = void (*)(LauncherModel *, const LauncherTheme *);

// A card drawn in a growing container of that width, whose rows keep within it.
void contained(const char *id, float width, LauncherModel *model, const LauncherTheme *theme, CardFn card)
{
    // Taken before the container opens, while the cursor still marks its left edge on screen.
    const float right = ImGui::GetCursorScreenPos().x + width;
    begin_container(id, ImVec2(width, 0.0f), kContainerGrowY);
    // The edges are put back before the container closes, in the reverse order of opening, so the
    // window that was narrowed is the one restored.
    const SettingsRegion saved = settings_narrow_region(right);
    card(model, theme);
    settings_restore_region(saved);
    end_container();
}

// Two cards side by side from 760 of available width, else stacked.
void two_cards(LauncherModel *model, const LauncherTheme *theme, const char *base, CardFn left, CardFn right)
{
    const float available = ImGui::GetContentRegionAvail().x;
    if (available < kSettingsTwoColumnWidth) {
        left(model, theme);
        ImGui::Dummy(ImVec2(0.0f, theme->spacing_md));
        right(model, theme);
        return;
    }
    // The gap is taken off before halving, so both cards and the gap fill the row exactly: 800
    // wide with a gap of 16 gives two cards of 392.
    const float half = (available - theme->spacing_md) / 2.0f;
    char id[64];
    // The suffix gives the two containers different ImGui ids, although they share a base name.
    std::snprintf(id, sizeof id, "%s_l", base);
    contained(id, half, model, theme, left);
    ImGui::SameLine(0.0f, theme->spacing_md);
    std::snprintf(id, sizeof id, "%s_r", base);
    contained(id, half, model, theme, right);
}

// The theme goes unused, but the parameter is needed to match CardFn so that two_cards can take
// this function.
void pgxp_card(LauncherModel *model, const LauncherTheme *)
{
    settings_begin_card("PGXP");
    eyebrow_tracked(tr("PGXP"));
    psx_runtime_rows(model, "display", "Display", false);
    psx_advanced_section(model, "display", "Display");
    settings_end_card();
}

// Binds the title and package so that psx_feature_card fits the CardFn signature.
void pgxp_feature_card(LauncherModel *model, const LauncherTheme *theme)
{
    psx_feature_card(model, theme, "PGXP CPU / CULLING", "psx.enhancement.pgxp");
}

void presentation_card(LauncherModel *model, const LauncherTheme *)
{
    settings_begin_card("Presentation");
    eyebrow_tracked(tr("PRESENTATION"));
    psx_runtime_rows(model, "display", "Effects", false);
    psx_advanced_section(model, "display", "Effects");
    settings_end_card();
}

void psx_preset_line(LauncherModel *model, const LauncherTheme *theme)
{
    static const char *const kNames[] = {"Custom", "Faithful", "Best"};
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Picture preset"));
    ImGui::SameLine();
    // psx_current_preset answers -1, 0 or 1, so adding 1 gives the index: -1 shows "Custom" and 1
    // shows "Best".
    ImGui::TextDisabled("%s", tr(kNames[psx_current_preset(model) + 1]));
    const bool available = psx_preset_available(model);
    ImGui::BeginDisabled(!available);
    // psx_apply_preset itself checks only that the provider's callbacks exist. The full test of
    // rows and features is made here, at the click, before anything is written.
    if (ImGui::Button(tr("Faithful")) && psx_preset_available(model)) psx_apply_preset(model, false);
    ImGui::SameLine(0.0f, theme->spacing_sm);
    if (ImGui::Button(tr("Best")) && psx_preset_available(model)) psx_apply_preset(model, true);
    // Belongs to the Best button, the last item drawn, so nothing may be placed between them. It
    // also shows while the button is disabled.
    settings_tooltip(kBestTooltip, kPresetTooltipWrap);
    ImGui::EndDisabled();
}

// The set-selected flag of a tab takes effect a frame late; choosing the tab before the bar lays
// out shows it in the very frame the bar appears again.
void select_first_tab_now(const char *label)
{
    ImGuiTabBar *bar = ImGui::GetCurrentContext()->CurrentTabBar;
    // The id has to equal the one BeginTabItem derives from the same label, so this must be called
    // inside the open tab bar with the same translated text.
    if (bar) bar->NextSelectedTabId = ImGui::GetID(label);
}

void psx_display_page(LauncherModel *model, const LauncherTheme *theme)
{
    // Starting at -2 makes the very first draw count as entering even at frame 0, since -2 + 1 is
    // not 0; with -1 it would look like a continued page.
    static int last_display_tab_frame = -2;
    psx_preset_line(model, theme);
    ImGui::Dummy(ImVec2(0.0f, theme->spacing_md));
    if (!ImGui::BeginTabBar("PSX display tabs")) return;
    const int frame = ImGui::GetFrameCount();
    // The page was not drawn in the previous frame, so it has just been opened. Drawn at 120 and
    // again at 121 it keeps the user's tab; at 120 and then 150 it returns to the first one.
    const bool entering = last_display_tab_frame + 1 != frame;
    last_display_tab_frame = frame;
    if (entering) select_first_tab_now(tr("Display"));
    // Raised for all three tabs, because rows in any of them size their controls through
    // settings_fit_w, and lowered again before the bar closes.
    g_psx_compact_settings = true;
    if (ImGui::BeginTabItem(tr("Display"), nullptr, entering ? ImGuiTabItemFlags_SetSelected : 0)) {
        two_cards(model, theme, "psxdisp", psx_display_card, psx_image_quality_card);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(tr("PGXP"))) {
        two_cards(model, theme, "psxpgxp", pgxp_card, pgxp_feature_card);
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(tr("Presentation"))) {
        two_cards(model, theme, "psxpres", presentation_card, psx_crt_card);
        ImGui::EndTabItem();
    }
    g_psx_compact_settings = false;
    ImGui::EndTabBar();
}

void draw_psx_settings(LauncherModel *model, const LauncherTheme *theme)
{
    // Separate from the counter in psx_display_page: coming back from Hotkeys to Display resets
    // only the inner tabs, while reopening the settings resets the outer ones to General.
    static int last_settings_frame = -2;
    if (!ImGui::BeginTabBar("Settings tabs")) return;
    const int frame = ImGui::GetFrameCount();
    const bool entering = last_settings_frame + 1 != frame;
    last_settings_frame = frame;
    if (entering) select_first_tab_now(tr("General"));
    if (ImGui::BeginTabItem(tr("General"), nullptr, entering ? ImGuiTabItemFlags_SetSelected : 0)) {
        g_psx_compact_settings = true;
        psx_general_tab(model, theme);
        g_psx_compact_settings = false;
        ImGui::EndTabItem();
    }
    const bool display = ImGui::BeginTabItem(tr("Display"));
    // Called straight after BeginTabItem and outside the if, so it also runs while the tab is not
    // the open one.
    launcher_test_item_log("##settings_tab_display");
    if (display) {
        psx_display_page(model, theme);
        g_psx_compact_settings = false;
        ImGui::EndTabItem();
    }
    const bool hotkeys = ImGui::BeginTabItem(tr("Hotkeys"));
    launcher_test_item_log("##settings_tab_hotkeys");
    if (hotkeys) {
        panel_hotkeys_draw(model, theme);
        g_psx_compact_settings = false;
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

// ---- other families ----

bool audio_rich(const LauncherModel *model)
{
    return model->media.spu_hq_offered || model->media.language_count > 0 || model->options.audio_device_count > 0;
}

void draw_panel(const LauncherPanel *panel, LauncherModel *model, const LauncherTheme *theme)
{
    // Accepts a null panel or one without a draw function and draws nothing.
    if (panel && panel->draw) panel->draw(model, theme);
}

void draw_generic_settings(LauncherModel *model, const LauncherTheme *theme)
{
    const float gap = theme->spacing_md;
    const float available = ImGui::GetContentRegionAvail().x;
    // The width one column needs: a long sample label in the current language, the smallest
    // control and three gaps. With a label of 200 and a gap of 16 that is 200 + 150 + 48 = 398, so
    // two columns start at 812 of available width.
    const float need = ImGui::CalcTextSize(tr("Affine background smoothing")).x + kMinControlWidth + 3.0f * gap;
    const float half = (available - gap) * 0.5f;
    const bool two = need <= half;
    g_settings_two_col = two;
    const float column = two ? half : available;
    const LauncherProfilePanels *lists = launcher_model_profile_panels(model);
    const char *const *names = lists ? lists->composed_panels : nullptr;
    // A profile without a panel list leaves all three null, and the code below then draws nothing.
    const LauncherPanel *video = names ? find_composed(names, "video", model) : nullptr;
    const LauncherPanel *audio = names ? find_composed(names, "audio", model) : nullptr;
    const LauncherPanel *hotkeys = names ? find_composed(names, "hotkeys", model) : nullptr;

    const float left_x = ImGui::GetCursorPosX();
    const float top = ImGui::GetCursorPosY();
    float left_bottom = top;
    if (video) {
        // The fixed height applies only side by side, where it gives plain video and audio panels
        // boxes of equal height. A stacked or rich panel grows with its content.
        const bool fixed = two && !display_panel_rich(model);
        begin_container("set_l", ImVec2(column, fixed ? kFixedPanelHeight : 0.0f), fixed ? 0 : kContainerGrowY);
        draw_panel(video, model, theme);
        end_container();
        // Turns the container's bottom from screen coordinates into the scrolled window
        // coordinates that SetCursorPos takes: a bottom at 500 in a window at 100, scrolled by 50,
        // gives 450.
        left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    float right_bottom = top;
    if (audio) {
        // The audio panel goes beside the video panel when there is room, below it otherwise, and
        // takes the first place when there is no video panel.
        if (two && video) ImGui::SameLine(0.0f, gap);
        else if (video) ImGui::Dummy(ImVec2(0.0f, gap));
        // Kept so that the panels stacked below line up with the audio container, whichever side
        // it is on.
        const float audio_x = ImGui::GetCursorPosX();
        const bool fixed = two && !audio_rich(model);
        begin_container("set_r", ImVec2(column, fixed ? kFixedPanelHeight : 0.0f), fixed ? 0 : kContainerGrowY);
        draw_panel(audio, model, theme);
        end_container();
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
        bool stacked = false;
        // Places the profile's remaining panels of column 1 under the audio panel, in list order.
        // The list ends at a null name; empty names and the three panels handled by name are
        // passed over.
        for (int i = 0; names && names[i]; ++i) {
            const char *name = names[i];
            if (!name[0] || !std::strcmp(name, "video") || !std::strcmp(name, "audio") || !std::strcmp(name, "hotkeys"))
                continue;
            const LauncherPanel *row = launcher_panel_find(name);
            if (!row || !launcher_panel_available(row, model) || row->column != 1) continue;
            char id[96];
            std::snprintf(id, sizeof id, "set_r_%s", name);
            // Set by hand, because after a container ImGui would go on at the left margin and
            // below the taller of the two columns.
            ImGui::SetCursorPos(ImVec2(audio_x, right_bottom + gap));
            begin_container(id, ImVec2(column, 0.0f), kContainerGrowY);
            draw_panel(row, model, theme);
            end_container();
            right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
            stacked = true;
        }
        // What follows must clear both columns: with the left ending at 400, the right at 520 and
        // a gap of 16 it starts at 536. Without stacked panels ImGui's own line advance already
        // does this.
        if (stacked) ImGui::SetCursorPos(ImVec2(left_x, std::max(left_bottom, right_bottom) + gap));
    } else {
        // Without an audio panel there is no right column to stack under, so the same selection of
        // panels is drawn in the normal flow, without containers.
        for (int i = 0; names && names[i]; ++i) {
            const char *name = names[i];
            if (!name[0] || !std::strcmp(name, "video") || !std::strcmp(name, "audio") || !std::strcmp(name, "hotkeys"))
                continue;
            const LauncherPanel *row = launcher_panel_find(name);
            if (row && launcher_panel_available(row, model) && row->column == 1) draw_panel(row, model, theme);
        }
    }
    // Drawn last, so it comes below both columns.
    if (hotkeys) draw_panel(hotkeys, model, theme);
}

} // namespace

// ---- shared helpers of the settings modules ----

SettingsRegion settings_narrow_region(float right)
{
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    const SettingsRegion saved = {window->WorkRect.Max.x, window->ContentRegionRect.Max.x};
    // Only ever moves the edge inwards, so a card nested in a narrower container cannot widen it
    // again.
    window->WorkRect.Max.x = std::min(window->WorkRect.Max.x, right);
    window->ContentRegionRect.Max.x = std::min(window->ContentRegionRect.Max.x, right);
    return saved;
}

// Acts on the current window, so it must be called while the window that was narrowed is current.
void settings_restore_region(SettingsRegion saved)
{
    ImGuiWindow *window = ImGui::GetCurrentWindow();
    window->WorkRect.Max.x = saved.work_right;
    window->ContentRegionRect.Max.x = saved.content_right;
}

namespace {

// The regions the open cards narrowed, innermost last.
ImVector<SettingsRegion> s_card_regions;

} // namespace

// Opens the box first and then narrows the region, saving the old edges on a stack so that cards
// can nest. Each call needs one settings_end_card.
void settings_begin_card(const char *id)
{
    const ImGuiStyle &style = ImGui::GetStyle();
    const imgui_compat::GrowStyle bordered = {0, ImGui::GetColorU32(ImGuiCol_Border), style.ChildRounding, 1.0f,
                                              style.WindowPadding};
    const float width = ImGui::GetContentRegionAvail().x;
    // Measured before the box opens and moves the cursor. The padding is taken off so that rows
    // stop short of the border: a cursor at 100, a width of 400 and a padding of 8 give 492.
    const float right = ImGui::GetCursorScreenPos().x + width - style.WindowPadding.x;
    imgui_compat::compat_begin_grow(id, width, bordered);
    s_card_regions.push_back(settings_narrow_region(right));
}

void settings_end_card(void)
{
    // Undoes settings_begin_card in reverse order. With no saved region the restore is skipped.
    if (!s_card_regions.empty()) {
        settings_restore_region(s_card_regions.back());
        s_card_regions.pop_back();
    }
    imgui_compat::compat_end_grow();
}

void settings_muted_wrapped(const LauncherTheme *theme, const char *text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_color(theme->text_muted));
    // The text goes through "%s", so a percent sign in it prints as it is. It is not translated
    // here; the caller passes the final wording.
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void settings_tooltip(const char *text, float wrap)
{
    // Refers to the last item submitted, so the call has to follow its widget directly. Null or
    // empty text shows no box.
    if (!text || !text[0] || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    if (wrap > 0.0f) ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(launcher_i18n_text(text));
    if (wrap > 0.0f) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void settings_delayed_tooltip(const char *text)
{
    if (!text || !text[0] ||
        !imgui_compat::item_hovered_for(imgui_compat::kHoverDelayNormal, ImGuiHoveredFlags_AllowWhenDisabled))
        return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::EndTooltip();
}

// The width comes from the widest translated label of the table, not from the current one, so the
// combo keeps its size when the choice changes.
int settings_combo_row(const char *row_label, const char *combo_id, const LauncherTheme *theme,
                       const SettingsChoice *choices, int count, int current, const char *preview)
{
    float widest = 0.0f;
    for (int i = 0; i < count; ++i) settings_measure_label(choices[i].label, &widest);
    const float width = settings_fit_w(row_label, theme, widest, true);
    row_label_right(row_label, theme, width);
    ImGui::SetNextItemWidth(width);
    // Since -1 means that nothing was picked in this frame, no entry of a choice table may use -1
    // as its value.
    int chosen = -1;
    if (ImGui::BeginCombo(combo_id, preview ? launcher_i18n_text(preview) : "")) {
        for (int i = 0; i < count; ++i) {
            const bool selected = choices[i].value == current;
            if (ImGui::Selectable(launcher_i18n_text(choices[i].label), selected)) chosen = choices[i].value;
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

bool settings_mods_editable(const LauncherModel *model) { return launcher_model_can_open_mods(model); }

// ---- widths ----

void settings_measure_label(const char *text, void *user)
{
    float *widest = static_cast<float *>(user);
    if (!widest || !text) return;
    *widest = std::max(*widest, ImGui::CalcTextSize(launcher_i18n_text(text)).x);
}

// The width of a row's control, so that its translated label still fits to the left.
float settings_fit_w(const char *label, const LauncherTheme *theme, float value_width, bool with_arrow)
{
    const float available = ImGui::GetContentRegionAvail().x;
    if (g_psx_compact_settings) {
        // The label's share is capped: 300 available leaves 300 - 144 = 156 for the control, while
        // 500 leaves 500 - 190 = 310, as 48 percent would be 240. The compact maximum then limits
        // the result.
        const float w = available - std::min(kCompactLabelShare * available, kCompactLabelMax);
        return std::min(w, kSettingsCompactMaxWidth);
    }
    const ImGuiStyle &style = ImGui::GetStyle();
    // Frame padding on both sides, the widest value and, for a combo, a square arrow button as
    // wide as the frame is high.
    const float want = std::max(kMinControlWidth, 2.0f * style.FramePadding.x + value_width +
                                                      (with_arrow ? ImGui::GetFrameHeight() : 0.0f));
    const float room = available - ImGui::CalcTextSize(launcher_i18n_text(label ? label : "")).x - theme->spacing_md;
    // A control too wide for the row shrinks to the room beside the label but not below the
    // minimum: wanting 260 with 200 free gives 200, with 120 free it gives 150.
    if (want > room) return room > kMinControlWidth ? room : kMinControlWidth;
    return want;
}

float settings_cycle_w(const LauncherModel *model, const char *label, const LauncherTheme *theme, LauncherCycleFn cycle,
                       LauncherLabelFn label_fn)
{
    float widest = 0.0f;
    // Measures every label the cycler can show, so the button does not change width as it is
    // stepped.
    launcher_model_each_cycle_label(model, cycle, label_fn, settings_measure_label, &widest);
    return settings_fit_w(label, theme, widest, false);
}

// ---- presets ----

bool psx_preset_available(const LauncherModel *model)
{
    if (!model) return false;
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    if (!preset_slots(provider) || !launcher_model_can_open_mods(model)) return false;
    // Applying a preset sets the renderer and frame interpolation, so both must be offered by this
    // game.
    if (!model->media.renderer_choice_offered || !model->media.frame_interp_offered) return false;
    for (const PsxPresetRow &row : kPsxPreset)
        if (!preset_row_available(provider, row)) return false;
    // For the switches the feature only has to exist, as turning it on or off needs no option.
    TalvikLauncherCModFeature feature;
    for (const PsxPresetSwitch &row : kPsxPresetSwitches)
        if (!psx_feature(provider, row.package_id, row.feature_id, &feature)) return false;
    return true;
}

// Answers 0 for faithful, 1 for best and -1 for anything else, including when the presets are not
// available.
int psx_current_preset(const LauncherModel *model)
{
    if (!psx_preset_available(model)) return -1;
    const TalvikLauncherCModProvider *provider = model->options.mod_provider;
    // Both start as candidates and each comparison can only rule one out, so one differing option
    // is enough to make the picture custom.
    bool faithful = true;
    bool best = true;
    for (const PsxPresetRow &row : kPsxPreset) {
        TalvikLauncherCModFeature feature;
        if (!psx_feature(provider, row.package_id, row.feature_id, &feature)) continue;
        for (int i = 0; i < static_cast<int>(feature.option_count); ++i) {
            TalvikLauncherCModOption option{};
            if (!provider->feature_option_get(provider->context, feature.package_id, feature.id, i, &option) ||
                std::strcmp(option.key, row.key) != 0)
                continue;
            faithful = faithful && std::strcmp(option.value, row.faithful) == 0;
            best = best && std::strcmp(option.value, row.best) == 0;
        }
    }
    for (const PsxPresetSwitch &row : kPsxPresetSwitches) {
        TalvikLauncherCModFeature feature;
        // Both presets want the same switch states, so a difference here ends both at once.
        if (!psx_feature(provider, row.package_id, row.feature_id, &feature) || (feature.enabled != 0) != row.enabled)
            faithful = best = false;
    }
    if (!model_fields_match_presets(model)) return -1;
    return faithful ? 0 : best ? 1 : -1;
}

// Stops at the first call the provider refuses, notes the error and returns false. Values set
// before that stay set, and the renderer and the other model fields are not touched.
bool psx_apply_preset(LauncherModel *model, bool best)
{
    const TalvikLauncherCModProvider *provider = model ? model->options.mod_provider : nullptr;
    if (!preset_slots(provider)) return false;
    for (const PsxPresetRow &row : kPsxPreset) {
        if (!provider->feature_set_option(provider->context, row.package_id, row.feature_id, row.key,
                                          best ? row.best : row.faithful)) {
            mod_note_error(model);
            return false;
        }
    }
    for (const PsxPresetSwitch &row : kPsxPresetSwitches) {
        if (!provider->feature_enable(provider->context, row.package_id, row.feature_id, row.enabled ? 1 : 0)) {
            mod_note_error(model);
            return false;
        }
    }
    // Reached only after each option and switch was accepted. The fields below have to agree with
    // model_fields_match_presets.
    launcher_model_set_renderer(model, kPresetRenderer);
    TalvikLauncherCSettings &s = model->settings;
    s.aspect = 0;
    s.widescreen = 0;
    s.frame_interp = 0;
    s.frame_generation = 0;
    // Done last, so that the BIOS status is worked out with the new settings in place.
    if (bios_refresh_wanted(model)) launcher_model_refresh_bios_status(model);
    return true;
}

// ---- the view ----

void draw_settings(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    if (is_psx_profile(model))
        draw_psx_settings(model, theme);
    else
        draw_generic_settings(model, theme);
}
