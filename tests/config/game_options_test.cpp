// Game options: game_options.toml, arming from the values file, the store hook, saving and the
// debug report. Guest memory is a fake bus.
#include <cstring>
#include <array>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml.hpp>

#include "config/game_options.h"
#include "config/game_options_file.h"
#include "config_test_util.h"
#include "core/memory.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;
using config_test::read_file;
using config_test::scratch_dir;
using config_test::write_file;

namespace {

// The options are read from guest RAM through the bus; the tests place bytes there directly.
u8 &guest_ram(u32 physical) { return memory_get_ram_ptr()[physical]; }

} // namespace

namespace {

// A saved file must begin with exactly these two lines, followed by one name=value line for each
// option.
const std::string kHead = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

// The armed options live in the code under test, not in the fixture, and nothing here disarms them
// afterwards, so a test has to configure its own. Configuring reads the values file, so that file
// must be written first. After that a test either asks the store hook or places bytes in guest RAM
// and saves.
class GameOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saving and the debug report read the current values from RAM, so bytes left by an
        // earlier test would show up. The 128 KiB cleared here include the options' places from
        // 0x10000 on.
        std::memset(memory_get_ram_ptr(), 0, 0x20000);
        dir_ = scratch_dir();
        values_ = (dir_ / "game.options").string();
    }

    // Arms "volume" (1 byte at 0x80010000) and "speed" (2 bytes at 0x80010010), no ranges.
    void arm(const s32 *mins = nullptr, const s32 *maxes = nullptr)
    {
        static const u32 addrs[] = {0x80010000u, 0x80010010u};
        static const u8 sizes[] = {1, 2};
        static const char *const names[] = {"volume", "speed"};
        game_options_configure(values_.c_str(), addrs, sizes, names, mins, maxes, 2);
    }

    std::string json()
    {
        std::vector<char> buffer(3072);
        game_options_debug_json(buffer.data(), buffer.size());
        return buffer.data();
    }

    fs::path dir_;
    std::string values_;
};

TEST_F(GameOptions, ValuesFileKeysAreTakenExactly)
{
    write_file(values_, "# comment\nvolume=0x10\nspeed = 16\n\nnonsense\nunknown=5\n");
    arm();
    // The second argument is the value being stored. The hook answers with the value from the file
    // if there is one, here 0x10 = 16, and otherwise hands the stored value back.
    EXPECT_EQ(psx_game_option_store(0x80010000u, 7), 16u);
    EXPECT_EQ(psx_game_option_store(0x80010010u, 7), 7u) << "'speed ' with a blank is another key";
    EXPECT_EQ(psx_game_option_store(0x80020000u, 7), 7u);

    write_file(values_, "volume = 16\n");
    // Arming again must drop what the first file gave, or the store below would still answer 16.
    arm();
    EXPECT_EQ(psx_game_option_store(0x80010000u, 7), 7u) << "the key is 'volume ' with its blank";
}

TEST_F(GameOptions, StrtolBaseZero)
{
    // Base zero reads 010 as octal, which is 8. Reading -3x stops at the x, and -3 comes back as
    // 2^32 - 3, not cut to the option's two bytes.
    write_file(values_, "volume=010\nspeed=-3x\n");
    arm();
    EXPECT_EQ(psx_game_option_store(0x80010000u, 0), 8u);
    EXPECT_EQ(psx_game_option_store(0x80010010u, 0), 0xFFFFFFFDu);
}

TEST_F(GameOptions, NewerFormatDiscardsEverything)
{
    // The version line counts wherever it stands: the volume before it is dropped as well as the
    // speed after it. The report still shows fopen as 1, since the file was opened.
    write_file(values_, "volume=3\nformat_version=2\nspeed=4\n");
    arm();
    EXPECT_EQ(psx_game_option_store(0x80010000u, 9), 9u);
    EXPECT_NE(json().find("\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"),
              std::string::npos)
        << json();
}

TEST_F(GameOptions, RememberedValueIsNotCutToTheOptionWidth)
{
    write_file(values_, "volume=300\n");
    arm();
    // The option is one byte wide, and a cut value would be 300 - 256 = 44.
    EXPECT_EQ(psx_game_option_store(0x80010000u, 1), 300u);
    EXPECT_EQ(psx_game_option_store(0xA0010000u, 1), 300u) << "KSEG1 view of the KSEG0 option";
    EXPECT_EQ(psx_game_option_store(0x00010000u, 1), 300u) << "KUSEG view";
}

