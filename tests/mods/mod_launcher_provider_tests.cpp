// The launcher's mod provider, called through its table against mods folders written by each test:
// the table and record layout, the records, installation and removal, the change step with its
// preview and error text, texture packs, option switches, the lobby filter and the commits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc_roster.h"
#include "mods/mod_api.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_plan_install.h"
#include "netplay/netplay_mod_policy.h"
#include "tests/mods/launcher_mods_layout.h"
#include "tests/mods/mods_folder.h"
#include "tests/mods/runtime_fixture.h"
#include "tests/mods/texture_pack_folder.h"
#include "tests/support/netplay_profile.h"

namespace {

using namespace QuillfernV4;
using QuillfernV4::testing::feature_table;
using QuillfernV4::testing::ModsFolder;
using QuillfernV4::testing::package_manifest;
namespace fs = std::filesystem;

// An empty feature leaves out the feature line, which makes the option belong to the package
// itself. The extra text goes unquoted at the end of the table, so it must be valid TOML lines
// such as a disabled_by entry.
std::string boolean_option(const std::string &feature, const std::string &id, const std::string &fallback,
                           const std::string &extra = "")
{
    return "[[option]]\n" + (feature.empty() ? std::string() : "feature = \"" + feature + "\"\n") + "id = \"" + id +
           "\"\nlabel = \"" + id + "\"\ntype = \"boolean\"\ndefault = \"" + fallback + "\"\n" + extra + "\n";
}

// Here feature is the one that asks, while package and required name what it needs: the arguments
// f, q, g in package p mean that p/f requires q/g.
std::string requirement(const std::string &feature, const std::string &package, const std::string &required)
{
    return "[[requirement]]\nfeature = \"" + feature + "\"\npackage = \"" + package + "\"\nrequires_feature = \"" +
           required + "\"\n";
}

// A feature "hd" with a "replacements" switch and a texture pack "pack" of the game SLUS-01234.
std::string texture_pack_tables(const std::string &replacements)
{
    // The replacements argument is the switch's default as TOML text. With "true" the pack is in
    // use as soon as the feature is on, so it gets checked; with "false" a path can be stored
    // without a check.
    return feature_table("hd") + boolean_option("hd", "replacements", replacements) +
           "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
           "texture_game_id = \"SLUS-01234\"\n";
}

// Tests compare this text whole, so it has to stay equal to the checker's message character for
// character, including the space where the two literals join.
const std::string kRefusedPack = "Not installed - Incompatible or unidentified pack: no target for SLUS-01234. "
                                 "Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.";

// A test first writes its packages with add(), then calls start(), which reads the folder, and
// then works through p_. Packages added after start() are not in the catalog until something scans
// again.
class LauncherProvider : public runtime_test::ModRuntime {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the neighbouring settings are cleared and the table is
        // fetched. TearDown runs the other way round, clearing the settings while the base fixture
        // is still in place.
        ModRuntime::SetUp();
        reset_neighbours();
        p_ = mod_runtime_launcher_provider();
    }
    void TearDown() override
    {
        reset_neighbours();
        ModRuntime::TearDown();
    }
    // These are process-wide settings and maps that provider calls read. They are reset both
    // before and after each test, so a test neither inherits a value, such as a required disc
    // hash, nor leaves one behind.
    static void reset_neighbours()
    {
        texture_install_status().clear();
        vsync_forced_features().clear();
        mod_runtime_set_netplay_lobby_view(false);
        mod_runtime_set_netplay_content_negotiation(false);
        mod_runtime_set_hide_hidden_features(false);
        required_disc_sha256().clear();
        required_disc_fps().clear();
    }

    // The tree is "bundled" or "installed", and that choice matters: a package from the bundled
    // tree cannot be removed through the provider.
    void add(const std::string &tree, const std::string &id, const std::string &version, const std::string &tables)
    {
        folder_.write_package(tree, id, version, tables);
    }
    void start()
    {
        ASSERT_TRUE(mod_runtime_initialize(folder_.root(), "SLUS-01234", 0x80010000u, {}, &error_)) << error_;
        // A manifest that does not read is skipped by the scan without failing initialization.
        // Checking the list here makes a mistake in a test's own TOML show up at once with the
        // reader's text.
        ASSERT_TRUE(state().manager.ignored_manifests.empty()) << state().manager.ignored_manifests.front();
    }
    // Diagnostics appear in the preview only once a disc was committed.
    static void commit_a_disc() { state().committed_disc_path = "game.cue"; }

    // The text is copied into a string, so a test can keep it and compare it after further
    // provider calls.
    std::string error() const { return p_->error(p_->context); }
    TalvikLauncherCModPackage package(int index) const
    {
        TalvikLauncherCModPackage out;
        EXPECT_EQ(p_->package_get(p_->context, index, &out), 1) << index;
        return out;
    }
    // The index follows the text order of the version strings, not their version order, so look up
    // which version an index means before using it.
    TalvikLauncherCModVersion version(const char *id, int index) const
    {
        TalvikLauncherCModVersion out;
        EXPECT_EQ(p_->version_get(p_->context, id, index, &out), 1) << id << " " << index;
        return out;
    }
    TalvikLauncherCModResource resource(const char *id, const char *feature, int index) const
    {
        TalvikLauncherCModResource out;
        EXPECT_EQ(p_->feature_resource_get(p_->context, id, feature, index, &out), 1);
        return out;
    }
    // The selections as a fresh catalog reads them back from the folder.
    ModPackageManager saved() const
    {
        // A second manager over the same folder knows only what the files say. Comparing it with
        // state().manager separates a change that was saved from one that exists only in memory.
        ModPackageManager manager(folder_.root());
        std::string why;
        EXPECT_TRUE(manager.scan(&why) && manager.load_state(&why)) << why;
        return manager;
    }

    // The folder is a member of the fixture, so it is destroyed only after TearDown has run, and
    // the runtime is reset while its files still exist.
    ModsFolder folder_;
    std::string error_;
    // Fetched anew in SetUp for each test; the provider hands out the same table each time.
    const TalvikLauncherCModProvider *p_ = nullptr;
};

// ---- The table ----

TEST(LauncherModsLayout, RecordsAndTableHaveTheLauncherOffsets)
{
    std::size_t count = 0;
    const LauncherModsLayoutRow *rows = launcher_mods_layout_rows(&count);
    // The lower bound keeps the test from passing on an empty or shortened list, in which case the
    // loop below would compare little or nothing.
    ASSERT_GT(count, 90u);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(rows[i].actual, rows[i].expected) << rows[i].member;
}

