// The player's choices: the state file "state.toml" (its writer and reader) and the setters.
#include "mods/mod_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "config/toml_file.h"
#include "config/utf8.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_requirements.h"

namespace QuillfernV4 {

namespace fs = std::filesystem;

// Works byte by byte, so the bytes of a multi-byte UTF-8 character pass through one after another
// unchanged. The text a"b comes out as "a\"b", with the outer quotes included. UTF-8 validity is
// not tested here; set_feature_resource_path tests its path before storing it.
std::string quote_toml(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where plain char is signed, bytes from 0x80 up are negative and would pass the test for
        // control bytes below 0x20. The unsigned copy keeps them out of that branch.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            // TOML refuses raw control bytes: written plainly they would make the next load fail.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

// Returns false every time, so a caller can set the message and leave in one statement. A null
// error pointer just drops the message.
bool fail_with(std::string *error, const std::string &message)
{
    if (error) *error = message;
    return false;
}

// Judged by the first feature alone, and a package without features is not legacy. The answer
// decides where choices live: a legacy package keeps its enabled flag and values in the
// ModSelection itself, the others keep them per feature.
bool is_legacy_package(const ModPackage &package)
{
    return !package.features.empty() && package.features.front().legacy;
}

const char *bool_text(bool value) { return value ? "true" : "false"; }

void append_entries(std::string &text, const std::map<std::string, std::string> &entries)
{
    // A std::map is walked in key order, so equal choices give equal text. state_file_current
    // depends on this when it compares whole files.
    for (const auto &[key, value] : entries) text += quote_toml(key) + " = " + quote_toml(value) + "\n";
}

// The feature's state as the player sees it: the explicit choice, else the default of the
// version the selection picks, else what was recorded.
bool written_feature_state(const ModPackage *package, const std::string &feature_id,
                           const ModFeatureSelection &choice)
{
    // read_feature marks what it loads as explicit, so a default written out here comes back at
    // the next load as an explicit choice and no longer follows the package's default.
    if (choice.enabled_explicit) return choice.enabled;
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    return feature ? feature->default_enabled : choice.enabled;
}

// Writes the whole text to a new file (never through a link) and flushes it to the disk.
bool write_durably(const fs::path &path, const std::string &text, bool &opened)
{
    // O_TRUNC empties a temporary file left by an interrupted save, and O_NOFOLLOW makes the open
    // fail if the last part of the path is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Tells the caller which half failed: save_state reports "cannot write" when the file never
    // opened and "cannot finish" when writing, syncing or closing went wrong.
    opened = fd >= 0;
    if (!opened) return false;
    const bool synced = psx::write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    // The close has to stand first in this condition. With the operands swapped, a failed write or
    // sync would skip it and leak the descriptor.
    return ::close(fd) == 0 && synced;
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// survive a power loss. Failures are ignored because the new state file is already in place by
// then.
void sync_folder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

namespace {

// Renders all choices in memory. save_state writes this text and state_file_current compares
// against it, so a change to the layout makes existing files count as not current until they are
// saved again.
std::string state_text(const ModPackageManager &manager)
{
    // Has to be the first line: in TOML a key after a table header belongs to that table, and
    // load_state looks for the version at the root.
    std::string text = "format_version = 2\n";
    if (!manager.quick_mods.empty()) {
        text += "\n[quick_mods]\n";
        // These keys have the form package/feature, as set_quick_visible builds them. A bare TOML
        // key cannot hold a slash, so the quotes are required.
        for (const auto &[key, visible] : manager.quick_mods) text += quote_toml(key) + " = " + bool_text(visible) + "\n";
    }
    if (!manager.sources.empty()) {
        text += "\n[sources]\n";
        for (const auto &[id, path] : manager.sources) text += quote_toml(id) + " = " + quote_toml(path.string()) + "\n";
    }
    for (const auto &[id, selection] : manager.selections) {
        text += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!selection.version.empty()) text += "version = " + quote_toml(selection.version) + "\n";
        const ModPackage *package = find_selected(manager.packages, id, selection);
        // The package-wide enabled flag and values are written only for a legacy package that is
        // found. Any other selection gets just its id and version here, and its features follow in
        // the second loop.
        if (!package || !is_legacy_package(*package)) continue;
        text += std::string("enabled = ") + bool_text(selection.enabled) + "\n";
        if (!selection.values.empty()) {
            // TOML attaches this table to the latest [[package]] entry, so it must follow its own
            // entry directly. The enabled line has to come before it, or it would be read back as
            // one of the values.
            text += "[package.values]\n";
            append_entries(text, selection.values);
        }
    }
    for (const auto &[id, selection] : manager.selections) {
        const ModPackage *package = find_selected(manager.packages, id, selection);
        for (const auto &[feature_id, choice] : selection.features) {
            text += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) + "\n";
            // The package may be null here, when the selected version is not installed. The
            // recorded state is then written, so the choice is not lost while the package is away.
            text += std::string("enabled = ") + bool_text(written_feature_state(package, feature_id, choice)) + "\n";
            if (!choice.values.empty()) {
                text += "[feature.values]\n";
                append_entries(text, choice.values);
            }
            if (!choice.resources.empty()) {
                text += "[feature.resources]\n";
                append_entries(text, choice.resources);
            }
        }
    }
    return text;
}

} // namespace

// Writes the complete text to a temporary file, syncs it and only then publishes it, so a failure
// before the publish leaves the old state.toml as it was. The temporary sits in the same folder
// because a rename can replace a file atomically only within one filesystem.
bool ModPackageManager::save_state(std::string *error) const
{
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail_with(error, "cannot create mods directory: " + ec.message());

    const fs::path temporary = root / "state.toml.tmp";
    bool opened = false;
    if (!write_durably(temporary, state_text(*this), opened)) {
        return fail_with(error, (opened ? "cannot finish " : "cannot write ") + temporary.string());
    }
    // The publish replaces the old file atomically: it is never removed before the new one is in place.
    if (const int failed = psx::publish_temporary_file(temporary, root / "state.toml"); failed != 0)
        return fail_with(error, "cannot publish state: " + std::error_code(failed, std::generic_category()).message());
    sync_folder(root);
    return true;
}

// Compares bytes, not meaning: a hand-edited file with the same choices but other spacing or order
// is not current. A missing file counts as current only while there is nothing to record.
bool ModPackageManager::state_file_current() const
{
    const fs::path path = root / "state.toml";
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link is not taken for a missing file; it
    // goes on to the read below.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found)
        return selections.empty() && quick_mods.empty() && sources.empty();
    std::string text;
    return psx::read_input_file(path, kConfigFileMaxBytes, text) && text == state_text(*this);
}

namespace {

// A check of the state file that failed; its text is the message after the file's path.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accepts values typed by hand without quotes and turns them into text: 3 becomes "3" and true
// becomes "true", and the next save writes them as strings. Floats, dates, arrays and tables
// throw, and a missing table gives an empty map.
std::map<std::string, std::string> scalar_values(const toml::value &element, const char *scalar_message)
{
    std::map<std::string, std::string> values;
    if (!element.contains("values")) return values;
    for (const auto &[key, value] : toml::find<toml::table>(element, "values")) {
        if (value.is_string()) {
            values[key] = value.as_string().str;
        } else if (value.is_boolean()) {
            values[key] = bool_text(value.as_boolean());
        } else if (value.is_integer()) {
            values[key] = std::to_string(value.as_integer());
        } else {
            throw StateError(scalar_message);
        }
    }
    return values;
}

// A value of the wrong type counts as absent, so version = 2 without quotes gives an empty string
// and no error.
std::string string_or_empty(const toml::value &element, const char *key)
{
    return element.contains(key) && element.at(key).is_string() ? element.at(key).as_string().str : std::string();
}

void read_quick_mods(const toml::value &root, std::map<std::string, bool> &quick_mods)
{
    if (!root.contains("quick_mods")) return;
    for (const auto &[key, value] : toml::find<toml::table>(root, "quick_mods")) {
        // Entries that are not booleans are skipped, whereas one bad entry in the sources table
        // fails the whole load.
        if (value.is_boolean()) quick_mods[key] = value.as_boolean();
    }
}

void read_sources(const toml::value &root, std::map<std::string, fs::path> &sources)
{
    if (!root.contains("sources")) return;
    for (const auto &[id, value] : toml::find<toml::table>(root, "sources")) {
        if (!valid_id(id) || !value.is_string()) throw StateError("invalid shared source binding");
        sources[id] = fs::path(value.as_string().str);
    }
}

void read_package(const toml::value &element, std::map<std::string, ModSelection> &selections)
{
    const std::string id = toml::find<std::string>(element, "id");
    if (!valid_id(id)) throw StateError("invalid state package id");
    ModSelection selection;
    // A missing flag must be accepted as false, since state_text leaves it out for packages that
    // are not legacy.
    selection.enabled = element.contains("enabled") && element.at("enabled").is_boolean() &&
                        element.at("enabled").as_boolean();
    selection.version = string_or_empty(element, "version");
    selection.values = scalar_values(element, "state option values must be scalar");
    // Replaces the whole selection, its features included. A repeated id therefore keeps the last
    // entry, and load_state must read all packages before the first feature.
    selections[id] = std::move(selection);
}

void read_feature(const toml::value &element, std::map<std::string, ModSelection> &selections)
{
    const std::string package_id = toml::find<std::string>(element, "package_id");
    const std::string id = toml::find<std::string>(element, "id");
    if (!valid_id(package_id) || !valid_id(id)) throw StateError("invalid state feature identity");
    ModFeatureSelection choice;
    // Required here, unlike a package's flag: find throws when the key is missing or not a
    // boolean, and load_state turns that into its error message.
    choice.enabled = toml::find<bool>(element, "enabled");
    choice.enabled_explicit = true;
    choice.values = scalar_values(element, "state feature option values must be scalar");
    if (element.contains("resources")) {
        for (const auto &[resource, path] : toml::find<toml::table>(element, "resources")) {
            if (!valid_id(resource)) throw StateError("invalid state feature resource id");
            if (!path.is_string()) throw StateError("state feature resource paths must be strings");
            choice.resources[resource] = path.as_string().str;
        }
    }
    // Creates the package's selection when the file has no [[package]] entry for it. A repeated
    // feature keeps its last entry.
    selections[package_id].features[id] = std::move(choice);
}

} // namespace

// Empties the three maps before looking at the file, so a missing file means no choices and still
// succeeds. The read helpers report by throwing; the handlers at the end turn that into false and
// a message that starts with the file's path.
bool ModPackageManager::load_state(std::string *error)
{
    selections.clear();
    quick_mods.clear();
    sources.clear();
    const fs::path path = root / "state.toml";
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return true;
    try {
        const toml::value document = parse_toml_file(path);
        const toml::integer format_version = toml::find<toml::integer>(document, "format_version");
        if (format_version != 1 && format_version != 2) throw StateError("unsupported state format_version");
        read_quick_mods(document, quick_mods);
        read_sources(document, sources);
        if (document.contains("package")) {
            for (const toml::value &element : toml::find<toml::array>(document, "package")) {
                read_package(element, selections);
            }
        }
        // Format 1 holds choices per package only, so feature entries in such a file are ignored.
        if (format_version == 2 && document.contains("feature")) {
            for (const toml::value &element : toml::find<toml::array>(document, "feature")) {
                read_feature(element, selections);
            }
        }
        return true;
    } catch (const std::exception &e) {
        return fail_with(error, path.string() + ": " + e.what());
    } catch (...) {
        return fail_with(error, path.string() + ": unreadable state file");
    }
}

// Saves at once, while the other setters here change memory only and leave the saving to their
// caller.
bool ModPackageManager::set_quick_visible(const std::string &package_id, const std::string &feature_id, bool visible,
                                          std::string *error)
{
    if (!selected_feature(package_id, feature_id)) {
        return fail_with(error, "unknown feature: " + package_id + "/" + feature_id);
    }
    // A copy of the whole map also undoes the case where the key was new; putting back a single
    // value would leave an entry behind.
    const std::map<std::string, bool> before = quick_mods;
    quick_mods[package_id + "/" + feature_id] = visible;
    if (save_state(error)) return true;
    quick_mods = before;
    return false;
}

bool ModPackageManager::set_enabled(const std::string &package_id, bool enabled, std::string *error)
{
    if (packages.find(package_id) == packages.end()) return fail_with(error, "package is not installed");
    const ModPackage *package = selected_package(package_id);
    if (!package) return fail_with(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return fail_with(error, "feature-style packages must be enabled per feature");
    // The subscript creates a missing selection, so it comes after all the checks: a refused call
    // must not leave an empty entry that the next save would write.
    selections[package_id].enabled = enabled;
    return true;
}

bool ModPackageManager::select_version(const std::string &package_id, const std::string &version, std::string *error)
{
    const auto versions = packages.find(package_id);
    if (versions == packages.end() || versions->second.find(version) == versions->second.end()) {
        return fail_with(error, "package version is not installed");
    }
    // Only the version changes. Values and feature choices made under the earlier version stay in
    // the selection.
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string &package_id, const std::string &option_key,
                                   const std::string &value, std::string *error)
{
    const ModPackage *package = selected_package(package_id);
    if (!package) return fail_with(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return fail_with(error, "feature-style package options must name a feature");
    // Options of a legacy package are looked up under the feature id "legacy", yet the value is
    // stored in the selection's own values, which state_text writes as [package.values].
    const ModOption *option = find_option(*package, "legacy", option_key);
    if (!option) return fail_with(error, "unknown package option");
    if (!valid_option_value(*option, value)) return fail_with(error, "invalid option value");
    selections[package_id].values[option_key] = value;
    return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id, const fs::path &path,
                                                  std::string *error)
{
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModResource *resource = feature ? find_resource(*package, feature_id, resource_id) : nullptr;
    // A resource that was found implies a found feature and package, so the feature pointer is
    // read only when it is not null. The order of the two tests matters.
    if (!resource || feature->legacy) return fail_with(error, "unknown feature resource");
    if (path.empty()) return fail_with(error, "resource path is empty");
    // The state file is TOML, which holds UTF-8 text only.
    if (!is_valid_utf8(path.native())) return fail_with(error, "resource path is not valid UTF-8");
    std::error_code ec;
    // Follows links, so a link to a file of the right kind is accepted. With the error code passed
    // in, a missing path does not throw; it fails the type test below.
    const fs::file_status status = fs::status(path, ec);
    if (resource->format == "directory" || resource->format == "folder") {
        if (!fs::is_directory(status)) return fail_with(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(status)) {
        return fail_with(error, "selected resource path is not a file");
    }
    // A shared path is stored once under the source's name and not under the feature, so setting
    // it through another resource with the same source name replaces it.
    if (!resource->shared_source.empty()) {
        sources[resource->shared_source] = path;
    } else {
        selections[package_id].features[feature_id].resources[resource_id] = path.string();
    }
    return true;
}

namespace {

// Keeps the changed copy only when the package's constraints hold; otherwise names the failing
// feature (or the one being set) and the constraint's message.
bool keep_if_consistent(const ModPackage &package, const std::string &package_id, const std::string &feature_id,
                        ModSelection &stored, ModSelection &changed, std::string *error)
{
    std::string failing;
    std::string message;
    if (package_constraints_satisfied(package, changed, &failing, &message)) {
        // The reference leads into the live map, and this move is the only write to its contents.
        // A refused change therefore leaves the earlier choices whole.
        stored = std::move(changed);
        return true;
    }
    return fail_with(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + message);
}

} // namespace

// Edits a copy of the package's selection and hands it to keep_if_consistent, which stores it or
// drops it. A failed requirement or constraint thus never leaves a half-applied set of features.
bool ModPackageManager::set_feature_enabled(const std::string &package_id, const std::string &feature_id, bool enabled,
                                            std::string *error)
{
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy) return fail_with(error, "unknown package feature");
    ModSelection &stored = selections[package_id];
    ModSelection changed = stored;
    if (enabled) {
        std::set<std::string> applying;
        std::string why;
        if (!apply_feature_requirements(*package, changed, feature_id, applying, &why)) return fail_with(error, why);
    }
    ModFeatureSelection &choice = changed.features[feature_id];
    choice.enabled = enabled;
    choice.enabled_explicit = true;
    // Runs after the flag is off in the copy, because the cascade works on that copy and has to
    // see the new state. Enabling goes the other way round: requirements are applied first, then
    // the feature is switched on.
    if (!enabled) cascade_unsatisfied_feature_requirements(*package, changed);
    return keep_if_consistent(*package, package_id, feature_id, stored, changed, error);
}

bool ModPackageManager::set_feature_option(const std::string &package_id, const std::string &feature_id,
                                           const std::string &option_key, const std::string &value,
                                           std::string *error)
{
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModOption *option = feature ? find_option(*package, feature_id, option_key) : nullptr;
    if (!option || feature->legacy) return fail_with(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return fail_with(error, "invalid feature option value");
    ModSelection &stored = selections[package_id];
    ModSelection changed = stored;
    changed.features[feature_id].values[option_key] = value;
    // Runs for each changed value, whether or not the feature is enabled, and before the
    // constraint check, so that the check judges the selection as it would be stored.
    cascade_unsatisfied_feature_requirements(*package, changed);
    return keep_if_consistent(*package, package_id, feature_id, stored, changed, error);
}

} // namespace QuillfernV4
