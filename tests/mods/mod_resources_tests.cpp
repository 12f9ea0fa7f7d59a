// Resource paths (picks, package defaults, generated defaults, shared sources), generated defaults,
// and the media preparation pass with preparers of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "mods/host_launch_timing.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "tests/mods/mods_folder.h"

namespace {

using namespace QuillfernV4;
namespace fs = std::filesystem;

// Builds only the fields the tests vary. An empty default_path stands for a resource without a
// package default. Tests that need shared_source, input_only, required or sha256 set them on the
// returned value.
ModResource resource(const std::string &feature, const std::string &id, const std::string &default_path = "",
                     const std::string &format = "file")
{
    ModResource r;
    r.feature = feature;
    r.id = id;
    r.label = "Label " + id;
    r.default_path = default_path;
    r.format = format;
    return r;
}

// The features made here are on unless the test says otherwise, so a package needs no stored
// selection for its features to take part in preparation.
ModFeature feature(const std::string &id, bool default_enabled = true)
{
    ModFeature f;
    f.id = id;
    f.name = "Feature " + id;
    f.default_enabled = default_enabled;
    return f;
}

// Fixture that fills the manager's maps directly instead of loading packages from disk. The mods
// root is folder.root()/mods, while package folders live beside it under folder.root()/packages.
class Resources : public ::testing::Test {
public:
    Resources() : manager(folder.root() / "mods") {}

    // A package version in the catalog, its folder under the temporary tree.
    ModPackage &add_package(const std::string &id, std::vector<ModResource> resources,
                            std::vector<ModFeature> features = {feature("f")})
    {
        // The default argument gives a package the single feature "f", which is also the feature
        // set_generated assumes. The target "*" lets the package apply to whatever game id a test
        // passes, such as SLUS-00001.
        ModPackage package;
        package.id = id;
        package.name = "Package " + id;
        package.version = "1.0.0";
        package.directory = folder.root() / "packages" / id;
        fs::create_directories(package.directory);
        package.targets.push_back(ModTarget{"*", "", ""});
        package.features = std::move(features);
        package.resources = std::move(resources);
        // Returns a reference to the copy stored in the catalog, so a caller that changes it, as
        // SetUp does with prepare, changes what the manager sees. A second call with the same id
        // replaces the stored package.
        return manager.packages[id]["1.0.0"] = package;
    }
    // The chained operator[] creates the selection, feature and resource entries when they are
    // missing. An empty path is therefore stored as a present but empty pick, not as an absent
    // one.
    void pick(const std::string &package, const std::string &feature_id, const std::string &resource_id,
              const std::string &path)
    {
        manager.selections[package].features[feature_id].resources[resource_id] = path;
    }
    // Writes the map directly, so absolute paths such as "/generated" are possible here, which
    // set_generated_feature_resource_default refuses. The feature is fixed to "f".
    void set_generated(const std::string &package, const std::string &resource_id, const fs::path &path)
    {
        manager.generated_resource_defaults[ModResourceKey{package, "f", resource_id}] = path;
    }

