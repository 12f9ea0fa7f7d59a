// The launcher's mod provider: listings of the catalog as the launcher's fixed-size records, the
// changes the mod screens make (each checked by the catalog, saved and shown in the preview plan)
// and the commits for a normal or a netplay start. The in-game menu changes features through the
// same step.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "disc/disc_roster.h"
#include "core/psx_text.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_api.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_plan_install.h"
#include "mods/mod_runtime_host.h"
#include "mods/mod_runtime_state.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_mod_policy.h"
#include "texpacks/gpu_hd_textures.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

namespace {

// What the texture-pack checker writes: the folder that holds the pack, and its verdict.
constexpr int kPackFolderBytes = 4096;
constexpr int kPackMessageBytes = 1024;
// This option key has a meaning of its own for texture packs: setting it to "true" has the
// feature's packs checked, and while it is "false" a new pack path is taken unchecked.
const char *const kReplacementsOption = "replacements";

// Resets the whole record first, so a field the filler does not set holds its default and nothing
// from the caller's previous use.
template <typename Record> void clear_record(Record *out) { *out = Record{}; }

ModPackageManager &catalog() { return state().manager; }

// The launcher may pass null, from which neither a std::string nor a path may be built.
std::string text_of(const char *text) { return text ? text : ""; }

// ---- Looking things up ----

const ModOption *feature_option(const ModPackage &package, const std::string &feature, const std::string &key)
{
    // Both names have to match, because two features of one package may use the same option id.
    // The result points into the package and is good only as long as the package is.
    for (const ModOption &option : package.options)
        if (option.feature == feature && option.id == key)
            return &option;
    return nullptr;
}

// For the package-level calls, which name no feature: when several features share a key, the first
// option in the package's list wins.
const ModOption *first_option_with_key(const ModPackage &package, const std::string &key)
{
    for (const ModOption &option : package.options)
        if (option.id == key)
            return &option;
    return nullptr;
}

// Keeps the package's own order. The option count in a feature's record and the index taken by
// provider_feature_option_get both rest on this list.
std::vector<const ModOption *> options_of_feature(const ModPackage &package, const std::string &feature)
{
    std::vector<const ModOption *> options;
    for (const ModOption &option : package.options)
        if (option.feature == feature)
            options.push_back(&option);
    return options;
}

bool is_texture_pack(const ModResource &resource) { return !resource.texture_game_id.empty(); }

// Gives null for an ordinary resource too, which lets set_resource_path tell packs from plain
// files by this one lookup.
const ModResource *texture_pack_resource(const ModPackage &package, const std::string &feature,
                                         const std::string &resource_id)
{
    for (const ModResource &resource : package.resources)
        if (resource.feature == feature && resource.id == resource_id && is_texture_pack(resource))
            return &resource;
    return nullptr;
}

// Counts implicitly enabled features as well, so a package that is not switched on itself but is
// used that way is not offered for removal.
bool package_in_use(const ModPackageManager &manager, const ModPackage &package)
{
    for (const ModFeature &feature : package.features)
        if (manager.feature_enabled(package.id, feature.id) ||
            manager.feature_implicitly_enabled(package.id, feature.id))
            return true;
    return false;
}

// Looks only at features that were switched on explicitly; this is what the launcher shows as the
// package being enabled.
bool any_feature_enabled(const ModPackageManager &manager, const ModPackage &package)
{
    for (const ModFeature &feature : package.features)
        if (manager.feature_enabled(package.id, feature.id))
            return true;
    return false;
}

// The package-level choice of a legacy package, else the manifest default.
std::string package_level_value(const ModPackageManager &manager, const ModPackage &package, const ModOption &option)
{
    const ModSelection &selection = manager.selection_of(package.id);
    const auto chosen = selection.values.find(option.id);
    return chosen == selection.values.end() ? option.default_value : chosen->second;
}

// The controller is looked up within the same feature. When disabled_by is empty or names no
// option there, the result is null and the callers treat the option as not disabled.
const ModOption *controlling_option(const ModPackage &package, const ModOption &option)
{
    return option.disabled_by.empty() ? nullptr : feature_option(package, option.feature, option.disabled_by);
}

// ---- Features in the order the launcher lists them ----

struct ListedFeature {
    // Borrowed from the catalog, so a list must not be kept across a change to it; the provider
    // builds a new one for each call.
    const ModPackage *package;
    const ModFeature *feature;
};

// While the lobby view is open under a title profile with a loading feature, only that feature.
bool lobby_filter_active()
{
    if (!mod_runtime_netplay_lobby_view())
        return false;
    const ZIDOviNetplayProfile *profile = psx_mod_netplay_profile();
    // Both names have to be present in the profile; otherwise the full list is shown even while
    // the lobby view is open.
    return profile && profile->loading_package && profile->loading_feature;
}

// Flattens the features of each package's selected version into one list. The feature count and
// the getter both call it, so an index stays right as long as neither the catalog nor the lobby
// view changes in between.
std::vector<ListedFeature> listed_features()
{
    const ModPackageManager &manager = catalog();
    const bool lobby = lobby_filter_active();
    std::vector<ListedFeature> features;
    for (const auto &entry : manager.packages) {
        const ModPackage *package = manager.selected_package(entry.first);
        // A package without a selected version contributes no features.
        if (!package)
            continue;
        for (const ModFeature &feature : package->features)
            if (!lobby || psx_mod_netplay_loading_feature(package->id.c_str(), feature.id.c_str()))
                features.push_back({package, &feature});
    }
    return features;
}

// ---- Preview diagnostics about one feature ----

bool names(const std::string &package, const std::string &feature, const std::string &asked_package,
           const std::string &asked_feature)
{
    return package == asked_package && feature == asked_feature;
}

// A diagnostic may concern two features, and either side matches. A conflict between features A
// and B is therefore listed under A and under B.
std::vector<const ModResolution::Diagnostic *> diagnostics_about(const std::string &package, const std::string &feature)
{
    std::vector<const ModResolution::Diagnostic *> found;
    for (const ModResolution::Diagnostic &diagnostic : state().preview.diagnostics)
        if (names(diagnostic.package, diagnostic.feature, package, feature) ||
            names(diagnostic.other_package, diagnostic.other_feature, package, feature))
            found.push_back(&diagnostic);
    return found;
}

// ---- Texture packs ----

struct PackCheck {
    bool ok = false;
    std::string folder;
    std::string message;
};

PackCheck check_pack(const fs::path &folder, const std::string &texture_game_id)
{
    // Zeroed so that both become empty strings when the checker writes nothing to them.
    char pack_folder[kPackFolderBytes] = {};
    char message[kPackMessageBytes] = {};
    PackCheck check;
    check.ok = gpu_hd_textures_validate_install(folder.string().c_str(), texture_game_id.c_str(), pack_folder,
                                                sizeof pack_folder, message, sizeof message) != 0;
    check.folder = pack_folder;
    check.message = message;
    return check;
}

// Every texture pack of the feature, checked afresh: false with the first refusal's message.
bool feature_packs_valid(const ModPackageManager &manager, const ModPackage &package, const std::string &feature,
                         std::string *error)
{
    // Stops at the first pack that fails. A feature without texture packs passes, since nothing in
    // it needs checking.
    for (const ModResource &resource : package.resources) {
        if (resource.feature != feature || !is_texture_pack(resource))
            continue;
        const PackCheck check = check_pack(manager.feature_resource_path(package.id, feature, resource.id),
                                           resource.texture_game_id);
        if (!check.ok) {
            *error = check.message;
            return false;
        }
    }
    return true;
}

// The remembered check of a pack at this path, made now when there is none.
const TextureInstallStatus &remembered_pack_check(const ModResource &resource, const fs::path &path)
{
    std::map<std::string, TextureInstallStatus> &results = texture_install_status();
    // The game id is part of the key, because the same folder may suit one game and not another.
    // The newline keeps the two parts apart.
    const std::string key = resource.texture_game_id + "\n" + path.string();
    auto known = results.find(key);
    if (known == results.end()) {
        const PackCheck check = check_pack(path, resource.texture_game_id);
        // The reference returned below points into the map. Adding further checks does not disturb
        // it, but clearing the map, as set_resource_path does, ends it.
        known = results.insert_or_assign(key, TextureInstallStatus{check.ok, check.message}).first;
    }
    return known->second;
}

// ---- Filling the records ----

void fill_links(const ModPackage &package, TalvikLauncherCModAuthorLink (&links)[TALVIK_MOD_AUTHOR_LINKS], s32 &count)
{
    // The array is taken by reference, so its length is fixed by the type. Links beyond
    // TALVIK_MOD_AUTHOR_LINKS are left out, and the count tells how many were written.
    count = 0;
    for (const ModAuthorLink &link : package.author_links) {
        if (count == TALVIK_MOD_AUTHOR_LINKS)
            break;
        psx_copy_text(links[count].name, sizeof links[count].name, link.name.c_str());
        psx_copy_text(links[count].url, sizeof links[count].url, link.url.c_str());
        ++count;
    }
}

void fill_package(const ModPackageManager &manager, const ModPackage &package, TalvikLauncherCModPackage *out)
{
    clear_record(out);
    psx_copy_text(out->id, sizeof out->id, package.id.c_str());
    psx_copy_text(out->version, sizeof out->version, package.version.c_str());
    psx_copy_text(out->name, sizeof out->name, package.name.c_str());
    psx_copy_text(out->author, sizeof out->author, package.author.c_str());
    fill_links(package, out->author_links, out->author_link_count);
    psx_copy_text(out->description, sizeof out->description, package.description.c_str());
    psx_copy_text(out->license, sizeof out->license, package.license.c_str());
    psx_copy_text(out->source_name, sizeof out->source_name, package.source_name.c_str());
    psx_copy_text(out->source_url, sizeof out->source_url, package.source_url.c_str());
    out->enabled = any_feature_enabled(manager, package) ? 1u : 0u;
    out->option_count = static_cast<u32>(package.options.size());
    // Only installed packages can be removed, and only while none of their features is enabled,
    // explicitly or implicitly.
    out->removable = !package_in_use(manager, package) && package.origin == ModPackageOrigin::installed ? 1u : 0u;
}

void fill_feature(const ModPackageManager &manager, const ModPackage &package, const ModFeature &feature,
                  TalvikLauncherCModFeature *out)
{
    clear_record(out);
    psx_copy_text(out->id, sizeof out->id, feature.id.c_str());
    psx_copy_text(out->package_id, sizeof out->package_id, package.id.c_str());
    psx_copy_text(out->package_version, sizeof out->package_version, package.version.c_str());
    psx_copy_text(out->package_name, sizeof out->package_name, package.name.c_str());
    psx_copy_text(out->name, sizeof out->name, feature.name.c_str());
    // A feature without an author of its own shows the package's author.
    psx_copy_text(out->author, sizeof out->author, (feature.author.empty() ? package.author : feature.author).c_str());
    fill_links(package, out->author_links, out->author_link_count);
    psx_copy_text(out->description, sizeof out->description, feature.description.c_str());
    psx_copy_text(out->source_name, sizeof out->source_name, package.source_name.c_str());
    psx_copy_text(out->source_url, sizeof out->source_url, package.source_url.c_str());
    psx_copy_text(out->group, sizeof out->group, feature.group.c_str());
    const std::vector<const ModResolution::Diagnostic *> diagnostics = diagnostics_about(package.id, feature.id);
    // The record has room for one message, so the first diagnostic stands for the rest;
    // provider_diagnostic_get lists them one by one.
    if (!diagnostics.empty()) {
        psx_copy_text(out->diagnostic, sizeof out->diagnostic, diagnostics.front()->message.c_str());
        out->has_diagnostic = 1;
    }
    out->enabled = manager.feature_enabled(package.id, feature.id) ? 1u : 0u;
    out->option_count = static_cast<u32>(options_of_feature(package, feature.id).size());
    out->hidden = feature.hidden ? 1u : 0u;
    out->channel = static_cast<u32>(feature.channel);
    out->quick = manager.quick_visible(package.id, feature.id) ? 1u : 0u;
    // The set is keyed by "package/feature", so the two ids have to be joined in just this form.
    // Either the feature's own flag or an entry here is enough to report vsync as off.
    const bool forced = vsync_forced_features().count(package.id + "/" + feature.id) != 0;
    out->vsync_off = feature.vsync_off || forced ? 1u : 0u;
}

void fill_option(const ModOption &option, const std::string &value, bool disabled, TalvikLauncherCModOption *out)
{
    clear_record(out);
    psx_copy_text(out->key, sizeof out->key, option.id.c_str());
    psx_copy_text(out->label, sizeof out->label, option.label.c_str());
    psx_copy_text(out->description, sizeof out->description, option.description.c_str());
    psx_copy_text(out->group, sizeof out->group, option.group.c_str());
    psx_copy_text(out->value, sizeof out->value, value.c_str());
    psx_copy_text(out->default_value, sizeof out->default_value, option.default_value.c_str());
    out->type = static_cast<s32>(option.type);
    out->min = option.min;
    out->max = option.max;
    out->step = option.step;
    out->choice_count = static_cast<s32>(option.choices.size());
    // The caller works out this flag, since package-level and feature-level options read their
    // controlling value from different places.
    out->disabled = disabled ? 1u : 0u;
}

int fill_choice(const ModOption *option, int index, TalvikLauncherCModChoice *out)
{
    // The negative test comes before the cast to an unsigned type. On a refusal the caller's
    // record is left untouched.
    if (!option || index < 0 || static_cast<std::size_t>(index) >= option->choices.size())
        return 0;
    clear_record(out);
    psx_copy_text(out->value, sizeof out->value, option->choices[static_cast<std::size_t>(index)].value.c_str());
    psx_copy_text(out->label, sizeof out->label, option->choices[static_cast<std::size_t>(index)].label.c_str());
    return 1;
}

bool path_ready(const fs::path &path, const std::string &format)
{
    if (path.empty())
        return false;
    std::error_code ec;
    // The error-code overloads report a missing or unreadable path as false, where the plain ones
    // could throw out of a listing call.
    if (format == "directory" || format == "folder")
        return fs::is_directory(path, ec);
    return fs::is_regular_file(path, ec);
}

void fill_resource(const ModPackageManager &manager, const ModPackage &package, const ModResource &resource,
                   TalvikLauncherCModResource *out)
{
    clear_record(out);
    // The path in effect for this resource, which may be empty. It is shown as it is and also
    // decides readiness below.
    const fs::path path = manager.feature_resource_path(package.id, resource.feature, resource.id);
    psx_copy_text(out->id, sizeof out->id, resource.id.c_str());
    psx_copy_text(out->label, sizeof out->label, resource.label.c_str());
    psx_copy_text(out->description, sizeof out->description, resource.description.c_str());
    psx_copy_text(out->path, sizeof out->path, path.string().c_str());
    psx_copy_text(out->file_patterns, sizeof out->file_patterns, resource.file_patterns.c_str());
    psx_copy_text(out->file_description, sizeof out->file_description, resource.file_description.c_str());
    psx_copy_text(out->format, sizeof out->format, resource.format.c_str());
    out->required = resource.required ? 1u : 0u;
    // For a pack it is not enough that the folder exists: status and readiness come from the
    // checker's verdict. That verdict is remembered per path, so drawing the list again does not
    // check the pack again.
    if (is_texture_pack(resource)) {
        const TextureInstallStatus &check = remembered_pack_check(resource, path);
        psx_copy_text(out->status, sizeof out->status, check.message.c_str());
        out->ready = check.ok ? 1u : 0u;
        return;
    }
    const bool ready = path_ready(path, resource.format);
    psx_copy_text(out->status, sizeof out->status, path.empty() ? "Not selected" : ready ? "Selected" : "Selected path is missing");
    out->ready = ready ? 1u : 0u;
}

// Hidden resources and those not active for the feature are left out, so indexes count only what
// the launcher shows. Count and getter share this list.
std::vector<const ModResource *> listed_resources(const ModPackageManager &manager, const ModPackage &package,
                                                  const std::string &feature)
{
    std::vector<const ModResource *> resources;
    for (const ModResource &resource : package.resources)
        if (resource.feature == feature && !resource.hidden &&
            manager.feature_resource_active(package.id, feature, resource.id))
            resources.push_back(&resource);
    return resources;
}

// An index out of range gives null. Callers may pass a temporary list, because the pointer
// returned leads to the listed item itself and not into the list.
template <typename Item> const Item *at(const std::vector<const Item *> &items, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < items.size() ? items[static_cast<std::size_t>(index)]
                                                                          : nullptr;
}

// ---- The change step ----

using CatalogChange = std::function<bool(ModPackageManager &manager, std::string *error)>;

// Runs the change on the live catalog and saves the selections; on success the preview follows
// the new selection (an empty plan until a disc is committed) and the error is emptied. On failure
// the error says why and whatever the change already did in memory stays.
int mutate(const CatalogChange &change)
{
    RuntimeMods &s = state();
    std::string error;
    try {
        // Saving is tried only after the change succeeded. If either step fails, the preview is
        // not resolved again and still shows the earlier plan.
        if (!change(s.manager, &error) || !s.manager.save_state(&error)) {
            s.error = error;
            return 0;
        }
        s.preview = s.committed_disc_path.empty() ? ModResolution()
                                                  : s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, true);
    } catch (const std::exception &failure) {
        // An exception from the change, the save or the resolve ends here as error text, so it
        // does not pass into the launcher through the C function table.
        s.error = failure.what();
        return 0;
    }
    s.error.clear();
    return 1;
}

