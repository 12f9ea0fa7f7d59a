// The mods view's Features page: the grouped, searchable feature list with its on/off boxes and
// badges, the selected feature's details, files and options, and "Disable all".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_text.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_mod_pages.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_pages.h"
#include "ui/imgui_compat.h"

namespace {

constexpr float kListWidth = 330.0f;
constexpr float kSearchWidth = 300.0f;
// Tall enough for the two text lines of a row's label: the feature's name above its package and
// version.
constexpr float kRowHeight = 44.0f;

// One feature as read this frame, with its provider index. Sorting and searching change a row's
// position, so the index is what the selection stores.
struct ModFeatureListItem {
    int index;
    TalvikLauncherCModFeature feature;
};

ImVec4 vec(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

void set_status(LauncherModel *model, const char *text)
{
    psx_copy_text(model->mods.mod_error, sizeof model->mods.mod_error, text);
}

// The slots the page cannot do without. draw_mod_features tests them once per frame, so the
// helpers below call them unchecked; slots left out here, such as error, feature_set_quick and the
// diagnostic pair, are tested where they are used.
bool feature_slots(const TalvikLauncherCModProvider *p)
{
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

bool experimental_or_developer(const TalvikLauncherCModFeature &f)
{
    return f.channel == TALVIK_MOD_CHANNEL_EXPERIMENTAL || f.channel == TALVIK_MOD_CHANNEL_DEVELOPER;
}

// Every channel but DEVELOPER reads as experimental here, as in the badge, explanation and colour
// below, so callers test experimental_or_developer first.
const char *long_label(const TalvikLauncherCModFeature &f)
{
    return launcher_i18n_text(f.channel == TALVIK_MOD_CHANNEL_DEVELOPER ? "DEVELOPER" : "EXPERIMENTAL");
}

const char *short_badge(const TalvikLauncherCModFeature &f)
{
    return launcher_i18n_text(f.channel == TALVIK_MOD_CHANNEL_DEVELOPER ? "DEV" : "EXP");
}

const char *explanation(const TalvikLauncherCModFeature &f)
{
    return launcher_i18n_text(f.channel == TALVIK_MOD_CHANNEL_DEVELOPER
                                  ? "A work-in-progress instrument rather than a player feature. Released builds do "
                                    "not include it -- you are seeing it because this is a local build."
                                  : "Works, but has not been validated on this game. Expect rough edges, and turn it "
                                    "off if something looks wrong.");
}

ImVec4 channel_colour(const TalvikLauncherCModFeature &f, const LauncherTheme *theme)
{
    return vec(f.channel == TALVIK_MOD_CHANNEL_DEVELOPER ? theme->link : theme->warn);
}

const char *package_label(const TalvikLauncherCModFeature &f) { return f.package_name[0] ? f.package_name : f.package_id; }

bool feature_matches(const char *query, const TalvikLauncherCModFeature &f)
{
    // An empty query matches everything. Otherwise the whole query must occur as one piece in the
    // joined fields: with the name "Wide View" and the id "wide", "view wide" matches across the
    // joining space, but "view  wide" with two spaces does not.
    if (!query[0]) return true;
    std::string haystack = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description +
                           " " + f.package_name + " " + f.package_id + " " + f.diagnostic;
    // The label is added in the interface language, so typing the word shown on the page finds
    // these features.
    if (experimental_or_developer(f)) haystack += std::string(" ") + long_label(f);
    std::string needle = query;
    for (std::string *s : {&haystack, &needle})
        for (char &c : *s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return haystack.find(needle) != std::string::npos;
}

// rows holds what passed the search, listed counts the features before it. The difference tells an
// empty catalog from a search without matches, and keeps the details pane working in the second
// case.
struct FeatureList {
    std::vector<ModFeatureListItem> rows;
    int listed = 0;
};

// Reads the catalog anew, filters and sorts it, and also repairs the model's selection, so it must
// run before the details pane uses that index.
FeatureList build_list(LauncherModel *model)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    FeatureList list;
    s32 &selected = model->mods.mod_selected_feature;
    const int n = p->feature_count(p->context);
    if (n <= 0) {
        selected = 0;
        return list;
    }
    // The catalog may have shrunk since the selection was made: with 3 features left, a selection
    // of 7 becomes 2.
    if (selected >= n) selected = n - 1;
    list.rows.reserve(static_cast<size_t>(n));
    int first_listed = -1;
    bool selection_listed = false;
    for (int i = 0; i < n; ++i) {
        ModFeatureListItem item{i, {}};
        if (!p->feature_get(p->context, i, &item.feature) || !launcher_mod_feature_listed(p, &item.feature) ||
            mod_builtin_package(item.feature.package_id))
            continue;
        ++list.listed;
        if (first_listed < 0) first_listed = i;
        // Noted before the search test, so typing a query that hides the selected feature does not
        // move the selection.
        if (i == selected) selection_listed = true;
        if (feature_matches(model->mods.mod_search, item.feature)) list.rows.push_back(item);
    }
    // The stable sort keeps the provider's order for features that compare equal, so rows do not
    // swap places between frames.
    std::stable_sort(list.rows.begin(), list.rows.end(), [](const ModFeatureListItem &a, const ModFeatureListItem &b) {
        return mod_feature_less(a.feature, b.feature);
    });
    // Runs only when the selected feature is not listed at all. The first visible row takes over,
    // or the first listed feature when the search hides every row: with sorted rows for indices 4
    // and 1 the selection becomes 4, with no rows it becomes the lowest listed index.
    if (!selection_listed && list.listed > 0) selected = list.rows.empty() ? first_listed : list.rows.front().index;
    return list;
}

// Switches every player-visible feature off, or none: a refusal switches the ones already done
// back on, newest first, and shows the refusal's text.
void disable_all(LauncherModel *model)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    // A negative count is raised to 0 first; converted to size_t as it is, it would ask for an
    // enormous vector.
    std::vector<TalvikLauncherCModFeature> features(static_cast<size_t>(std::max(p->feature_count(p->context), 0)));
    for (size_t i = 0; i < features.size(); ++i) {
        // Every feature is read before the first one is switched, so a read failure ends the
        // action with nothing changed.
        if (!p->feature_get(p->context, static_cast<int>(i), &features[i])) {
            mod_note_error(model);
            return;
        }
    }
    // Points into features, which is not resized from here on, so the pointers hold until the
    // rollback.
    std::vector<const TalvikLauncherCModFeature *> switched;
    for (const TalvikLauncherCModFeature &f : features) {
        // Features that are already off are skipped, so a rollback turns on only what this call
        // turned off. With A, B and C on and C refusing, B and then A come back on.
        if (mod_builtin_package(f.package_id) || launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
        if (p->feature_enable(p->context, f.package_id, f.id, 0)) {
            switched.push_back(&f);
            continue;
        }
        char error[256] = "";
        // The text is copied before the rollback, whose own calls into the provider may replace
        // it.
        if (p->error) psx_copy_text(error, sizeof error, p->error(p->context));
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            p->feature_enable(p->context, (*it)->package_id, (*it)->id, 1);
        if (error[0]) set_status(model, error);
        else mod_note_error(model);
        return;
    }
    mod_refresh_bios_after_change(model);
    set_status(model, launcher_i18n_text("All mod features disabled. Changes apply on PLAY."));
}

void top_row(LauncherModel *model, const LauncherTheme *theme)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    draw_mod_install_button(model);
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Disable all")) && p->feature_count && p->feature_get && p->feature_enable)
        disable_all(model);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kSearchWidth);
    ImGui::InputTextWithHint("##mod_search", launcher_i18n_text("Search features, groups, packages..."),
                             model->mods.mod_search, sizeof model->mods.mod_search);
    if (model->mods.mod_error[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme->warn));
        mod_textf_wrapped("%s", model->mods.mod_error);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
}

void feature_row(LauncherModel *model, const ModFeatureListItem &row, const LauncherTheme *theme)
{
    const TalvikLauncherCModFeature &f = row.feature;
    // Each row uses the same "##enabled" label, so the ID stack has to tell the boxes apart. The
    // package is pushed too because two packages may use the same feature id.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(model, &f, on);
    // The hover test refers to the item drawn last, so each tooltip has to follow its own widget
    // directly. This one names what a click would do: "Disable" for a feature that is on.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s\n%s%s%s", launcher_i18n_text(f.enabled ? "Disable" : "Enable"), f.name,
                          f.description, f.diagnostic[0] ? "\n" : "", f.diagnostic);
    if (f.has_diagnostic) {
        ImGui::SameLine();
        mod_textf(vec(theme->warn), "!");
        if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
    }
    if (experimental_or_developer(f)) {
        ImGui::SameLine();
        mod_textf(channel_colour(f, theme), "%s", short_badge(f));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", long_label(f), explanation(f));
    }
    ImGui::SameLine();
    char label[320];
    // Two lines in one label make the whole row one click target; a text longer than the buffer is
    // cut.
    std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, package_label(f), f.package_version[0] ? "  " : "",
                  f.package_version);
    if (ImGui::Selectable(label, row.index == model->mods.mod_selected_feature, 0, ImVec2(0.0f, kRowHeight)))
        model->mods.mod_selected_feature = row.index;
    ImGui::PopID();
    ImGui::PopID();
}

