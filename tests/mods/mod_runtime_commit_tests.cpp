// Initialisation of the mod runtime over mods folders written by the tests, the commit's disc-digest
// decision and its reuse, netplay and launcher commits, and one commit end to end against a raw
// .bin/.cue image built at test time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "disc/disc_roster.h"
#include "mods/mod_api.h"
#include "mods/mod_disc_view.h"
#include "mods/mod_runtime_host.h"
#include "netplay/netplay_mod_policy.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/mods/mods_folder.h"
#include "tests/mods/plan_install_fixture.h"
#include "tests/support/netplay_profile.h"

namespace {

using namespace plan_install_test;
namespace mods_text = QuillfernV4::testing;

constexpr const char *kGame = "SLUS-01234";
// An address in the cached KSEG0 segment. The runtime stores it with the top three bits masked
// off, so 0x80010000 is expected back as 0x00010000 in the initialisation test.
constexpr u32 kEntryPc = 0x80010000u;

// Finds the counter by name in a snapshot. A missing row gives 0, so "never measured" and "no such
// row" read the same to the tests. The loop is bounded by both the returned row count and the
// array size, so a count larger than the arrays can't lead to a read past them.
u64 disc_hash_count()
{
    const char *names[PSX_MOD_COUNTER_ROWS];
    u64 values[PSX_MOD_COUNTER_ROWS];
    u64 stamps[PSX_MOD_COUNTER_ROWS];
    const u32 rows = psx_mod_counters_snapshot(names, values, stamps, PSX_MOD_COUNTER_ROWS, nullptr);
    for (u32 i = 0; i < rows && i < PSX_MOD_COUNTER_ROWS; ++i)
        if (std::string(names[i]) == "startup.disc_hash")
            return values[i];
    return 0;
}

// The patch text depends on the executable alone, which makes it the neutral content for tests
// that ask whether something else forces a disc digest. The feature must be declared in the same
// manifest, which is why callers put it after `feature_table`.
std::string exe_patch(const std::string &feature)
{
    return "[[patch]]\nfeature = \"" + feature +
           "\"\ntarget = \"main_exe\"\naddress = 0x1000\nexpected = \"11223344\"\nreplace = \"aa223344\"\n";
}

// The offset is written in decimal and counts user data from the start of the disc. With the
// fixture's disc, filled with 0x11, an `expected` of "11111111" at offset 16 matches; the
// end-to-end test passes 16 * 2048 = 32768 to reach user sector 16.
std::string user_patch(const std::string &feature, u64 offset, const std::string &expected, const std::string &replace)
{
    return "[[patch]]\nfeature = \"" + feature + "\"\ntarget = \"disc_user\"\noffset = " + std::to_string(offset) +
           "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n";
}

// Turns a feature on in state.toml.
std::string state_with_feature(const std::string &package, const std::string &feature)
{
    return "format_version = 2\n\n[[feature]]\npackage_id = \"" + package + "\"\nid = \"" + feature +
           "\"\nenabled = true\n";
}

// Each test writes its packages and state file first, then calls `initialize`, then `commit`,
// because initialisation is what reads the mods folder. The runtime state is shared by the whole
// process, so the fixture resets it at both ends.
class RuntimeCommit : public PlanInstall {
protected:
    void SetUp() override
    {
        PlanInstall::SetUp();
        // Marks the runtime as not initialised, so that a test starts from there and has to call
        // `initialize` itself; some tests commit without doing so.
        state().initialized = false;
        exe_ = work_ / "GAME.EXE";
        disc_test::write_bytes(exe_, std::vector<u8>{'P', 'S', '-', 'X', 1, 2, 3});
        disc_ = work_ / "disc.bin";
        // Four sectors of 2048 bytes, 8192 in all, each byte 0x11. Tests compare the runtime's
        // digest with one computed from this file.
        disc_test::write_bytes(disc_, std::vector<u8>(4 * 2048, 0x11));
    }
    void TearDown() override
    {
        // These values outlive the test object. A session fingerprint or a required digest left
        // behind would make a later commit hash the disc, as the test of the reasons for the
        // digest shows, and would upset its counts.
        required_disc_sha256().clear();
        session_plan_fp().clear();
        offline_manager_before_netplay().reset();
        PlanInstall::TearDown();
    }

