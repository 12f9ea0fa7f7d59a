// The mod runtime around netplay matches: the vanilla session's clear, the agreed fingerprint, the
// offline catalog kept across a match, and own-view plans over mods folders written by the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"
#include "disc/disc_roster.h"
#include "mods/mod_api.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_host.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_mod_policy.h"
#include "netplay/psx_lobby_client.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/mods/match_caps_script.h"
#include "tests/mods/plan_install_fixture.h"
#include "tests/support/netplay_profile.h"

// The record a test lets the runtime see as the lobby's. Its zeroed form has `valid` at 0, which
// counts as no record and leads to the direct commit.
PsxLobbyMatchCaps g_match_caps{};
// Chooses the other way of having no record, a null pointer in place of a record that is not
// valid. Both must lead to the same commit.
bool g_no_match_caps = false;

// The `__wrap_` prefix is the GNU linker's convention for its `--wrap` option, which sends calls
// to `psx_lobby_match_caps` here. C linkage keeps the name unmangled so that the linker can match
// it.
extern "C" const PsxLobbyMatchCaps *__wrap_psx_lobby_match_caps(void)
{
    return g_no_match_caps ? nullptr : &g_match_caps;
}

namespace {

using namespace plan_install_test;

constexpr const char *kGame = "SLUS-01234";

// One mod of a lobby plan as a test writes it.
struct PlanEntryText {
    const char *package;
    // May be empty, in which case the entry asks for no particular version; the "ghost" case below
    // then fails at the later step that reads features.
    const char *version;
    // Comma-separated tokens, each a feature name with optional settings, as in "a=o~y" for option
    // o set to y. An empty text asks for every feature of the package.
    const char *features;
};

// Counts calls across all plug-ins a test registers, since they share one callback. `SetUp` sets
// it back to zero.
int g_session_resets = 0;
void count_session_reset() { ++g_session_resets; }

// A format-11 package: every feature on by default, one plug-in per (feature, id, role) row.
struct PluginRow {
    // Must name a feature in the manifest's list. Several rows may share a feature, which is how a
    // test mixes plug-ins of different roles in one.
    std::string feature;
    std::string id;
    std::string role; // empty: no netplay key
};

// Features are on by default, so tests need no state.toml, and the target "*" fits whatever game
// id is used. An empty role writes no `netplay` key, which makes the plug-in count as part of the
// simulation. `extra` goes last and has to open its own table.
std::string view_manifest(const std::string &package, const std::vector<std::string> &features,
                          const std::vector<PluginRow> &plugins, const std::string &extra = "")
{
    std::string text = "format_version = 11\nid = \"" + package + "\"\nversion = \"1.0.0\"\nname = \"" + package +
                       "\"\n\n[[target]]\ngame_id = \"*\"\n";
    for (const std::string &feature : features)
        text += "[[feature]]\nid = \"" + feature + "\"\nname = \"F " + feature + "\"\ndefault_enabled = true\n\n";
    for (const PluginRow &row : plugins) {
        text += "[[plugin]]\nfeature = \"" + row.feature + "\"\nid = \"" + row.id + "\"\n";
        if (!row.role.empty())
            text += "netplay = \"" + row.role + "\"\n";
        text += "\n";
    }
    return text + extra;
}

// The usual order in a test is to register plug-ins, write manifests, then initialise. The lobby
// record, the session fingerprint and the offline catalog live outside the test object and are put
// back in `TearDown`.
class RuntimeNetplay : public PlanInstall {
protected:
    void SetUp() override
    {
        PlanInstall::SetUp();
        // Lets a test see how each entry point behaves without a runtime, until it calls
        // `initialize`.
        state().initialized = false;
        g_session_resets = 0;
        exe_ = work_ / "GAME.EXE";
        disc_test::write_bytes(exe_, std::vector<u8>{'P', 'S', '-', 'X', 1, 2, 3});
        disc_ = work_ / "disc.bin";
        disc_test::write_bytes(disc_, std::vector<u8>(4 * 2048, 0x11));
    }
    void TearDown() override
    {
        g_match_caps = PsxLobbyMatchCaps{};
        g_no_match_caps = false;
        session_plan_fp().clear();
        offline_manager_before_netplay().reset();
        PlanInstall::TearDown();
    }

    // Takes the complete manifest text, unlike a builder that adds the header itself. A package
    // written after `initialize` is seen only once the mods folder is scanned again by another
    // call.
    void write_package(const std::string &id, const std::string &manifest) const
    {
        const fs::path path = root_ / "bundled" / id / "1.0.0" / "manifest.toml";
        fs::create_directories(path.parent_path());
        disc_test::write_text(path, manifest);
    }
    static void register_plugins(const std::vector<std::string> &ids)
    {
        // The assertion leaves this helper and not the calling test, so a refused registration is
        // recorded as a failure while the test goes on.
        for (const std::string &id : ids)
            ASSERT_TRUE(mod_register_session_reset_plugin(id, count_session_reset)) << id;
    }
    void initialize()
    {
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root_, kGame, 0x80010000u, exe_, &error)) << error;
    }
    // The view package: a view feature, an input feature, a host-only one and a simulation one.
    void view_package()
    {
        // Registered before the catalog is used: a plug-in named by an enabled feature but not
        // registered makes the whole plan invalid, as a later test shows.
        register_plugins({"view.hud", "view.pad", "view.host", "view.sim"});
        write_package("view", view_manifest("view", {"hud", "pad", "host", "sim"},
                                            {{"hud", "view.hud", "local_view"},
                                             {"pad", "view.pad", "input"},
                                             {"host", "view.host", "host_only"},
                                             {"sim", "view.sim", ""}}));
        initialize();
    }
    // Runs the own-view commit with stdout captured, as the printed lines are how a player learns
    // which features stay. `drop_host_only` also leaves out features whose plug-ins are host-only.
    bool own_view(bool drop_host_only, std::string &out)
    {
        error_ = "stale";
        ::testing::internal::CaptureStdout();
        const bool answer = commit_netplay_own_features(disc_, &error_, drop_host_only);
        out = ::testing::internal::GetCapturedStdout();
        return answer;
    }
    // Gives the ids in the plan's own order, which is the order of the manifest and not the sorted
    // order of the printed feature list.
    std::vector<std::string> plan_plugin_ids() const
    {
        std::vector<std::string> ids;
        for (const ModResolution::Plugin &plugin : state().plan.plugins)
            ids.push_back(plugin.id);
        return ids;
    }

    fs::path exe_;
    fs::path disc_;
};

// Printed once for each time the mods are cleared, so repeated lines in an expected output stand
// for repeated clears.
constexpr const char *kClearedLine = "quillfern: mods cleared for netplay (vanilla session)\n";

std::string keeps_line(const std::string &feature)
{
    return "quillfern: netplay keeps " + feature + " for this player's own view only\n";
}

// ---- The vanilla session ----

