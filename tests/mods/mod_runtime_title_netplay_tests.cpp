// The mod runtime under a title's netplay profile: the settings feature agreed on by its
// fingerprint, the loading feature resolved to its native plug-in, the renderer plug-in, and what
// every refusal says; over mods folders written by the tests, a small disc image and lobby records
// the tests hand over.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime_host.h"
#include "netplay/mod_netplay.h"
#include "netplay/netplay_mod_policy.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/mods/match_caps_script.h"
#include "tests/mods/plan_install_fixture.h"
#include "tests/support/netplay_profile.h"
#include "tests/support/sha256_hex.h"

// The options identity the title commit stores, refused on the test's word.
bool g_refuse_options_identity = false;

// With the linker's --wrap option, calls to the plain name arrive at the __wrap_ function, and the
// __real_ name reaches the function being wrapped.
extern "C" int __real_psx_mod_netplay_set_options_identity(const char *identity);
extern "C" int __wrap_psx_mod_netplay_set_options_identity(const char *identity)
{
    // Only a non-empty identity is refused. A null or empty one still passes through to the real
    // function while the switch is on.
    if (g_refuse_options_identity && identity && identity[0])
        return 0;
    return __real_psx_mod_netplay_set_options_identity(identity);
}

namespace {

using namespace plan_install_test;

constexpr const char *kGame = "SLUS-01234";
// The first line of output for each commit here that succeeds; the lines about the loading and the
// profile follow it.
constexpr const char *kClearedLine = "quillfern: mods cleared for netplay (vanilla session)\n";

// The settings text of the "title" package (option identifiers in byte order) and its SHA-256,
// worked out apart from the program (sha256sum): the player's values, and the defaults with "mode"
// at "y".
constexpr const char *kPlayerSettingsFp = "da47c8b740ebac937b2ca71c69955e515efa96bb267273db9e8da3511ce7a250";
constexpr const char *kOfferedSettingsFp = "7751f2dad84e053d93805dea1f5aabbf7a7f8acda69d564856f8944ee9151720";

// Registering a plug-in needs a function to call. These tests look only at which plug-ins are
// registered and planned, so it does nothing.
void count_nothing() {}

// One offered package as text. The features field lists features separated by commas, each with
// optional settings after "=", as in "settings=mode~y+speed~6"; an empty field stands for every
// feature of the package.
struct Entry {
    const char *package;
    const char *version;
    const char *features;
};

// These keys have to come first in a manifest, because in TOML a key written after a table header
// belongs to that table. The "*" target lets the package apply to kGame.
std::string manifest_head(const std::string &package)
{
    return "format_version = 11\nid = \"" + package + "\"\nversion = \"1.0.0\"\nname = \"" + package +
           "\"\n\n[[target]]\ngame_id = \"*\"\n\n";
}

std::string feature(const std::string &id, bool on)
{
    return "[[feature]]\nid = \"" + id + "\"\nname = \"F " + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
           "\n\n";
}

std::string plugin_table(const std::string &feature_id, const std::string &id)
{
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\n\n";
}

// The first value is the default as well as the first choice, so a reset of "mode" gives "x" and
// the token "mode~y" is a visible change.
std::string choice(const std::string &id, const std::string &a, const std::string &b)
{
    return "[[option]]\nfeature = \"settings\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"choice\"\ndefault = \"" + a + "\"\nchoices = [{ value = \"" + a + "\", label = \"A\" }, " +
           "{ value = \"" + b + "\", label = \"B\" }]\n\n";
}

// The range 0 to 9 is what makes "speed~12" a refused value in the offer tests.
std::string integer(const std::string &id, int fallback)
{
    return "[[option]]\nfeature = \"settings\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = " + std::to_string(fallback) + "\n\n";
}

// The title's settings package: "settings" (off by default, its options declared out of byte order)
// and "graphics"; and "other", a package the player has on.
std::string settings_manifest()
{
    // The options are declared as speed, mode, a_b, a-b, while byte order gives a-b, a_b, mode,
    // speed, since '-' is 0x2D and '_' is 0x5F. A fingerprint that followed the declaration order
    // would not match the constants above.
    return manifest_head("title") + feature("settings", false) + feature("graphics", true) + integer("speed", 1) +
           choice("mode", "x", "y") + choice("a_b", "p", "q") + integer("a-b", 3);
}

// The content identity's preimage with an empty input (the program's identity with its own label).
class Preimage {
public:
    // The closing zero byte keeps neighbouring fields apart: "ab" then "c" must not hash like "a"
    // then "bc". A null pointer adds the same bytes as an empty string.
    Preimage &text(const char *value)
    {
        if (value)
            bytes_ += value;
        bytes_.push_back('\0');
        return *this;
    }
    // Adds one raw byte with no terminator, as its width is fixed.
    Preimage &byte(u8 value)
    {
        bytes_.push_back(static_cast<char>(value));
        return *this;
    }
    std::string sha256() const { return testsupport::sha256_hex(bytes_.data(), bytes_.size()); }

private:
    std::string bytes_;
};

// The identity of a settings profile at aspect 0 with this options identity.
std::string settings_content_identity(const ZIDOviNetplayProfile &p, const std::string &options_identity)
{
    Preimage pre;
    // The order of the fields and the label are part of the identity, so a change here has to go
    // with the same change in the program. The empty text after the label is the empty input.
    pre.text("quillfern netplay content v1.0").text("").text(p.id).text(p.version);
    // Flags are reduced to 0 or 1, so two profiles that store different non-zero values for the
    // same flag get one identity.
    pre.byte(static_cast<u8>(p.aspect_mask)).byte(0).byte(p.rollback ? 1 : 0).byte(p.savestates ? 1 : 0);
    pre.byte(p.identity_flag ? 1 : 0).byte(p.texture_banks ? 1 : 0).byte(0);
    // The settings fingerprint goes in as its hex text, and this is how a changed option value
    // reaches the content identity.
    pre.text(p.settings_package).text(p.settings_feature).text(options_identity.c_str()).text(p.renderer_plugin);
    pre.text(p.renderer_option).text(p.renderer_option_value);
    return pre.sha256();
}

ZIDOviNetplayProfile settings_profile()
{
    ZIDOviNetplayProfile p = testsupport::netplay_profile();
    p.id = "title.sim";
    p.version = "2.5";
    p.rollback = 1;
    p.settings_package = "title";
    p.settings_feature = "settings";
    return p;
}

// Each test starts with a runtime that is not initialised and no profile plug-in registered by
// this fixture. Tests then add packages, initialise, register plug-ins and a profile, and commit,
// which lets them stop at any step and check the refusal for it.
class TitleNetplay : public PlanInstall {
protected:
    void SetUp() override
    {
        PlanInstall::SetUp();
        state().initialized = false;
        g_refuse_options_identity = false;
        exe_ = work_ / "GAME.EXE";
        disc_test::write_bytes(exe_, std::vector<u8>{'P', 'S', '-', 'X', 1, 2, 3});
        disc_ = work_ / "disc.bin";
        disc_test::write_bytes(disc_, std::vector<u8>(4 * 2048, 0x11));
    }
    void TearDown() override
    {
        // The scripted lobby record, its switches and the saved offline catalog are not members of
        // the fixture, so they would carry over into the next test if they were not cleared here.
        g_match_caps = PsxLobbyMatchCaps{};
        g_no_match_caps = false;
        g_refuse_options_identity = false;
        offline_manager_before_netplay().reset();
        PlanInstall::TearDown();
    }