bool switch_feature(ModPackageManager &manager, const std::string &package_id, const std::string &feature_id,
                    bool on, std::string *error)
{
    const ModPackage *package = manager.selected_package(package_id);
    // Checked only when switching on, so a feature whose texture pack has gone bad can still be
    // switched off.
    if (on && package && !texture_install_check(*package, feature_id, error, false))
        return false;
    const ModFeature *feature = manager.selected_feature(package_id, feature_id);
    // A legacy feature has no switch of its own, so enabling or disabling it acts on the whole
    // package.
    if (feature && feature->legacy)
        return manager.set_enabled(package_id, on, error);
    return manager.set_feature_enabled(package_id, feature_id, on, error);
}

bool set_feature_option(ModPackageManager &manager, const std::string &package_id, const std::string &feature_id,
                        const std::string &key, const std::string &value, std::string *error)
{
    const ModFeature *feature = manager.selected_feature(package_id, feature_id);
    // Options of a legacy feature are stored at package level, where package_level_value looks for
    // them.
    if (feature && feature->legacy)
        return manager.set_option(package_id, key, value, error);
    const ModPackage *package = manager.selected_package(package_id);
    // Only turning replacements on needs usable packs. Turning them off, or changing another
    // option, goes through even when a pack is broken.
    if (package && key == kReplacementsOption && value == "true" &&
        !feature_packs_valid(manager, *package, feature_id, error))
        return false;
    return manager.set_feature_option(package_id, feature_id, key, value, error);
}

