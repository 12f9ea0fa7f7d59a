// Plan installation: failed plans, the swap and its resets, the sector indexes, the stock bytes under
// overlays on images made at test time (cue sheet with raw sectors, cooked ISO, CHD), the cue
// sheet's source file, netplay verification, progress, the state file and texture packs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "netplay/netplay_mod_policy.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/mods/mods_folder.h"
#include "tests/mods/plan_install_fixture.h"
#include "tests/mods/texture_pack_folder.h"

namespace {

using namespace plan_install_test;
using Index = std::map<u32, std::vector<u64>>;

// Opened in binary so the comparison sees the exact bytes. A file that cannot be opened gives an
// empty string, so an absent file shows up as a mismatch in the caller's comparison.
std::string text_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shared between the callback and the swap test. The test clears it just before trying the
// replacement, so a true value can only come from that attempt.
bool s_replacement_ran = false;
// Leaves a trace when called, which lets the swap test tell a dropped replacement from one that
// ran.
int note_replacement(CPUState *, u32)
{
    s_replacement_ran = true;
    return 1;
}

TEST_F(PlanInstall, FailedPlanGivesItsErrorsOnTwoLinesShowsInPreviewAndLeavesTheOldPlan)
{
    // The baseline goes in first. The closing expect_previous_intact() then has an installed plan
    // to compare with, and the refusal must not have touched it.
    install_previous();
    ModResolution plan = ok_plan('c');
    plan.ok = false;
    plan.errors = {"p/f: first problem", "q/g: second problem"};
    EXPECT_FALSE(install(plan));
    // The errors are joined with a newline between them and none after the last, so one error
    // alone would give a single line.
    EXPECT_EQ(error_, "p/f: first problem\nq/g: second problem");
    // The preview takes over the refused plan, fingerprint and errors included, while the
    // installed plan stays the old one. The two fields of the state therefore differ after a
    // failure.
    EXPECT_EQ(state().preview.fingerprint, std::string(64, 'c'));
    EXPECT_EQ(state().preview.errors, plan.errors);
    EXPECT_FALSE(state().preview.ok);
    expect_previous_intact();
}

TEST_F(PlanInstall, ImplicitFeaturesAreAnnouncedOnStandardOutput)
{
    ModResolution plan = ok_plan();
    // The four strings are the activated package and feature, then the package and feature that
    // required it. The message prints them in that order as base/core and addon/extra.
    plan.implicit_features.push_back({"base", "core", "addon", "extra"});
    plan.implicit_features.push_back({"lib", "x", "addon", "extra"});
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(install(plan)) << error_;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "quillfern: mod feature base/core activated implicitly (required by addon/extra)\n"
              "quillfern: mod feature lib/x activated implicitly (required by addon/extra)\n");
}

TEST_F(PlanInstall, SuccessSwapsThePlanInAndResetsWhatBelongedToTheOldOne)
{
    install_previous();
    // The pointers are null because the hook is never meant to be called here. The test looks only
    // at whether the list is empty after the swap.
    active_function_entry_hooks().push_back({0x10000, nullptr, nullptr, nullptr});
    // Registration has to succeed first, otherwise the later result of 0 would prove nothing about
    // the reset.
    ASSERT_EQ(psx_mod_set_function_replacement(0x80010000u, note_replacement), 1);
    // A successful installation must clear the error left by an earlier attempt.
    state().error = "an older failure";

    EXPECT_TRUE(install(ok_plan('c'))) << error_;
    const RuntimeMods &s = state();
    EXPECT_EQ(s.plan.fingerprint, std::string(64, 'c'));
    EXPECT_EQ(s.preview.fingerprint, std::string(64, 'c'));
    EXPECT_TRUE(s.plan_installed);
    EXPECT_FALSE(s.main_writes_done);
    EXPECT_TRUE(s.error.empty());
    EXPECT_TRUE(s.effective_disc_path.empty());
    EXPECT_TRUE(s.raw_write_index.empty()) << "the old plan's indexes are gone";
    EXPECT_TRUE(s.disc_extents.empty());
    EXPECT_EQ(s.extent_base_lba, 0u);
    EXPECT_TRUE(live_option_values().empty());
    EXPECT_EQ(g_disc_request_provider, nullptr);
    EXPECT_TRUE(active_function_entry_hooks().empty());
    // Asks for the same address that was registered above. A result of 0 together with an
    // untouched flag shows that the entry is gone and the callback did not run.
    CPUState cpu{};
    s_replacement_ran = false;
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80010000u), 0);
    EXPECT_FALSE(s_replacement_ran) << "guest function replacements were dropped";
}

