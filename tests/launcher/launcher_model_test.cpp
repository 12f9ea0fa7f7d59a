// The launcher model: what init makes of the game's description and the player's settings, the
// views with the lobby hook, restoring defaults, the sidecars and the seats. Golden values are
// worked out from the model's rules by hand.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "tests/launcher/launcher_model_support.h"

namespace fs = std::filesystem;
using namespace launcher_test;

namespace {

// ---- records and init ----

TEST(LauncherRecords, SettingsBlockLayoutIsTheExchangedOne)
{
    // These numbers pin the layout: a member added or widened before record_replay moves it and
    // fails here. The block closes without a gap, as 11188 plus the four bytes of netplay_view
    // make 11192.
    EXPECT_EQ(sizeof(TalvikLauncherCSettings), 11192u);
    EXPECT_EQ(offsetof(TalvikLauncherCSettings, netplay_launch), 7112u);
    EXPECT_EQ(sizeof(TalvikLauncherCNetplayLaunch), 248u);
    EXPECT_EQ(offsetof(TalvikLauncherCSettings, record_replay), 11184u) << "fields before the view size stay put";
    EXPECT_EQ(offsetof(TalvikLauncherCSettings, netplay_view), 11188u) << "the last field closes the block";
    EXPECT_EQ(offsetof(TalvikLauncherCSettings, bios_path), 708u);
    // Counted in pointers instead of bytes, so the check does not depend on the pointer size: 116
    // slots come before max_players.
    EXPECT_EQ(offsetof(TalvikLauncherCNetplayCallbacks, max_players), 116 * sizeof(void *));
}

TEST(LauncherModelInit, NullSettingsAndGameGiveTheGenericTwoPlayerModel)
{
    Model m = init_model(nullptr, nullptr);
    EXPECT_STREQ(m->game.title, "Unknown Game");
    EXPECT_STREQ(m->game.region_label, "");
    EXPECT_EQ(m->media.max_players, 2);
    EXPECT_STREQ(m->media.media_noun, "ROM");
    EXPECT_EQ(m->roster.disc_count, 0);
    EXPECT_EQ(m->roster.discs, nullptr);
    // With an empty roster the selection is -1, since index 0 would name a disc that is not there.
    EXPECT_EQ(m->roster.disc_selected, -1);
    EXPECT_EQ(m->views.view, LM_VIEW_DASHBOARD);
    ASSERT_NE(m->media.system, nullptr);
    EXPECT_STREQ(m->media.system->id, "generic");
    EXPECT_EQ(m->media.system->max_players, 2);
    EXPECT_EQ(m->display.assist_pad_button, -1);
    EXPECT_FALSE(m->options.start_from_offered);
    EXPECT_EQ(m->start.start_selected, -1);
    EXPECT_FLOAT_EQ(m->job.job_progress, -1.0f);
    // Without a build-tools flow there is nothing to wait for, so the step counts as done and
    // checked from the start.
    EXPECT_EQ(m->prompts.toolchain_done, 1);
    EXPECT_TRUE(m->prompts.toolchain_checked);
    EXPECT_TRUE(m->bios.bundled_bios_offered);
    EXPECT_STREQ(m->np.np_port, "7777");
    EXPECT_STREQ(launcher_model_user_dir(m.get()), "");
}

TEST(LauncherModelInit, RosterCountsLeadingDiscsWithADefaultPathAndLabelsThem)
{
    // disc_count says three, but counting stops at the first disc without a default path. The
    // third disc is left out although it has one, as only the leading run counts.
    const TalvikLauncherCDisc three[] = {{0, "", "/games/d1.cue"}, {2, nullptr, ""}, {3, "Bonus", "/games/d3.cue"}};
    TalvikLauncherCGameInfo g = ps1_game();
    g.discs = three;
    g.disc_count = 3;
    Model m = init_model(nullptr, &g);
    EXPECT_EQ(m->roster.disc_count, 1) << "the second disc's empty path ends the set";
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1") << "number 0: position plus 1";

    // A label comes from the disc's own text, then its number, then its position plus 1. So number
    // 7 gives Disc 7, and the fourth disc with number 0 gives Disc 4; an index past the end gives
    // an empty text.
    const TalvikLauncherCDisc labelled[] = {{0, nullptr, "/a"}, {7, "", "/b"}, {0, "Extra", "/c"}, {0, "", "/d"}};
    g.discs = labelled;
    g.disc_count = 4;
    Model n = init_model(nullptr, &g);
    EXPECT_EQ(n->roster.disc_count, 4);
    EXPECT_STREQ(launcher_model_disc_label(n.get(), 1), "Disc 7");
    EXPECT_STREQ(launcher_model_disc_label(n.get(), 2), "Extra");
    EXPECT_STREQ(launcher_model_disc_label(n.get(), 3), "Disc 4");
    EXPECT_STREQ(launcher_model_disc_label(n.get(), 4), "");

    // A gap in first place leaves no discs at all, and then the pointer is dropped along with the
    // count.
    const TalvikLauncherCDisc empty_first[] = {{0, nullptr, ""}, {0, nullptr, "/b"}};
    g.discs = empty_first;
    g.disc_count = 2;
    Model o = init_model(nullptr, &g);
    EXPECT_EQ(o->roster.disc_count, 0);
    EXPECT_EQ(o->roster.discs, nullptr);

    TalvikLauncherCDisc nine[9];
    for (TalvikLauncherCDisc &d : nine) d = {0, nullptr, "/x"};
    g.discs = nine;
    g.disc_count = 9;
    EXPECT_EQ(init_model(nullptr, &g)->roster.disc_count, 8);
}

TEST(LauncherModelInit, SettingsAreNormalised)
{
    // A row sets the values it is about in the settings or the game and checks the finished model.
    // The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char *what;
        void (*set)(TalvikLauncherCSettings &, TalvikLauncherCGameInfo &);
        bool (*check)(const LauncherModel &);
    };
    // The rewind rows pair values that must move with values that must stay: depth 75 becomes 50
    // while 150 stays, and interval 20 becomes 15 while 12 and 30 stay.
    const Case cases[] = {
        {"rewind depth 75 -> 50", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.rewind_depth = 75; },
         [](const LauncherModel &m) { return m.settings.rewind_depth == 50; }},
        {"rewind depth 150 stays", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.rewind_depth = 150; },
         [](const LauncherModel &m) { return m.settings.rewind_depth == 150; }},
        {"interval 20 -> 15", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.rewind_interval = 20; },
         [](const LauncherModel &m) { return m.settings.rewind_interval == 15; }},
        {"interval 12 stays", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.rewind_interval = 12; },
         [](const LauncherModel &m) { return m.settings.rewind_interval == 12; }},
        {"interval 30 stays", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.rewind_interval = 30; },
         [](const LauncherModel &m) { return m.settings.rewind_interval == 30; }},
        {"dead zone 37 -> 35 for players 1 and 2",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             // The dead zone is adjusted only when the game offers the setting. 37 drops to 35, 80
             // is held at the upper limit of 50 and -5 at 0; without the offer, 37 goes through
             // unchanged.
             g.deadzone_offered = 1;
             s.deadzone[0] = s.deadzone[1] = 37;
         },
         [](const LauncherModel &m) { return m.settings.deadzone[0] == 35 && m.settings.deadzone[1] == 35; }},
        {"dead zone 80 -> 50",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             g.deadzone_offered = 1;
             s.deadzone[0] = s.deadzone[1] = 80;
         },
         [](const LauncherModel &m) { return m.settings.deadzone[0] == 50 && m.settings.deadzone[1] == 50; }},
        {"dead zone -5 -> 0",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             g.deadzone_offered = 1;
             s.deadzone[0] = s.deadzone[1] = -5;
         },
         [](const LauncherModel &m) { return m.settings.deadzone[0] == 0 && m.settings.deadzone[1] == 0; }},
        {"dead zone kept when not offered", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.deadzone[0] = 37; },
         [](const LauncherModel &m) { return m.settings.deadzone[0] == 37; }},
        {"window size 1000 -> 960 when offered",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             // This row and the next differ only in the offer: 1000 becomes 960 where the window
             // size can be chosen and stays 1000 where it cannot.
             g.window_size_offered = 1;
             s.window_size = 1000;
         },
         [](const LauncherModel &m) { return m.settings.window_size == 960; }},
        {"window size 1000 stays when not offered",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             g.window_size_offered = 0;
             s.window_size = 1000;
         },
         [](const LauncherModel &m) { return m.settings.window_size == 1000; }},
        {"memory-card switch 0 -> 1, -1 -> 0",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) {
             // Zero comes out as 1, so a zeroed settings block has its memory cards on; to be off,
             // a switch has to come in as -1.
             s.memcard_enabled[0] = 0;
             s.memcard_enabled[1] = -1;
         },
         [](const LauncherModel &m) { return m.settings.memcard_enabled[0] == 1 && m.settings.memcard_enabled[1] == 0; }},
        {"FMV filter 7 -> 4", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.fmv_filter = 7; },
         [](const LauncherModel &m) { return m.settings.fmv_filter == 4; }},
        {"vsync 0 -> 1", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.vsync = 0; },
         [](const LauncherModel &m) { return m.settings.vsync == 1; }},
        {"interpolation rate 100 -> 0", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.interp_fps = 100; },
         [](const LauncherModel &m) { return m.settings.interp_fps == 0; }},
        {"fast-forward below 1 takes the minimum",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             // The game gives the range 10 to 50. This row checks the lower end with 0, the next
             // one the upper end with 90.
             g.ff_speed_min = 10;
             g.ff_speed_max = 50;
             s.ff_speed = 0;
         },
         [](const LauncherModel &m) { return m.settings.ff_speed == 10; }},
        {"fast-forward above the maximum",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             g.ff_speed_min = 10;
             g.ff_speed_max = 50;
             s.ff_speed = 90;
         },
         [](const LauncherModel &m) { return m.settings.ff_speed == 50; }},
        {"supersampling 0 -> 1",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             g.supersampling_offered = 1;
             s.supersampling = 0;
         },
         [](const LauncherModel &m) { return m.settings.supersampling == 1; }},
        {"21:9 aspect refused without its flag",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             // Flags 2 have only bit 1 set and flags 7 have bits 0 to 2: aspect 2 falls back to 0
             // here and passes in the next row.
             g.aspect_flags = 2;
             s.aspect = 2;
         },
         [](const LauncherModel &m) { return m.settings.aspect == 0; }},
        {"21:9 aspect kept with its flag",
         [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &g) {
             g.aspect_flags = 7;
             s.aspect = 2;
         },
         [](const LauncherModel &m) { return m.settings.aspect == 2; }},
        {"netplay launch cleared", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.netplay_launch.launch = 1; },
         [](const LauncherModel &m) { return m.settings.netplay_launch.launch == 0; }},
        {"replay recording off when not offered", [](TalvikLauncherCSettings &s, TalvikLauncherCGameInfo &) { s.record_replay = 1; },
         [](const LauncherModel &m) { return m.settings.record_replay == 0; }},
    };
    for (const Case &c : cases) {
        TalvikLauncherCSettings s{};
        // Each case starts from a fresh block with the same four values, so nothing carries over
        // from one row to the next. The row's own change comes afterwards and wins where both
        // touch the same field.
        s.rewind_depth = 100;
        s.rewind_interval = 4;
        s.fmv_filter = 1;
        s.vsync = 2;
        TalvikLauncherCGameInfo g = ps1_game();
        c.set(s, g);
        Model m = init_model(&s, &g);
        EXPECT_TRUE(c.check(*m.get())) << c.what;
    }
}

