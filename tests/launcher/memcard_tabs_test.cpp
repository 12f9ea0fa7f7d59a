// The launcher's new memory card (against a golden blank card), the model's card paths, masks and
// inspection, the multitap with the player count, the netplay room size and the dashboard tabs.
// The launcher window is not built yet: these drive the model through its C interface as the
// window's dashboard and controller screens call it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/memcard.h"
#include "launcher/launcher_model.h"
#include "launcher/talvikui_memcard.h"
#include "tests/launcher/launcher_model_support.h"

namespace fs = std::filesystem;
using namespace launcher_test;

namespace {

class CardFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/launcher_cards_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // Passing an error code keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string card(const char *name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// The reference card comes from a file whose path the build supplies. Both the launcher's writer
// and the memory-card device's writer are compared with it.
std::string golden_card() { return read_file(LAUNCHER_CARD_GOLDEN); }

TEST_F(CardFiles, NewCardIsTheGoldenBlankCard)
{
    const std::string path = card("new.mcd");
    ASSERT_EQ(talvikui_memcard_format_file(path.c_str()), 0);
    const std::string bytes = read_file(path);
    // 131072 bytes are 16 blocks of 8192. The checks below walk through the first block in frames
    // of 128 bytes before comparing the whole file, so a failure names the broken part instead of
    // merely saying that the cards differ.
    ASSERT_EQ(bytes.size(), 131072u);
    // Plain char may be signed, in which case 0xFF would read as -1 and fail the comparisons.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    EXPECT_EQ(at(0), 'M');
    EXPECT_EQ(at(1), 'C');
    // The last byte of a frame is the XOR of the bytes before it: 'M' is 0x4D and 'C' is 0x43,
    // which gives 0x0E. The directory frame from 128 to 255 holds a single 0xA0 mark, so its
    // checksum is 0xA0 as well.
    EXPECT_EQ(at(127), 0x0E);
    EXPECT_EQ(at(128), 0xA0);
    EXPECT_EQ(at(255), 0xA0);
    for (size_t i = 2048; i <= 2051; ++i) EXPECT_EQ(at(i), 0xFF) << i;
    // Byte 2175 is 2048 + 127, the checksum of the frame that begins with four 0xFF bytes. They
    // cancel in pairs, so it is 0.
    EXPECT_EQ(at(2175), 0x00);
    // ASSERT instead of EXPECT, here and in the loop over the data blocks, stops at the first
    // wrong byte rather than printing thousands of failures.
    for (size_t i = 4608; i < 8064; ++i) ASSERT_EQ(at(i), 0x00) << i;
    // 8064 is 63 times 128, the last frame of the first block, which repeats the header frame.
    EXPECT_EQ(bytes.substr(8064, 128), bytes.substr(0, 128));
    for (size_t i = 8192; i < bytes.size(); ++i) ASSERT_EQ(at(i), 0xFF) << i;
    EXPECT_EQ(bytes, golden_card());

    const std::string device = card("device.mcd");
    ASSERT_EQ(memcard_format_file(device.c_str()), 0);
    EXPECT_EQ(read_file(device), golden_card()) << "the memory-card device writes the same blank card";
}

TEST_F(CardFiles, AnExistingFileIsNeverOverwritten)
{
    // The mask is set explicitly so the expected mode does not depend on the shell that runs the
    // test: 0666 without the bits of 027 is 0640. The old mask is restored because it belongs to
    // the whole process.
    const mode_t old_mask = ::umask(027);
    const std::string path = card("twice.mcd");
    EXPECT_EQ(talvikui_memcard_format_file(path.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "0666 less the umask";
    ::umask(0);
    const std::string other = card("open.mcd");
    EXPECT_EQ(talvikui_memcard_format_file(other.c_str()), 0);
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ::umask(old_mask);

    // Puts known text in place of the card, so a writer that truncates the file before refusing it
    // would be caught too.
    write_file(path, "saves");
    EXPECT_EQ(talvikui_memcard_format_file(path.c_str()), -1);
    EXPECT_EQ(read_file(path), "saves");
    // The link points at a file that does not exist. A plain existence check follows links and
    // would call the name free, and creating it would then write to the target.
    fs::create_symlink(dir_ / "target.mcd", dir_ / "link.mcd");
    EXPECT_EQ(talvikui_memcard_format_file(card("link.mcd").c_str()), -1);
    EXPECT_FALSE(fs::exists(dir_ / "target.mcd")) << "a link is not followed into a new file";
    EXPECT_EQ(talvikui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(talvikui_memcard_format_file(""), -1);
    EXPECT_EQ(talvikui_memcard_format_file(card("missing/new.mcd").c_str()), -1);
}

TEST_F(CardFiles, AFailedWriteLeavesNoHalfCard)
{
    struct rlimit old_limit {};
    // The old limit and signal action are saved first because both hold for the whole process and
    // would affect the tests that follow.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct sigaction ignore {}, old_action {};
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that the code under test can handle, so this has to happen
    // before the limit is lowered.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    // Copying the old limit keeps its hard part. The soft part alone is lowered, which an ordinary
    // process may raise again afterwards.
    struct rlimit small = old_limit;
    // 4096 bytes are far less than the 131072 of a card, so the file is created and its start
    // written before the failure.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string path = card("short.mcd");
    // The answer is kept and checked after the limit is lifted, since the test's own output may go
    // to a file that the limit would cut off.
    const int answer = talvikui_memcard_format_file(path.c_str());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_EQ(answer, -1);
    EXPECT_FALSE(fs::exists(path)) << "the partial card is removed";
}

// ---- the model's cards ----

struct FakeInspector {
    // An answer of 1 is a successful inspection and 0 a failed one. The other fields hold the
    // summary to hand out and a log of what was asked.
    int answer = 1;
    TalvikLauncherCMemcard summary{};
    std::vector<std::string> paths;
    // Set by tests that want to know the state of card_fresh at the moment of the call. Left null,
    // nothing is recorded.
    const LauncherModel *model = nullptr;
    std::vector<bool> fresh_when_asked;
};
// The inspection callback receives a path and an output but no context pointer, so its script and
// log have to be global.
FakeInspector g_inspector;

int fake_inspect(const char *path, TalvikLauncherCMemcard *out)
{
    g_inspector.paths.push_back(path);
    // Finds the card by comparing stored paths, so a flag is recorded just when the model stored
    // the new path before asking for the inspection.
    if (g_inspector.model)
        for (int card = 0; card < 2; ++card)
            if (std::strcmp(g_inspector.model->settings.memcard_paths[card], path) == 0)
                g_inspector.fresh_when_asked.push_back(g_inspector.model->game.card_fresh[card]);
    // Has to be checked before the summary is written. The summary is written even when the answer
    // is 0, so a model that trusted a failed inspection would pick up wrong blocks.
    EXPECT_EQ(out->formatted, 0) << "the summary is zeroed before the call";
    *out = g_inspector.summary;
    return g_inspector.answer;
}

// Blocks are numbered from 1 to 15, so block 1 lands in element 0, and a 0 passed here would fall
// before the array. The call also clears the path log and the model pointer, so the pointer has to
// be set after it.
void reset_inspector(int answer, std::initializer_list<int> used_blocks, int formatted = 1)
{
    g_inspector = FakeInspector{};
    g_inspector.answer = answer;
    g_inspector.summary.formatted = formatted;
    for (int block : used_blocks) g_inspector.summary.block_used[block - 1] = 1;
}

TEST(LauncherModelCards, InspectedMaskAndItsFallbacks)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model plain = init_model(nullptr, &g);
    EXPECT_EQ(launcher_model_memcard_blocks_used(plain.get(), 0), 37) << "sample mask of card 0";
    EXPECT_EQ(launcher_model_memcard_blocks_used(plain.get(), 1), 9) << "sample mask of card 1";
    for (int card : {-1, 2, 99}) EXPECT_EQ(launcher_model_memcard_blocks_used(plain.get(), card), 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(nullptr, 0), 0);

    g.memcard_inspect = fake_inspect;
    Model m = init_model(nullptr, &g);
    // Comes after init_model, so the log starts empty and holds the calls of the path change
    // alone. Blocks 1 and 15 become bits 0 and 14, which together are 0x4001.
    reset_inspector(1, {1, 15});
    launcher_model_set_memcard_path(m.get(), 1, "/cards/b.mcd");
    EXPECT_EQ(g_inspector.paths, std::vector<std::string>{"/cards/b.mcd"});
    EXPECT_STREQ(m->settings.memcard_paths[1], "/cards/b.mcd");
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x4001);
    EXPECT_TRUE(m->game.card_inspected[1]);
    EXPECT_TRUE(m->game.card_formatted[1]);

    // The failed inspection still fills in blocks 2 and 3. Neither they nor the mask of the card
    // chosen before may remain.
    reset_inspector(0, {2, 3});
    launcher_model_set_memcard_path(m.get(), 1, "/cards/bad.mcd");
    EXPECT_FALSE(m->game.card_inspected[1]);
    EXPECT_FALSE(m->game.card_formatted[1]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0) << "an inspector exists: no sample mask";

    reset_inspector(1, {4});
    launcher_model_set_memcard_path(m.get(), 0, nullptr);
    EXPECT_TRUE(g_inspector.paths.empty()) << "a card without a path is not inspected";
    EXPECT_STREQ(m->settings.memcard_paths[0], "");
    // The path field holds 511 characters and its terminator, so a longer path is cut, not
    // refused, and is still inspected. That is the one call counted at the end of the test.
    const std::string long_path(700, 'c');
    launcher_model_set_memcard_path(m.get(), 0, long_path.c_str());
    EXPECT_EQ(std::strlen(m->settings.memcard_paths[0]), 511u);
    launcher_model_set_memcard_path(m.get(), 2, "/cards/c.mcd");
    launcher_model_set_memcard_path(m.get(), -1, "/cards/c.mcd");
    EXPECT_EQ(g_inspector.paths.size(), 1u) << "other card indexes do nothing";
}

// Stands in for a system's own card check and accepts card 1 alone, so both outcomes can be seen
// in one model.
bool check_card_1(const LauncherModel *, int card) { return card == 1; }

TEST(LauncherModelCards, ProfileCardCheckDecidesForUninspectedCards)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    // A copy, so the changed hook stays in this test and does not reach other models that use the
    // same profile.
    LauncherSystemProfile family = *m->media.system;
    family.memcard_check = check_card_1;
    m->media.system = &family;
    m->game.card_used_blocks[0] = 0x11;
    m->game.card_used_blocks[1] = 0x22;
    // There is no inspector here. The hook accepts card 1, so its stored mask 0x22 counts. It
    // rejects card 0, whose 0x11 is passed over for the sample mask.
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x22);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 37);
    // Freshness is looked at before the hook and the stored mask: 0x22 is still there, but the
    // answer is 0.
    m->game.card_fresh[1] = true;
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0) << "a fresh card is empty";
}

