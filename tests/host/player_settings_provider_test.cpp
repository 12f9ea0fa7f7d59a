// The launcher's mod table wrapped with the two player-settings features, over a fake mod table
// that lists three features and records what reaches it, against a settings.toml in a temporary
// folder.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/user_settings.h"
#include "host/launcher_handoff.h"
#include "host/player_settings_provider.h"
#include "host_test_util.h"
#include "launcher/player_setting_values.h"

namespace fs = std::filesystem;

namespace {

// Both settings features carry this package id, and the tests pass it to reach the settings side
// of the wrapped table. Another id, or a null one, is routed to the mods instead.
constexpr const char *kPackage = "psx.runtime.settings";
// These three texts are compared whole with what the error slot returns. The first goes with a
// refused feature, key or value, the second with a settings.toml that no longer parses as
// expected, the third with a write that failed.
constexpr const char *kInvalid = "That setting value is not valid.";
constexpr const char *kFileChanged = "Settings file changed and is invalid. Fix it before saving.";
constexpr const char *kNotSaved = "Could not save settings.toml.";

// The mods' side: three features, and a note of every call that reached it with its context.
struct FakeMods {
    // note() appends to both vectors together, so entry i of contexts belongs to entry i of calls.
    // Comparing calls as a whole checks the order and also that nothing extra arrived.
    std::vector<std::string> calls;
    std::vector<void *> contexts;
    // Seeing this text through the wrapped table means that the wrapper holds no error of its own
    // and asked the mods for theirs.
    std::string error = "mods failed";
};
// The fakes write here directly and never through the context they are given. A wrong context is
// therefore recorded and fails a comparison, instead of being followed as a bad pointer.
FakeMods g_fake;

void note(void *context, const std::string &call)
{
    g_fake.calls.push_back(call);
    g_fake.contexts.push_back(context);
}

// This and fake_feature_count leave no note, so a check that calls is empty says nothing about the
// two count slots.
int fake_package_count(void *) { return 7; }
// The pointer returned belongs to g_fake.error and lasts until that string changes or SetUp
// replaces g_fake. Asking for the error is itself noted, so a test that counts calls has to count
// its own error() calls too.
const char *fake_error(void *context)
{
    note(context, "error");
    return g_fake.error.c_str();
}
int fake_feature_count(void *) { return 3; }
// The index is noted before the range check, so a request outside 0 to 2 would be recorded as
// well. On success only the id is written; the rest of *out keeps what the caller had there.
int fake_feature_get(void *context, int index, TalvikLauncherCModFeature *out)
{
    note(context, "feature_get " + std::to_string(index));
    if (index < 0 || index >= 3) return 0;
    std::snprintf(out->id, sizeof out->id, "mod%d", index);
    return 1;
}
// It answers 1 for any index, so a loop that waits for 0 would never end on a mod's package;
// all_options() asks only for kPackage. A null package is spelled out because building a
// std::string from a null pointer is undefined.
int fake_option_get(void *context, const char *package, const char *, int index, TalvikLauncherCModOption *)
{
    note(context, std::string("option ") + (package ? package : "(null)") + " " + std::to_string(index));
    return 1;
}
int fake_choice_get(void *context, const char *package, const char *, const char *, int, TalvikLauncherCModChoice *)
{
    note(context, std::string("choice ") + (package ? package : "(null)"));
    return 1;
}
// Unlike the option, choice and set fakes, this one puts package straight into the string, so it
// must not be null here.
int fake_enable(void *context, const char *package, const char *, int on)
{
    note(context, std::string("enable ") + package + " " + std::to_string(on));
    return 1;
}
int fake_set_option(void *context, const char *package, const char *, const char *key, const char *value)
{
    note(context, std::string("set ") + (package ? package : "(null)") + " " + key + "=" + value);
    return 1;
}

// The braces zero the whole table first, so each slot not assigned below is null.
// EveryOtherSlotIsTheMods relies on that for commit and diagnostic_count, and uses
// hide_hidden_features as a plain value that must be copied.
TalvikLauncherCModProvider fake_table()
{
    TalvikLauncherCModProvider t{};
    t.context = &g_fake;
    t.package_count = fake_package_count;
    t.error = fake_error;
    t.feature_count = fake_feature_count;
    t.feature_get = fake_feature_get;
    t.feature_option_get = fake_option_get;
    t.feature_choice_get = fake_choice_get;
    t.feature_enable = fake_enable;
    t.feature_set_option = fake_set_option;
    t.hide_hidden_features = 1;
    return t;
}

class PlayerSettingsProvider : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake, the value map and the settings path are globals that outlive a test, so they
        // are put in a known state before the table is wrapped. The last check makes sure a
        // wrapper came back; with the bare fake table the tests would only exercise the fake.
        g_fake = FakeMods{};
        mods_ = fake_table();
        s_player_setting_values.clear();
        s_player_settings_path = settings_path();
        table_ = player_settings_wrap(&mods_);
        ASSERT_NE(table_, &mods_);
    }
    // The path points into this test's own temporary folder, so it must not stay set for whatever
    // test runs next in the same program.
    void TearDown() override
    {
        s_player_setting_values.clear();
        s_player_settings_path.clear();
    }

    fs::path settings_path() const { return dir_ / "settings.toml"; }
    std::string file() const { return host_test::read_file(settings_path()); }

    // Returns 1 when the change was saved and 0 when it was refused, with the reason then readable
    // through error().
    int set(const char *feature, const char *key, const char *value)
    {
        return table_->feature_set_option(table_->context, kPackage, feature, key, value);
    }
    std::string error() const { return table_->error(table_->context); }

    // Every option of both features by its key.
    std::map<std::string, TalvikLauncherCModOption> all_options()
    {
        // Walks each feature from index 0 until the table answers 0. Listing has a side effect: an
        // id with no entry in s_player_setting_values gets an empty one, which OptionRecords
        // checks.
        std::map<std::string, TalvikLauncherCModOption> options;
        for (const char *feature : {"general", "display"}) {
            TalvikLauncherCModOption o{};
            for (int i = 0; table_->feature_option_get(table_->context, kPackage, feature, i, &o); ++i) {
                EXPECT_TRUE(options.emplace(o.key, o).second) << o.key << " listed twice";
                // Clearing the record before the next call keeps a field the wrapper forgot to
                // write from passing with the previous option's contents.
                o = {};
            }
        }
        return options;
    }

    host_test::TempDir dir_;
    TalvikLauncherCModProvider mods_{};
    const TalvikLauncherCModProvider *table_ = nullptr;
};

