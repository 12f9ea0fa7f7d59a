// Version requirements, constraint checks, requirement propagation inside a package, and the
// effective selections across packages of catalogs built from manifests in temporary folders.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "mods/mod_requirements.h"
#include "tests/mods/mods_folder.h"

namespace QuillfernV4 {
namespace {

using testing::feature_table;
using testing::ModsFolder;

// An empty requirement and "*" accept the version. With an operator the rest of the text is the
// bound; without one, "01.2.0" does not meet "1.2.0".
TEST(VersionSatisfies, OperatorsCompareTheRestOfTheTextAsItStands)
{
    // "^1.2.0" asks for at least 1.2.0 with the same major number, so 1.9.0 passes while 1.1.9 and
    // 2.0.0 do not; it fails if either side is no version. Numbers are compared as numbers: 1.10.0
    // is above 1.9.0, although as text it would sort below.
    const struct {
        const char *version;
        const char *requirement;
        bool satisfied;
    } rows[] = {
        {"1.2.0", "", true},           {"1.2.0", "*", true},          {"1.2.0", ">=1.2.0", true},
        {"1.2.0", "<=1.2.0", true},    {"1.2.0", "<1.3.0", true},     {"1.2.0", ">1.2.0", false},
        {"1.2.0", ">1.1.9", true},     {"1.3.0", "<=1.2.0", false},   {"1.2.0", "<1.2.0", false},
        {"1.9.0", "^1.2.0", true},     {"1.2.0", "^1.2.0", true},     {"2.0.0", "^1.2.0", false},
        {"1.1.9", "^1.2.0", false},    {"1.2.0", "^x", false},        {"x", "^1.2.0", false},
        {"1.2.0", "1.2.0", true},      {"01.2.0", "1.2.0", false},    {"1.10.0", ">=1.9.0", true},
        // " 1.0.0" is no version, so the texts compare bytewise and '0' sorts after ' '.
        {"0.5.0", ">= 1.0.0", true},   {"0.5.0", ">=1.0.0", false},   {"1.2.0", "**", false},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(version_satisfies(row.version, row.requirement), row.satisfied)
            << row.version << " against \"" << row.requirement << "\"";
    }
}

// Fields not set here keep their defaults, so a feature made this way is neither legacy nor on by
// default.
ModFeature feature_named(const std::string &id, const std::string &name)
{
    ModFeature feature;
    feature.id = id;
    feature.name = name;
    return feature;
}

// The range 0 to 10 is set whatever the type, though it is meant for the integer options.
ModOption option_of(const std::string &feature, const std::string &id, const std::string &label,
                    const std::string &default_value, ModOptionType type = ModOptionType::integer)
{
    ModOption option;
    option.feature = feature;
    option.id = id;
    option.label = label;
    option.default_value = default_value;
    option.type = type;
    option.min = 0;
    option.max = 10;
    return option;
}

// Leaves kind and direction at their defaults, which the tests below show to be an ordering that
// may not decrease. The owner is fixed to "f", so the option ids must belong to that feature.
ModConstraint ordered(const std::vector<std::string> &options)
{
    ModConstraint constraint;
    constraint.feature = "f";
    constraint.options = options;
    return constraint;
}

// With the option left empty the constraint asks only that the feature is on; with an option it
// also asks for that value.
ModConstraint requires_feature(const std::string &feature, const std::string &required,
                               const std::string &option = "", const std::string &value = "")
{
    ModConstraint constraint;
    constraint.feature = feature;
    constraint.kind = ModConstraintKind::requires_feature;
    constraint.requires_feature = required;
    constraint.requires_option = option;
    constraint.requires_value = value;
    return constraint;
}

// The choice is marked explicit even when it is "off". That is what separates a feature switched
// off by the player from one that merely follows its default.
ModFeatureSelection choice(bool enabled)
{
    ModFeatureSelection selection;
    selection.enabled = enabled;
    selection.enabled_explicit = true;
    return selection;
}

// Feature f (integer options a, b, c labelled Alpha, Beta, Gamma) and feature g (choice option
// "mode" labelled Mode), both off by default.
ModPackage constrained_package()
{
    // The defaults are a = 1, b = 3 and c = 3. The tie between b and c lets the ordering test
    // cover equal neighbours.
    ModPackage package;
    package.id = "p";
    package.features = {feature_named("f", "Feature F"), feature_named("g", "Feature G")};
    package.options = {option_of("f", "a", "Alpha", "1"), option_of("f", "b", "Beta", "3"),
                       option_of("f", "c", "Gamma", "3"), option_of("g", "mode", "Mode", "slow", ModOptionType::choice)};
    return package;
}

TEST(Constraints, OrderedIntegersHoldOnlyInOrderAndOnlyWhileTheFeatureIsOn)
{
    const ModPackage package = constrained_package();
    // With nothing selected, f is off, so even the wrong order b, a (3 before 1) counts as
    // satisfied.
    ModSelection selection;
    std::string message;
    EXPECT_TRUE(runtime_constraint_satisfied(package, selection, ordered({"b", "a"}), &message))
        << "a constraint of a disabled feature holds";

    // Only the switch is set, so the options fall back to their defaults: 1 <= 3 <= 3 holds, while
    // b before a would need 3 <= 1.
    selection.features["f"] = choice(true);
    EXPECT_TRUE(runtime_constraint_satisfied(package, selection, ordered({"a", "b", "c"}), &message));
    EXPECT_FALSE(runtime_constraint_satisfied(package, selection, ordered({"b", "a"}), &message));
    // The message names the offending pair by label, not by option id, since it is meant to be
    // read by the player.
    EXPECT_EQ(message, "Beta must be less than or equal to Alpha");
    ModConstraint descending = ordered({"b", "a"});
    // The same pair that just failed holds in the other direction, because 3 >= 1.
    descending.direction = ModOrderDirection::nonincreasing;
    EXPECT_TRUE(runtime_constraint_satisfied(package, selection, descending, &message));

    // A stored value takes precedence over the default, so "x" is what gets parsed. It fails with
    // a message of its own instead of being treated as a number.
    selection.features["f"].values["a"] = "x";
    EXPECT_FALSE(runtime_constraint_satisfied(package, selection, ordered({"a", "b"}), &message));
    EXPECT_EQ(message, "constraint references a non-integer value");
    // The message is optional; a caller that wants just the answer passes null.
    EXPECT_FALSE(runtime_constraint_satisfied(package, selection, ordered({"a", "b"}), nullptr));
}

// The messages prefer display names and fall back to ids where there is no name to show.
TEST(Constraints, RequiresFeatureNamesWhatIsMissing)
{
    ModPackage package = constrained_package();
    ModSelection selection;
    selection.features["f"] = choice(true);
    std::string message;
    EXPECT_FALSE(runtime_constraint_satisfied(package, selection, requires_feature("f", "g"), &message));
    EXPECT_EQ(message, "requires Feature G to be enabled");
    // "gone" is not a feature of the package. That counts as unmet, and its id stands in for the
    // missing name.
    EXPECT_FALSE(runtime_constraint_satisfied(package, selection, requires_feature("f", "gone"), &message));
    EXPECT_EQ(message, "requires gone to be enabled");

    selection.features["g"] = choice(true);
    EXPECT_TRUE(runtime_constraint_satisfied(package, selection, requires_feature("f", "g"), &message));
    // g is on now, but no value is stored for "mode", so its default "slow" is compared with
    // "fast".
    EXPECT_FALSE(runtime_constraint_satisfied(package, selection, requires_feature("f", "g", "mode", "fast"), &message));
    EXPECT_EQ(message, "requires Feature G Mode = fast");
    EXPECT_FALSE(runtime_constraint_satisfied(package, selection, requires_feature("f", "g", "speed", "fast"), &message));
    EXPECT_EQ(message, "requires Feature G speed = fast") << "an unknown option is named by its key";
    selection.features["g"].values["mode"] = "fast";
    EXPECT_TRUE(runtime_constraint_satisfied(package, selection, requires_feature("f", "g", "mode", "fast"), &message));

    package.features[1].name.clear();
    selection.features["g"] = choice(false);
    // The name was emptied above, so the message has to use the id "g" instead of leaving a gap.
    EXPECT_FALSE(runtime_constraint_satisfied(package, selection, requires_feature("f", "g"), &message));
    EXPECT_EQ(message, "requires g to be enabled");
}

// The order of the constraint list decides which failure the player sees, so reordering the list
// can change the reported feature and message.
TEST(Constraints, PackageConstraintsReportTheFirstFailureInManifestOrder)
{
    ModPackage package = constrained_package();
    package.constraints = {ordered({"a", "b"}), requires_feature("g", "f"), requires_feature("f", "g")};
    ModSelection selection;
    selection.features["f"] = choice(true);
    selection.features["g"] = choice(true);
    // A marker value: on success the output must stay as it was, so callers cannot rely on it
    // being cleared.
    std::string feature = "untouched";
    std::string message;
    EXPECT_TRUE(package_constraints_satisfied(package, selection, &feature, &message));
    EXPECT_EQ(feature, "untouched");

    // With f off, the first and third constraints no longer apply, since both belong to f. The
    // second belongs to g, which is still on, and is the one that fails.
    selection.features["f"] = choice(false);
    EXPECT_FALSE(package_constraints_satisfied(package, selection, &feature, &message));
    // Reports the feature that owns the constraint, not the one that is missing; the missing one
    // is named in the message.
    EXPECT_EQ(feature, "g");
    EXPECT_EQ(message, "requires Feature F to be enabled");
}

// f needs g and g needs f, so following the requirements without remembering the way would not
// end.
TEST(FeatureRequirements, MutualRequirementsSwitchBothOnAndStop)
{
    ModPackage package = constrained_package();
    package.constraints = {requires_feature("f", "g", "mode", "fast"), requires_feature("g", "f")};
    ModSelection selection;
    // Holds the features being worked on, which is how a cycle is noticed. The foreign entry shows
    // that a call takes out just what it put in.
    std::set<std::string> applying = {"unrelated"};
    std::string error;
    ASSERT_TRUE(apply_feature_requirements(package, selection, "f", applying, &error));
    EXPECT_EQ(applying, std::set<std::string>{"unrelated"});
    ASSERT_EQ(selection.features.size(), 2u);
    // Both flags matter: without the explicit mark the feature could fall back to its default,
    // which is off.
    EXPECT_TRUE(selection.features["g"].enabled && selection.features["g"].enabled_explicit);
    EXPECT_EQ(selection.features["g"].values["mode"], "fast");
    // The selection started out empty, so f is on as a result of the call and was not set by the
    // test.
    EXPECT_TRUE(selection.features["f"].enabled && selection.features["f"].enabled_explicit);
}

// The fault lies one step down: f needs g, and g needs something that cannot be switched on. It
// has to travel back up through the first call.
TEST(FeatureRequirements, AMissingOrLegacyRequiredFeatureIsAnInvalidRequirement)
{
    ModPackage package = constrained_package();
    ModFeature legacy = feature_named("legacy", "Legacy");
    // The feature exists this time, but one marked legacy cannot be the target of a requirement,
    // so it ends in the same error as a missing one.
    legacy.legacy = true;
    package.features.push_back(legacy);
    for (const char *required : {"gone", "legacy"}) {
        package.constraints = {requires_feature("f", "g"), requires_feature("g", required)};
        ModSelection selection;
        std::set<std::string> applying;
        std::string error;
        EXPECT_FALSE(apply_feature_requirements(package, selection, "f", applying, &error)) << required;
        // The text names g, whose requirement is wrong, and not f, where the call began.
        EXPECT_EQ(error, "g: has an invalid feature requirement") << required;
        // The set is cleaned up on the failing path too. A leftover id would make a later call
        // with the same set take that feature for one in progress.
        EXPECT_TRUE(applying.empty()) << required;
        EXPECT_FALSE(apply_feature_requirements(package, selection, "f", applying, nullptr));
    }
}

TEST(FeatureRequirements, TheCascadeSwitchesOffWhatNoLongerHoldsAndKeepsValues)
{
    ModPackage package = constrained_package();
    package.features.push_back(feature_named("h", "Feature H"));
    package.features[0].default_enabled = true; // f follows its default
    // h needs f, f needs g: switching g off takes f and then h with it.
    package.constraints = {requires_feature("h", "f"), requires_feature("f", "g")};
    ModSelection selection;
    // An explicit "off" starts the chain: f loses g, and h then loses f.
    selection.features["g"] = choice(false);
    selection.features["h"] = choice(true);
    selection.features["h"].values["x"] = "kept";
    selection.features["h"].resources["r"] = "/kept";
    // The requirement of h is listed first and still holds when it is first looked at, since f is
    // on by default. A single walk down the list would therefore leave h on, so the check has to
    // be repeated until nothing changes.
    cascade_unsatisfied_feature_requirements(package, selection);
    EXPECT_FALSE(selection.features["f"].enabled);
    // f had no entry before. It needs an explicit "off", because its default would otherwise
    // switch it on again.
    EXPECT_TRUE(selection.features["f"].enabled_explicit);
    EXPECT_FALSE(selection.features["h"].enabled);
    // Only the switch changes. The settings stay, so the player finds them again on turning the
    // feature back on.
    EXPECT_EQ(selection.features["h"].values["x"], "kept");
    EXPECT_EQ(selection.features["h"].resources["r"], "/kept");

    ModPackage unconstrained = constrained_package();
    ModSelection untouched;
    cascade_unsatisfied_feature_requirements(unconstrained, untouched);
    // Where nothing has to be switched off, no entries are created, and the features go on
    // following their defaults.
    EXPECT_TRUE(untouched.features.empty());
}

// Catalogs of packages with cross-package requirements, read from manifests.
class EffectiveSelections : public ::testing::Test {
protected:
    // Only writes the manifest to disk. The manager does not know the package until scan() has
    // run.
    void add(const std::string &id, const std::string &version, const std::string &tables)
    {
        folder_.write_package("installed", id, version, tables);
    }
    // The extra text goes at the end of the requirement's own table, so it can add keys such as
    // version or when.
    static std::string requirement(const std::string &feature, const std::string &package,
                                   const std::string &required, const std::string &extra = "")
    {
        return "[[requirement]]\nfeature = \"" + feature + "\"\npackage = \"" + package + "\"\nrequires_feature = \"" +
               required + "\"\n" + extra + "\n";
    }
    void scan()
    {
        std::string error;
        ASSERT_TRUE(manager_.scan(&error)) << error;
        // A manifest that cannot be read is set aside, not reported as a scan error. Checking here
        // makes a mistake in a test's tables show up at once instead of as a missing package
        // later.
        ASSERT_TRUE(manager_.ignored_manifests.empty()) << manager_.ignored_manifests.front();
    }
    // Replaces the feature's whole stored choice. Values and resources have to be set after this
    // call, or they are lost.
    void enable(const std::string &package, const std::string &feature)
    {
        manager_.selections[package].features[feature] = choice(true);
    }

