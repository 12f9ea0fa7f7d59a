// The chat panel's sending and filtering, the player menu's moderation entries, country flags and
// the block list sent to the lobby client, against the fake lobby client and a moderation list kept
// in the test's own folder.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fake_lobby_client.h"
#include "launcher/launcher_netplay_chat.h"
#include "launcher/launcher_netplay_internal.h"
#include "launcher/talvik_moderation.h"
#include "launcher_model_support.h"

namespace {

using namespace launcher_test;

// Every test starts from a fresh model whose game info and chat panel both lead to the same fake
// client, so whatever the code sends can be read back from fake_.calls.
class LobbyChat : public ModelFiles {
protected:
    void SetUp() override
    {
        ModelFiles::SetUp();
        // The moderation functions take no list object: they share one process-wide list. It is
        // loaded from work_ after the base set-up and before the model is built.
        talvik_moderation_load(work_.c_str());
        game_ = ps1_game();
        game_.netplay_offered = 1;
        // A pointer, not a copy, so a field changed on fake_ during a test is seen through the
        // model's game info.
        game_.netplay = &fake_.table;
        model_ = init_model(nullptr, &game_);
        // The first member is the context handed to the three chat functions that follow it.
        io_ = {&fake_, fake_.table.chat_send, fake_.table.chat_count, fake_.table.chat_get};
        // Drops whatever building the model may have recorded, since a test may expect calls to be
        // empty.
        fake_.calls.clear();
    }
    void TearDown() override
    {
        // The shared list is reloaded with null before the base class tears down, so this test's
        // entries do not carry on into the next test.
        talvik_moderation_load(nullptr);
        ModelFiles::TearDown();
    }

    // The size is fixed at 256 because a char pointer carries none; callers must pass an array of
    // at least that length.
    bool submit(char *input)
    {
        return np_chat_submit(model_.get(), io_, input, 256, "Chat is not available in this room.");
    }

