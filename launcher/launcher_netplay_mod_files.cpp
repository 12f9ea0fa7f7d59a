// The lobby's mod files: the plan's features matched to the provider's resources on this machine.
#include "launcher/launcher_netplay_mod_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_builtin_picker.h"
#include "launcher/launcher_mod_pages.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/launcher_pick.h"
#include "launcher/talvik_lobby_records.h"
#include "ui/imgui_compat.h"

namespace {

// Works out which files the lobby's mod plan still needs on this machine and asks the player for
// them. Each call of draw_lobby_mod_files_popup rebuilds the list from the plan and the mod
// provider, turns it into a key and compares that with the key last seen to decide whether to
// open. The two statics carry the seen key and the open state from frame to frame. Separately,
// lobby_files_labels turns a text of package and feature ids into readable labels, and
// lobby_pick_game_rom starts the game-image picker.
constexpr float kWrap = 520.0f;
const char *const kPopup = "Mod files needed";

std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

// The non-empty pieces of text between separators.
std::vector<std::string> pieces(const char *text, char separator)
{
    std::vector<std::string> out;
    std::string piece;
    // The loop also handles the terminator, which flushes the last piece before the break. "a,,b"
    // gives a and b; null or empty text gives nothing.
    for (const char *c = text ? text : ""; ; ++c) {
        if (*c == separator || *c == '\0') {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            if (*c == '\0') break;
        } else {
            piece += *c;
        }
    }
    return out;
}

// Must hold before resources_of is called, since that function uses the provider and both slots
// without testing them.
bool resource_slots(const TalvikLauncherCModProvider *mods)
{
    return mods && mods->feature_resource_count && mods->feature_resource_get;
}

// The feature's resources with every text terminated within its buffer.
std::vector<TalvikLauncherCModResource> resources_of(const TalvikLauncherCModProvider *mods, const char *package_id,
                                                     const char *feature_id)
{
    std::vector<TalvikLauncherCModResource> out;
    const int count = mods->feature_resource_count(mods->context, package_id, feature_id);
    for (int i = 0; i < count; ++i) {
        TalvikLauncherCModResource r{};
        if (mods->feature_resource_get(mods->context, package_id, feature_id, i, &r) == 0) continue;
        r.id[sizeof r.id - 1] = '\0';
        r.label[sizeof r.label - 1] = '\0';
        r.description[sizeof r.description - 1] = '\0';
        r.path[sizeof r.path - 1] = '\0';
        r.status[sizeof r.status - 1] = '\0';
        out.push_back(r);
    }
    return out;
}

void add_once(std::vector<std::string> &labels, const std::string &label)
{
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
}

void missing_file_row(LauncherModel *model, const LauncherTheme *theme, const LobbyMissingFile &file)
{
    const TalvikLauncherCModResource &r = file.resource;
    // Rows share the same button texts, so each needs its own ImGui id scope, built from package,
    // feature and resource ids.
    const std::string scope = file.package_id + "/" + file.feature_id + "/" + r.id;
    ImGui::PushID(scope.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(r.label);
    ImGui::SameLine();
    char name[160];
    std::snprintf(name, sizeof name, "(%s)", file.package_name.c_str());
    np_text(theme->text_muted, name);
    if (r.description[0]) np_wrapped(theme->text_muted, r.description, kWrap);
    np_wrapped(theme->warn, r.status[0] ? r.status : np_tr("Not selected"), kWrap);
    if (ImGui::Button(np_tr(r.path[0] ? "Change file" : "Select file")))
        pick_mod_feature_resource(model, file.package_id.c_str(), file.feature_id.c_str(), &r, nullptr);
    ImGui::PopID();
}

} // namespace

std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel *model,
                                                        const TalvikLauncherCNetplayCallbacks *np)
{
    std::vector<LobbyMissingFile> out;
    if (!model || !np || !np->mod_plan_count || !np->mod_plan_get) return out;
    const TalvikLauncherCModProvider *mods = model->options.mod_provider;
    if (!resource_slots(mods)) return out;
    const int count = np->mod_plan_count(np->context);
    for (int i = 0; i < count; ++i) {
        LobbyModPlanEntry entry{};
        // A plan entry that cannot be read, or whose mod is not installed, adds no rows.
        if (np->mod_plan_get(np->context, i, &entry) == 0 || !entry.installed) continue;
        entry.package_id[sizeof entry.package_id - 1] = '\0';
        entry.name[sizeof entry.name - 1] = '\0';
        entry.files_needed[sizeof entry.files_needed - 1] = '\0';
        for (const std::string &feature : pieces(entry.files_needed, ',')) {
            for (const TalvikLauncherCModResource &r : resources_of(mods, entry.package_id, feature.c_str())) {
                if (!r.required || r.ready) continue;
                // Duplicates are judged by label, not id: if two mods both need a file labelled
                // "Disc 1", only the first in plan order gets a row. Should that one become ready
                // while the other is not, the other is listed on the next call.
                const bool listed = std::any_of(out.begin(), out.end(), [&r](const LobbyMissingFile &f) {
                    return std::strcmp(f.resource.label, r.label) == 0;
                });
                if (!listed) out.push_back({entry.package_id, feature, entry.name, r});
            }
        }
    }
    return out;
}

