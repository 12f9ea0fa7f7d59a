// Selection rules: which version a selection picks, whether a feature is on, option values and
// conditions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_selection.h"

namespace QuillfernV4 {
namespace {

// Sets only the id and the version text; the other fields keep the defaults of ModPackage, and the
// later builders start from this and add to it.
ModPackage package_version(const std::string &id, const std::string &version)
{
    ModPackage package;
    package.id = id;
    package.version = version;
    return package;
}

// Builds the two-level catalog, package id first and version text second. The version text is the
// key as well as the package's own field, so "01.0.0" and "1.0.0" are two entries although they
// are equal as versions.
ModPackageCatalog catalog_of(const std::string &id, const std::vector<std::string> &versions)
{
    ModPackageCatalog catalog;
    for (const std::string &version : versions) catalog[id][version] = package_version(id, version);
    return catalog;
}

// An empty version names none and leaves the choice to find_selected; other text asks for that one
// installed entry.
ModSelection selecting(const std::string &version)
{
    ModSelection selection;
    selection.version = version;
    return selection;
}

// Each row builds its own catalog. In the first row plain text order would put "1.9.0" last, since
// '9' sorts after '1', while as numbers 10 beats 9. In the second row the versions tie, so text
// order decides and "01.0.0" comes before "1.0.0". The last row has a version that is equal in
// value but spelled differently, and it must find nothing.
TEST(SelectionRules, FindSelectedPicksTheHighestVersionOrExactlyTheNamedOne)
{
    const struct {
        const char *what;
        std::vector<std::string> installed;
        std::string selected;
        const char *picked; // null: none
    } rows[] = {
        {"highest by version, not by text", {"1.10.0", "1.9.0"}, "", "1.10.0"},
        {"equal versions: the first by text", {"01.0.0", "1.0.0"}, "", "01.0.0"},
        {"a release beats its pre-release", {"2.0.0-rc.1", "2.0.0"}, "", "2.0.0"},
        {"the named version", {"1.10.0", "1.9.0"}, "1.9.0", "1.9.0"},
        {"a named version that is not installed", {"1.10.0", "1.9.0"}, "2.0.0", nullptr},
        {"the named text exactly, not an equal version", {"1.0.0"}, "01.0.0", nullptr},
    };
    for (const auto &row : rows) {
        const ModPackageCatalog catalog = catalog_of("p", row.installed);
        const ModPackage *picked = find_selected(catalog, "p", selecting(row.selected));
        // A row without a pick ends here, because the checks below would use the null text as a
        // version and as a map key.
        if (!row.picked) {
            EXPECT_EQ(picked, nullptr) << row.what;
            continue;
        }
        ASSERT_NE(picked, nullptr) << row.what;
        EXPECT_EQ(picked->version, row.picked) << row.what;
        // Comparing addresses shows that the result is the catalog's own element and not a copy,
        // so it can be used only as long as the catalog lives.
        EXPECT_EQ(picked, &catalog.at("p").at(row.picked)) << row.what; // points into the catalog
    }
}

TEST(SelectionRules, FindSelectedOfAnUnknownOrEmptyPackageIsNone)
{
    ModPackageCatalog catalog = catalog_of("p", {"1.0.0"});
    // Indexing the map creates the id with no versions under it, which is a different case from
    // "q", an id the catalog lacks altogether.
    catalog["empty"];
    EXPECT_EQ(find_selected(catalog, "q", ModSelection{}), nullptr);
    EXPECT_EQ(find_selected(catalog, "empty", ModSelection{}), nullptr);
}

ModFeature feature_named(const std::string &id)
{
    ModFeature feature;
    feature.id = id;
    feature.name = id;
    return feature;
}

// The type is left at its default; a test that needs another type sets it afterwards, as
// package_with_features does for "level".
ModOption option_of(const std::string &feature, const std::string &id, const std::string &default_value)
{
    ModOption option;
    option.feature = feature;
    option.id = id;
    option.label = id;
    option.default_value = default_value;
    return option;
}

// The two flags are separate because a stored entry can exist without being a decision by the
// user: the value of enabled counts only when enabled_explicit is set.
ModFeatureSelection choice(bool enabled, bool enabled_explicit)
{
    ModFeatureSelection selection;
    selection.enabled = enabled;
    selection.enabled_explicit = enabled_explicit;
    return selection;
}

// "on" starts enabled and "off" does not, so both defaults can be tested. Both options belong to
// "on": "level" defaults to "3" and "mode" to "false".
ModPackage package_with_features()
{
    ModPackage package = package_version("p", "1.0.0");
    ModFeature on_by_default = feature_named("on");
    on_by_default.default_enabled = true;
    package.features = {on_by_default, feature_named("off")};
    ModOption level = option_of("on", "level", "3");
    level.type = ModOptionType::integer;
    package.options = {level, option_of("on", "mode", "false")};
    return package;
}

// The feature's legacy flag is what moves the decision from the feature entries to the
// package-level enabled switch and values.
ModPackage legacy_package()
{
    ModPackage package = package_version("old", "1.0.0");
    ModFeature legacy = feature_named("legacy");
    legacy.legacy = true;
    package.features = {legacy};
    package.options = {option_of("legacy", "speed", "1")};
    return package;
}

TEST(SelectionRules, FeatureStateFollowsTheExplicitChoiceElseTheDefault)
{
    const ModPackage package = package_with_features();
    // These refer to elements of package.features, so the order in package_with_features matters:
    // index 0 is "on" and index 1 is "off".
    const ModFeature &on = package.features[0];
    const ModFeature &off = package.features[1];

    ModSelection selection;
    EXPECT_TRUE(is_feature_enabled(package, selection, on));
    EXPECT_FALSE(is_feature_enabled(package, selection, off));

    selection.features["on"] = choice(false, false);
    EXPECT_TRUE(is_feature_enabled(package, selection, on)) << "an entry that is not explicit keeps the default";

    // Only the explicit flag changes here; enabled was already false, so the change of answer
    // comes from the flag alone.
    selection.features["on"].enabled_explicit = true;
    EXPECT_FALSE(is_feature_enabled(package, selection, on));
    selection.features["off"] = choice(true, true);
    EXPECT_TRUE(is_feature_enabled(package, selection, off));
    selection.enabled = true;
    EXPECT_FALSE(is_feature_enabled(package, selection, on)) << "the package switch is for legacy packages only";
}

TEST(SelectionRules, ALegacyFeatureFollowsThePackageSwitchWhateverItsEntriesSay)
{
    const ModPackage package = legacy_package();
    const ModFeature &legacy = package.features[0];
    ModSelection selection;
    // The entry says on, explicitly, while the package switch is still off. Further down the two
    // are swapped, so the entry and the switch disagree both times and the switch wins both times.
    selection.features["legacy"] = choice(true, true);
    EXPECT_FALSE(is_feature_enabled(package, selection, legacy));
    EXPECT_FALSE(has_enabled_feature(package, selection));
    selection.enabled = true;
    selection.features["legacy"].enabled = false;
    EXPECT_TRUE(is_feature_enabled(package, selection, legacy));
    EXPECT_TRUE(has_enabled_feature(package, selection));
}

TEST(SelectionRules, HasEnabledFeatureLooksAtEveryFeature)
{
    const ModPackage package = package_with_features();
    ModSelection selection;
    EXPECT_TRUE(has_enabled_feature(package, selection));
    // With "on" switched off explicitly and "off" still at its default, no feature is left
    // enabled. Enabling "off" then makes the answer true through the second element, so the search
    // can't stop at the first.
    selection.features["on"] = choice(false, true);
    EXPECT_FALSE(has_enabled_feature(package, selection));
    selection.features["off"] = choice(true, true);
    EXPECT_TRUE(has_enabled_feature(package, selection));
}

TEST(SelectionRules, OptionValuesComeFromTheSelectionElseTheManifestDefault)
{
    const ModPackage package = package_with_features();
    ModSelection selection;
    EXPECT_EQ(effective_option_value(package, selection, "on", "level"), "3");
    // An unknown option and an unknown feature both read as empty text, not as an error; the
    // conditions test below relies on this.
    EXPECT_EQ(effective_option_value(package, selection, "on", "unknown"), "");
    EXPECT_EQ(effective_option_value(package, selection, "missing", "level"), "");

    selection.values["level"] = "9"; // package-level values belong to legacy packages only
    EXPECT_EQ(effective_option_value(package, selection, "on", "level"), "3");
    selection.features["on"].values["level"] = "7";
    EXPECT_EQ(effective_option_value(package, selection, "on", "level"), "7");

    const ModPackage legacy = legacy_package();
    ModSelection legacy_selection;
    // The mirror image of the case above: for a legacy feature the value in the feature entry is
    // ignored and the default "1" stays until the package-level value "2" is set.
    legacy_selection.features["legacy"].values["speed"] = "5";
    EXPECT_EQ(effective_option_value(legacy, legacy_selection, "legacy", "speed"), "1");
    legacy_selection.values["speed"] = "2";
    EXPECT_EQ(effective_option_value(legacy, legacy_selection, "legacy", "speed"), "2");
}

TEST(SelectionRules, ConditionsMatchOnlyWhenEveryValueIsExactlyTheStatedText)
{
    const ModPackage package = package_with_features();
    ModSelection selection;
    selection.features["on"].values["level"] = "4";
    // An empty list of conditions holds, as there is nothing in it to fail.
    EXPECT_TRUE(conditions_match(package, selection, "on", {}));
    // The two values come from different places: "4" from the selection and "false" from the
    // manifest default, so conditions see effective values and not just stored ones.
    EXPECT_TRUE(conditions_match(package, selection, "on", {{"level", "4"}, {"mode", "false"}}));
    EXPECT_FALSE(conditions_match(package, selection, "on", {{"level", "4"}, {"mode", "true"}}));
    // "level" is an integer option, yet "04" does not match "4", because the comparison is of text
    // and not of numbers.
    EXPECT_FALSE(conditions_match(package, selection, "on", {{"level", "04"}}));
    EXPECT_FALSE(conditions_match(package, selection, "on", {{"unknown", "x"}}));
    EXPECT_TRUE(conditions_match(package, selection, "on", {{"unknown", ""}})) << "an unknown option reads as \"\"";
}

} // namespace
} // namespace QuillfernV4