TEST_F(CardFiles, NewCardIsFreshAndAFailureChangesNothing)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model plain = init_model(nullptr, &g);
    const std::string first = card("first.mcd");
    launcher_model_new_memcard(plain.get(), 0, first.c_str());
    EXPECT_EQ(read_file(first), golden_card());
    EXPECT_STREQ(plain->settings.memcard_paths[0], first.c_str());
    EXPECT_TRUE(plain->game.card_fresh[0]);
    // This game has no inspector, so the new card is known to be empty from its fresh flag alone
    // and not from reading it.
    EXPECT_FALSE(plain->game.card_inspected[0]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(plain.get(), 0), 0) << "a fresh card answers 0";

    // A byte copy of the whole model catches a change in any field, not just in the card fields.
    // The refused calls cover an existing file, an empty path, a null path and a card index that
    // is out of range.
    const LauncherModel before = *plain.get();
    launcher_model_new_memcard(plain.get(), 1, first.c_str());
    launcher_model_new_memcard(plain.get(), 1, "");
    launcher_model_new_memcard(plain.get(), 1, nullptr);
    launcher_model_new_memcard(plain.get(), 2, card("third.mcd").c_str());
    EXPECT_EQ(std::memcmp(&before, plain.get(), sizeof before), 0) << "failed or refused calls leave the model";
    // The index is checked before the file is written, otherwise a refused call would leave a
    // stray card on disk.
    EXPECT_FALSE(fs::exists(card("third.mcd")));

    g.memcard_inspect = fake_inspect;
    Model m = init_model(nullptr, &g);
    reset_inspector(1, {});
    g_inspector.model = m.get();
    const std::string second = card("second.mcd");
    launcher_model_new_memcard(m.get(), 1, second.c_str());
    // One recorded value also shows that the file was inspected exactly once under its new path.
    // Choosing a path clears the fresh flag, so setting it before that step would lose it.
    EXPECT_EQ(g_inspector.fresh_when_asked, std::vector<bool>{false}) << "fresh is set after the inspection";
    EXPECT_TRUE(m->game.card_fresh[1]);
    EXPECT_TRUE(m->game.card_inspected[1]);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0);
    launcher_model_set_memcard_path(m.get(), 1, second.c_str());
    EXPECT_FALSE(m->game.card_fresh[1]) << "choosing the card again forgets that it is new";
}

