// The files a mod feature asks the player for (picking one, walking the missing required ones after
// the feature was switched on, and the Files section of the Features page) and the quick-mods list.
// The launcher never opens these files: it hands the picked path to the provider, which checks it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_text.h"
#include "launcher/launcher_artwork.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_mod_pages.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_pages.h"
#include "launcher/launcher_pick.h"
#include "launcher/launcher_widgets.h"
#include "ui/imgui_compat.h"

namespace {

// Turns a player's pick into a path stored by the mod provider. The Files section and the walk
// over missing required files both enter pick_mod_feature_resource, which hands ui_pick a request
// whose callback stores the path, reports the outcome and then calls the caller's own callback;
// the walk uses that to ask for its next file. Success and failure texts share
// model->mods.mod_error, so a later message replaces an earlier one. The provider's slots are
// tested before a list is drawn or walked, and the row code then calls them unguarded.
constexpr const char kTexturePack[] = "HD texture pack";
const ImVec4 kTexturePackReady(0.25f, 0.80f, 0.35f, 1.0f);

ImVec4 vec(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

void set_status(LauncherModel *model, const char *text)
{
    psx_copy_text(model->mods.mod_error, sizeof model->mods.mod_error, text);
}

// The status with the resource's label in it; the label is data, never a format.
void set_status_with_label(LauncherModel *model, const char *format, const char *label)
{
    char text[256];
    // The translated text is itself the printf format, so a translation must keep the single %s.
    // The result is cut at 255 bytes when the label is long.
    std::snprintf(text, sizeof text, launcher_i18n_text(format), label);
    set_status(model, text);
}

bool resource_slots(const TalvikLauncherCModProvider *p)
{
    return p && p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path;
}

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Returns a pointer into path, not a copy. Both separators count, so "packs\hd/base" gives "base",
// and a path without a separator comes back whole.
const char *last_component(const char *path)
{
    const char *name = path;
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

ImVec4 state_colour(const TalvikLauncherCModResource &r, const LauncherTheme *theme)
{
    // ready settles the colour first. Only then is the provider's status compared, by its English
    // prefix, so a status worded otherwise falls through to the last rule.
    if (r.ready) return std::strcmp(r.file_description, kTexturePack) == 0 ? kTexturePackReady : vec(theme->link);
    if (starts_with(r.status, "Not installed") || starts_with(r.status, "No texture pack installed"))
        return vec(theme->text_muted);
    // An optional resource that has a path but is not ready still warns, while an optional one
    // without a path stays muted.
    return r.required || r.path[0] ? vec(theme->warn) : vec(theme->text_muted);
}

const char *pick_label(const TalvikLauncherCModResource &r)
{
    if (std::strcmp(r.file_description, kTexturePack) == 0) return launcher_i18n_text("Select Texture Pack Folder");
    if (mod_resource_is_folder(&r)) return launcher_i18n_text(r.path[0] ? "Change folder" : "Select folder");
    return launcher_i18n_text(r.path[0] ? "Change file" : "Select file");
}

void clear_selection(LauncherModel *model, const TalvikLauncherCModFeature &f, const TalvikLauncherCModResource &r)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    // Clearing is a store of the empty path, which the provider can refuse like any other. The
    // slot is not tested here because the row is drawn only after resource_slots passed.
    if (p->feature_resource_set_path(p->context, f.package_id, f.id, r.id, ""))
        set_status_with_label(model, "%s selection cleared. Changes apply on PLAY.", r.label);
    else
        mod_note_error(model);
}

void open_folder(LauncherModel *model, const TalvikLauncherCModResource &r)
{
    std::string url, error;
    if (!launcher_directory_url(r.path, url, error)) {
        if (!error.empty()) set_status_with_label(model, "Could not open folder: %s", error.c_str());
        return;
    }
    if (launcher_open_folder(r.path, error)) {
        set_status_with_label(model, "%s opened.", r.label);
        return;
    }
    set_status_with_label(model, "Could not open folder: %s",
                          error.empty() ? launcher_i18n_text("The system folder opener failed.") : error.c_str());
}

void resource_row(LauncherModel *model, const TalvikLauncherCModFeature &f, const TalvikLauncherCModResource &r,
                  const LauncherTheme *theme)
{
    // The rows repeat the same button labels, so the resource id keeps their ImGui IDs apart.
    ImGui::PushID(r.id);
    if (r.required) ImGui::TextUnformatted(r.label);
    else mod_textf(ImGui::GetStyleColorVec4(ImGuiCol_Text), "%s %s", r.label, launcher_i18n_text("(optional)"));
    if (r.description[0]) mod_textf_wrapped("%s", r.description);
    ImGui::PushStyleColor(ImGuiCol_Text, state_colour(r, theme));
    mod_textf_wrapped("%s", r.status[0] ? r.status : launcher_i18n_text("Not selected"));
    ImGui::PopStyleColor();
    if (r.path[0]) {
        mod_textf(vec(theme->text_muted), "%s", last_component(r.path));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
    }
    if (ImGui::Button(pick_label(r))) pick_mod_feature_resource(model, f.package_id, f.id, &r, nullptr);
    if (!r.required && r.path[0]) {
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Clear selection"))) clear_selection(model, f, r);
    }
    if (mod_resource_is_folder(&r) && r.path[0]) {
        ImGui::SameLine();
        if (ImGui::Button(launcher_i18n_text("Open folder"))) open_folder(model, r);
    }
    ImGui::Spacing();
    ImGui::PopID();
}

// One step of the walk through a feature's missing required files, from index on.
void walk_missing(LauncherModel *model, const std::string &package_id, const std::string &feature_id, int index)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (!resource_slots(p)) return;
    const int count = p->feature_resource_count(p->context, package_id.c_str(), feature_id.c_str());
    for (int i = std::max(index, 0); i < count; ++i) {
        TalvikLauncherCModResource r{};
        if (!p->feature_resource_get(p->context, package_id.c_str(), feature_id.c_str(), i, &r)) continue;
        if (!r.required || r.path[0]) continue;
        const std::string label = r.label;
        // With four resources of which 1 and 3 are required and have no path, a walk from 0 asks
        // for 1, resumes at 2 after the store, asks for 3, resumes at 4 and ends.
        pick_mod_feature_resource(model, package_id.c_str(), feature_id.c_str(), &r,
                                  [model, package_id, feature_id, i, label](const char *path, bool applied) {
                                      // A stored path moves the walk on to the next index, a null
                                      // path (cancelled) leaves a reminder, and a refused path
                                      // ends the walk with the error the pick has already noted.
                                      if (applied) walk_missing(model, package_id, feature_id, i + 1);
                                      else if (!path)
                                          set_status_with_label(
                                              model, "%s not selected. Select it under Files before PLAY.",
                                              label.c_str());
                                  });
        // The loop is left here because the callback continues it; going on would request a second
        // picker while the first is still pending.
        return;
    }
}

void quick_row(LauncherModel *model, const TalvikLauncherCModFeature &f)
{
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    bool flip = ImGui::Checkbox("##enabled", &on);
    bool hovered = ImGui::IsItemHovered();
    ImGui::SameLine();
    mod_textf_wrapped("%s", f.name);
    if (ImGui::IsItemClicked()) flip = true;
    hovered = hovered || ImGui::IsItemHovered();
    // The new state is derived from the record rather than from on, because a click on the name
    // flips the feature without changing on.
    if (flip) change_mod_feature(model, &f, f.enabled == 0);
    if (hovered && f.has_diagnostic) ImGui::SetTooltip("%s", f.diagnostic);
    else if (hovered && model->mods.mod_error[0]) ImGui::SetTooltip("%s", model->mods.mod_error);
    ImGui::PopID();
    ImGui::PopID();
}

} // namespace