TEST_F(PlayerSettingsProvider, TwoFeaturesFollowTheMods)
{
    // The fake lists 3 features and the wrapper adds 2. Indexes 0 to 2 therefore go to the mods, 3
    // and 4 are the settings features, and 5 is past the end.
    EXPECT_EQ(table_->feature_count(table_->context), 5);
    TalvikLauncherCModFeature f{};
    ASSERT_EQ(table_->feature_get(table_->context, 2, &f), 1);
    EXPECT_STREQ(f.id, "mod2");

    const struct {
        int index;
        const char *id, *name, *group;
        // The two counts add up to 11 + 25 = 36, the number of distinct keys the next test finds
        // when it lists them.
        u32 options;
    } ours[] = {{3, "general", "Startup and input preferences", "General", 11},
                {4, "display", "Advanced graphics", "Display", 25}};
    for (const auto &c : ours) {
        // The record starts filled with a non-zero pattern and is later compared byte by byte with
        // a zeroed one. A field left unwritten, or text after a string's terminator, would still
        // show 0x5A and fail.
        std::memset(&f, 0x5A, sizeof f);
        ASSERT_EQ(table_->feature_get(table_->context, c.index, &f), 1) << c.id;
        TalvikLauncherCModFeature want{};
        std::snprintf(want.id, sizeof want.id, "%s", c.id);
        std::snprintf(want.package_id, sizeof want.package_id, "%s", kPackage);
        std::snprintf(want.name, sizeof want.name, "%s", c.name);
        std::snprintf(want.group, sizeof want.group, "%s", c.group);
        std::snprintf(want.diagnostic, sizeof want.diagnostic, "%s",
                      "Saved immediately. Applies on the next game launch; command-line and environment overrides "
                      "still win.");
        want.enabled = 1;
        want.option_count = c.options;
        EXPECT_EQ(std::memcmp(&f, &want, sizeof f), 0) << c.id << ": every other field zero";
    }
    EXPECT_EQ(table_->feature_get(table_->context, 5, &f), 0);
    EXPECT_EQ(table_->feature_get(table_->context, 3, nullptr), 0);
}