    // The folder name 1.0.0 agrees with the version manifest_head writes. Packages must be written
    // before initialize() for the catalog to hold them.
    void write_package(const std::string &id, const std::string &manifest) const
    {
        const fs::path path = root_ / "bundled" / id / "1.0.0" / "manifest.toml";
        fs::create_directories(path.parent_path());
        disc_test::write_text(path, manifest);
    }
    static void register_plugins(const std::vector<std::string> &ids)
    {
        // A failed ASSERT in a helper leaves only the helper, so the calling test goes on and
        // reports its later failures as well.
        for (const std::string &id : ids)
            ASSERT_TRUE(mod_register_session_reset_plugin(id, count_nothing)) << id;
    }
    void initialize()
    {
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root_, kGame, 0x80010000u, exe_, &error)) << error;
    }
    // The settings package and "other" installed, the player's "speed" at 4; the profile registered
    // with its simulation plug-in.
    void settings_setup(const ZIDOviNetplayProfile &profile)
    {
        write_package("title", settings_manifest());
        write_package("other", manifest_head("other") + feature("o", true));
        initialize();
        // Set after initialize(), because the option belongs to the catalog loaded there. The
        // value 4 differs from the default 1, which lets the tests tell the player's values from a
        // reset.
        ASSERT_TRUE(state().manager.set_feature_option("title", "settings", "speed", "4"));
        // The simulation plug-in carries the profile's own id, so registering that id is what
        // makes the commit possible.
        register_plugins({profile.id});
        testsupport::register_netplay_profile(&profile);
    }
    // Builds the host's record from scratch, so nothing of an earlier offer remains. Text too long
    // for its field is cut by snprintf, and the caller keeps the entries within the record's
    // array. A test that set g_no_match_caps must clear it before this record can be seen.
    static void offer(const std::string &plan_fp, const std::vector<Entry> &entries)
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
    bool commit(std::string &out, const fs::path &disc)
    {
        // A success has to empty the error text, and starting from a stale one makes that visible.
        error_ = "stale";
        ::testing::internal::CaptureStdout();
        // The answer is kept in a variable so that the capture is closed before returning, whether
        // the commit succeeded or not.
        const bool answer = mod_runtime_commit_netplay(disc, &error_);
        out = ::testing::internal::GetCapturedStdout();
        return answer;
    }
    bool commit(std::string &out) { return commit(out, disc_); }
    // A commit that must fail with this text and leave the profile inactive.
    void expect_refused(const std::string &text)
    {
        // The output is captured to keep it out of the test log and is not checked.
        std::string out;
        EXPECT_FALSE(commit(out));
        EXPECT_EQ(error_, text);
        // This also covers a refusal after an earlier successful commit in the same test: the
        // profile that was active must not stay so.
        EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    }
    static std::vector<std::string> plan_plugins()
    {
        std::vector<std::string> plugins;
        for (const ModResolution::Plugin &p : state().plan.plugins) {
            // Gives each plug-in as "id|package|feature" in plan order, so one that comes from no
            // package reads "title.sim||". Along the way it checks that none carries a flag for
            // local or host-only use.
            plugins.push_back(p.id + "|" + p.package + "|" + p.feature);
            EXPECT_FALSE(p.local_view || p.input || p.host_output || p.host_only) << p.id;
        }
        return plugins;
    }

    fs::path exe_;
    fs::path disc_;
};