// The index values are positions in plan.writes or plan.overlays, not offsets. Raw offsets are
// divided by 2352 and user offsets by 2048 to get the sector key.
TEST_F(PlanInstall, WritesAreIndexedUnderTheirFirstSectorAndOverlaysUnderEverySectorTheyTouch)
{
    ModResolution plan = ok_plan();
    // Position 0 targets the executable, so it must appear in neither sector index, yet it still
    // counts in the numbering of the writes after it.
    plan.writes.push_back(disc_write(ModPatchTarget::main_exe, 0x80010000u, 4));
    // 2351 / 2352 is 0, so this write is listed under sector 0 alone although three of its four
    // bytes lie in sector 1.
    plan.writes.push_back(disc_write(ModPatchTarget::disc_raw, 2351, 4));  // crosses into sector 1
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 4097, 2)); // user sector 2
    plan.writes.push_back(disc_write(ModPatchTarget::disc_raw, 2352, 1));  // raw sector 1
    // Bytes 2047 and 2048 lie on either side of a boundary, so overlay 0 is listed under user
    // sectors 0 and 1.
    plan.overlays.push_back(overlay(ModPatchTarget::disc_user, 2047, 2));
    // Starts on the last byte of raw sector 2 and ends on the first of sector 3, so both sectors
    // list overlay 1.
    plan.overlays.push_back(overlay(ModPatchTarget::disc_raw, 3 * 2352 - 1, 2));
    plan.overlays.push_back(overlay(ModPatchTarget::disc_user, 9000, 0)); // no payload: not listed
    plan.overlays.push_back(overlay(ModPatchTarget::disc_user, 10, 1));
    // Starts at byte 10240 and is 4097 long, so its last byte is 14336, the first of sector 7.
    // Sectors 5, 6 and 7 list overlay 4; an end taken one byte too far or too short would matter
    // at this edge.
    plan.overlays.push_back(overlay(ModPatchTarget::disc_user, 5 * 2048, 2 * 2048 + 1));
    // None has a stock digest, so none is read: the stock image does not even exist.
    state().committed_disc_path = work_ / "missing.cue";

    ASSERT_TRUE(install(plan)) << error_;
    const RuntimeMods &s = state();
    EXPECT_EQ(s.raw_write_index, (Index{{0, {1}}, {1, {3}}}));
    EXPECT_EQ(s.user_write_index, (Index{{2, {2}}}));
    EXPECT_EQ(s.raw_overlay_index, (Index{{2, {1}}, {3, {1}}}));
    // Sector 0 lists overlays 0 and 3 in plan order, and position 2 is absent because an empty
    // overlay covers no sector.
    EXPECT_EQ(s.user_overlay_index, (Index{{0, {0, 3}}, {1, {0}}, {5, {4}}, {6, {4}}, {7, {4}}}));
    // One record covers the building of the index for the whole plan, not one per write or
    // overlay.
    const std::vector<HostLaunchTimingRecord> records = records_of(HostLaunchStage::build_disc_index);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ok, 1u);
}

