// Requirements and constraints: version requirements, constraint checks for a selection, and the
// effective selections across packages, in which required features are switched on implicitly.
#include "mods/mod_requirements.h"

#include <tuple>

#include "mods/mod_package_manager.h"

namespace QuillfernV4 {

// The operator is read from the front of the requirement, and the rest goes to the comparison as
// it stands, with no spaces trimmed. An empty requirement or "*" accepts every version.
bool version_satisfies(std::string_view version, std::string_view requirement)
{
    if (requirement.empty() || requirement == "*") return true;
    // The two-character operators must be tested before ">" and "<"; otherwise ">=1.2.0" would
    // match ">" and compare against "=1.2.0".
    if (requirement.starts_with(">=")) return compare_semver(version, requirement.substr(2)) >= 0;
    if (requirement.starts_with("<=")) return compare_semver(version, requirement.substr(2)) <= 0;
    if (requirement.starts_with(">")) return compare_semver(version, requirement.substr(1)) > 0;
    if (requirement.starts_with("<")) return compare_semver(version, requirement.substr(1)) < 0;
    // Same major number and not below the floor: "^1.2.0" accepts 1.9.3 but neither 1.1.9 nor
    // 2.0.0. Major 0 has no special case, so "^0.2.0" accepts 0.3.0. If either version fails to
    // parse, the answer is false.
    if (requirement.starts_with("^")) {
        const std::string_view floor = requirement.substr(1);
        const SemanticVersion have = parse_semver(version);
        const SemanticVersion least = parse_semver(floor);
        return have.valid && least.valid && have.major == least.major && compare_semver(version, floor) >= 0;
    }
    // Without an operator the texts must be identical, so "1.0" doesn't match "1.0.0".
    return version == requirement;
}

namespace {

// Lets callers pass null for a text they don't want.
void set_text(std::string *out, const std::string &text)
{
    if (out) *out = text;
}

// Falls back to the id when the feature is unknown or has no name, so a message can still say what
// is meant.
std::string feature_display_name(const ModPackage &package, const std::string &feature_id)
{
    const ModFeature *feature = find_feature(package, feature_id);
    return feature && !feature->name.empty() ? feature->name : feature_id;
}

std::string option_display_name(const ModPackage &package, const std::string &feature_id,
                                const std::string &option_key)
{
    const ModOption *option = find_option(package, feature_id, option_key);
    return option && !option->label.empty() ? option->label : option_key;
}

// The required feature must be on and, if the constraint names an option, that option's effective
// value must equal requires_value. A required feature the package doesn't have counts as not
// enabled.
bool required_feature_satisfied(const ModPackage &package, const ModSelection &selection,
                                const ModConstraint &constraint, std::string *message)
{
    const std::string name = feature_display_name(package, constraint.requires_feature);
    const ModFeature *required = find_feature(package, constraint.requires_feature);
    if (!required || !is_feature_enabled(package, selection, *required)) {
        set_text(message, "requires " + name + " to be enabled");
        return false;
    }
    if (constraint.requires_option.empty()) return true;
    if (effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
        constraint.requires_value) {
        return true;
    }
    set_text(message, "requires " + name + " " +
                          option_display_name(package, constraint.requires_feature, constraint.requires_option) +
                          " = " + constraint.requires_value);
    return false;
}

} // namespace

// A constraint binds only while its own feature is on; for a feature that is off or unknown it
// counts as satisfied.
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *message)
{
    const ModFeature *feature = find_feature(package, constraint.feature);
    if (!feature || !is_feature_enabled(package, selection, *feature)) return true;
    switch (constraint.kind) {
    case ModConstraintKind::ordered_integer:
        // constraint_satisfied receives a lookup instead of values, so it reads the effective
        // values of this selection, for options of the constraint's own feature.
        return constraint_satisfied(
            package, constraint,
            [&](const std::string &option_key) {
                return effective_option_value(package, selection, constraint.feature, option_key);
            },
            message);
    case ModConstraintKind::requires_feature:
        return required_feature_satisfied(package, selection, constraint, message);
    }
    // Reached only for a kind without a case above. Such a constraint fails instead of passing
    // unnoticed.
    set_text(message, "unsupported constraint kind");
    return false;
}

// Stops at the first unsatisfied constraint in package order and reports only that one. On success
// neither output is written.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string *failing_feature, std::string *message)
{
    for (const ModConstraint &constraint : package.constraints) {
        std::string why;
        if (runtime_constraint_satisfied(package, selection, constraint, &why)) continue;
        set_text(failing_feature, constraint.feature);
        set_text(message, why);
        return false;
    }
    return true;
}