std::string profile_line(const char *version, const char *id)
{
    return std::string("quillfern: title netplay profile ") + version + " (" + id + ")\n";
}

// ---- Without a profile, and the simulation plug-in ----

TEST_F(TitleNetplay, WithoutAProfileTheSessionIsVanilla)
{
    write_package("other", manifest_head("other") + feature("o", true));
    initialize();
    // An installed plan from before the session must not survive the commit, even though the
    // package "other" is on.
    state().plan = ok_plan('c');
    std::string out;
    EXPECT_TRUE(commit(out));
    EXPECT_EQ(out, kClearedLine);
    EXPECT_EQ(error_, "");
    EXPECT_FALSE(state().plan.ok);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

TEST_F(TitleNetplay, TheSimulationPluginMustBeRegisteredWithAnInitialisedRuntime)
{
    const ZIDOviNetplayProfile profile = settings_profile();
    // The conditions are met one at a time: first no plug-in, then a plug-in without a runtime,
    // then both. The first two give the same text.
    testsupport::register_netplay_profile(&profile);
    expect_refused("Title netplay simulation plugin is not registered");
    register_plugins({"title.sim"});
    expect_refused("Title netplay simulation plugin is not registered"); // the runtime is not initialised
    write_package("title", settings_manifest());
    initialize();
    std::string out;
    EXPECT_TRUE(commit(out)) << error_;
}

// ---- The settings feature ----

TEST_F(TitleNetplay, WithoutAnOfferTheSettingsTakeThePlayersValues)
{
    const ZIDOviNetplayProfile profile = settings_profile();
    settings_setup(profile);
    RuntimeMods &s = state();
    // A copy taken before the commit, for comparing the player's catalog afterwards.
    const auto player = s.manager.selections;
    // The option, the session fingerprint and the cleared installed flag are leftovers set on
    // purpose. The commit has to drop the first two and set the flag itself.
    live_option_values()["k"] = "v";
    mod_runtime_set_session_plan_fp(std::string(64, '9'));
    s.plan_installed = false;
    // Stands for a lobby that hands over no record at all, as opposed to the empty or invalid
    // records tried further down.
    g_no_match_caps = true;
    std::string out;
    ASSERT_TRUE(commit(out)) << error_;
    EXPECT_EQ(out, kClearedLine + profile_line("2.5", "title.sim"));
    EXPECT_EQ(error_, "");
    EXPECT_TRUE(s.plan.ok);
    EXPECT_EQ(s.plan.fingerprint, settings_content_identity(profile, kPlayerSettingsFp))
        << "the content identity of the empty input, with the settings fingerprint stored";
    EXPECT_EQ(plan_plugins(), std::vector<std::string>{"title.sim|title|settings"});
    const ModSelection &selection = s.plan.selections.at("title");
    EXPECT_EQ(selection.version, "1.0.0");
    // The feature is off by default and the player did not switch it on. The session plan enables
    // it explicitly and takes just the values from the player: speed 4 and the defaults for the
    // rest.
    const ModFeatureSelection &settings = selection.features.at("settings");
    EXPECT_TRUE(settings.enabled);
    EXPECT_TRUE(settings.enabled_explicit);
    EXPECT_EQ(settings.values, (std::map<std::string, std::string>{{"a-b", "3"}, {"a_b", "p"}, {"mode", "x"},
                                                                   {"speed", "4"}}));
    EXPECT_EQ(session_plan_fp(), "");
    EXPECT_TRUE(s.plan_installed);
    EXPECT_TRUE(live_option_values().empty());
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(s.manager.selections, player) << "the player's catalog is not changed";
    EXPECT_FALSE(offline_manager_before_netplay());

    // A record that is not valid, or one of no entries, is no offer either.
    for (int count : {-1, 0}) {
        offer("", {});
        // The loop value only picks the case: -1 makes the record invalid, 0 leaves it valid, and
        // both have no entries.
        g_match_caps.valid = count < 0 ? 0 : 1;
        // The record just written is handed over only with this switch off.
        g_no_match_caps = false;
        ASSERT_TRUE(commit(out)) << error_;
        EXPECT_EQ(s.plan.fingerprint, settings_content_identity(profile, kPlayerSettingsFp)) << count;
    }
}

TEST_F(TitleNetplay, AnOfferOfOneEntryResetsTheOptionsThenAppliesItsToken)
{
    const ZIDOviNetplayProfile profile = settings_profile();
    settings_setup(profile);
    // The options go back to their defaults before the token is applied, so speed becomes 1 and
    // not the player's 4. Both sides thus reach the same values whatever each player had set.
    offer(kOfferedSettingsFp, {{"title", "1.0.0", "settings=mode~y"}});
    std::string out;
    ASSERT_TRUE(commit(out)) << error_;
    EXPECT_EQ(out, kClearedLine + profile_line("2.5", "title.sim"));
    EXPECT_EQ(state().plan.selections.at("title").features.at("settings").values,
              (std::map<std::string, std::string>{{"a-b", "3"}, {"a_b", "p"}, {"mode", "y"}, {"speed", "1"}}));
    EXPECT_EQ(state().plan.fingerprint, settings_content_identity(profile, kOfferedSettingsFp));
    EXPECT_EQ(state().manager.feature_option_value("title", "settings", "speed"), "4") << "the player's value stays";

    // The same record gives the same fingerprint without a commit, so an offer can be checked
    // before a session starts.
    std::string fp = "stale";
    EXPECT_TRUE(mod_runtime_netplay_settings_fingerprint(g_match_caps, fp, &error_)) << error_;
    EXPECT_EQ(fp, kOfferedSettingsFp);
}

TEST_F(TitleNetplay, AnOfferOtherThanTheDeclaredSettingsIsRefused)
{
    const ZIDOviNetplayProfile profile = settings_profile();
    settings_setup(profile);
    const std::string package = "Title netplay profile accepts only its declared settings package";
    const std::string feature_text = "Title netplay profile accepts only its declared settings feature";
    struct Case {
        const char *name;
        std::string plan_fp;
        std::vector<Entry> entries;
        std::string error;
    };
    // Every case but the last carries the right fingerprint, so the refusal can only come from the
    // entries. The last has good entries and a wrong fingerprint. A second package is refused even
    // though the first entry is the declared one, and 12 lies above the option's maximum of 9.
    const std::vector<Case> cases = {
        {"another package", kOfferedSettingsFp, {{"other", "1.0.0", "settings=mode~y"}}, package},
        {"another version", kOfferedSettingsFp, {{"title", "2.0.0", "settings=mode~y"}}, package},
        {"two tokens", kOfferedSettingsFp, {{"title", "1.0.0", "settings,other"}}, feature_text},
        {"another feature", kOfferedSettingsFp, {{"title", "1.0.0", "graphics"}}, feature_text},
        {"every feature", kOfferedSettingsFp, {{"title", "1.0.0", ""}}, feature_text},
        {"two entries", kOfferedSettingsFp, {{"title", "1.0.0", "settings"}, {"other", "1.0.0", ""}}, package},
        {"a refused option", kOfferedSettingsFp, {{"title", "1.0.0", "settings=speed~12"}},
         "invalid feature option value"},
        {"another fingerprint", std::string(64, 'a'), {{"title", "1.0.0", "settings=mode~y"}},
         "Title netplay settings fingerprint does not match the host offer"},
    };
    // The cases share one runtime, so a refused offer must leave nothing behind that changes the
    // answer to the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.plan_fp, c.entries);
        expect_refused(c.error);
    }
}