TEST_F(PlanInstall, AnOverlayAtTheEndOfTheSectorSpaceIsIndexedWithoutWrapping)
{
    ModResolution plan = ok_plan();
    // Offset plus length would wrap around to 2 in 64 bits, and an end computed that way would lie
    // before the start. The last two addressable bytes share one sector, so a single entry is
    // expected.
    plan.overlays.push_back(overlay(ModPatchTarget::disc_user, UINT64_MAX - 1, 4));
    ASSERT_TRUE(install(plan)) << error_;
    // The quotient is 2^53 - 1 and does not fit the 32-bit key, so the expected key is its low 32
    // bits, 0xFFFFFFFF.
    EXPECT_EQ(state().user_overlay_index, (Index{{static_cast<u32>((UINT64_MAX - 1) / 2048), {0}}}));
}

// ---- The cue sheet's source file ----

TEST_F(PlanInstall, RawImagePathTakesTheFirstFileOfACueSheet)
{
    struct Case {
        const char *name;
        std::string text;
        std::string expected; // relative to the cue's folder; empty for a failure
    };
    // A FILE line counts only when the keyword opens the line after optional blanks, in either
    // case. Lines that yield no usable name are passed over and the search goes on, so a later
    // good line still supplies the image.
    const std::vector<Case> cases = {
        {"quoted lower-case keyword", "file \"My Disc.bin\" BINARY\n", "My Disc.bin"},
        {"bare name", "  FILE plain.bin BINARY\r\n  TRACK 01 MODE2/2352\r\n", "plain.bin"},
        {"tab before the name", "\tFile\tx.img\tBINARY\n", "x.img"},
        {"first FILE wins", "REM FILE\nFILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n", "a.bin"},
        {"unclosed quote skipped", "FILE \"broken.bin BINARY\nFILE next.bin BINARY\n", "next.bin"},
        {"keyword without a name skipped", "FILE   \nFILE late.bin\n", "late.bin"},
        {"normalised", "FILE \"sub/../data/./t.bin\" BINARY\n", "data/t.bin"},
        {"no FILE line", "REM nothing\n  TRACK 01 MODE2/2352\n", ""},
        {"FIL is too short", "FIL\n", ""},
    };
    for (const Case &c : cases) {
        // The upper-case extension checks that a cue sheet is recognised whatever the case of its
        // suffix.
        const fs::path cue = work_ / "disc.CUE";
        disc_test::write_text(cue, c.text);
        // Filled beforehand to show that success leaves the caller's error string alone, while a
        // failure overwrites it.
        std::string error = "stale";
        const fs::path found = raw_image_path(cue, &error);
        if (c.expected.empty()) {
            EXPECT_TRUE(found.empty()) << c.name;
            EXPECT_EQ(error, "disc CUE has no source file: " + cue.string()) << c.name;
        } else {
            // The name in the sheet is resolved against the folder of the cue, not the working
            // directory, and comes back normalised: sub/../data/./t.bin becomes data/t.bin.
            EXPECT_EQ(found, work_ / c.expected) << c.name;
            EXPECT_EQ(error, "stale") << c.name;
        }
    }
}