// Covers ids and order but not status or path, so a changed status text alone does not count as a
// new list. An empty list gives an empty key.
std::string lobby_missing_files_key(const std::vector<LobbyMissingFile> &files)
{
    std::string key;
    for (const LobbyMissingFile &f : files) key += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
    return key;
}

bool lobby_mod_files_open(void) { return s_lobby_files_open; }

void lobby_mod_files_later(void) { s_lobby_files_open = false; }

void draw_lobby_mod_files_popup(LauncherModel *model, const LauncherTheme *theme,
                                const TalvikLauncherCNetplayCallbacks *np, bool host)
{
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(model, np);
    const std::string key = lobby_missing_files_key(files);
    if (key != s_lobby_files_seen) {
        // Growth is measured by key length: going from "a/b/c;" to "a/b/c;a/b/d;" (6 to 12
        // characters) opens the dialog, while picking a file shortens the key and does not. The
        // seen key is updated on shrinking too, so a file that goes missing again reopens it.
        if (key.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;
        s_lobby_files_seen = key;
    }
    if (files.empty()) s_lobby_files_open = false;
    // While the picker is open the popup is held back, but the flag stays set, so it opens once
    // the picker has closed.
    if (s_lobby_files_open && !g_picker.open && !ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
    // ImGui clears the flag when the title bar's close button is clicked, which has the same
    // effect as "Later".
    if (!ImGui::BeginPopupModal(kPopup, &s_lobby_files_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!s_lobby_files_open) {
        ImGui::CloseCurrentPopup();
        // A successful BeginPopupModal has to be paired with EndPopup on this early exit as well.
        ImGui::EndPopup();
        return;
    }
    np_wrapped(theme->text,
               np_tr(host ? "Mods enabled for this lobby use files from your own copy of other games. Select them "
                            "before you start the match."
                          : "The host enabled mods that use files from your own copy of other games. Select them so "
                            "the match can start."),
               kWrap);
    ImGui::Spacing();
    for (const LobbyMissingFile &file : files) missing_file_row(model, theme, file);
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button(np_tr("Later"), ImVec2(120.0f, 0.0f))) {
        lobby_mod_files_later();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

std::string lobby_files_labels(const LauncherModel *model, const char *text)
{
    std::vector<std::string> labels;
    const TalvikLauncherCModProvider *mods = model ? model->options.mod_provider : nullptr;
    for (const std::string &piece : pieces(text, ';')) {
        const std::size_t slash = piece.find('/');
        // A piece without a slash is dropped. Otherwise the first slash splits it, so "a/b/c"
        // means package "a" and feature "b/c".
        if (slash == std::string::npos) continue;
        const std::string package = piece.substr(0, slash);
        const std::string feature = piece.substr(slash + 1);
        std::vector<std::string> own;
        // Required resources are listed whether or not they are ready here, so this machine's own
        // files do not alter the result. If none are found, the feature id itself serves as the
        // label.
        if (resource_slots(mods))
            for (const TalvikLauncherCModResource &r : resources_of(mods, package.c_str(), feature.c_str()))
                if (r.required) own.push_back(r.label);
        if (own.empty()) own.push_back(feature);
        for (const std::string &label : own) add_once(labels, label);
    }
    std::string out;
    for (const std::string &label : labels) out += (out.empty() ? "" : ", ") + label;
    return out;
}

void lobby_pick_game_rom(LauncherModel *model)
{
    char title[64];
    const char *noun = model->media.media_noun && *model->media.media_noun ? model->media.media_noun : "ROM";
    // The translated text is used as the format, so a translation must keep exactly one %s. Titles
    // over 63 characters are cut.
    std::snprintf(title, sizeof title, np_tr("Select %s"), noun);
    // Patterns, count and label are passed on together or not at all, so a positive count does not
    // go with a null pattern list.
    const bool own = model->media.image_pick_count > 0 && model->media.image_pick_patterns;
    request_rom_picker(model, title, own ? model->media.image_pick_patterns : nullptr,
                       own ? model->media.image_pick_count : 0, own ? model->media.image_pick_label : nullptr, false);
}