TEST_F(TitleNetplay, SettingsRefusalsOfTheCatalogAndTheIdentity)
{
    // No runtime: the settings fingerprint says so; the commit stops at the simulation plug-in.
    const ZIDOviNetplayProfile profile = settings_profile();
    testsupport::register_netplay_profile(&profile);
    offer(kOfferedSettingsFp, {{"title", "1.0.0", "settings=mode~y"}});
    // The output text is emptied on failure, so a caller cannot go on with an old fingerprint.
    std::string fp = "stale";
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(g_match_caps, fp, &error_));
    EXPECT_EQ(error_, "Title netplay settings catalog is not initialized");
    EXPECT_EQ(fp, "");
    expect_refused("Title netplay simulation plugin is not registered");

    // The offer from above is still in place and matches the profile, so the commit gets as far as
    // storing the identity, and only the switch below can make it fail.
    settings_setup(profile);
    g_refuse_options_identity = true;
    expect_refused("Title netplay settings identity is invalid");
    g_refuse_options_identity = false;

    static const ZIDOviNetplayProfile absent_feature = [] {
        ZIDOviNetplayProfile p = settings_profile();
        p.settings_feature = "absent";
        return p;
    }();
    static const ZIDOviNetplayProfile absent_package = [] {
        ZIDOviNetplayProfile p = settings_profile();
        p.settings_package = "absent";
        return p;
    }();
    for (const ZIDOviNetplayProfile *p : {&absent_feature, &absent_package}) {
        SCOPED_TRACE(std::string(p->settings_package) + "/" + p->settings_feature);
        testsupport::register_netplay_profile(p);
        // With an offer the package check would answer first. Without one the commit takes the
        // player's values and has to find the feature in the catalog, where a missing feature and
        // a missing package give the same text.
        g_no_match_caps = true;
        expect_refused("Title netplay settings feature is not installed");
    }
}