TEST_F(PlanInstall, RawImagePathKeepsOtherImagesAndRefusesAMissingOrSpecialCue)
{
    std::string error;
    // A path without the cue suffix is returned as given. It is not made absolute, and a file that
    // does not exist is no error at this stage.
    EXPECT_EQ(raw_image_path("some/disc.bin", &error), fs::path("some/disc.bin"));
    // The error pointer may be null, at least where nothing has to be reported.
    EXPECT_EQ(raw_image_path("game.chd", nullptr), fs::path("game.chd"));
    EXPECT_TRUE(raw_image_path(work_ / "missing.cue", &error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + (work_ / "missing.cue").string());
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang here. It must be refused with the same message as a missing file.
    disc_test::make_fifo(work_ / "pipe.cue");
    EXPECT_TRUE(raw_image_path(work_ / "pipe.cue", &error).empty()) << "a FIFO is not read";
    EXPECT_EQ(error, "cannot open disc CUE: " + (work_ / "pipe.cue").string());
}

// ---- Netplay ----

ModResolution::Resource resource(bool with_bytes, const std::string &sha256)
{
    // Builds a resource for p/f whose two proofs can be left out separately. The bytes pointer
    // stays null without with_bytes, and the digest is stored as passed, even when malformed.
    ModResolution::Resource r;
    r.package = "p";
    r.feature = "f";
    r.id = "r";
    r.path = "/data/r.bin";
    r.sha256 = sha256;
    if (with_bytes)
        r.bytes = std::make_shared<const std::vector<u8>>(4, 0);
    return r;
}

TEST_F(PlanInstall, NetplayRefusesResourcesWithoutSizeAndDigestThenAsksTheSession)
{
    install_previous();
    // A session fingerprint that no catalog here resolves to: the resources are refused before it
    // is compared.
    mod_runtime_set_session_plan_fp(std::string(64, 'e'));
    const std::string sha(64, '1');
    // The three variants lack both proofs, lack the bytes only, and carry bytes with a digest of
    // the wrong length. Each alone is enough for a refusal.
    for (const ModResolution::Resource &unverified : {resource(false, ""), resource(false, sha), resource(true, "12")}) {
        ModResolution plan = ok_plan('c');
        // The good resource comes first, so the check has to go on past it to find the bad one.
        plan.resources = {resource(true, sha), unverified};
        // The second argument asks for the selections to be saved, the third for the netplay
        // checks.
        EXPECT_FALSE(install(plan, false, true));
        EXPECT_EQ(error_, "p/f: netplay requires a verified size and SHA-256 for resource r");
        expect_previous_intact();
    }

    ModResolution unverified_plan = ok_plan('c');
    unverified_plan.resources = {resource(false, "")};
    EXPECT_TRUE(install(unverified_plan)) << "an ordinary installation takes unverified resources";
    // The ordinary installation just replaced the baseline, so it has to be put back before the
    // next intact check.
    install_previous();

    // Computed from this machine's own catalog. It is kept to build the expected message and then
    // to serve as a matching session fingerprint.
    const std::string here = mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(here.size(), 64u) << "the empty catalog resolves to a valid plan";
    ModResolution plan = ok_plan('c');
    plan.resources = {resource(true, sha)};
    EXPECT_FALSE(install(plan, false, true));
    // Both fingerprints are cut to their first 16 characters in the message.
    EXPECT_EQ(error_, "this machine resolves the session's mods differently from the host (host eeeeeeeeeeeeeeee, here " +
                          here.substr(0, 16) + ")");
    expect_previous_intact();
    // The same plan now passes although its own fingerprint is 64 times 'c'. What is compared with
    // the session is the local resolution of the catalog, not the fingerprint of the plan being
    // installed.
    mod_runtime_set_session_plan_fp(here);
    EXPECT_TRUE(install(plan, false, true)) << error_;
}

// ---- Progress and the state file ----

TEST_F(PlanInstall, ProgressDecliningAtContentReadyInstallsAndSavesNothing)
{
    install_previous();
    std::vector<std::pair<float, std::string>> asked;
    // Returning false asks for cancellation. The calls are recorded so the test can tell at which
    // step the answer was given.
    const ModProgressFunction progress = [&asked](float fraction, const std::string &message) {
        asked.emplace_back(fraction, message);
        return false;
    };
    // The global holds the address of a local object, so it must be set back to null before the
    // test ends, or it would dangle.
    current_progress_fn = &progress;
    EXPECT_FALSE(install(ok_plan('c'), true));
    current_progress_fn = nullptr;
    EXPECT_EQ(error_, "Preparation canceled.");
    // One call only: the plan has nothing that reports earlier progress, and nothing more is asked
    // after the refusal.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, 1.0f);
    EXPECT_EQ(asked[0].second, "Content ready");
    // Saving was requested, so the missing file shows that the question comes before the save as
    // well as before the swap.
    EXPECT_FALSE(fs::exists(root_ / "state.toml"));
    expect_previous_intact();
}

TEST_F(PlanInstall, SelectionsAreSavedOnlyWhenAskedAndAFailedSaveInstallsNothing)
{
    state().manager.quick_mods["p/f"] = true;
    EXPECT_TRUE(install(ok_plan(), false)) << error_;
    EXPECT_FALSE(fs::exists(root_ / "state.toml"));
    // Without the request the save stage is not entered at all, so it leaves no timing record
    // either.
    EXPECT_TRUE(records_of(HostLaunchStage::save_state).empty());
    EXPECT_TRUE(install(ok_plan(), true)) << error_;
    EXPECT_EQ(text_of(root_ / "state.toml"), "format_version = 2\n\n[quick_mods]\n\"p/f\" = true\n");

    install_previous();
    // The regular file has to go first, because a directory cannot be created under a name it
    // still holds.
    fs::remove(root_ / "state.toml");
    // A non-empty directory under the file's name cannot be replaced by a file, which makes the
    // save fail without relying on permissions, which would not stop a test run as root.
    fs::create_directories(root_ / "state.toml" / "in-the-way");
    EXPECT_FALSE(install(ok_plan('c'), true));
    // Only the start is compared, since the rest of the message depends on the system.
    EXPECT_EQ(error_.rfind("cannot publish state: ", 0), 0u) << error_;
    expect_previous_intact();
    const std::vector<HostLaunchTimingRecord> saves = records_of(HostLaunchStage::save_state);
    // Two records for the two installations that asked for a save, the failed one included. The
    // others add none.
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0].ok, 1u);
    EXPECT_EQ(saves[1].ok, 0u);
}

