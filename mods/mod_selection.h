// The player's choices about one mod package, and the rules every later stage reads them by:
// which version a selection picks, whether a feature is on, what value an option has, and
// whether a set of option conditions holds.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

namespace QuillfernV4 {

// The choices for one feature. A record made only to hold values or resource paths has both
// flags false, and the feature then follows its manifest default.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_explicit = false;
    std::map<std::string, std::string> values;    // option id to value text
    std::map<std::string, std::string> resources; // resource id to path text

    bool operator==(const ModFeatureSelection &) const = default;
};

// The choices for one package id.
struct ModSelection {
    bool enabled = false; // matters only for a legacy package: its one feature follows it
    std::string version;  // empty: the highest installed version
    std::map<std::string, std::string> values; // package-level option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;

    bool operator==(const ModSelection &) const = default;
};

// Package id to version text to package: the catalog's shape.
using ModPackageVersions = std::map<std::string, ModPackage>;
using ModPackageCatalog = std::map<std::string, ModPackageVersions>;

// The version the selection picks: exactly its `version`, or, when that is empty, the highest
// semantic version (among equal versions the first by text). Null when there is none.
const ModPackage *find_selected(const ModPackageCatalog &packages, const std::string &package_id,
                                const ModSelection &selection);

// A legacy feature follows the selection's `enabled`; any other feature its explicit choice,
// else its manifest default.
bool is_feature_enabled(const ModPackage &package, const ModSelection &selection, const ModFeature &feature);
bool has_enabled_feature(const ModPackage &package, const ModSelection &selection);

// The selected value of the option, else its manifest default, else "" for an unknown option.
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   std::string_view feature_id, std::string_view option_key);

// True when every condition's option has exactly the stated value (true for no conditions).
bool conditions_match(const ModPackage &package, const ModSelection &selection, std::string_view feature_id,
                      const ModConditions &conditions);

} // namespace QuillfernV4