    void write(const fs::path &relative, const std::string &text) const
    {
        fs::create_directories((root_ / relative).parent_path());
        disc_test::write_text(root_ / relative, text);
    }
    // `top` is for keys that belong to the manifest itself, such as `resolver` or `prepare`, while
    // `tables` holds the feature, patch and resource tables. The version is fixed at 1.0.0 in both
    // the path and the manifest.
    void write_package(const std::string &id, const std::string &tables, const std::string &top = "") const
    {
        write(fs::path("bundled") / id / "1.0.0" / "manifest.toml", mods_text::package_manifest(id, "1.0.0", tables, top));
    }

    bool initialize(const std::string &game = kGame)
    {
        // A known wrong text goes in first, so a comparison with an expected message can't pass on
        // something an earlier call left there.
        error_ = "stale";
        return mod_runtime_initialize(root_, game, kEntryPc, exe_, &error_);
    }
    // With `local` false this is the netplay commit, which hashes the disc every time and leaves
    // state.toml alone. `disc_` is read at the time of the call, so a test can point it at another
    // file beforehand.
    bool commit(bool local = true)
    {
        error_ = "stale";
        return mod_runtime_commit(disc_, &error_, local);
    }

    fs::path exe_;
    fs::path disc_;
};

// ---- Initialisation ----

TEST_F(RuntimeCommit, InitialisationReportsIgnoredManifestsAndDormantSelections)
{
    write_package("good", mods_text::feature_table("f"));
    write("bundled/bad/1.0.0/manifest.toml", "format_version = 10\nid = \"bad\"\n");
    // The header "format_version = 2" with its two newlines is 20 characters long. Cutting it from
    // the second text leaves one header followed by two feature tables, since a TOML key may not
    // be defined twice.
    write("state.toml", state_with_feature("gone", "x") + state_with_feature("good", "f").substr(20));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The result is kept and both captures are ended before the first assertion, because a failing
    // ASSERT returns from the test at once and would leave the output captured.
    const bool initialized = initialize();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(initialized) << error_;
    const ModPackageManager &manager = state().manager;
    ASSERT_EQ(manager.ignored_manifests.size(), 1u);
    EXPECT_EQ(err, "quillfern: mod manifest ignored: " + manager.ignored_manifests[0] + "\n");
    // Comparing the whole output also proves that the selection for "good", which is in the
    // catalog, prints nothing.
    EXPECT_EQ(out, "quillfern: mod selection kept but inactive: gone is not in this build's mod catalog\n");
    EXPECT_TRUE(state().initialized);
    EXPECT_EQ(state().game_id, kGame);
    EXPECT_EQ(state().entry_pc, kEntryPc & 0x1FFFFFFFu);
    EXPECT_EQ(state().exe_sha256, sha256_hex(disc_test::read_bytes(exe_)));
    EXPECT_TRUE(manager.feature_enabled("good", "f"));
}

TEST_F(RuntimeCommit, AScanFailureLeavesTheRuntimeUninitialised)
{
    // A file takes the place of the `bundled` folder, so the package scan itself fails. That
    // differs from a single bad manifest, which is ignored and reported while initialisation
    // succeeds.
    write("bundled", "a plain file where the folder belongs");
    EXPECT_FALSE(initialize());
    EXPECT_EQ(error_.rfind("cannot scan packages: ", 0), 0u) << error_;
    EXPECT_EQ(state().error, error_);
    EXPECT_FALSE(state().initialized);
    EXPECT_TRUE(commit()) << "a commit before initialisation succeeds";
    EXPECT_FALSE(state().plan_installed) << "and installs nothing";
}

TEST_F(RuntimeCommit, AnUnreadableExecutableLeavesItsDigestEmpty)
{
    // The path is changed before initialisation. A missing executable is not an error here: the
    // digest stays empty and the runtime still comes up.
    exe_ = work_ / "missing.exe";
    EXPECT_TRUE(initialize()) << error_;
    EXPECT_TRUE(state().exe_sha256.empty());
    EXPECT_TRUE(state().error.empty());
    EXPECT_TRUE(state().initialized);
}

// Commits a real plan, then dirties the rest of the runtime's state by hand, and initialises again
// over an empty folder with another game and entry address. Whatever still holds an old value
// afterwards was not reset.
TEST_F(RuntimeCommit, ASecondInitialisationStartsFromScratch)
{
    write_package("good", mods_text::feature_table("f") + exe_patch("f"));
    write("state.toml", state_with_feature("good", "f"));
    ASSERT_TRUE(initialize()) << error_;
    ASSERT_TRUE(commit()) << error_;
    ASSERT_TRUE(state().plan_installed);
    RuntimeMods &s = state();
    s.manager.excluded_packages.push_back("good");
    s.raw_write_index[3] = {0};
    s.effective_disc_path = "/cache/old.bin";
    s.main_writes_done = true;
    s.disc_patches_enabled = true;
    s.disc_overlay_rejected = true;
    live_option_values()["k"] = "v";
    session_plan_fp() = std::string(64, 'e');
    offline_manager_before_netplay().emplace();
    g_disc_request_provider = record_only_disc_request;
    mod_runtime_set_mounted_disc_resolver([] { return "/discs/two.cue"; }, [] { return 2; });
    // A title profile governing a session with agreed options: the identity hashes them.
    static const ZIDOviNetplayProfile settings = [] {
        ZIDOviNetplayProfile p = testsupport::netplay_profile();
        p.settings_package = "good";
        p.settings_feature = "f";
        return p;
    }();
    // The profile is registered by address. A static object keeps that address valid after the
    // test body has ended.
    testsupport::register_netplay_profile(&settings);
    char no_options[65];
    // Taken before any options identity is set, as the reference for the last check. The buffer
    // holds 64 characters and the terminator.
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, no_options), 1);
    psx_mod_netplay_set_active(1);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'd').c_str()), 1);
    standin_calls_reset();

    // An empty folder offers no packages or selections, so any found after the second call would
    // have to come from the first.
    const fs::path other_root = work_ / "other-mods";
    fs::create_directories(other_root);
    // The entry address lies in the uncached segment this time; the same mask turns 0xA0020000
    // into 0x00020000.
    EXPECT_TRUE(mod_runtime_initialize(other_root, "OTHER", 0xA0020000u, exe_, &error_)) << error_;
    EXPECT_EQ(s.manager.root, other_root);
    EXPECT_TRUE(s.manager.packages.empty());
    EXPECT_TRUE(s.manager.selections.empty());
    EXPECT_TRUE(s.manager.excluded_packages.empty());
    EXPECT_EQ(s.game_id, "OTHER");
    EXPECT_EQ(s.entry_pc, 0x00020000u);
    EXPECT_FALSE(s.plan_installed);
    EXPECT_TRUE(s.plan.fingerprint.empty());
    EXPECT_TRUE(s.preview.fingerprint.empty());
    EXPECT_TRUE(s.raw_write_index.empty());
    EXPECT_TRUE(s.effective_disc_path.empty());
    EXPECT_TRUE(s.committed_disc_path.empty());
    EXPECT_FALSE(s.main_writes_done);
    EXPECT_FALSE(s.disc_patches_enabled);
    EXPECT_FALSE(s.disc_overlay_rejected);
    EXPECT_TRUE(live_option_values().empty());
    EXPECT_TRUE(session_plan_fp().empty());
    EXPECT_FALSE(offline_manager_before_netplay().has_value());
    EXPECT_EQ(g_disc_request_provider, nullptr);
    EXPECT_EQ(psx_mod_mounted_disc(), 0) << "the host's mounted-disc functions are gone";
    EXPECT_EQ(mounted_disc_path(s), fs::path());
    EXPECT_EQ(psx_mod_netplay_is_active(), 0) << "the profile governs no session";
    char identity[65];
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, identity), 1);
    EXPECT_STREQ(identity, no_options) << "the options identity is cleared";
}