TEST_F(GameOptions, RangesRejectAndLaterValuesWin)
{
    const s32 mins[] = {0, 0};
    const s32 maxes[] = {3, 100};
    // 5 is above volume's maximum of 3 and is rejected, so the store keeps its 1. Both speed lines
    // lie within 0 to 100 and both count as matched, which makes 2, and the later one wins.
    write_file(values_, "volume=5\nspeed=10\nspeed=20\n");
    arm(mins, maxes);
    EXPECT_EQ(psx_game_option_store(0x80010000u, 1), 1u);
    EXPECT_EQ(psx_game_option_store(0x80010010u, 1), 20u);
    EXPECT_NE(json().find("\"matched\":2,\"rejected\":1"), std::string::npos) << json();
}

TEST_F(GameOptions, LongLinesAreReadInPieces)
{
    // The long line holds no key. What matters is that the line after it is still read from its
    // own start.
    write_file(values_, std::string(300, 'x') + "\nvolume=4\n");
    arm();
    EXPECT_EQ(psx_game_option_store(0x80010000u, 1), 4u);
}

TEST_F(GameOptions, OnlyTheFirst32AreArmed)
{
    std::vector<u32> addrs(40);
    std::vector<std::string> names(40);
    std::vector<const char *> name_ptrs(40);
    for (int i = 0; i < 40; ++i) {
        addrs[i] = 0x80010000u + 4 * i;
        names[i] = "o" + std::to_string(i);
        name_ptrs[i] = names[i].c_str();
    }
    write_file(values_, "o31=1\no32=2\n");
    // Null sizes make the options one byte wide, as the report in DebugJson shows.
    game_options_configure(values_.c_str(), addrs.data(), nullptr, name_ptrs.data(), nullptr, nullptr, 40);
    // The count stands at the start of the report, so it is found even if the entries for 32
    // options overrun the buffer in json().
    EXPECT_NE(json().find("\"count\":32,"), std::string::npos);
    EXPECT_EQ(psx_game_option_store(addrs[31], 0), 1u);
    // o32 is the 33rd name, so its line in the file finds no option and the stored 0 comes back.
    EXPECT_EQ(psx_game_option_store(addrs[32], 0), 0u);
}

TEST_F(GameOptions, SaveWritesCurrentValues)
{
    write_file(values_, "volume=1\n");
    arm();
    guest_ram(0x00010000) = 9;
    guest_ram(0x00010010) = 0x34;
    guest_ram(0x00010011) = 0x12;
    game_options_save_now();
    // The values come from RAM, not from the file, so 9 replaces the 1 that was loaded. The bytes
    // 0x34 and 0x12 are read low byte first: 0x1234 is 4660.
    EXPECT_EQ(read_file(values_), kHead + "volume=9\nspeed=4660\n");
}

TEST_F(GameOptions, AllZeroWithoutAcceptedValueCreatesNoFile)
{
    arm();
    game_options_save_now();
    EXPECT_FALSE(fs::exists(values_));

    write_file(values_, "volume=1\n");
    arm();
    // RAM is still all zero, but this time a value was accepted from the file. The zeros are
    // therefore written and replace volume=1.
    game_options_save_now();
    EXPECT_EQ(read_file(values_), kHead + "volume=0\nspeed=0\n");
}

TEST_F(GameOptions, OverlongPathArmsNothing)
{
    const std::string long_path = (dir_ / std::string(1100, 'p')).string();
    static const u32 addrs[] = {0x80010000u};
    game_options_configure(long_path.c_str(), addrs, nullptr, nullptr, nullptr, nullptr, 1);
    // A nonzero byte rules out the case above, where all-zero values alone keep a file from being
    // created.
    guest_ram(0x00010000) = 5;
    game_options_save_now();
    EXPECT_NE(json().find("\"count\":0,"), std::string::npos);
    EXPECT_EQ(psx_game_option_store(0x80010000u, 3), 3u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

TEST_F(GameOptions, SaveFollowsASymlinkedValuesFile)
{
    write_file(dir_ / "real.options", "volume=1\n");
    fs::create_symlink(dir_ / "real.options", values_);
    arm();
    guest_ram(0x00010000) = 2;
    // A save that renamed a new file over values_ would replace the link and leave the old text in
    // real.options.
    game_options_save_now();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(values_)));
    EXPECT_EQ(read_file(dir_ / "real.options"), kHead + "volume=2\nspeed=0\n");
}