    // Must stay above manager_: members are initialised in order of declaration, and the manager
    // is built from this folder's path.
    ModsFolder folder_;
    ModPackageManager manager_{folder_.root()};
    std::vector<ModResolution::ImplicitFeature> implicit_;
    std::vector<ModResolution::Diagnostic> diagnostics_;
    std::vector<std::string> errors_;
};

// The failing requirement of p/f is met again in the second pass, so errors and diagnostics must
// be kept free of repeats.
TEST_F(EffectiveSelections, AMissingPackageIsReportedOnceEvenOverSeveralPasses)
{
    // p/f needs q/g (not installed) and s/k (installed): switching s/k on makes a second pass.
    add("p", "1.0.0", feature_table("f") + requirement("f", "q", "g") + requirement("f", "s", "k"));
    add("s", "1.0.0", feature_table("k"));
    scan();
    enable("p", "f");
    // A copy from before the call, because effective_selections must work out its result without
    // touching what the player chose.
    const auto stored = manager_.selections;
    const auto effective = manager_.effective_selections(&implicit_, &diagnostics_, &errors_);
    const std::string message = "p/f requires q/g, but package q is not in this build's mod catalog";
    EXPECT_EQ(errors_, std::vector<std::string>{message});
    ASSERT_EQ(diagnostics_.size(), 1u);
    EXPECT_EQ(diagnostics_[0].message, message);
    EXPECT_EQ(diagnostics_[0].resource, "requirement:q/g");
    EXPECT_EQ(diagnostics_[0].package, "p");
    EXPECT_EQ(diagnostics_[0].feature, "f");
    EXPECT_EQ(diagnostics_[0].other_package, "q");
    EXPECT_EQ(diagnostics_[0].other_feature, "g");
    ASSERT_EQ(implicit_.size(), 1u);
    EXPECT_TRUE(effective.at("s").features.at("k").enabled);
    // A requirement that cannot be met leaves no empty entry behind for the missing package.
    EXPECT_EQ(effective.count("q"), 0u);
    EXPECT_EQ(manager_.selections.size(), stored.size());
    EXPECT_EQ(manager_.selections.count("s"), 0u) << "the stored selections never change";
}

TEST_F(EffectiveSelections, ImplicitFeaturesAreFollowedInTheNextPass)
{
    // Visited in id order a, b, c: c/x switches b/y on in the first pass, and b/y's own need of
    // a/z is met only in the second.
    add("a", "1.0.0", feature_table("z"));
    add("b", "1.0.0", feature_table("y") + requirement("y", "a", "z"));
    add("c", "1.0.0", feature_table("x") + requirement("x", "b", "y"));
    scan();
    // Only the end of the chain is chosen by the player; b/y and a/z have to follow from it.
    enable("c", "x");
    const auto effective = manager_.effective_selections(&implicit_, nullptr, &errors_);
    EXPECT_TRUE(errors_.empty());
    ASSERT_EQ(implicit_.size(), 2u);
    // Listed in the order they were switched on, each with the feature that directly asked for it.
    // So a/z names b/y and not c/x, where the chain began.
    EXPECT_EQ(implicit_[0].package, "b");
    EXPECT_EQ(implicit_[0].feature, "y");
    EXPECT_EQ(implicit_[0].required_by_package, "c");
    EXPECT_EQ(implicit_[0].required_by_feature, "x");
    EXPECT_EQ(implicit_[1].package, "a");
    EXPECT_EQ(implicit_[1].feature, "z");
    EXPECT_EQ(implicit_[1].required_by_package, "b");
    EXPECT_EQ(implicit_[1].required_by_feature, "y");
    EXPECT_TRUE(effective.at("a").features.at("z").enabled_explicit);

    EXPECT_TRUE(manager_.feature_implicitly_enabled("a", "z"));
    EXPECT_TRUE(manager_.feature_implicitly_enabled("b", "y"));
    // c/x is on because the player chose it, so it does not count as implicit.
    EXPECT_FALSE(manager_.feature_implicitly_enabled("c", "x"));
    enable("b", "y");
    EXPECT_FALSE(manager_.feature_implicitly_enabled("b", "y")) << "the player's own choice, though also required";
    // a/z is still required by b/y and has no choice of its own, so it stays implicit even though
    // b/y no longer is.
    EXPECT_TRUE(manager_.feature_implicitly_enabled("a", "z"));
}

TEST_F(EffectiveSelections, AnImplicitFeatureBringsItsOwnPackageRequirements)
{
    // q/g requires q/h inside q (a requires_feature constraint with an option value).
    add("p", "1.0.0", feature_table("f") + requirement("f", "q", "g"));
    add("q", "1.0.0",
        feature_table("g") + feature_table("h") +
            "[[option]]\nfeature = \"h\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"boolean\"\ndefault = \"false\"\n\n"
            "[[constraint]]\nfeature = \"g\"\nkind = \"requires_feature\"\nrequires_feature = \"h\"\n"
            "requires_option = \"mode\"\nrequires_value = \"true\"\n");
    scan();
    enable("p", "f");
    // Creates an entry for h that is off but holds a resource, to see whether switching h on
    // overwrites it.
    manager_.selections["q"].features["h"].resources["r"] = "/kept";
    const auto effective = manager_.effective_selections(&implicit_, nullptr, nullptr);
    // Only g was asked for from another package. h comes on through a constraint inside q and is
    // not listed as implicit.
    ASSERT_EQ(implicit_.size(), 1u);
    EXPECT_EQ(implicit_[0].package, "q");
    EXPECT_EQ(implicit_[0].feature, "g");
    const ModSelection &q = effective.at("q");
    EXPECT_TRUE(q.features.at("h").enabled);
    EXPECT_EQ(q.features.at("h").values.at("mode"), "true");
    EXPECT_EQ(q.features.at("h").resources.at("r"), "/kept");
    // The stored entry is still off: h was switched on in the returned copy alone.
    EXPECT_FALSE(manager_.selections.at("q").features.at("h").enabled);
}

TEST_F(EffectiveSelections, MutuallyRequiredFeaturesOfTheRequiredPackageAreBothSwitchedOn)
{
    const auto needs = [](const std::string &feature, const std::string &required) {
        return "[[constraint]]\nfeature = \"" + feature + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
               required + "\"\n\n";
    };
    add("p", "1.0.0", feature_table("f") + requirement("f", "q", "g"));
    add("q", "1.0.0", feature_table("g") + feature_table("h") + needs("g", "h") + needs("h", "g"));
    scan();
    enable("p", "f");
    // The two features need each other, so this would not return if the cycle were followed round
    // and round.
    const auto effective = manager_.effective_selections(&implicit_, nullptr, &errors_);
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(effective.at("q").features.at("g").enabled);
    EXPECT_TRUE(effective.at("q").features.at("h").enabled);
    // As in the one-way case, just the feature required from outside is listed, although both are
    // on.
    EXPECT_EQ(implicit_.size(), 1u);
}

// Four requirements of one feature fail for four different reasons. One failure does not stop the
// others from being checked.
TEST_F(EffectiveSelections, EveryReasonARequirementFails)
{
    add("p", "1.0.0",
        feature_table("f") + requirement("f", "old", "g", "version = \">=2.0.0\"") + requirement("f", "nofeat", "g") +
            requirement("f", "pinned", "g") + requirement("f", "legacy", "legacy"));
    add("old", "1.0.0", feature_table("g"));
    add("nofeat", "1.0.0", feature_table("other"));
    add("pinned", "1.0.0", feature_table("g"));
    // This package has no feature table, and a requirement cannot name "legacy" as a way to reach
    // it: the answer is the same as for a feature that does not exist.
    add("legacy", "1.0.0", "");
    scan();
    enable("p", "f");
    // Picks a version that is not on disk. The manager must not quietly fall back to the installed
    // 1.0.0, and the message says so.
    manager_.selections["pinned"].version = "9.9.9";
    manager_.effective_selections(nullptr, &diagnostics_, &errors_);
    const std::vector<std::string> expected = {
        "p/f requires old/g, but old 1.0.0 does not satisfy >=2.0.0",
        "p/f requires nofeat/g, but nofeat 1.0.0 has no feature g",
        "p/f requires pinned/g, but the selected version of pinned is not installed",
        "p/f requires legacy/legacy, but legacy 1.0.0 has no feature legacy",
    };
    // Compared as a whole list, so the order in which the manifest states the requirements is part
    // of the check.
    EXPECT_EQ(errors_, expected);
    EXPECT_EQ(diagnostics_.size(), 4u);
}

TEST_F(EffectiveSelections, RequirementsApplyOnlyWhileTheFeatureIsOnAndItsConditionsHold)
{
    add("p", "1.0.0",
        feature_table("f") +
            "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"boolean\"\ndefault = \"false\"\n\n" +
            requirement("f", "q", "g", "when = { mode = \"true\" }"));
    add("q", "1.0.0", feature_table("g"));
    scan();
    // The feature is off, so its requirement is not looked at.
    EXPECT_EQ(manager_.effective_selections(&implicit_, nullptr, nullptr).count("q"), 0u);
    enable("p", "f");
    // The feature is on, but "mode" still has its default "false" and the condition asks for
    // "true".
    EXPECT_EQ(manager_.effective_selections(&implicit_, nullptr, nullptr).count("q"), 0u);
    manager_.selections["p"].features["f"].values["mode"] = "true";
    EXPECT_EQ(manager_.effective_selections(&implicit_, nullptr, nullptr).count("q"), 1u);
    EXPECT_EQ(implicit_.size(), 1u);
}

// A plan that was never filled in must not pass for a successful one, so ok starts out false.
TEST(ResolutionPlan, ANewPlanIsEmptyAndNotOk)
{
    const ModResolution plan;
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.fingerprint.empty());
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.selections.empty());
}