TEST(LauncherModelInit, ProfileFollowsTheSystemNameOrWhatTheGameOffers)
{
    struct Case {
        const char *name;
        int offer; // 0 nothing, 1 pad modes, 2 window sizes, 3 renderer, 4 BIOS, 5 supersampling
        const char *id;
        int players;
    };
    // Names match without regard to case. An unknown, empty or null name is judged by the offer:
    // pad modes, window sizes, a renderer choice or a BIOS lead to the PS1 profile, while
    // supersampling alone leaves the generic one.
    const Case cases[] = {
        {"playstation", 0, "psx", 8},   {"PlayStation", 0, "psx", 8},    {"super nintendo", 0, "snes", 2},
        {"Genesis", 0, "genesis", 4},   {"game boy", 0, "gb", 1},        {"Unknown Box", 1, "psx", 8},
        {"Unknown Box", 2, "psx", 8},   {"", 3, "psx", 8},               {nullptr, 4, "psx", 8},
        {"Unknown Box", 5, "generic", 8}, {"Unknown Box", 0, "generic", 2},
    };
    for (const Case &c : cases) {
        TalvikLauncherCGameInfo g{};
        g.system_name = c.name;
        // Asking for eight players in each row makes the profile's own limit visible: 2 for snes,
        // 4 for genesis, 1 for gb. The generic profile keeps 8 in the supersampling row but gives
        // 2 where nothing is offered.
        g.max_players = 8;
        g.pad_modes_offered = c.offer == 1;
        g.window_size_offered = c.offer == 2;
        g.renderer_choice_offered = c.offer == 3;
        g.bios_applies = c.offer == 4;
        g.supersampling_offered = c.offer == 5;
        Model m = init_model(nullptr, &g);
        // A std::string must not be built from a null pointer, so the null name gets a text of its
        // own.
        const std::string label = std::string(c.name ? c.name : "null") + " offer " + std::to_string(c.offer);
        ASSERT_NE(m->media.system, nullptr) << label;
        EXPECT_STREQ(m->media.system->id, c.id) << label;
        EXPECT_EQ(m->media.max_players, c.players) << label << ": limited by the profile";
        EXPECT_EQ(m->options.start_from_offered, std::string(c.id) == "psx") << label;
    }
}

TEST(LauncherModelInit, GameFieldsAreCopiedWithTheirDefaultsAndCuts)
{
    TalvikLauncherCGameInfo g = ps1_game();
    // An empty title and a null noun both count as missing and take the default text.
    g.title = "";
    g.media_noun = nullptr;
    // Numbers past the end are held at the last valid one: 12 assists become 8, pad button 4
    // becomes 3 and pad mode 9 becomes 2.
    g.assist_count = 12;
    g.assist_pad_button = 4;
    // A minimum of 0 becomes 2, and the maximum of 1 has to follow it to 2, or the range would be
    // upside down. The scale of 5000 is not held at a limit but replaced by 1.
    g.ff_speed_min = 0;
    g.ff_speed_max = 1;
    g.ff_speed_scale = 5000;
    g.default_pad_mode = 9;
    g.netplay_region_count = 5;
    // A pattern list with count 0 is dropped altogether, so that pointer and count agree.
    const char *patterns[] = {"*.cue"};
    g.image_pick_patterns = patterns;
    g.image_pick_count = 0;
    Model m = init_model(nullptr, &g);
    EXPECT_STREQ(m->game.title, "Unknown Game");
    EXPECT_STREQ(m->media.media_noun, "ROM");
    EXPECT_EQ(m->display.assist_count, 8);
    EXPECT_EQ(m->display.assist_pad_button, 3);
    EXPECT_EQ(m->display.ff_speed_min, 2);
    EXPECT_EQ(m->display.ff_speed_max, 2);
    EXPECT_EQ(m->display.ff_speed_scale, 1);
    EXPECT_EQ(m->media.default_pad_mode, 2);
    EXPECT_EQ(m->options.netplay_region_count, 0) << "no netplay: no regions";
    EXPECT_EQ(m->media.image_pick_patterns, nullptr);
    EXPECT_EQ(m->media.image_pick_count, 0);
}

// The game's netplay view sizes: copied only with netplay and names, the count cut to 0..16, and a
// saved choice outside the names falls back to the first.
TEST(LauncherModelInit, NetplayViewSizesNeedNetplayAndNamesAndKeepTheChoiceInRange)
{
    // An empty table is enough, since the rows depend only on whether there is one.
    static const TalvikLauncherCNetplayCallbacks table{};
    static const char *const names[] = {"Full", "Half", "Quarter"};
    struct Case {
        const char *what;
        bool netplay;
        const char *const *names;
        s32 count, saved;
        s32 want_count, want_view;
    };
    // A saved choice is valid from 0 to the count minus 1: with three names 2 stays, while 3 and
    // -1 become 0. The cap row claims 40 names, and 15 is the last choice that fits into 16.
    const Case cases[] = {
        {"names and netplay", true, names, 3, 2, 3, 2},
        {"the choice past the last name", true, names, 3, 3, 3, 0},
        {"a negative choice", true, names, 3, -1, 3, 0},
        {"a negative count", true, names, -4, 1, 0, 0},
        {"a count past the cap", true, names, 40, 15, 16, 15},
        {"no names", true, nullptr, 3, 1, 0, 0},
        {"no netplay", false, names, 3, 1, 0, 0},
    };
    for (const Case &c : cases) {
        TalvikLauncherCGameInfo g = ps1_game();
        g.netplay_offered = c.netplay;
        g.netplay = c.netplay ? &table : nullptr;
        g.netplay_view_names = c.names;
        g.netplay_view_count = c.count;
        TalvikLauncherCSettings settings{};
        settings.netplay_view = c.saved;
        Model m = init_model(&settings, &g);
        EXPECT_EQ(m->options.netplay_view_count, c.want_count) << c.what;
        // The pointer comes through as given in each row, even without netplay; the count of 0 is
        // what says that there is nothing to choose. Code that shows the names has to go by the
        // count.
        EXPECT_EQ(m->options.netplay_view_names, c.names) << c.what;
        EXPECT_EQ(m->settings.netplay_view, c.want_view) << c.what;
    }
}