TEST(LauncherModelCards, ToggleSwitchesACardInAndOut)
{
    TalvikLauncherCSettings s{};
    // In the settings passed in, -1 means off and 0 means not set, which turns into on. Inside the
    // model the two states are 0 and 1.
    s.memcard_enabled[1] = -1;
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(&s, &g);
    EXPECT_EQ(m->settings.memcard_enabled[0], 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 0);
    launcher_model_toggle_memcard(m.get(), 0);
    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_enabled[0], 0);
    EXPECT_EQ(m->settings.memcard_enabled[1], 1);
    // Any non-zero value counts as inserted, so 7 goes to 0 and not to some other on value.
    m->settings.memcard_enabled[0] = 7;
    launcher_model_toggle_memcard(m.get(), 0);
    EXPECT_EQ(m->settings.memcard_enabled[0], 0);
    // A card out of range and a null model have to be harmless. There is nothing to compare, the
    // calls simply must return.
    launcher_model_toggle_memcard(m.get(), 2);
    launcher_model_toggle_memcard(nullptr, 0);
}

// ---- multitap, players and tabs ----

TEST(LauncherModelPlayers, MultitapOpensPortsThreeToEight)
{
    TalvikLauncherCGameInfo g = ps1_game();
    g.max_players = 4;
    Model m = init_model(nullptr, &g);
    EXPECT_TRUE(launcher_model_multitap_available(m.get()));
    EXPECT_FALSE(launcher_model_multitap_enabled(m.get()));
    // The game allows four players, but without the multitap the console has two ports, so two are
    // shown.
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    EXPECT_EQ(launcher_model_player_tabs(m.get()), 2);
    launcher_model_toggle_multitap(m.get());
    EXPECT_TRUE(launcher_model_multitap_enabled(m.get()));
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
    EXPECT_EQ(launcher_model_player_tabs(m.get()), 4);
    // Players are counted from zero, so 3 is the fourth one, whose port disappears when the
    // multitap is switched off. Index 1 is the last that remains.
    m->views.config_player = 3;
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->settings.multitap, 0);
    EXPECT_EQ(m->views.config_player, 1) << "pulled back inside the two ports";
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);

    g.max_players = 2;
    Model two = init_model(nullptr, &g);
    launcher_model_toggle_multitap(two.get());
    EXPECT_FALSE(launcher_model_multitap_available(two.get()));
    EXPECT_EQ(two->settings.multitap, 0);

    TalvikLauncherCGameInfo genesis = cart_game();
    genesis.system_name = "SEGA GENESIS";
    genesis.max_players = 4;
    Model other = init_model(nullptr, &genesis);
    EXPECT_FALSE(launcher_model_multitap_available(other.get()));
    EXPECT_EQ(launcher_model_visible_player_count(other.get()), 4) << "only the PS1 needs a multitap";
    other->views.config_player = 3;
    launcher_model_toggle_multitap(other.get());
    EXPECT_EQ(other->views.config_player, 3) << "player 4 is inside the family's range";
    // Six is outside the four players. The toggle cannot switch a multitap on for this system, yet
    // it still pulls the selection back to the last player.
    other->views.config_player = 6;
    launcher_model_toggle_multitap(other.get());
    EXPECT_EQ(other->views.config_player, 3);
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
}

