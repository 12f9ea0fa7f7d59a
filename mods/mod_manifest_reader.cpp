// The manifest reader: the frame, the top-level keys and every table but the byte-level ones.
// Each check throws; read_manifest turns the first failure into "<path>: <message>".
#include "mods/mod_manifest_reader.h"

#include <algorithm>
#include <exception>
#include <map>
#include <system_error>
#include <vector>

#include "config/toml_file.h"
#include "mods/mod_package_files.h"
#include "mods/mod_package_manager.h"

namespace QuillfernV4 {

namespace manifest {

// Works by exception, so no reader in this file returns an error code. Code after a check can rely
// on the condition it tested, and the first failure ends the whole read.
void fail(const std::string &message) { throw ManifestError(message); }

// Compares against package.format_version, which check_top_level_keys fills in, so this gives a
// meaningful answer only in readers that run after it.
void require_format(const ModPackage &package, u32 minimum, const char *message)
{
    if (package.format_version < minimum) fail(message);
}

bool has_key(const toml::value &table, const char *key) { return table.contains(key); }

// Throws from the toml library when the key is absent or holds something other than a string. An
// empty string passes, so callers that need text test for it themselves.
std::string required_string(const toml::value &table, const char *key) { return toml::find<std::string>(table, key); }

s64 required_integer(const toml::value &table, const char *key) { return toml::find<toml::integer>(table, key); }

// Optional means the key may be absent, not that its type is free: a key that is present with a
// non-string value still throws through required_string.
std::string optional_string(const toml::value &table, const char *key, std::string fallback)
{
    return has_key(table, key) ? required_string(table, key) : fallback;
}

// Unlike optional_string, a value of the wrong type counts as absent and yields the fallback
// instead of an error. Swapping one helper for the other changes which manifests are accepted.
std::string lenient_string(const toml::value &table, const char *key, std::string fallback)
{
    if (!has_key(table, key) || !table.at(key).is_string()) return fallback;
    return toml::get<std::string>(table.at(key));
}

bool lenient_bool(const toml::value &table, const char *key, bool fallback)
{
    if (!has_key(table, key) || !table.at(key).is_boolean()) return fallback;
    return table.at(key).as_boolean();
}

// The type must match exactly: step = 2.0 is a TOML float, so read_integer_option gets its
// fallback of 1 rather than 2.
s64 lenient_integer(const toml::value &table, const char *key, s64 fallback)
{
    if (!has_key(table, key) || !table.at(key).is_integer()) return fallback;
    return table.at(key).as_integer();
}

// Collects the keys and sorts them before checking, so the key named in the error does not depend
// on the table's iteration order. With unknown keys "zeta" and "alpha", "alpha" is the one
// reported.
void require_known_keys(const toml::value &table, std::initializer_list<std::string_view> allowed,
                        const std::string &prefix)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : table.as_table()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    for (const std::string &key : keys) {
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) fail(prefix + key);
    }
}

// In a package without [[feature]] the entry's own "feature" key is never looked at. The fixed id
// matches the one legacy_feature gives its feature, so later lookups find it.
std::string entry_feature(const toml::value &entry, bool feature_style)
{
    return feature_style ? required_string(entry, "feature") : std::string("legacy");
}

// Merges the two spellings of a condition, the when_option/when_value pair and the when table,
// into one map and then checks the result. Options must already be in the package, since each
// condition is looked up there. The kind text only prefixes the messages.
void read_conditions(const toml::value &entry, const ModPackage &package, const std::string &feature,
                     ModConditions &out, const char *kind)
{
    const std::string when_option = optional_string(entry, "when_option");
    const std::string when_value = optional_string(entry, "when_value");
    // Both or neither: an empty string counts the same as a missing key, so when_option = "mode"
    // with when_value = "" fails.
    if (when_option.empty() != when_value.empty()) {
        fail(std::string(kind) + " condition requires both when_option and when_value");
    }
    // Stored before the when table is read so that a contradiction between the two spellings is
    // noticed below.
    if (!when_option.empty()) out[when_option] = when_value;
    if (has_key(entry, "when")) {
        for (const auto &[option, value] : toml::find<std::map<std::string, std::string>>(entry, "when")) {
            // emplace leaves an existing entry untouched, which lets the old value be compared.
            // With the pair mode/fast already stored, when = { mode = "fast" } is accepted as a
            // harmless repeat, while when = { mode = "slow" } fails.
            const auto [at, inserted] = out.emplace(option, value);
            if (!inserted && at->second != value) fail(std::string(kind) + " has conflicting conditions for " + option);
        }
    }
    for (const auto &[option_id, value] : out) {
        // The lookup is limited to the owning feature, so a condition cannot refer to another
        // feature's option.
        const ModOption *option = find_option(package, feature, option_id);
        if (!option) fail(std::string(kind) + " references unknown option");
        if (!valid_option_value(*option, value)) fail(std::string(kind) + " condition has invalid option value");
    }
}

} // namespace manifest