// The tests only look at whether this pointer is kept or dropped; the job itself is not run.
int fake_job(const char *, char *, int, char *, int, TalvikProgressFn, void *) { return 1; }
int fake_ready() { return 1; }
int fake_not_ready() { return 0; }
// Answering 1 reports a waiting update and fills both version texts, which init is expected to
// pass on to the prompts.
int fake_update(char *installed, int, char *latest, int)
{
    std::strcpy(installed, "1.0");
    std::strcpy(latest, "1.2");
    return 1;
}
const char *fake_repair_note() { return "Install the build tools."; }

TEST(LauncherModelInit, SetupJobsOnlyInTheSetupHostAndBuildToolsOnlyWithTheirFlow)
{
    TalvikLauncherCGameInfo g = ps1_game();
    // The description first goes through init as a product build. setup_host is still 0, so the
    // generate and rebuild jobs, their title and the build-tools flow are dropped although all of
    // them are set.
    g.prepare_generate = fake_job;
    g.rebuild = fake_job;
    g.pgo_optimize = fake_job;
    g.generate_title = "Generate";
    g.toolchain_is_ready = fake_ready;
    g.toolchain_flow = 1;
    Model product = init_model(nullptr, &g);
    EXPECT_EQ(product->game.prepare_generate, nullptr);
    EXPECT_EQ(product->game.rebuild, nullptr);
    EXPECT_EQ(product->game.generate_title, nullptr);
    EXPECT_FALSE(product->game.toolchain_flow);
    EXPECT_NE(product->game.pgo_optimize, nullptr) << "optimisation jobs in every build";

    // For a setup host the jobs survive, but with the flow off the readiness check is dropped and
    // the step counts as done.
    g.setup_host = 1;
    g.toolchain_flow = 0;
    Model host = init_model(nullptr, &g);
    EXPECT_NE(host->game.prepare_generate, nullptr);
    EXPECT_STREQ(host->game.generate_title, "Generate");
    EXPECT_EQ(host->game.toolchain_is_ready, nullptr) << "build tools need their flow";
    EXPECT_EQ(host->prompts.toolchain_done, 1);
    EXPECT_TRUE(host->prompts.toolchain_checked);

    g.toolchain_flow = 1;
    Model flow = init_model(nullptr, &g);
    EXPECT_EQ(flow->game.toolchain_is_ready, fake_ready);
}

TEST(LauncherModelInit, SetupWizardAndBuildToolsStep)
{
    TalvikLauncherCGameInfo g = ps1_game();
    g.setup_host = 1;
    g.toolchain_flow = 1;
    g.toolchain_is_ready = fake_ready;
    g.toolchain_update_available = fake_update;
    // Being ready does not finish the step: with the wizard open, a waiting update holds
    // toolchain_done at 0. Taking the update check away below turns the same setup into a finished
    // step.
    Model no_image = init_model(nullptr, &g, nullptr);
    EXPECT_TRUE(no_image->prompts.setup_open) << "no image loaded";
    EXPECT_TRUE(no_image->prompts.toolchain_update);
    EXPECT_STREQ(no_image->prompts.toolchain_version, "1.0");
    EXPECT_STREQ(no_image->prompts.toolchain_latest, "1.2");
    EXPECT_EQ(no_image->prompts.toolchain_done, 0) << "the wizard is open and an update waits";

    g.toolchain_update_available = nullptr;
    EXPECT_EQ(init_model(nullptr, &g)->prompts.toolchain_done, 1) << "ready, no update";

    // When the tools are not ready, the repair note becomes the job status, so there is a message
    // before any job has run.
    g.toolchain_is_ready = fake_not_ready;
    g.toolchain_repair_note = fake_repair_note;
    Model missing = init_model(nullptr, &g);
    EXPECT_EQ(missing->prompts.toolchain_done, 0);
    EXPECT_FALSE(missing->prompts.toolchain_checked);
    EXPECT_STREQ(missing->job.job_status, "Install the build tools.");

    // No image is given here either, so the missing host flag alone keeps the wizard shut.
    g.setup_host = 0;
    EXPECT_FALSE(init_model(nullptr, &g)->prompts.setup_open) << "the wizard is the setup host's";
}

TEST(LauncherModelInit, UserDirIsTheConfigFolderWithItsSeparator)
{
    struct Case {
        std::string config;
        std::string dir;
    };
    // Sized for the edge of the buffer. In the fourth row the separator sits at index 511, so the
    // folder with it has 512 characters and leaves no room for the terminator; the result is
    // empty, not a cut path. One character less, in the last row, still fits.
    const std::string long_folder(510, 'a');
    const Case cases[] = {
        {"/opt/game/config.ini", "/opt/game/"},
        {"C:\\Games\\x\\config.ini", "C:\\Games\\x\\"},
        {"config.ini", ""},
        {"/" + long_folder + "/config.ini", ""}, // separator at 511
        {long_folder + "/config.ini", long_folder + "/"},
    };
    for (const Case &c : cases) {
        TalvikLauncherCGameInfo g = ps1_game();
        g.config_ini_path = c.config.c_str();
        Model m = init_model(nullptr, &g);
        EXPECT_EQ(std::string(launcher_model_user_dir(m.get())), c.dir) << c.config.size();
    }
    EXPECT_STREQ(launcher_model_user_dir(nullptr), "");
}

TEST(LauncherModelInit, LongTextsAreCutAtCapacity)
{
    const std::string long_text(600, 'n');
    TalvikLauncherCSettings s{};
    // The field is filled to its last byte, so init has to stop at the field's size instead of
    // looking for a terminator, and must end its own copy after 63 characters.
    std::memset(s.netplay_name, 'x', sizeof s.netplay_name); // not terminated by the caller
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(&s, &g);
    EXPECT_EQ(std::strlen(m->np.np_name), 63u);

    // lm_copy is given no size and takes it from the destination array, so it needs a real array
    // and not a pointer: eight bytes keep seven characters.
    char small[8];
    lm_copy(small, long_text.c_str());
    EXPECT_EQ(std::string(small), std::string(7, 'n'));
    TalvikLauncherCDiscVerify verdict{};
    LauncherDiscVerdict into{};
    // This text has exactly 15 characters, the most that disc_serial holds; the second copy is
    // three longer and must lose just those.
    std::snprintf(verdict.serial, sizeof verdict.serial, "%s", "SLUS-01234-ABCD");
    lm_copy(into.disc_serial, verdict.serial);
    EXPECT_STREQ(into.disc_serial, "SLUS-01234-ABCD") << "15 characters are kept whole";
    lm_copy(into.disc_serial, "SLUS-01234-ABCDEFG");
    EXPECT_STREQ(into.disc_serial, "SLUS-01234-ABCD") << "a longer serial is cut";
}

// ---- netplay ----

struct FakeNetplay {
    int told_max = -1;
    int told_count = 0;
    int room_answer = 5;
    int rollback_answer = 0;
};
// The callbacks find their data in this global and not through their context pointer, so it is
// reset before each init.
FakeNetplay g_fake;

// Only the question about a room outside the LAN gets the real answer, so finding 5 in the model
// shows which question init asked.
int fake_room_max(void *, int lan) { return lan ? -1 : g_fake.room_answer; }
int fake_set_max(void *, int players)
{
    g_fake.told_max = players;
    ++g_fake.told_count;
    return g_fake.rollback_answer;
}
const char *fake_default_name(void *) { return "Rin"; }
const char *fake_server(void *) { return "lobby.example.net"; }