TEST_F(PlayerSettingsProvider, OptionsCountTheirGroupInRegistryOrder)
{
    TalvikLauncherCModOption o{};
    // Indexes count inside one feature: "general" has 11 options, so 10 is its last and 11 gets 0,
    // while index 0 means a different key in each feature. Asking for 10 before 0 also shows that
    // a lookup does not depend on the one before it.
    ASSERT_EQ(table_->feature_option_get(table_->context, kPackage, "general", 10, &o), 1);
    EXPECT_STREQ(o.key, "controller.select_shortcuts");
    EXPECT_EQ(table_->feature_option_get(table_->context, kPackage, "general", 11, &o), 0);
    ASSERT_EQ(table_->feature_option_get(table_->context, kPackage, "display", 0, &o), 1);
    EXPECT_STREQ(o.key, "video.fov_scale");
    ASSERT_EQ(table_->feature_option_get(table_->context, kPackage, "general", 0, &o), 1);
    EXPECT_STREQ(o.key, "video.fast_boot");
    EXPECT_EQ(table_->feature_option_get(table_->context, kPackage, "display", 25, &o), 0);
    EXPECT_EQ(table_->feature_option_get(table_->context, kPackage, "display", -1, &o), 0);
    // An unknown or null feature under kPackage is answered with 0 by the wrapper itself; the
    // empty call list at the end shows it is not handed on to the mods.
    EXPECT_EQ(table_->feature_option_get(table_->context, kPackage, "other", 0, &o), 0);
    EXPECT_EQ(table_->feature_option_get(table_->context, kPackage, nullptr, 0, &o), 0);
    EXPECT_EQ(table_->feature_option_get(table_->context, kPackage, "general", 0, nullptr), 0);
    EXPECT_EQ(all_options().size(), 36u);
    EXPECT_TRUE(g_fake.calls.empty()) << "none of this reached the mods";
}