TEST_F(RuntimeNetplay, ClearWithTheRuntimeInitialisedDropsEveryModEffect)
{
    register_plugins({"a.reset"});
    // Starts from an installed plan with live options and disc state, so that each emptied field
    // below shows an actual change. The fields set next are further state the clear has to empty.
    install_previous();
    RuntimeMods &s = state();
    s.initialized = true;
    s.preview = ok_plan('c');
    s.own_view_plan = true;
    s.user_overlay_index[3] = {0};
    s.record_patches.push_back({});
    s.cdda_tracks.push_back({});
    const ZIDOviNetplayProfile profile = testsupport::netplay_profile();
    testsupport::register_netplay_profile(&profile);
    psx_mod_netplay_set_active(1);
    psx_mod_netplay_set_loading(1);
    const u64 listing = s.listing_changes;
    std::string error = "stale";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kClearedLine);
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_session_resets, 1);
    EXPECT_FALSE(s.plan.ok);
    EXPECT_TRUE(s.plan.writes.empty());
    // An empty plan still counts as installed. Without mods the runtime is in a settled state, not
    // in one that waits for a commit.
    EXPECT_TRUE(s.plan_installed);
    EXPECT_FALSE(s.preview.ok);
    EXPECT_TRUE(live_option_values().empty());
    EXPECT_TRUE(s.raw_write_index.empty());
    EXPECT_TRUE(s.user_overlay_index.empty());
    EXPECT_TRUE(s.disc_extents.empty());
    EXPECT_TRUE(s.record_patches.empty());
    EXPECT_TRUE(s.cdda_tracks.empty());
    EXPECT_TRUE(s.effective_disc_path.empty());
    EXPECT_EQ(g_disc_request_provider, nullptr);
    EXPECT_FALSE(s.own_view_plan);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_loading(), 0);
    // The counter has to move so that whoever compares it with an earlier value notices that the
    // list of mods has changed.
    EXPECT_GT(s.listing_changes, listing);
}

TEST_F(RuntimeNetplay, ClearWithoutARuntimeResetsSessionsProfileAndListingOnly)
{
    register_plugins({"a.reset"});
    RuntimeMods &s = state();
    // A plan is planted without initialising the runtime. Without a runtime the clear must leave
    // it alone, while sessions, profile and listing counter are still reset.
    s.plan = ok_plan('d');
    const ZIDOviNetplayProfile profile = testsupport::netplay_profile();
    testsupport::register_netplay_profile(&profile);
    psx_mod_netplay_set_active(1);
    const u64 listing = s.listing_changes;
    std::string error = "stale";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, "");
    EXPECT_EQ(g_session_resets, 1);
    EXPECT_TRUE(s.plan.ok) << "the plan of an uninitialised runtime is not touched";
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_GT(s.listing_changes, listing);
}

TEST_F(RuntimeNetplay, SettingTheSessionFingerprintAdvancesTheListingCounter)
{
    const u64 listing = state().listing_changes;
    mod_runtime_set_session_plan_fp(std::string(64, 'f'));
    EXPECT_EQ(session_plan_fp(), std::string(64, 'f'));
    EXPECT_EQ(state().listing_changes, listing + 1);
}

// ---- The offline catalog ----

TEST_F(RuntimeNetplay, EndingWithoutACommitChangesNothingUnlessTheProfileIsActive)
{
    // Covers both sides of the condition: with neither a saved offline catalog nor an active
    // profile, ending does nothing; an active profile alone is enough to make it clear the mods.
    view_package();
    RuntimeMods &s = state();
    s.plan = ok_plan('a');
    s.preview = ok_plan('b');
    const auto selections = s.manager.selections;
    const u64 listing = s.listing_changes;
    ::testing::internal::CaptureStdout();
    mod_runtime_end_netplay();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(s.manager.selections, selections);
    EXPECT_TRUE(s.plan.ok);
    EXPECT_TRUE(s.preview.ok);
    EXPECT_EQ(s.listing_changes, listing);

    const ZIDOviNetplayProfile profile = testsupport::netplay_profile();
    testsupport::register_netplay_profile(&profile);
    psx_mod_netplay_set_active(1);
    ::testing::internal::CaptureStdout();
    mod_runtime_end_netplay();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kClearedLine);
    EXPECT_FALSE(s.plan.ok);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

TEST_F(RuntimeNetplay, EndingAfterACommitPutsThePlayersSelectionsBackOnce)
{
    view_package();
    RuntimeMods &s = state();
    const auto offline = s.manager.selections;
    mod_runtime_save_offline_catalog(s.manager);
    std::string error;
    // Stands for the changes a session makes to the catalog. The second save that follows must not
    // take this altered state for the player's own.
    ASSERT_TRUE(s.manager.set_feature_enabled("view", "hud", false, &error)) << error;
    mod_runtime_save_offline_catalog(s.manager);
    EXPECT_EQ(offline_manager_before_netplay()->selections, offline) << "an engaged copy is not replaced";
    const auto session = s.manager.selections;
    mod_runtime_set_session_plan_fp(std::string(64, 'e'));
    // Emptied by hand, so that a valid preview afterwards must have been resolved while ending the
    // session.
    s.preview = ModResolution();

    ::testing::internal::CaptureStdout();
    mod_runtime_end_netplay();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kClearedLine);
    EXPECT_EQ(s.manager.selections, offline);
    EXPECT_FALSE(offline_manager_before_netplay().has_value());
    EXPECT_EQ(session_plan_fp(), "");
    ASSERT_TRUE(s.preview.ok) << ::testing::PrintToString(s.preview.errors);
    // Four plug-ins mean that all four features are on again. Had the preview been resolved from
    // the session's selections, with "hud" off, there would be three.
    EXPECT_EQ(s.preview.plugins.size(), 4u) << "resolved from the restored catalog";

    // Puts the session's selections back in place. If the second call still restored anything,
    // they would change once more.
    s.manager.selections = session;
    const u64 listing = s.listing_changes;
    ::testing::internal::CaptureStdout();
    mod_runtime_end_netplay();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(s.manager.selections, session) << "a second end does nothing";
    EXPECT_EQ(s.listing_changes, listing);
}

// ---- Own-view features ----

ModResolution::Plugin plugin(const std::string &package, const std::string &feature, bool local_view, bool input = false,
                             bool host_output = false, bool host_only = false)
{
    // The order of the values is that of the struct's members, since this is aggregate
    // initialisation. The id is built from package and feature, so two plug-ins of one feature
    // share an id here.
    return {package + "." + feature, package, feature, local_view, input, host_output, host_only};
}