TEST(LauncherModelNetplay, RoomSizeAskedOfTheTableAndToldBack)
{
    TalvikLauncherCNetplayCallbacks table{};
    table.max_players = fake_room_max;
    table.set_max_players = fake_set_max;
    TalvikLauncherCGameInfo g = ps1_game();
    g.netplay = &table;
    g.netplay_offered = 1;
    g_fake = FakeNetplay{};
    // The size goes round: init asks the table for the limit, keeps 5 and tells it back once. What
    // that second call returns decides about rollback: 0 turns it off, while the negative answer
    // further down leaves it on.
    Model m = init_model(nullptr, &g);
    EXPECT_EQ(m->np.np_room_max_players, 5);
    EXPECT_EQ(g_fake.told_max, 5);
    EXPECT_EQ(g_fake.told_count, 1);
    EXPECT_FALSE(m->np.np_rollback) << "the answer 0 turns rollback off";
    EXPECT_STREQ(m->np.np_name, "") << "no default-name slot";

    g_fake = FakeNetplay{};
    // A room of 1 is not accepted, and the game's own max_players of 2 is used instead.
    g_fake.room_answer = 1;
    g_fake.rollback_answer = -1;
    Model small = init_model(nullptr, &g);
    EXPECT_EQ(small->np.np_room_max_players, 2) << "answers below 2 ignored: the game's 2 players";
    EXPECT_TRUE(small->np.np_rollback) << "a negative answer leaves rollback on";

    g_fake = FakeNetplay{};
    // With the offer withdrawn the limit is no longer asked for, yet set_max_players is still
    // called, now with the game's 2.
    g.netplay_offered = 0;
    Model unoffered = init_model(nullptr, &g);
    EXPECT_EQ(unoffered->np.np_room_max_players, 2) << "room size asked only with netplay available";
    EXPECT_EQ(g_fake.told_max, 2) << "the table is still told";
}

TEST(LauncherModelNetplay, DefaultsWithoutATable)
{
    TalvikLauncherCGameInfo g = ps1_game();
    // Offering netplay without a callback table does not make it available, but the fields still
    // get their defaults.
    g.netplay_offered = 1;
    Model m = init_model(nullptr, &g);
    EXPECT_FALSE(m->options.netplay_available);
    EXPECT_STREQ(m->np.np_port, "7777");
    EXPECT_STREQ(m->np.np_host_address, "Detecting...");
    EXPECT_STREQ(m->np.np_direct_address, "127.0.0.1");
    EXPECT_STREQ(m->np.np_direct_port, "7777");
    EXPECT_EQ(m->np.np_input_delay, 6);
    EXPECT_EQ(m->np.np_input_prediction, 10);
    EXPECT_EQ(m->np.np_selected_lobby, -1);
    EXPECT_TRUE(m->np.np_rollback);
    EXPECT_EQ(m->np.np_room_max_players, 2);
}

TEST(LauncherModelNetplay, PlayerNameAndLobbyServerFromTheTable)
{
    TalvikLauncherCNetplayCallbacks table{};
    table.default_player_name = fake_default_name;
    table.server_label = fake_server;
    TalvikLauncherCGameInfo g = ps1_game();
    // netplay_offered stays 0 here: name and server label are taken from the table all the same.
    g.netplay = &table;
    Model m = init_model(nullptr, &g);
    EXPECT_STREQ(m->settings.netplay_name, "Rin");
    EXPECT_STREQ(m->np.np_name, "Rin");
    EXPECT_STREQ(m->np.np_lobby_url, "lobby.example.net");
    EXPECT_STREQ(m->np.np_room_title, "Rin's Lobby");

    TalvikLauncherCSettings s{};
    // The table's name only fills an empty setting; one that is already there goes first.
    std::strcpy(s.netplay_name, "Ada");
    Model own = init_model(&s, &g);
    EXPECT_STREQ(own->np.np_name, "Ada") << "the player's own name wins";
}

// ---- views and defaults ----

std::vector<int> g_hook_calls;
// Keeps the calls in order, 1 for entering the lobby and 0 for leaving it, so both their number
// and their order can be checked.
void record_hook(int in_lobby) { g_hook_calls.push_back(in_lobby); }

TEST(LauncherModelViews, LobbyHookFollowsLobbyViewsAndTheDashboard)
{
    TalvikLauncherCNetplayCallbacks table{};
    TalvikLauncherCGameInfo g = ps1_game();
    g.netplay = &table;
    g.netplay_offered = 1;
    g.netplay_view_hook = record_hook;
    g_hook_calls.clear();
    Model m = init_model(nullptr, &g);
    launcher_model_set_view(m.get(), LM_VIEW_LOBBY_LIST);
    // Set by hand to see it cleared: moving on to the room leaves the list, but stays inside the
    // lobby.
    m->np.np_list_requested = true;
    EXPECT_EQ(g_hook_calls, std::vector<int>{1});
    launcher_model_set_view(m.get(), LM_VIEW_LOBBY_ROOM);
    EXPECT_EQ(g_hook_calls, std::vector<int>{1}) << "lobby list to lobby room calls nothing";
    EXPECT_TRUE(m->options.netplay_hook_called) << "and keeps the mark";
    EXPECT_FALSE(m->np.np_list_requested) << "leaving the list clears its request";
    launcher_model_set_view(m.get(), LM_VIEW_DASHBOARD);
    // The hook has already been told that the lobby was left, so going to the dashboard again must
    // not repeat the 0.
    launcher_model_set_view(m.get(), LM_VIEW_DASHBOARD);
    EXPECT_EQ(g_hook_calls, (std::vector<int>{1, 0})) << "the dashboard calls the hook with 0 once";
    launcher_model_set_view(m.get(), 10);
    EXPECT_EQ(m->views.view, LM_VIEW_DASHBOARD) << "views above 9 are ignored";
    launcher_model_set_view(m.get(), LM_VIEW_SETTINGS);
    EXPECT_EQ(g_hook_calls.size(), 2u);

    g.netplay_offered = 0;
    g_hook_calls.clear();
    // The withdrawn offer silences the hook even though hook and table are both still set; the
    // view itself changes as usual.
    Model off = init_model(nullptr, &g);
    launcher_model_set_view(off.get(), LM_VIEW_SIGN_IN);
    EXPECT_TRUE(g_hook_calls.empty()) << "no hook without netplay";
    EXPECT_EQ(off->views.view, LM_VIEW_SIGN_IN);
}

TEST(LauncherModelViews, NamesAndControllerPage)
{
    EXPECT_STREQ(launcher_view_name(0), "Dashboard");
    EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
    EXPECT_STREQ(launcher_view_name(7), "Lobby");
    // View 8 has no name, although launcher_model_set_view only refuses numbers above 9.
    EXPECT_STREQ(launcher_view_name(8), "?");
    EXPECT_STREQ(launcher_view_name(-1), "?");
    Model m = init_model(nullptr, nullptr);
    // The player index is held between 0 and 7, so 12 opens the page of seat 7 and -3 that of seat
    // 0.
    launcher_model_open_config(m.get(), 12);
    EXPECT_EQ(m->views.view, LM_VIEW_CONTROLLER);
    EXPECT_EQ(m->views.config_player, 7);
    launcher_model_open_config(m.get(), -3);
    EXPECT_EQ(m->views.config_player, 0);
}

TEST(LauncherModelViews, RestoringDefaultsKeepsReplayRecording)
{
    // The defaults themselves need adjusting: restoring has to run them through checks as init
    // does, so 75 becomes 50, 9 becomes 15 and 7 becomes 4.
    TalvikLauncherCSettings defaults{};
    defaults.volume = 80;
    defaults.rewind_depth = 75;
    defaults.rewind_interval = 9;
    defaults.run_ahead = 7;
    defaults.record_replay = 0;
    TalvikLauncherCGameInfo g = ps1_game();
    g.default_settings = &defaults;
    // Without this offer init would already have switched recording off, and the check below would
    // prove nothing.
    g.record_replay_offered = 1;
    TalvikLauncherCSettings s{};
    s.volume = 20;
    s.record_replay = 1;
    Model m = init_model(&s, &g);
    ASSERT_TRUE(launcher_model_can_restore_defaults(m.get()));
    // The request only opens the prompt; the settings change in the separate call after it, which
    // also closes the prompt.
    launcher_model_request_restore_defaults(m.get());
    EXPECT_TRUE(m->restore_defaults_prompt);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->settings.volume, 80);
    EXPECT_EQ(m->settings.record_replay, 1) << "the player's replay switch stays";
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_EQ(m->settings.run_ahead, 4);
    EXPECT_FALSE(m->restore_defaults_prompt);

    // A model without a game has no defaults to go back to, so request and restore both leave it
    // alone.
    Model none = init_model(&s, nullptr);
    EXPECT_FALSE(launcher_model_can_restore_defaults(none.get()));
    launcher_model_request_restore_defaults(none.get());
    EXPECT_FALSE(none->restore_defaults_prompt);
    launcher_model_restore_defaults(none.get());
    EXPECT_EQ(none->settings.volume, 20);
}