    // Must stay declared before manager: members are constructed in declaration order, and the
    // constructor passes folder.root() to the manager.
    QuillfernV4::testing::ModsFolder folder;
    ModPackageManager manager;
};

TEST_F(Resources, APickWinsOverThePackageDefaultAndTheGeneratedDefault)
{
    const ModPackage &p = add_package("p", {resource("f", "r", "default.bin")});
    folder.write("packages/p/default.bin", "x");
    set_generated("p", "r", "/generated");
    pick("p", "f", "r", "/picked.bin");
    EXPECT_EQ(manager.feature_resource_path("p", "f", "r"), "/picked.bin");
    // An empty pick counts as no pick. The lookup then goes on to the package default, which still
    // beats the generated default set above.
    pick("p", "f", "r", "");
    EXPECT_EQ(manager.feature_resource_path("p", "f", "r"), p.directory / "default.bin");
}

// A package default that is declared but unusable ends the lookup with an empty path. It does not
// fall through to the generated default, which is kept for resources that declare no default.
TEST_F(Resources, BadPackageDefaultsGiveNoPathEvenWithAGeneratedDefault)
{
    fs::create_directories(folder.root() / "outside");
    folder.write("outside/secret.bin", "x");
    folder.write("packages/p/file.bin", "x");
    fs::create_directories(folder.root() / "packages/p/sub");
    // The targets exist except for "missing", so the other refusals come from the rule and not
    // from an absent file. "dotdot" climbs from packages/p to outside/secret.bin, "linked" reaches
    // the same file through a symlink, and the two mismatched cases pair a file with format
    // "directory" and a directory with format "file".
    add_package("p", {resource("f", "file-as-dir", "file.bin", "directory"), resource("f", "missing", "nothing.bin"),
                      resource("f", "dotdot", "../../outside/secret.bin"), resource("f", "linked", "link/secret.bin"),
                      resource("f", "dir-as-file", "sub"), resource("f", "dir", "sub", "folder")});
    fs::create_directory_symlink(folder.root() / "outside", folder.root() / "packages/p/link");
    for (const char *id : {"file-as-dir", "missing", "dotdot", "linked", "dir-as-file", "dir"})
        set_generated("p", id, "/generated");
    for (const char *id : {"file-as-dir", "missing", "dotdot", "linked", "dir-as-file"})
        EXPECT_EQ(manager.feature_resource_path("p", "f", id), fs::path()) << id;
    // The one usable default: format "folder" accepts a directory, and the package default wins
    // although a generated default was set for it too.
    EXPECT_EQ(manager.feature_resource_path("p", "f", "dir"), folder.root() / "packages/p/sub");
}

TEST_F(Resources, WithoutADefaultTheGeneratedDefaultIsUsed)
{
    add_package("p", {resource("f", "r"), resource("f", "none")});
    set_generated("p", "r", "/generated");
    EXPECT_EQ(manager.feature_resource_path("p", "f", "r"), "/generated");
    EXPECT_EQ(manager.feature_resource_path("p", "f", "none"), fs::path());
    // An unknown resource and an unknown package both give an empty path, so callers can't tell
    // them from a resource that simply has no path.
    EXPECT_EQ(manager.feature_resource_path("p", "f", "unknown"), fs::path());
    EXPECT_EQ(manager.feature_resource_path("ghost", "f", "r"), fs::path());
    // The synthetic feature of a legacy package has no resource paths.
    ModFeature legacy = feature("legacy");
    // The pick stored below would win for an ordinary feature, so the empty result comes from this
    // flag alone.
    legacy.legacy = true;
    add_package("old", {resource("legacy", "r")}, {legacy});
    pick("old", "legacy", "r", "/picked");
    EXPECT_EQ(manager.feature_resource_path("old", "legacy", "r"), fs::path());
}

// Resources are joined by the shared_source name and not by their ids, which is why "mine" and "r"
// can answer for each other. The search walks packages in id order and takes the first one that
// yields a path.
TEST_F(Resources, AnUnboundSharedSourceTakesTheFirstPathInIdOrder)
{
    auto shared = [](const std::string &id) {
        ModResource r = resource("f", id);
        r.shared_source = "bios";
        return r;
    };
    add_package("a-no-selection", {shared("r")});
    set_generated("a-no-selection", "r", "/from-a"); // no stored selection: not asked
    add_package("b-empty", {shared("r")});
    // operator[] creates an empty selection, so this package is asked, but it has neither pick nor
    // default and the search moves on to c-asker.
    manager.selections["b-empty"];
    add_package("c-asker", {shared("mine")});
    pick("c-asker", "f", "mine", "/from-c");
    add_package("d-later", {shared("r")});
    pick("d-later", "f", "r", "/from-d");
    EXPECT_EQ(manager.feature_resource_path("c-asker", "f", "mine"), "/from-c");
    // d-later gets c-asker's path in spite of its own pick, because "c-asker" sorts first. For a
    // shared source, the asking package has no priority.
    EXPECT_EQ(manager.feature_resource_path("d-later", "f", "r"), "/from-c");
    pick("b-empty", "f", "r", "/from-b");
    EXPECT_EQ(manager.feature_resource_path("c-asker", "f", "mine"), "/from-b");
    // A binding in sources beats the picks of all packages, including the "/from-b" that won a
    // moment ago.
    manager.sources["bios"] = "/bound";
    EXPECT_EQ(manager.feature_resource_path("c-asker", "f", "mine"), "/bound");
}

TEST_F(Resources, GeneratedDefaults)
{
    ModResource shared = resource("f", "shared");
    shared.shared_source = "s";
    add_package("p", {resource("f", "r"), shared});
    std::string error;
    // The path is given relative to the mods root and comes back absolute. Nothing here creates
    // texture-packs/game, so the target need not exist when the default is set.
    ASSERT_TRUE(manager.set_generated_feature_resource_default("p", "f", "r", "texture-packs/game", &error)) << error;
    EXPECT_EQ(manager.generated_resource_default("p", "f", "r"), fs::absolute(manager.root / "texture-packs/game"));
    EXPECT_TRUE(manager.generated_resource_default("p", "f", "r").is_absolute());
    struct Case {
        const char *path;
        const char *resource;
        const char *message;
    };
    // Relative paths that aren't in plain form get the first message, even "a/../b", which would
    // still end up inside the root. Empty or absolute paths, shared resources and unknown
    // resources get the second.
    const Case cases[] = {
        {"a/../b", "r", "generated resource default must stay relative to mods root"},
        {"./a", "r", "generated resource default must stay relative to mods root"},
        {"a/", "r", "generated resource default must stay relative to mods root"},
        {"/a", "r", "invalid generated resource default"},
        {"", "r", "invalid generated resource default"},
        {"a", "shared", "invalid generated resource default"},
        {"a", "unknown", "invalid generated resource default"},
    };
    for (const Case &c : cases) {
        // Cleared so that a message left from the previous case can't satisfy the comparison.
        error.clear();
        EXPECT_FALSE(manager.set_generated_feature_resource_default("p", "f", c.resource, c.path, &error)) << c.path;
        EXPECT_EQ(error, c.message) << c.path;
    }
    // The refused calls for "r" must leave the earlier default in place.
    EXPECT_EQ(manager.generated_resource_default("p", "f", "r"), fs::absolute(manager.root / "texture-packs/game"));
    EXPECT_EQ(manager.generated_resource_default("p", "f", "shared"), fs::path());
}

// ---- Preparation ----

struct PreparerScript {
    // Contexts are copied, so tests can read them after the pass has ended. The package member is
    // still a pointer into the manager's catalog.
    std::vector<ModPrepareContext> calls;
    std::map<std::string, fs::path> outputs;
    bool result = true;
    std::string error;
    bool throws = false;
};
// Global because scripted_preparer is a plain function and can't capture the fixture. SetUp resets
// it, so nothing carries over between tests.
PreparerScript g_script;

bool scripted_preparer(const ModPrepareContext &context, std::map<std::string, fs::path> &outputs, std::string &error)
{
    // Recorded before the throw, so calls also counts the runs that fail.
    g_script.calls.push_back(context);
    if (g_script.throws)
        throw std::runtime_error("x");
    // Outputs are filled in even when result is false, so a refusal is tested with a complete set
    // of outputs that must be ignored.
    outputs = g_script.outputs;
    error = g_script.error;
    return g_script.result;
}

class Preparation : public Resources {
public:
    // Also called by hand in the loop of FailuresLeaveTheSelectionsAsTheyWere on the same fixture
    // object, so it has to overwrite everything a case may change: the script, the registry, the
    // timing ring, the package and the "in" pick.
    void SetUp() override
    {
        g_script = PreparerScript{};
        g_script.outputs = {{"out", "/imports/out.bin"}};
        mod_clear_media_preparers_for_tests();
        // The third argument, the callable for verify-only passes, is left null.
        // VerifyOnlyCallsTheSecondCallable relies on that for its first expectation.
        ASSERT_TRUE(mod_register_media_preparer("test-prep", scripted_preparer, nullptr));
        host_launch_timing_ring().reset();
        ModResource in = resource("f", "in");
        in.input_only = true;
        in.required = true;
        in.label = "Donor disc";
        ModResource optional = resource("f", "opt");
        optional.input_only = true;
        ModResource out = resource("f", "out");
        out.required = true;
        // A sha256 is what makes a resource acceptable as a preparer output. "unverified" below
        // has none, and returning it fails the pass.
        out.sha256 = std::string(64, 'a');
        out.label = "Output file";
        ModResource unverified = resource("f", "unverified");
        ModPackage &p = add_package("prep", {in, optional, out, unverified});
        p.prepare = "test-prep";
        pick("prep", "f", "in", "/donor.bin");
        manager.selections["other"].enabled = true; // an unrelated choice that must survive
        // Taken last, after the picks above, so comparing the whole map later also reveals stray
        // entries for other packages.
        before = manager.selections;
    }
    // The preparer registry and the timing ring outlive the fixture. Clearing the registry also
    // drops the lambda in the verify-only test that holds a reference to a local variable.
    void TearDown() override
    {
        mod_clear_media_preparers_for_tests();
        host_launch_timing_ring().reset();
    }
    bool prepare(std::string &error, const ModPackageManager::PrepareProgress &progress = nullptr)
    {
        return manager.prepare_resources("SLUS-00001", "/disc.cue", "/imports", &error, false, progress);
    }
    ModPackage &package() { return manager.packages["prep"]["1.0.0"]; }