void feature_list(LauncherModel *model, const FeatureList &list, const LauncherTheme *theme)
{
    const bool searching = model->mods.mod_search[0] != '\0';
    // Each pass takes one run of rows with the same group, which relies on build_list's sorting.
    // Groups "", "" and "Video" give a run from 0 to 2 headed "General", then one from 2 to 3;
    // unsorted rows would repeat headers.
    for (size_t i = 0; i < list.rows.size();) {
        const char *group = list.rows[i].feature.group;
        size_t end = i;
        while (end < list.rows.size() && std::strcmp(list.rows[end].feature.group, group) == 0) ++end;
        // The unnamed group gets an ID of its own, so it stays apart from a group that is really
        // called "General".
        ImGui::PushID(group[0] ? group : "##general");
        // Set on each frame of a search, so a match cannot stay hidden inside a group the player
        // had collapsed.
        if (searching) ImGui::SetNextItemOpen(true);
        if (ImGui::CollapsingHeader(group[0] ? group : launcher_i18n_text("General"), ImGuiTreeNodeFlags_DefaultOpen))
            for (size_t r = i; r < end; ++r) feature_row(model, list.rows[r], theme);
        ImGui::PopID();
        i = end;
    }
    if (list.rows.empty())
        mod_textf(vec(theme->text_muted), "%s",
                           launcher_i18n_text(list.listed == 0 ? "No mod features installed." : "No matching features."));
}

