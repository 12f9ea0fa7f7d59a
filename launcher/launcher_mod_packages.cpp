// The mods view's "Installed packages" page and the pieces both mod pages share: the search rule,
// the author line, mod-supplied links, the install button and the built-in package list.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/psx_text.h"
#include "launcher/launcher_artwork.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_mod_commit.h"
#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_mod_pages.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_pages.h"
#include "ui/imgui_compat.h"

namespace {

// Ids that package_listed keeps off the packages page. They are compared exactly, including case.
constexpr const char *kBuiltinPackages[] = {
    "psx.enhancement.crt-filter",    "psx.enhancement.image-filtering", "psx.enhancement.internal-resolution",
    "psx.enhancement.pgxp",          "psx.enhancement.enhanced-audio",  "psx.feature.rewind",
    "psx.runtime.settings",
};
// Used with the label below when the provider names no extension or filter label of its own.
constexpr const char kDefaultExtension[] = ".zidovi";
constexpr const char kDefaultFilterLabel[] = "Quillfern mod package (.zidovi)";
// Serves as both title and popup id, so OpenPopup and BeginPopupModal must be given the same text.
constexpr const char kRemoveModal[] = "Remove mod package?";
constexpr float kListWidth = 300.0f;
constexpr float kSearchWidth = 300.0f;
constexpr float kRowHeight = 52.0f;
constexpr float kVersionComboWidth = 170.0f;
constexpr float kModalButtonWidth = 110.0f;
constexpr float kChoiceX = 260.0f;
constexpr float kChoiceWidth = 230.0f;
constexpr float kTooltipWrap = 420.0f;

ImVec4 vec(const DazColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Success messages and errors share this one field, so a new message replaces the previous one.
void set_status(LauncherModel *model, const char *text)
{
    psx_copy_text(model->mods.mod_error, sizeof model->mods.mod_error, text);
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through untouched whatever
// the locale.
void lower_ascii(std::string &text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The prefix must be given in lower case, as only the text is folded. A text shorter than the
// prefix fails at its terminating zero, so nothing beyond it is read.
bool has_prefix_ci(const char *text, const char *prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}

// All five calls are required. When they are present, the page leaves out the package-level
// switch, options and enabled marks.
bool provider_has_features(const TalvikLauncherCModProvider *p)
{
    return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable && p->feature_set_option;
}

bool package_listed(const TalvikLauncherCModProvider *p, const TalvikLauncherCModPackage &package)
{
    return launcher_mod_package_listed(p, package.id) && !mod_builtin_package(package.id);
}

// Handed to the file picker by draw_mod_install_button and called with the chosen path. A missing
// install call is reported like a failed one.
void install_picked(LauncherModel *model, const char *path)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (p && p->install && p->install(p->context, path))
        set_status(model, launcher_i18n_text("Package installed. Changes apply when you press PLAY."));
    else
        mod_note_error(model);
}

void top_row(LauncherModel *model, const LauncherTheme *theme)
{
    draw_mod_install_button(model);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kSearchWidth);
    ImGui::InputTextWithHint("##mod_search", launcher_i18n_text("Search mods and options..."),
                             model->mods.mod_search, sizeof model->mods.mod_search);
    if (model->mods.mod_error[0]) {
        ImGui::SameLine();
        mod_textf(vec(theme->warn), "%s", model->mods.mod_error);
    }
}

// The selection is the provider's index, not the row number, so filtering the rows does not shift
// it.
void package_list(LauncherModel *model, const LauncherTheme *theme, bool features)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    const int count = p->package_count(p->context);
    int first_listed = -1;
    bool selection_listed = false;
    int shown = 0;
    for (int i = 0; i < count; ++i) {
        TalvikLauncherCModPackage package{};
        if (!p->package_get(p->context, i, &package) || !package_listed(p, package)) continue;
        // Both selection checks run before the search filter, so typing a search never moves the
        // selection. With packages 1 and 2 listed, 2 selected and a search that matches only 1,
        // the detail pane still shows 2.
        if (first_listed < 0) first_listed = i;
        if (i == model->mods.mod_selected_package) selection_listed = true;
        if (!mod_text_matches(model->mods.mod_search, &package)) continue;
        ++shown;
        char label[196];
        if (features)
            std::snprintf(label, sizeof label, "%s\n%s", package.name, package.version);
        else
            std::snprintf(label, sizeof label, "%s\n%s  %s", package.name, package.version,
                          package.enabled ? "[enabled]" : "[disabled]");
        // The index keeps rows with identical names and versions apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(label, i == model->mods.mod_selected_package, 0, ImVec2(0.0f, kRowHeight)))
            model->mods.mod_selected_package = i;
        ImGui::PopID();
    }
    if (shown == 0) mod_textf(vec(theme->text_muted), "%s", launcher_i18n_text("No matching packages."));
    // Repairs a selection that points at a hidden or vanished package. If index 0 is built in and
    // 1 is the first listed, a selection of 0 becomes 1. With nothing listed it is left alone, and
    // package_detail shows its hint instead.
    if (!selection_listed && first_listed >= 0) model->mods.mod_selected_package = first_listed;
}

void version_combo(LauncherModel *model, const TalvikLauncherCModPackage &package)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (!p->version_count || !p->version_get || !p->select) return;
    const int count = p->version_count(p->context, package.id);
    // A single version leaves nothing to choose, so the combo is not drawn.
    if (count <= 1) return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kVersionComboWidth);
    if (ImGui::BeginCombo("##mod_version", package.version)) {
        for (int i = 0; i < count; ++i) {
            TalvikLauncherCModVersion version{};
            if (!p->version_get(p->context, package.id, i, &version)) continue;
            ImGui::PushID(i);
            // The provider's select runs only on a click, because && skips it otherwise. The mark
            // and preview follow the provider's answer on a later draw, so a refused version does
            // not look selected.
            if (ImGui::Selectable(version.version, version.selected != 0) &&
                !p->select(p->context, package.id, version.version))
                mod_note_error(model);
            if (version.selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Select an installed version (rollback)"));
}

void remove_button(LauncherModel *model, const TalvikLauncherCModPackage &package)
{
    if (!package.removable) return;
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Remove"))) ImGui::OpenPopup(kRemoveModal);
    // The button only opens the popup; this call draws it on every frame while it is open and
    // returns false otherwise. EndPopup must be reached whenever it returns true.
    if (!ImGui::BeginPopupModal(kRemoveModal, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    mod_textf(ImGui::GetStyleColorVec4(ImGuiCol_Text), "Remove %s %s from this installation?", package.name, package.version);
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(kModalButtonWidth, 0.0f))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Remove"), ImVec2(kModalButtonWidth, 0.0f))) {
        const TalvikLauncherCModProvider *p = model->options.mod_provider;
        if (p->remove && p->remove(p->context, package.id, package.version)) {
            // Steps to the neighbour before, so 3 becomes 2, while 0 stays 0. If that index is not
            // a listed package, package_list picks the first listed one on its next run.
            if (model->mods.mod_selected_package > 0) --model->mods.mod_selected_package;
        } else {
            mod_note_error(model);
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The whole address a link stands for, so that the player sees where it leads before clicking.
void address_tooltip(const char *url)
{
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(url);
    ImGui::EndTooltip();
}

const char *choice_text(const TalvikLauncherCModChoice &c) { return c.label[0] ? c.label : c.value; }

bool package_choice(const TalvikLauncherCModProvider *p, const TalvikLauncherCModPackage &package,
                    const TalvikLauncherCModOption &option, char *value_out)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(option.label);
    ImGui::SameLine(kChoiceX);
    // Without choice_get the list is empty and the combo just shows the stored value.
    const int count = p->choice_get ? option.choice_count : 0;
    TalvikLauncherCModChoice current{};
    const char *preview = option.value;
    for (int i = 0; i < count; ++i) {
        if (p->choice_get(p->context, package.id, option.key, i, &current) &&
            std::strcmp(current.value, option.value) == 0) {
            // The preview may point into current, which is why current is declared outside the
            // loop and the search stops at the match.
            preview = choice_text(current);
            break;
        }
    }
    bool changed = false;
    ImGui::SetNextItemWidth(kChoiceWidth);
    if (ImGui::BeginCombo("##choice", preview)) {
        for (int i = 0; i < count; ++i) {
            TalvikLauncherCModChoice choice{};
            if (!p->choice_get(p->context, package.id, option.key, i, &choice)) continue;
            const bool selected = std::strcmp(choice.value, option.value) == 0;
            // Choices may share a label, so the index supplies the distinct id.
            ImGui::PushID(i);
            if (ImGui::Selectable(choice_text(choice), selected)) {
                psx_copy_text(value_out, TALVIK_MOD_VALUE_CAP, choice.value);
                changed = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

void package_option_row(LauncherModel *model, const TalvikLauncherCModPackage &package,
                        const TalvikLauncherCModOption &option)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    // Separates the fixed widget ids of the rows; the text and integer fields also find their edit
    // state through it.
    ImGui::PushID(option.key);
    char value[TALVIK_MOD_VALUE_CAP];
    psx_copy_text(value, sizeof value, option.value);
    bool changed = false;
    switch (option.type) {
    case TALVIK_MOD_OPTION_BOOL: {
        bool on = std::strcmp(option.value, "true") == 0;
        if (ImGui::Checkbox(option.label, &on)) {
            psx_copy_text(value, sizeof value, on ? "true" : "false");
            changed = true;
        }
        break;
    }
    case TALVIK_MOD_OPTION_CHOICE: changed = package_choice(p, package, option, value); break;
    case TALVIK_MOD_OPTION_TEXT: changed = draw_mod_text_option(&option, value); break;
    // Integer options and any unknown type end up here.
    default: changed = draw_mod_integer_option(&option, value); break;
    }
    if (option.description[0] && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(kTooltipWrap);
        ImGui::TextUnformatted(option.description);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::PopID();
    if (!changed) return;
    // The provider is asked only after a real change, and a missing setter counts as a refusal.
    // The BIOS status is refreshed in either case.
    if (!p->set_option || !p->set_option(p->context, package.id, option.key, value)) mod_note_error(model);
    mod_refresh_bios_after_change(model);
}

// The search sees an option as a package named by its label and described by its text and group.
bool option_matches(const char *query, const TalvikLauncherCModPackage &package, const TalvikLauncherCModOption &o)
{
    if (!query[0]) return true;
    // The copy keeps the package's id and author, so searching for the author still finds all of
    // its options. The package's own name is replaced by the label and no longer matches by
    // itself.
    TalvikLauncherCModPackage probe = package;
    psx_copy_text(probe.name, sizeof probe.name, o.label);
    psx_copy_text(probe.description, sizeof probe.description, (std::string(o.description) + " " + o.group).c_str());
    return mod_text_matches(query, &probe);
}

void package_options(LauncherModel *model, const TalvikLauncherCModPackage &package, const LauncherTheme *theme)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    if (!p->option_get) return;
    std::string group;
    for (u32 i = 0; i < package.option_count; ++i) {
        TalvikLauncherCModOption option{};
        if (!p->option_get(p->context, package.id, static_cast<int>(i), &option)) continue;
        if (!option_matches(model->mods.mod_search, package, option)) continue;
        // A heading is drawn when the group differs from the previous visible option's, so options
        // must arrive ordered by group: A, A, B, A would print A twice. Comparing after the search
        // filter means a group without matches gets no heading.
        if (group != option.group) {
            group = option.group;
            ImGui::Spacing();
            mod_textf(vec(theme->accent), "%s", option.group[0] ? option.group : launcher_i18n_text("General"));
            ImGui::Separator();
        }
        package_option_row(model, package, option);
    }
}

void package_detail(LauncherModel *model, const LauncherTheme *theme, bool features)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    TalvikLauncherCModPackage package{};
    // The package is fetched afresh on each draw, so changes made through the provider show up
    // without a cache to update. Checking the listing again keeps a built-in or hidden package
    // from being shown through a stale index.
    if (!p->package_get(p->context, model->mods.mod_selected_package, &package) || !package_listed(p, package)) {
        mod_textf(vec(theme->text_muted), "%s",
                           launcher_i18n_text("Install or select a package to configure it."));
        return;
    }
    mod_textf(vec(theme->link), "%s", package.name);
    ImGui::SameLine();
    mod_textf(vec(theme->text_muted), "%s", package.version);
    draw_linkified_mod_author(package.author, package.author_links, package.author_link_count, theme);
    if (package.description[0]) mod_textf_wrapped("%s", package.description);
    draw_mod_source(package.source_name, package.source_url, theme);
    if (package.license[0]) mod_textf(vec(theme->text_muted), "License: %s", package.license);
    ImGui::Spacing();
    if (!features) {
        // A local copy: after a refusal the next draw reads the provider's state again and the
        // tick reverts.
        bool on = package.enabled != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on)) {
            if (!p->enable || !p->enable(p->context, package.id, on ? 1 : 0)) mod_note_error(model);
            mod_refresh_bios_after_change(model);
        }
    }
    version_combo(model, package);
    remove_button(model, package);
    ImGui::Separator();
    if (!features) package_options(model, package, theme);
}

} // namespace

bool mod_builtin_package(const char *package_id)
{
    if (!package_id) return false;
    for (const char *builtin : kBuiltinPackages)
        if (std::strcmp(builtin, package_id) == 0) return true;
    return false;
}

bool mod_text_matches(const char *query, const TalvikLauncherCModPackage *package)
{
    // An empty query matches everything, even a null package; the null test matters only once
    // there is something to search for.
    if (!query || !query[0]) return true;
    if (!package) return false;
    // The spaces stop the end of one field from fusing with the start of the next. The query is
    // sought as one piece, so "pack hd" does not find "HD pack".
    std::string haystack = std::string(package->name) + " " + package->id + " " + package->author + " " +
                           package->description;
    std::string needle = query;
    lower_ascii(haystack);
    lower_ascii(needle);
    return haystack.find(needle) != std::string::npos;
}

// Decides whether a mod-supplied link can be clicked. Any other scheme, and a null address, is
// drawn as plain text by draw_mod_link.
bool mod_link_is_web(const char *url)
{
    return url && (has_prefix_ci(url, "http://") || has_prefix_ci(url, "https://"));
}

void draw_mod_link(const char *label, const char *url, const LauncherTheme *theme)
{
    if (!mod_link_is_web(url)) {
        mod_textf(vec(theme->text_muted), "%s", label);
        if (ImGui::IsItemHovered() && url && url[0]) address_tooltip(url);
        return;
    }
    mod_textf(vec(theme->link), "%s", label);
    if (!ImGui::IsItemHovered()) return;
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    // Plain text has no underline of its own, so one is drawn along the bottom edge of its
    // rectangle while the mouse is over it.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y), hi, ImGui::GetColorU32(vec(theme->link)));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    address_tooltip(url);
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return;
    // The opener knows the web schemes in lower case only; a scheme's case carries no meaning.
    std::string address = url;
    // Stops at the first colon, so only the scheme changes. The rest keeps its case, which can
    // matter in a path.
    for (size_t i = 0; i < address.size() && address[i] != ':'; ++i)
        address[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(address[i])));
    std::string error;
    launcher_open_link(address.c_str(), error);
}

void draw_linkified_mod_author(const char *author, const TalvikLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme *theme)
{
    if (!author || !author[0]) return;
    // Without usable links the whole author text is drawn in one muted piece.
    if (!links || link_count < 0) link_count = 0;
    // The cap keeps a provider's count from running past the link array.
    if (link_count > TALVIK_MOD_AUTHOR_LINKS) link_count = TALVIK_MOD_AUTHOR_LINKS;
    const ImVec4 muted = vec(theme->text_muted);
    mod_textf(muted, "%s", launcher_i18n_text("by: "));
    const std::string text = author;
    size_t p = 0;
    // Each pass draws the text up to the nearest link name, then the link. For "Oak and Elm" with
    // both names linked, it draws Oak, moves p to 3, draws " and ", then Elm at 8, and ends with p
    // at 11.
    while (p < text.size()) {
        size_t best_at = std::string::npos;
        int best = -1;
        for (int i = 0; i < link_count; ++i) {
            // An empty name would be found at p with length zero, so p would never advance and the
            // loop would not end.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t at = text.find(links[i].name, p);
            // npos is the largest size_t, so a name that is not found never wins. When two names
            // start at the same place, the earlier link is kept.
            if (at < best_at) {
                best_at = at;
                best = i;
            }
        }
        // Zero spacing joins the pieces so that they read as one line of text.
        ImGui::SameLine(0.0f, 0.0f);
        if (best < 0) {
            mod_textf(muted, "%s", text.c_str() + p);
            return;
        }
        if (best_at > p) {
            const std::string between = text.substr(p, best_at - p);
            mod_textf(muted, "%s", between.c_str());
            ImGui::SameLine(0.0f, 0.0f);
        }
        ImGui::PushID(best);
        draw_mod_link(links[best].name, links[best].url, theme);
        ImGui::PopID();
        p = best_at + std::strlen(links[best].name);
    }
}

void draw_mod_source(const char *source_name, const char *source_url, const LauncherTheme *theme)
{
    // A source name without an address draws nothing.
    if (!source_url || !source_url[0]) return;
    mod_textf(vec(theme->text_muted), "%s", launcher_i18n_text("Source: "));
    ImGui::SameLine(0.0f, 0.0f);
    draw_mod_link(source_name && source_name[0] ? source_name : launcher_i18n_text("Project page"), source_url,
                  theme);
}

// Reads the provider without a null test, so callers must make sure that the model has one, as
// draw_mod_packages does.
void draw_mod_install_button(LauncherModel *model)
{
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    const char *extension = p->package_extension && p->package_extension[0] ? p->package_extension : kDefaultExtension;
    const char *filter = p->package_filter_label && p->package_filter_label[0] ? p->package_filter_label
                                                                                : kDefaultFilterLabel;
    char label[96];
    std::snprintf(label, sizeof label, "%s %s", launcher_i18n_text("Install"), extension);
    if (!ImGui::Button(label)) return;
    // The extension includes its dot, so the default gives the pattern "*.zidovi".
    const std::string pattern = std::string("*") + extension;
    const char *patterns[] = {pattern.c_str()};
    ui_pick_file(model, launcher_i18n_text("Install Mod Package"), patterns, 1, filter, install_picked);
}

// Holds at most 1023 bytes and cuts longer text. Text from a package must go in as an argument to
// "%s", never as the format, since a percent sign in it would be taken as a conversion.
void mod_textf(const ImVec4 &colour, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void mod_textf_wrapped(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Position 0 wraps at the edge of the window's content area. The 1023-byte limit applies here
    // too, so a longer description is cut.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

void mod_refresh_bios_after_change(LauncherModel *model)
{
    // Refreshes only when the media uses a BIOS and at least one of the two verify settings is on.
    if (model->media.bios_applies && (model->game.bios_verify || model->game.bios_verify_with_rom))
        launcher_model_refresh_bios_status(model);
}

void draw_mod_packages(LauncherModel *model, const LauncherTheme *theme)
{
    if (!model || !theme) return;
    const TalvikLauncherCModProvider *p = model->options.mod_provider;
    // The helpers call these two without testing them, so the page needs both; other provider
    // calls are tested where they are used.
    if (!p || !p->package_count || !p->package_get) return;
    const bool features = provider_has_features(p);
    top_row(model, theme);
    imgui_compat::begin_child("##mod_list", ImVec2(kListWidth, 0.0f), true);
    // Runs before the detail pane because it may correct the selection that package_detail reads
    // in the same frame.
    package_list(model, theme, features);
    ImGui::EndChild();
    ImGui::SameLine();
    // A size of 0 takes the space left over, so the detail pane fills whatever the fixed-width
    // list does not.
    imgui_compat::begin_child("##mod_detail", ImVec2(0.0f, 0.0f), true);
    package_detail(model, theme, features);
    ImGui::EndChild();
}