// A name that the values file could not give back would lose its value, or, with a line break,
// add lines of its own ("format_version=9" would discard every value next time): the save is
// refused and the old file kept.
TEST_F(GameOptions, NamesTheValuesFileCannotHoldRefuseTheSave)
{
    const std::string old_file = kHead + "volume=1\n";
    // A second '=' blurs where the key ends, the line break would add a version line, '#' starts a
    // comment, and a lone 0xE9 byte at the end is not valid UTF-8.
    for (const char *bad : {"a=b", "x\nformat_version=9", "#hidden", "Caf\xe9"}) {
        write_file(values_, old_file);
        static const u32 addrs[] = {0x80010000u, 0x80010010u};
        const char *const names[] = {"volume", bad};
        game_options_configure(values_.c_str(), addrs, nullptr, names, nullptr, nullptr, 2);
        // The first option has a usable name and a new value, yet the file must keep its 1: one
        // bad name stops the whole save.
        guest_ram(0x00010000) = 7;
        ::testing::internal::CaptureStderr();
        game_options_save_now();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(values_ + " not saved: option name \"" + bad + "\""), std::string::npos) << said;
        EXPECT_EQ(read_file(values_), old_file) << bad;
    }
}

// Names are cut to 31 bytes, but never inside a character: 16 two-byte letters keep 15.
TEST_F(GameOptions, LongNamesAreCutOnACharacterBoundary)
{
    std::string name;
    for (int i = 0; i < 16; ++i) name += "\xc3\xa9";
    const std::string kept = name.substr(0, 30);
    // The file carries the shortened name, so a match shows that loading compares against the cut
    // form, just as saving writes it.
    write_file(values_, kept + "=5\n");
    static const u32 addrs[] = {0x80010000u};
    const char *const names[] = {name.c_str()};
    game_options_configure(values_.c_str(), addrs, nullptr, names, nullptr, nullptr, 1);
    EXPECT_EQ(psx_game_option_store(0x80010000u, 1), 5u);
    guest_ram(0x00010000) = 6;
    game_options_save_now();
    EXPECT_EQ(read_file(values_), kHead + kept + "=6\n");
}

TEST_F(GameOptions, ValuesFileThatIsNoFileIsNotOpened)
{
    ASSERT_EQ(::mkfifo(values_.c_str(), 0600), 0);
    arm(); // blocks in open() if the FIFO is opened for reading
    EXPECT_NE(json().find("\"fopen\":0,"), std::string::npos);
    fs::remove(values_);
    // On Linux fopen can open a folder for reading, and only the read fails. A fopen of 0
    // therefore needs a look at the file type first.
    fs::create_directories(values_);
    arm();
    EXPECT_NE(json().find("\"fopen\":0,"), std::string::npos);
}

TEST_F(GameOptions, DebugJson)
{
    const std::string path = (dir_ / "game.options").string();
    write_file(values_, "volume=2\n");
    static const u32 addrs[] = {0x80010000u};
    // The quote and the backslash both need escaping in JSON. This name also differs from the
    // file's "volume", so matched and loaded stay 0.
    static const char *const names[] = {"vol\"ume\\"};
    game_options_configure(values_.c_str(), addrs, nullptr, names, nullptr, nullptr, 1);
    guest_ram(0x00010000) = 7;
    std::vector<char> buffer(3072);
    const int length = game_options_debug_json(buffer.data(), buffer.size());
    // Without ranges the limits shown are those of s32. The current value is the 7 from RAM, not
    // the 2 in the file.
    const std::string expected =
        "{\"count\":1,\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":0,"
        "\"format_version\":1,\"path\":\"" +
        path +
        "\",\"fields\":[{\"name\":\"vol\\\"ume\\\\\","
        "\"addr\":\"0x80010000\",\"size\":1,\"min\":-2147483648,\"max\":2147483647,\"loaded\":0,"
        "\"valid\":0,\"cur\":7}]}";
    EXPECT_EQ(std::string(buffer.data()), expected);
    EXPECT_EQ(length, static_cast<int>(expected.size()));
}