TEST_F(TitleNetplay, TheSettingsFingerprintNeedsASettingsProfileAndOneEntry)
{
    const ZIDOviNetplayProfile profile = settings_profile();
    settings_setup(profile);
    const std::string missing = "Title netplay settings offer is missing";
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        bool valid;
    };
    const Entry settings{"title", "1.0.0", "settings"};
    // The last case repeats one correct entry, so only the number of entries can be wrong; the
    // second has the right entry in a record that is not valid.
    for (const Case &c : {Case{"no entry", {}, true}, Case{"not valid", {settings}, false},
                          Case{"two entries", {settings, settings}, true}}) {
        SCOPED_TRACE(c.name);
        offer("", c.entries);
        // Must follow offer(), which marks each record it writes as valid.
        g_match_caps.valid = c.valid ? 1 : 0;
        std::string fp = "stale";
        EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(g_match_caps, fp, &error_));
        EXPECT_EQ(error_, missing);
        EXPECT_EQ(fp, "");
    }
    // The default of a-b is 3 already, so naming it changes nothing, and speed 4 makes the values
    // equal to the player's. The offered fingerprint is empty: this function computes one and does
    // not compare.
    offer("", {{"title", "1.0.0", "settings=a-b~3+speed~4"}});
    std::string fp;
    EXPECT_TRUE(mod_runtime_netplay_settings_fingerprint(g_match_caps, fp, &error_)) << error_;
    EXPECT_EQ(fp, kPlayerSettingsFp);
    // "q" is not among the choices of "mode". The text still holds the good fingerprint from the
    // call before, which has to go.
    offer("", {{"title", "1.0.0", "settings=mode~q"}});
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(g_match_caps, fp, &error_));
    EXPECT_EQ(fp, "") << "a refused option leaves no fingerprint";

    // A profile that declares no settings package gets the same answer even for a well-formed
    // single entry.
    static const ZIDOviNetplayProfile plain = testsupport::netplay_profile();
    testsupport::register_netplay_profile(&plain);
    offer("", {{"title", "1.0.0", "settings"}});
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(g_match_caps, fp, &error_));
    EXPECT_EQ(error_, missing);
    EXPECT_EQ(fp, "");
}

// Options that only change how the game looks (another feature of the settings package, or another
// package) are each player's own: they stay out of the settings fingerprint and the content
// identity. An option of the settings feature changes both. The fingerprints of the player's values
// with "speed" at 6, and of the offer "mode~y+speed~6", were worked out apart from the program
// (sha256sum of the settings text).
TEST_F(TitleNetplay, CosmeticOptionsStayOutOfTheFingerprintsAndSettingsOptionsChangeBoth)
{
    const std::string speed6_player = "f3a7d922164653d38fa214e7b68005371fd50c6e0fc9252da80e5b6070781b22";
    const std::string speed6_offer = "b8be7bee68fac37035171f3eb309c0a0a4148e1c7caf9bd7deb69526523937b8";
    // Builds an option table for any feature, where integer() writes only for "settings". The
    // default of 1 differs from the values 7 and 5 set later, so those are real changes.
    const auto cosmetic = [](const std::string &feature_id, const std::string &id) {
        return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
               "\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n\n";
    };
    const ZIDOviNetplayProfile profile = settings_profile();
    write_package("title", settings_manifest() + cosmetic("graphics", "tint"));
    write_package("other", manifest_head("other") + feature("o", true) + cosmetic("o", "glow"));
    initialize();
    RuntimeMods &s = state();
    ASSERT_TRUE(s.manager.set_feature_option("title", "settings", "speed", "4"));
    register_plugins({profile.id});
    testsupport::register_netplay_profile(&profile);

    // The identity of the player's own values, and the fingerprint of an offer, after one change.
    const auto identities = [&](const char *what) {
        // Two readings after each change: a commit without an offer gives the content identity of
        // the player's values, then the fingerprint of the offered token is computed on its own.
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        SCOPED_TRACE(what);
        std::string out;
        g_no_match_caps = true;
        EXPECT_TRUE(commit(out)) << error_;
        g_no_match_caps = false;
        offer("", {{"title", "1.0.0", what}});
        std::string fp;
        EXPECT_TRUE(mod_runtime_netplay_settings_fingerprint(g_match_caps, fp, &error_)) << error_;
        return std::make_pair(s.plan.fingerprint, fp);
    };
    const auto before = identities("settings=mode~y");
    EXPECT_EQ(before.first, settings_content_identity(profile, kPlayerSettingsFp));
    EXPECT_EQ(before.second, kOfferedSettingsFp);

    ASSERT_TRUE(s.manager.set_feature_option("title", "graphics", "tint", "7"));
    ASSERT_TRUE(s.manager.set_feature_option("other", "o", "glow", "5"));
    EXPECT_EQ(identities("settings=mode~y"), before) << "cosmetic options are not part of the session";

    ASSERT_TRUE(s.manager.set_feature_option("title", "settings", "speed", "6"));
    // The token has to name speed 6 itself. An offer starts from the defaults, so the player's new
    // value alone would leave the second fingerprint at its old value.
    const auto after = identities("settings=mode~y+speed~6");
    EXPECT_EQ(after.first, settings_content_identity(profile, speed6_player));
    EXPECT_EQ(after.second, speed6_offer);
    EXPECT_NE(after.first, before.first);
    EXPECT_NE(after.second, before.second);
}

// ---- A profile without settings or loading, and the renderer plug-in ----