// A mods folder the player cannot write must not keep a game whose choices did not change from
// starting: a state file that already says it all is left alone (and none is made for no choice).
TEST_F(PlanInstall, AStateFileThatAlreadyHoldsTheChoicesIsNotWrittenAgain)
{
    EXPECT_TRUE(install(ok_plan(), true)) << error_;
    EXPECT_FALSE(fs::exists(root_ / "state.toml")) << "nothing chosen, no file";

    state().manager.quick_mods["p/f"] = true;
    ASSERT_TRUE(install(ok_plan(), true)) << error_;
    // Identifies the file rather than its contents, because rewriting the same choices would leave
    // the text equal. Gives 0 when the file is missing.
    const auto inode = [this] {
        struct stat info;
        return ::stat((root_ / "state.toml").c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto first = inode();
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(install(ok_plan(), true)) << error_;
    EXPECT_EQ(inode(), first) << "the same choices: the file was not replaced";

    state().manager.quick_mods["p/f"] = false;
    EXPECT_TRUE(install(ok_plan(), true)) << error_;
    EXPECT_NE(inode(), first) << "a changed choice is saved";
    // Four installations asked for a save and each left a record, including those that found
    // nothing to write. A record therefore does not mean that a file was written.
    EXPECT_EQ(records_of(HostLaunchStage::save_state).size(), 4u);
}

// ---- Texture packs ----

class TexturePacks : public PlanInstall {
protected:
    // The order matters: the manifest must be on disk before the scan, the scan must know the
    // package before its feature is enabled, and the pack folder is filled before it is chosen as
    // the resource.
    void SetUp() override
    {
        PlanInstall::SetUp();
        // The replacements option defaults to true, so packs are checked unless a test turns it
        // off.
        const std::string tables =
            QuillfernV4::testing::feature_table("hd") +
            "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"Replacements\"\ntype = \"boolean\"\n"
            "default = \"true\"\n"
            "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
            "texture_game_id = \"SLUS-01234\"\n";
        fs::create_directories(root_ / "bundled" / "tex" / "1.0.0");
        disc_test::write_text(root_ / "bundled" / "tex" / "1.0.0" / "manifest.toml",
                              QuillfernV4::testing::package_manifest("tex", "1.0.0", tables));
        ModPackageManager &manager = state().manager;
        ASSERT_TRUE(manager.scan(&error_)) << error_;
        // The scan can succeed and still set a manifest aside, so this catches a mistake in the
        // text above and names it.
        ASSERT_TRUE(manager.ignored_manifests.empty()) << manager.ignored_manifests.front();
        ASSERT_TRUE(manager.set_feature_enabled("tex", "hd", true, &error_)) << error_;
        mods_test::write_valid_texture_pack(work_ / "pack");
        disc_test::write_text(work_ / "pack" / "texture-pack.toml", "game_ids = [\"SLUS-01234\"]\n");
        ASSERT_TRUE(manager.set_feature_resource_path("tex", "hd", "pack", work_ / "pack", &error_)) << error_;
        package_ = manager.selected_package("tex");
        ASSERT_NE(package_, nullptr);
    }

    // The plan carries the texture plugin for tex/hd, tying the installation to the feature whose
    // pack SetUp chose.
    static ModResolution hd_plan()
    {
        ModResolution plan = ok_plan('c');
        plan.plugins.push_back(runtime_test::plugin("psx.hd-textures", "tex", "hd"));
        return plan;
    }

    // Without its "texture-pack.toml" the folder, named "pack", no longer serves the game.
    void break_pack() const { fs::remove(work_ / "pack" / "texture-pack.toml"); }

    // Points at a package the manager holds, so it is not freed here.
    const ModPackage *package_ = nullptr;
};

const std::string kRefusedPack = "Not installed - Incompatible or unidentified pack: no target for SLUS-01234. "
                                 "Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.";

TEST_F(TexturePacks, ARefusedPackStopsTheInstallationWithTheCheckersMessage)
{
    install_previous();
    break_pack();
    EXPECT_FALSE(install(hd_plan()));
    EXPECT_EQ(error_, kRefusedPack);
    expect_previous_intact();
}

TEST_F(TexturePacks, AValidPackIsInstalled)
{
    EXPECT_TRUE(install(hd_plan())) << error_;
}

TEST_F(TexturePacks, PacksAreNotCheckedWhileReplacementsAreOff)
{
    // The pack is broken on purpose: the installation can succeed only because the check is
    // skipped.
    break_pack();
    ASSERT_TRUE(state().manager.set_feature_option("tex", "hd", "replacements", "false", &error_)) << error_;
    EXPECT_TRUE(install(hd_plan())) << error_;
}

TEST_F(TexturePacks, RememberedResultsAreUsedUnlessForcedAndInstallationAlwaysForces)
{
    std::string error;
    // Nothing is remembered yet, so even the unforced call runs the check and stores its result.
    EXPECT_TRUE(texture_install_check(*package_, "hd", &error, false)) << error;
    // Results are kept per game ID and folder, joined by a newline, so a changed pack in the same
    // folder finds the old entry.
    const std::string key = "SLUS-01234\n" + (work_ / "pack").string();
    ASSERT_EQ(texture_install_status().count(key), 1u);
    EXPECT_TRUE(texture_install_status()[key].ok);

    break_pack();
    EXPECT_TRUE(texture_install_check(*package_, "hd", &error, false)) << "the remembered result stands";
    // The forced check looks at the folder again and overwrites the remembered success with the
    // refusal.
    EXPECT_FALSE(texture_install_check(*package_, "hd", &error, true));
    EXPECT_EQ(error, kRefusedPack);
    EXPECT_EQ(texture_install_status()[key].message, kRefusedPack);
    // Plants a success for the broken pack. An installation that trusted remembered results would
    // now pass, so its refusal shows that it checks anew.
    texture_install_status()[key] = {true, "remembered"};
    EXPECT_FALSE(install(hd_plan()));
    EXPECT_EQ(error_, kRefusedPack);
}

// ---- The stock bytes under overlays ----

class StockOverlay : public PlanInstall {
public:
    // The images are made once and shared by the tests, which must therefore leave them unchanged.
    // The process ID in the folder name keeps concurrent runs apart.
    static void SetUpTestSuite()
    {
        s_dir = new fs::path(fs::temp_directory_path() / ("mod-plan-overlay-" + std::to_string(::getpid())));
        fs::create_directories(*s_dir);
        // The result is stored and asserted in SetUp, so each test reports the failure. The
        // changed set is tried only after the first succeeds, since it starts from disc.iso.
        s_ready = disc_test::make_iso_set(*s_dir) && make_changed_set();
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        // The error code form does not throw on a file system error, so a failed clean-up does not
        // abort the run.
        fs::remove_all(*s_dir, ec);
        delete s_dir;
        s_dir = nullptr;
    }

protected:
    // Byte 5 of user sector 1. The ranges in the hashing tests must cover it, or the changed
    // images would pass.
    static constexpr std::size_t kChangedUserByte = 2048 + 5;

    void SetUp() override
    {
        PlanInstall::SetUp();
        ASSERT_TRUE(s_ready) << "genisoimage and the CHD writer make the images";
        iso_ = disc_test::read_bytes(*s_dir / "disc.iso");
        bin_ = disc_test::read_bytes(*s_dir / "disc.bin");
    }

    // The same disc with one user byte changed: changed.iso, changed.bin + changed.cue, changed.chd.
    static bool make_changed_set()
    {
        std::vector<u8> iso = disc_test::read_bytes(*s_dir / "disc.iso");
        // Flipping all bits changes the byte whatever it held.
        iso[kChangedUserByte] ^= 0xFF;
        disc_test::write_bytes(*s_dir / "changed.iso", iso);
        return disc_test::make_raw_set(*s_dir, "changed");
    }

    // There is no bounds check: offset + length must not exceed the size of the vector, or the
    // iterators run past its end.
    static std::string digest_of(const std::vector<u8> &bytes, u64 offset, u64 length)
    {
        return sha256_hex(std::vector<u8>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)));
    }

    // Points the state at the image and installs a plan holding just this overlay. A success
    // replaces the installed plan, so the result and error_ belong to this one image.
    bool check(const fs::path &image, const ModResolution::Overlay &o)
    {
        state().committed_disc_path = image;
        ModResolution plan = ok_plan();
        plan.overlays.push_back(o);
        return install(plan);
    }

    static fs::path image(const char *name) { return *s_dir / name; }

    std::vector<u8> iso_;
    std::vector<u8> bin_;
    static inline fs::path *s_dir = nullptr;
    static inline bool s_ready = false;
};