TEST(LauncherModelViews, NullModelIsHarmless)
{
    // For most of these calls it is enough that they return, which needs the null check to come
    // before the first access. The two with a checked result answer false and an empty text.
    launcher_model_init(nullptr, nullptr, nullptr, nullptr);
    launcher_model_commit(nullptr, nullptr);
    launcher_model_set_view(nullptr, 3);
    launcher_model_request_restore_defaults(nullptr);
    launcher_model_restore_defaults(nullptr);
    launcher_model_cancel_restore_defaults(nullptr);
    EXPECT_FALSE(launcher_model_can_restore_defaults(nullptr));
    EXPECT_STREQ(launcher_model_disc_label(nullptr, 0), "");
    launcher_model_set_source(nullptr, 0, 2, 0, "pad", "guid");
    apply_default_pad_mode_for_source(nullptr, 0);
    swap_seats_0_1(nullptr);
    lm_persist_setup_sidecars(nullptr);
    lm_persist_cart_rom(nullptr);
}

// ---- seats ----

TEST(LauncherModelSeats, SourceSetsTheDefaultPadMode)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    // With analog offered, the pad mode follows the source: D-Pad for a keyboard, Analog for a
    // gamepad. The pad's id 2 is stored as slot 3, since slot 0 means no pad.
    launcher_model_set_source(m.get(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_DPAD);
    launcher_model_set_source(m.get(), 0, TALVIK_SOURCE_GAMEPAD, 2, "Arcade Stick", "03000000de28");
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_ANALOG);
    EXPECT_EQ(m->seats.seat_pad_id[0], 2);
    EXPECT_EQ(m->settings.pad_slot[0], 3);
    EXPECT_STREQ(m->seats.seat_pad_name[0], "Arcade Stick");
    EXPECT_STREQ(m->settings.pad_guid[0], "03000000de28");
    // NeGcon survives a change of source in both directions; only D-Pad and Analog are exchanged
    // for each other.
    m->settings.pad_mode[0] = TALVIK_PAD_NEGCON;
    launcher_model_set_source(m.get(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_NEGCON);
    EXPECT_EQ(m->settings.pad_slot[0], 0) << "a keyboard frees the seat";
    EXPECT_STREQ(m->seats.seat_pad_name[0], "");
    launcher_model_set_source(m.get(), 0, TALVIK_SOURCE_GAMEPAD, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_NEGCON);
    EXPECT_STREQ(m->seats.seat_pad_name[0], "Gamepad");

    // Without analog the call leaves the mode as it finds it, even Analog on a keyboard seat.
    g.analog_offered = 0;
    Model digital = init_model(nullptr, &g);
    digital->settings.pad_mode[0] = TALVIK_PAD_ANALOG;
    launcher_model_set_source(digital.get(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    EXPECT_EQ(digital->settings.pad_mode[0], TALVIK_PAD_ANALOG) << "pad modes follow the source only with analog";
}

TEST(LauncherModelSeats, MouseAndGunConOnlyForThePs1)
{
    TalvikLauncherCGameInfo g{};
    g.system_name = "SUPER NINTENDO";
    Model snes = init_model(nullptr, &g);
    launcher_model_set_source(snes.get(), 0, TALVIK_SOURCE_GUNCON, 0, nullptr, nullptr);
    EXPECT_EQ(snes->settings.input_source[0], TALVIK_SOURCE_NONE);
    // Two rules in a row: 9 is first held at 4, the GunCon, which is then refused because this is
    // not the PS1.
    launcher_model_set_source(snes.get(), 0, 9, 0, nullptr, nullptr);
    EXPECT_EQ(snes->settings.input_source[0], TALVIK_SOURCE_NONE) << "above 4 is GunCon, refused here";

    TalvikLauncherCGameInfo ps1 = ps1_game();
    Model m = init_model(nullptr, &ps1);
    launcher_model_set_source(m.get(), 1, TALVIK_SOURCE_GUNCON, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_GUNCON);
    // The seat held a GunCon until now, so the negative number really changes it to none.
    launcher_model_set_source(m.get(), 1, -2, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_NONE);
}

TEST(LauncherModelSeats, SwapKeepsBindingsAndPadSlots)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    launcher_model_set_source(m.get(), 0, TALVIK_SOURCE_KEYBOARD, 0, nullptr, nullptr);
    launcher_model_set_source(m.get(), 1, TALVIK_SOURCE_GAMEPAD, 4, "Pad Two", "guid-two");
    // The seats get different values, so that a field shows whether it moved. What describes the
    // device goes along: source, pad mode, dead zone, pad id, name and GUID. Bindings and slots
    // stay with their player number.
    m->settings.deadzone[0] = 10;
    m->settings.deadzone[1] = 25;
    m->settings.key_binds[0][0] = 82;
    m->settings.pad_binds[0][0] = 11;
    m->settings.pad_slot[0] = 0;
    swap_seats_0_1(m.get());
    EXPECT_EQ(m->settings.key_binds[0][0], 82);
    EXPECT_EQ(m->settings.pad_binds[0][0], 11);
    EXPECT_EQ(m->settings.pad_slot[0], 0) << "pad slots stay with their player numbers";
    // Id 4 gave slot 5 to seat 1, and it is still there although the pad itself now belongs to
    // seat 0.
    EXPECT_EQ(m->settings.pad_slot[1], 5);
    EXPECT_EQ(m->settings.input_source[0], TALVIK_SOURCE_GAMEPAD);
    EXPECT_EQ(m->settings.input_source[1], TALVIK_SOURCE_KEYBOARD);
    EXPECT_EQ(m->settings.deadzone[0], 25);
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_ANALOG);
    EXPECT_EQ(m->seats.seat_pad_id[0], 4);
    EXPECT_STREQ(m->seats.seat_pad_name[0], "Pad Two");
    EXPECT_STREQ(m->settings.pad_guid[0], "guid-two");
}

TEST(LauncherModelSeats, InitPadModeCheck)
{
    // Three seats, three rules: a keyboard with Analog is put on the D-Pad, a gamepad with mode 0
    // gets Analog, and NeGcon on a seat without a source is kept.
    TalvikLauncherCSettings s{};
    s.input_source[0] = TALVIK_SOURCE_KEYBOARD;
    s.pad_mode[0] = TALVIK_PAD_ANALOG;
    s.input_source[1] = TALVIK_SOURCE_GAMEPAD;
    s.pad_mode[1] = 0;
    s.pad_mode[2] = TALVIK_PAD_NEGCON;
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(&s, &g);
    EXPECT_EQ(m->settings.pad_mode[0], TALVIK_PAD_DPAD) << "a keyboard player plays the D-Pad";
    EXPECT_EQ(m->settings.pad_mode[1], TALVIK_PAD_ANALOG) << "mode 0 becomes Analog";
    EXPECT_EQ(m->settings.pad_mode[2], TALVIK_PAD_NEGCON);

    // The game's default now overrules what the settings say, NeGcon included.
    g.analog_offered = 0;
    g.default_pad_mode = 2;
    Model digital = init_model(&s, &g);
    EXPECT_EQ(digital->settings.pad_mode[2], 2) << "without analog every mode is the default";

    g.pad_modes_offered = 0;
    g.default_pad_mode = 1;
    EXPECT_EQ(init_model(&s, &g)->settings.pad_mode[0], 1);
}

// ---- files and sidecars ----

TEST(LauncherModelHelpers, SidecarPathRules)
{
    char out[64];
    EXPECT_TRUE(lm_cache_candidate_path("/opt/game", "rom.cfg", out, sizeof out));
    EXPECT_STREQ(out, "/opt/game/rom.cfg");
    // A name that brings its own folder is used unchanged and the given folder is ignored, for
    // relative and absolute paths alike.
    EXPECT_TRUE(lm_cache_candidate_path("/opt/game", "saves/rom.cfg", out, sizeof out));
    EXPECT_STREQ(out, "saves/rom.cfg") << "a name with a folder is its own path";
    EXPECT_TRUE(lm_cache_candidate_path("/opt/game", "/abs/rom.cfg", out, sizeof out));
    EXPECT_STREQ(out, "/abs/rom.cfg");
    EXPECT_TRUE(lm_cache_candidate_path("/opt/game", "C:\\x\\rom.cfg", out, sizeof out));
    EXPECT_TRUE(lm_cache_candidate_path(nullptr, "rom.cfg", out, sizeof out));
    EXPECT_STREQ(out, "rom.cfg");
    EXPECT_TRUE(lm_cache_candidate_path("", "rom.cfg", out, sizeof out));
    EXPECT_STREQ(out, "rom.cfg");
    EXPECT_FALSE(lm_cache_candidate_path("/opt/game", "", out, sizeof out));
    // The joined path has 17 characters and so needs 18 bytes. One byte less must give false,
    // because a cut path would name another file.
    EXPECT_FALSE(lm_cache_candidate_path("/opt/game", "rom.cfg", out, 17)) << "17 bytes hold 16 characters";
    EXPECT_TRUE(lm_cache_candidate_path("/opt/game", "rom.cfg", out, 18));

    EXPECT_TRUE(lps_streq_ci("Rom.CFG", "rom.cfg"));
    EXPECT_FALSE(lps_streq_ci("rom.cfg", "rom.cf"));
    // Only the last component is compared, without regard to case, and both kinds of slash end a
    // folder.
    EXPECT_TRUE(lm_same_cache_name("/a/b/ROM.cfg", "c\\rom.CFG"));
    EXPECT_FALSE(lm_same_cache_name("/a/rom.cfg", "/a/disc.cfg"));

    char buffer[8] = "ab";
    // Two characters are there already, so five more fit into eight bytes with the terminator; the
    // rest is dropped without an error.
    lm_appendf(buffer, sizeof buffer, "%s", "cdefghij");
    EXPECT_STREQ(buffer, "abcdefg");
    lm_appendf(buffer, sizeof buffer, "%d", 5);
    EXPECT_STREQ(buffer, "abcdefg") << "nothing fits any more";
}