std::vector<std::string> mod_resource_patterns(const char *file_patterns)
{
    std::vector<std::string> patterns;
    if (!file_patterns) return patterns;
    std::string piece;
    for (const char *c = file_patterns;; ++c) {
        // The terminator is handled like a comma so that the last piece is stored too:
        // "*.bin,,*.cue" stores "*.bin", skips the empty piece, and stores "*.cue" at the end of
        // the string.
        if (*c == ',' || *c == '\0') {
            if (!piece.empty()) patterns.push_back(piece);
            piece.clear();
            if (*c == '\0') break;
        } else {
            piece += *c;
        }
    }
    return patterns;
}

bool mod_resource_is_folder(const TalvikLauncherCModResource *resource)
{
    return resource && (std::strcmp(resource->format, "directory") == 0 || std::strcmp(resource->format, "folder") == 0);
}

void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const TalvikLauncherCModResource *resource, ModResourcePicked done)
{
    // With a missing argument or slot the function returns without calling done, so a caller
    // cannot count on being called back.
    if (!model || !package_id || !feature_id || !resource) return;
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (!p || !p->feature_resource_set_path) return;
    PickRequest request;
    request.mode = mod_resource_is_folder(resource) ? 2 : 0;
    request.title = resource->label;
    if (request.mode == 0) {
        request.patterns = mod_resource_patterns(resource->file_patterns);
        request.filter_label = resource->file_description;
    }
    // The callback may run after the resource record and the id strings are gone, so it owns
    // copies of them. model and p are kept as plain pointers and must outlive the pick.
    request.done = [model, p, package = std::string(package_id), feature = std::string(feature_id),
                    id = std::string(resource->id), label = std::string(resource->label),
                    done = std::move(done)](const char *path) {
        bool applied = false;
        if (path) {
            applied = p->feature_resource_set_path(p->context, package.c_str(), feature.c_str(), id.c_str(), path) != 0;
            if (applied) set_status_with_label(model, "%s verified. Changes apply on PLAY.", label.c_str());
            else mod_note_error(model);
        }
        // done comes after the status is set, so a message it writes replaces the one above, and
        // it may ask for the next file.
        if (done) done(path, applied);
    };
    ui_pick(model, std::move(request));
}

