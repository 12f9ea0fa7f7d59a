// settings.toml writer: exact text, the lossy cases and read-write-read round trips.
#include <locale>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "config/project_paths.h"
#include "config/user_settings.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;
using config_test::read_file;
using config_test::scratch_dir;
using config_test::scratch_dir_path;
using config_test::write_file;

namespace {

// Checks the settings writer from three sides: the text it renders, what a load gives back after a
// save, and what a save does to a file that is already there. Fresh text comes from text_of, which
// asks for the text without saving, and is compared with kHead plus the expected lines. rewritten
// passes a record through a real save and load, while saved_over starts from a player's file, so
// the save has existing lines to keep. The install root and the global locale belong to the whole
// process, so tests that set them put them back before they end.
const std::string kHead = "# quillfern user settings - written by the launcher. Safe to hand-edit.\n"
                          "# Overrides the bundled game.toml; the command line overrides this file.\n"
                          "\n"
                          "settings_format = 2\n"
                          "\n"
                          "[video]\n";

// No test here saves to this path. Its folder matters all the same, because the writer makes paths
// relative to it: /i/cfg/bios/scph1001.bin comes out as bios/scph1001.bin.
const fs::path kSettingsPath = "/i/cfg/settings.toml";

std::string text_of(const UserSettings &s)
{
    return user_settings_text(kSettingsPath, s);
}

// The record after writing it and reading the file back.
UserSettings rewritten(const UserSettings &s)
{
    const fs::path path = scratch_dir() / "settings.toml";
    // EXPECT rather than ASSERT, because a fatal gtest assertion can be used only in a function
    // that returns void.
    EXPECT_TRUE(save_user_settings(path, s));
    return load_user_settings(path);
}

TEST(UserSettingsWrite, EmptyRecordWritesTheHeadOnly)
{
    EXPECT_EQ(text_of(UserSettings{}), kHead);
    // Neither "deep" nor "er" is created by the test, so the save has to make the missing parent
    // folders itself.
    const fs::path path = scratch_dir() / "deep" / "er" / "settings.toml";
    ASSERT_TRUE(save_user_settings(path, UserSettings{}));
    EXPECT_EQ(read_file(path), kHead);
}

// The has_ flags decide which lines appear. Where a flag is set without a value, the line shows
// the record's default, as with window_width 1280, fov_scale 1 and aspect_ratio "4:3".
TEST(UserSettingsWrite, VideoLinesAreAligned)
{
    UserSettings s;
    s.has_renderer = true;
    // A renderer code of 5 is written as "software", the same word that code 0 gives in the edit
    // tests below.
    s.renderer = 5;
    s.has_window_width = true;
    s.has_fov_scale = true;
    // turbo_loads is set on purpose although the expected text has no line for it: the writer
    // leaves this setting out, and LossyCases shows that it is gone after a reload.
    s.has_turbo_loads = true;
    s.turbo_loads = true;
    s.has_fullscreen = true;
    s.has_render_thread = true;
    s.has_vsync = true;
    s.vsync = -5;
    s.has_frame_interpolation_fps = true;
    s.frame_interpolation_fps = 1000;
    s.has_aspect_ratio = true;
    // Short keys are padded to 17 characters so that their equals signs line up. render_thread is
    // written without padding, and frame_interpolation_fps is longer than the column, so both have
    // a single space.
    EXPECT_EQ(text_of(s), kHead + "renderer          = \"software\"\n"
                                  "window_width      = 1280\n"
                                  "fov_scale         = 1\n"
                                  "fullscreen        = 0\n"
                                  "render_thread = false\n"
                                  "vsync             = \"adaptive\"\n"
                                  "frame_interpolation_fps = 1000\n"
                                  "aspect_ratio      = \"4:3\"\n");
}

TEST(UserSettingsWrite, WordMappings)
{
    UserSettings s;
    s.has_vsync = true;
    // Both negative codes give "adaptive", and 7, which has no word of its own here, gives "on".
    // The flag stays set between rounds, so only the code changes.
    for (const auto &[code, word] : std::initializer_list<std::pair<s32, const char *>>{
             {-1, "adaptive"}, {-5, "adaptive"}, {0, "immediate"}, {2, "vrr"}, {7, "on"}}) {
        s.vsync = code;
        EXPECT_EQ(text_of(s), kHead + "vsync             = \"" + word + "\"\n");
    }
    UserSettings pads;
    // Pads are counted from 0 in the record and from 1 in the file, so index 0 becomes p1_mode.
    // The [controller] keys are padded to 9 characters, not 17 as in [video].
    pads.has_pad_mode[0] = true;
    pads.pad_mode[0] = 0;
    EXPECT_EQ(text_of(pads), kHead + "\n[controller]\np1_mode   = \"analog\"\n");
}

TEST(UserSettingsWrite, FastForwardSpeedIsMadeSafe)
{
    struct Case {
        double speed;
        const char *text;
    };
    // 9.0 is cut to the upper bound 5 and 0.5 is raised to the lower bound 1, while 2.46 is
    // rounded to 2.5. NaN needs a case of its own because every ordered comparison with it is
    // false, so plain bounds checks can let it through; it is written as 4.
    const Case cases[] = {{9.0, "5"}, {std::numeric_limits<double>::quiet_NaN(), "4"}, {2.46, "2.5"}, {0.5, "1"}};
    for (const Case &c : cases) {
        UserSettings s;
        s.has_fast_forward_speed = true;
        s.fast_forward_speed = c.speed;
        EXPECT_EQ(text_of(s), kHead + "\n[hotkeys]\nfast_forward_speed = " + c.text + "\n");
    }
}

TEST(UserSettingsWrite, MouseSensitivityHasThreeDecimals)
{
    UserSettings s;
    s.has_mouse_sensitivity = true;
    // The trailing zero is kept here, giving 0.050, whereas fov_scale drops its zeros and writes a
    // plain 1.
    s.mouse_sensitivity = 0.05;
    EXPECT_EQ(text_of(s), kHead + "\n[controller]\nmouse_sensitivity = 0.050\n");
}

// A global locale that writes "1,25" and groups thousands must not reach the file.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds one character of value 3, a group size that repeats. A stream using this
    // locale would print 2098151 as 2.098.151, which is not a TOML integer.
    std::string do_grouping() const override { return "\3"; }
};