// A texture pack's path is checked first (unless its replacements are off) and replaced by the
// folder the checker found the pack in; any pack path change forgets the remembered checks.
bool set_resource_path(ModPackageManager &manager, const std::string &package_id, const std::string &feature_id,
                       const std::string &resource_id, const fs::path &path, std::string *error)
{
    fs::path chosen = path;
    const ModPackage *package = manager.selected_package(package_id);
    const ModResource *pack = package ? texture_pack_resource(*package, feature_id, resource_id) : nullptr;
    // An empty path goes straight to the manager, as there is no folder to check.
    if (pack && !path.empty()) {
        // Happens before the check, so even a refused path makes the next listing look at the
        // packs again instead of showing an old verdict.
        texture_install_status().clear();
        // Any value other than "false" asks for the check, so an option that has no such value yet
        // is treated as on.
        if (manager.feature_option_value(package_id, feature_id, kReplacementsOption) != "false") {
            const PackCheck check = check_pack(path, pack->texture_game_id);
            if (!check.ok) {
                *error = check.message;
                return false;
            }
            // The pack may lie deeper than the folder the user picked. If the checker reports a
            // folder inside it, that folder is stored; without a report the user's choice stays.
            if (!check.folder.empty())
                chosen = check.folder;
        }
    }
    return manager.set_feature_resource_path(package_id, feature_id, resource_id, chosen, error);
}

