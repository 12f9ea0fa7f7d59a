// Version requirements, the two constraint kinds evaluated for a selection, and the propagation
// of requires_feature constraints inside one package when a feature is switched on or off.
// Nothing here touches the disk or the catalog's stored selections.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace QuillfernV4 {

// "" and "*" always hold; ">=", "<=", ">", "<" compare with the rest of the text as it stands
// (a blank after the operator belongs to the operand); "^X" needs both texts to be versions with
// the same major number and the version at least X; any other text must equal the version text.
bool version_satisfies(std::string_view version, std::string_view requirement);

// A constraint binds only while its feature is enabled. On failure *message (when given) says
// why: the ordered pair of option labels, "requires <name> to be enabled" or
// "requires <name> <option label> = <value>".
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *message);

// The package's constraints in manifest order; the first failure names its feature and message.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string *failing_feature, std::string *message);

// Switches on, explicitly and with any required option value, every feature that `feature_id`
// requires through requires_feature constraints, recursively. `applying` holds the features
// being applied (a cycle ends there, it is no error) and is as it was on every return. False with
// "<feature>: has an invalid feature requirement" when a required feature is missing or legacy.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                std::set<std::string> &applying, std::string *error);

// Switches off, explicitly, every enabled feature whose requires_feature constraint no longer
// holds, until nothing changes. Values and resources stay.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection);

} // namespace QuillfernV4