TEST(NetplayViewFeatures, OnlyFeaturesThatCannotChangeTheSharedSimulationQualify)
{
    // The excluded rows each break one rule. In mixed/f one plug-in of two has no harmless role,
    // which disqualifies the whole feature. The others belong to packages that also patch, overlay
    // or derive disc content.
    ModResolution plan;
    plan.ok = true;
    plan.plugins = {plugin("z", "hud", true),
                    plugin("mixed", "f", true),
                    plugin("mixed", "f", false),
                    plugin("a", "pad", false, true),
                    plugin("a", "out", false, false, true),
                    plugin("a", "host", false, false, false, true),
                    plugin("patch", "f", true),
                    plugin("over", "f", true),
                    plugin("derived", "f", true),
                    plugin("derived", "g", false, true),
                    plugin("a", "Hud", true)};
    ModResolution::Write write = disc_write(ModPatchTarget::main_exe, 0x1000, 4);
    write.package = "patch";
    plan.writes.push_back(write);
    ModResolution::Overlay cover = overlay(ModPatchTarget::disc_user, 0, 16);
    cover.package = "over";
    plan.overlays.push_back(cover);
    ModResolution::DerivedDisc derived;
    // The record names the package and no feature, so both derived/f and derived/g are excluded,
    // although neither plug-in would be refused by itself.
    derived.package = "derived";
    plan.derived_discs.push_back(derived);
    // The answer is sorted by byte value, which puts "a/Hud" ahead of "a/host" because 'H' (0x48)
    // is below 'h' (0x68). The plan lists "z/hud" first and it still comes out last.
    EXPECT_EQ(mod_runtime_netplay_view_features(plan),
              (std::vector<std::string>{"a/Hud", "a/host", "a/out", "a/pad", "z/hud"}));
}

TEST_F(RuntimeNetplay, OwnViewCommitKeepsTheViewFeaturesInAFreshPlan)
{
    view_package();
    // The own-view commit narrows the selection to the eligible features while it builds the plan.
    // This copy shows that the player's choice is put back afterwards.
    const auto selections = state().manager.selections;
    struct Case {
        bool drop_host_only;
        std::vector<std::string> kept;
        std::vector<std::string> plugins;
    };
    // The printed names are sorted, whereas the plug-ins keep manifest order: "view/host" is
    // printed first but "view.host" runs last. The second pass starts with the first pass's plan
    // still installed and must replace it.
    for (const Case &c : {Case{true, {"view/hud", "view/pad"}, {"view.hud", "view.pad"}},
                          Case{false, {"view/host", "view/hud", "view/pad"}, {"view.hud", "view.pad", "view.host"}}}) {
        std::string out;
        EXPECT_TRUE(own_view(c.drop_host_only, out));
        // The mods are cleared before any are kept, so the cleared line comes first and one line
        // per kept feature follows.
        std::string expected = kClearedLine;
        for (const std::string &feature : c.kept)
            expected += keeps_line(feature);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(error_, "");
        EXPECT_TRUE(state().own_view_plan);
        EXPECT_EQ(plan_plugin_ids(), c.plugins);
        EXPECT_TRUE(mod_runtime_netplay_view_active());
        EXPECT_TRUE(mod_runtime_netplay_input_active());
        EXPECT_EQ(state().manager.selections, selections) << "the player's own selection is put back";
    }
    // Clearing for a vanilla session must end the own view too, or the view and input checks would
    // go on reporting plug-ins that no longer run.
    std::string ignored;
    mod_runtime_clear_for_netplay(&ignored);
    EXPECT_FALSE(state().own_view_plan);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
}

TEST_F(RuntimeNetplay, InputIsActiveOnlyWithAnInputPlugin)
{
    register_plugins({"look.hud"});
    write_package("look", view_manifest("look", {"hud"}, {{"hud", "look.hud", "local_view"}}));
    initialize();
    std::string out;
    EXPECT_TRUE(own_view(true, out));
    EXPECT_EQ(out, std::string(kClearedLine) + keeps_line("look/hud"));
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
}

TEST_F(RuntimeNetplay, WithoutEligibleFeaturesTheSessionRunsVanilla)
{
    register_plugins({"sim.core", "sim.hud"});
    // Feature "core" has a view plug-in and one without a role. Eligibility is decided for the
    // whole feature, so "sim.hud" is not kept alone and the session has no mods.
    write_package("sim", view_manifest("sim", {"core"}, {{"core", "sim.core", ""}, {"core", "sim.hud", "local_view"}}));
    initialize();
    std::string out;
    EXPECT_TRUE(own_view(false, out));
    EXPECT_EQ(out, kClearedLine);
    EXPECT_FALSE(state().own_view_plan);
    EXPECT_FALSE(state().plan.ok);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
}

TEST_F(RuntimeNetplay, AnInstallFailureLeavesAVanillaSession)
{
    // The registry is shared by the process, so the plug-in may already be there; it is registered
    // only when absent.
    if (!mod_plugin_registered("psx.hd-textures"))
        register_plugins({"psx.hd-textures"});
    // The texture pack folder the runtime gives the feature is empty: the pack check refuses it.
    const std::string tables =
        "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"Replacements\"\ntype = \"boolean\"\n"
        "default = \"true\"\n\n[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\n"
        "format = \"directory\"\ntexture_game_id = \"SLUS-01234\"\n";
    write_package("tex", view_manifest("tex", {"hd"}, {{"hd", "psx.hd-textures", "local_view"}}, tables));
    initialize();
    std::string out;
    ::testing::internal::CaptureStderr();
    // The commit answers true although the installation failed. Own-view mods are optional, so the
    // match goes on without them and the reason goes to stderr, not into the error text.
    EXPECT_TRUE(own_view(false, out));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The line appears twice: once for the clear before the own-view plan is built, and again for
    // the clear after its installation failed.
    EXPECT_EQ(out, std::string(kClearedLine) + kClearedLine);
    EXPECT_EQ(err, "quillfern: netplay own-view mods unavailable (No texture pack installed)\n");
    EXPECT_EQ(error_, "");
    EXPECT_FALSE(state().own_view_plan);
    EXPECT_FALSE(state().plan.ok);
    EXPECT_FALSE(mod_runtime_netplay_view_active());
}

TEST_F(RuntimeNetplay, UnderAnOwnViewPlanHostOutputPluginsCannotWriteTheGuest)
{
    register_plugins({"out.hud", "out.show"});
    write_package("out", view_manifest("out", {"hud", "show"},
                                       {{"hud", "out.hud", "local_view"}, {"show", "out.show", "host_output"}}));
    initialize();
    std::string out;
    ASSERT_TRUE(own_view(false, out));
    ASSERT_TRUE(state().own_view_plan);
    ASSERT_EQ(plan_plugin_ids(), (std::vector<std::string>{"out.hud", "out.show"}));
    constexpr u32 kAddress = 0x80001000u;
    // Runs both roles against the same address, so the refusal is tied to the host-output role and
    // not to the address or to the own-view plan as such.
    for (const ModResolution::Plugin &running : state().plan.plugins) {
        // The host's write sets a known value for each plug-in. An unchanged 0x11111111 then means
        // the write was dropped, and 0x22222222 means it went through.
        psx_host_write_word(kAddress, 0x11111111u);
        // The guest write is judged by the plug-in that is current at that moment. The pointer
        // leads into the installed plan and is cleared right after the write.
        state().current_plugin = &running;
        psx_mod_write_word(kAddress, 0x22222222u);
        state().current_plugin = nullptr;
        EXPECT_EQ(psx_read_word(kAddress), running.host_output ? 0x11111111u : 0x22222222u) << running.id;
    }
}