// ---- The table's operations ----

int provider_package_count(void *) { return static_cast<int>(catalog().packages.size()); }

int provider_package_get(void *, int index, TalvikLauncherCModPackage *out)
{
    const ModPackageCatalog &packages = catalog().packages;
    if (!out || index < 0 || static_cast<std::size_t>(index) >= packages.size())
        return 0;
    // The index counts ids in the catalog's order, and each id is represented by its selected
    // version.
    const ModPackage *package = catalog().selected_package(std::next(packages.begin(), index)->first);
    if (!package)
        return 0;
    fill_package(catalog(), *package, out);
    return 1;
}

int provider_option_get(void *, const char *package_id, int index, TalvikLauncherCModOption *out)
{
    const ModPackage *package = package_id && out ? catalog().selected_package(package_id) : nullptr;
    if (!package || index < 0 || static_cast<std::size_t>(index) >= package->options.size())
        return 0;
    const ModOption &option = package->options[static_cast<std::size_t>(index)];
    const ModOption *controller = controlling_option(*package, option);
    // The controlling option switches this one off while its value is exactly "true". Both values
    // are read at package level here; provider_feature_option_get reads them at feature level.
    const bool disabled = controller && package_level_value(catalog(), *package, *controller) == "true";
    fill_option(option, package_level_value(catalog(), *package, option), disabled, out);
    return 1;
}