TEST(LauncherModelHelpers, FirstLineRules)
{
    // The size of this buffer is part of the rule: a line of 1023 characters fits with its
    // terminator, and one of 1024 is refused, not cut.
    char out[1024];
    // Trailing carriage returns go before the length is judged, so 1023 characters plus CR and LF
    // still pass. A line that is then empty, or that holds a zero byte, is refused; the zero-byte
    // row gives its length, because the literal would otherwise end early.
    const struct {
        std::string text;
        bool ok;
        std::string line;
    } cases[] = {
        {"/games/disc.cue\r\nsecond\n", true, "/games/disc.cue"},
        {"/games/disc.cue\nsecond\n", true, "/games/disc.cue"},
        {"/games/disc.cue", true, "/games/disc.cue"},
        // Only the line feed ends the line; carriage returns go only where they end it.
        {"/games/disc.cue\r\r\n", true, "/games/disc.cue"},
        {"/games/disc.cue\r", true, "/games/disc.cue"},
        {"/games/a\rb.cue\n", true, "/games/a\rb.cue"},
        {"/games/a\r\rb.cue\r\n", true, "/games/a\r\rb.cue"},
        {"\r\xff", true, "\r\xff"},
        {"\r\n/games/disc.cue\n", false, ""},
        {"\r", false, ""},
        {"\n/games/disc.cue\n", false, ""},
        {"", false, ""},
        {std::string(1023, 'p') + "\r\n", true, std::string(1023, 'p')},
        {std::string(1023, 'p'), true, std::string(1023, 'p')},
        {std::string(1024, 'p') + "\n", false, ""},
        {std::string(1024, 'p'), false, ""},
        {std::string(3000, 'p'), false, ""},
        {std::string("/a\0b\n", 5), false, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lm_first_line_of(c.text.data(), c.text.size(), out), c.ok) << c.text.size();
        // After a refusal the buffer's contents are left open, so they are not compared.
        if (c.ok) {
            EXPECT_EQ(std::string(out), c.line);
        }
    }
}

TEST_F(ModelFiles, SidecarWriterAndReaderOnFiles)
{
    // The writer adds the line feed itself. The next calls cover a folder with a trailing slash,
    // an empty value, which deletes the sidecar, and an empty folder, which means the working
    // folder.
    lm_write_sidecar_in_dir(program_.c_str(), "bios.cfg", "/bios/scph.bin");
    EXPECT_EQ(read_file(program_ / "bios.cfg"), "/bios/scph.bin\n");
    lm_write_sidecar_in_dir((program_.string() + "/").c_str(), "bios.cfg", "/other.bin");
    EXPECT_EQ(read_file(program_ / "bios.cfg"), "/other.bin\n") << "no extra separator";
    lm_write_sidecar_in_dir(program_.c_str(), "bios.cfg", "");
    EXPECT_FALSE(fs::exists(program_ / "bios.cfg"));
    lm_write_sidecar_in_dir("", "rom.cfg", "/x.bin");
    EXPECT_EQ(read_file(work_ / "rom.cfg"), "/x.bin\n");

    char out[1024];
    write_file(work_ / "image.bin", "data");
    // A sidecar counts only if the image it names exists. The working folder is asked first; when
    // its entry leads nowhere, the one in the program folder, set by the fixture, is tried.
    write_file(work_ / "rom.cfg", (work_ / "image.bin").string() + "\n");
    EXPECT_TRUE(lm_try_cached_rom_name("rom.cfg", out));
    EXPECT_EQ(std::string(out), (work_ / "image.bin").string());
    write_file(work_ / "rom.cfg", "/no/such/file\n");
    EXPECT_FALSE(lm_try_cached_rom_name("rom.cfg", out)) << "a sidecar naming a missing file is ignored";
    write_file(program_ / "rom.cfg", (work_ / "image.bin").string() + "\n");
    EXPECT_TRUE(lm_try_cached_rom_name("rom.cfg", out)) << "then the program's folder is tried";
    fs::create_directory(work_ / "folder.cfg");
    EXPECT_FALSE(lm_read_first_line("folder.cfg", out)) << "a folder is no sidecar";
    write_file(work_ / "long.cfg", std::string(1500, 'q') + "\n");
    EXPECT_FALSE(lm_read_first_line("long.cfg", out)) << "an over-long line is refused, not cut";

    unsigned char *bytes = nullptr;
    // Starts at 99, so the check below shows that the size was really written for the empty file.
    size_t size = 99;
    write_file(work_ / "empty.bin", "");
    ASSERT_TRUE(lm_read_whole_file("empty.bin", &bytes, &size));
    EXPECT_EQ(size, 0u);
    // The caller owns the buffer and releases it with free, also when the file was empty.
    std::free(bytes);
    ASSERT_TRUE(lm_copy_file("image.bin", "copy.bin"));
    EXPECT_EQ(read_file(work_ / "copy.bin"), "data");
    EXPECT_FALSE(lm_copy_file("missing.bin", "copy2.bin"));
}

TEST_F(ModelFiles, SidecarPathLimit)
{
    // A folder name of 200 characters keeps every component legal; the whole path is what counts.
    fs::path deep = work_;
    while (deep.string().size() < 1000) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    const std::string folder = deep.string() + "/";
    // The limit counts folder, slash and name together. The name in exact fills it to the last
    // character and must be written; the one in over is one longer and must be dropped.
    const std::string exact(kLmSidecarPathMax - folder.size(), 'e');
    const std::string over(kLmSidecarPathMax - folder.size() + 1, 'e');
    // Common file systems allow 255 characters per name; staying below that leaves the path limit
    // as the reason for the second file to be missing.
    ASSERT_LT(over.size(), 255u);
    lm_write_sidecar_in_dir(deep.c_str(), exact.c_str(), "kept");
    lm_write_sidecar_in_dir(deep.c_str(), over.c_str(), "dropped");
    EXPECT_TRUE(fs::exists(deep / exact));
    EXPECT_FALSE(fs::exists(deep / over));
}

TEST_F(ModelFiles, InitialImageOrder)
{
    // Four real images, one for each place a path can come from. Each step below removes the
    // sidecar that has just won, so that the next in line shows.
    write_file(work_ / "given.cue", "g");
    write_file(work_ / "named.cue", "n");
    write_file(work_ / "rom.cue", "r");
    write_file(work_ / "disc.cue", "d");
    TalvikLauncherCGameInfo g = ps1_game();
    g.rom_cfg_name = "cobalt.cfg";
    const std::string given = (work_ / "given.cue").string();
    write_file(work_ / "cobalt.cfg", (work_ / "named.cue").string() + "\n");
    write_file(work_ / "rom.cfg", (work_ / "rom.cue").string() + "\n");
    write_file(work_ / "disc.cfg", (work_ / "disc.cue").string() + "\n");

    // An initial path that exists beats the sidecars. A missing one comes back only as the last
    // resort, when no sidecar leads to a file.
    EXPECT_EQ(std::string(init_model(nullptr, &g, given.c_str())->rom.rom_path), given);
    EXPECT_EQ(std::string(init_model(nullptr, &g, "/missing.cue")->rom.rom_path), (work_ / "named.cue").string());
    fs::remove(work_ / "cobalt.cfg");
    EXPECT_EQ(std::string(init_model(nullptr, &g, "/missing.cue")->rom.rom_path), (work_ / "rom.cue").string());
    fs::remove(work_ / "rom.cfg");
    EXPECT_EQ(std::string(init_model(nullptr, &g, "/missing.cue")->rom.rom_path), (work_ / "disc.cue").string());
    fs::remove(work_ / "disc.cfg");
    Model fallback = init_model(nullptr, &g, "/missing.cue");
    EXPECT_STREQ(fallback->rom.rom_path, "/missing.cue") << "else the initial path as given";
    EXPECT_STREQ(fallback->rom.rom_size_text, "--");
}