TEST_F(RuntimeNetplay, AnInvalidPlanOrNoRuntimeKeepsNothing)
{
    std::string out;
    EXPECT_TRUE(own_view(false, out)) << "uninitialised";
    EXPECT_EQ(out, "");
    EXPECT_EQ(error_, "");

    register_plugins({"view.hud"});
    // Both features are on by default, and "gone" names a plug-in nobody registered. That makes
    // the resolved plan invalid, so "hud", which would qualify alone, is not kept either.
    write_package("view", view_manifest("view", {"hud", "gone"},
                                        {{"hud", "view.hud", "local_view"}, {"gone", "view.unregistered", "local_view"}}));
    initialize();
    EXPECT_TRUE(own_view(false, out));
    EXPECT_EQ(out, kClearedLine);
    EXPECT_FALSE(state().own_view_plan);
}

TEST_F(RuntimeNetplay, TheDiscDigestIsMeasuredOnlyForANewPathOrWithoutOne)
{
    view_package();
    RuntimeMods &s = state();
    std::string out;
    // A made-up digest, not the disc's. If it survives, the disc was not measured; if it changes,
    // it was.
    const std::string held(64, '9');
    s.committed_disc_path = disc_;
    s.disc_sha256 = held;
    own_view(false, out);
    EXPECT_EQ(s.disc_sha256, held) << "same path, digest held";

    s.disc_sha256.clear();
    own_view(false, out);
    EXPECT_EQ(s.disc_sha256.size(), 64u);
    EXPECT_NE(s.disc_sha256, held);

    s.disc_sha256 = held;
    // The held digest belongs to another path and so can't be trusted for this disc. The commit
    // has to measure again and record the new path together with the new digest.
    s.committed_disc_path = work_ / "other.bin";
    own_view(false, out);
    EXPECT_EQ(s.committed_disc_path, disc_);
    EXPECT_NE(s.disc_sha256, held);
}

TEST_F(RuntimeNetplay, HostOnlyMarkFollowsTheSelectedVersionsFeature)
{
    // Without a runtime there is no catalog to look in, so the answer is false. After
    // initialisation, unknown features and unknown packages answer false as well.
    EXPECT_FALSE(mod_runtime_feature_host_only("view", "host")) << "no runtime";
    view_package();
    EXPECT_TRUE(mod_runtime_feature_host_only("view", "host"));
    EXPECT_FALSE(mod_runtime_feature_host_only("view", "hud"));
    EXPECT_FALSE(mod_runtime_feature_host_only("view", "nothing"));
    EXPECT_FALSE(mod_runtime_feature_host_only("absent", "host"));
}

// ---- The plan's features text ----

TEST(NetplayFeatureText, TokensSplitAtTheirFirstEqualsSign)
{
    struct Case {
        const char *token;
        const char *name;
        const char *value;
    };
    // Later equals signs belong to the value, as in "f=a=b", which gives "f" and "a=b". A missing
    // sign and an empty value can't be told apart afterwards. Both outputs start as "stale", so an
    // output left unwritten would show.
    for (const Case &c : {Case{"f=o~v+p~w", "f", "o~v+p~w"}, Case{"f", "f", ""}, Case{"f=", "f", ""},
                          Case{"f=a=b", "f", "a=b"}, Case{"=v", "", "v"}}) {
        std::string name = "stale";
        std::string value = "stale";
        feat_token_split(c.token, name, value);
        EXPECT_EQ(name, c.name) << c.token;
        EXPECT_EQ(value, c.value) << c.token;
    }
}

TEST(NetplayFeatureText, WantsAFeatureNamedByATokenOrEveryFeatureWhenEmpty)
{
    struct Case {
        const char *features;
        const char *feature;
        bool wanted;
    };
    // The name is compared whole and against feature names alone: "a" is not found in "ab", and
    // neither "o" nor "o~1" is found in "b=o~1", where they belong to an option.
    for (const Case &c : {Case{"", "x", true}, Case{"a,b=o~1", "b", true}, Case{"a,b=o~1", "a", true},
                          Case{"a,b=o~1", "o", false}, Case{"a,b=o~1", "o~1", false}, Case{"ab", "a", false}}) {
        EXPECT_EQ(feat_csv_wants(c.features, c.feature), c.wanted) << c.features << " / " << c.feature;
    }
}

// Feature "f" has a choice option, one of whose values contains a tilde, and an integer from 0 to
// 9 with default 1. Feature "g" has no options and serves to show that tokens of other features
// are skipped.
class NetplayOptions : public RuntimeNetplay {
protected:
    void SetUp() override
    {
        RuntimeNetplay::SetUp();
        write_package("opt", view_manifest("opt", {"f", "g"}, {},
                                           "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\n"
                                           "default = \"x\"\nchoices = [{ value = \"x\", label = \"X\" }, "
                                           "{ value = \"a~b\", label = \"AB\" }]\n\n"
                                           "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\n"
                                           "type = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"));
        initialize();
    }
    // Reads from the catalog, not from an installed plan, because the function under test changes
    // the catalog directly.
    std::string value(const char *option) const { return state().manager.feature_option_value("opt", "f", option); }
    bool apply(const std::string &features)
    {
        error_ = "";
        return feat_csv_apply_options(state().manager, "opt", "f", features, &error_);
    }
};

TEST_F(NetplayOptions, TheFirstTokenWithOptionsSetsThemAtTheirFirstTilde)
{
    struct Case {
        const char *features;
        const char *o;
        const char *n;
    };
    // In "g=n~4,f=n~7+o~a~b" the token of "g" is skipped, the plus sign separates two settings,
    // and "o~a~b" splits at its first tilde into "o" and "a~b". In "f,f=n~3,f=n~5" the bare "f"
    // has no settings and the second token wins, so n becomes 3 and not 5.
    for (const Case &c : {Case{"f=o~a~b", "a~b", "1"}, Case{"g=n~4,f=n~7+o~a~b", "a~b", "7"},
                          Case{"f,f=n~3,f=n~5", "x", "3"}, Case{"", "x", "1"}, Case{"g=n~4", "x", "1"}}) {
        SCOPED_TRACE(c.features);
        // Options stay set in the catalog from one case to the next, so both go back to their
        // defaults first.
        ASSERT_TRUE(state().manager.set_feature_option("opt", "f", "o", "x"));
        ASSERT_TRUE(state().manager.set_feature_option("opt", "f", "n", "1"));
        EXPECT_TRUE(apply(c.features)) << error_;
        EXPECT_EQ(error_, "");
        EXPECT_EQ(value("o"), c.o);
        EXPECT_EQ(value("n"), c.n);
    }
}