int provider_choice_get(void *, const char *package_id, const char *option_key, int index,
                        TalvikLauncherCModChoice *out)
{
    const ModPackage *package = package_id && option_key && out ? catalog().selected_package(package_id) : nullptr;
    // An unknown key gives a null option, which fill_choice answers with 0.
    return package ? fill_choice(first_option_with_key(*package, option_key), index, out) : 0;
}

// Counts the versions present for one package id, selected or not; an unknown id gives 0.
int provider_version_count(void *, const char *package_id)
{
    if (!package_id)
        return 0;
    const auto versions = catalog().packages.find(package_id);
    return versions == catalog().packages.end() ? 0 : static_cast<int>(versions->second.size());
}

int provider_version_get(void *, const char *package_id, int index, TalvikLauncherCModVersion *out)
{
    if (!package_id || !out || index < 0)
        return 0;
    const auto versions = catalog().packages.find(package_id);
    if (versions == catalog().packages.end() || static_cast<std::size_t>(index) >= versions->second.size())
        return 0;
    const auto &[version, package] = *std::next(versions->second.begin(), index);
    const ModPackage *selected = catalog().selected_package(package_id);
    const bool is_selected = selected && selected->version == version;
    const bool installed = package.origin == ModPackageOrigin::installed;
    clear_record(out);
    psx_copy_text(out->version, sizeof out->version, version.c_str());
    out->selected = is_selected ? 1u : 0u;
    // Only the version that is both selected and in use is held back. With 1.1 selected and
    // enabled, an installed 1.0 beside it can be removed while 1.1 cannot; a version that was not
    // installed is never removable.
    out->removable = installed && !(is_selected && package_in_use(catalog(), package)) ? 1u : 0u;
    return 1;
}