TEST(ResolutionPlan, CopiesShareResourceBytesAndMovesLeaveTheSourceEmpty)
{
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'a');
    ModResolution::Resource resource;
    resource.sha256 = std::string(64, 'b');
    // The bytes are held through a shared pointer to const data, so copying a plan adds an owner
    // instead of copying the content.
    resource.bytes = std::make_shared<const std::vector<u8>>(std::vector<u8>{1, 2, 3});
    plan.resources.push_back(resource);
    // Gives up the test's own reference. Otherwise the count below would be 3 instead of the 2 for
    // plan and copy.
    resource = {};
    plan.writes.push_back(ModResolution::Write{});
    plan.errors.push_back("kept");

    const ModResolution copy = plan;
    EXPECT_EQ(copy.resources[0].bytes.get(), plan.resources[0].bytes.get());
    EXPECT_EQ(plan.resources[0].bytes.use_count(), 2);
    EXPECT_EQ(copy.fingerprint, plan.fingerprint);

    ModResolution moved = std::move(plan);
    // Still 2: the move hands the reference of plan over to moved, and copy holds the other.
    EXPECT_EQ(moved.resources[0].bytes.use_count(), 2);
    EXPECT_TRUE(plan.resources.empty());
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.errors.empty());
    // The standard promises merely a valid value for a string that was moved from, so code that
    // relies on an empty one relies on this check.
    EXPECT_TRUE(plan.fingerprint.empty());
}