TEST(LauncherModelPlayers, MultitapAnalogNeedsAnAnalogGame)
{
    // More than two players are needed, together with either an analog offer or a default pad mode
    // of 1. The last case has both of the latter but just two players, so it fails.
    struct Case {
        int max_players, analog, default_mode;
        bool available;
    };
    const Case cases[] = {{4, 1, 2, true}, {4, 0, 1, true}, {4, 0, 2, false}, {2, 1, 1, false}};
    for (const Case &c : cases) {
        TalvikLauncherCGameInfo g = ps1_game();
        g.max_players = c.max_players;
        g.analog_offered = c.analog;
        g.default_pad_mode = c.default_mode;
        Model m = init_model(nullptr, &g);
        EXPECT_EQ(launcher_model_multitap_analog_available(m.get()), c.available) << c.max_players << c.analog;
        // Toggling an option that is not available must leave the setting at 0, so the same
        // expected value serves both the query and the stored number.
        launcher_model_toggle_multitap_analog(m.get());
        EXPECT_EQ(launcher_model_multitap_analog_enabled(m.get()), c.available);
        EXPECT_EQ(m->settings.multitap_analog, c.available ? 1 : 0);
    }
}

TEST(LauncherModelPlayers, VirtualStylusFlipsBetweenOnAndOff)
{
    TalvikLauncherCSettings s{};
    // For this setting -1 is off, while 0 and 1 both count as on. Switching on writes 1 and
    // switching off writes -1, since a 0 would read as on again.
    s.virtual_stylus = -1;
    TalvikLauncherCGameInfo g = ps1_game();
    Model hidden = init_model(&s, &g);
    launcher_model_toggle_virtual_stylus(hidden.get());
    EXPECT_EQ(hidden->settings.virtual_stylus, -1) << "not offered";
    EXPECT_FALSE(launcher_model_virtual_stylus_enabled(hidden.get()));
    g.virtual_stylus_offered = 1;
    Model m = init_model(&s, &g);
    EXPECT_FALSE(launcher_model_virtual_stylus_enabled(m.get()));
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, 1);
    EXPECT_TRUE(launcher_model_virtual_stylus_enabled(m.get()));
    m->settings.virtual_stylus = 0;
    EXPECT_TRUE(launcher_model_virtual_stylus_enabled(m.get()));
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, -1);
}