// ---- Default HD-texture folders ----

class TextureDefaults : public RuntimeCommit {
protected:
    // `resource_lines` comes last, so its keys fall into the `[[resource]]` table opened just
    // before it. The feature has no path for "pack", which is the condition for getting a default
    // folder.
    void write_hd_package(const std::string &resource_lines = "") const
    {
        write_package("tex", mods_text::feature_table("hd") + "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n" +
                                 "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n" +
                                 resource_lines);
    }
};

TEST_F(TextureDefaults, AGameIdBecomesTheFolderWordOfTheDefaultPackFolder)
{
    write_hd_package();
    // The space and the exclamation mark each become an underscore, giving "my_game_", and an
    // empty id falls back to "game". Both passes use the same mods folder, so the second also
    // shows that the first pass's default path does not stick.
    for (const auto &[game, word] : {std::pair<std::string, std::string>{"my game!", "my_game_"}, {"", "game"}}) {
        ASSERT_TRUE(initialize(game)) << error_;
        const fs::path pack = root_ / "texture-packs" / word;
        EXPECT_EQ(state().manager.feature_resource_path("tex", "hd", "pack"), pack) << game;
        EXPECT_TRUE(fs::is_directory(pack / "replacements")) << game;
        EXPECT_TRUE(fs::is_directory(pack / "dumps")) << game;
    }
}