TEST_F(NetplayOptions, MalformedAndRefusedItemsFail)
{
    const std::string malformed = "opt/f: malformed option in netplay mod plan";
    struct Case {
        const char *features;
        std::string error;
    };
    // The first three break the syntax: no option name, no tilde, and an empty item after the plus
    // sign. The last two are well formed and are refused by the catalog, because "z" does not
    // exist and 12 is above the maximum of 9.
    for (const Case &c : {Case{"f=~v", malformed}, Case{"f=o", malformed}, Case{"f=n~2+", malformed},
                          Case{"f=z~1", "unknown feature option"}, Case{"f=n~12", "invalid feature option value"}}) {
        EXPECT_FALSE(apply(c.features)) << c.features;
        EXPECT_EQ(error_, c.error) << c.features;
    }
}

// ---- The portable fingerprint and its check ----

TEST_F(RuntimeNetplay, PortableFingerprintNeedsAValidPlanOfVerifiedResources)
{
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), "") << "no runtime";
    write_package("plain", view_manifest("plain", {"f"}, {}));
    initialize();
    const RuntimeMods &s = state();
    // Resolved separately with the runtime's own game id and digests, to show that the portable
    // fingerprint is that of the current catalog and needs no commit beforehand.
    const ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.fingerprint.size(), 64u);
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), plan.fingerprint);
    std::string ignored;
    // The form that takes a disc gives the same result here, as the package has no content that
    // depends on the disc.
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(disc_, &ignored), plan.fingerprint);

    // A resource without a digest in the manifest is resolved unloaded: nothing a peer can check.
    write_package("raw", view_manifest("raw", {"f"}, {},
                                       "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
                                       "default = \"data.bin\"\n"));
    disc_test::write_text(root_ / "bundled" / "raw" / "1.0.0" / "data.bin", "bytes");
    // The catalog is read at initialisation, so the package just written takes part only after
    // this second call.
    initialize();
    const ModResolution unverified = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    // The plan itself is valid. The portable fingerprint is withheld because of the resource that
    // carries no digest, not because resolving failed.
    ASSERT_TRUE(unverified.ok);
    ASSERT_EQ(unverified.resources.size(), 1u);
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), "");
}

TEST_F(RuntimeNetplay, VerificationComparesTheSessionsFingerprintWithOurs)
{
    // A successful check must leave the error text alone, which a preset text makes visible.
    std::string error = "untouched";
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error)) << "no session fingerprint";
    EXPECT_EQ(error, "untouched");

    const std::string mismatch = "this machine resolves the session's mods differently from the host";
    // The first 16 characters differ from the rest, so the test can tell that the message shows
    // the beginning of the fingerprint and stops there.
    const std::string host = "0123456789abcdef" + std::string(48, 'c');
    mod_runtime_set_session_plan_fp(host);
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, mismatch) << "no runtime, no fingerprint of ours";

    write_package("plain", view_manifest("plain", {"f"}, {}));
    initialize();
    // Set a second time because `initialize` clears the session fingerprint; without this line the
    // check would have nothing to compare and would succeed.
    mod_runtime_set_session_plan_fp(host);
    const std::string here = mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(here.size(), 64u);
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, mismatch + " (host 0123456789abcdef, here " + here.substr(0, 16) + ")");
    // The error pointer is optional: with null the check still answers, and simply reports no
    // text.
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(nullptr));

    mod_runtime_set_session_plan_fp(here);
    error = "untouched";
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "untouched");
}

// ---- The direct commit ----

TEST_F(RuntimeNetplay, DirectCommitWithoutARuntimeAgreesOnNoFingerprint)
{
    // A fingerprint from an earlier session is planted, so the empty text afterwards shows that
    // the commit replaced it and did not merely leave it unset.
    mod_runtime_set_session_plan_fp(std::string(64, '9'));
    error_ = "";
    EXPECT_TRUE(mod_runtime_commit_for_direct_netplay(disc_, &error_));
    EXPECT_EQ(error_, "");
    EXPECT_EQ(session_plan_fp(), "");
    EXPECT_FALSE(offline_manager_before_netplay());
}

TEST_F(RuntimeNetplay, DirectCommitPublishesThePortableFingerprintAndKeepsTheOfflineCatalog)
{
    write_package("plain", view_manifest("plain", {"f"}, {}));
    initialize();
    ::testing::internal::CaptureStdout();
    const bool committed = mod_runtime_commit_for_direct_netplay(disc_, &error_);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(committed) << error_;
    EXPECT_EQ(session_plan_fp().size(), 64u);
    EXPECT_EQ(session_plan_fp(), mod_runtime_plan_fingerprint_portable());
    // The agreed fingerprint, a fresh resolution and the installed plan must all name the same
    // content; otherwise peers would compare something other than what runs.
    EXPECT_EQ(session_plan_fp(), state().plan.fingerprint);
    ASSERT_TRUE(offline_manager_before_netplay());
    // The saved copy carries the player's selections, which `mod_runtime_end_netplay` later puts
    // back.
    EXPECT_TRUE(offline_manager_before_netplay()->feature_enabled("plain", "f"));
}

TEST_F(RuntimeNetplay, DirectCommitFailuresRestoreTheCatalogAndTheSessionFingerprint)
{
    write_package("raw", view_manifest("raw", {"f"}, {},
                                       "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
                                       "default = \"data.bin\"\n"));
    disc_test::write_text(root_ / "bundled" / "raw" / "1.0.0" / "data.bin", "bytes");
    initialize();
    const std::string previous(64, '9');
    struct Case {
        bool wrong_disc;
        std::string error; // empty: the commit's own
    };
    // The netplay installation refuses an unverified resource before a fingerprint is taken.
    for (const Case &c : {Case{false, "raw/f: netplay requires a verified size and SHA-256 for resource r"},
                          Case{true, ""}}) {
        SCOPED_TRACE(c.wrong_disc ? "disc refused" : "unverified resource");
        // In the second case the disc fails its required digest, so the refusal comes from the
        // disc check. The list is emptied for the other case, so that each case fails for its own
        // reason.
        required_disc_sha256() = c.wrong_disc ? std::vector<std::string>{std::string(64, '0')}
                                              : std::vector<std::string>{};
        // Planted again for each case. The commit works with a fingerprint of its own, and after a
        // failure this earlier one must be back.
        mod_runtime_set_session_plan_fp(previous);
        const ModPackageManager before = state().manager;
        error_ = "";
        ::testing::internal::CaptureStdout();
        const bool committed = mod_runtime_commit_for_direct_netplay(disc_, &error_);
        ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(committed);
        if (!c.error.empty())
            EXPECT_EQ(error_, c.error);
        else
            EXPECT_FALSE(error_.empty());
        EXPECT_EQ(session_plan_fp(), previous);
        EXPECT_EQ(state().manager.root, before.root);
        EXPECT_TRUE(state().manager.feature_enabled("raw", "f"));
        // A failed commit also drops the offline copy. If it stayed, the next session's save would
        // keep this old one, because an existing copy is not replaced.
        EXPECT_FALSE(offline_manager_before_netplay());
    }
    required_disc_sha256().clear();
}