// Switches on, depth first, what feature_id requires inside its own package; feature_id itself is
// left to the caller. On failure the selection may already be partly changed, so a caller that
// needs the old state must pass a copy, as EffectiveSelections does.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                std::set<std::string> &applying, std::string *error)
{
    // The set holds the features on the current recursion path, which ends cycles: if A requires B
    // and B requires A, the second visit to A returns here. Each exit below removes the feature
    // again, so it can still be reached by another path.
    if (!applying.insert(feature_id).second) return true;
    for (const ModConstraint &constraint : package.constraints) {
        if (constraint.kind != ModConstraintKind::requires_feature || constraint.feature != feature_id) continue;
        const ModFeature *required = find_feature(package, constraint.requires_feature);
        if (!required || required->legacy) {
            set_text(error, feature_id + ": has an invalid feature requirement");
            applying.erase(feature_id);
            return false;
        }
        ModFeatureSelection &entry = selection.features[constraint.requires_feature];
        entry.enabled = true;
        entry.enabled_explicit = true;
        // Replaces whatever value the option had; if two constraints demand different values, the
        // one applied later stands.
        if (!constraint.requires_option.empty()) entry.values[constraint.requires_option] = constraint.requires_value;
        if (!apply_feature_requirements(package, selection, constraint.requires_feature, applying, error)) {
            applying.erase(feature_id);
            return false;
        }
    }
    applying.erase(feature_id);
    return true;
}

// Works the opposite way to apply_feature_requirements: instead of switching the required feature
// on, it switches the requiring one off. Legacy features and other constraint kinds are left
// alone.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection)
{
    // Switching one feature off can break another that was checked earlier. Say A requires B, B
    // requires C, and C is off: with A listed first, pass one switches off B, pass two A, and pass
    // three changes nothing. Features are only switched off here, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint &constraint : package.constraints) {
            if (constraint.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature *feature = find_feature(package, constraint.feature);
            if (!feature || feature->legacy || !is_feature_enabled(package, selection, *feature)) continue;
            if (runtime_constraint_satisfied(package, selection, constraint, nullptr)) continue;
            ModFeatureSelection &entry = selection.features[constraint.feature];
            entry.enabled = false;
            entry.enabled_explicit = true;
            changed = true;
        }
    }
}

namespace {

using Selections = std::map<std::string, ModSelection>;
// Requiring package, requiring feature, required package, required feature.
using RequirementKey = std::tuple<std::string, std::string, std::string, std::string>;

// Reads without inserting, so looking at a package that has no selection doesn't add one to the
// result. The shared empty selection keeps the returned reference valid.
const ModSelection &selection_in(const Selections &selections, const std::string &package_id)
{
    static const ModSelection empty;
    const auto found = selections.find(package_id);
    return found == selections.end() ? empty : found->second;
}

// One computation of the effective selections: the result, what was handled and the outputs.
class EffectiveSelections {
public:
    // The stored selections are copied into result_ and stay unchanged, while the catalog is held
    // by reference and must outlive this object. Any of the three output pointers may be null.
    EffectiveSelections(const ModPackageCatalog &packages, const Selections &stored,
                        std::vector<ModResolution::ImplicitFeature> *implicit,
                        std::vector<ModResolution::Diagnostic> *diagnostics, std::vector<std::string> *errors)
        : packages_(packages), result_(stored), implicit_(implicit), diagnostics_(diagnostics), errors_(errors)
    {
    }

    // Repeats because a feature switched on late may have requirements in a package already
    // visited. If c/f requires a/g, a/g requires b/h, and a is visited before c, pass one switches
    // on a/g, pass two b/h, and pass three finds nothing more.
    Selections run()
    {
        // Each changing pass handles a requirement for the first time, so the passes end.
        for (bool changed = true; changed;) {
            changed = false;
            for (const auto &[package_id, versions] : packages_) {
                const ModPackage *package = find_selected(packages_, package_id, selection_in(result_, package_id));
                if (!package) continue;
                for (const ModFeatureRequirement &requirement : package->requirements) {
                    if (follow(package_id, *package, requirement)) changed = true;
                }
            }
        }
        // A member isn't moved on return by itself, hence the explicit move. It empties result_,
        // so run is meant for one call per object.
        return std::move(result_);
    }

private:
    // Reads result_ and not the stored selections, so a feature switched on implicitly brings its
    // own requirements into play.
    bool applies(const ModPackage &package, const ModFeatureRequirement &requirement, const std::string &package_id)
    {
        const ModSelection &selection = selection_in(result_, package_id);
        const ModFeature *feature = find_feature(package, requirement.feature);
        return feature && is_feature_enabled(package, selection, *feature) &&
               conditions_match(package, selection, requirement.feature, requirement.conditions);
    }