TEST_F(StockOverlay, UserOverlaysAreHashedFromTheUserDataOfEveryImageKind)
{
    // 2040..2060 crosses from user sector 0 into sector 1, over the byte the changed disc differs in.
    const std::string expected = digest_of(iso_, 2040, 20);
    const ModResolution::Overlay o = overlay(ModPatchTarget::disc_user, 2040, 20, expected);
    for (const char *name : {"disc.cue", "disc.bin", "disc.iso", "disc.chd"}) {
        EXPECT_TRUE(check(image(name), o)) << name << ": " << error_;
    }
    for (const char *name : {"changed.cue", "changed.chd"}) {
        EXPECT_FALSE(check(image(name), o)) << name;
        EXPECT_EQ(error_, "p/f: stock overlay range checksum failed") << name;
    }
    const std::vector<HostLaunchTimingRecord> records = records_of(HostLaunchStage::overlay_verify);
    // Four good images and two changed ones, in loop order: record 3 is disc.chd, the last
    // success, and record 4 is changed.cue, the first failure.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[3].ok, 1u);
    EXPECT_EQ(records[4].ok, 0u);
}

TEST_F(StockOverlay, RawOverlaysAreHashedFromWholeSectors)
{
    const u64 offset = 2352 + 10;
    // The range runs from raw byte 2362 up to 5362: the rest of sector 1 from its byte 10 and the
    // first 658 bytes of sector 2.
    const u64 length = 3000; // into sector 2, over the changed byte's sector
    const ModResolution::Overlay o = overlay(ModPatchTarget::disc_raw, offset, length, digest_of(bin_, offset, length));
    // disc.iso is left out because a cooked image holds just the 2048 user bytes of a sector.
    for (const char *name : {"disc.cue", "disc.bin", "disc.chd"}) {
        EXPECT_TRUE(check(image(name), o)) << name << ": " << error_;
    }
    for (const char *name : {"changed.cue", "changed.chd"}) {
        EXPECT_FALSE(check(image(name), o)) << name;
        EXPECT_EQ(error_, "p/f: stock overlay range checksum failed") << name;
    }
}