void quick_toggle(LauncherModel *model, const TalvikLauncherCModFeature &f)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (!model->verdict.quick_controls || !p->feature_set_quick) return;
    bool quick = f.quick != 0;
    // The provider is called only on a click, through the short-circuit. The box edits a local
    // copy and the feature is read again next frame, so a refused change does not stick.
    if (ImGui::Checkbox(launcher_i18n_text("Show in Quick Mods"), &quick) &&
        !p->feature_set_quick(p->context, f.package_id, f.id, quick ? 1 : 0))
        mod_note_error(model);
}

void diagnostics(LauncherModel *model, const TalvikLauncherCModFeature &f, const LauncherTheme *theme)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (!p->diagnostic_count || !p->diagnostic_get) return;
    const int count = p->diagnostic_count(p->context, f.package_id, f.id);
    // Returning before the heading keeps an empty "Validation" section off the page.
    if (count <= 0) return;
    ImGui::Spacing();
    mod_textf(vec(theme->accent), "%s", launcher_i18n_text("Validation"));
    ImGui::Separator();
    const ImVec4 muted = vec(theme->text_muted);
    for (int i = 0; i < count; ++i) {
        TalvikLauncherCModDiagnostic d{};
        if (!p->diagnostic_get(p->context, f.package_id, f.id, i, &d)) continue;
        ImGui::PushStyleColor(ImGuiCol_Text, d.severity == TALVIK_MOD_SEVERITY_ERROR ? vec(theme->warn) : muted);
        mod_textf_wrapped("%s", d.message);
        ImGui::PopStyleColor();
        if (d.resource[0]) mod_textf(muted, "Resource: %s", d.resource);
        if (d.feature[0])
            mod_textf(muted, "Also involved: %s%s%s", d.package, d.package[0] ? " / " : "", d.feature);
    }
}

void configuration(LauncherModel *model, const TalvikLauncherCModFeature &f, const LauncherTheme *theme)
{
    if (f.option_count == 0) return;
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    ImGui::Spacing();
    ImGui::Separator();
    std::string group;
    for (u32 i = 0; i < f.option_count; ++i) {
        TalvikLauncherCModOption option{};
        if (!p->feature_option_get(p->context, f.package_id, f.id, static_cast<int>(i), &option)) continue;
        // A heading is drawn when the group differs from the previous option's, in the provider's
        // order. Groups "A", "A", "B", "A" therefore give three headings, so a provider has to
        // keep a group's options together.
        if (group != option.group) {
            group = option.group;
            ImGui::Spacing();
            mod_textf(vec(theme->accent), "%s",
                               option.group[0] ? option.group : launcher_i18n_text("Configuration"));
            ImGui::Separator();
        }
        draw_mod_feature_option(model, &f, &option);
    }
}