TEST_F(GameOptions, DebugJsonPathUsesSlashesAndEscapes)
{
    static const u32 addrs[] = {0x80010000u};
    // The path's backslashes turn into slashes, while its quotes are kept and escaped.
    game_options_configure("C:\\saves\\\"x\".options", addrs, nullptr, nullptr, nullptr, nullptr, 1);
    EXPECT_NE(json().find("\"path\":\"C:/saves/\\\"x\\\".options\""), std::string::npos) << json();
    // Without a names array the option is reported as "f".
    EXPECT_NE(json().find("\"name\":\"f\""), std::string::npos);
}

TEST_F(GameOptions, DebugJsonTooSmallBuffer)
{
    arm();
    char small[16];
    const int length = game_options_debug_json(small, sizeof small);
    // As with snprintf, the result tells the length needed, not the length written: the buffer
    // holds 15 characters and the final zero.
    EXPECT_GT(length, 16);
    EXPECT_EQ(std::string(small).size(), 15u);
    // A null buffer of size 0 is accepted and only measures.
    const int header_only = game_options_debug_json(nullptr, 0);
    EXPECT_EQ(length, header_only) << "objects after a header that does not fit are not attempted";
}

// Exceptions from the reader pass through to the caller, which the error tests rely on.
std::vector<GameOption> options_of(const std::string &text)
{
    const fs::path path = scratch_dir() / "game_options.toml";
    write_file(path, text);
    return load_game_options(path);
}

// Only runtime_error is turned into text. An out_of_range, for one, passes through, so a missing
// key is tested on options_of directly. An empty result means that nothing was thrown.
std::string options_error(const std::string &text)
{
    try {
        options_of(text);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(GameOptionsFile, ReadsOptions)
{
    // An empty path, an absent file and a file without option tables all mean no options, not an
    // error.
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(scratch_dir() / "none.toml").empty());
    EXPECT_TRUE(options_of("[other]\nx = 1\n").empty());
    const auto options =
        options_of("[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\ninit_store_pc = \"80020000\"\n"
                   "min = 5\n[[option]]\nname = \"speed\"\naddr = \"0x80010010\"\nsize = 2\nmin = -1\nmax = 3\n");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].addr, 0x80010000u);
    EXPECT_EQ(options[0].init_store_pc, 0x80020000u);
    // The first option sets min = 5 but no max. One bound alone makes no range, so min stays 0 as
    // well.
    EXPECT_FALSE(options[0].has_range);
    EXPECT_EQ(options[0].min, 0);
    EXPECT_TRUE(options[1].has_range);
    EXPECT_EQ(options[1].min, -1);
    EXPECT_EQ(options[1].max, 3);
}

TEST(GameOptionsFile, Errors)
{
    EXPECT_EQ(options_error("[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\nmin = 5\nmax = 3\n"),
              "game_options 'volume' max (3) < min (5)");
    EXPECT_EQ(options_error("[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 4\n"),
              "game_options [[option]] 'volume' size must be 1 or 2: 4");
    EXPECT_EQ(options_error("[[option]]\nname = \"volume\"\naddr = \"zz\"\nsize = 1\n"),
              "config field 'game_options [[option]] 'volume' addr': expected hex string, got 'zz' (stoul)");
    // The wording of this field differs from the addr error above, so the message tells which of
    // the two hex values was bad.
    EXPECT_EQ(options_error("[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"q\"\n"),
              "config field 'game_options 'v' init_store_pc': expected hex string, got 'q' (stoul)");
    // The addr key is missing here. The next two inputs have an option that is no array and a
    // header that is not closed, and each fault has its own exception type.
    EXPECT_THROW(options_of("[[option]]\nname = \"v\"\nsize = 1\n"), std::out_of_range);
    EXPECT_THROW(options_of("option = 1\n"), toml::type_error);
    EXPECT_THROW(options_of("[[option\n"), toml::syntax_error);
}

} // namespace