TEST_F(TextureDefaults, AFeatureThatHasAPackPathGetsNoDefault)
{
    write_hd_package();
    fs::create_directories(work_ / "mine");
    // The feature is disabled but has a path. That shows it is the path, not the enabled state,
    // that keeps the default away and leaves the player's own folder without new subfolders.
    write("state.toml", "format_version = 2\n\n[[feature]]\npackage_id = \"tex\"\nid = \"hd\"\nenabled = false\n"
                        "[feature.resources]\n\"pack\" = \"" + (work_ / "mine").string() + "\"\n");
    ASSERT_TRUE(initialize("my game!")) << error_;
    EXPECT_EQ(state().manager.feature_resource_path("tex", "hd", "pack"), work_ / "mine");
    EXPECT_FALSE(fs::exists(root_ / "texture-packs"));
    EXPECT_FALSE(fs::exists(work_ / "mine" / "replacements"));
}

TEST_F(TextureDefaults, APackFolderThatCannotBeMadeIsReportedAndInitialisationGoesOn)
{
    write_hd_package();
    // A file where the parent folder should go makes creating the pack folder fail. The failure
    // goes to stderr and `initialize` still returns true.
    write("texture-packs", "a plain file where the folder belongs");
    ::testing::internal::CaptureStderr();
    const bool initialized = initialize("my game!");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(initialized) << error_;
    EXPECT_EQ(err.rfind("quillfern: texture pack folder: ", 0), 0u) << err;
}

// ---- Commit ----

TEST_F(RuntimeCommit, TheRequiredDiscCheckRunsEvenBeforeInitialisation)
{
    required_disc_sha256() = {std::string(64, '0')};
    EXPECT_FALSE(commit());
    // The expected message is taken from the checking function itself, so the test holds that the
    // commit passes it on unchanged without repeating its wording.
    std::string checker;
    EXPECT_FALSE(required_disc_content_matches(disc_, required_disc_sha256(), &checker, required_disc_fps()));
    EXPECT_EQ(error_, checker);
    EXPECT_NE(error_.find("Disc SHA-256: " + sha256_hex(disc_test::read_bytes(disc_))), std::string::npos) << error_;
    EXPECT_FALSE(state().plan_installed);
    const std::vector<HostLaunchTimingRecord> commits = records_of(HostLaunchStage::commit);
    // A refused commit still leaves one timing record, marked as failed.
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].ok, 0u);
}