// The room size to answer and the LAN flag of each question, so the tests can check both the
// result and how it was asked for.
struct RoomTable {
    int answer = 0;
    std::vector<int> asked;
};
RoomTable g_room;
int room_max_players(void *, int lan)
{
    g_room.asked.push_back(lan);
    return g_room.answer;
}

TEST(LauncherModelPlayers, NetplayRoomSize)
{
    TalvikLauncherCNetplayCallbacks np{};
    np.max_players = room_max_players;
    TalvikLauncherCGameInfo g = ps1_game();
    g.max_players = 4;
    g.netplay_offered = 1;
    g.netplay = &np;
    // Reset before init_model, because the model already asks for the room size while it is being
    // set up.
    g_room = RoomTable{};
    g_room.answer = 6;
    Model m = init_model(nullptr, &g);
    EXPECT_EQ(m->np.np_room_max_players, 6) << "init asks the same question";
    struct Case {
        int answer;
        bool lan;
        int expected;
    };
    // Above 1 the room's answer is used, cut to 8. At 1 or below the game's four players count
    // instead, so 1 and -5 both give 4.
    for (const Case &c : {Case{3, true, 3}, Case{20, false, 8}, Case{1, false, 4}, Case{-5, true, 4}}) {
        g_room = RoomTable{};
        g_room.answer = c.answer;
        EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), c.lan), c.expected) << c.answer;
        EXPECT_EQ(g_room.asked, std::vector<int>{c.lan ? 1 : 0});
    }
    // The model reads the table through its pointer, so removing the callback here affects the
    // model that already exists. What is left is the player count, held between 2 and 8.
    np.max_players = nullptr;
    for (const auto &[players, expected] : std::vector<std::pair<int, int>>{{0, 2}, {-3, 2}, {1, 2}, {5, 5}, {12, 8}}) {
        m->media.max_players = players;
        EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), false), expected) << players;
    }
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, true), 2);
}