TEST_F(ModelFiles, LockedDiscIsSelectedEvenWhenMissing)
{
    write_file(work_ / "rom.cue", "r");
    // This sidecar leads to a real image, so the model would end up with that one if a locked disc
    // still looked here.
    write_file(work_ / "rom.cfg", (work_ / "rom.cue").string() + "\n");
    TalvikLauncherCGameInfo g = ps1_game();
    g.disc_locked = 1;
    g.disc_artwork = "/art/eu";
    Model m = init_model(nullptr, &g, "/regional/missing.cue");
    // Loaded does not mean here that the file exists: the locked path is taken as it is, and its
    // size stays unknown.
    EXPECT_TRUE(m->rom.rom_loaded);
    EXPECT_STREQ(m->rom.rom_path, "/regional/missing.cue") << "the sidecar is not consulted";
    EXPECT_STREQ(m->rom.rom_size_text, "--");
    EXPECT_TRUE(m->verdict.disc_locked);
    EXPECT_STREQ(m->verdict.disc_artwork, "/art/eu");
}

// One recorded call of either persist callback. A count of -1 marks the single-image one, which is
// not given a count.
struct PersistCall {
    std::vector<std::string> args;
    int count = -1;
    bool image_null = false;
};
std::vector<PersistCall> g_persist;

int record_persist(void *ctx, const char *image, const char *bios, const char *image_or_null)
{
    EXPECT_EQ(ctx, &g_persist);
    g_persist.push_back({{image, bios}, -1, image_or_null == nullptr});
    return 1;
}

int record_persist_discs(void *ctx, const char *const *paths, int count, const char *bios)
{
    EXPECT_EQ(ctx, &g_persist);
    PersistCall call;
    for (int i = 0; i < count; ++i) call.args.push_back(paths[i]);
    // The BIOS goes last, after the discs, which is the order the expected lists use.
    call.args.push_back(bios);
    call.count = count;
    g_persist.push_back(call);
    return 1;
}

TEST_F(ModelFiles, TwoDiscGameWritesBothDiscLines)
{
    write_file(work_ / "chosen1.cue", "1");
    const std::string chosen = (work_ / "chosen1.cue").string();
    // Neither default file exists, and the second is still written below: default disc paths are
    // not checked against the disk.
    const TalvikLauncherCDisc discs[] = {{1, nullptr, "/defaults/d1.cue"}, {2, nullptr, "/defaults/d2.cue"}};
    TalvikLauncherCGameInfo g = ps1_game();
    g.discs = discs;
    g.disc_count = 2;
    // Both callbacks are set, but this game with two discs must report once, and only through the
    // one for discs.
    g.persist_setup = record_persist;
    g.persist_setup_discs = record_persist_discs;
    g.persist_ctx = &g_persist;
    TalvikLauncherCSettings s{};
    std::strcpy(s.bios_path, "/bios/scph1001.bin");
    Model m = init_model(&s, &g, chosen.c_str());
    // Disc 1 has a chosen path and disc 2 has none, so the second line falls back to the default.
    lm_copy(m->roster.disc_paths[0], chosen.c_str());
    // product_path names a file; the sidecars go to the folder it lies in.
    std::snprintf(m->game.product_path, sizeof m->game.product_path, "%s/quillfern", product_.c_str());
    g_persist.clear();
    lm_persist_setup_sidecars(m.get());

    const std::string discs_text = chosen + "\n/defaults/d2.cue\n";
    for (const fs::path &dir : {work_, program_, product_}) {
        EXPECT_EQ(read_file(dir / "disc.cfg"), discs_text) << dir;
        EXPECT_EQ(read_file(dir / "rom.cfg"), chosen + "\n") << dir;
        EXPECT_EQ(read_file(dir / "bios.cfg"), "/bios/scph1001.bin\n") << dir;
    }
    ASSERT_EQ(g_persist.size(), 1u);
    EXPECT_EQ(g_persist[0].count, 2);
    EXPECT_EQ(g_persist[0].args, (std::vector<std::string>{chosen, "/defaults/d2.cue", "/bios/scph1001.bin"}));
}

TEST_F(ModelFiles, OpenBiosDeletesBiosSidecarsUnlessOnlyCallbacksRecord)
{
    // Old BIOS sidecars are planted in all three folders, so that a deletion can be told from a
    // file that was not there.
    for (const fs::path &dir : {work_, program_, product_}) write_file(dir / "bios.cfg", "/old/bios.bin\n");
    write_file(work_ / "game.cue", "g");
    const std::string image = (work_ / "game.cue").string();
    TalvikLauncherCGameInfo g = ps1_game();
    g.persist_setup = record_persist;
    g.persist_ctx = &g_persist;
    g.persist_via_callbacks = 1;
    // Null settings bring no BIOS path, which is the OpenBIOS case.
    Model m = init_model(nullptr, &g, image.c_str());
    std::snprintf(m->game.product_path, sizeof m->game.product_path, "%s/quillfern", product_.c_str());
    g_persist.clear();
    lm_persist_setup_sidecars(m.get());
    for (const fs::path &dir : {work_, program_, product_}) EXPECT_TRUE(fs::exists(dir / "bios.cfg")) << dir;
    EXPECT_FALSE(fs::exists(work_ / "rom.cfg")) << "only the callbacks record";
    ASSERT_EQ(g_persist.size(), 1u);
    EXPECT_EQ(g_persist[0].args, (std::vector<std::string>{image, ""}));
    EXPECT_FALSE(g_persist[0].image_null);

    // Changed in the model, because init has already copied the flag from the description. Now
    // files are written as well: the BIOS sidecars go, and disc.cfg gets the one image.
    m->game.persist_via_callbacks = false;
    lm_persist_setup_sidecars(m.get());
    for (const fs::path &dir : {work_, program_, product_}) {
        EXPECT_FALSE(fs::exists(dir / "bios.cfg")) << dir;
        EXPECT_EQ(read_file(dir / "disc.cfg"), image + "\n") << "a one-disc game: the image";
    }

    for (const fs::path &dir : {work_, program_, product_}) write_file(dir / "bios.cfg", "/old/bios.bin\n");
    // With this path empty, the sidecar just planted in the product folder has to survive while
    // the program folder's is deleted.
    m->game.product_path[0] = '\0';
    lm_persist_setup_sidecars(m.get());
    EXPECT_TRUE(fs::exists(product_ / "bios.cfg")) << "no product: its folder is left alone";
    EXPECT_FALSE(fs::exists(program_ / "bios.cfg"));

    // An empty report means no image. The callback is still called, but with a null third
    // argument.
    m->rom = LauncherRomReport{};
    g_persist.clear();
    lm_persist_setup_sidecars(m.get());
    EXPECT_FALSE(fs::exists(work_ / "rom.cfg")) << "no image: its sidecar goes";
    ASSERT_EQ(g_persist.size(), 1u);
    EXPECT_TRUE(g_persist[0].image_null);
}

TEST_F(ModelFiles, CommitRecordsTheCartridgeOnlyForCartridgeProfiles)
{
    write_file(work_ / "cart.sfc", "cartridge");
    TalvikLauncherCGameInfo g{};
    g.system_name = "SUPER NINTENDO";
    const std::string cart = (work_ / "cart.sfc").string();
    Model m = init_model(nullptr, &g, cart.c_str());
    // Clears any sidecar that is already there, so that the one found next was written by the
    // commit.
    fs::remove(work_ / "rom.cfg");
    // A null output is allowed: the sidecars are recorded and no settings are handed back.
    launcher_model_commit(m.get(), nullptr);
    EXPECT_EQ(read_file(work_ / "rom.cfg"), cart + "\n");
    EXPECT_EQ(read_file(program_ / "rom.cfg"), cart + "\n");

    TalvikLauncherCSettings out{};
    m->settings.volume = 42;
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(out.volume, 42);

    // The game now expects a certain checksum, and this image has not been verified against it, so
    // the commit must not record it. The removal below keeps the file from the earlier commits out
    // of the check.
    g.rom_crc32_known = 1;
    Model expected = init_model(nullptr, &g, cart.c_str());
    fs::remove(work_ / "rom.cfg");
    launcher_model_commit(expected.get(), nullptr);
    EXPECT_FALSE(fs::exists(work_ / "rom.cfg")) << "an expected image must be verified first";

    TalvikLauncherCGameInfo ps1 = ps1_game();
    Model disc = init_model(nullptr, &ps1, cart.c_str());
    launcher_model_commit(disc.get(), nullptr);
    EXPECT_FALSE(fs::exists(work_ / "rom.cfg")) << "never for the PS1";

    // Taking the checksum back leaves the setup host as the only reason for the file to be
    // missing.
    g.rom_crc32_known = 0;
    g.setup_host = 1;
    Model host = init_model(nullptr, &g, cart.c_str());
    launcher_model_commit(host.get(), nullptr);
    EXPECT_FALSE(fs::exists(work_ / "rom.cfg")) << "never in the setup host";
}