// The commit checks the resources it loads; the fingerprint resolves the catalog again and loads
// them again. A resource file that changes in between (the mods folder is the player's, and other
// programs may write it) leaves the commit installed but the fingerprint unverifiable. The progress
// step after the checks stands for that moment.
TEST_F(RuntimeNetplay, AResourceChangedAfterTheCommitsChecksLeavesNoFingerprintAndRestoresEverything)
{
    // The replacement written later, "BYTES", is also five bytes long. The declared size therefore
    // still fits, and the digest alone reveals the change.
    const std::string bytes = "bytes";
    const std::string digest = sha256_hex(std::vector<u8>(bytes.begin(), bytes.end()));
    write_package("raw", view_manifest("raw", {"f"}, {},
                                       "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n"
                                       "default = \"data.bin\"\nsize = 5\nsha256 = \"" + digest + "\"\n"));
    const fs::path data = root_ / "bundled" / "raw" / "1.0.0" / "data.bin";
    disc_test::write_text(data, bytes);
    initialize();
    // Shows that the resource passes its check at first, so the failure below can be put down to
    // the change made in between.
    ASSERT_EQ(mod_runtime_plan_fingerprint_portable().size(), 64u) << "verified as written";

    const std::string previous(64, '9');
    mod_runtime_set_session_plan_fp(previous);
    // Returning true lets the commit go on; false would cancel it, and the test would then see a
    // cancellation instead of a missing fingerprint.
    const ModProgressFunction change_resource = [&](float, const std::string &message) {
        if (message == "Content ready") disc_test::write_text(data, "BYTES");
        return true;
    };
    current_progress_fn = &change_resource;
    error_ = "";
    ::testing::internal::CaptureStdout();
    const bool committed = mod_runtime_commit_for_direct_netplay(disc_, &error_);
    ::testing::internal::GetCapturedStdout();
    // The function and what it captures are local to this test, so the pointer is cleared before
    // they go out of scope.
    current_progress_fn = nullptr;
    EXPECT_FALSE(committed);
    EXPECT_EQ(error_, "LAN mods did not produce a verified content fingerprint.");
    EXPECT_EQ(session_plan_fp(), previous);
    EXPECT_TRUE(state().manager.feature_enabled("raw", "f"));
    EXPECT_FALSE(offline_manager_before_netplay());
    // The file stays altered after the failed commit, so a new resolution can't verify it either.
    // What was restored is the catalog and the session's state, not the file.
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), "");
}

// ---- The lobby commit ----

std::string plain_manifest(const std::string &package)
{
    // There is no feature table, so the package is switched as a whole through `set_enabled`. It
    // is off until someone selects it.
    return "format_version = 11\nid = \"" + package + "\"\nversion = \"1.0.0\"\nname = \"" + package +
           "\"\n\n[[target]]\ngame_id = \"*\"\n";
}

// Feature package "feat" in two versions (a with a choice option, b, and host-only h), the plain
// package "plain", and "other" with one feature; every feature on by default.
class LobbyCommit : public RuntimeNetplay {
protected:
    void SetUp() override
    {
        RuntimeNetplay::SetUp();
        register_plugins({"feat.host"});
        const std::string option = "[[option]]\nfeature = \"a\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\n"
                                   "default = \"x\"\nchoices = [{ value = \"x\", label = \"X\" }, "
                                   "{ value = \"y\", label = \"Y\" }]\n\n";
        const std::string feat = view_manifest("feat", {"a", "b", "h"}, {{"h", "feat.host", "host_only"}}, option);
        write_package("feat", feat);
        std::string newer = feat;
        // Replaces the first "1.0.0" in the text, which is the version key, with a number of the
        // same length. Everything else in the two versions is identical.
        newer.replace(newer.find("1.0.0"), 5, "2.0.0");
        const fs::path path = root_ / "installed" / "feat" / "2.0.0" / "manifest.toml";
        fs::create_directories(path.parent_path());
        disc_test::write_text(path, newer);
        write_package("plain", plain_manifest("plain"));
        write_package("other", view_manifest("other", {"c"}, {}));
        initialize();
        // Starts from the older version, so a switch to 2.0.0 during a lobby commit, and the
        // return to 1.0.0 afterwards, can both be seen.
        ASSERT_TRUE(state().manager.select_version("feat", "1.0.0"));
    }
    // Builds the record from zero each time, so nothing from an earlier offer remains. `snprintf`
    // ends each text with a terminator and cuts it to the field. The caller must not pass more
    // entries than the record's array holds.
    void offer(const std::string &plan_fp, const std::vector<PlanEntryText> &entries)
    {
        g_match_caps = PsxLobbyMatchCaps{};
        g_match_caps.valid = 1;
        std::snprintf(g_match_caps.plan_fp, sizeof g_match_caps.plan_fp, "%s", plan_fp.c_str());
        g_match_caps.mod_count = static_cast<s32>(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            PsxLobbyMatchMod &mod = g_match_caps.mods[i];
            std::snprintf(mod.package, sizeof mod.package, "%s", entries[i].package);
            std::snprintf(mod.version, sizeof mod.version, "%s", entries[i].version);
            std::snprintf(mod.features, sizeof mod.features, "%s", entries[i].features);
        }
    }
    bool lobby_commit()
    {
        error_ = "";
        ::testing::internal::CaptureStdout();
        const bool answer = mod_runtime_commit_for_netplay(disc_, &error_);
        ::testing::internal::GetCapturedStdout();
        return answer;
    }
    // The fingerprint of the catalog after `change`, for this disc, as a peer resolves it.
    std::string fingerprint_after(const std::function<void(ModPackageManager &)> &change) const
    {
        const RuntimeMods &s = state();
        // The change is made to a copy, so the runtime's catalog stays as the player left it. The
        // disc digest is computed from the file itself, because the runtime may not have measured
        // the disc yet.
        ModPackageManager copy = s.manager;
        change(copy);
        return copy.resolve(s.game_id, s.exe_sha256, sha256_hex(disc_test::read_bytes(disc_)), false).fingerprint;
    }
    const ModPackageManager &catalog() const { return state().manager; }
    std::string feat_version() const
    {
        const ModPackage *package = catalog().selected_package("feat");
        return package ? package->version : "";
    }
};