TEST_F(LauncherProvider, TheTableLeavesTheSlotsItDoesNotOfferEmpty)
{
    EXPECT_EQ(p_->context, nullptr);
    // The slots have different signatures, so they are cast to plain pointers to fit one array and
    // be checked in one loop.
    const void *const empty_slots[] = {reinterpret_cast<const void *>(p_->package_extension),
                                       reinterpret_cast<const void *>(p_->package_filter_label),
                                       reinterpret_cast<const void *>(p_->prepare),
                                       reinterpret_cast<const void *>(p_->generation),
                                       reinterpret_cast<const void *>(p_->commit_with_progress)};
    for (const void *slot : empty_slots)
        EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(p_->async_commit, 0);
    // The slot feature_set_quick is not listed here because it is filled at each hand-out, which
    // the test of the quick slot covers.
    const void *const offered[] = {
        reinterpret_cast<const void *>(p_->package_count), reinterpret_cast<const void *>(p_->package_get),
        reinterpret_cast<const void *>(p_->option_get), reinterpret_cast<const void *>(p_->choice_get),
        reinterpret_cast<const void *>(p_->version_count), reinterpret_cast<const void *>(p_->version_get),
        reinterpret_cast<const void *>(p_->install), reinterpret_cast<const void *>(p_->remove),
        reinterpret_cast<const void *>(p_->enable), reinterpret_cast<const void *>(p_->select),
        reinterpret_cast<const void *>(p_->set_option), reinterpret_cast<const void *>(p_->commit),
        reinterpret_cast<const void *>(p_->error), reinterpret_cast<const void *>(p_->feature_count),
        reinterpret_cast<const void *>(p_->feature_get), reinterpret_cast<const void *>(p_->feature_option_get),
        reinterpret_cast<const void *>(p_->feature_choice_get), reinterpret_cast<const void *>(p_->feature_enable),
        reinterpret_cast<const void *>(p_->feature_set_option), reinterpret_cast<const void *>(p_->diagnostic_count),
        reinterpret_cast<const void *>(p_->diagnostic_get), reinterpret_cast<const void *>(p_->commit_netplay),
        reinterpret_cast<const void *>(p_->feature_resource_count),
        reinterpret_cast<const void *>(p_->feature_resource_get),
        reinterpret_cast<const void *>(p_->feature_resource_set_path),
        reinterpret_cast<const void *>(p_->load_error_count), reinterpret_cast<const void *>(p_->load_error_get)};
    for (const void *slot : offered)
        EXPECT_NE(slot, nullptr);
}