    std::map<std::string, ModSelection> before;
};

TEST_F(Preparation, OutputsBecomeThePicksAndTheContextCarriesTheInputs)
{
    std::vector<std::string> messages;
    std::string error;
    ASSERT_TRUE(prepare(error, [&](float fraction, const std::string &message) {
        // The manager's own two messages carry -1 instead of a real fraction. Returning true lets
        // the pass go on.
        EXPECT_EQ(fraction, -1.0f);
        messages.push_back(message);
        return true;
    })) << error;
    ASSERT_EQ(g_script.calls.size(), 1u);
    const ModPrepareContext &context = g_script.calls[0];
    EXPECT_EQ(context.package, &package());
    EXPECT_EQ(context.feature, "f");
    EXPECT_EQ(context.disc_path, "/disc.cue");
    EXPECT_EQ(context.import_dir, "/imports");
    EXPECT_EQ(context.base_dir, folder.root());
    // Only the input_only resources are handed over. The optional one is present with an empty
    // path, so a preparer can find the key without a pick having been made.
    EXPECT_EQ(context.inputs, (std::map<std::string, fs::path>{{"in", "/donor.bin"}, {"opt", ""}}));
    EXPECT_TRUE(context.progress);
    EXPECT_EQ(messages, (std::vector<std::string>{"Preparing Feature f", "Verifying prepared content"}));
    EXPECT_EQ(manager.selections["prep"].features["f"].resources["out"], "/imports/out.bin");
    EXPECT_EQ(manager.selections["prep"].features["f"].resources["in"], "/donor.bin");
    EXPECT_TRUE(manager.selections["other"].enabled);

    HostLaunchTimingRecord record{};
    ASSERT_EQ(host_launch_timing_snapshot(&record, 1, nullptr, nullptr), 1u);
    EXPECT_EQ(record.stage, static_cast<u32>(HostLaunchStage::media_provider));
    EXPECT_STREQ(record.package, "prep");
    EXPECT_STREQ(record.feature, "f");
    EXPECT_EQ(record.ok, 1u);
}

TEST_F(Preparation, FeaturesOffOrAnotherGameCallNoPreparer)
{
    std::string error;
    package().features[0].default_enabled = false;
    // Having nothing to prepare is success, not an error.
    EXPECT_TRUE(prepare(error)) << error;
    package().features[0].default_enabled = true;
    package().targets = {ModTarget{"SLES-99999", "", ""}};
    EXPECT_TRUE(prepare(error)) << error;
    EXPECT_TRUE(g_script.calls.empty());
    package().targets = {ModTarget{"SLUS-00001", "", ""}};
    EXPECT_TRUE(prepare(error)) << error;
    // With the exact game id the same package does run, which shows that the empty call list above
    // came from the switched-off feature and the foreign target.
    EXPECT_EQ(g_script.calls.size(), 1u);
}

TEST_F(Preparation, FailuresLeaveTheSelectionsAsTheyWere)
{
    struct Case {
        const char *what;
        std::function<void(Preparation &)> arrange;
        std::string message;
        // True when the preparer was actually called. A missing preparer or a missing required
        // input stops the pass earlier, so no timing record is written.
        bool timing_record;
    };
    // This message has no "Package prep: " prefix, and neither has the text of a thrown exception.
    // In the three cases that use it, the valid "out" is still returned, so one bad output is
    // enough to fail the pass.
    const std::string undeclared = "preparer returned an undeclared or unverified output";
    const Case cases[] = {
        {"output without sha256", [](Preparation &) { g_script.outputs["unverified"] = "/u"; }, undeclared, true},
        {"input-only output", [](Preparation &) { g_script.outputs["in"] = "/i"; }, undeclared, true},
        {"undeclared output", [](Preparation &) { g_script.outputs["nobody"] = "/n"; }, undeclared, true},
        {"preparer not installed", [](Preparation &t) { t.package().prepare = "absent-prep"; },
         "Package prep: media preparer is not installed", false},
        {"required input without path", [](Preparation &t) { t.pick("prep", "f", "in", ""); },
         "Package prep: select Donor disc", false},
        {"required output left out", [](Preparation &) { g_script.outputs.clear(); },
         "Package prep: preparer omitted Output file", true},
        {"preparer refuses", [](Preparation &) {
             g_script.result = false;
             g_script.error = "no donor";
         }, "Package prep: no donor", true},
        {"preparer throws", [](Preparation &) { g_script.throws = true; }, "x", true},
    };
    for (const Case &c : cases) {
        SetUp();
        c.arrange(*this);
        // Taken after arrange, because the case without an input path changes the selections
        // itself and would never equal before.
        const auto selections = manager.selections;
        std::string error;
        EXPECT_FALSE(prepare(error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_EQ(manager.selections, selections) << c.what;
        // With no buffer the call copies nothing and returns 0. The number of records written
        // comes through the third argument.
        EXPECT_EQ(host_launch_timing_snapshot(nullptr, 0, nullptr, nullptr), 0u);
        u64 total = 0;
        host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
        EXPECT_EQ(total, c.timing_record ? 1u : 0u) << c.what;
        TearDown();
    }
}

// Outputs are held back until the whole pass succeeds. "prep" sorts before "zz-later" and its
// preparer runs, yet its output must not show up in the selections when the later package fails.
TEST_F(Preparation, AFailingLaterPackageKeepsEarlierOutputsOut)
{
    ModPackage later = package();
    later.id = "zz-later";
    later.name = "Later";
    later.prepare = "absent-prep";
    manager.packages["zz-later"]["1.0.0"] = later;
    std::string error;
    EXPECT_FALSE(prepare(error));
    // The copy has no pick for its required "in" either, so this message also shows that the
    // preparer is looked up before the inputs are checked.
    EXPECT_EQ(error, "Later: media preparer is not installed");
    EXPECT_EQ(g_script.calls.size(), 1u);
    EXPECT_EQ(manager.selections, before);
}

TEST_F(Preparation, CancellingStopsThePass)
{
    for (const std::string stop_at : {"Preparing Feature f", "Verifying prepared content"}) {
        g_script.calls.clear();
        std::string error;
        // Returning false from the progress callback cancels the pass at that message.
        EXPECT_FALSE(prepare(error, [&](float, const std::string &message) { return message != stop_at; }));
        EXPECT_EQ(error, "Preparation canceled.");
        EXPECT_EQ(manager.selections, before) << stop_at;
        // The first message comes before the preparer call and the second after it. Cancelling at
        // the second therefore leaves one call made, but its outputs are still dropped.
        EXPECT_EQ(g_script.calls.size(), stop_at == "Preparing Feature f" ? 0u : 1u);
    }
}

TEST_F(Preparation, VerifyOnlyCallsTheSecondCallable)
{
    std::string error;
    // The fifth argument asks for verification only. No second callable is registered yet, so the
    // pass fails, and the reason after the package prefix is empty.
    EXPECT_FALSE(manager.prepare_resources("SLUS-00001", "", "", &error, true, nullptr));
    EXPECT_EQ(error, "Package prep: ");
    mod_clear_media_preparers_for_tests();
    int verified = 0;
    // The first callable fails if it runs, so the success below proves that only the second was
    // used.
    ASSERT_TRUE(mod_register_media_preparer(
        "test-prep", [](auto &, auto &, std::string &e) { e = "must not run"; return false; },
        [&verified](const ModPrepareContext &, std::map<std::string, fs::path> &outputs, std::string &) {
            ++verified;
            outputs["out"] = "/verified.bin";
            return true;
        }));
    EXPECT_TRUE(manager.prepare_resources("SLUS-00001", "", "", &error, true, nullptr)) << error;
    EXPECT_EQ(verified, 1);
    // Outputs reported by the verifying callable become picks just as prepared ones do.
    EXPECT_EQ(manager.selections["prep"].features["f"].resources["out"], "/verified.bin");
}

} // namespace