TEST_F(LobbyCommit, WithoutAValidRecordTheDirectCommitRuns)
{
    // The two passes reach the direct commit by different ways: a null pointer first, then a
    // record with `valid` at 0 whose mod count must not be looked at.
    for (bool none : {true, false}) {
        SCOPED_TRACE(none ? "no record" : "record not valid");
        g_no_match_caps = none;
        g_match_caps = PsxLobbyMatchCaps{};
        g_match_caps.mod_count = 1; // ignored: not valid
        EXPECT_TRUE(lobby_commit()) << error_;
        EXPECT_EQ(session_plan_fp(), mod_runtime_plan_fingerprint_portable()) << "the direct commit's fingerprint";
        EXPECT_EQ(session_plan_fp().size(), 64u);
        EXPECT_EQ(feat_version(), "1.0.0");
        // Restores the offline catalog and drops the fingerprint, so that the second pass starts
        // like the first.
        mod_runtime_end_netplay();
    }
}

TEST_F(LobbyCommit, AnEmptyPlanKeepsOwnViewFeaturesWithoutHostOnlyOnes)
{
    mod_runtime_set_session_plan_fp(std::string(64, '9'));
    // A valid record without mods is a plan of its own: no shared mods. An empty fingerprint is
    // accepted here, while a record that lists mods is refused without one.
    offer("", {});
    EXPECT_TRUE(lobby_commit()) << error_;
    EXPECT_EQ(session_plan_fp(), "");
    EXPECT_TRUE(plan_plugin_ids().empty()) << "the host-only feature's plug-in is dropped";
    EXPECT_FALSE(state().own_view_plan) << "nothing else to keep: a vanilla session";
}

TEST_F(LobbyCommit, FollowsTheHostsPlanAndSavesTheOfflineCatalogOnce)
{
    // Repeats by hand what the host's plan asks for. "b" goes off because the entry names only
    // "a", "other" goes off because it has no entry, and the host-only "h" is not touched.
    const std::string expected = fingerprint_after([](ModPackageManager &m) {
        ASSERT_TRUE(m.select_version("feat", "2.0.0"));
        ASSERT_TRUE(m.set_feature_enabled("feat", "b", false));
        ASSERT_TRUE(m.set_feature_option("feat", "a", "o", "y"));
        ASSERT_TRUE(m.set_enabled("plain", true));
        ASSERT_TRUE(m.set_feature_enabled("other", "c", false));
    });
    ASSERT_EQ(expected.size(), 64u);
    // The empty texts for "plain" leave its version open. Having an entry at all is what switches
    // that package on.
    offer(expected, {{"feat", "2.0.0", "a=o~y"}, {"plain", "", ""}});
    ASSERT_TRUE(lobby_commit()) << error_;
    EXPECT_EQ(session_plan_fp(), expected);
    EXPECT_EQ(state().plan.fingerprint, expected);
    EXPECT_EQ(feat_version(), "2.0.0");
    EXPECT_TRUE(catalog().feature_enabled("feat", "a"));
    EXPECT_FALSE(catalog().feature_enabled("feat", "b"));
    EXPECT_TRUE(catalog().feature_enabled("feat", "h")) << "host-only features are left alone";
    EXPECT_EQ(catalog().feature_option_value("feat", "a", "o"), "y");
    EXPECT_TRUE(catalog().selection_of("plain").enabled);
    EXPECT_FALSE(catalog().feature_enabled("other", "c")) << "no entry: off";
    ASSERT_TRUE(offline_manager_before_netplay());
    EXPECT_EQ(offline_manager_before_netplay()->selected_package("feat")->version, "1.0.0");

    // A second commit keeps the first offline catalog.
    ASSERT_TRUE(lobby_commit()) << error_;
    EXPECT_EQ(offline_manager_before_netplay()->selected_package("feat")->version, "1.0.0");
    mod_runtime_end_netplay();
    EXPECT_EQ(feat_version(), "1.0.0");
    EXPECT_EQ(session_plan_fp(), "");
}

TEST_F(LobbyCommit, AnEmptyFeaturesTextEnablesEveryFeatureAndNoEntryDisablesAPlainPackage)
{
    // Both settings are the opposite of what the plan asks, so the commit has to change them in
    // both directions: "b" on and "plain" off.
    ASSERT_TRUE(state().manager.set_enabled("plain", true));
    ASSERT_TRUE(state().manager.set_feature_enabled("feat", "b", false));
    const std::string expected = fingerprint_after([](ModPackageManager &m) {
        ASSERT_TRUE(m.set_feature_enabled("feat", "b", true));
        ASSERT_TRUE(m.set_enabled("plain", false));
        ASSERT_TRUE(m.set_feature_enabled("other", "c", false));
    });
    offer(expected, {{"feat", "1.0.0", ""}});
    ASSERT_TRUE(lobby_commit()) << error_;
    EXPECT_TRUE(catalog().feature_enabled("feat", "a"));
    EXPECT_TRUE(catalog().feature_enabled("feat", "b"));
    EXPECT_FALSE(catalog().selection_of("plain").enabled);
}