TEST(UserSettingsWrite, NumbersIgnoreTheLocale)
{
    // The new locale owns the facet and deletes it, so the bare new does not leak. Streams pick up
    // the global locale when they are constructed, which is why it has to be in place before
    // text_of runs.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    UserSettings s;
    s.has_fov_scale = true;
    s.fov_scale = 1.25;
    s.has_mouse_sensitivity = true;
    s.mouse_sensitivity = 1.5;
    s.has_rewind_pad = true;
    s.rewind_pad = 2098151;
    s.extra_player_settings["audio.buffer_ms"] = "120";
    const std::string text = text_of(s);
    // Restored before the checks, so that neither their messages nor later tests run with comma
    // numbers.
    std::locale::global(previous);
    EXPECT_NE(text.find("fov_scale         = 1.25\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mouse_sensitivity = 1.500\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rewind_pad = 2098151\n"), std::string::npos) << text;
}

TEST(UserSettingsWrite, TextIsEscapedAndReadsBack)
{
    UserSettings s;
    s.has_player_name = true;
    // The literal is split after \x01 because a hex escape takes as many hex digits as follow:
    // \x01e would be the single character 0x1E.
    s.player_name = "a\"b\\c\td\x01"
                    "e\x7f";
    s.has_lobby_url = true;
    s.lobby_url = "";
    EXPECT_EQ(text_of(s), kHead + "\n[netplay]\nplayer_name = \"a\\\"b\\\\c\td\\u0001e\\u007F\"\n");
    EXPECT_EQ(rewritten(s).player_name, s.player_name);

    // With the empty name as the sole setting, the [netplay] header is left out too, so the text
    // is the bare head.
    UserSettings empty_name;
    empty_name.has_player_name = true;
    EXPECT_EQ(text_of(empty_name), kHead);
}