// An installed package whose manifest does not read is not installed, and the launcher hears of
// it: its id and version folders and the reader's problem; a good package beside it loads.
TEST_F(LauncherProvider, AnInstalledPackageThatDoesNotLoadIsReported)
{
    add("installed", "good", "1.0.0", feature_table("f"));
    // The report has to take "broken 2.1.0" from these two folder names, since a manifest that
    // cannot be parsed supplies neither an id nor a version.
    const fs::path broken = folder_.root() / "installed" / "broken" / "2.1.0" / "manifest.toml";
    fs::create_directories(broken.parent_path());
    {
        std::FILE *file = std::fopen(broken.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The table header is never closed, which is a TOML syntax error, so the failure comes
        // from the parser and not from a missing field.
        std::fputs("[package\nid = \"broken\"\n", file);
        std::fclose(file);
    }
    // start() is not used because it insists on an empty list of ignored manifests, and this test
    // needs one entry in it.
    ASSERT_TRUE(mod_runtime_initialize(folder_.root(), "SLUS-01234", 0x80010000u, {}, &error_)) << error_;
    EXPECT_EQ(p_->package_count(p_->context), 1);
    ASSERT_EQ(p_->load_error_count(p_->context), 1);
    TalvikLauncherCModDiagnostic failure;
    ASSERT_EQ(p_->load_error_get(p_->context, 0, &failure), 1);
    EXPECT_EQ(failure.severity, static_cast<u32>(TALVIK_MOD_SEVERITY_ERROR));
    EXPECT_STREQ(failure.package, "broken 2.1.0");
    EXPECT_NE(failure.message[0], '\0');
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the message begins with the path. The package field already says where the problem is.
    EXPECT_NE(std::string(failure.message).rfind(broken.string() + ": ", 0), 0u) << "the path is not put before the problem";
    EXPECT_EQ(p_->load_error_get(p_->context, 1, &failure), 0);
    EXPECT_EQ(p_->load_error_get(p_->context, -1, &failure), 0);
    EXPECT_EQ(p_->load_error_get(p_->context, 0, nullptr), 0);
}

TEST_F(LauncherProvider, EveryHandOutFillsTheQuickSlotAndTheHiddenFlagFollowsItsSetter)
{
    auto *table = const_cast<TalvikLauncherCModProvider *>(p_);
    // Blanking the slot by hand makes the refill visible: the next line's call has to put the
    // function back in the same table.
    table->feature_set_quick = nullptr;
    EXPECT_EQ(mod_runtime_launcher_provider(), p_) << "one table";
    EXPECT_NE(p_->feature_set_quick, nullptr);
    mod_runtime_set_hide_hidden_features(true);
    EXPECT_EQ(p_->hide_hidden_features, 1u);
    mod_runtime_set_hide_hidden_features(false);
    EXPECT_EQ(p_->hide_hidden_features, 0u);
}

// ---- Records ----

TEST_F(LauncherProvider, RecordsAreClearedBeforeFillingAndLongTextsAreCut)
{
    const std::string long_description(600, 'd');
    const std::string long_author(150, 'a');
    // The manifest is written directly because author, description and links belong to the package
    // and go into the last argument of package_manifest, which add() does not pass on.
    folder_.write("installed/p/1.0.0/manifest.toml",
                  package_manifest("p", "1.0.0", feature_table("f"),
                                   "author = \"" + long_author + "\"\ndescription = \"" + long_description +
                                       "\"\n[[author_link]]\nname = \"home\"\nurl = \"https://example.org\"\n"));
    start();
    TalvikLauncherCModPackage out;
    // A non-zero pattern in each byte makes anything the provider fails to write stand out in the
    // zero checks below.
    std::memset(&out, 0xA5, sizeof out);
    ASSERT_EQ(p_->package_get(p_->context, 0, &out), 1);
    // The 600 and 150 character inputs are cut to 511 and 95, and both results still end in a
    // zero, so they can be read as C strings.
    EXPECT_EQ(std::string(out.description), std::string(511, 'd'));
    EXPECT_EQ(std::string(out.author), std::string(95, 'a'));
    EXPECT_EQ(out.author_link_count, 1);
    EXPECT_STREQ(out.author_links[0].url, "https://example.org");
    // Whatever the text and the links leave over is zero, not what the record held before.
    for (std::size_t i = std::strlen(out.id); i < sizeof out.id; ++i)
        ASSERT_EQ(out.id[i], 0) << i;
    // One link was given, so the seven entries after the first must be empty. They are compared
    // byte by byte, which covers all their fields at once.
    const auto *unused_links = reinterpret_cast<const unsigned char *>(&out.author_links[1]);
    for (std::size_t i = 0; i < sizeof(TalvikLauncherCModAuthorLink) * 7; ++i)
        ASSERT_EQ(unused_links[i], 0u) << i;
    EXPECT_EQ(out.removable, 1u);
    EXPECT_EQ(out.enabled, 0u);
}

TEST_F(LauncherProvider, APackageWithoutASelectedVersionGivesNothing)
{
    add("installed", "p", "1.0.0", feature_table("f"));
    start();
    // Only 1.0.0 is installed, so this selection points at nothing. The package id still counts in
    // package_count, and so a caller has to expect package_get to refuse an index within the
    // count.
    state().manager.selections["p"].version = "2.0.0";
    ASSERT_EQ(p_->package_count(p_->context), 1);
    TalvikLauncherCModPackage out;
    // The pattern proves that a refusal leaves the caller's record untouched, whereas a successful
    // call clears it before filling.
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(p_->package_get(p_->context, 0, &out), 0);
    EXPECT_EQ(static_cast<unsigned char>(out.id[0]), 0x5Au) << "nothing written";
    EXPECT_EQ(p_->feature_count(p_->context), 0) << "its features are not listed either";
}

TEST_F(LauncherProvider, ListingsRefuseNegativeIndicesAndMissingArguments)
{
    add("installed", "p", "1.0.0", feature_table("f") + boolean_option("f", "b", "false"));
    start();
    TalvikLauncherCModPackage package;
    TalvikLauncherCModOption option;
    TalvikLauncherCModFeature feature;
    // The three calls cover an index below the range, a missing output record and the first index
    // past the end, as there is just one package.
    EXPECT_EQ(p_->package_get(p_->context, -1, &package), 0);
    EXPECT_EQ(p_->package_get(p_->context, 0, nullptr), 0);
    EXPECT_EQ(p_->package_get(p_->context, 1, &package), 0);
    EXPECT_EQ(p_->option_get(p_->context, nullptr, 0, &option), 0);
    EXPECT_EQ(p_->option_get(p_->context, "p", -1, &option), 0);
    EXPECT_EQ(p_->feature_option_get(p_->context, "p", nullptr, 0, &option), 0);
    EXPECT_EQ(p_->feature_get(p_->context, -1, &feature), 0);
    EXPECT_EQ(p_->version_count(p_->context, nullptr), 0);
    EXPECT_EQ(p_->version_count(p_->context, "nope"), 0);
    EXPECT_EQ(p_->diagnostic_count(p_->context, nullptr, "f"), 0);
    EXPECT_EQ(p_->feature_enable(p_->context, "p", nullptr, 1), 0);
    EXPECT_EQ(p_->install(p_->context, nullptr), 0);
    // The same package and feature with valid arguments succeed, so the refusals above come from
    // the bad arguments and not from an empty catalog.
    EXPECT_EQ(p_->feature_option_get(p_->context, "p", "f", 0, &option), 1);
    EXPECT_STREQ(option.key, "b");
}

TEST_F(LauncherProvider, VersionsAreListedInTextOrder)
{
    add("installed", "p", "1.9.0", feature_table("f"));
    add("installed", "p", "1.10.0", feature_table("f"));
    start();
    ASSERT_EQ(p_->version_count(p_->context, "p"), 2);
    // At the first differing character '1' sorts before '9', so 1.10.0 is listed ahead of 1.9.0.
    EXPECT_STREQ(version("p", 0).version, "1.10.0");
    EXPECT_STREQ(version("p", 1).version, "1.9.0");
    // Selection compares the parts as numbers, where 10 beats 9. A plain text comparison would
    // have picked 1.9.0, so the listing order must not be used to find the newest version.
    EXPECT_EQ(version("p", 0).selected, 1u) << "the highest version is selected by default";
    EXPECT_EQ(version("p", 1).selected, 0u);
    EXPECT_STREQ(package(0).version, "1.10.0");
}

TEST_F(LauncherProvider, APackageIsRemovableOnlyWhenInstalledAndOutOfUse)
{
    add("bundled", "base", "1.0.0", feature_table("b"));
    add("installed", "p", "1.0.0", feature_table("f") + requirement("f", "q", "g"));
    add("installed", "q", "1.0.0", feature_table("g"));
    add("installed", "q", "0.9.0", feature_table("g"));
    start();
    // Packages are listed by id, which gives base index 0, p index 1 and q index 2 in the checks
    // that follow.
    ASSERT_EQ(p_->package_count(p_->context), 3);
    EXPECT_EQ(package(0).removable, 0u) << "bundled";
    EXPECT_EQ(version("base", 0).removable, 0u);
    EXPECT_EQ(package(2).removable, 1u);

    // No disc is committed in this test, so the preview stays empty. Whether q is in use must
    // therefore be found without it, by following p's requirement from what is switched on.
    ASSERT_EQ(p_->feature_enable(p_->context, "p", "f", 1), 1) << error();
    EXPECT_EQ(package(1).removable, 0u) << "p/f is on";
    EXPECT_EQ(package(1).enabled, 1u);
    EXPECT_EQ(package(2).removable, 0u) << "q/g is switched on by p/f's requirement";
    // The enabled flag reports only what was switched on in the package itself. q/g runs because
    // p/f needs it, so q is in use and not removable while its flag stays 0.
    EXPECT_EQ(package(2).enabled, 0u);
    EXPECT_EQ(version("q", 1).removable, 0u) << "the selected 1.0.0";
    // Use is judged per version: 1.0.0 is selected and held, while 0.9.0 beside it can go even
    // though the package as a whole cannot.
    EXPECT_EQ(version("q", 0).removable, 1u) << "0.9.0 is not the one in use";

    ASSERT_EQ(p_->feature_enable(p_->context, "p", "f", 0), 1) << error();
    EXPECT_EQ(package(2).removable, 1u);
    EXPECT_EQ(version("q", 1).removable, 1u);
    // Switching q/g on directly holds the package just as the requirement did, this time with p/f
    // off.
    ASSERT_EQ(p_->feature_enable(p_->context, "q", "g", 1), 1) << error();
    EXPECT_EQ(package(2).removable, 0u);
}

TEST_F(LauncherProvider, FeatureRecordsDescribeTheFeatureAndItsPackage)
{
    folder_.write("installed/p/1.0.0/manifest.toml",
                  package_manifest("p", "1.0.0",
                                   feature_table("f", "author = \"Ann\"\ngroup = \"Looks\"\nhidden = true\n"
                                                      "channel = \"experimental\"\n") +
                                       feature_table("g") + boolean_option("f", "b", "false") +
                                       boolean_option("g", "c", "false") + boolean_option("g", "d", "true"),
                                   "author = \"Bob\"\nsource_name = \"Home\"\n"));
    start();
    // The map is keyed by package and feature joined with a slash. Only p/g is entered, so p/f
    // shows that the flag is not given to the whole package.
    vsync_forced_features()["p/g"] = true;
    ASSERT_EQ(p_->feature_count(p_->context), 2);
    TalvikLauncherCModFeature f;
    TalvikLauncherCModFeature g;
    ASSERT_EQ(p_->feature_get(p_->context, 0, &f), 1);
    ASSERT_EQ(p_->feature_get(p_->context, 1, &g), 1);
    EXPECT_STREQ(f.id, "f");
    EXPECT_STREQ(f.package_id, "p");
    EXPECT_STREQ(f.package_version, "1.0.0");
    EXPECT_STREQ(f.author, "Ann");
    EXPECT_STREQ(g.author, "Bob") << "the package's author stands in";
    EXPECT_STREQ(f.source_name, "Home");
    EXPECT_STREQ(f.group, "Looks");
    EXPECT_EQ(f.hidden, 1u);
    EXPECT_EQ(f.channel, 1u);
    EXPECT_EQ(f.option_count, 1u);
    EXPECT_EQ(g.option_count, 2u);
    EXPECT_EQ(f.vsync_off, 0u);
    EXPECT_EQ(g.vsync_off, 1u) << "its plug-in forced vsync off";
    EXPECT_EQ(f.has_diagnostic, 0u);
    // The package's count covers the options of its features together: one from f and two from g
    // make 3.
    EXPECT_EQ(package(0).option_count, 3u);
}

// ---- Installation, removal and the error text ----

TEST_F(LauncherProvider, AnArchiveIsInstalledSelectedSavedAndRemovedAgain)
{
    add("bundled", "base", "1.0.0", feature_table("b"));
    start();
    ModsFolder source;
    source.write("manifest.toml", package_manifest("zipped", "2.1.0", feature_table("z")));
    // The archive is placed beside the source folder, not in it, so that zip does not pack its own
    // output. Zipping from within the folder puts manifest.toml at the top of the archive.
    const fs::path archive = source.root().parent_path() / (source.root().filename().string() + ".zip");
    ASSERT_EQ(std::system(("cd '" + source.root().string() + "' && zip -q -r '" + archive.string() + "' .").c_str()),
              0);

    EXPECT_EQ(p_->remove(p_->context, "base", "1.0.0"), 0);
    EXPECT_EQ(error(), "cannot remove a bundled package; it ships with the game");
    TalvikLauncherCModPackage scratch;
    TalvikLauncherCModFeature feature;
    // The results are ignored on purpose. These calls are made only to show that reading a record
    // does not clear the error, so the launcher can refresh its lists and still show the message.
    p_->package_get(p_->context, 0, &scratch);
    p_->feature_get(p_->context, 0, &feature);
    p_->version_count(p_->context, "base");
    EXPECT_EQ(error(), "cannot remove a bundled package; it ships with the game") << "getters leave it";

    ASSERT_EQ(p_->install(p_->context, archive.c_str()), 1) << error();
    fs::remove(archive);
    // A change that succeeds empties the error text, which replaces the refusal left by the
    // attempt on the bundled package.
    EXPECT_EQ(error(), "");
    ASSERT_EQ(p_->package_count(p_->context), 2);
    EXPECT_STREQ(package(1).id, "zipped");
    EXPECT_STREQ(package(1).version, "2.1.0");
    EXPECT_EQ(version("zipped", 0).selected, 1u);
    // Installing also selects the version and saves that choice, so a fresh manager finds it on
    // disk without any further call.
    EXPECT_EQ(saved().selection_of("zipped").version, "2.1.0");

    ASSERT_EQ(p_->remove(p_->context, "zipped", "2.1.0"), 1) << error();
    EXPECT_EQ(error(), "");
    EXPECT_EQ(p_->package_count(p_->context), 1);
    EXPECT_FALSE(fs::exists(folder_.root() / "installed" / "zipped" / "2.1.0"));
}

TEST_F(LauncherProvider, AFailedSaveKeepsTheChangeInMemoryAndReportsTheSaveError)
{
    add("installed", "p", "1.0.0", feature_table("f"));
    start();
    // Saving writes state.toml.tmp first. A folder of that name with something in it blocks the
    // write, and the error then names the temporary file.
    fs::create_directories(folder_.root() / "state.toml.tmp" / "blocker");
    EXPECT_EQ(p_->feature_enable(p_->context, "p", "f", 1), 0);
    EXPECT_NE(error().find("state.toml.tmp"), std::string::npos) << error();
    // The change is made before the save, and a failed save does not undo it. The call returns 0
    // although memory and disk now differ, so 0 does not always mean that nothing changed.
    EXPECT_TRUE(state().manager.feature_enabled("p", "f")) << "the change itself stays";
    EXPECT_FALSE(fs::exists(folder_.root() / "state.toml"));

    fs::remove_all(folder_.root() / "state.toml.tmp");
    // Repeating the same switch is not skipped as already done: it saves again, which brings the
    // file level with memory and clears the error.
    ASSERT_EQ(p_->feature_enable(p_->context, "p", "f", 1), 1) << error();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(saved().feature_enabled("p", "f"));
}

TEST_F(LauncherProvider, QuickVisibilityIsSavedWithoutResolvingThePreview)
{
    add("installed", "p", "1.0.0", feature_table("f"));
    start();
    commit_a_disc();
    // This text could not come from a real resolve. If the preview were worked out again the mark
    // would be replaced, so finding it afterwards proves that the resolve was skipped.
    state().preview.errors = {"a preview mark"};
    state().error = "an earlier failure";
    ASSERT_EQ(p_->feature_set_quick(p_->context, "p", "f", 1), 1) << error();
    EXPECT_EQ(state().preview.errors, std::vector<std::string>{"a preview mark"});
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(saved().quick_visible("p", "f"));
    TalvikLauncherCModFeature feature;
    ASSERT_EQ(p_->feature_get(p_->context, 0, &feature), 1);
    EXPECT_EQ(feature.quick, 1u);
    // An unknown feature is refused with a text of its own, unlike the success above, which
    // emptied the error.
    EXPECT_EQ(p_->feature_set_quick(p_->context, "p", "nope", 1), 0);
    EXPECT_FALSE(error().empty());
}

// ---- The preview and its diagnostics ----

TEST_F(LauncherProvider, WithoutACommittedDiscEveryChangeLeavesAnEmptyPreview)
{
    add("installed", "p", "1.0.0", feature_table("f") + requirement("f", "q", "g"));
    start();
    // A stale entry between p/f and q/g is planted by hand. The change has to replace the whole
    // preview, or the launcher would go on showing a problem from an earlier state.
    state().preview.diagnostics.push_back({"left over", "", "p", "f", "q", "g"});
    ASSERT_EQ(p_->feature_enable(p_->context, "p", "f", 1), 1) << error();
    EXPECT_EQ(p_->diagnostic_count(p_->context, "p", "f"), 0);
    EXPECT_TRUE(state().preview.errors.empty());
    // An empty plan has no errors but is not ok either, so the absence of errors alone must not be
    // read as a successful resolve.
    EXPECT_FALSE(state().preview.ok) << "an empty plan";
}

TEST_F(LauncherProvider, ADiagnosticNamesTheOtherPartyFromEitherSide)
{
    // Package q is never added, so the requirement cannot be met. Switching p/f on still succeeds,
    // and the problem is reported through the diagnostics instead.
    add("installed", "p", "1.0.0", feature_table("f") + requirement("f", "q", "g"));
    start();
    commit_a_disc();
    ASSERT_EQ(p_->feature_enable(p_->context, "p", "f", 1), 1) << error();
    const std::string message = "p/f requires q/g, but package q is not in this build's mod catalog";
    ASSERT_EQ(p_->diagnostic_count(p_->context, "p", "f"), 1);
    ASSERT_EQ(p_->diagnostic_count(p_->context, "q", "g"), 1);
    // Package and feature must match together. p and g each occur in the diagnostic, but on
    // different sides, so p/g finds nothing.
    EXPECT_EQ(p_->diagnostic_count(p_->context, "p", "g"), 0);

    TalvikLauncherCModDiagnostic asked_a;
    TalvikLauncherCModDiagnostic asked_b;
    ASSERT_EQ(p_->diagnostic_get(p_->context, "p", "f", 0, &asked_a), 1);
    ASSERT_EQ(p_->diagnostic_get(p_->context, "q", "g", 0, &asked_b), 1);
    // The refused call is given the record filled two lines earlier, and the checks below read it
    // again, so they also show that a refusal does not overwrite it.
    EXPECT_EQ(p_->diagnostic_get(p_->context, "p", "f", 1, &asked_a), 0);
    EXPECT_EQ(asked_a.severity, 2u);
    EXPECT_EQ(asked_a.message, message);
    EXPECT_STREQ(asked_a.resource, "requirement:q/g");
    // The resource text names the kind of problem and the required side. It does not depend on who
    // asks, while package and feature always name the other party.
    EXPECT_STREQ(asked_a.package, "q");
    EXPECT_STREQ(asked_a.feature, "g");
    EXPECT_STREQ(asked_b.package, "p");
    EXPECT_STREQ(asked_b.feature, "f");

    TalvikLauncherCModFeature feature;
    ASSERT_EQ(p_->feature_get(p_->context, 0, &feature), 1);
    EXPECT_EQ(feature.has_diagnostic, 1u);
    // The feature record holds a shorter text than the diagnostic, so the message is compared only
    // up to that field's size less one for the closing zero.
    EXPECT_EQ(feature.diagnostic, message.substr(0, sizeof feature.diagnostic - 1));
}

TEST_F(LauncherProvider, TheInGameMenuChangesGoThroughTheSameStep)
{
    add("installed", "p", "1.0.0", feature_table("f") + boolean_option("f", "b", "false"));
    start();
    state().error = "an earlier failure";
    // Missing arguments are refused. The calls that follow use the same functions with valid ones,
    // so the refusals leave nothing behind that would block a later change.
    EXPECT_EQ(psx_mod_feature_enable("p", nullptr, 1), 0);
    EXPECT_EQ(psx_mod_feature_set_option("p", "f", "b", nullptr), 0);
    ASSERT_EQ(psx_mod_feature_enable("p", "f", 1), 1) << error();
    ASSERT_EQ(psx_mod_feature_set_option("p", "f", "b", "true"), 1) << error();
    EXPECT_EQ(error(), "");
    // Both menu calls are found on disk, which shows that they save like the launcher's table does
    // and do not just alter memory.
    const ModPackageManager reread = saved();
    EXPECT_TRUE(reread.feature_enabled("p", "f"));
    EXPECT_EQ(reread.feature_option_value("p", "f", "b"), "true");
    // The value does not fit a boolean option, so it is refused before anything is stored and the
    // earlier "true" remains.
    EXPECT_EQ(psx_mod_feature_set_option("p", "f", "b", "maybe"), 0);
    EXPECT_FALSE(error().empty());
    EXPECT_EQ(state().manager.feature_option_value("p", "f", "b"), "true");
}

// ---- Texture packs ----

TEST_F(LauncherProvider, ARefusedPackKeepsReplacementsOffWithTheCheckersMessage)
{
    add("installed", "tex", "1.0.0", texture_pack_tables("false"));
    start();
    const fs::path pack = folder_.root() / "packs" / "SLUS-01234";
    // The folder name matches the game, but replacements is empty, so the check fails for lack of
    // files and not because of the wrong game.
    fs::create_directories(pack / "replacements");
    ASSERT_EQ(p_->feature_resource_set_path(p_->context, "tex", "hd", "pack", pack.c_str()), 1) << error();
    // The path change above saved this file. Deleting it lets its absence further down prove that
    // the refused switch did not save anything.
    fs::remove(folder_.root() / "state.toml");
    EXPECT_EQ(p_->feature_set_option(p_->context, "tex", "hd", "replacements", "true"), 0);
    EXPECT_EQ(error(), "No texture pack installed");
    EXPECT_EQ(state().manager.feature_option_value("tex", "hd", "replacements"), "false");
    EXPECT_FALSE(fs::exists(folder_.root() / "state.toml"));

    // The same path is accepted as soon as the pack has its files, so an earlier refusal does not
    // stick to it.
    mods_test::write_valid_texture_pack(pack);
    ASSERT_EQ(p_->feature_set_option(p_->context, "tex", "hd", "replacements", "true"), 1) << error();
    EXPECT_EQ(state().manager.feature_option_value("tex", "hd", "replacements"), "true");
    // The pack is broken again and the remembered checks are dropped, so a check would have to
    // fail now. Switching off succeeds all the same, and a user can always leave a bad pack.
    fs::remove_all(pack / "replacements");
    texture_install_status().clear();
    ASSERT_EQ(p_->feature_set_option(p_->context, "tex", "hd", "replacements", "false"), 1)
        << "only switching on checks: " << error();
}

TEST_F(LauncherProvider, SwitchingAPackFeatureOnChecksItsPackFirst)
{
    add("installed", "tex", "1.0.0", texture_pack_tables("true"));
    start();
    // The pack itself is valid, but its folder carries another game's id, so only the match with
    // SLUS-01234 can fail.
    const fs::path pack = folder_.root() / "packs" / "SCES-00001";
    mods_test::write_valid_texture_pack(pack);
    std::string why;
    // The path is set on the manager directly, because the provider would check the pack and
    // refuse it while replacements are on.
    ASSERT_TRUE(state().manager.set_feature_resource_path("tex", "hd", "pack", pack, &why)) << why;
    EXPECT_EQ(p_->feature_enable(p_->context, "tex", "hd", 1), 0);
    EXPECT_EQ(error(), kRefusedPack);
    // The check comes before the change, so a refusal leaves the feature off. This differs from a
    // failed save, after which the change stays in memory.
    EXPECT_FALSE(state().manager.feature_enabled("tex", "hd"));
}

TEST_F(LauncherProvider, APackPathBecomesTheFolderTheCheckerFoundAndForgetsEarlierChecks)
{
    add("installed", "tex", "1.0.0", texture_pack_tables("true"));
    start();
    // The chosen folder is two levels above the real pack. The checker finds the inner folder and
    // that one is stored, so the saved path can differ from the one passed in.
    const fs::path outer = folder_.root() / "download";
    const fs::path inner = outer / "textures" / "SLUS-01234";
    mods_test::write_valid_texture_pack(inner);
    // The key is the game id, a newline and the path. This entry belongs to an unrelated path, and
    // its removal shows that a new path drops all remembered checks, not just its own.
    texture_install_status()["SLUS-01234\n/elsewhere"] = {true, "remembered"};
    ASSERT_EQ(p_->feature_resource_set_path(p_->context, "tex", "hd", "pack", outer.c_str()), 1) << error();
    EXPECT_EQ(state().manager.feature_resource_path("tex", "hd", "pack"), inner);
    EXPECT_TRUE(texture_install_status().empty());

    const fs::path other = folder_.root() / "other" / "SCES-00001";
    mods_test::write_valid_texture_pack(other);
    EXPECT_EQ(p_->feature_resource_set_path(p_->context, "tex", "hd", "pack", other.c_str()), 0);
    EXPECT_EQ(error(), kRefusedPack);
    // The refused folder does not replace the selection, so the pack accepted before remains in
    // use.
    EXPECT_EQ(state().manager.feature_resource_path("tex", "hd", "pack"), inner);
}

TEST_F(LauncherProvider, APackWithReplacementsOffIsStoredUnchecked)
{
    add("installed", "tex", "1.0.0", texture_pack_tables("false"));
    start();
    // The folder is empty and its name holds no game id, so a check would refuse it. It is stored
    // as given because replacements are off.
    const fs::path mine = folder_.root() / "packs" / "mine";
    fs::create_directories(mine);
    ASSERT_EQ(p_->feature_resource_set_path(p_->context, "tex", "hd", "pack", mine.c_str()), 1) << error();
    EXPECT_EQ(state().manager.feature_resource_path("tex", "hd", "pack"), mine);
    // Nothing is remembered either, which means the check was not run at all, not that it ran and
    // its result was ignored.
    EXPECT_TRUE(texture_install_status().empty());
}

TEST_F(LauncherProvider, TheResourceListShowsWhatIsSelected)
{
    add("installed", "r", "1.0.0",
        feature_table("f") +
            "[[resource]]\nfeature = \"f\"\nid = \"bios\"\nlabel = \"Image\"\nfile_patterns = \"*.bin\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"Folder\"\nformat = \"folder\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"secret\"\nlabel = \"Hidden\"\nhidden = true\n");
    start();
    // Listing indices skip hidden resources, so index 0 is the file and index 1 the folder.
    ASSERT_EQ(p_->feature_resource_count(p_->context, "r", "f"), 2) << "the hidden one is not listed";
    EXPECT_STREQ(resource("r", "f", 0).status, "Not selected");
    EXPECT_EQ(resource("r", "f", 0).ready, 0u);
    EXPECT_STREQ(resource("r", "f", 0).file_patterns, "*.bin");

    const fs::path image = folder_.write("picked/image.bin", "bytes");
    ASSERT_EQ(p_->feature_resource_set_path(p_->context, "r", "f", "bios", image.c_str()), 1) << error();
    ASSERT_EQ(p_->feature_resource_set_path(p_->context, "r", "f", "dir", image.parent_path().c_str()), 1) << error();
    EXPECT_STREQ(resource("r", "f", 0).status, "Selected");
    EXPECT_EQ(resource("r", "f", 0).ready, 1u);
    EXPECT_EQ(resource("r", "f", 0).path, image.string());
    EXPECT_STREQ(resource("r", "f", 1).status, "Selected");
    EXPECT_EQ(resource("r", "f", 1).ready, 1u);
    // The path stays selected while its file is gone. Status and ready are worked out from the
    // disk at each read, so no provider call is needed for the change to show.
    fs::remove(image);
    EXPECT_STREQ(resource("r", "f", 0).status, "Selected path is missing");
    EXPECT_EQ(resource("r", "f", 0).ready, 0u);
    fs::remove_all(image.parent_path());
    // The stored path exists again, but as a file. A folder resource asks for a directory, so mere
    // existence is not enough to make it ready.
    folder_.write("picked", "a file where the folder was");
    EXPECT_STREQ(resource("r", "f", 1).status, "Selected path is missing") << "a file where a folder belongs";
    EXPECT_EQ(resource("r", "f", 1).ready, 0u);
}

TEST_F(LauncherProvider, APackResourceShowsTheRememberedCheck)
{
    add("installed", "tex", "1.0.0", texture_pack_tables("false"));
    start();
    const fs::path mine = folder_.root() / "packs" / "mine";
    fs::create_directories(mine);
    ASSERT_EQ(p_->feature_resource_set_path(p_->context, "tex", "hd", "pack", mine.c_str()), 1) << error();
    // Reading the record is what runs the check here, since storing the path with replacements off
    // did not. The outcome goes into the map under the key built below.
    EXPECT_STREQ(resource("tex", "hd", 0).status, kRefusedPack.c_str());
    EXPECT_EQ(resource("tex", "hd", 0).ready, 0u);
    const std::string key = "SLUS-01234\n" + mine.string();
    ASSERT_EQ(texture_install_status().count(key), 1u);
    EXPECT_FALSE(texture_install_status()[key].ok);

    // The pack is now good on disk and the remembered text is altered by hand. Getting that text
    // back proves that the listing answers from the map and does not check again.
    mods_test::write_valid_texture_pack(mine);
    texture_install_status()[key].message = "remembered";
    EXPECT_STREQ(resource("tex", "hd", 0).status, "remembered") << "checked once, then remembered";
}

// ---- Options ----

TEST_F(LauncherProvider, OnlyTheExactTextTrueDisablesAnOption)
{
    // Both options have no feature and so belong to the package. "level" names "off" as the switch
    // that disables it.
    add("installed", "legacy", "1.0.0",
        boolean_option("", "off", "false") + boolean_option("", "level", "false", "disabled_by = \"off\""));
    start();
    struct Case {
        const char *value;
        u32 disabled;
    };
    for (const Case &c : {Case{"true", 1}, Case{"1", 0}, Case{"TRUE", 0}, Case{"false", 0}}) {
        // The value is written straight into the selection, because set_option refuses texts that
        // do not fit a boolean and the odd spellings could not get in that way.
        state().manager.selections["legacy"].values["off"] = c.value;
        TalvikLauncherCModOption controller;
        TalvikLauncherCModOption option;
        ASSERT_EQ(p_->option_get(p_->context, "legacy", 0, &controller), 1);
        ASSERT_EQ(p_->option_get(p_->context, "legacy", 1, &option), 1);
        // The stored text is shown unchanged even when it is no proper boolean. It is neither
        // corrected nor replaced by the default.
        EXPECT_STREQ(controller.value, c.value);
        EXPECT_EQ(option.disabled, c.disabled) << c.value;
        EXPECT_EQ(controller.disabled, 0u);
    }
}

TEST_F(LauncherProvider, OnlyTheExactTextTrueDisablesAFeatureOption)
{
    add("installed", "p", "1.0.0",
        feature_table("f") + boolean_option("f", "off", "false") +
            boolean_option("f", "level", "false", "disabled_by = \"off\""));
    start();
    struct Case {
        const char *value;
        u32 disabled;
    };
    // The added cases are a capital letter and a trailing space, so the comparison neither ignores
    // case nor trims.
    for (const Case &c : {Case{"true", 1}, Case{"1", 0}, Case{"TRUE", 0}, Case{"True", 0}, Case{"true ", 0},
                          Case{"false", 0}}) {
        // Feature options keep their values under the feature, not in the package's own values
        // used by the test before.
        state().manager.selections["p"].features["f"].values["off"] = c.value;
        TalvikLauncherCModOption controller;
        TalvikLauncherCModOption option;
        ASSERT_EQ(p_->feature_option_get(p_->context, "p", "f", 0, &controller), 1);
        ASSERT_EQ(p_->feature_option_get(p_->context, "p", "f", 1, &option), 1);
        EXPECT_STREQ(controller.value, c.value);
        EXPECT_STREQ(option.key, "level");
        EXPECT_EQ(option.disabled, c.disabled) << c.value;
        EXPECT_EQ(controller.disabled, 0u);
    }
}

TEST_F(LauncherProvider, AFeatureOptionFollowsItsControllersFeatureValue)
{
    add("installed", "p", "1.0.0",
        feature_table("f") + boolean_option("f", "off", "false") +
            boolean_option("f", "level", "false", "disabled_by = \"off\"") +
            "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
            "choices = [{ value = \"a\", label = \"Ay\" }, { value = \"b\", label = \"Bee\" }]\n");
    start();
    TalvikLauncherCModOption option;
    ASSERT_EQ(p_->feature_option_get(p_->context, "p", "f", 1, &option), 1);
    EXPECT_EQ(option.disabled, 0u);
    // This time the controller is changed through the provider, so the next read of the dependent
    // option must already see the new value.
    ASSERT_EQ(p_->feature_set_option(p_->context, "p", "f", "off", "true"), 1) << error();
    ASSERT_EQ(p_->feature_option_get(p_->context, "p", "f", 1, &option), 1);
    EXPECT_STREQ(option.key, "level");
    EXPECT_EQ(option.disabled, 1u);
    ASSERT_EQ(p_->feature_option_get(p_->context, "p", "f", 0, &option), 1);
    EXPECT_STREQ(option.value, "true");

    ASSERT_EQ(p_->feature_option_get(p_->context, "p", "f", 2, &option), 1);
    EXPECT_EQ(option.type, 1);
    EXPECT_EQ(option.choice_count, 2);
    TalvikLauncherCModChoice choice;
    ASSERT_EQ(p_->feature_choice_get(p_->context, "p", "f", "mode", 1, &choice), 1);
    EXPECT_STREQ(choice.value, "b");
    EXPECT_STREQ(choice.label, "Bee");
    // The lookup without a feature also finds "mode", although the option is declared for feature
    // f.
    ASSERT_EQ(p_->choice_get(p_->context, "p", "mode", 0, &choice), 1);
    EXPECT_STREQ(choice.label, "Ay");
    // Index 2 is the first past the two choices, and the call after it asks for the option under a
    // feature that does not own it. Both are refused.
    EXPECT_EQ(p_->feature_choice_get(p_->context, "p", "f", "mode", 2, &choice), 0);
    EXPECT_EQ(p_->feature_choice_get(p_->context, "p", "g", "mode", 0, &choice), 0);
}

// ---- The lobby filter ----

TEST_F(LauncherProvider, TheLobbyViewListsOnlyTheProfilesLoadingFeature)
{
    add("installed", "a", "1.0.0", feature_table("x") + feature_table("y"));
    add("installed", "title", "1.0.0", feature_table("other") + feature_table("loading"));
    start();
    // The profile is registered by address, so it is static to stay valid after the test body has
    // ended.
    static const ZIDOviNetplayProfile title_loading = testsupport::netplay_loading_profile("title", "loading");
    testsupport::register_netplay_profile(&title_loading);
    // Registering a profile alone does not filter anything: all four features are listed until the
    // lobby view is switched on.
    EXPECT_EQ(p_->feature_count(p_->context), 4) << "the lobby view is off";
    mod_runtime_set_netplay_lobby_view(true);
    ASSERT_EQ(p_->feature_count(p_->context), 1);
    TalvikLauncherCModFeature feature;
    ASSERT_EQ(p_->feature_get(p_->context, 0, &feature), 1);
    EXPECT_STREQ(feature.package_id, "title");
    EXPECT_STREQ(feature.id, "loading");
    // The filter works on the listing itself, so indices run over what is left and index 1 is
    // already past the end.
    EXPECT_EQ(p_->feature_get(p_->context, 1, &feature), 0);

    static const ZIDOviNetplayProfile plain = testsupport::netplay_profile();
    // The second registration takes the first one's place while the lobby view is still on, so the
    // change in the count comes from the profile alone.
    testsupport::register_netplay_profile(&plain);
    EXPECT_EQ(p_->feature_count(p_->context), 4) << "a profile without a loading feature filters nothing";
}

// ---- Commits ----

std::vector<HostLaunchTimingRecord> timing_records()
{
    // The ring keeps at most 256 records, so this capacity fetches all that it still holds.
    std::vector<HostLaunchTimingRecord> records(256);
    records.resize(host_launch_timing_snapshot(records.data(), 256, nullptr, nullptr));
    return records;
}

const HostLaunchTimingRecord *record_of(const std::vector<HostLaunchTimingRecord> &records, HostLaunchStage stage)
{
    // Records come oldest first, so this finds the earliest one of the stage. Null means that no
    // scope of that stage has ended, which some tests use as the expected answer.
    for (const HostLaunchTimingRecord &record : records)
        if (record.stage == static_cast<u32>(stage))
            return &record;
    return nullptr;
}

TEST_F(LauncherProvider, ACommitIsLocalWithoutProgressUnderItsOwnTimingScope)
{
    add("installed", "p", "1.0.0", feature_table("f"));
    start();
    ASSERT_EQ(p_->feature_enable(p_->context, "p", "f", 1), 1) << error();
    // A progress function of the caller that would cancel: the commit must not see it.
    const ModProgressFunction cancel = [](float, const std::string &) { return false; };
    current_progress_fn = &cancel;
    state().error = "an earlier failure";
    const int committed = p_->commit(p_->context, nullptr);
    EXPECT_EQ(current_progress_fn, &cancel) << "the caller's function is back";
    // The pointer refers to a local of this test. It is cleared before the first assertion that
    // can leave the test early, so it cannot outlive its target.
    current_progress_fn = nullptr;
    ASSERT_EQ(committed, 1) << error();
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(state().plan_installed);
    EXPECT_EQ(state().plan.packages.size(), 1u);

    const std::vector<HostLaunchTimingRecord> records = timing_records();
    const HostLaunchTimingRecord *provider = record_of(records, HostLaunchStage::provider_commit);
    const HostLaunchTimingRecord *commit = record_of(records, HostLaunchStage::commit);
    ASSERT_NE(provider, nullptr);
    ASSERT_NE(commit, nullptr);
    EXPECT_STREQ(host_launch_timing_stage_name(provider->stage), "provider_commit");
    EXPECT_EQ(provider->ok, 1u);
    // The inner commit's record names the provider's scope as its parent, so the whole launcher
    // call and the work within it can be told apart in the timings.
    EXPECT_EQ(commit->parent_id, provider->scope_id);
    EXPECT_EQ(record_of(records, HostLaunchStage::disc_hash), nullptr) << "a local commit measures only when needed";
}

TEST_F(LauncherProvider, AFailedCommitLeavesItsTextInTheError)
{
    start();
    const fs::path disc = folder_.write("disc.bin", std::string(2352, '\0'));
    required_disc_sha256() = {std::string(64, '0')};
    EXPECT_EQ(p_->commit(p_->context, disc.c_str()), 0);
    // The expected text is taken from the checker itself with the same arguments, so the test
    // compares what the provider passes on and does not repeat the wording.
    std::string expected;
    EXPECT_FALSE(required_disc_content_matches(disc, required_disc_sha256(), &expected, required_disc_fps()));
    EXPECT_EQ(error(), expected);
    const HostLaunchTimingRecord *provider = record_of(timing_records(), HostLaunchStage::provider_commit);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->ok, 0u);
}