TEST_F(LobbyCommit, EveryFailureRestoresTheCatalogAndTheSessionFingerprint)
{
    const std::string mismatch = "this machine resolves the session's mods differently from the host";
    struct Case {
        const char *step;
        std::vector<PlanEntryText> entries;
        std::string error; // compared up to its length
    };
    // Each case gets one step further than the one before. The later a step fails, the more of the
    // catalog has already changed by then and must be put back.
    const std::vector<Case> cases = {
        {"versions", {{"feat", "3.0.0", ""}}, "package version is not installed"}, // the catalog's text
        {"features: no version", {{"ghost", "", "a"}}, "ghost is not installed"},
        {"features: unknown", {{"feat", "2.0.0", "a,zz=o~1"}}, "feat: unknown netplay feature zz"},
        {"features: option", {{"feat", "2.0.0", "a=o"}}, "feat/a: malformed option in netplay mod plan"},
        {"commit", {{"feat", "2.0.0", "a"}}, mismatch + " (host 0123456789abcdef, here "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        const std::string previous(64, '9');
        mod_runtime_set_session_plan_fp(previous);
        // The offered fingerprint is invented, so a plan that gets past the earlier steps fails at
        // the comparison in the commit.
        offer("0123456789abcdef" + std::string(48, '0'), c.entries);
        EXPECT_FALSE(lobby_commit());
        // Only the beginning is compared, since the mismatch text goes on with this machine's
        // fingerprint, which the table does not spell out.
        EXPECT_EQ(error_.substr(0, c.error.size()), c.error) << error_;
        EXPECT_EQ(session_plan_fp(), previous);
        EXPECT_EQ(feat_version(), "1.0.0");
        // The entries leave out "b", "other" and "plain", so these checks cover the settings a
        // half-followed plan could have altered.
        EXPECT_TRUE(catalog().feature_enabled("feat", "b"));
        EXPECT_FALSE(catalog().selection_of("plain").enabled);
        EXPECT_TRUE(catalog().feature_enabled("other", "c"));
        EXPECT_FALSE(offline_manager_before_netplay());
    }
}

// "tied": feature "wants" needs "base" with its "lo" at 5, while "base" keeps "lo" at or below "hi"
// (2 by default); both off by default. The catalog can refuse enabling "wants" only through these
// constraints.
std::string tied_manifest()
{
    const auto integer = [](const std::string &id, const std::string &label, int fallback) {
        return "[[option]]\nfeature = \"base\"\nid = \"" + id + "\"\nlabel = \"" + label +
               "\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = " + std::to_string(fallback) + "\n\n";
    };
    // The two rules can't both hold at the defaults. Enabling "wants" asks for "base" with "lo" at
    // 5, but "hi" is 2, and 5 is above 2. Raising "hi" to 5 or more would remove the conflict.
    return plain_manifest("tied") +
           "[[feature]]\nid = \"base\"\nname = \"Base\"\ndefault_enabled = false\n\n"
           "[[feature]]\nid = \"wants\"\nname = \"Wants\"\ndefault_enabled = false\n\n" +
           integer("lo", "Low", 1) + integer("hi", "High", 2) +
           "[[constraint]]\nfeature = \"base\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
           "options = [\"lo\", \"hi\"]\n\n"
           "[[constraint]]\nfeature = \"wants\"\nkind = \"requires_feature\"\nrequires_feature = \"base\"\n"
           "requires_option = \"lo\"\nrequires_value = \"5\"\n";
}

TEST_F(LobbyCommit, AWantedFeatureTheCatalogRefusesFailsTheEnablementAndRestoresEverything)
{
    write_package("tied", tied_manifest());
    initialize();
    // The second initialisation, needed to find "tied", starts the selections afresh, so the older
    // version has to be chosen again.
    ASSERT_TRUE(state().manager.select_version("feat", "1.0.0"));
    std::string why;
    // Tried on a temporary copy, so that the catalog stays untouched. It confirms that the refusal
    // comes from the constraints before the commit is asked to meet it.
    ASSERT_FALSE(ModPackageManager(catalog()).set_feature_enabled("tied", "wants", true, &why)) << "the fixture";
    const std::string previous(64, '9');
    mod_runtime_set_session_plan_fp(previous);
    // The enablement switches feat's "b" and other's "c" off before it refuses "wants". Had it gone
    // on, the features' step would have failed first, on feat's option value "z" (choices x and y).
    offer(std::string(64, 'a'), {{"feat", "1.0.0", "a=o~z"}, {"tied", "1.0.0", "wants"}});
    EXPECT_FALSE(lobby_commit());
    // The text comes from the ordering rule of "base", not from "wants", and names the options by
    // their labels. It also proves that the commit stopped before it reached the bad option value
    // of "feat".
    EXPECT_EQ(error_, "tied/base: Low must be less than or equal to High");
    EXPECT_EQ(session_plan_fp(), previous);
    EXPECT_TRUE(catalog().feature_enabled("feat", "a"));
    EXPECT_TRUE(catalog().feature_enabled("feat", "b"));
    EXPECT_TRUE(catalog().feature_enabled("other", "c"));
    EXPECT_FALSE(catalog().feature_enabled("tied", "base"));
    EXPECT_FALSE(catalog().feature_enabled("tied", "wants"));
    // The attempt would have moved "lo" to 5 for the sake of "wants"; its default of 1 must be
    // back.
    EXPECT_EQ(catalog().feature_option_value("tied", "base", "lo"), "1");
    EXPECT_FALSE(offline_manager_before_netplay());
}

TEST_F(LobbyCommit, ARecordWithoutFingerprintOrOutOfBoundsIsRefusedUntouched)
{
    const std::string previous(64, '9');
    mod_runtime_set_session_plan_fp(previous);
    // The plan could be followed, as version 2.0.0 is installed, yet without the host's
    // fingerprint there is nothing to compare the result with.
    offer("", {{"feat", "2.0.0", ""}});
    EXPECT_FALSE(lobby_commit());
    EXPECT_EQ(error_, "Netplay mod plan is missing its fingerprint.");
    EXPECT_EQ(session_plan_fp(), previous);

    const std::string fp(64, 'a');
    // The counts are one above the array's size and below zero. The `memset` cases fill a whole
    // field and leave no terminator, so reading it as a C string would run past its end.
    const std::vector<std::function<void(PsxLobbyMatchCaps &)>> breakages = {
        [](PsxLobbyMatchCaps &caps) { caps.mod_count = PSX_LOBBY_MATCH_MODS + 1; },
        [](PsxLobbyMatchCaps &caps) { caps.mod_count = -1; },
        [](PsxLobbyMatchCaps &caps) { std::memset(caps.mods[0].features, 'a', sizeof caps.mods[0].features); },
        [](PsxLobbyMatchCaps &caps) { std::memset(caps.mods[0].package, 'a', sizeof caps.mods[0].package); },
        [](PsxLobbyMatchCaps &caps) { std::memset(caps.mods[0].version, '1', sizeof caps.mods[0].version); },
        [](PsxLobbyMatchCaps &caps) { std::memset(caps.plan_fp, 'a', sizeof caps.plan_fp); },
    };
    for (std::size_t i = 0; i < breakages.size(); ++i) {
        SCOPED_TRACE(i);
        // Each round starts from a well-formed record, so the single breakage applied next is the
        // reason for the refusal.
        offer(fp, {{"feat", "2.0.0", "a"}});
        breakages[i](g_match_caps);
        EXPECT_FALSE(lobby_commit());
        EXPECT_EQ(error_, "Netplay mod plan is malformed.");
        EXPECT_EQ(session_plan_fp(), previous);
        // The plan asks for 2.0.0, so finding 1.0.0 shows that the record is checked before any of
        // it is applied.
        EXPECT_EQ(feat_version(), "1.0.0");
    }
}

TEST_F(RuntimeNetplay, ALobbyPlanWithoutARuntimeTakesTheHostsFingerprint)
{
    g_match_caps = PsxLobbyMatchCaps{};
    g_match_caps.valid = 1;
    const std::string host(64, 'd');
    std::snprintf(g_match_caps.plan_fp, sizeof g_match_caps.plan_fp, "%s", host.c_str());
    g_match_caps.mod_count = 1;
    // The package is not installed anywhere. Without a runtime there is no catalog to follow the
    // plan with, so the name is not looked up and the host's fingerprint is taken without a
    // comparison.
    std::snprintf(g_match_caps.mods[0].package, sizeof g_match_caps.mods[0].package, "%s", "ghost");
    error_ = "";
    EXPECT_TRUE(mod_runtime_commit_for_netplay(disc_, &error_)) << error_;
    EXPECT_EQ(session_plan_fp(), host);
    EXPECT_TRUE(offline_manager_before_netplay()) << "the unchanged catalog is kept all the same";
}

} // namespace