// A mod that feeds live camera input changes what the right stick and keys do, so the player is
// pointed at the bindings while it is on and told where they appear while it is off.
void camera_note(LauncherModel *model, const TalvikLauncherCModFeature &f, const LauncherTheme *theme)
{
    if (!f.camera_controls) return;
    ImGui::Separator();
    ImGui::Spacing();
    mod_textf(vec(theme->accent), "%s", launcher_i18n_text("3D camera controls"));
    if (f.enabled) {
        mod_textf_wrapped("%s", launcher_i18n_text("This mod adds live camera input. Review the current right-stick "
                                                   "and keyboard bindings before playing."));
        if (ImGui::Button(launcher_i18n_text("Review Camera Bindings"))) launcher_model_open_config(model, 0);
    } else {
        mod_textf_wrapped("%s", launcher_i18n_text("Enable this feature to expose its camera bindings on the "
                                                   "Controller page."));
    }
    ImGui::Spacing();
}

void feature_detail(LauncherModel *model, const FeatureList &list, const LauncherTheme *theme)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    TalvikLauncherCModFeature f{};
    // The feature is fetched by the selected index rather than taken from the rows, because a
    // search may have filtered it out. It also picks up a row clicked earlier in this frame; the
    // count comes first so that an empty list asks for nothing.
    if (list.listed == 0 || !p->feature_get(p->context, model->mods.mod_selected_feature, &f) ||
        !launcher_mod_feature_listed(p, &f)) {
        mod_textf(vec(theme->text_muted), "%s",
                           launcher_i18n_text("Install or select a feature to configure it."));
        return;
    }
    const ImVec4 muted = vec(theme->text_muted);
    mod_textf(vec(theme->link), "%s", f.name);
    quick_toggle(model, f);
    if (experimental_or_developer(f)) {
        ImGui::SameLine();
        mod_textf(channel_colour(f, theme), "%s", long_label(f));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        mod_textf(muted, "%s", f.group);
    }
    mod_textf(muted, "%s %s%s%s", launcher_i18n_text("From"), package_label(f),
                       f.package_version[0] ? " " : "", f.package_version);
    draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, theme);
    draw_mod_source(f.source_name, f.source_url, theme);
    if (experimental_or_developer(f)) {
        ImGui::PushStyleColor(ImGuiCol_Text, channel_colour(f, theme));
        mod_textf_wrapped("%s", explanation(f));
        ImGui::PopStyleColor();
        ImGui::Spacing();
    }
    if (f.description[0]) mod_textf_wrapped("%s", f.description);
    ImGui::Spacing();
    camera_note(model, f, theme);
    draw_mod_resource_files(model, &f, theme);
    if (f.diagnostic[0]) {
        ImGui::Spacing();
        // The same text is a warning only when the feature is flagged as having a diagnostic;
        // otherwise it is shown as a muted note.
        ImGui::PushStyleColor(ImGuiCol_Text, f.has_diagnostic ? vec(theme->warn) : muted);
        mod_textf_wrapped("%s", f.diagnostic);
        ImGui::PopStyleColor();
    }
    diagnostics(model, f, theme);
    configuration(model, f, theme);
}

} // namespace

// Orders by group, name, package and id. Group must come first because feature_list builds its
// headers from neighbouring rows. The comparison is by bytes, so an empty group leads and "Zoom"
// precedes "audio"; fully equal features give false, as the sort requires.
bool mod_feature_less(const TalvikLauncherCModFeature &a, const TalvikLauncherCModFeature &b)
{
    if (int c = std::strcmp(a.group, b.group)) return c < 0;
    if (int c = std::strcmp(a.name, b.name)) return c < 0;
    if (int c = std::strcmp(a.package_id, b.package_id)) return c < 0;
    return std::strcmp(a.id, b.id) < 0;
}

void draw_mod_features(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme || !feature_slots(model->options.mod_provider)) return;
    // Drawn before the list is built, so a new search text or "Disable all" already shows in this
    // frame's rows.
    top_row(model, theme);
    const FeatureList list = build_list(model);
    imgui_compat::begin_child("##mod_feature_list", ImVec2(kListWidth, 0.0f), true);
    feature_list(model, list, theme);
    // ImGui wants EndChild after each child window, even one that is clipped or collapsed, so it
    // does not depend on a result of the begin call.
    ImGui::EndChild();
    ImGui::SameLine();
    // Zero sizes let the details pane take the width and height that the fixed-width list leaves.
    imgui_compat::begin_child("##mod_feature_detail", ImVec2(0.0f, 0.0f), true);
    feature_detail(model, list, theme);
    ImGui::EndChild();
}