namespace {

using namespace manifest;

// Gives a reference into the parsed document rather than a copy, so root must outlive its use. A
// key that is missing or is not an array throws; callers with an optional table test has_key
// first.
const toml::array &array_of(const toml::value &root, const char *key) { return toml::find(root, key).as_array(); }

bool starts_with_http(const std::string &url) { return url.starts_with("https://") || url.starts_with("http://"); }

// The starting value is never returned for an unknown name, because the failed lookup throws
// first.
ModChannel channel_named(const std::string &name)
{
    ModChannel channel = ModChannel::stable;
    if (!mod_channel_from_name(name, channel)) fail("channel must be stable, experimental or developer");
    return channel;
}

void read_author_links(const toml::value &root, ModPackage &package)
{
    if (!has_key(root, "author_link")) return;
    for (const toml::value &entry : array_of(root, "author_link")) {
        ModAuthorLink link{required_string(entry, "name"), required_string(entry, "url")};
        // Compares with the links stored so far, so it is the second of two equal names that
        // fails. Names differing in case count as different.
        const bool used = std::any_of(package.author_links.begin(), package.author_links.end(),
                                      [&](const ModAuthorLink &earlier) { return earlier.name == link.name; });
        if (link.name.empty() || used) fail("empty or duplicate author link name");
        if (!starts_with_http(link.url)) fail("author link URL must use http or https");
        package.author_links.push_back(std::move(link));
    }
}

// The top-level keys in their reading order; format_version is kept whole for the range check.
s64 read_top_level_keys(const toml::value &root, ModPackage &package)
{
    // Read first, so a manifest without a version fails on that before anything else in it is
    // looked at.
    const s64 format_version = required_integer(root, "format_version");
    package.id = required_string(root, "id");
    package.version = required_string(root, "version");
    package.name = required_string(root, "name");
    package.author = optional_string(root, "author");
    read_author_links(root, package);
    package.description = optional_string(root, "description");
    package.license = optional_string(root, "license");
    package.source_name = optional_string(root, "source_name");
    package.source_url = optional_string(root, "source_url");
    // An empty URL means there is none and passes; the scheme is tested only when a URL was given.
    if (!package.source_url.empty() && !starts_with_http(package.source_url)) {
        fail("source URL must use http or https");
    }
    // Gives a URL without a name something to show. A name without a URL is left as it is.
    if (package.source_name.empty() && !package.source_url.empty()) package.source_name = "Project page";
    package.resolver = optional_string(root, "resolver", "declarative");
    package.save_compatibility = optional_string(root, "save_compatibility", "shared");
    package.channel = channel_named(optional_string(root, "channel", "stable"));
    return format_version;
}

void check_top_level_keys(s64 format_version, ModPackage &package)
{
    // The range is tested on the 64-bit value before it is narrowed. Done the other way round,
    // 4294967297 would become 1 in a u32 and be accepted.
    if (format_version < 1 || format_version > 11) fail("unsupported format_version");
    package.format_version = static_cast<u32>(format_version);
    if (!valid_id(package.id)) fail("invalid package id");
    if (!parse_semver(package.version).valid) fail("invalid semantic version");
    if (package.name.empty()) fail("package name is empty");
    if (package.resolver != "declarative" && !package.resolver.starts_with("builtin:")) {
        fail("resolver must be declarative or builtin:<id>");
    }
    if (package.save_compatibility != "shared" && package.save_compatibility != "isolated") {
        fail("save_compatibility must be shared or isolated");
    }
}

void read_prepare(const toml::value &root, ModPackage &package)
{
    package.prepare = lenient_string(root, "prepare");
    // An empty name means no media preparation and skips both tests. Otherwise the format version
    // and the id must both pass, and either failure gives the same message.
    if (!package.prepare.empty() && (package.format_version < 9 || !valid_id(package.prepare))) {
        fail("media preparation requires format_version 9 and a valid provider id");
    }
}

// A missing target key and an empty array end in the same error, because the test looks at what
// was stored and not at the key.
void read_targets(const toml::value &root, ModPackage &package)
{
    if (has_key(root, "target")) {
        for (const toml::value &entry : array_of(root, "target")) {
            ModTarget target;
            target.game_id = required_string(entry, "game_id");
            if (target.game_id.empty()) fail("target game_id is empty");
            // Both hashes may be left out, in which case they stay empty strings.
            target.exe_sha256 = optional_string(entry, "exe_sha256");
            target.disc_sha256 = optional_string(entry, "disc_sha256");
            package.targets.push_back(std::move(target));
        }
    }
    if (package.targets.empty()) fail("package has no [[target]] entries");
}

void read_dependencies(const toml::value &root, ModPackage &package)
{
    if (!has_key(root, "dependency")) return;
    for (const toml::value &entry : array_of(root, "dependency")) {
        // A dependency without a version gets "*". A version that is present but not a string
        // throws here, whereas read_requirements treats it as absent.
        ModRequirement dependency{required_string(entry, "id"), optional_string(entry, "version", "*")};
        if (!valid_id(dependency.id)) fail("invalid dependency id");
        package.dependencies.push_back(std::move(dependency));
    }
}

// The list is converted in one step, so a single element that is not a string rejects the manifest
// before the ids are checked.
void read_conflicts(const toml::value &root, ModPackage &package)
{
    if (!has_key(root, "conflicts")) return;
    package.conflicts = toml::find<std::vector<std::string>>(root, "conflicts");
    for (const std::string &id : package.conflicts) {
        if (!valid_id(id)) fail("invalid conflict id");
    }
}

// Builds one feature without storing it. The package's channel must already be read, and
// package.features must hold just the earlier entries for the duplicate check to work.
ModFeature read_feature(const toml::value &entry, const ModPackage &package)
{
    ModFeature feature;
    feature.id = required_string(entry, "id");
    feature.name = required_string(entry, "name");
    feature.author = optional_string(entry, "author");
    feature.description = optional_string(entry, "description");
    feature.group = optional_string(entry, "group", "General");
    // These three flags are lenient: a quoted "true" is a string, not a boolean, so it gives the
    // fallback.
    feature.default_enabled = lenient_bool(entry, "default_enabled");
    feature.hidden = lenient_bool(entry, "hidden");
    feature.quick = lenient_bool(entry, "quick");
    // The mere presence of the key needs format 11, and "off" is the one accepted value. Leaving
    // the key out is how a feature states no wish about vsync.
    if (has_key(entry, "vsync")) {
        const std::string vsync = required_string(entry, "vsync");
        require_format(package, 11, "feature vsync requires format_version 11");
        if (vsync != "off") fail("feature vsync must be \"off\"");
        feature.vsync_off = true;
    }
    // The package's channel is the default for each feature; from format 6 on, a feature may
    // replace it with its own.
    feature.channel = package.channel;
    if (has_key(entry, "channel")) {
        const std::string channel = required_string(entry, "channel");
        require_format(package, 6, "per-feature channel requires format_version 6");
        feature.channel = channel_named(channel);
    }
    // The new feature is not in the package yet, so a match here is an earlier entry with the same
    // id.
    if (!valid_id(feature.id) || find_feature(package, feature.id)) fail("invalid or duplicate feature id");
    if (feature.name.empty()) fail("feature name is empty");
    return feature;
}

// Stands in for the missing [[feature]] table by wrapping the whole package in one feature. Later
// readers can then look up an owner the same way for both package styles. The id must stay equal
// to the one used by entry_feature and read_derived_discs.
ModFeature legacy_feature(const ModPackage &package)
{
    ModFeature feature;
    feature.id = "legacy";
    feature.name = package.name;
    feature.author = package.author;
    feature.description = package.description;
    feature.channel = package.channel;
    feature.legacy = true;
    return feature;
}

void read_features(const toml::value &root, ModPackage &package, bool feature_style)
{
    // The style follows from the key being present, not from its contents: feature = [] is feature
    // style and fails below for having no entries.
    if (!feature_style) {
        package.features.push_back(legacy_feature(package));
        return;
    }
    const toml::array &entries = array_of(root, "feature");
    if (entries.empty()) fail("package has no [[feature]] entries");
    // Each feature is stored before the next is read, which is what lets read_feature spot
    // duplicates.
    for (const toml::value &entry : entries) package.features.push_back(read_feature(entry, package));
}

// Bounds are inclusive and min may equal max. Besides lying within them, the default must be
// reachable from min in whole steps.
void read_integer_option(const toml::value &entry, ModOption &option)
{
    option.min = required_integer(entry, "min");
    option.max = required_integer(entry, "max");
    option.step = lenient_integer(entry, "step", 1);
    const s64 fallback = required_integer(entry, "default");
    // Also guarantees step >= 1 and default >= min, which the unsigned remainder below depends on.
    if (option.max < option.min || fallback < option.min || option.max < fallback || option.step < 1) {
        fail("invalid integer bounds/default");
    }
    // Subtracted as unsigned because the distance may not fit in s64, for instance with min at the
    // lowest value and the default at the highest. With min -10 and step 5, a default of 5 gives
    // 15, remainder 0, and passes; a default of 3 gives 13, remainder 3, and fails.
    const u64 distance = static_cast<u64>(fallback) - static_cast<u64>(option.min);
    if (distance % static_cast<u64>(option.step) != 0) fail("invalid integer bounds/default");
    // Defaults are held as text for all option types, so the number is stored in decimal form.
    option.default_value = std::to_string(fallback);
}

void read_choice_option(const toml::value &entry, ModOption &option)
{
    option.default_value = required_string(entry, "default");
    for (const toml::value &choice : array_of(entry, "choices")) {
        option.choices.push_back(ModChoice{required_string(choice, "value"), required_string(choice, "label")});
    }
    // Comes last because the check takes the option itself, which must already carry its type and
    // its choices.
    if (!valid_option_value(option, option.default_value)) fail("choice default is not declared");
}

void read_boolean_option(const toml::value &entry, ModOption &option)
{
    // A TOML boolean is not the string this key takes, so it reads as absent.
    option.default_value = lenient_string(entry, "default", "false");
    if (option.default_value != "true" && option.default_value != "false") {
        fail("boolean default must be true or false");
    }
}

// Reads one option without storing it. Its feature must exist already, and the returned option is
// complete apart from disabled_by, which is still just a name at this point.
ModOption read_option(const toml::value &entry, const ModPackage &package, bool feature_style)
{
    ModOption option;
    option.feature = entry_feature(entry, feature_style);
    option.id = required_string(entry, "id");
    option.label = required_string(entry, "label");
    option.description = optional_string(entry, "description");
    option.group = optional_string(entry, "group", "General");
    option.disabled_by = optional_string(entry, "disabled_by");
    const std::string type = required_string(entry, "type");
    if (!find_feature(package, option.feature)) fail("option references unknown feature");
    // Ids are unique within a feature, not across the package: two features may each have an
    // option "speed".
    if (!valid_id(option.id) || find_option(package, option.feature, option.id)) {
        fail("invalid or duplicate option id");
    }
    // The type is set before the matching reader runs, since read_choice_option passes the option
    // on to valid_option_value.
    if (type == "integer") {
        option.type = ModOptionType::integer;
        read_integer_option(entry, option);
    } else if (type == "choice") {
        option.type = ModOptionType::choice;
        read_choice_option(entry, option);
    } else if (type == "boolean") {
        option.type = ModOptionType::boolean;
        read_boolean_option(entry, option);
    } else {
        fail("unknown option type");
    }
    return option;
}

// Runs once every option is stored, so an option may name a switch declared further down in the
// manifest.
void check_disabled_by(const ModPackage &package)
{
    for (const ModOption &option : package.options) {
        if (option.disabled_by.empty()) continue;
        if (option.disabled_by == option.id) fail("option disabled_by references itself");
        // The lookup uses the option's own feature, so a boolean of the same name in another
        // feature does not count.
        const ModOption *switch_option = find_option(package, option.feature, option.disabled_by);
        if (!switch_option || switch_option->type != ModOptionType::boolean) {
            fail("option disabled_by must name a boolean option in the same feature");
        }
    }
}

void read_options(const toml::value &root, ModPackage &package, bool feature_style)
{
    if (!has_key(root, "option")) return;
    for (const toml::value &entry : array_of(root, "option")) {
        package.options.push_back(read_option(entry, package, feature_style));
    }
    check_disabled_by(package);
}

// Fills the part of a constraint that points at a feature of this same package, optionally
// narrowed to one option having one value.
void read_requires_feature(const toml::value &entry, const ModPackage &package, ModConstraint &constraint)
{
    require_format(package, 4, "requires_feature constraints require format_version 4");
    constraint.requires_feature = required_string(entry, "requires_feature");
    if (!find_feature(package, constraint.requires_feature)) fail("requires_feature references unknown feature");
    constraint.requires_option = lenient_string(entry, "requires_option");
    constraint.requires_value = lenient_string(entry, "requires_value");
    // Both keys are read leniently, so a number counts as absent. With requires_option = "level"
    // and requires_value = 2, the value reads as missing and the pair fails here.
    if (constraint.requires_option.empty() != constraint.requires_value.empty()) {
        fail("requires_feature option constraint requires both requires_option and requires_value");
    }
    // Without an option the constraint concerns the feature alone, and there is nothing more to
    // look up.
    if (constraint.requires_option.empty()) return;
    // The option is sought in the required feature, not in the one that owns the constraint.
    const ModOption *option = find_option(package, constraint.requires_feature, constraint.requires_option);
    if (!option) fail("requires_feature references unknown option");
    if (!valid_option_value(*option, constraint.requires_value)) fail("requires_feature references invalid option value");
}

// Expects feature and kind to be set by read_constraints, since the final check takes the
// constraint as a whole.
void read_ordered_integer(const toml::value &entry, const ModPackage &package, ModConstraint &constraint)
{
    const std::string direction = required_string(entry, "direction");
    constraint.options = toml::find<std::vector<std::string>>(entry, "options");
    if (direction == "nondecreasing") {
        constraint.direction = ModOrderDirection::nondecreasing;
    } else if (direction == "nonincreasing") {
        constraint.direction = ModOrderDirection::nonincreasing;
    } else {
        fail("ordered_integer direction must be nondecreasing or nonincreasing");
    }
    if (constraint.options.size() < 2) fail("ordered_integer requires at least two options");
    for (auto it = constraint.options.begin(); it != constraint.options.end(); ++it) {
        const ModOption *option = find_option(package, constraint.feature, *it);
        if (!option || option->type != ModOptionType::integer) {
            fail("ordered_integer must reference same-feature integer options");
        }
        // Searches just the entries before the current one; std::find returns it when there is no
        // match. For low, mid, low the third entry finds the first, so the position differs and
        // the list is refused.
        if (std::find(constraint.options.begin(), it, *it) != it) fail("ordered_integer contains a duplicate option");
    }
    // Answers each option name with its default, so the constraint is evaluated as if the user had
    // changed nothing.
    const auto default_of = [&](const std::string &key) {
        const ModOption *option = find_option(package, constraint.feature, key);
        return option ? option->default_value : std::string();
    };
    std::string why;
    // Refuses a package whose own defaults break its rule: under nondecreasing, defaults of 2 then
    // 5 fit, but 5 then 2 do not.
    if (!constraint_satisfied(package, constraint, default_of, &why)) fail("constraint defaults are invalid: " + why);
}

void read_constraints(const toml::value &root, ModPackage &package)
{
    if (!has_key(root, "constraint")) return;
    // Tested before the entries, so even an empty constraint array needs format 3.
    require_format(package, 3, "constraints require format_version 3");
    for (const toml::value &entry : array_of(root, "constraint")) {
        ModConstraint constraint;
        constraint.feature = required_string(entry, "feature");
        const std::string kind = required_string(entry, "kind");
        if (!find_feature(package, constraint.feature)) fail("constraint references unknown feature");
        if (kind == "requires_feature") {
            constraint.kind = ModConstraintKind::requires_feature;
            read_requires_feature(entry, package, constraint);
        } else if (kind == "ordered_integer") {
            constraint.kind = ModConstraintKind::ordered_integer;
            read_ordered_integer(entry, package, constraint);
        } else {
            fail("unknown constraint kind");
        }
        package.constraints.push_back(std::move(constraint));
    }
}

void read_requirements(const toml::value &root, ModPackage &package, bool feature_style)
{
    if (!has_key(root, "requirement")) return;
    // A requirement belongs to a named feature, so a package that has only the "legacy" feature
    // cannot declare one.
    if (!feature_style) fail("requirements require explicit [[feature]] ownership");
    require_format(package, 7, "requirements require format_version 7");
    for (const toml::value &entry : array_of(root, "requirement")) {
        // Here a misspelt key is an error, while the other readers in this file pass over keys
        // they do not know. A key added to this table must be added to the list too.
        require_known_keys(entry, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                           "requirement has unknown field: ");
        ModFeatureRequirement requirement;
        requirement.feature = required_string(entry, "feature");
        if (!find_feature(package, requirement.feature)) fail("requirement references unknown feature");
        requirement.package = required_string(entry, "package");
        requirement.requires_feature = required_string(entry, "requires_feature");
        // A version that is missing or not a string becomes "*", but an explicit empty string is
        // kept and refused below.
        requirement.version = lenient_string(entry, "version", "*");
        if (!valid_id(requirement.package) || !valid_id(requirement.requires_feature)) {
            fail("requirement references an invalid id");
        }
        if (requirement.package == package.id) {
            fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        }
        if (requirement.version.empty()) fail("requirement version is empty");
        // The conditions concern options of the feature that has the requirement, not options of
        // the required package.
        read_conditions(entry, package, requirement.feature, requirement.conditions, "requirement");
        package.requirements.push_back(std::move(requirement));
    }
}

// Sets at most one role flag. An empty name, which is what a missing or non-string key gives,
// leaves all of them unset.
void set_netplay_role(const std::string &netplay, const ModPackage &package, ModPlugin &plugin)
{
    if (netplay.empty()) return;
    if (netplay == "host_only") {
        // This role needs a newer format than the other three, which are accepted wherever plugins
        // are.
        require_format(package, 11, "plugin netplay = \"host_only\" requires format_version 11");
        plugin.host_only = true;
    } else if (netplay == "local_view") {
        plugin.local_view = true;
    } else if (netplay == "input") {
        plugin.input = true;
    } else if (netplay == "host_output") {
        plugin.host_output = true;
    } else {
        fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
    }
}

void read_plugins(const toml::value &root, ModPackage &package, bool feature_style)
{
    if (!has_key(root, "plugin")) return;
    if (!feature_style) fail("plugins require explicit [[feature]] ownership");
    require_format(package, 5, "plugins require format_version 5");
    s64 index = 0;
    for (const toml::value &entry : array_of(root, "plugin")) {
        ModPlugin plugin;
        plugin.feature = required_string(entry, "feature");
        if (!find_feature(package, plugin.feature)) fail("plugin references unknown feature");
        plugin.id = required_string(entry, "id");
        if (!valid_id(plugin.id)) fail("invalid plugin id");
        // The counter advances for every entry, even one with its own order, because the argument
        // is evaluated either way. Three plugins with no order, order 10 and no order get 0, 10
        // and 2.
        plugin.order = lenient_integer(entry, "order", index++);
        set_netplay_role(lenient_string(entry, "netplay"), package, plugin);
        read_conditions(entry, package, plugin.feature, plugin.conditions, "plugin");
        package.plugins.push_back(std::move(plugin));
    }
}

// Copies the first entry in the map's order, not necessarily the first in the manifest. With no
// conditions both strings stay untouched.
void copy_first_condition(const ModConditions &conditions, std::string &option, std::string &value)
{
    if (conditions.empty()) return;
    option = conditions.begin()->first;
    value = conditions.begin()->second;
}

void read_derived_discs(const toml::value &root, ModPackage &package, bool feature_style)
{
    if (!has_key(root, "derived_disc")) return;
    if (feature_style) fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value &entry : array_of(root, "derived_disc")) {
        ModDerivedDisc disc;
        disc.kind = lenient_string(entry, "kind", "vcdiff");
        const std::string patch_name = required_string(entry, "patch");
        disc.patch_sha256 = required_string(entry, "patch_sha256");
        disc.output_size = required_integer(entry, "output_size");
        disc.output_sha256 = required_string(entry, "output_sha256");
        if (disc.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
        // Must precede the join with package.directory below, as the name comes from the manifest
        // and is used as a path.
        if (!safe_archive_name(patch_name)) fail("derived_disc patch path is unsafe");
        // Checks the form of the two hashes; the patch file itself is not read here.
        if (!valid_sha256(disc.patch_sha256) || !valid_sha256(disc.output_sha256)) {
            fail("derived_disc hashes must be lowercase SHA-256");
        }
        if (disc.output_size < 1) fail("derived_disc output_size must be positive");
        // The owner can be fixed because feature-style packages were turned away above and every
        // option of the others belongs to "legacy".
        read_conditions(entry, package, "legacy", disc.conditions, "derived_disc");
        // The single pair repeats one entry of disc.conditions, which still holds the full set.
        copy_first_condition(disc.conditions, disc.when_option, disc.when_value);
        disc.patch = package.directory / patch_name;
        std::error_code ec;
        // This overload reports errors through ec instead of throwing, and any such error returns
        // false. A file that cannot be examined is therefore reported as missing as well.
        if (!std::filesystem::is_regular_file(disc.patch, ec)) fail("derived_disc patch asset is missing: " + patch_name);
        package.derived_discs.push_back(std::move(disc));
    }
}

// Works for any element type with a feature member, so one helper serves patches, overlays,
// resources and requirements.
template <typename Element> bool feature_owns_any(const std::vector<Element> &elements, const std::string &feature)
{
    return std::any_of(elements.begin(), elements.end(), [&](const Element &e) { return e.feature == feature; });
}

// A netplay host-only plug-in runs on the host alone, so its feature may change nothing that
// every peer must agree on.
void check_host_only_features(ModPackage &package)
{
    for (ModFeature &feature : package.features) {
        bool host_only = false;
        bool other_plugin = false;
        // All plugins are scanned before judging, so their order does not matter. Two host_only
        // plugins in a feature pass; one host_only beside one with netplay = "input" fails, and so
        // does one beside a plugin without a role.
        for (const ModPlugin &plugin : package.plugins) {
            if (plugin.feature != feature.id) continue;
            if (plugin.host_only) {
                host_only = true;
            } else {
                other_plugin = true;
            }
        }
        if (!host_only) continue;
        // Options and constraints are not in this list, so a host-only feature may still have
        // them.
        if (other_plugin || feature_owns_any(package.patches, feature.id) ||
            feature_owns_any(package.overlays, feature.id) || feature_owns_any(package.resources, feature.id) ||
            feature_owns_any(package.requirements, feature.id)) {
            fail("feature " + feature.id + ": a netplay = \"host_only\" plugin's feature may contribute nothing but "
                                           "host_only plugins");
        }
        feature.netplay_host_only = true;
    }
}

// The order of the calls matters. Top-level keys supply the format version, name and channel that
// later readers use; features come before whatever names an owner, and options before constraints
// and conditions. The host-only check comes last because it needs the finished lists.
void read_document(const toml::value &root, const std::filesystem::path &manifest, ModPackage &package)
{
    const s64 format_version = read_top_level_keys(root, package);
    package.directory = manifest.parent_path();
    check_top_level_keys(format_version, package);

    // Decided once and handed to the readers, so they agree on which style the package has.
    const bool feature_style = has_key(root, "feature");
    const ManifestTables tables{root, package, feature_style};
    read_prepare(root, package);
    read_targets(root, package);
    read_dependencies(root, package);
    read_conflicts(root, package);
    read_features(root, package, feature_style);
    read_options(root, package, feature_style);
    read_resource_tables(tables);
    read_constraints(root, package);
    read_requirements(root, package, feature_style);
    read_patch_tables(tables);
    read_overlay_tables(tables);
    read_plugins(root, package, feature_style);
    read_derived_discs(root, package, feature_style);
    check_host_only_features(package);
}

} // namespace

// The boundary where exceptions become a false result. When it returns false, out may be half
// filled, so callers must not use it.
bool ModPackageManager::read_manifest(const std::filesystem::path &manifest, ModPackage &out, std::string *error)
{
    try {
        const toml::value root = parse_toml_file(manifest);
        // Reset after parsing, so a file that fails to parse leaves out as it was, while a later
        // failure leaves the fields read so far. Clearing it also keeps lists from an earlier read
        // from growing.
        out = ModPackage{};
        read_document(root, manifest, out);
        return true;
    } catch (const std::exception &e) {
        // The error pointer may be null, in which case the caller learns just that the read
        // failed.
        if (error) *error = manifest.string() + ": " + e.what();
    } catch (...) {
        // Catches thrown values that do not derive from std::exception and so carry no message to
        // pass on.
        if (error) *error = manifest.string() + ": unreadable manifest";
    }
    return false;
}

} // namespace QuillfernV4