void prompt_missing_mod_resources(LauncherModel *model, const char *package_id, const char *feature_id,
                                  int first_index)
{
    // The null tests come before walk_missing, whose parameters build std::string objects, and
    // those must not be made from a null pointer.
    if (!model || !package_id || !feature_id) return;
    walk_missing(model, package_id, feature_id, first_index);
}

void draw_mod_resource_files(LauncherModel *model, const TalvikLauncherCModFeature *feature,
                             const LauncherTheme *theme)
{
    if (!model || !feature || !theme) return;
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (!resource_slots(p)) return;
    const int count = p->feature_resource_count(p->context, feature->package_id, feature->id);
    if (count <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    mod_textf(vec(theme->accent), "%s", launcher_i18n_text("Files"));
    for (int i = 0; i < count; ++i) {
        TalvikLauncherCModResource r{};
        if (p->feature_resource_get(p->context, feature->package_id, feature->id, i, &r))
            resource_row(model, *feature, r, theme);
    }
}

void draw_quick_mods(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    eyebrow_tracked(launcher_i18n_text("Quick Mods"));
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    // The rows are copies of the records, so a toggle made while drawing cannot shift the list
    // that is being iterated.
    std::vector<TalvikLauncherCModFeature> rows;
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        TalvikLauncherCModFeature f{};
        if (p->feature_get(p->context, i, &f) && f.quick && launcher_mod_feature_listed(p, &f) &&
            !mod_builtin_package(f.package_id))
            rows.push_back(f);
    }
    std::stable_sort(rows.begin(), rows.end(), mod_feature_less);
    // The lock is read once, so BeginDisabled and EndDisabled stay paired even if a row changes
    // the model. Disabled items report neither clicks nor hovering, which blocks the clickable
    // names as well as the boxes.
    const bool locked = !launcher_model_can_open_mods(model);
    if (locked) ImGui::BeginDisabled();
    imgui_compat::begin_child("##quick_mod_list", ImVec2(0.0f, 0.0f), false);
    for (const TalvikLauncherCModFeature &f : rows) quick_row(model, f);
    ImGui::EndChild();
    if (locked) ImGui::EndDisabled();
}