TEST_F(StockOverlay, RangesPastTheImageAndUnreadableImagesAreRefusedWithTheirReason)
{
    // A digest must be present for the stock bytes to be read at all. In the range and open
    // failures its value plays no part, as they end before any comparison.
    const std::string any(64, '0');
    const u64 user_bytes = iso_.size();
    struct Case {
        fs::path image;
        ModResolution::Overlay overlay;
        std::string error;
    };
    disc_test::make_fifo(work_ / "pipe.bin");
    disc_test::write_text(work_ / "nofile.cue", "TRACK 01 MODE2/2352\n");
    // user_bytes - 1 with length 2 has its first byte inside and its second past the end.
    // UINT64_MAX - 1 with length 4 would wrap to 2 and look like a range inside the image if the
    // end were computed by plain addition. The range and open errors carry no p/f prefix; the
    // checksum error does, and an empty image path ends in that one.
    const std::vector<Case> cases = {
        {image("disc.cue"), overlay(ModPatchTarget::disc_user, user_bytes - 1, 2, any),
         "overlay expected range exceeds stock image"},
        {image("disc.iso"), overlay(ModPatchTarget::disc_user, user_bytes - 1, 2, any),
         "overlay expected range exceeds stock image"},
        {image("disc.bin"), overlay(ModPatchTarget::disc_raw, bin_.size(), 1, any),
         "overlay expected range exceeds stock image"},
        {image("disc.cue"), overlay(ModPatchTarget::disc_user, UINT64_MAX - 1, 4, any),
         "overlay expected range exceeds stock image"},
        {image("disc.chd"), overlay(ModPatchTarget::disc_user, user_bytes - 1, 2, any),
         "overlay expected range exceeds stock CHD"},
        {image("disc.chd"), overlay(ModPatchTarget::disc_raw, UINT64_MAX - 1, 4, any),
         "overlay expected range exceeds stock CHD"},
        {work_ / "missing.chd", overlay(ModPatchTarget::disc_user, 0, 1, any),
         "cannot open stock CHD range: " + (work_ / "missing.chd").string()},
        {work_ / "missing.bin", overlay(ModPatchTarget::disc_raw, 0, 1, any),
         "cannot open stock image range: " + (work_ / "missing.bin").string()},
        {work_ / "pipe.bin", overlay(ModPatchTarget::disc_raw, 0, 1, any),
         "cannot open stock image range: " + (work_ / "pipe.bin").string()},
        {work_ / "nofile.cue", overlay(ModPatchTarget::disc_user, 0, 1, any),
         "disc CUE has no source file: " + (work_ / "nofile.cue").string()},
        {fs::path(), overlay(ModPatchTarget::disc_user, 0, 1, any), "p/f: stock overlay range checksum failed"},
    };
    // One baseline serves the whole loop, because each case is refused and so must leave it in
    // place for the next.
    install_previous();
    for (const Case &c : cases) {
        EXPECT_FALSE(check(c.image, c.overlay)) << c.image;
        EXPECT_EQ(error_, c.error) << c.image;
        expect_previous_intact();
    }
}

} // namespace