    FakeLobbyClient fake_;
    TalvikLauncherCGameInfo game_{};
    Model model_;
    ChatPanelIo io_{};
};

TEST_F(LobbyChat, EmptyOrBlankTextSendsNothingAndStays)
{
    for (const char *text : {"", " ", "     "}) {
        char input[256];
        std::snprintf(input, sizeof input, "%s", text);
        EXPECT_FALSE(submit(input));
        EXPECT_STREQ(input, text);
    }
    EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(LobbyChat, SentTextIsTrimmedAndClearsTheInput)
{
    char input[256] = "  good game  ";
    EXPECT_TRUE(submit(input));
    EXPECT_TRUE(fake_.called("chat_send(good game)"));
    EXPECT_STREQ(input, "");
}

TEST_F(LobbyChat, RefusedTextStaysAndSaysSo)
{
    // A non-zero answer from the client means refused. The typed text must survive so the player
    // can try again, and the status shown is the message submit passes in.
    fake_.chat_answer = 1;
    char input[256] = "hello";
    EXPECT_FALSE(submit(input));
    EXPECT_STREQ(input, "hello");
    EXPECT_STREQ(model_->np.netplay_status, "Chat is not available in this room.");
}

TEST_F(LobbyChat, IgnoredAccountsAreHiddenButOwnLinesNever)
{
    ChatLine line{};
    std::snprintf(line.account_id, sizeof line.account_id, "%s", "acc-7");
    EXPECT_TRUE(np_chat_line_shown(line));
    talvik_moderation_set("acc-7", "Bo", TALVIK_MODERATION_IGNORED);
    EXPECT_FALSE(np_chat_line_shown(line));
    // The account is still ignored here, so the own flag has to win over the moderation level.
    line.own = 1;
    EXPECT_TRUE(np_chat_line_shown(line));
    line.own = 0;
    talvik_moderation_set("acc-7", "Bo", TALVIK_MODERATION_BLOCKED);
    EXPECT_FALSE(np_chat_line_shown(line));
}

TEST_F(LobbyChat, IgnoreAndBlockFollowTheLevels)
{
    // The level goes none, ignored, none, ignored, blocked, blocked, none. Unblocking ends at none
    // and does not restore the ignore that stood before the block.
    np_ignore_toggle("acc-1", "Ada");
    EXPECT_EQ(talvik_moderation_level("acc-1"), TALVIK_MODERATION_IGNORED);
    np_ignore_toggle("acc-1", "Ada");
    EXPECT_EQ(talvik_moderation_level("acc-1"), TALVIK_MODERATION_NONE);

    np_ignore_toggle("acc-1", "Ada");
    np_block_toggle("acc-1", "Ada");
    EXPECT_EQ(talvik_moderation_level("acc-1"), TALVIK_MODERATION_BLOCKED) << "an ignored account is raised";
    EXPECT_FALSE(np_ignore_enabled("acc-1"));
    np_ignore_toggle("acc-1", "Ada");
    EXPECT_EQ(talvik_moderation_level("acc-1"), TALVIK_MODERATION_BLOCKED) << "ignoring a blocked account does nothing";
    np_block_toggle("acc-1", "Ada");
    EXPECT_EQ(talvik_moderation_level("acc-1"), TALVIK_MODERATION_NONE) << "blocking a blocked account unblocks it";
    EXPECT_TRUE(np_ignore_enabled("acc-1"));
}

TEST_F(LobbyChat, ReportFillsTheDialog)
{
    NpDialogs &d = np_dialogs(model_.get());
    // Leftovers from an earlier report are planted so that the checks below prove opening resets
    // the note and the reason. The empty name passed in becomes "Player".
    std::snprintf(d.report_note, sizeof d.report_note, "%s", "old");
    d.report_reason = 3;
    np_open_report(model_.get(), "msg-42", "");
    EXPECT_STREQ(d.report_message_id, "msg-42");
    EXPECT_STREQ(d.report_name, "Player");
    EXPECT_STREQ(d.report_note, "");
    EXPECT_EQ(d.report_reason, 0);
    EXPECT_TRUE(d.report_open);
}

TEST_F(LobbyChat, FlagsNeedTwoLettersAndFallBackToBrackets)
{
    // Kind 2 is the bracket text and 0 means no flag. The first two characters must be ASCII
    // letters and are upper-cased, so "gB9" gives "[GB]". The last literal is split because a hex
    // escape would otherwise take in the following "a".
    struct Case {
        const char *code;
        int kind;
        const char *text;
    } cases[] = {
        {"de", 2, "[DE]"}, {"FR", 2, "[FR]"}, {"gB9", 2, "[GB]"}, {"1a", 0, ""}, {"a1", 0, ""},
        {"", 0, ""},       {"a", 0, ""},      {"\xc3\xa9" "a", 0, ""},
    };
    for (const Case &c : cases) {
        char text[16] = "", tip[4] = "";
        EXPECT_EQ(np_country_flag_text(c.code, text, tip), c.kind) << c.code;
        if (c.kind == 2) {
            EXPECT_STREQ(text, c.text) << c.code;
        }
    }
    EXPECT_EQ(np_country_flag_text(nullptr, nullptr, nullptr), 0);
}

TEST_F(LobbyChat, BlockListGoesOutOnEachConnectionAndEachChange)
{
    np_push_blocks(model_.get()); // not connected: the next connection sends the list
    EXPECT_FALSE(fake_.called("set_block_list()"));
    fake_.connected = 1;
    // An empty list still goes out once on a new connection.
    np_push_blocks(model_.get());
    EXPECT_EQ(fake_.count("set_block_list()"), 1);
    np_push_blocks(model_.get());
    EXPECT_EQ(fake_.count("set_block_list()"), 1) << "unchanged: not sent again";
    talvik_moderation_set("acc-9", "Cy", TALVIK_MODERATION_BLOCKED);
    np_push_blocks(model_.get());
    EXPECT_TRUE(fake_.called("set_block_list(acc-9)"));
    fake_.connected = 0;
    // The earlier send of the same list is forgotten, so the count of 1 below can come from the
    // reconnect alone.
    fake_.calls.clear();
    np_push_blocks(model_.get());
    EXPECT_FALSE(fake_.called("set_block_list(acc-9)")) << "nothing while disconnected";
    fake_.connected = 1;
    np_push_blocks(model_.get());
    EXPECT_EQ(fake_.count("set_block_list(acc-9)"), 1) << "a reconnect sends the same list again";
}

} // namespace