TEST_F(TitleNetplay, AProfileWithoutSettingsOrLoadingTakesNoPackagePlan)
{
    static const ZIDOviNetplayProfile plain = [] {
        ZIDOviNetplayProfile p = testsupport::netplay_profile();
        p.id = "title.sim";
        p.version = "7-plain";
        return p;
    }();
    write_package("other", manifest_head("other") + feature("o", true));
    initialize();
    register_plugins({"title.sim"});
    testsupport::register_netplay_profile(&plain);
    // The package is installed and on, yet it is refused: without a settings or loading feature
    // the profile has nothing that an entry could stand for.
    offer(std::string(64, 'a'), {{"other", "1.0.0", ""}});
    expect_refused("Title netplay profile does not accept package mod plans");

    // A valid record with no entries is accepted, since it asks for no package.
    offer("", {});
    std::string out;
    ASSERT_TRUE(commit(out)) << error_;
    EXPECT_EQ(out, kClearedLine + profile_line("7-plain", "title.sim"));
    // With no settings to hash, the plan's fingerprint is the profile's version text itself.
    EXPECT_EQ(state().plan.fingerprint, "7-plain");
    // The package and feature are empty because no package brought the simulation plug-in in.
    EXPECT_EQ(plan_plugins(), std::vector<std::string>{"title.sim||"});
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
}

TEST_F(TitleNetplay, TheRendererPluginJoinsForAWideSessionOrItsOption)
{
    static const ZIDOviNetplayProfile profile = [] {
        ZIDOviNetplayProfile p = settings_profile();
        p.aspect_mask = 3;
        p.renderer_plugin = "title.gl";
        // The renderer is tied to the same "mode" option that the settings tests use, so switching
        // it to "y" is enough to ask for the plug-in.
        p.renderer_option = "mode";
        p.renderer_option_value = "y";
        return p;
    }();
    settings_setup(profile);
    const std::string refused = "Title netplay renderer plugin is not registered";
    struct Case {
        int aspect;
        const char *mode;
        bool registered;
        std::string error; // empty: committed
        std::vector<std::string> plugins;
    };
    // Aspect 0 with mode "x" needs no renderer; aspect 1 or mode "y" does. The cases without the
    // plug-in come first because a registered plug-in stays registered for the rest of the test.
    // When it joins, it stands after the simulation plug-in and belongs to no package.
    const std::vector<Case> cases = {
        {0, "x", false, "", {"title.sim|title|settings"}},
        {0, "y", false, refused, {}},
        {1, "x", false, refused, {}},
        {0, "y", true, "", {"title.sim|title|settings", "title.gl||"}},
        {1, "x", true, "", {"title.sim|title|settings", "title.gl||"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.aspect) + " " + c.mode);
        // Registered once, by the first case that wants it; the last case finds it in place.
        if (c.registered && !mod_plugin_registered("title.gl"))
            register_plugins({"title.gl"});
        ASSERT_EQ(psx_mod_netplay_set_aspect(c.aspect), 1);
        ASSERT_TRUE(state().manager.set_feature_option("title", "settings", "mode", c.mode));
        // Without an offer the player's "mode", set just above, is the one that decides.
        g_no_match_caps = true;
        if (!c.error.empty()) {
            expect_refused(c.error);
            continue;
        }
        std::string out;
        ASSERT_TRUE(commit(out)) << error_;
        EXPECT_EQ(plan_plugins(), c.plugins);
    }
}

// ---- The loading feature ----

// The package's "resident" feature switches the loading, resolving to the native "title.loader".
ZIDOviNetplayProfile loading_profile(const char *package)
{
    ZIDOviNetplayProfile p = testsupport::netplay_loading_profile(package, "resident");
    // The id names the simulation plug-in and loading_plugin the native loader. Both must be
    // registered, and each has its own refusal text.
    p.id = "title.sim";
    p.loading_plugin = "title.loader";
    return p;
}

// "load": "resident" brings the native loader, "extra" a plug-in of its own; "view": a feature the
// player has on; "many": a loading feature with a second plug-in; "data": one with a resource.
class TitleLoading : public TitleNetplay {
protected:
    void SetUp() override
    {
        TitleNetplay::SetUp();
        // Every plug-in the manifests below name is registered, so a refusal in these tests comes
        // from the plan and not from an unknown id, until one test removes the loader on purpose.
        register_plugins({"title.sim", "title.loader", "load.extra", "view.hud"});
        write_package("load", manifest_head("load") + feature("resident", true) + feature("extra", true) +
                                  plugin_table("resident", "title.loader") + plugin_table("extra", "load.extra"));
        write_package("view", manifest_head("view") + feature("hud", true) + plugin_table("hud", "view.hud"));
        write_package("many", manifest_head("many") + feature("resident", true) +
                                  plugin_table("resident", "title.loader") + plugin_table("resident", "view.hud"));
        const std::string bytes = "bytes";
        // The declared size of 5 and the hash are those of the text "bytes", written beside the
        // manifest as data.bin. The resource itself is therefore in order, and what gets refused
        // is its presence in a loading feature.
        write_package("data", manifest_head("data") + feature("resident", true) +
                                  plugin_table("resident", "title.loader") +
                                  "[[resource]]\nfeature = \"resident\"\nid = \"r\"\nlabel = \"R\"\n"
                                  "default = \"data.bin\"\nsize = 5\nsha256 = \"" +
                                  sha256_hex(std::vector<u8>(bytes.begin(), bytes.end())) + "\"\n");
        disc_test::write_text(root_ / "bundled" / "data" / "1.0.0" / "data.bin", bytes);
        initialize();
        // The profile is a member, so it lives as long as the test that has it registered.
        profile_ = loading_profile("load");
        testsupport::register_netplay_profile(&profile_);
    }
    // The catalog with every feature but load/resident off, resolved for the disc as it is.
    std::string loading_fingerprint(bool resident) const
    {
        const RuntimeMods &s = state();
        // Works on a copy, so the runtime's catalog stays as the player left it. Switching
        // features by hand gives an expected value that does not come from the selection function
        // under test.
        ModPackageManager copy = s.manager;
        for (const auto &[package, feature_id] : std::vector<std::pair<const char *, const char *>>{
                 {"load", "extra"}, {"view", "hud"}, {"many", "resident"}, {"data", "resident"}})
            EXPECT_TRUE(copy.set_feature_enabled(package, feature_id, false));
        EXPECT_TRUE(copy.set_feature_enabled("load", "resident", resident));
        // The disc is hashed from the file at each call, not taken from the runtime's stored hash.
        return copy.resolve(s.game_id, s.exe_sha256, sha256_hex(disc_test::read_bytes(disc_)), false).fingerprint;
    }