int provider_install(void *, const char *archive_path)
{
    if (!archive_path)
        return 0;
    return mutate([&](ModPackageManager &manager, std::string *error) {
        std::string id;
        std::string version;
        // The order matters: the scan brings the unpacked version into the catalog, and only then
        // can it be selected. A later step that fails does not undo the earlier ones, so the
        // archive may stay installed without being selected.
        return manager.install_archive(archive_path, &id, &version, error) && manager.scan(error) &&
               manager.select_version(id, version, error);
    });
}

int provider_remove(void *, const char *package_id, const char *version)
{
    if (!package_id || !version)
        return 0;
    // Runs as a change like the others, so the saved selections and the preview follow the
    // removal.
    return mutate([&](ModPackageManager &manager, std::string *error) {
        return manager.remove_version(package_id, version, error);
    });
}

int provider_enable(void *, const char *package_id, int on)
{
    if (!package_id)
        return 0;
    // Switches at package level and goes directly to the manager, without the texture-pack check
    // that switch_feature makes.
    return mutate([&](ModPackageManager &manager, std::string *error) {
        return manager.set_enabled(package_id, on != 0, error);
    });
}

int provider_select(void *, const char *package_id, const char *version)
{
    if (!package_id || !version)
        return 0;
    // Selecting another version can change which features and options exist, so lists the launcher
    // read earlier have to be read again.
    return mutate([&](ModPackageManager &manager, std::string *error) {
        return manager.select_version(package_id, version, error);
    });
}

int provider_set_option(void *, const char *package_id, const char *option_key, const char *value)
{
    if (!package_id || !option_key || !value)
        return 0;
    // The package-level counterpart of provider_feature_set_option: the value goes straight to the
    // manager, and the replacements key gets no special handling.
    return mutate([&](ModPackageManager &manager, std::string *error) {
        return manager.set_option(package_id, option_key, value, error);
    });
}

int provider_commit(void *, const char *disc_path)
{
    // Covers the whole call for the launch timing. Success is marked only at the end, so a failed
    // return leaves the scope without it.
    HostLaunchTimingScope scope(HostLaunchStage::provider_commit);
    RuntimeMods &s = state();
    std::string error;
    // The launcher shows no progress of this commit and cannot cancel it.
    if (!mod_runtime_prepare_for_launcher(text_of(disc_path), &error, ModProgressFunction())) {
        s.error = error;
        return 0;
    }
    s.error.clear();
    scope.set_ok(true);
    return 1;
}

// The three cases are tried in order. A title profile comes first, even when content negotiation
// is on as well; negotiation is next; with neither, the plan is cleared for netplay.
bool commit_for_netplay(const fs::path &disc, std::string *error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc, error);
    if (mod_runtime_netplay_content_negotiation())
        return mod_runtime_commit_for_netplay(disc, error);
    return mod_runtime_clear_for_netplay(error);
}

int provider_commit_netplay(void *, const char *disc_path)
{
    HostLaunchTimingScope scope(HostLaunchStage::provider_netplay_commit);
    RuntimeMods &s = state();
    const fs::path disc = text_of(disc_path);
    std::string error;
    // The disc has to match the required content before anything is committed. On a mismatch the
    // second call is not reached, so the commit step changes nothing.
    if (!required_disc_content_matches(disc, required_disc_sha256(), &error, required_disc_fps()) ||
        !commit_for_netplay(disc, &error)) {
        s.error = error;
        return 0;
    }
    s.error.clear();
    scope.set_ok(true);
    return 1;
}

// Points into the shared state and holds only until the next operation that sets or clears the
// error. It is empty after a successful change or commit.
const char *provider_error(void *) { return state().error.c_str(); }

int provider_feature_count(void *) { return static_cast<int>(listed_features().size()); }

// The list is built again for each index, so walking through the features costs one full listing
// per call.
int provider_feature_get(void *, int index, TalvikLauncherCModFeature *out)
{
    const std::vector<ListedFeature> features = listed_features();
    if (!out || index < 0 || static_cast<std::size_t>(index) >= features.size())
        return 0;
    const ListedFeature &listed = features[static_cast<std::size_t>(index)];
    fill_feature(catalog(), *listed.package, *listed.feature, out);
    return 1;
}

// The controlling option is read like the option itself: the feature's choice, else its default.
int provider_feature_option_get(void *, const char *package_id, const char *feature_id, int index,
                                TalvikLauncherCModOption *out)
{
    const ModPackage *package = package_id && feature_id && out ? catalog().selected_package(package_id) : nullptr;
    // The list is a temporary, but the option found lives in the package, so the pointer can be
    // used below.
    const ModOption *option = package ? at(options_of_feature(*package, feature_id), index) : nullptr;
    if (!option)
        return 0;
    const ModOption *controller = controlling_option(*package, *option);
    const bool disabled =
        controller && catalog().feature_option_value(package_id, feature_id, controller->id) == "true";
    fill_option(*option, catalog().feature_option_value(package_id, feature_id, option->id), disabled, out);
    return 1;
}