TEST(UserSettingsWrite, DeadzoneLineFollowsPlayerOne)
{
    UserSettings only_p1;
    only_p1.has_pad_deadzone[0] = true;
    only_p1.pad_deadzone[0] = 100;
    // Player one's value is repeated in the shared deadzone line.
    EXPECT_EQ(text_of(only_p1), kHead + "\n[controller]\np1_deadzone = 100\ndeadzone  = 100\n");
    const UserSettings back = rewritten(only_p1);
    // On loading, the shared line fills the pads that have no line of their own, so a record with
    // one pad set comes back with five pads at 100 and has_deadzone_all turned on.
    EXPECT_EQ(back.pad_deadzone, (std::array<s32, 5>{100, 100, 100, 100, 100}));
    EXPECT_TRUE(back.has_deadzone_all);

    UserSettings shared;
    shared.has_deadzone_all = true;
    shared.deadzone_all = 3000;
    EXPECT_EQ(text_of(shared), kHead + "\n[controller]\ndeadzone  = 3000\n");
}

// Registered settings are held as text under "table.key". The writer quotes by the kind of
// setting, so "fine" gets quotes while 120 and false stay bare.
TEST(UserSettingsWrite, RegisteredSettings)
{
    UserSettings s;
    // The digits must come through as stored. Printing the parsed double in its shortest form
    // would give 0.1.
    s.extra_player_settings["video.bloom"] = "0.10000000000000001";
    s.extra_player_settings["video.dithering"] = "fine";
    // "maybe" is not accepted for this setting, so its line is dropped, yet the [runtime] header
    // still appears in the expected text.
    s.extra_player_settings["runtime.bios_hle_keep_intro"] = "maybe";
    s.extra_player_settings["audio.buffer_ms"] = "120";
    s.extra_player_settings["controller.select_shortcuts"] = "false";
    // An id that is not registered leaves no trace in the file, neither a line nor a message in
    // the text.
    s.extra_player_settings["video.not_registered"] = "1";
    EXPECT_EQ(text_of(s), kHead + "bloom = 0.10000000000000001\n"
                                  "dithering = \"fine\"\n"
                                  "\n[runtime]\n"
                                  "\n[audio]\n"
                                  "buffer_ms = 120\n"
                                  "\n[controller]\n"
                                  "select_shortcuts = false\n");
}

TEST(UserSettingsWrite, PathsInsideTheSettingsFolderOrInstallRoot)
{
    // The root /i lies above the settings folder /i/cfg. That lets the memcard folder
    // /i/data/cards be written as ../data/cards, a path that leaves the settings folder but stays
    // inside the root.
    set_user_settings_install_root("/i");
    UserSettings s;
    s.has_bios_path = true;
    s.bios_path = "/i/cfg/bios/scph1001.bin";
    s.has_disc_path = true;
    // The disc path stays absolute although it lies under the same root as the memcard folder.
    // card1 stays absolute for another reason: it is outside both folders.
    s.disc_path = "/i/data/disc.cue";
    s.has_memcard_dir = true;
    s.memcard_dir = "/i/data/cards";
    s.has_card1 = true;
    s.card1 = "/elsewhere/card1.mcd";
    const std::string text = text_of(s);
    // Cleared before the check because the root outlives this test and would change how later ones
    // write their paths.
    set_user_settings_install_root({});
    EXPECT_EQ(text, kHead + "\n[bios]\npath = \"bios/scph1001.bin\"\n"
                            "\n[disc]\npath = \"/i/data/disc.cue\"\n"
                            "\n[memcard]\ndir     = \"../data/cards\"\ncard1   = \"/elsewhere/card1.mcd\"\n");
}

TEST(UserSettingsWrite, SectionOrder)
{
    // The flags are set in a different order from the tables expected below, which shows the fixed
    // order the writer uses. The edit tests rely on that order when they place a missing table.
    UserSettings s;
    s.has_lumbra_mode = true;
    s.has_language = true;
    s.has_skip_launcher = true;
    s.has_disc_selected = true;
    s.disc_selected = 2;
    s.has_enable2 = true;
    // The field and its key have different names: has_fast_forward_toggle controls the
    // fast_forward_mode line, whose default is written as "hold".
    s.has_fast_forward_toggle = true;
    s.has_multitap = true;
    EXPECT_EQ(text_of(s), kHead + "\n[hotkeys]\nfast_forward_mode = \"hold\"\n"
                                  "\n[launcher]\nskip_launcher = false\n"
                                  "\n[disc]\nselected = 2\n"
                                  "\n[memcard]\nenable2 = true\n"
                                  "\n[controller]\nmultitap  = true\n"
                                  "\n[localization]\nlanguage = \"en\"\n"
                                  "\n[lumbra_timing]\nmode = \"stock\"\n");
}