TEST_F(LauncherProvider, ANetplayCommitChecksTheDiscBeforeAnyNetplayPath)
{
    start();
    const fs::path disc = folder_.write("disc.bin", std::string(2352, '\0'));
    required_disc_sha256() = {std::string(64, '0')};
    // With a profile registered, the title's own commit would be the path taken if the disc check
    // let the call through.
    static const ZIDOviNetplayProfile plain = testsupport::netplay_profile();
    testsupport::register_netplay_profile(&plain);
    // The counter moves when mods are cleared for netplay, so an unchanged value shows that the
    // refusal came before that step.
    const u64 listing = state().listing_changes;
    EXPECT_EQ(p_->commit_netplay(p_->context, disc.c_str()), 0);
    std::string expected;
    EXPECT_FALSE(required_disc_content_matches(disc, required_disc_sha256(), &expected, required_disc_fps()));
    EXPECT_EQ(error(), expected);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0) << "the title's commit did not run";
    EXPECT_TRUE(session_plan_fp().empty()) << "no netplay commit ran";
    EXPECT_EQ(state().listing_changes, listing) << "not cleared for netplay either";
    const HostLaunchTimingRecord *scope = record_of(timing_records(), HostLaunchStage::provider_netplay_commit);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->ok, 0u);
}

TEST_F(LauncherProvider, ANetplayCommitTakesTheProfileNegotiationOrClearPath)
{
    start();
    // The plug-in registry lasts for the whole process, so the plug-in is registered only if it is
    // not there yet and the test can run more than once.
    if (!mod_plugin_registered("test.simulation")) {
        ASSERT_TRUE(mod_register_session_reset_plugin("test.simulation", [] {}));
    }
    struct Case {
        bool profile;
        bool negotiation;
        const char *out; // what the commit prints after clearing for netplay
    };
    // In the first case both a profile and negotiation are set, and the output shows that the
    // profile wins. In the second neither is set, and only the clearing is left.
    for (const Case &c : {Case{true, true, "quillfern: title netplay profile 1 (test.simulation)\n"},
                          Case{false, false, ""}}) {
        const std::string name = c.profile ? "title profile" : "clear";
        // The timing ring is emptied for each case, since the lookup takes the oldest match and
        // would otherwise find the record of the case before.
        host_launch_timing_ring().reset();
        static const ZIDOviNetplayProfile plain = testsupport::netplay_profile();
        if (c.profile)
            testsupport::register_netplay_profile(&plain);
        else
            psx_mod_netplay_reset_for_tests();
        mod_runtime_set_netplay_content_negotiation(c.negotiation);
        state().error = "an earlier failure";
        const u64 listing = state().listing_changes;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(p_->commit_netplay(p_->context, nullptr), 1) << name;
        // The captured output is compared whole, so it fixes the order too: the clearing is
        // printed first, and the title's line follows only with a profile.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string("quillfern: mods cleared for netplay (vanilla session)\n") + c.out) << name;
        EXPECT_EQ(error(), "") << name;
        EXPECT_EQ(psx_mod_netplay_is_active(), c.profile ? 1 : 0) << name;
        EXPECT_GT(state().listing_changes, listing) << name << ": both clear for netplay first";
        const HostLaunchTimingRecord *scope = record_of(timing_records(), HostLaunchStage::provider_netplay_commit);
        ASSERT_NE(scope, nullptr) << name;
        EXPECT_EQ(scope->ok, 1u) << name;
    }

    // A profile whose simulation plug-in is not registered is refused with the title commit's text.
    static const ZIDOviNetplayProfile unknown = [] {
        // The copy differs from the plain profile only in its id, so the missing plug-in is the
        // one reason left for a refusal.
        ZIDOviNetplayProfile p = testsupport::netplay_profile();
        p.id = "test.unregistered";
        return p;
    }();
    testsupport::register_netplay_profile(&unknown);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(p_->commit_netplay(p_->context, nullptr), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error(), "Title netplay simulation plugin is not registered");
    mod_runtime_set_netplay_content_negotiation(false);
}

TEST_F(LauncherProvider, ANegotiatedNetplayCommitWithoutALobbyRecordIsTheDirectOne)
{
    start();
    psx_mod_netplay_reset_for_tests();
    // Negotiation is on, but there is neither a profile nor a lobby record to negotiate with, so
    // the commit falls back to the direct path.
    mod_runtime_set_netplay_content_negotiation(true);
    ::testing::internal::CaptureStdout();
    // The result is kept in a variable and checked after the capture has ended, so a failure
    // message still reaches the test output.
    const int committed = p_->commit_netplay(p_->context, nullptr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(committed, 1) << error();
    EXPECT_EQ(error(), "");
    EXPECT_EQ(session_plan_fp().size(), 64u) << "the direct commit's portable fingerprint";
    // The stored fingerprint must equal one computed afresh from the plan now in place, so it
    // belongs to this commit and is not left from an earlier session.
    EXPECT_EQ(session_plan_fp(), mod_runtime_plan_fingerprint_portable());
    // The netplay session is ended before negotiation is switched off, so later tests start
    // without an active session.
    mod_runtime_end_netplay();
    mod_runtime_set_netplay_content_negotiation(false);
}

} // namespace