TEST(LauncherModelTabs, PlayerTabs)
{
    TalvikLauncherCGameInfo g = ps1_game();
    g.max_players = 8;
    Model m = init_model(nullptr, &g);
    EXPECT_TRUE(launcher_model_dashboard_tabbed(m.get()));
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_player_tabs(m.get()), 8);
    // The setter stores the index already cut to the last tab, so 12 becomes 7 with eight tabs.
    launcher_model_set_player_tab(m.get(), 12);
    EXPECT_EQ(m->views.player_tab, 7);
    EXPECT_EQ(launcher_model_player_tab(m.get()), 7);
    launcher_model_toggle_multitap(m.get());
    // The getter cuts again when it reads, because the number of tabs can shrink after a tab was
    // chosen.
    EXPECT_EQ(launcher_model_player_tab(m.get()), 1) << "clamped to the two tabs";
    launcher_model_set_player_tab(m.get(), -4);
    EXPECT_EQ(m->views.player_tab, 0);
    // Written past the setter, to show that the getter handles a negative index by itself.
    m->views.player_tab = -2;
    EXPECT_EQ(launcher_model_player_tab(m.get()), 0);

    g.max_players = 1;
    Model one = init_model(nullptr, &g);
    EXPECT_EQ(launcher_model_player_tabs(one.get()), 0) << "one player needs no tabs";
    g.max_players = 2;
    g.controller_panel_hidden = 1;
    Model hidden = init_model(nullptr, &g);
    EXPECT_EQ(launcher_model_player_tabs(hidden.get()), 0);
    Model flat = init_model(nullptr, &g);
    // Takes away the hidden flag that came from the game info. With two players and a visible
    // panel, the untabbed profile is then the one reason left for having no tabs.
    flat->media.controller_panel_hidden = false;
    LauncherSystemProfile untabbed = *flat->media.system;
    untabbed.tabbed_dashboard = false;
    flat->media.system = &untabbed;
    EXPECT_EQ(launcher_model_player_tabs(flat.get()), 0);
    EXPECT_FALSE(launcher_model_dashboard_tabbed(flat.get()));
    flat->media.system = nullptr;
    EXPECT_EQ(launcher_model_player_tabs(flat.get()), 0);
    EXPECT_EQ(launcher_model_player_tab(flat.get()), 0);
}

TEST(LauncherModelTabs, CardTabs)
{
    TalvikLauncherCGameInfo g = ps1_game();
    Model m = init_model(nullptr, &g);
    EXPECT_EQ(launcher_model_card_tabs(m.get()), 2);
    launcher_model_set_card_tab(m.get(), 5);
    EXPECT_EQ(m->views.card_tab, 1);
    EXPECT_EQ(launcher_model_card_tab(m.get()), 1);
    launcher_model_set_card_tab(m.get(), -5);
    EXPECT_EQ(m->views.card_tab, 0);

    LauncherSystemProfile family = *m->media.system;
    m->media.system = &family;
    // Stays 1 for all the cases. With one tab it reads as 0, and with two it is kept.
    m->views.card_tab = 1;
    struct Case {
        bool tabbed;
        int mode, count, tabs, tab;
    };
    // In mode 2 a count of 1 gives one tab, while 7 and 0 both give two. Mode 1 or an untabbed
    // dashboard gives none, and the tab then reads 0.
    for (const Case &c : {Case{true, 2, 1, 1, 0}, Case{true, 2, 7, 2, 1}, Case{true, 2, 0, 2, 1}, Case{true, 1, 2, 0, 0},
                          Case{false, 2, 2, 0, 0}}) {
        family.tabbed_dashboard = c.tabbed;
        family.card_tab_mode = c.mode;
        family.card_tab_count = c.count;
        EXPECT_EQ(launcher_model_card_tabs(m.get()), c.tabs) << c.mode << " " << c.count;
        EXPECT_EQ(launcher_model_card_tab(m.get()), c.tab) << c.mode << " " << c.count;
    }
    EXPECT_EQ(launcher_model_card_tabs(nullptr), 0);
}

} // namespace