const fs::path kRichFixture = fs::path(CONFIG_TEST_FIXTURE_DIR) / "settings" / "rich_settings.toml";

TEST(UserSettingsRoundTrip, RichFixtureSurvivesARewrite)
{
    const UserSettings first = load_user_settings(kRichFixture);
    // Fatal, because after a failed parse the checks below would be comparing defaults with the
    // fixture's values.
    ASSERT_FALSE(first.parse_failed);
    // These facts are checked before the round trip because the final comparison cannot see a key
    // that the loader drops: it would be missing from both records, and they would still be equal.
    EXPECT_EQ(first.settings_format, 2);
    EXPECT_TRUE(first.has_fast_boot);
    EXPECT_EQ(first.extra_player_settings.size(), 11u);
    EXPECT_EQ(first.pad_mode, (std::array<s32, 5>{2, 3, 1, 1, 1}));
    EXPECT_EQ(first.pad_deadzone, (std::array<s32, 5>{4000, 4000, 4000, 4000, 4000}));
    EXPECT_EQ(rewritten(first), first);
}

TEST(UserSettingsRoundTrip, LossyCases)
{
    UserSettings turbo;
    turbo.has_turbo_loads = true;
    EXPECT_FALSE(rewritten(turbo).has_turbo_loads);

    UserSettings fov;
    fov.has_fov_scale = true;
    // fov_scale is written with six significant digits, so 1.23456789 becomes 1.23457.
    // mouse_sensitivity below has three decimals, so 0.1234 becomes 0.123.
    fov.fov_scale = 1.23456789;
    EXPECT_EQ(rewritten(fov).fov_scale, 1.23457);

    UserSettings mouse;
    mouse.has_mouse_sensitivity = true;
    mouse.mouse_sensitivity = 0.1234;
    EXPECT_EQ(rewritten(mouse).mouse_sensitivity, 0.123);

    UserSettings different;
    different.has_deadzone_all = true;
    different.deadzone_all = 5000;
    for (int p = 0; p < 5; ++p) {
        different.has_pad_deadzone[p] = true;
        // Player one differs from the shared value, which brings the two into conflict: the shared
        // line is written from player one, so deadzone_all comes back as 100 instead of 5000. The
        // other four pads keep 5000 because their own lines win over the shared one.
        different.pad_deadzone[p] = p == 0 ? 100 : 5000;
    }
    const UserSettings back = rewritten(different);
    EXPECT_EQ(back.deadzone_all, 100);
    EXPECT_EQ(back.pad_deadzone, different.pad_deadzone);
}

TEST(UserSettingsRoundTrip, AbsolutePathsUnderTheSettingsFolderBecomeRelative)
{
    const fs::path dir = scratch_dir();
    set_user_settings_install_root(dir.parent_path());
    UserSettings s;
    s.has_bios_path = true;
    s.bios_path = dir / "bios" / "scph1001.bin";
    s.has_card2 = true;
    // A sibling of the settings folder, still under the install root, so the path climbs one level
    // with "..".
    s.card2 = dir.parent_path() / "cards" / "card2.mcd";
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", s));
    set_user_settings_install_root({});
    // Loading hands back the relative form as stored. It does not join the path to the settings
    // folder, at least with no install root set.
    const UserSettings back = load_user_settings(dir / "settings.toml");
    EXPECT_EQ(back.bios_path, fs::path("bios/scph1001.bin"));
    EXPECT_EQ(back.card2, fs::path("../cards/card2.mcd"));
}

