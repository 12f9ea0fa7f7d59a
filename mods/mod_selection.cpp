/*
 * Answers questions about a player's selection from the catalog and manifest data passed in, and
 * keeps no state. Conditions are decided through the effective option values, which take a
 * selected value first and the manifest default second. Legacy features read the package-level
 * choices, others their own feature record. Returned package pointers refer into the caller's
 * catalog and last only as long as that entry.
 */
#include "mods/mod_selection.h"

#include <iterator>

namespace QuillfernV4 {

const ModPackage *find_selected(const ModPackageCatalog &packages, const std::string &package_id,
                                const ModSelection &selection)
{
    const auto versions = packages.find(package_id);
    if (versions == packages.end() || versions->second.empty()) return nullptr;
    // A stated version that is not installed gives null; there is no fall back to another version.
    if (!selection.version.empty()) {
        const auto exact = versions->second.find(selection.version);
        return exact == versions->second.end() ? nullptr : &exact->second;
    }
    // The map is ordered by text, where "10.0.0" comes before "9.0.0", so every key must be
    // compared as a version. The strict comparison keeps the earlier key on a tie.
    auto best = versions->second.begin();
    for (auto candidate = std::next(best); candidate != versions->second.end(); ++candidate) {
        if (compare_semver(candidate->first, best->first) > 0) best = candidate;
    }
    return &best->second;
}

bool is_feature_enabled(const ModPackage &, const ModSelection &selection, const ModFeature &feature)
{
    if (feature.legacy) return selection.enabled;
    const auto entry = selection.features.find(feature.id);
    if (entry != selection.features.end() && entry->second.enabled_explicit) return entry->second.enabled;
    return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage &package, const ModSelection &selection)
{
    for (const ModFeature &feature : package.features) {
        if (is_feature_enabled(package, selection, feature)) return true;
    }
    return false;
}

namespace {

// Null means nothing was selected, while a pointer to an empty string is a selected empty value,
// which still wins over the default.
const std::string *selected_value(const ModSelection &selection, const ModFeature &feature,
                                  std::string_view option_key)
{
    const std::map<std::string, std::string> *values = &selection.values;
    if (!feature.legacy) {
        const auto entry = selection.features.find(feature.id);
        if (entry == selection.features.end()) return nullptr;
        values = &entry->second.values;
    }
    const auto value = values->find(std::string(option_key));
    return value == values->end() ? nullptr : &value->second;
}

} // namespace

std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   std::string_view feature_id, std::string_view option_key)
{
    if (const ModFeature *feature = find_feature(package, feature_id)) {
        if (const std::string *value = selected_value(selection, *feature, option_key)) return *value;
    }
    const ModOption *option = find_option(package, feature_id, option_key);
    return option ? option->default_value : std::string();
}

bool conditions_match(const ModPackage &package, const ModSelection &selection, std::string_view feature_id,
                      const ModConditions &conditions)
{
    for (const auto &[option_key, value] : conditions) {
        // An unknown option reads as "", so a condition that asks for "" holds for it.
        if (effective_option_value(package, selection, feature_id, option_key) != value) return false;
    }
    return true;
}

} // namespace QuillfernV4