    ZIDOviNetplayProfile profile_{};
};

std::string loading_line(bool resident)
{
    return std::string("quillfern: title netplay loading = ") +
           (resident ? "resident assets" : "original disc loader") + "\n";
}

TEST_F(TitleLoading, TheSelectionKeepsOnlyTheLoadingFeature)
{
    const ModPackageManager selection = title_loading_selection(state().manager);
    EXPECT_TRUE(selection.feature_enabled("load", "resident"));
    for (const auto &[package, feature_id] : std::vector<std::pair<const char *, const char *>>{
             {"load", "extra"}, {"view", "hud"}, {"many", "resident"}, {"data", "resident"}})
        EXPECT_FALSE(selection.feature_enabled(package, feature_id)) << package << "/" << feature_id;
    EXPECT_TRUE(state().manager.feature_enabled("view", "hud")) << "a copy";
}

TEST_F(TitleLoading, WithoutAnOfferThePlayersChoiceRunsAndTheCatalogComesBackAfterwards)
{
    RuntimeMods &s = state();
    const auto player = s.manager.selections;
    const std::string expected = loading_fingerprint(true);
    // A full hash of 64 digits shows that the plan did resolve; otherwise the comparison below
    // could pass on two empty strings.
    ASSERT_EQ(expected.size(), 64u);
    g_no_match_caps = true;
    std::string out;
    ASSERT_TRUE(commit(out)) << error_;
    EXPECT_EQ(out, kClearedLine + loading_line(true) + profile_line("1", "title.sim"));
    // The session keeps the fingerprint of the resolved loading selection, which is the value a
    // host's offer is compared with.
    EXPECT_EQ(session_plan_fp(), expected);
    EXPECT_EQ(psx_mod_netplay_loading(), 1);
    EXPECT_EQ(s.disc_sha256, sha256_hex(disc_test::read_bytes(disc_)));
    // The plan that runs lists only the simulation plug-in. The loader is not in it, and the
    // choice shows through psx_mod_netplay_loading().
    EXPECT_EQ(plan_plugins(), std::vector<std::string>{"title.sim||"});
    EXPECT_FALSE(s.manager.feature_enabled("view", "hud")) << "the working catalog is the runtime's";
    // The player's own catalog is set aside here during the session, because the commit changes
    // the working one.
    ASSERT_TRUE(offline_manager_before_netplay());

    ::testing::internal::CaptureStdout();
    // Ending the session puts the saved catalog back and clears the session fingerprint, so the
    // player's other features are on again.
    mod_runtime_end_netplay();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.manager.selections, player);
    EXPECT_EQ(session_plan_fp(), "");
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

TEST_F(TitleLoading, TheHostsOfferSwitchesTheLoadingFeature)
{
    struct Case {
        std::vector<Entry> entries;
        bool resident;
    };
    // For a loading profile a valid record with no entries is a real offer: it switches the
    // feature off although the player has it on. A settings profile takes such a record as no
    // offer.
    for (const Case &c : {Case{{}, false}, Case{{{"load", "1.0.0", "resident"}}, true}}) {
        SCOPED_TRACE(c.resident);
        const std::string expected = loading_fingerprint(c.resident);
        offer(expected, c.entries);
        std::string out;
        ASSERT_TRUE(commit(out)) << error_;
        EXPECT_EQ(out, kClearedLine + loading_line(c.resident) + profile_line("1", "title.sim"));
        EXPECT_EQ(session_plan_fp(), expected);
        EXPECT_EQ(psx_mod_netplay_loading(), c.resident ? 1 : 0);
        ::testing::internal::CaptureStdout();
        // Ending the session after each round lets the next one start from the player's catalog
        // again.
        mod_runtime_end_netplay();
        ::testing::internal::GetCapturedStdout();
    }
}