// A value that is not UTF-8 would be written byte for byte, toml11 would refuse the file, and the
// next load would fall back to defaults for everything: the save is refused instead.
TEST(UserSettingsSafety, ValueThatIsNotUtf8RefusesTheSaveAndNamesTheKey)
{
    struct Case {
        std::function<void(UserSettings &)> set;
        const char *key;
    };
    // 0xE9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, and here the
    // bytes that should follow are missing.
    const std::string latin1 = "Caf\xe9";
    // The language case uses different bytes: they have the shape of a three-byte sequence but
    // encode the surrogate U+D800, which UTF-8 forbids. The expected key is the one in the file,
    // so pad_device[1] is reported as p2_device.
    const Case cases[] = {
        {[&](UserSettings &s) { s.has_disc_path = true, s.disc_path = "/games/" + latin1 + ".cue"; }, "[disc] path"},
        {[&](UserSettings &s) { s.has_bios_path = true, s.bios_path = latin1; }, "[bios] path"},
        {[&](UserSettings &s) { s.has_player_name = true, s.player_name = latin1; }, "[netplay] player_name"},
        {[&](UserSettings &s) { s.has_lobby_url = true, s.lobby_url = latin1; }, "[netplay] lobby_url"},
        {[&](UserSettings &s) { s.has_card2 = true, s.card2 = latin1; }, "[memcard] card2"},
        {[&](UserSettings &s) { s.has_pad_device[1] = true, s.pad_device[1] = latin1; }, "[controller] p2_device"},
        {[&](UserSettings &s) { s.has_language = true, s.language = "\xed\xa0\x80"; }, "[localization] language"},
        {[&](UserSettings &s) { s.extra_player_settings["video.post_shader"] = latin1; }, "[video] post_shader"},
    };
    const fs::path path = scratch_dir() / "settings.toml";
    for (const Case &c : cases) {
        // A good file is saved again in each round, so a case cannot pass or fail because of what
        // an earlier one left behind.
        UserSettings old_record;
        old_record.has_window_width = true;
        old_record.window_width = 1920;
        ASSERT_TRUE(save_user_settings(path, old_record));
        const std::string old_bytes = read_file(path);

        // The bad value is added to a record that is otherwise fine, which shows that one bad
        // value refuses the whole save instead of being skipped.
        UserSettings s = old_record;
        c.set(s);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(save_user_settings(path, s)) << c.key;
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Compared as a whole, so the message must be a single line that names the right key and
        // nothing else.
        EXPECT_EQ(said, "quillfern: " + path.string() + " not saved: " + c.key + " is not valid UTF-8\n");
        EXPECT_EQ(read_file(path), old_bytes) << c.key;
        EXPECT_EQ(load_user_settings(path).window_width, 1920);
    }
}

TEST(UserSettingsSafety, MultiByteTextIsWrittenAndReadsBack)
{
    UserSettings s;
    s.has_player_name = true;
    // Covers sequences of two, three and four bytes, which the escaping of control characters must
    // not touch.
    s.player_name = "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80";
    s.has_disc_path = true;
    s.disc_path = "/games/Caf\xc3\xa9.cue";
    const UserSettings back = rewritten(s);
    EXPECT_EQ(back.player_name, s.player_name);
    EXPECT_EQ(back.disc_path, s.disc_path);
    EXPECT_FALSE(back.parse_failed);
}

// Number texts the validity check accepts but TOML does not read (".5", "1.", "08", " 2", "+.5e0")
// are written as the number, so the file still loads; TOML-shaped ones stay as stored.
TEST(UserSettingsSafety, NumberSettingsAreWrittenAsTomlNumbers)
{
    // written is the text in the file and read_back is what a load then stores. They can differ,
    // since loading turns the TOML number back into text in its own form: +1e0 is written
    // unchanged but read back as 1.
    const struct {
        const char *id;
        const char *stored;
        const char *written;
        const char *read_back;
    } cases[] = {
        {"video.bloom", ".5", "0.5", "0.5"},
        {"video.bloom", "1.", "1", "1"},
        {"video.bloom", " 2", "2", "2"},
        {"video.bloom", "+1e0", "+1e0", "1"},
        {"video.bloom", "+.5e0", "0.5", "0.5"},
        {"video.bloom", "1e0", "1e0", "1"},
        {"video.bloom", "-0.0", "-0.0", "-0"},
        {"video.anisotropic_filtering", "08", "8", "8"},
        {"video.anisotropic_filtering", "4.0", "4.0", "4"},
        {"audio.buffer_ms", "+120", "+120", "120"},
    };
    for (const auto &c : cases) {
        UserSettings s;
        s.extra_player_settings[c.id] = c.stored;
        const std::string key = std::string(c.id).substr(std::string(c.id).find('.') + 1);
        const std::string text = text_of(s);
        // The line break in front pins the key to the start of a line, and the one behind makes
        // sure that nothing follows the value.
        EXPECT_NE(text.find("\n" + key + " = " + c.written + "\n"), std::string::npos) << c.stored << "\n" << text;
        const UserSettings back = rewritten(s);
        EXPECT_FALSE(back.parse_failed) << c.stored;
        // at throws if the setting was lost on the way, which gtest reports as a failure instead
        // of comparing with an empty text.
        EXPECT_EQ(back.extra_player_settings.at(c.id), c.read_back) << c.stored;
    }
}

