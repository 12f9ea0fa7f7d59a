// The package catalog: scans of mods folders built here, the migration of the older layout,
// developer-feature stripping, construction and copies, and the queries.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "tests/mods/mods_folder.h"

namespace QuillfernV4 {
namespace {

namespace fs = std::filesystem;
using testing::feature_table;
using testing::ModsFolder;
using testing::package_manifest;

// Gives no channel, so feature "a" survives the developer stripping that a normal scan applies.
// Tests that need only some valid package use it as the manifest body.
const std::string kStable = feature_table("a");

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and an
// unscanned manager. A test writes package files first, then calls scan(), then reads the result
// through entry() or the manager's own fields.
class Catalog : public ::testing::Test {
protected:
    // Clearing error_ first means that after a second scan in the same test the text can't be left
    // over from the first.
    bool scan()
    {
        error_.clear();
        return manager_.scan(&error_);
    }
    // Looks up with find(), so asking for an absent package gives nullptr and leaves the catalog
    // as it was. The pointer refers into manager_.packages, so fetch it again after another
    // scan(), which replaces the catalog.
    const ModPackage *entry(const std::string &id, const std::string &version) const
    {
        const auto versions = manager_.packages.find(id);
        if (versions == manager_.packages.end()) return nullptr;
        const auto found = versions->second.find(version);
        return found == versions->second.end() ? nullptr : &found->second;
    }