TEST_F(TitleLoading, EveryOtherPlanIsRefused)
{
    const std::string unsupported = "Unsupported mod in the title netplay loading plan";
    const std::string native = "Title loading option must resolve to its native plugin";
    // The right fingerprint for the loader switched on, so the cases that use it can fail only
    // through their entries.
    const std::string on = loading_fingerprint(true);
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        std::string plan_fp;
        std::string error;
    };
    // The first four are refused for their shape: exactly one entry, of the profile's package,
    // naming its one feature. An empty feature list is refused too, since it would bring in
    // "extra". The last two have the right shape and fail in the catalog and at the fingerprint.
    const std::vector<Case> cases = {
        {"two entries", {{"load", "1.0.0", "resident"}, {"view", "1.0.0", ""}}, on, unsupported},
        {"two features", {{"load", "1.0.0", "resident,extra"}}, on, unsupported},
        {"every feature", {{"load", "1.0.0", ""}}, on, unsupported},
        {"another package", {{"view", "1.0.0", "resident"}}, on, unsupported},
        {"another version", {{"load", "2.0.0", "resident"}}, on, "package version is not installed"},
        {"another fingerprint", {{"load", "1.0.0", "resident"}}, std::string(64, 'b'),
         "Title loading option differs from the host's verified plan"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        offer(c.plan_fp, c.entries);
        expect_refused(c.error);
        // A refusal must leave neither a session fingerprint nor a catalog set aside, or the end
        // of a later session could restore the wrong one.
        EXPECT_EQ(session_plan_fp(), "");
        EXPECT_FALSE(offline_manager_before_netplay());
    }

    // A loading feature that brings another plug-in or a resource; a loader that is not registered.
    g_no_match_caps = true;
    for (const char *package : {"many", "data"}) {
        SCOPED_TRACE(package);
        static ZIDOviNetplayProfile other;
        // Assigned in each round, because the initialiser of a static runs only once and would
        // keep the first package.
        other = loading_profile(package);
        testsupport::register_netplay_profile(&other);
        expect_refused(native);
    }
    mod_clear_plugins_for_tests();
    // Everything except "title.loader" is registered again. Without "title.sim" the commit would
    // stop earlier, at the simulation plug-in.
    register_plugins({"title.sim", "load.extra", "view.hud"});
    testsupport::register_netplay_profile(&profile_);
    expect_refused(native);
}

TEST_F(TitleLoading, AnUnreadableDiscFailsTheCommitAndThePortableFingerprint)
{
    g_no_match_caps = true;
    std::string out;
    EXPECT_FALSE(commit(out, work_ / "missing.bin"));
    EXPECT_FALSE(error_.empty());
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);

    std::string ignored;
    // The failure is an empty fingerprint, yet the path asked for is recorded as the committed
    // one.
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(work_ / "missing.bin", &ignored), "");
    EXPECT_EQ(state().committed_disc_path, work_ / "missing.bin");
    // The stored path now matches the disc while the stored hash is wrong. Had the function relied
    // on that hash, the fingerprint would differ from the expected one.
    state().committed_disc_path = disc_;
    state().disc_sha256 = std::string(64, '9');
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(disc_, &ignored), loading_fingerprint(true))
        << "the loading selection, measured again";
    EXPECT_EQ(state().disc_sha256, sha256_hex(disc_test::read_bytes(disc_)));
}

// ---- The view commit ----

TEST_F(TitleNetplay, TheViewCommitIsTheTitlesWithAProfileElseTheOwnViewKeepingHostOnlyFeatures)
{
    register_plugins({"look.host", "title.sim"});
    // The plug-in is marked host_only, and that is what lets the feature stay on for this player's
    // own view.
    write_package("look", manifest_head("look") + feature("host", true) +
                              "[[plugin]]\nfeature = \"host\"\nid = \"look.host\"\nnetplay = \"host_only\"\n\n");
    initialize();
    error_ = "stale";
    ::testing::internal::CaptureStdout();
    // No profile is registered yet, so this goes the way of the player's own view, which still
    // prints the line about cleared mods first.
    EXPECT_TRUE(mod_runtime_commit_netplay_view(disc_, &error_));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(kClearedLine) + "quillfern: netplay keeps look/host for this player's own view only\n");
    EXPECT_TRUE(state().own_view_plan);

    static const ZIDOviNetplayProfile plain = [] {
        ZIDOviNetplayProfile p = testsupport::netplay_profile();
        p.id = "title.sim";
        return p;
    }();
    // From here on the same call commits the title's profile. It replaces the plan for the own
    // view, and "look.host" is no longer among the plug-ins.
    testsupport::register_netplay_profile(&plain);
    g_no_match_caps = true;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit_netplay_view(disc_, &error_)) << error_;
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, kClearedLine + profile_line("1", "title.sim"));
    EXPECT_FALSE(state().own_view_plan);
    EXPECT_EQ(plan_plugins(), std::vector<std::string>{"title.sim||"});
}

TEST_F(TitleNetplay, AnOfferOutOfItsBoundsIsRefused)
{
    const ZIDOviNetplayProfile profile = settings_profile();
    settings_setup(profile);
    offer(kOfferedSettingsFp, {{"title", "1.0.0", "settings=mode~y"}});
    // Fills the whole field and leaves no closing zero, so reading it as a string would run past
    // its end. The record has to be refused before that.
    std::memset(g_match_caps.mods[0].features, 'f', sizeof g_match_caps.mods[0].features);
    expect_refused("Netplay mod plan is malformed.");
    offer(kOfferedSettingsFp, {});
    // One more than the limit. The entries themselves are empty, so the count alone must be enough
    // for the refusal.
    g_match_caps.mod_count = PSX_LOBBY_MATCH_MODS + 1;
    expect_refused("Netplay mod plan is malformed.");
}

} // namespace