int provider_feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_key,
                                int index, TalvikLauncherCModChoice *out)
{
    // The texts are tested together up front, because a string must not be built from null in the
    // lookups that follow.
    const bool given = package_id && feature_id && option_key && out;
    const ModPackage *package = given ? catalog().selected_package(package_id) : nullptr;
    return package ? fill_choice(feature_option(*package, feature_id, option_key), index, out) : 0;
}

// Also the way in for psx_mod_feature_enable, so the launcher and the in-game menu get the same
// checks, saving and preview.
int provider_feature_enable(void *, const char *package_id, const char *feature_id, int on)
{
    if (!package_id || !feature_id)
        return 0;
    return mutate([&](ModPackageManager &manager, std::string *error) {
        return switch_feature(manager, package_id, feature_id, on != 0, error);
    });
}

int provider_feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_key,
                                const char *value)
{
    // An empty value is allowed through; only null is refused here, and set_feature_option passes
    // the rest on to the manager.
    if (!package_id || !feature_id || !option_key || !value)
        return 0;
    return mutate([&](ModPackageManager &manager, std::string *error) {
        return set_feature_option(manager, package_id, feature_id, option_key, value, error);
    });
}

int provider_diagnostic_count(void *, const char *package_id, const char *feature_id)
{
    return package_id && feature_id ? static_cast<int>(diagnostics_about(package_id, feature_id).size()) : 0;
}

int provider_diagnostic_get(void *, const char *package_id, const char *feature_id, int index,
                            TalvikLauncherCModDiagnostic *out)
{
    if (!package_id || !feature_id || !out)
        return 0;
    const ModResolution::Diagnostic *diagnostic = at(diagnostics_about(package_id, feature_id), index);
    if (!diagnostic)
        return 0;
    // The record names the other party, not the feature asked about. For a diagnostic between A
    // and B, asking about A shows B and asking about B shows A.
    const bool asked_first = names(diagnostic->package, diagnostic->feature, package_id, feature_id);
    clear_record(out);
    out->severity = TALVIK_MOD_SEVERITY_ERROR;
    psx_copy_text(out->resource, sizeof out->resource, diagnostic->resource.c_str());
    psx_copy_text(out->message, sizeof out->message, diagnostic->message.c_str());
    psx_copy_text(out->package, sizeof out->package, (asked_first ? diagnostic->other_package : diagnostic->package).c_str());
    psx_copy_text(out->feature, sizeof out->feature, (asked_first ? diagnostic->other_feature : diagnostic->feature).c_str());
    return 1;
}

int provider_feature_resource_count(void *, const char *package_id, const char *feature_id)
{
    const ModPackage *package = package_id && feature_id ? catalog().selected_package(package_id) : nullptr;
    // Leaves out hidden and inactive resources, so the count can be smaller than the number the
    // package declares.
    return package ? static_cast<int>(listed_resources(catalog(), *package, feature_id).size()) : 0;
}

int provider_feature_resource_get(void *, const char *package_id, const char *feature_id, int index,
                                  TalvikLauncherCModResource *out)
{
    const ModPackage *package = package_id && feature_id && out ? catalog().selected_package(package_id) : nullptr;
    const ModResource *resource = package ? at(listed_resources(catalog(), *package, feature_id), index) : nullptr;
    if (!resource)
        return 0;
    // For a texture pack this may run the checker, when no verdict is remembered for its current
    // path.
    fill_resource(catalog(), *package, *resource, out);
    return 1;
}

int provider_feature_resource_set_path(void *, const char *package_id, const char *feature_id,
                                       const char *resource_id, const char *path)
{
    // Null is refused, but an empty path is passed on as the new choice.
    if (!package_id || !feature_id || !resource_id || !path)
        return 0;
    return mutate([&](ModPackageManager &manager, std::string *error) {
        return set_resource_path(manager, package_id, feature_id, resource_id, path, error);
    });
}

// Saves the state file itself and changes nothing the preview shows.
int provider_feature_set_quick(void *, const char *package_id, const char *feature_id, int on)
{
    if (!package_id || !feature_id)
        return 0;
    RuntimeMods &s = state();
    std::string error;
    // Does not go through mutate, so the preview is not resolved again; the error text is still
    // set or cleared as with the other operations.
    if (!s.manager.set_quick_visible(package_id, feature_id, on != 0, &error)) {
        s.error = error;
        return 0;
    }
    s.error.clear();
    return 1;
}

// A package the last scan left out, as the scan wrote it ("<path>: <problem>"): the package is its
// id and version folders for a manifest, else the file the problem names.
int provider_load_error_count(void *) { return static_cast<int>(catalog().ignored_manifests.size()); }

