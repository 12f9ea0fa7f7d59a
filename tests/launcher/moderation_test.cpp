// The moderation list: reading moderation.ini as players write it by hand, the changes the lobby
// makes, the blocked list handed to the matchmaker, and the file written back.
#include <string>

#include <gtest/gtest.h>

#include "binding_file_support.h"
#include "launcher/talvik_moderation.h"

namespace {

using binding_files::slurp;
using binding_files::spit;

const char kHeader[] = "# Players you have chosen not to hear from, or not to meet.\n"
                       "#\n"
                       "# The key on the left is an opaque account id from the lobby server.\n"
                       "# The name on the right is only a LABEL, so this file is readable --\n"
                       "# it is never matched on, and it is whatever the player was last\n"
                       "# called. Renaming does not escape this list, and nobody inherits an\n"
                       "# entry by taking a name.\n"
                       "#\n"
                       "#   [ignored]  their chat is hidden\n"
                       "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
                       "#              pair you\n"
                       "#\n"
                       "# Written by the launcher; safe to edit by hand while it is closed.\n";

// One line of the list as the tests compare it. Level 1 is ignored and 2 is blocked; 0 stands for
// a player who is not listed.
struct Entry {
    std::string id;
    std::string label;
    s32 level;
    bool operator==(const Entry &) const = default;
};

// Lets a failed comparison print the entries in words; without it GoogleTest would show their raw
// bytes.
std::ostream &operator<<(std::ostream &out, const Entry &e)
{
    return out << "{" << e.id << ", " << e.label << ", " << e.level << "}";
}

// Reads the list back through the public calls in index order, so comparisons with it also check
// the order. The level starts at -1, which no entry has, so a call that forgot to fill it would
// show.
std::vector<Entry> entries()
{
    std::vector<Entry> out;
    for (s32 i = 0; i < talvik_moderation_count(); ++i) {
        char id[TALVIK_MODERATION_ID_CAP];
        char label[TALVIK_MODERATION_LABEL_CAP];
        s32 level = -1;
        EXPECT_TRUE(talvik_moderation_get(i, id, sizeof id, label, sizeof label, &level));
        out.push_back({id, label, level});
    }
    return out;
}

class Moderation : public binding_files::FolderTest {
protected:
    // The list as read from a moderation.ini holding `text`.
    void load(const std::string &text)
    {
        // The list belongs to the whole process, and loading replaces what it held. The file has
        // to be in place before the load call, which is given the folder and not the file.
        spit(dir_ / "moderation.ini", text);
        talvik_moderation_load(dir_.string().c_str());
    }
    std::string file() const { return slurp(dir_ / "moderation.ini"); }
};

TEST_F(Moderation, ReadsTrimmedEntriesOfKnownSectionsOnly)
{
    // An id of 40 characters is one too many and its line is skipped; the one of 39 below is
    // taken. Cutting it instead would make an entry for an id nobody has.
    const std::string long_id(40, 'z');
    load("x=y\n"
         "# comment\n"
         "[friends]\n"
         "pal = Friend\n"
         "[blocked]\n"
         "  player-42 = Player Two  \r\n"
         "; comment\n"
         "\n" +
         long_id + " = Too Long\n" + std::string(39, 'k') +
         "\n"
         "[ignored]\n"
         "\tquiet=Quiet One\n"
         "quiet = Again\n"
         "[other]\n"
         "nope = No\n");
    // What remains is in file order. A line without an equals sign is an id with no label, and an
    // id that appears twice is kept twice, while lines before the first section or under an
    // unknown one are dropped.
    EXPECT_EQ(entries(), (std::vector<Entry>{{"player-42", "Player Two", 2},
                                             {std::string(39, 'k'), "", 2},
                                             {"quiet", "Quiet One", 1},
                                             {"quiet", "Again", 1}}));
    EXPECT_EQ(talvik_moderation_level("player-42"), 2);
    EXPECT_EQ(talvik_moderation_level("Player Two"), 0); // labels are never matched
    EXPECT_EQ(talvik_moderation_level("pal"), 0);
    EXPECT_EQ(talvik_moderation_level("x"), 0);
    EXPECT_EQ(talvik_moderation_level(long_id.c_str()), 0);
    EXPECT_EQ(talvik_moderation_level(nullptr), 0);
    EXPECT_EQ(talvik_moderation_level(""), 0);
}

TEST_F(Moderation, BlockedPlayersAreIgnoredToo)
{
    load("[ignored]\nmuted = M\n[blocked]\ngone = G\n");
    // The levels build on each other: someone at level 2 answers yes to both questions, someone at
    // level 1 only to the first. An unknown id and null answer no.
    EXPECT_TRUE(talvik_moderation_is_ignored("muted"));
    EXPECT_FALSE(talvik_moderation_is_blocked("muted"));
    EXPECT_TRUE(talvik_moderation_is_ignored("gone"));
    EXPECT_TRUE(talvik_moderation_is_blocked("gone"));
    EXPECT_FALSE(talvik_moderation_is_ignored("someone"));
    EXPECT_FALSE(talvik_moderation_is_blocked(nullptr));
}

TEST_F(Moderation, RemovingMovesTheLastEntryIntoTheGap)
{
    talvik_moderation_load(dir_.string().c_str()); // no file yet: an empty list
    EXPECT_EQ(talvik_moderation_count(), 0);
    talvik_moderation_set("first", "One", 1);
    talvik_moderation_set("second", "Two", 2);
    talvik_moderation_set("third", "Three", 1);
    // Level 0 removes. From first, second, third the last entry moves into place 0, giving third,
    // second; the order of the list is therefore not the order of adding.
    talvik_moderation_set("first", "ignored label", 0);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"third", "Three", 1}, {"second", "Two", 2}}));
    talvik_moderation_set("second", "", 1); // an empty label keeps the old one
    talvik_moderation_set("third", "Renamed", 2);
    talvik_moderation_set("absent", "A", 0); // nothing to remove
    talvik_moderation_set("", "A", 2);
    talvik_moderation_set(nullptr, "A", 2);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"third", "Renamed", 2}, {"second", "Two", 1}}));
    // With two entries, index 2 is the first one out of range. The output pointers may be null,
    // here and in a valid call, and what they would receive is left out.
    EXPECT_FALSE(talvik_moderation_get(2, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(talvik_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr));
    // Four bytes hold three characters and the terminator, so third comes back as thi: an output
    // that does not fit is cut but still terminated.
    char id[4];
    EXPECT_TRUE(talvik_moderation_get(0, id, sizeof id, nullptr, 0, nullptr));
    EXPECT_STREQ(id, "thi");
}