// A save that fails part way (the file-size limit cuts the write) must leave the old bytes: the
// new text goes to a temporary file that is renamed over the target only when complete.
TEST(UserSettingsSafety, SaveThatFailsPartWayLeavesTheOldFile)
{
    const fs::path path = scratch_dir() / "settings.toml";
    UserSettings old_record;
    old_record.has_player_name = true;
    old_record.player_name = std::string(300, 'o');
    ASSERT_TRUE(save_user_settings(path, old_record));
    const std::string old_bytes = read_file(path);

    UserSettings bigger = old_record;
    // The name alone is longer than the 400-byte limit below, so the write is cut short however
    // long the rest of the text is.
    bigger.player_name = std::string(600, 'n');
    // Done in a child process because the limit and the signal setting apply to the whole process
    // and would break later tests that write files.
    const int saved = config_test::run_in_child([&] {
        // By default SIGXFSZ ends the process. With it ignored, the write fails with an error and
        // the save can return false.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{400, 400};
        // Exit code 4 keeps a failed setup apart from the 0 that stands for a save returning
        // false.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
        return save_user_settings(path, bigger);
    });
    EXPECT_EQ(saved, 0) << "the save must report the failure";
    EXPECT_EQ(read_file(path), old_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
        << "the temporary file must be gone";
}

TEST(UserSettingsSafety, FileIsReplacedNotRewrittenInPlace)
{
    const fs::path path = scratch_dir() / "settings.toml";
    UserSettings s;
    s.has_window_width = true;
    ASSERT_TRUE(save_user_settings(path, s));
    const std::string old_bytes = read_file(path);
    // A second name for the same file. Writing in place would change the bytes seen through both
    // names, while a rename gives the path a new file and leaves the old one under before.toml.
    fs::create_hard_link(path, path.parent_path() / "before.toml");
    s.window_width = 2560;
    ASSERT_TRUE(save_user_settings(path, s));
    EXPECT_EQ(read_file(path.parent_path() / "before.toml"), old_bytes) << "the old file must not be written into";
    EXPECT_EQ(load_user_settings(path).window_width, 2560);
    // The link count is 1 because the path now names the new file, which before.toml does not
    // share.
    EXPECT_EQ(fs::hard_link_count(path), 1u);
}

// Runs as "nobody" (the tests may run as root, which passes every permission check).
TEST(UserSettingsSafety, ReadOnlySettingsFileIsLeftAlone)
{
    const config_test::NobodyFolder dir;
    const fs::path path = dir.path() / "settings.toml";
    UserSettings s;
    s.has_window_width = true;
    ASSERT_TRUE(save_user_settings(path, s));
    const std::string old_bytes = read_file(path);
    config_test::NobodyFolder::give_to_nobody(path);
    // Renaming over a file takes write permission on the folder, not on the file, so the read-only
    // mode would not by itself stop a save that replaces the file. The save has to respect it of
    // its own accord.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    s.window_width = 2560;
    EXPECT_EQ(config_test::run_in_child([&] { return save_user_settings(path, s); }, true), 0);
    EXPECT_EQ(read_file(path), old_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// ---- A save over the player's own file ----

// The file after loading it, changing the record and saving it again.
std::string saved_over(const std::string &file, const std::function<void(UserSettings &)> &change)
{
    const fs::path path = scratch_dir() / "settings.toml";
    write_file(path, file);
    // The record is loaded from the same file before the change, so the save finds just the
    // caller's change to make.
    UserSettings s = load_user_settings(path);
    EXPECT_FALSE(s.parse_failed) << file;
    change(s);
    EXPECT_TRUE(save_user_settings(path, s));
    return read_file(path);
}

TEST(UserSettingsEdit, AChangeKeepsTheCommentsUnknownKeysAndTablesByteForByte)
{
    const std::string before = "# mine: the render thread stutters here\n"
                               "settings_format = 2\n"
                               "\n"
                               "[video]\n"
                               "renderer=\"opengl\"        # by hand\n"
                               "render_thread = false   # try again later\n"
                               "my_own_key = [1, 2]\n"
                               "\n"
                               "# another tool's table\n"
                               "[other_tool]\n"
                               "colour = \"teal\"\n";
    const std::string after = saved_over(before, [](UserSettings &s) { s.render_thread = true; });
    std::string want = before;
    // The search text includes the spaces and the hash to hit the value and not another "false".
    // Five characters are replaced by four, so the comment moves left by one and keeps its three
    // spaces.
    want.replace(want.find("false   #"), 5, "true");
    EXPECT_EQ(after, want);
}

TEST(UserSettingsEdit, NewKeysTablesAndDroppedKeys)
{
    struct Case {
        const char *what;
        std::string file;
        std::function<void(UserSettings &)> change;
        std::string want;
    };
    // Put in front of cases that are not about the format line, so that no such line has to be
    // added or judged there.
    const std::string format = "settings_format = 2\n\n";
    const Case cases[] = {
        {"a new key after its neighbour in the writer's order",
         format + "[video]\nrenderer = \"opengl\"\nwindow_width = 800\nvsync = \"on\"\n# pads\n\n[controller]\nmultitap = true\n",
         [](UserSettings &s) {
             // In the writer's order fullscreen follows window_width and fov_scale. The file has
             // no fov_scale, so the line goes after window_width and before vsync.
             s.has_fullscreen = true;
             s.fullscreen = 1;
         },
         format + "[video]\nrenderer = \"opengl\"\nwindow_width = 800\nfullscreen = 1\nvsync = \"on\"\n# pads\n\n"
                  "[controller]\nmultitap = true\n"},
        {"a new key without neighbours: after the table's last key, above the comment below it",
         format + "[controller]\ncustom = 1\n# the next table\n[other]\n",
         [](UserSettings &s) { s.has_jogcon_force_feedback = true; },
         format + "[controller]\ncustom = 1\njogcon_force_feedback = false\n# the next table\n[other]\n"},
        {"a missing table before the next table the file has",
         format + "[video]\nrenderer = \"opengl\"\n\n[controller]\nmultitap = true\n",
         [](UserSettings &s) {
             // The writer puts [launcher] before [controller], so the new table goes between the
             // two that exist, with a blank line on either side.
             s.has_skip_launcher = true;
             s.skip_launcher = true;
         },
         format + "[video]\nrenderer = \"opengl\"\n\n[launcher]\nskip_launcher = true\n\n[controller]\nmultitap = true\n"},
        {"a missing table at the end, on a file without a final line break",
         format + "[video]\nrenderer = \"opengl\"",
         [](UserSettings &s) {
             // The last line has to be ended first, or the new header would be joined to the
             // renderer value.
             s.has_language = true;
             s.language = "fr";
         },
         format + "[video]\nrenderer = \"opengl\"\n\n[localization]\nlanguage = \"fr\"\n"},
        {"a dropped key loses its line and nothing else",
         format + "[video]\nrenderer = \"opengl\"\n\n[netplay]\nplayer_name = \"Ana\" # me\nlobby_url = \"x\"\n",
         [](UserSettings &s) { s.has_player_name = false; },
         format + "[video]\nrenderer = \"opengl\"\n\n[netplay]\nlobby_url = \"x\"\n"},
        {"a quoted value holding a hash keeps the comment after it",
         format + "[netplay]\nplayer_name = \"A#1\" # me\n",
         [](UserSettings &s) { s.player_name = "B"; }, format + "[netplay]\nplayer_name = \"B\" # me\n"},
        {"line breaks of CR LF stay, and a new line gets them",
         "settings_format = 2\r\n\r\n[video]\r\nrenderer = \"opengl\"\r\n",
         [](UserSettings &s) {
             s.renderer = 2;
             s.has_window_width = true;
             s.window_width = 1024;
         },
         "settings_format = 2\r\n\r\n[video]\r\nrenderer = \"vulkan\"\r\nwindow_width = 1024\r\n"},
        {"a string of several lines that looks like a table and a key is not edited",
         format + "[video]\nnotes = \"\"\"\n[video]\nrender_thread = false\n\"\"\"\nrender_thread = false\n",
         [](UserSettings &s) { s.render_thread = true; },
         format + "[video]\nnotes = \"\"\"\n[video]\nrender_thread = false\n\"\"\"\nrender_thread = true\n"},
        {"a new key after a table's last value, which spreads over lines",
         format + "[video]\nmy_list = [\n  1,\n  \"]\",\n]\n\n[other]\n",
         [](UserSettings &s) {
             // The value ends at the last bracket, not at the quoted "]" inside the list.
             // Inserting after the first line or after that string would break the array.
             s.has_fullscreen = true;
             s.fullscreen = 1;
         },
         format + "[video]\nmy_list = [\n  1,\n  \"]\",\n]\nfullscreen = 1\n\n[other]\n"},
        {"a file without a format line gets none",
         "# mine\n\n[video]\nrenderer = \"opengl\"\n",
         [](UserSettings &s) { s.renderer = 0; },
         "# mine\n\n[video]\nrenderer = \"software\"\n"},
        {"a file of a later format keeps its format line",
         "settings_format = 7\n[video]\nrenderer = \"opengl\"\n",
         [](UserSettings &s) { s.renderer = 0; },
         "settings_format = 7\n[video]\nrenderer = \"software\"\n"},
        {"boot keys of an old file stay as written, and stay ignored without a format line",
         "[video]\nfast_boot = true\nrender_thread = false\n",
         [](UserSettings &s) { s.render_thread = true; },
         "[video]\nfast_boot = true\nrender_thread = true\n"},
        {"a boot key set on an old file brings the format line it needs",
         "# mine\n[video]\nrender_thread=false\n",
         [](UserSettings &s) {
             // Boot keys are ignored in a file without a format line, as the case before shows, so
             // fast_boot would have no effect on its own. The added format line goes below the
             // opening comment and above the first table, and both new lines copy the file's
             // spacing without blanks around the equals sign.
             s.has_fast_boot = true;
             s.fast_boot = true;
         },
         "# mine\nsettings_format=2\n\n[video]\nfast_boot=true\nrender_thread=false\n"},
        {"new keys in the spacing of the file's keys: lined up, indented",
         format + "[video]\n  renderer     = \"opengl\"\n",
         [](UserSettings &s) {
             // The existing key shows an indent of two and an equals sign after 13 characters, so
             // window_width gets one space before it and fullscreen three.
             s.has_window_width = true;
             s.window_width = 800;
             s.has_fullscreen = true;
             s.fullscreen = 1;
         },
         format + "[video]\n  renderer     = \"opengl\"\n  window_width = 800\n  fullscreen   = 1\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(saved_over(c.file, c.change), c.want) << c.what;
}

// Where a line edit cannot say what the file means, the file is written anew as before: the new
// record is stored whole rather than half.
TEST(UserSettingsEdit, FilesTheEditCannotServeAreWrittenAnew)
{
    struct Case {
        const char *what;
        std::string file;
    };
    // TOML does not let a [video] header reopen a table made by a dotted key or an inline table,
    // so a line cannot simply be added under one. In the third case the old value covers several
    // lines, and the last file has nothing to keep.
    const Case cases[] = {
        {"a dotted key", "settings_format = 2\nvideo.render_thread = false\n"},
        {"an inline table", "settings_format = 2\nvideo = { render_thread = false }\n"},
        {"a known key spread over lines", "settings_format = 2\n[video]\nrender_thread = [\n  false\n]\n"},
        {"only blank lines", "\n\n"},
    };
    for (const Case &c : cases) {
        UserSettings s;
        // The changed record is copied out so that the expected text is rendered from exactly what
        // was saved.
        const std::string after = saved_over(c.file, [&s](UserSettings &loaded) {
            loaded.has_render_thread = true;
            loaded.render_thread = true;
            s = loaded;
        });
        // The text is rendered for the path that was saved to, because the writer's relative paths
        // depend on the settings folder.
        EXPECT_EQ(after, user_settings_text(scratch_dir_path() / "settings.toml", s)) << c.what;
        EXPECT_TRUE(load_user_settings(scratch_dir_path() / "settings.toml").render_thread) << c.what;
    }
}

} // namespace