    // Must stay declared before manager_: members are initialized in declaration order, and
    // manager_ takes its root from folder_.root().
    ModsFolder folder_;
    ModPackageManager manager_{folder_.root()};
    std::string error_;
};

TEST_F(Catalog, AMissingRootScansEmptyWithoutAMessage)
{
    // The path is never created. A missing root counts as an empty catalog and the scan succeeds,
    // unlike a root that exists but can't be listed.
    manager_.set_root(folder_.root() / "absent");
    EXPECT_TRUE(scan());
    EXPECT_TRUE(manager_.packages.empty());
    EXPECT_TRUE(manager_.ignored_manifests.empty());
    EXPECT_EQ(error_, "");
}

TEST_F(Catalog, VersionFoldersMustRepeatTheManifestIdentity)
{
    folder_.write_package("bundled", "a", "1.0.0", kStable);
    // Only the version differs here: the folder says "1.0" and the manifest "1.0.0". The folder
    // name has to be the same text, not merely an equivalent version.
    const fs::path misplaced = folder_.write("bundled/b/1.0/manifest.toml", package_manifest("b", "1.0.0", kStable));
    // Folder "C" against id "c": a difference in case alone is enough to reject the package.
    const fs::path wrong_case = folder_.write("bundled/C/1.0.0/manifest.toml", package_manifest("c", "1.0.0", kStable));
    const fs::path invalid = folder_.write("bundled/d/1.0.0/manifest.toml", "format_version = 1\n");
    // A version folder without a manifest is passed over silently, which is why four unusable
    // folders give only three expected messages.
    folder_.write("bundled/e/1.0.0/readme.txt", "no manifest here");

    ASSERT_TRUE(scan());
    const ModPackage *a = entry("a", "1.0.0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->origin, ModPackageOrigin::bundled);
    EXPECT_EQ(a->directory, folder_.root() / "bundled/a/1.0.0");
    EXPECT_EQ(manager_.packages.size(), 1u);

    // Reads the invalid manifest directly to obtain the reader's own message. The scan must pass
    // that text on unchanged, and the test needn't spell out its wording.
    ModPackage scratch;
    std::string reader_text;
    ASSERT_FALSE(ModPackageManager::read_manifest(invalid, scratch, &reader_text));
    std::vector<std::string> ignored = manager_.ignored_manifests;
    // Directory iteration order is unspecified, so both lists are sorted before they are compared.
    std::sort(ignored.begin(), ignored.end());
    std::vector<std::string> expected = {
        misplaced.string() + ": package path does not match manifest id/version",
        wrong_case.string() + ": package path does not match manifest id/version",
        reader_text,
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ignored, expected);
}

TEST_F(Catalog, AnInstalledVersionTakesThePlaceOfTheSameBundledOne)
{
    // Covers three cases: a 1.0.0 is in both roots, a 0.9.0 only in bundled, and b 2.0.0 only in
    // installed. Only the first may have also_bundled set.
    folder_.write_package("bundled", "a", "1.0.0", kStable);
    folder_.write_package("bundled", "a", "0.9.0", kStable);
    // The description "mine" appears only in the installed manifest, so finding it later proves
    // that the content was replaced and not just the origin.
    folder_.write_package("installed", "a", "1.0.0", feature_table("a", "description = \"mine\""));
    folder_.write_package("installed", "b", "2.0.0", kStable);
    // Plain files lying where package or version folders are expected must be skipped without an
    // ignored-manifest message.
    folder_.write("bundled/loose.txt", "a plain file in a root");
    folder_.write("installed/b/loose.txt", "a plain file in a package folder");

    ASSERT_TRUE(scan()) << error_;
    EXPECT_TRUE(manager_.ignored_manifests.empty());
    ASSERT_EQ(manager_.packages.size(), 2u);
    // Replacement works per version, not per package: the installed 1.0.0 takes over its bundled
    // twin while the bundled 0.9.0 stays beside it.
    ASSERT_EQ(manager_.packages.at("a").size(), 2u);
    const ModPackage *a = entry("a", "1.0.0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->origin, ModPackageOrigin::installed);
    EXPECT_TRUE(a->also_bundled);
    EXPECT_EQ(a->features.at(0).description, "mine");
    EXPECT_EQ(entry("a", "0.9.0")->origin, ModPackageOrigin::bundled);
    EXPECT_FALSE(entry("a", "0.9.0")->also_bundled);
    EXPECT_EQ(entry("b", "2.0.0")->origin, ModPackageOrigin::installed);
    EXPECT_FALSE(entry("b", "2.0.0")->also_bundled);
}

TEST_F(Catalog, LinkedPackageAndVersionFoldersAreScanned)
{
    folder_.write_package("elsewhere", "a", "1.0.0", kStable);
    folder_.write_package("elsewhere", "b", "1.0.0", kStable);
    fs::create_directories(folder_.root() / "installed/b");
    // The link for a stands at package level and the one for b at version level, so both directory
    // levels of the walk have to follow links.
    fs::create_directory_symlink(folder_.root() / "elsewhere/a", folder_.root() / "installed/a");
    fs::create_directory_symlink(folder_.root() / "elsewhere/b/1.0.0", folder_.root() / "installed/b/1.0.0");
    ASSERT_TRUE(scan()) << error_;
    EXPECT_NE(entry("a", "1.0.0"), nullptr);
    EXPECT_NE(entry("b", "1.0.0"), nullptr);
}

TEST_F(Catalog, ExcludedPackagesAreLeftOutSilently)
{
    folder_.write_package("bundled", "a", "1.0.0", kStable);
    folder_.write_package("bundled", "b", "1.0.0", kStable);
    // Exclusion goes by package id and must be set before the scan, as it decides what gets
    // stored.
    manager_.excluded_packages = {"b"};
    ASSERT_TRUE(scan());
    EXPECT_NE(entry("a", "1.0.0"), nullptr);
    EXPECT_EQ(manager_.packages.count("b"), 0u);
    EXPECT_TRUE(manager_.ignored_manifests.empty());
}

TEST_F(Catalog, DeveloperOnlyPackagesAreAbsentWithoutAMessage)
{
    // The only feature is on the developer channel, so nothing is left after stripping and the
    // whole package disappears.
    folder_.write_package("bundled", "dev", "1.0.0", feature_table("x", "channel = \"developer\""));
    // Here the channel is given apart from the feature table, whose feature names none. That alone
    // must keep the package out.
    folder_.write("bundled/devpkg/1.0.0/manifest.toml",
                  package_manifest("devpkg", "1.0.0", feature_table("x"), "channel = \"developer\""));
    // One stable and one developer feature: the package stays, reduced to feature "a".
    folder_.write_package("bundled", "mixed", "1.0.0", kStable + feature_table("b", "channel = \"developer\""));
    ASSERT_TRUE(scan());
    EXPECT_EQ(manager_.packages.count("dev"), 0u);
    EXPECT_EQ(manager_.packages.count("devpkg"), 0u);
    ASSERT_NE(entry("mixed", "1.0.0"), nullptr);
    ASSERT_EQ(entry("mixed", "1.0.0")->features.size(), 1u);
    EXPECT_EQ(entry("mixed", "1.0.0")->features[0].id, "a");
    EXPECT_TRUE(manager_.ignored_manifests.empty());

    // The copy has the same root but needs its own scan: the first scan already dropped the
    // developer features, so changing the flag alone would not bring them back. This call also
    // shows that the error argument can be left out.
    ModPackageManager developer = manager_;
    developer.allow_developer_features = true;
    ASSERT_TRUE(developer.scan());
    EXPECT_EQ(developer.packages.count("dev"), 1u);
    EXPECT_EQ(developer.packages.at("mixed").at("1.0.0").features.size(), 2u);
}

TEST_F(Catalog, ABundledRootThatCannotBeListedFailsTheScanAndSkipsInstalled)
{
    // A file named "bundled" makes the directory listing fail. Unlike a missing folder, this is
    // reported as an error.
    folder_.write("bundled", "a plain file in the way");
    folder_.write_package("installed", "a", "1.0.0", kStable);
    EXPECT_FALSE(scan());
    // The system's part of the message differs between platforms, so it is built from the error
    // code instead of being written out.
    EXPECT_EQ(error_, "cannot scan packages: " + std::make_error_code(std::errc::not_a_directory).message());
    // The valid installed package is not stored either, because bundled is scanned first and its
    // failure ends the scan.
    EXPECT_TRUE(manager_.packages.empty());
}

TEST_F(Catalog, AnInstalledRootThatCannotBeListedKeepsWhatWasStored)
{
    folder_.write_package("bundled", "a", "1.0.0", kStable);
    folder_.write("installed", "a plain file in the way");
    EXPECT_FALSE(scan());
    // rfind with position 0 can match only at the start, so this is a prefix test; it gives npos
    // when the prefix is absent.
    EXPECT_EQ(error_.rfind("cannot scan packages: ", 0), 0u);
    // A false result doesn't mean an empty catalog: bundled had been stored before installed
    // failed, and those entries remain.
    EXPECT_NE(entry("a", "1.0.0"), nullptr);
}

TEST_F(Catalog, AScanReplacesTheCatalogAndItsMessagesButKeepsTheChoices)
{
    folder_.write_package("bundled", "a", "1.0.0", kStable);
    folder_.write("bundled/bad/1.0.0/manifest.toml", "not toml = = =");
    ASSERT_TRUE(scan());
    EXPECT_EQ(manager_.ignored_manifests.size(), 1u);
    // Choices are set between the two scans, so the checks below show that rescanning clears
    // packages and messages but leaves selections and quick_mods, even for a package that has
    // gone.
    manager_.selections["a"].enabled = true;
    manager_.quick_mods["a/a"] = true;
    fs::remove_all(folder_.root() / "bundled");
    ASSERT_TRUE(scan());
    EXPECT_TRUE(manager_.packages.empty());
    EXPECT_TRUE(manager_.ignored_manifests.empty());
    EXPECT_EQ(manager_.selections.count("a"), 1u);
    EXPECT_EQ(manager_.quick_mods.count("a/a"), 1u);
}

TEST_F(Catalog, TheOlderLayoutMovesIntoInstalled)
{
    folder_.write_package("packages", "x", "1.0.0", kStable);
    // An extra file in a subfolder shows that the complete version folder is moved, not just its
    // manifest.
    folder_.write("packages/x/1.0.0/data/file.bin", "payload");
    ASSERT_TRUE(scan()) << error_;
    EXPECT_FALSE(fs::exists(folder_.root() / "packages"));
    EXPECT_TRUE(fs::exists(folder_.root() / "installed/x/1.0.0/data/file.bin"));
    // The package is found by the same scan that moved it, so migration has to run before the
    // installed root is read.
    ASSERT_NE(entry("x", "1.0.0"), nullptr);
    EXPECT_EQ(entry("x", "1.0.0")->origin, ModPackageOrigin::installed);
    EXPECT_TRUE(manager_.ignored_manifests.empty());
}

TEST_F(Catalog, LegacyVersionsThatExistAlreadyAreDropped)
{
    // Each copy has its own description, which tells afterwards which one survived. Package x
    // exists already in bundled and y in installed; either is enough to drop the legacy copy.
    folder_.write_package("packages", "x", "1.0.0", feature_table("a", "description = \"old\""));
    folder_.write_package("packages", "y", "1.0.0", feature_table("a", "description = \"old\""));
    folder_.write_package("bundled", "x", "1.0.0", feature_table("a", "description = \"bundled\""));
    folder_.write_package("installed", "y", "1.0.0", feature_table("a", "description = \"installed\""));
    ASSERT_TRUE(scan());
    EXPECT_FALSE(fs::exists(folder_.root() / "packages"));
    // Had the legacy x been moved to installed, it would have overridden the bundled version and
    // this would read "old".
    EXPECT_EQ(entry("x", "1.0.0")->features[0].description, "bundled");
    EXPECT_EQ(entry("y", "1.0.0")->features[0].description, "installed");
}

TEST_F(Catalog, AFailedMigrationKeepsTheOldCatalogAndTheScanGoesOn)
{
    folder_.write_package("packages", "x", "1.0.0", kStable);
    // A file named "x" stands where the package folder would have to be created, so version 1.0.0
    // can't be moved.
    folder_.write("installed/x", "a plain file in the way");
    folder_.write_package("bundled", "a", "1.0.0", kStable);
    ASSERT_TRUE(scan()) << error_;
    // The failure is reported as an ignored-manifest message while scan() still returns true. The
    // count is 1 because x 1.0.0 is the only version that could not be moved.
    const std::vector<std::string> expected = {
        (folder_.root() / "packages").string() + ": could not migrate 1 package version(s) to " +
        (folder_.root() / "installed").string() + "; the old catalog was left in place"};
    EXPECT_EQ(manager_.ignored_manifests, expected);
    EXPECT_TRUE(fs::exists(folder_.root() / "packages/x/1.0.0/manifest.toml"));
    EXPECT_NE(entry("a", "1.0.0"), nullptr);
    // is_empty also accepts a file, where it tests for zero size. The blocking file has text in
    // it, so the second condition is the one that holds: it must still be a regular file.
    EXPECT_TRUE(fs::is_empty(folder_.root() / "installed" / "x") || fs::is_regular_file(folder_.root() / "installed/x"));
}

TEST_F(Catalog, MigrationNeverDeletesOrMovesFilesOutsideTheModsFolder)
{
    // A second temporary folder plays the part of data outside the mods root. Whatever the
    // migration does, everything below it must still exist at the end.
    ModsFolder outside;
    // A legacy package folder that links elsewhere: one version is new, one exists already.
    outside.write_package("linked", "x", "1.0.0", kStable);
    // Version 2.0.0 is also written to bundled below, so it takes the path that drops a legacy
    // version, while 1.0.0 takes the path that brings one into installed.
    outside.write_package("linked", "x", "2.0.0", kStable);
    outside.write("linked/x/1.0.0/keep/link-target.txt", "outside data");
    fs::create_directories(folder_.root() / "packages");
    fs::create_directory_symlink(outside.root() / "linked/x", folder_.root() / "packages/x");
    folder_.write_package("bundled", "x", "2.0.0", kStable);
    // A link inside a version folder is copied as a link, not followed.
    fs::create_directory_symlink(outside.root() / "linked/x/1.0.0/keep", outside.root() / "linked/x/1.0.0/alias");
    // A legacy version folder that is itself a link, whose version exists already: the link goes,
    // its target stays.
    outside.write_package("linked", "y", "1.0.0", kStable);
    fs::create_directories(folder_.root() / "packages/y");
    fs::create_directory_symlink(outside.root() / "linked/y/1.0.0", folder_.root() / "packages/y/1.0.0");
    folder_.write_package("installed", "y", "1.0.0", kStable);

    ASSERT_TRUE(scan()) << error_;
    EXPECT_TRUE(manager_.ignored_manifests.empty());
    // symlink_status doesn't follow links, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_.root() / "packages")));
    EXPECT_TRUE(fs::exists(outside.root() / "linked/x/1.0.0/manifest.toml"));
    EXPECT_TRUE(fs::exists(outside.root() / "linked/x/1.0.0/keep/link-target.txt"));
    EXPECT_TRUE(fs::exists(outside.root() / "linked/x/2.0.0/manifest.toml"));
    EXPECT_TRUE(fs::exists(outside.root() / "linked/y/1.0.0/manifest.toml"));
    // Checked without following links: the installed manifest must be a real file of its own, not
    // a link back to the outside folder.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_.root() / "installed/x/1.0.0/manifest.toml")));
    EXPECT_TRUE(fs::is_symlink(folder_.root() / "installed/x/1.0.0/alias"));
    ASSERT_NE(entry("x", "1.0.0"), nullptr);
    EXPECT_EQ(entry("x", "1.0.0")->origin, ModPackageOrigin::installed);
}

ModFeatureSelection choice(bool enabled, bool enabled_explicit)
{
    ModFeatureSelection selection;
    selection.enabled = enabled;
    selection.enabled_explicit = enabled_explicit;
    return selection;
}

// The channel defaults to stable, so callers name one only for a feature that stripping should
// treat differently.
ModFeature feature_named(const std::string &id, ModChannel channel = ModChannel::stable)
{
    ModFeature feature;
    feature.id = id;
    feature.name = id;
    feature.channel = channel;
    return feature;
}

// An entry of type Entry owned by `feature`.
template <typename Entry> Entry owned_by(const std::string &feature)
{
    Entry entry;
    entry.feature = feature;
    return entry;
}

// The developer feature "b" sits between two stable ones, so stripping has to close a gap in the
// middle and keep the order of the rest.
ModPackage package_for_stripping()
{
    ModPackage package;
    package.id = "p";
    package.targets = {ModTarget{"*", "", ""}};
    package.dependencies = {ModRequirement{"dep", "*"}};
    package.conflicts = {"other"};
    package.derived_discs = {ModDerivedDisc{}};
    package.features = {feature_named("a"), feature_named("b", ModChannel::developer), feature_named("c")};
    // Each list gets one entry per feature in the order a, b, c. Constraints and requirements also
    // point at "b", so entries owned by a and c still refer to it after it is stripped.
    for (const char *feature : {"a", "b", "c"}) {
        package.options.push_back(owned_by<ModOption>(feature));
        package.constraints.push_back(owned_by<ModConstraint>(feature));
        package.constraints.back().requires_feature = "b";
        package.requirements.push_back(owned_by<ModFeatureRequirement>(feature));
        package.requirements.back().requires_feature = "b";
        package.patches.push_back(owned_by<ModPatch>(feature));
        package.overlays.push_back(owned_by<ModOverlay>(feature));
        package.plugins.push_back(owned_by<ModPlugin>(feature));
        package.resources.push_back(owned_by<ModResource>(feature));
    }
    return package;
}

// Keeps the order of the entries, so comparing the result with {"a", "c"} checks both what was
// kept and its order.
template <typename Entry> std::vector<std::string> owners(const std::vector<Entry> &entries)
{
    std::vector<std::string> ids;
    for (const Entry &entry : entries) ids.push_back(entry.feature);
    return ids;
}

TEST(StripDeveloperFeatures, RemovesTheDeveloperFeaturesWithEverythingTheyOwn)
{
    ModPackage package = package_for_stripping();
    ASSERT_TRUE(strip_developer_features(package));
    const std::vector<std::string> kept = {"a", "c"};
    ASSERT_EQ(package.features.size(), 2u);
    EXPECT_EQ(package.features[0].id, "a");
    EXPECT_EQ(package.features[1].id, "c");
    EXPECT_EQ(owners(package.options), kept);
    EXPECT_EQ(owners(package.constraints), kept);
    EXPECT_EQ(owners(package.requirements), kept);
    EXPECT_EQ(owners(package.patches), kept);
    EXPECT_EQ(owners(package.overlays), kept);
    EXPECT_EQ(owners(package.plugins), kept);
    EXPECT_EQ(owners(package.resources), kept);
    // Names of the removed feature elsewhere stay, and so does everything not owned by a feature.
    EXPECT_EQ(package.constraints[0].requires_feature, "b");
    // Index 1 is now the entry owned by "c", which moved up when the one owned by "b" was removed.
    EXPECT_EQ(package.requirements[1].requires_feature, "b");
    EXPECT_EQ(package.targets.size(), 1u);
    EXPECT_EQ(package.dependencies.size(), 1u);
    EXPECT_EQ(package.conflicts.size(), 1u);
    EXPECT_EQ(package.derived_discs.size(), 1u);
}

TEST(StripDeveloperFeatures, LeavesAPackageWithoutDeveloperFeaturesAlone)
{
    ModPackage package = package_for_stripping();
    package.features[1].channel = ModChannel::experimental;
    // Experimental features are not stripped. The result is true although nothing was removed: it
    // says whether any feature is left, not whether the package changed.
    ASSERT_TRUE(strip_developer_features(package));
    EXPECT_EQ(package.features.size(), 3u);
    EXPECT_EQ(package.resources.size(), 3u);

    ModPackage all_developer = package_for_stripping();
    for (ModFeature &feature : all_developer.features) feature.channel = ModChannel::developer;
    // With no feature left the result is false, and the package has been emptied in place. A
    // caller has to check the result before using the package.
    EXPECT_FALSE(strip_developer_features(all_developer));
    EXPECT_TRUE(all_developer.features.empty());
    EXPECT_TRUE(all_developer.plugins.empty());

    // A package that had no features to begin with gives false as well.
    ModPackage featureless;
    EXPECT_FALSE(strip_developer_features(featureless));
}

TEST(CatalogLifecycle, ConstructionCopiesAndSetRoot)
{
    ModPackageManager manager("/mods");
    EXPECT_EQ(manager.root, fs::path("/mods"));
    EXPECT_FALSE(manager.allow_developer_features);
    EXPECT_TRUE(manager.packages.empty());

    manager.allow_developer_features = true;
    // From here on the fields get a value each, so that the copy, the move and set_root() can be
    // seen to carry over or clear them.
    manager.generated_resource_defaults[{"p", "f", "r"}] = "/gen";
    manager.ignored_manifests = {"problem"};
    manager.packages["p"]["1.0.0"].id = "p";
    manager.excluded_packages = {"x"};
    manager.selections["p"].enabled = true;
    manager.quick_mods["p/f"] = true;
    manager.sources["src"] = "/disc.bin";

    ModPackageManager copy = manager;
    EXPECT_TRUE(copy.allow_developer_features);
    EXPECT_EQ(copy.packages.at("p").at("1.0.0").id, "p");
    EXPECT_EQ(copy.sources, manager.sources);
    ModPackageManager moved("/other");
    // Move assignment replaces the root "/other" along with the contents. The moved-from copy is
    // not read again.
    moved = std::move(copy);
    EXPECT_EQ(moved.root, fs::path("/mods"));
    EXPECT_EQ(moved.generated_resource_defaults.size(), 1u);

    // Changing the root clears the packages, selections, sources and generated defaults. The
    // developer flag, exclusions, quick_mods and earlier ignored messages stay; a later scan
    // replaces those messages.
    manager.set_root("/new");
    EXPECT_EQ(manager.root, fs::path("/new"));
    EXPECT_EQ(manager.installed_root(), fs::path("/new/installed"));
    EXPECT_TRUE(manager.packages.empty());
    EXPECT_TRUE(manager.selections.empty());
    EXPECT_TRUE(manager.sources.empty());
    EXPECT_TRUE(manager.generated_resource_defaults.empty());
    EXPECT_TRUE(manager.allow_developer_features);
    EXPECT_EQ(manager.ignored_manifests.size(), 1u);
    EXPECT_EQ(manager.excluded_packages.size(), 1u);
    EXPECT_EQ(manager.quick_mods.size(), 1u);
}

// Feature "a" is quick but not enabled by default, and "b" is the reverse. Option "mode" defaults
// to "x" while resource "r" requires "y", so the resource starts inactive and one stored value
// switches it on.
const std::string kQueryTables =
    feature_table("a", "quick = true") + feature_table("b", "default_enabled = true") +
    "[[option]]\nfeature = \"a\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"x\"\n"
    "choices = [{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }]\n\n"
    "[[resource]]\nfeature = \"a\"\nid = \"r\"\nlabel = \"R\"\nwhen = { mode = \"y\" }\n";

TEST_F(Catalog, QueriesAnswerFromTheSelectedVersion)
{
    folder_.write_package("bundled", "p", "1.0.0", kQueryTables);
    folder_.write_package("bundled", "p", "0.5.0", feature_table("old"));
    folder_.write_package("bundled", "legacy", "1.0.0", "");
    ASSERT_TRUE(scan()) << error_;

    // Nothing is selected yet, so the query picks 1.0.0 over 0.5.0. Feature "old" exists only in
    // 0.5.0 and therefore isn't found.
    EXPECT_EQ(manager_.selected_package("p")->version, "1.0.0");
    EXPECT_EQ(manager_.selected_feature("p", "old"), nullptr);
    EXPECT_TRUE(manager_.quick_visible("p", "a"));
    EXPECT_FALSE(manager_.quick_visible("p", "b"));
    EXPECT_FALSE(manager_.feature_enabled("p", "a"));
    EXPECT_TRUE(manager_.feature_enabled("p", "b"));
    EXPECT_EQ(manager_.feature_option_value("p", "a", "mode"), "x");
    EXPECT_FALSE(manager_.feature_resource_active("p", "a", "r"));
    // Storing "y" satisfies the resource's condition. Feature "a" is still not enabled, so whether
    // a resource is active depends on the option values and not on that switch.
    manager_.selections["p"].features["a"].values["mode"] = "y";
    EXPECT_EQ(manager_.feature_option_value("p", "a", "mode"), "y");
    EXPECT_TRUE(manager_.feature_resource_active("p", "a", "r"));
    EXPECT_FALSE(manager_.feature_resource_active("p", "a", "missing"));

    // Version 0.5.0 has no feature "a", so the stored "y" no longer counts and the answer is an
    // empty string.
    manager_.selections["p"].version = "0.5.0";
    EXPECT_NE(manager_.selected_feature("p", "old"), nullptr);
    EXPECT_EQ(manager_.feature_option_value("p", "a", "mode"), "");
    // A selected version that isn't in the catalog doesn't fall back to another one: there is no
    // package, and the default that enables "b" doesn't apply either.
    manager_.selections["p"].version = "9.0.0";
    EXPECT_EQ(manager_.selected_package("p"), nullptr);
    EXPECT_FALSE(manager_.feature_enabled("p", "b"));
    EXPECT_EQ(manager_.feature_option_value("p", "a", "mode"), "");

    // The manifest was written without a feature table, yet the package answers to a feature that
    // has its own id, and that feature starts off.
    EXPECT_FALSE(manager_.feature_enabled("legacy", "legacy"));
    // Enabling the feature explicitly isn't enough here; the package's own enabled flag must be
    // set too.
    manager_.selections["legacy"].features["legacy"] = choice(true, true);
    EXPECT_FALSE(manager_.feature_enabled("legacy", "legacy"));
    manager_.selections["legacy"].enabled = true;
    EXPECT_TRUE(manager_.feature_enabled("legacy", "legacy"));
    EXPECT_FALSE(manager_.feature_enabled("unknown", "legacy"));
}

TEST_F(Catalog, StoredChoicesOutliveThePackage)
{
    folder_.write_package("bundled", "p", "1.0.0", kQueryTables);
    ASSERT_TRUE(scan());
    // A stored false wins over quick = true in the manifest, and the stored true on the next line
    // works for a package that isn't in the catalog. Keys have the form package/feature.
    manager_.quick_mods["p/a"] = false;
    manager_.quick_mods["gone/f"] = true;
    // operator[] creates the entry, and a default selection is enough to be listed as dormant.
    manager_.selections["zeta"];
    manager_.selections["p"];
    manager_.selections["alpha"];
    EXPECT_FALSE(manager_.quick_visible("p", "a"));
    EXPECT_TRUE(manager_.quick_visible("gone", "f"));
    // Package p is in the catalog, so it isn't dormant. The ids come back sorted, though zeta was
    // added before alpha.
    EXPECT_EQ(manager_.dormant_selections(), (std::vector<std::string>{"alpha", "zeta"}));
    fs::remove_all(folder_.root() / "bundled");
    ASSERT_TRUE(scan());
    // After its files are gone, p joins the list, because the selection outlives the package. The
    // stored quick choice for it still applies as well.
    EXPECT_EQ(manager_.dormant_selections(), (std::vector<std::string>{"alpha", "p", "zeta"}));
    EXPECT_FALSE(manager_.quick_visible("p", "a"));
}

} // namespace
} // namespace QuillfernV4