TEST_F(PlayerSettingsProvider, OptionRecords)
{
    // This is the only value present before listing, so "video.bloom" is the one row below with a
    // non-empty value.
    s_player_setting_values["video.bloom"] = "1.5";
    // In these rows type 0 goes with on/off options, 1 with a word list and its choice count, 2
    // with whole numbers that carry min, max and step, and 3 with free text. Bloom is free text
    // although its label gives a range, so its record has no limits; they are applied when a value
    // is set.
    const struct {
        const char *key, *label, *group, *tail;
        s32 type, choices;
        s64 min, max, step;
        const char *value;
    } cases[] = {
        {"video.fast_boot", "Skip BIOS boot animation", "General",
         " Skips the boot animation only; kernel initialization and executable loading still run.", 0, 0, 0, 0, 0, ""},
        {"video.bios_hle", "Use BIOS kernel HLE", "General",
         " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.", 0, 0,
         0, 0, 0, ""},
        {"memcard.dir", "Default memory-card folder", "General", " Explicit per-card paths still take precedence.", 3,
         0, 0, 0, 0, ""},
        {"video.dynamic_resolution_min", "Automatic-resolution floor", "Display",
         " Use native,720p,1080p,4k,display,1x-32x or a fixed height.", 3, 0, 0, 0, 0, ""},
        {"video.dithering", "Dithering", "Display", "", 1, 3, 0, 0, 0, ""},
        {"video.texture_lod", "Texture mipmaps", "Display", "", 1, 2, 0, 0, 0, ""},
        {"video.anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", "", 2, 0, 1, 16, 1, ""},
        {"audio.buffer_ms", "Audio buffer (milliseconds)", "General", "", 2, 0, 30, 500, 1, ""},
        {"video.bloom", "Bloom strength (0-2)", "Display", "", 3, 0, 0, 0, 0, "1.5"},
        {"video.fov_scale", "Projection scale (0-8)", "Display", "", 3, 0, 0, 0, 0, ""},
        {"video.post_shader", "Post-effect chain (.pfx)", "Display", "", 3, 0, 0, 0, 0, ""},
        {"controller.mouse_capture", "Capture PS1 Mouse pointer", "General", "", 0, 0, 0, 0, 0, ""},
    };
    const auto options = all_options();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const TalvikLauncherCModOption &o = options.at(c.key);
        EXPECT_STREQ(o.label, c.label);
        EXPECT_STREQ(o.group, c.group);
        EXPECT_STREQ(o.value, c.value);
        const std::string id(c.key);
        // The id splits at its first dot: "video.fast_boot" gives section "video" and key
        // "fast_boot", so the text must begin "Saved to [video] fast_boot". The whole description
        // is compared, so one cut short to fit its array would fail.
        const std::string section = id.substr(0, id.find('.')), key = id.substr(id.find('.') + 1);
        EXPECT_EQ(o.description, "Saved to [" + section + "] " + key +
                                     ". Applies next launch. Explicit command-line/environment overrides win." +
                                     c.tail);
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.choice_count, c.choices);
        EXPECT_EQ(o.min, c.min);
        EXPECT_EQ(o.max, c.max);
        EXPECT_EQ(o.step, c.step);
        EXPECT_STREQ(o.default_value, "");
        EXPECT_EQ(o.disabled, 0u);
    }
    // One entry existed before all_options() ran and there are 36 options, so listing added the
    // other 35 as empty strings and left the bloom value alone.
    EXPECT_EQ(s_player_setting_values.size(), 36u) << "an id without a value gets an empty one";
    EXPECT_EQ(s_player_setting_values.at("video.fast_boot"), "");
}

TEST_F(PlayerSettingsProvider, ChoicesAreTheWordsOfTheList)
{
    TalvikLauncherCModChoice c{};
    // "video.dithering" has three words, so 2 is the last valid index and 3 is refused further
    // down. The key alone finds the list, which is why a null feature works here.
    ASSERT_EQ(table_->feature_choice_get(table_->context, kPackage, nullptr, "video.dithering", 2, &c), 1)
        << "the feature is not consulted";
    EXPECT_STREQ(c.value, "fine");
    EXPECT_STREQ(c.label, "fine");
    ASSERT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", "video.dithering", 0, &c), 1);
    EXPECT_STREQ(c.value, "off");
    ASSERT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", "video.frame_generation_method", 1, &c),
              1);
    EXPECT_STREQ(c.label, "reprojection");
    EXPECT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", "video.dithering", 3, &c), 0);
    EXPECT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", "video.dithering", -1, &c), 0);
    // Bloom is a known key but free text, so it has no word at index 0 either.
    EXPECT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", "video.bloom", 0, &c), 0);
    EXPECT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", "video.nothing", 0, &c), 0);
    EXPECT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", nullptr, 0, &c), 0);
    EXPECT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", "video.dithering", 0, nullptr), 0);
    EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(PlayerSettingsProvider, FeaturesAreAlwaysOn)
{
    host_test::write_file(settings_path(), "[video]\nbloom = 1.0\n");
    const std::string before = file();
    for (const char *feature : {"general", "display"}) {
        // Switching off answers 0 and switching on answers 1, and neither leaves a trace: the file
        // keeps its bytes, the value map gains no entry and the mods are not told.
        EXPECT_EQ(table_->feature_enable(table_->context, kPackage, feature, 0), 0) << feature;
        EXPECT_EQ(table_->feature_enable(table_->context, kPackage, feature, 1), 1) << feature;
    }
    EXPECT_EQ(file(), before);
    EXPECT_TRUE(s_player_setting_values.empty());
    EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(PlayerSettingsProvider, OtherPackagesReachTheModsWithTheirContext)
{
    void *context = table_->context;
    TalvikLauncherCModOption o{};
    TalvikLauncherCModChoice c{};
    table_->feature_option_get(context, "some.mod", "f", 4, &o);
    table_->feature_option_get(context, nullptr, "f", 1, &o);
    table_->feature_choice_get(context, "some.mod", "f", "k", 0, &c);
    table_->feature_enable(context, "some.mod", "f", 0);
    // The feature and key are ones the settings side knows, but the package is not kPackage. The
    // package alone decides the route, so this must reach the mods and write no settings.toml.
    EXPECT_EQ(table_->feature_set_option(context, "some.mod", "general", "video.bloom", "1"), 1);
    TalvikLauncherCModFeature f{};
    table_->feature_get(context, 0, &f);
    EXPECT_EQ(error(), "mods failed");
    EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"option some.mod 4", "option (null) 1", "choice some.mod",
                                                       "enable some.mod 0", "set some.mod video.bloom=1",
                                                       "feature_get 0", "error"}));
    // The caller passes the context found in the wrapped table, and each fake must still receive
    // the mods' own context.
    for (void *seen : g_fake.contexts) EXPECT_EQ(seen, &g_fake);
    EXPECT_FALSE(fs::exists(settings_path())) << "a mod's change writes no settings";
}