int g_inspected = 0;
// Marks blocks 0 and 14 as used. They become bits 0 and 14 of the model's mask, and 1 plus 0x4000
// is the expected 0x4001.
int fake_inspect(const char *, TalvikLauncherCMemcard *card)
{
    ++g_inspected;
    card->formatted = 1;
    card->block_used[0] = 1;
    card->block_used[14] = 1;
    return 1;
}

TEST(LauncherModelInit, MemoryCardsAreInspectedAndLabelsPrepared)
{
    TalvikLauncherCSettings s{};
    std::strcpy(s.memcard_paths[0], "/cards/card1.mcd");
    TalvikLauncherCGameInfo g = ps1_game();
    g.memcard_inspect = fake_inspect;
    g_inspected = 0;
    // Only the first card has a path, so one inspection is expected and the second card stays
    // uninspected.
    Model m = init_model(&s, &g);
    EXPECT_EQ(g_inspected, 1) << "only cards with a path";
    EXPECT_EQ(m->game.card_used_blocks[0], 0x4001);
    EXPECT_TRUE(m->game.card_formatted[0]);
    EXPECT_TRUE(m->game.card_inspected[0]);
    EXPECT_FALSE(m->game.card_inspected[1]);
    // The game's own defaults in the launcher's input order (up, down, left, right, triangle, circle,
    // cross, square, l1, l2, r1, r2, l3, r3, start, select, the left stick, the right stick).
    const char *const game_defaults[24] = {"Up", "Down", "Left", "Right", "A",     "S",           "X",  "Z",
                                           "Q",  "E",    "W",    "R",     "T",     "Y",           "Return", "Right Shift",
                                           "Up", "Down", "Left", "Right", "(unbound)", "(unbound)", "(unbound)", "(unbound)"};
    // Inputs 16 to 19, the left stick, share the arrow keys with the directions 0 to 3; the right
    // stick has no keys.
    for (int i = 0; i < 24; ++i) EXPECT_STREQ(m->labels.key_labels[0][i], game_defaults[i]) << i;
    EXPECT_STREQ(m->labels.pad_labels[0][23], "(unbound)");
    EXPECT_STREQ(m->labels.key_labels[1][0], "") << "other players are prepared later";
}

} // namespace

namespace {

// Static, because its bytes are passed on as a plain pointer by the callback and the game
// description. At 600 characters it is longer than each field it is copied into.
const std::string &long_text()
{
    static const std::string text(600, 'w');
    return text;
}
const char *long_name(void *) { return long_text().c_str(); }
int in_room_yes(void *) { return 1; }
int rollback_off(void *) { return 0; }
int delay_one(void *) { return 1; }

TEST(LauncherModelNetplay, LobbyAtStartResumesTheRoomAndCutsLongTexts)
{
    TalvikLauncherCNetplayCallbacks table{};
    table.default_player_name = long_name;
    table.server_label = long_name;
    table.in_room = in_room_yes;
    table.rollback_enabled = rollback_off;
    table.input_delay = delay_one;
    TalvikLauncherCGameInfo g = ps1_game();
    g.netplay = &table;
    g.netplay_offered = 1;
    g.netplay_view_hook = record_hook;
    // With this flag init itself opens the lobby list, requests the list and calls the hook with
    // 1, which is why the hook record is cleared before it.
    g.lobby_at_start = 1;
    g.lan_room_address = long_text().c_str();
    g_hook_calls.clear();
    Model m = init_model(nullptr, &g);
    EXPECT_EQ(m->views.view, LM_VIEW_LOBBY_LIST);
    EXPECT_TRUE(m->np.np_list_requested);
    EXPECT_EQ(g_hook_calls, std::vector<int>{1});
    EXPECT_TRUE(m->np.np_lan_room);
    // Each text is cut to its own field, one byte going to the terminator: 96 bytes keep 95
    // characters, 64 keep 63 and 256 keep 255.
    EXPECT_EQ(std::strlen(m->np.np_lan_address), 95u);
    EXPECT_FALSE(m->np.np_rollback);
    EXPECT_EQ(m->np.np_input_delay, 6) << "answers below 2 mean 6";
    EXPECT_EQ(std::strlen(m->settings.netplay_name), 63u);
    EXPECT_EQ(std::strlen(m->np.np_lobby_url), 255u);
    // The title is built from the name after its cut to 63 characters, and the ending is still
    // added in full.
    EXPECT_EQ(std::string(m->np.np_room_title), std::string(63, 'w') + "'s Lobby");

    launcher_model_set_source(m.get(), 0, TALVIK_SOURCE_GAMEPAD, 0, long_text().c_str(), long_text().c_str());
    EXPECT_EQ(std::strlen(m->seats.seat_pad_name[0]), 63u);
    EXPECT_EQ(std::strlen(m->settings.pad_guid[0]), 39u);
    Model image = init_model(nullptr, &g, long_text().c_str());
    EXPECT_EQ(std::strlen(image->rom.rom_path), 511u);

    // Only the start flag goes. Table, hook and LAN address remain set, but without the flag init
    // opens no lobby and marks no LAN room.
    g.lobby_at_start = 0;
    g_hook_calls.clear();
    Model quiet = init_model(nullptr, &g);
    EXPECT_EQ(quiet->views.view, LM_VIEW_DASHBOARD);
    EXPECT_TRUE(g_hook_calls.empty());
    EXPECT_FALSE(quiet->np.np_lan_room);
}

} // namespace

namespace {

int g_bios_usable = 0;
int g_bios_needs_prepare = 0;
int fake_bios_verify(const char *, TalvikLauncherCBiosVerify *out)
{
    out->usable = g_bios_usable;
    out->needs_prepare = g_bios_needs_prepare;
    return 1;
}

TEST_F(ModelFiles, SetupWizardOpensWhenTheBiosBlocksPlay)
{
    write_file(work_ / "game.cue", "game");
    const std::string image = (work_ / "game.cue").string();
    TalvikLauncherCGameInfo g = ps1_game();
    g.setup_host = 1;
    g.bios_verify = fake_bios_verify;
    // The wizard opens when it is forced, or when a BIOS applies that is neither usable nor can be
    // prepared. The rows are, in order: usable, unusable, preparable, no BIOS needed, and usable
    // but forced.
    const struct {
        int usable, needs_prepare, applies, forced;
        bool open;
    } cases[] = {
        {1, 0, 1, 0, false}, {0, 0, 1, 0, true}, {0, 1, 1, 0, false}, {0, 0, 0, 0, false}, {1, 0, 1, 1, true},
    };
    for (const auto &c : cases) {
        g_bios_usable = c.usable;
        g_bios_needs_prepare = c.needs_prepare;
        g.bios_applies = c.applies;
        g.setup_forced = c.forced;
        // Only a chosen file can need preparation: without one the OpenBIOS answer decides.
        TalvikLauncherCSettings s{};
        std::strcpy(s.bios_path, "/bios/retail.bin");
        Model m = init_model(&s, &g, image.c_str());
        // A missing image would open the wizard too, so that reason is ruled out first.
        ASSERT_TRUE(m->rom.rom_loaded);
        EXPECT_EQ(m->prompts.setup_open, c.open) << c.usable << c.needs_prepare << c.applies << c.forced;
    }
}

TEST(LauncherModelInit, ModelIsCopiedWhole)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    Model copy;
    *copy.get() = *m.get();
    // Both changes come after the assignment, so if the two models shared this state, the first
    // one would show them too.
    launcher_model_set_view(copy.get(), LM_VIEW_SETTINGS);
    copy->settings.volume = 7;
    EXPECT_EQ(m->views.view, LM_VIEW_DASHBOARD) << "a copy shares nothing it changes";
    EXPECT_EQ(m->settings.volume, 0);
    EXPECT_STREQ(copy->np.np_port, "7777");
}

} // namespace