int provider_load_error_get(void *, int index, TalvikLauncherCModDiagnostic *out)
{
    const std::vector<std::string> &problems = catalog().ignored_manifests;
    if (!out || index < 0 || static_cast<std::size_t>(index) >= problems.size())
        return 0;
    const std::string &problem = problems[static_cast<std::size_t>(index)];
    static const std::string kManifest = "manifest.toml: ";
    // The manifest name is looked for first, because a folder name earlier in the path could
    // itself contain ": " and would split the text too soon.
    const std::size_t manifest_at = problem.find(kManifest);
    // Lands on the colon after the path: the searched text is 15 characters long, so adding 13
    // skips "manifest.toml". Without a manifest the first ": " is used, and if there is none the
    // value is npos and the whole text counts as the path.
    const std::size_t split = manifest_at != std::string::npos ? manifest_at + kManifest.size() - 2 : problem.find(": ");
    const fs::path path = problem.substr(0, split);
    // For "mods/foo/1.2/manifest.toml: bad id" the path ends at the colon, its parent folder is
    // "1.2" and the one above is "foo", which gives "foo 1.2". Another file is shown by its file
    // name.
    const std::string package = manifest_at != std::string::npos
                                    ? path.parent_path().parent_path().filename().string() + " " +
                                          path.parent_path().filename().string()
                                    : path.filename().string();
    clear_record(out);
    out->severity = TALVIK_MOD_SEVERITY_ERROR;
    psx_copy_text(out->package, sizeof out->package, package.c_str());
    // Skips the colon and the space, leaving "bad id" in the example above. A problem without a
    // separator is shown whole.
    psx_copy_text(out->message, sizeof out->message,
                  split == std::string::npos ? problem.c_str() : problem.c_str() + split + 2);
    return 1;
}

// One table for the whole process, not const because two entries are set at run time. Null entries
// are operations this provider does not offer, apart from feature_set_quick, which is filled in
// when the table is handed out. With async_commit at 0 and no progress variant, commits run
// through the plain calls.
TalvikLauncherCModProvider s_provider = {
    .context = nullptr,
    .package_count = provider_package_count,
    .package_get = provider_package_get,
    .option_get = provider_option_get,
    .choice_get = provider_choice_get,
    .version_count = provider_version_count,
    .version_get = provider_version_get,
    .install = provider_install,
    .remove = provider_remove,
    .enable = provider_enable,
    .select = provider_select,
    .set_option = provider_set_option,
    .commit = provider_commit,
    .error = provider_error,
    .feature_count = provider_feature_count,
    .feature_get = provider_feature_get,
    .feature_option_get = provider_feature_option_get,
    .feature_choice_get = provider_feature_choice_get,
    .feature_enable = provider_feature_enable,
    .feature_set_option = provider_feature_set_option,
    .diagnostic_count = provider_diagnostic_count,
    .diagnostic_get = provider_diagnostic_get,
    .package_extension = nullptr,
    .package_filter_label = nullptr,
    .commit_netplay = provider_commit_netplay,
    .feature_resource_count = provider_feature_resource_count,
    .feature_resource_get = provider_feature_resource_get,
    .feature_resource_set_path = provider_feature_resource_set_path,
    .load_error_count = provider_load_error_count,
    .load_error_get = provider_load_error_get,
    .hide_hidden_features = 0,
    .async_commit = 0,
    .prepare = nullptr,
    .generation = nullptr,
    .feature_set_quick = nullptr,
    .commit_with_progress = nullptr,
};

} // namespace

const TalvikLauncherCModProvider *mod_runtime_launcher_provider()
{
    // Set here on each request, so the entry is in place before a caller can see the table. The
    // same table is returned each time and must not be freed.
    s_provider.feature_set_quick = provider_feature_set_quick;
    return &s_provider;
}

// Writes to the shared table, so a launcher that already holds the pointer sees the new value when
// it next reads the field.
void mod_runtime_set_hide_hidden_features(bool on) { s_provider.hide_hidden_features = on ? 1u : 0u; }

} // namespace QuillfernV4

// Returns 1 when the value was accepted, saved and shown in the preview. On a failure inside the
// change the reason is left in the runtime's error text, while a null argument returns 0 without
// touching that text.
int psx_mod_feature_set_option(const char *package, const char *feature, const char *key, const char *value)
{
    return QuillfernV4::provider_feature_set_option(nullptr, package, feature, key, value);
}

// Shares switch_feature with the launcher, so switching on can be refused by the texture-pack
// check, and a legacy feature switches its whole package.
int psx_mod_feature_enable(const char *package, const char *feature, int on)
{
    return QuillfernV4::provider_feature_enable(nullptr, package, feature, on);
}