TEST_F(PlayerSettingsProvider, EveryOtherSlotIsTheMods)
{
    TalvikLauncherCModProvider want = mods_;
    TalvikLauncherCModProvider got = *table_;
    EXPECT_EQ(got.context, mods_.context);
    EXPECT_EQ(got.package_count, mods_.package_count);
    EXPECT_EQ(got.hide_hidden_features, 1u);
    EXPECT_EQ(got.commit, nullptr) << "null slots stay null";
    EXPECT_EQ(got.diagnostic_count, nullptr);
    // These are the seven slots the wrapper may replace. They are nulled in both copies so that
    // the byte comparison afterwards covers everything that must be carried over unchanged.
    for (TalvikLauncherCModProvider *t : {&want, &got}) {
        t->error = nullptr;
        t->feature_count = nullptr;
        t->feature_get = nullptr;
        t->feature_option_get = nullptr;
        t->feature_choice_get = nullptr;
        t->feature_enable = nullptr;
        t->feature_set_option = nullptr;
    }
    EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0);

    // A mod table without a choice or error slot: player choices still work, other packages get 0.
    mods_.feature_choice_get = nullptr;
    mods_.error = nullptr;
    // The mods' table has changed, so it is wrapped again before the checks. A missing slot has to
    // be handled by the wrapper: the choice call answers 0 instead of jumping through a null
    // pointer, and error() gets an empty string, since it builds a std::string from the result.
    table_ = player_settings_wrap(&mods_);
    TalvikLauncherCModChoice c{};
    EXPECT_EQ(table_->feature_choice_get(table_->context, "some.mod", "f", "k", 0, &c), 0);
    EXPECT_EQ(table_->feature_choice_get(table_->context, kPackage, "display", "video.pgxp_seam", 2, &c), 1);
    EXPECT_STREQ(c.value, "wide");
    EXPECT_EQ(error(), "");
}

TEST_F(PlayerSettingsProvider, WrapsOnlyATableThatListsAndChangesFeatures)
{
    EXPECT_EQ(player_settings_wrap(nullptr), nullptr);
    // Without any one of these five slots the caller gets its own table back, unwrapped. The
    // choice and error slots are absent from the list because the test above wraps a table that
    // lacks both.
    const struct {
        const char *slot;
        void (*drop)(TalvikLauncherCModProvider &);
    } cases[] = {
        {"feature_count", [](TalvikLauncherCModProvider &t) { t.feature_count = nullptr; }},
        {"feature_get", [](TalvikLauncherCModProvider &t) { t.feature_get = nullptr; }},
        {"feature_option_get", [](TalvikLauncherCModProvider &t) { t.feature_option_get = nullptr; }},
        {"feature_enable", [](TalvikLauncherCModProvider &t) { t.feature_enable = nullptr; }},
        {"feature_set_option", [](TalvikLauncherCModProvider &t) { t.feature_set_option = nullptr; }},
    };
    for (const auto &c : cases) {
        // Each case starts from a complete table, so exactly one slot is missing at a time.
        TalvikLauncherCModProvider t = fake_table();
        c.drop(t);
        EXPECT_EQ(player_settings_wrap(&t), &t) << "without " << c.slot;
    }
}