    // True when the requirement switched a feature on.
    bool follow(const std::string &package_id, const ModPackage &package, const ModFeatureRequirement &requirement)
    {
        // Must come before the insertion into handled_. A requirement that doesn't apply yet would
        // otherwise be marked as done and ignored when a later pass makes it apply.
        if (!applies(package, requirement, package_id)) return false;
        // Recording the requirement before the checks below means that a failing one is reported
        // once and not again in each pass.
        if (!handled_.emplace(package_id, requirement.feature, requirement.package, requirement.requires_feature)
                 .second) {
            return false;
        }
        // The lambda hides the member function of the same name, so the call inside it needs
        // this->.
        const auto report = [&](const std::string &reason) { this->report(package_id, requirement, reason); };
        if (packages_.find(requirement.package) == packages_.end()) {
            report("package " + requirement.package + " is not in this build's mod catalog");
            return false;
        }
        const ModSelection &required_selection = selection_in(result_, requirement.package);
        const ModPackage *required = find_selected(packages_, requirement.package, required_selection);
        if (!required) {
            report("the selected version of " + requirement.package + " is not installed");
            return false;
        }
        // Only the selected version is tested; no other installed version is tried in its place.
        if (!version_satisfies(required->version, requirement.version)) {
            report(requirement.package + " " + required->version + " does not satisfy " + requirement.version);
            return false;
        }
        const ModFeature *feature = find_feature(*required, requirement.requires_feature);
        if (!feature || feature->legacy) {
            report(requirement.package + " " + required->version + " has no feature " + requirement.requires_feature);
            return false;
        }
        // Already on, so there is nothing to change, and the feature isn't listed as implicit.
        if (is_feature_enabled(*required, required_selection, *feature)) return false;

        // Works on a copy that replaces the entry in result_ only after the package's own
        // requirements were applied too. If they fail, the result keeps no half-made change.
        ModSelection switched_on = required_selection;
        ModFeatureSelection &entry = switched_on.features[requirement.requires_feature];
        entry.enabled = true;
        entry.enabled_explicit = true;
        std::set<std::string> applying;
        std::string error;
        if (!apply_feature_requirements(*required, switched_on, requirement.requires_feature, applying, &error)) {
            report(error);
            return false;
        }
        result_[requirement.package] = std::move(switched_on);
        if (implicit_) {
            // The required side comes first, then the side that requires it. Features that
            // apply_feature_requirements switched on along the way get no entry of their own.
            implicit_->push_back({requirement.package, requirement.requires_feature, package_id, requirement.feature});
        }
        return true;
    }

    // Sends the same sentence to both lists, for example "a/f requires b/g, but package b is not
    // in this build's mod catalog". The diagnostic adds the text "requirement:b/g" and the four
    // ids separately.
    void report(const std::string &package_id, const ModFeatureRequirement &requirement, const std::string &reason)
    {
        const std::string message = package_id + "/" + requirement.feature + " requires " + requirement.package +
                                    "/" + requirement.requires_feature + ", but " + reason;
        if (errors_) errors_->push_back(message);
        if (diagnostics_) {
            diagnostics_->push_back({message, "requirement:" + requirement.package + "/" + requirement.requires_feature,
                                     package_id, requirement.feature, requirement.package,
                                     requirement.requires_feature});
        }
    }

    const ModPackageCatalog &packages_;
    Selections result_;
    std::set<RequirementKey> handled_;
    std::vector<ModResolution::ImplicitFeature> *implicit_;
    std::vector<ModResolution::Diagnostic> *diagnostics_;
    std::vector<std::string> *errors_;
};

} // namespace

// Starts afresh from the stored selections on each call and leaves them as they are. A requirement
// that can't be met is reported but doesn't stop the rest, so the returned map is usable even when
// errors were added.
std::map<std::string, ModSelection>
ModPackageManager::effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit,
                                        std::vector<ModResolution::Diagnostic> *diagnostics,
                                        std::vector<std::string> *errors) const
{
    return EffectiveSelections(packages, selections, implicit, diagnostics, errors).run();
}

bool ModPackageManager::feature_implicitly_enabled(const std::string &package_id, const std::string &feature_id) const
{
    // A feature that is on by itself doesn't count as implicit, and this also spares the full
    // computation below.
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    // Only the list of implicit features matters here, so the returned selections are dropped and
    // failures go unreported.
    effective_selections(&implicit, nullptr, nullptr);
    for (const ModResolution::ImplicitFeature &entry : implicit) {
        if (entry.package == package_id && entry.feature == feature_id) return true;
    }
    return false;
}

} // namespace QuillfernV4