TEST_F(Moderation, BlockedListWritesWholeIdsThatFit)
{
    load("[ignored]\nquiet = Q\n");
    char buffer[16] = "junk";
    // An empty list must still write a terminator over the old contents, so the caller does not
    // send stale text.
    EXPECT_EQ(talvik_moderation_blocked_list(buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(talvik_moderation_blocked_list(nullptr, 0), 0u);

    load("[blocked]\na = A\n[ignored]\nquiet = Q\n[blocked]\nbc = B\n");
    // The whole list is a;bc, which needs 5 bytes. With 4, cutting at the end would give a;b and
    // so name a wrong player; the writer stops after the last id that fits whole. The return value
    // stays 4, the length of the full list, so a caller can see that something was left out.
    char four[4] = "xyz";
    EXPECT_EQ(talvik_moderation_blocked_list(four, sizeof four), 4u);
    EXPECT_STREQ(four, "a");
    EXPECT_EQ(talvik_moderation_blocked_list(buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "a;bc");
    EXPECT_EQ(talvik_moderation_blocked_list(nullptr, 0), 4u);
    char one[1] = {'x'};
    EXPECT_EQ(talvik_moderation_blocked_list(one, sizeof one), 4u);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(Moderation, WrittenFileHasTheHeaderAndOneSectionPerLevel)
{
    ASSERT_EQ(sizeof kHeader - 1, 561u);
    talvik_moderation_load(dir_.string().c_str());
    talvik_moderation_set("b-1", "Blocked One", 2);
    // Each change writes the file at once; no save call comes before this check.
    EXPECT_EQ(file(), std::string(kHeader) + "\n[blocked]\nb-1 = Blocked One\n");
    talvik_moderation_set("i-1", "Ignored One", 1);
    talvik_moderation_set("i-2", "", 1);
    talvik_moderation_set("b-2", "Blocked Two", 2);
    // The sections are written in a fixed order, ignored before blocked, although b-1 was added
    // first. Within a section the list's order holds. An empty label still gets its equals sign
    // and the space after it.
    EXPECT_EQ(file(), std::string(kHeader) +
                          "\n[ignored]\ni-1 = Ignored One\ni-2 = \n"
                          "\n[blocked]\nb-1 = Blocked One\nb-2 = Blocked Two\n");
    EXPECT_EQ(talvik_moderation_save(), 0);

    // What was written reads back as it was.
    const std::vector<Entry> before = entries();
    talvik_moderation_load(dir_.string().c_str());
    EXPECT_EQ(entries(), (std::vector<Entry>{{"i-1", "Ignored One", 1}, {"i-2", "", 1}, {"b-1", "Blocked One", 2},
                                             {"b-2", "Blocked Two", 2}}));
    // Only the sizes are compared, because reading the file back puts the ignored players first
    // and so changes the order of the list.
    EXPECT_EQ(before.size(), entries().size());

    // Removing the last entries leaves only the header.
    for (const char *id : {"i-1", "i-2", "b-1", "b-2"}) talvik_moderation_set(id, nullptr, 0);
    EXPECT_EQ(file(), kHeader);
}

TEST_F(Moderation, AtMostFiveHundredTwelveEntries)
{
    std::string text = "[blocked]\n";
    for (int i = 0; i < 600; ++i) text += "p" + std::to_string(i) + " = P\n";
    load(text);
    // The first 512 of the 600 lines are kept, p0 to p511, and the rest are dropped. A full list
    // refuses newcomers without an error.
    EXPECT_EQ(talvik_moderation_count(), TALVIK_MODERATION_MAX_ENTRIES);
    EXPECT_EQ(talvik_moderation_level("p511"), 2);
    EXPECT_EQ(talvik_moderation_level("p512"), 0);
    talvik_moderation_set("newcomer", "N", 1);
    EXPECT_EQ(talvik_moderation_level("newcomer"), 0);
    talvik_moderation_set("p0", "", 1); // a change still goes in
    EXPECT_EQ(talvik_moderation_level("p0"), 1);
}

TEST_F(Moderation, LongLinesAndIdsAreCut)
{
    // A line longer than 511 characters is read in pieces; the label is cut to 63 characters.
    const std::string label(100, 'L');
    // The second line is 1 + 600 + 8 = 609 characters. Its first piece of 511 trims down to x, an
    // id without a label; the remaining 98, 90 blanks and then tail = T, are read as a line of
    // their own.
    load("[ignored]\nlong = " + label + "\n" + "x" + std::string(600, ' ') + "tail = T\n");
    EXPECT_EQ(entries(), (std::vector<Entry>{{"long", std::string(63, 'L'), 1}, {"x", "", 1}, {"tail", "T", 1}}));
    // An id given to the set call is cut to 39 characters, unlike one in the file, which is
    // skipped when too long.
    talvik_moderation_set(std::string(50, 'i').c_str(), "I", 2);
    EXPECT_EQ(talvik_moderation_level(std::string(39, 'i').c_str()), 2);
}

TEST_F(Moderation, AFileThatCannotBeReadIsNeverReplaced)
{
    // A folder where the file should be: nothing read, nothing written over it.
    std::filesystem::create_directories(dir_ / "moderation.ini" / "inside");
    talvik_moderation_load(dir_.string().c_str());
    EXPECT_EQ(talvik_moderation_count(), 0);
    // The change is tried in memory, but since the file could not be read, neither this call nor
    // the explicit save may write over it; the save reports -1.
    talvik_moderation_set("someone", "S", 2);
    EXPECT_EQ(talvik_moderation_save(), -1);
    // The inner folder is the proof: replacing or removing what stood at the path would have taken
    // it along.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "moderation.ini" / "inside"));
}

} // namespace