TEST_F(PlayerSettingsProvider, ChangeIsSavedAtOnceAndKept)
{
    // The comment line and the renderer are there to show that a save changes one key and keeps
    // the rest of the file.
    host_test::write_file(settings_path(), "# mine\n[video]\nbloom = 0.5\nrenderer = \"opengl\"\n");
    ASSERT_EQ(set("display", "video.bloom", "1.25"), 1) << error();
    EXPECT_EQ(s_player_setting_values.at("video.bloom"), "1.25");
    // The file is read back straight after the change, with no separate save step, which proves
    // that set() itself wrote it.
    const QuillfernV4::UserSettings saved = QuillfernV4::load_user_settings(settings_path());
    EXPECT_EQ(saved.extra_player_settings.at("video.bloom"), "1.25");
    EXPECT_TRUE(saved.has_renderer) << "the rest of the file stays";
    EXPECT_NE(file().find("# mine"), std::string::npos);
    EXPECT_EQ(error(), "mods failed") << "no error of ours after a success";

    // These three come back in typed fields of UserSettings, whereas bloom stays as text in
    // extra_player_settings. Saving them one after another must not lose the bloom value written
    // earlier.
    ASSERT_EQ(set("general", "video.fast_boot", "true"), 1) << error();
    ASSERT_EQ(set("display", "video.fov_scale", "0.5"), 1) << error();
    ASSERT_EQ(set("general", "memcard.dir", (dir_ / "cards").c_str()), 1) << error();
    const QuillfernV4::UserSettings typed = QuillfernV4::load_user_settings(settings_path());
    EXPECT_TRUE(typed.has_fast_boot && typed.fast_boot);
    EXPECT_TRUE(typed.has_fov_scale);
    EXPECT_EQ(typed.fov_scale, 0.5);
    EXPECT_EQ(typed.memcard_dir, "cards") << "kept relative to the file's folder";
    EXPECT_EQ(typed.extra_player_settings.at("video.bloom"), "1.25");
    // Text streamed after an assertion is evaluated only when it fails, so the error() calls in
    // the messages do not run. The one note left is from the explicit check after the first
    // change.
    EXPECT_TRUE(g_fake.calls.size() == 1 && g_fake.calls[0] == "error") << "no change reached the mods";
}