TEST_F(RuntimeCommit, FeaturesThatOnlyPatchTheExecutableLeaveTheDiscUnhashed)
{
    write_package("exe", mods_text::feature_table("f") + exe_patch("f"));
    write("state.toml", state_with_feature("exe", "f"));
    ASSERT_TRUE(initialize()) << error_;
    EXPECT_TRUE(commit()) << error_;
    EXPECT_TRUE(state().plan_installed);
    EXPECT_EQ(state().plan.writes.size(), 1u);
    EXPECT_TRUE(state().disc_sha256.empty());
    // The path is recorded even though no digest was taken, so a held path does not imply a held
    // digest.
    EXPECT_EQ(state().committed_disc_path, disc_);
    EXPECT_EQ(disc_hash_count(), 0u);
    EXPECT_TRUE(records_of(HostLaunchStage::disc_hash).empty());
}

TEST_F(RuntimeCommit, DiscDependentContentHashesTheDiscOnceWhileItIsUnchanged)
{
    // The disc patch makes the plan depend on the disc's content. The second commit reuses the
    // first digest, which keeps the counter at 1.
    write_package("disc", mods_text::feature_table("f") + user_patch("f", 16, "11111111", "22222222"));
    write("state.toml", state_with_feature("disc", "f"));
    ASSERT_TRUE(initialize()) << error_;
    EXPECT_TRUE(commit()) << error_;
    EXPECT_TRUE(commit()) << error_;
    EXPECT_EQ(disc_hash_count(), 1u);
    EXPECT_EQ(state().disc_sha256, sha256_hex(disc_test::read_bytes(disc_)));

    // The same path with other content: measured again.
    disc_test::write_bytes(disc_, std::vector<u8>(5 * 2048, 0x11));
    // The path is the same but the file has grown from 8192 to 10240 bytes, so the digest can't be
    // reused on the strength of the path alone.
    EXPECT_TRUE(commit()) << error_;
    EXPECT_EQ(disc_hash_count(), 2u);
    EXPECT_EQ(state().disc_sha256, sha256_hex(disc_test::read_bytes(disc_)));
}

TEST_F(RuntimeCommit, ANetplayCommitHashesEveryTimeAndNeverWritesTheStateFile)
{
    write_package("exe", mods_text::feature_table("f") + exe_patch("f"));
    write("state.toml", state_with_feature("exe", "f"));
    ASSERT_TRUE(initialize()) << error_;
    // Removing the file turns "not written" into something visible: if a netplay commit saved the
    // selections, the file would be back.
    fs::remove(root_ / "state.toml");
    EXPECT_TRUE(commit(false)) << error_;
    EXPECT_TRUE(commit(false)) << error_;
    EXPECT_EQ(disc_hash_count(), 2u);
    EXPECT_EQ(state().disc_sha256, sha256_hex(disc_test::read_bytes(disc_)));
    EXPECT_FALSE(fs::exists(root_ / "state.toml"));
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), state().plan.fingerprint);

    // Against the session's fingerprint: another one is refused, the same one installs.
    mod_runtime_set_session_plan_fp(std::string(64, 'f'));
    EXPECT_FALSE(commit(false));
    // The message shows the first 16 characters of each fingerprint, not all 64.
    EXPECT_EQ(error_, "this machine resolves the session's mods differently from the host (host ffffffffffffffff, here " +
                          state().plan.fingerprint.substr(0, 16) + ")");
    mod_runtime_set_session_plan_fp(state().plan.fingerprint);
    EXPECT_TRUE(commit(false)) << error_;
    EXPECT_TRUE(commit(true)) << error_;
    EXPECT_TRUE(fs::exists(root_ / "state.toml")) << "an ordinary commit saves the selections";
}

