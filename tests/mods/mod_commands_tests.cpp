// The mods' command table: registration limits, replies that are always terminated, and
// registration from another thread while the debug server's thread runs commands (this file also
// runs built with ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "mods/mod_api.h"
#include "mods/mod_runtime_state.h"

namespace {

// Empties the command table before and after each test. The table outlives a test, so a name left
// behind would use up one of its places and could answer where a test expects an unknown name.
class ModCommands : public ::testing::Test {
protected:
    void SetUp() override { QuillfernV4::mod_commands_clear_for_tests(); }
    void TearDown() override { QuillfernV4::mod_commands_clear_for_tests(); }
};

// Returns 7 where shout returns 9, so a test can tell from the result alone which callback ran.
int echo(const char *arguments, char *reply, int size)
{
    std::snprintf(reply, static_cast<std::size_t>(size), "echo:%s", arguments);
    return 7;
}
int shout(const char *, char *reply, int size)
{
    std::snprintf(reply, static_cast<std::size_t>(size), "SHOUT");
    return 9;
}
// Fills every byte of the reply, the last one included.
int fill(const char *, char *reply, int size)
{
    std::memset(reply, 'z', static_cast<std::size_t>(size));
    return 1;
}

TEST_F(ModCommands, AnUnknownNameGivesMinusOneAndAnEmptyReply)
{
    // The buffer is filled with text before a failing call, so an empty string afterwards proves
    // that the call itself wrote the terminator.
    char reply[16] = "untouched";
    EXPECT_EQ(psx_mod_run_command("absent", "", reply, sizeof reply), -1);
    EXPECT_STREQ(reply, "") << "no command registered at all";
    ASSERT_EQ(psx_mod_register_command("echo", echo), 1);
    std::strcpy(reply, "untouched");
    EXPECT_EQ(psx_mod_run_command("absent", "", reply, sizeof reply), -1);
    EXPECT_STREQ(reply, "");
    std::strcpy(reply, "untouched");
    EXPECT_EQ(psx_mod_run_command(nullptr, "", reply, sizeof reply), -1);
    EXPECT_STREQ(reply, "");
    std::strcpy(reply, "untouched");
    // With a size of 0 not even the terminator fits, so this failing call must not write to the
    // reply.
    EXPECT_EQ(psx_mod_run_command("echo", "", reply, 0), -1);
    EXPECT_STREQ(reply, "untouched") << "no room: the reply is left alone";
    EXPECT_EQ(psx_mod_run_command("echo", "", nullptr, 16), -1);

    EXPECT_EQ(psx_mod_run_command("echo", "hi", reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:hi");
    // Null arguments reach the callback as an empty string, which is why echo can pass them to %s
    // unchecked.
    EXPECT_EQ(psx_mod_run_command("echo", nullptr, reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:");
    EXPECT_EQ(psx_mod_run_command("Echo", "", reply, sizeof reply), -1) << "names are case-sensitive";
}

TEST_F(ModCommands, AReplyThatFillsTheBufferLosesItsLastByteToTheTerminator)
{
    // fill writes no terminator, so the string ends only because the command runner puts one in.
    // With 8 bytes, seven z's stay and the eighth byte is the terminator.
    ASSERT_EQ(psx_mod_register_command("fill", fill), 1);
    char reply[8];
    EXPECT_EQ(psx_mod_run_command("fill", "", reply, sizeof reply), 1);
    EXPECT_EQ(std::string(reply), "zzzzzzz");
}

TEST_F(ModCommands, NamesUpTo63CharactersAndSixteenCommands)
{
    const std::string longest(63, 'n');
    // The refused registrations come first: had one of them taken a place, the loop below would
    // run out of room before its last name.
    EXPECT_EQ(psx_mod_register_command(std::string(64, 'n').c_str(), echo), 0);
    EXPECT_EQ(psx_mod_register_command("", echo), 0);
    EXPECT_EQ(psx_mod_register_command(nullptr, echo), 0);
    EXPECT_EQ(psx_mod_register_command("nocallback", nullptr), 0);
    EXPECT_EQ(psx_mod_register_command(longest.c_str(), echo), 1);
    // Starts at 1 because the 63-character name already holds a place; cmd1 to cmd15 then fill the
    // sixteen.
    for (int i = 1; i < PSX_MOD_COMMANDS; ++i)
        ASSERT_EQ(psx_mod_register_command(("cmd" + std::to_string(i)).c_str(), echo), 1) << i;
    EXPECT_EQ(psx_mod_register_command("seventeenth", echo), 0);
    // This works on a full table because a known name is replaced in place and needs no new entry.
    EXPECT_EQ(psx_mod_register_command("cmd3", shout), 1) << "a registered name takes its new callback";
    char reply[16];
    EXPECT_EQ(psx_mod_run_command("cmd3", "", reply, sizeof reply), 9);
    EXPECT_STREQ(reply, "SHOUT");
    EXPECT_EQ(psx_mod_run_command(longest.c_str(), "x", reply, sizeof reply), 7);
    EXPECT_EQ(psx_mod_run_command("seventeenth", "", reply, sizeof reply), -1);
}

// A command registering another one runs outside the lock; a second thread registers while this
// one runs commands.
int registering(const char *, char *reply, int)
{
    reply[0] = 0;
    // Gives 1 both on the first call, which adds the name, and on later ones, which replace it, so
    // the test can expect 1 from each run.
    return psx_mod_register_command("from.callback", echo);
}

TEST_F(ModCommands, RegistrationFromAnotherThreadWhileCommandsRun)
{
    ASSERT_EQ(psx_mod_register_command("registering", registering), 1);
    std::atomic<bool> done{false};
    std::thread registrar([&done] {
        // The last round is 199, an odd number, so every name ends up with echo; the check after
        // the join relies on that.
        for (int round = 0; round < 200; ++round)
            for (int i = 0; i < 8; ++i)
                psx_mod_register_command(("thread" + std::to_string(i)).c_str(), (round & 1) ? echo : shout);
        done = true;
    });
    int runs = 0;
    char reply[32];
    // Goes on until the registrar has finished and at least 200 runs were made, so a fast
    // registrar can't end the test early; the break below bounds a slow one.
    while (!done || runs < 200) {
        EXPECT_EQ(psx_mod_run_command("registering", "", reply, sizeof reply), 1);
        const int result = psx_mod_run_command("thread3", "x", reply, sizeof reply);
        // Depending on timing, thread3 is not registered yet (-1) or holds echo (7) or shout (9).
        EXPECT_TRUE(result == -1 || result == 7 || result == 9) << result;
        if (++runs > 200000)
            break;
    }
    registrar.join();
    EXPECT_EQ(psx_mod_run_command("thread7", "y", reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:y");
}

} // namespace