TEST_F(EffectiveSelections, PlanOptionValuesComeFromThePlanAndTheVersionFromTheCatalog)
{
    // Stops right after a line break inside the option table, so each version can append its own
    // default.
    const std::string option = "[[option]]\nfeature = \"f\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                               "min = 0\nmax = 10\n";
    add("p", "1.0.0", feature_table("f") + option + "default = 1\n");
    add("p", "2.0.0", feature_table("f") + option + "default = 2\n");
    scan();
    ModResolution plan;
    // Nothing is pinned, so the newer version is used, and its default is 2.
    EXPECT_EQ(manager_.feature_option_value(plan, "p", "f", "level"), "2");
    manager_.selections["p"].version = "1.0.0";
    manager_.selections["p"].features["f"].values["level"] = "5";
    // The version now comes from the stored selection, 1.0.0 with default 1, but the stored value
    // 5 is passed over.
    EXPECT_EQ(manager_.feature_option_value(plan, "p", "f", "level"), "1") << "values come from the plan only";
    plan.selections["p"].version = "2.0.0";
    plan.selections["p"].features["f"].values["level"] = "7";
    EXPECT_EQ(manager_.feature_option_value(plan, "p", "f", "level"), "7");
    // This version is not installed, so there is no manifest to look the option up in. The plan's
    // own value 7 does not help then.
    manager_.selections["p"].version = "3.0.0";
    EXPECT_EQ(manager_.feature_option_value(plan, "p", "f", "level"), "") << "no version selected in the catalog";
    EXPECT_EQ(manager_.feature_option_value(plan, "unknown", "f", "level"), "");
}

// A plan may outlive the catalog it was made from, so its package references must not depend on
// what the manager currently holds.
TEST_F(EffectiveSelections, PlanPackagesSurviveRescansThatDropTheirVersion)
{
    add("p", "1.0.0", feature_table("f", "description = \"still readable\""));
    scan();
    ModResolution plan;
    // The manager's pointer is turned into a reference the plan can keep. Storing the plain
    // pointer would leave it tied to the manager's list, which a scan may rebuild.
    plan.packages.push_back(plan_package_reference(*manager_.selected_package("p")));
    // Two cases in turn: first a scan that finds the package again, then, after the folder is
    // deleted, one that drops it.
    scan();
    std::filesystem::remove_all(folder_.root() / "installed");
    scan();
    EXPECT_TRUE(manager_.packages.empty());
    for (const auto &package : plan.packages) {
        EXPECT_EQ(package->id, "p");
        // Reads nested data and not just the id, so a reference that kept only part of the package
        // alive would be noticed.
        EXPECT_EQ(package->features.at(0).description, "still readable");
    }
}

} // namespace
} // namespace QuillfernV4