// Each case has a fresh mods folder and one reason for measuring the disc. Apart from the disc
// patch case, the patch touches the executable alone, which by itself leaves the disc unhashed.
TEST_F(RuntimeCommit, EachReasonForTheDigestMakesTheCommitHashTheDisc)
{
    struct Case {
        const char *name;
        std::string tables;
        std::string top;
        std::function<void()> arrange;
    };
    const std::string sha(64, '1');
    const std::vector<Case> cases = {
        {"netplay profile active", exe_patch("f"), "", [] {
             static const ZIDOviNetplayProfile plain = testsupport::netplay_profile();
             testsupport::register_netplay_profile(&plain);
             psx_mod_netplay_set_active(1);
         }},
        {"session fingerprint", exe_patch("f"), "", [] { session_plan_fp() = std::string(64, 'c'); }},
        {"required digests", exe_patch("f"), "", [this] {
             // The disc's own digest is required, so the check is met and the mere presence of a
             // requirement is what causes the hashing.
             required_disc_sha256() = {sha256_hex(disc_test::read_bytes(disc_))};
         }},
        {"disc patch", user_patch("f", 16, "11111111", "22222222"), "", [] {}},
        {"target names a disc digest", "[[target]]\ngame_id = \"" + std::string(kGame) + "\"\ndisc_sha256 = \"" + sha +
                                           "\"\n" + exe_patch("f"),
         "", [] {}},
        {"resolver", exe_patch("f"), "resolver = \"builtin:none\"\n", [] {}},
        {"prepare", exe_patch("f"), "prepare = \"none\"\n", [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        write_package("p", mods_text::feature_table("f") + c.tables, c.top);
        write("state.toml", state_with_feature("p", "f"));
        ASSERT_TRUE(initialize()) << error_;
        standin_calls_reset();
        // Cleared after initialisation, so the count of 1 belongs to this case's commit.
        mod_counters_clear_for_tests();
        // This has to follow `initialize`, which clears the session fingerprint and ends an active
        // netplay profile; arranged earlier, those two reasons would be gone before the commit.
        c.arrange();
        // The result is left aside. What matters is that the disc was measured once, whatever the
        // commit then made of the content.
        commit();
        EXPECT_EQ(disc_hash_count(), 1u);
        required_disc_sha256().clear();
        session_plan_fp().clear();
    }
}

TEST_F(RuntimeCommit, ADiscThatCannotBeMeasuredStopsACommitThatNeedsItsDigest)
{
    write_package("disc", mods_text::feature_table("f") + user_patch("f", 16, "11111111", "22222222"));
    write("state.toml", state_with_feature("disc", "f"));
    ASSERT_TRUE(initialize()) << error_;
    disc_ = work_ / "missing.bin";
    EXPECT_FALSE(commit());
    std::string digest;
    std::string reason;
    // Measuring the same missing file directly gives the reason text that the commit is expected
    // to hand on.
    ASSERT_FALSE(disc_content_sha256(disc_, digest, &reason));
    EXPECT_EQ(error_, reason);
    EXPECT_EQ(disc_hash_count(), 2u) << "the commit's own measurement is dropped and preparation measures again";
    EXPECT_FALSE(state().plan_installed);
    EXPECT_EQ(state().committed_disc_path, disc_);
    EXPECT_TRUE(state().disc_sha256.empty());
}

TEST_F(RuntimeCommit, DecliningProgressAtCheckingSelectedContentCancelsTheLauncherCommit)
{
    write_package("exe", mods_text::feature_table("f") + exe_patch("f"));
    write("state.toml", state_with_feature("exe", "f"));
    ASSERT_TRUE(initialize()) << error_;
    // Puts an earlier plan in place, whose fingerprint is sixty-four times 'b'. Finding it again
    // after the cancellation proves that the running plan was not replaced.
    install_previous();
    std::vector<std::string> asked;
    const ModProgressFunction outer = [](float, const std::string &) { return true; };
    // A non-null outer function is needed here: with null, putting the old pointer back could not
    // be told from simply clearing it.
    current_progress_fn = &outer;
    error_ = "stale";
    EXPECT_FALSE(mod_runtime_prepare_for_launcher(disc_, &error_, [&asked](float fraction, const std::string &message) {
        EXPECT_EQ(fraction, -1.0f);
        asked.push_back(message);
        return false;
    }));
    EXPECT_EQ(current_progress_fn, &outer) << "the thread's progress function is put back";
    // `outer` is local to this test, so the pointer must not outlive it.
    current_progress_fn = nullptr;
    EXPECT_EQ(error_, "Preparation canceled.");
    EXPECT_EQ(asked, std::vector<std::string>{"Checking selected content"});
    EXPECT_EQ(state().plan.fingerprint, std::string(64, 'b'));
    EXPECT_FALSE(mod_runtime_try_prepare_cached(disc_));
}

TEST_F(RuntimeCommit, ImportsGoToTheUserCacheOrAPrivateTemporaryFolder)
{
    ASSERT_TRUE(initialize()) << error_;
    const char *names[] = {"XDG_CACHE_HOME", "HOME", "TMPDIR"};
    // Holds copies, since later `setenv` calls may invalidate what `getenv` returned. Variables
    // that were unset are not listed and so end up unset again.
    std::vector<std::pair<const char *, std::string>> saved;
    for (const char *name : names)
        if (const char *value = std::getenv(name))
            saved.emplace_back(name, value);
    ::setenv("TMPDIR", work_.c_str(), 1);

    ::setenv("XDG_CACHE_HOME", "", 1);
    ::unsetenv("HOME");
    // XDG_CACHE_HOME is empty and HOME is unset, so neither gives a cache folder and the import
    // falls back to a per-user folder under TMPDIR.
    EXPECT_TRUE(mod_runtime_prepare_resources(disc_, &error_)) << error_;
    const fs::path private_root = work_ / ("quillfern-" + std::to_string(::getuid()));
    struct stat info;
    // `lstat` describes the entry itself and does not follow a link. The mode must be exactly
    // 0700, closed to group and others.
    ASSERT_EQ(::lstat(private_root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder of that name that is not a folder of ours is refused.
    fs::remove_all(private_root);
    fs::create_directories(work_ / "elsewhere");
    fs::create_directory_symlink(work_ / "elsewhere", private_root);
    // The link leads to a real folder of the same user and is refused all the same, because the
    // entry itself is not a folder.
    EXPECT_FALSE(mod_runtime_prepare_resources(disc_, &error_));
    EXPECT_EQ(error_, "mod imports folder is not private to this user: " + private_root.string());

    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", (work_ / "home").c_str(), 1);
    EXPECT_TRUE(mod_runtime_prepare_resources(disc_, &error_)) << error_;

    for (const char *name : names)
        ::unsetenv(name);
    for (const auto &[name, value] : saved)
        ::setenv(name, value.c_str(), 1);
}

// ---- End to end ----

class EndToEnd : public RuntimeCommit {
public:
    // Builds the image once for the suite. The process id in the folder name keeps test processes
    // running side by side apart. Failure is only noted in `s_ready`, and the test asserts it.
    static void SetUpTestSuite()
    {
        s_dir = new fs::path(fs::temp_directory_path() / ("mod-commit-e2e-" + std::to_string(::getpid())));
        fs::create_directories(*s_dir);
        s_ready = disc_test::make_iso(*s_dir) && disc_test::make_raw_set(*s_dir, "disc");
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(*s_dir, ec);
        delete s_dir;
        s_dir = nullptr;
    }

protected:
    static inline fs::path *s_dir = nullptr;
    static inline bool s_ready = false;
};

TEST_F(EndToEnd, ABundledFeaturePackageIsChosenInitialisedCommittedAndInstalled)
{
    ASSERT_TRUE(s_ready) << "genisoimage makes the image";
    const std::vector<u8> iso = disc_test::read_bytes(*s_dir / "disc.iso");
    // The first four bytes of user sector 16 (the primary volume descriptor) are patched.
    const u64 offset = 16 * 2048;
    std::string expected;
    for (u64 i = 0; i < 4; ++i) {
        char hex[3];
        // Two hex digits and a terminator fill the three bytes. Reading the expected bytes from
        // the image itself makes the patch match whatever the image tool wrote there.
        std::snprintf(hex, sizeof hex, "%02x", iso[offset + i]);
        expected += hex;
    }
    // The offset was found in the plain ISO, where sectors hold just their 2048 data bytes. It
    // serves for the raw image too, because a `disc_user` offset counts user data and not the raw
    // sector around it.
    write_package("feat", mods_text::feature_table("f") + exe_patch("f") + user_patch("f", offset, expected, "ffffffff"));
    // The TOML comment is a marker. A file written anew from the catalog does not carry it, so its
    // absence later proves the save took place.
    write("state.toml", "# chosen by hand\n" + state_with_feature("feat", "f"));
    disc_ = *s_dir / "disc.cue";

    ASSERT_TRUE(initialize()) << error_;
    // Emptied after initialisation, so the stages gathered below come from the commit.
    host_launch_timing_ring().reset();
    ASSERT_TRUE(commit()) << error_;

    const RuntimeMods &s = state();
    const std::string exe_digest = sha256_hex(disc_test::read_bytes(exe_));
    // The commit is given the .cue file, yet the digest is that of the .bin file it names.
    const std::string disc_digest = sha256_hex(disc_test::read_bytes(*s_dir / "disc.bin"));
    EXPECT_EQ(s.exe_sha256, exe_digest);
    EXPECT_EQ(s.disc_sha256, disc_digest);
    // Resolving the catalog again with the same game and digests must give the same fingerprint,
    // which ties the installed plan to its inputs.
    EXPECT_EQ(s.plan.fingerprint, s.manager.resolve(kGame, exe_digest, disc_digest, false).fingerprint);
    EXPECT_EQ(s.plan.fingerprint.size(), 64u);
    EXPECT_EQ(s.plan.writes.size(), 2u);
    // Offset 32768 divided by 2048 bytes is sector 16, the key under which the write is indexed.
    EXPECT_EQ(s.user_write_index.count(16), 1u);
    EXPECT_TRUE(s.plan_installed);

    std::vector<std::string> stages;
    // Sized for a full ring first, then cut down to the number of records the snapshot returned.
    std::vector<HostLaunchTimingRecord> records(HostLaunchTimingRing::kSlots);
    records.resize(host_launch_timing_snapshot(records.data(), HostLaunchTimingRing::kSlots, nullptr, nullptr));
    for (const HostLaunchTimingRecord &record : records) {
        stages.push_back(host_launch_timing_stage_name(record.stage));
        EXPECT_EQ(record.ok, 1u) << stages.back();
    }
    for (const char *stage : {"commit", "disc_hash", "prepare_resources", "resolve", "overlay_verify", "derived_disc",
                              "save_state", "build_disc_index"})
        EXPECT_NE(std::find(stages.begin(), stages.end(), stage), stages.end()) << stage;

    const std::string rewritten = [this] {
        std::ifstream in(root_ / "state.toml");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(rewritten.find("# chosen by hand"), std::string::npos) << "the state file was written anew";
    EXPECT_NE(rewritten.find("package_id = \"feat\"\nid = \"f\"\nenabled = true"), std::string::npos) << rewritten;
}

} // namespace