TEST_F(PlayerSettingsProvider, RefusedChangesLeaveFileAndValues)
{
    host_test::write_file(settings_path(), "[video]\nbloom = 0.5\n");
    s_player_setting_values["video.bloom"] = "0.5";
    const std::string before = file();
    // The value rows each break a different rule: 3 is above bloom's limit of 2, "TRUE" is not the
    // lower-case word an on/off option takes, and the shader chain contains a line break. The null
    // rows must be refused without being read.
    const struct {
        const char *feature, *key, *value;
    } cases[] = {
        {"general", "video.bloom", "1"},        // a "display" option through "general"
        {"display", "video.fast_boot", "true"}, // and the other way round
        {"other", "video.bloom", "1"},          {nullptr, "video.bloom", "1"},
        {"display", "video.unknown", "1"},      {"display", nullptr, "1"},
        {"display", "video.bloom", nullptr},    {"display", "video.bloom", "3"},
        {"general", "video.fast_boot", "TRUE"}, {"display", "video.post_shader", "a\nb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.feature ? c.feature : "(null)") + " " + (c.key ? c.key : "(null)"));
        EXPECT_EQ(set(c.feature, c.key, c.value), 0);
        EXPECT_EQ(error(), kInvalid);
        EXPECT_EQ(file(), before);
    }
    // The whole map is compared, so a refused key must not leave even an empty entry behind.
    EXPECT_EQ(s_player_setting_values, (std::map<std::string, std::string>{{"video.bloom", "0.5"}}));
    ASSERT_EQ(set("display", "video.bloom", "1"), 1);
    EXPECT_EQ(error(), "mods failed") << "a success clears the last error";
}

TEST_F(PlayerSettingsProvider, FileBrokenSinceTheLauncherOpenedIsNotOverwritten)
{
    s_player_setting_values["video.bloom"] = "0.5";
    // The first text is a TOML syntax error; the second is valid TOML in which video is a number
    // and not a table. The value being set is fine in both rounds, so the message has to blame the
    // file and not the value.
    for (const std::string broken : {"[video\nbloom = 0.5\n", "video = 3\n"}) {
        SCOPED_TRACE(broken);
        host_test::write_file(settings_path(), broken);
        EXPECT_EQ(set("display", "video.bloom", "1"), 0);
        EXPECT_EQ(error(), kFileChanged);
        EXPECT_EQ(file(), broken) << "bytes unchanged";
        EXPECT_EQ(s_player_setting_values.at("video.bloom"), "0.5");
    }
}

TEST_F(PlayerSettingsProvider, WriteFailureKeepsTheValues)
{
    host_test::write_file(settings_path(), "[video]\npost_shader = \"a.pfx\"\n");
    s_player_setting_values["video.post_shader"] = "a.pfx";
    const std::string before = file();
    // A lone 0xFF byte is not valid UTF-8, which TOML requires. The value is not refused as
    // invalid; it fails at the save, so the message is the one for a failed write.
    EXPECT_EQ(set("display", "video.post_shader", "\xff.pfx"), 0) << "a value the file cannot hold";
    EXPECT_EQ(error(), kNotSaved);
    EXPECT_EQ(file(), before);

    host_test::write_file(dir_ / "plain", "");
    // The settings path now has a regular file where its parent folder should be, so nothing can
    // be created there. After both failures the map must still hold the first value.
    s_player_settings_path = dir_ / "plain" / "settings.toml";
    EXPECT_EQ(set("display", "video.post_shader", "b.pfx"), 0) << "a folder that is a file";
    EXPECT_EQ(error(), kNotSaved);
    EXPECT_EQ(s_player_setting_values, (std::map<std::string, std::string>{{"video.post_shader", "a.pfx"}}));
}

TEST_F(PlayerSettingsProvider, MergeBeforeTheLaunchersSaveKeepsTheChange)
{
    host_test::write_file(settings_path(), "[video]\nbloom = 0.5\n");
    // This copy is read before the change, so it still holds 0.5 when the provider writes 1.75.
    // Saving it without the merge would carry the older value back into the file.
    QuillfernV4::UserSettings launchers = QuillfernV4::load_user_settings(settings_path());
    ASSERT_EQ(set("display", "video.bloom", "1.75"), 1) << error();
    ASSERT_EQ(launchers.extra_player_settings.at("video.bloom"), "0.5") << "the launcher's copy is older";
    player_settings_merge(s_player_settings_path, launchers);
    EXPECT_EQ(launchers.extra_player_settings.at("video.bloom"), "1.75");
    ASSERT_TRUE(QuillfernV4::save_user_settings(settings_path(), launchers));
    EXPECT_EQ(QuillfernV4::load_user_settings(settings_path()).extra_player_settings.at("video.bloom"), "1.75");
}

TEST_F(PlayerSettingsProvider, WrappingAgainClearsTheError)
{
    // 9 is above bloom's limit, so the refusal leaves an error of the wrapper's own. It stays
    // until a change succeeds or, as here, the table is wrapped again.
    EXPECT_EQ(set("display", "video.bloom", "9"), 0);
    EXPECT_EQ(error(), kInvalid);
    table_ = player_settings_wrap(&mods_);
    EXPECT_EQ(error(), "mods failed");
}

} // namespace
