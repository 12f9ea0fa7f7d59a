// Configuration files as users hand them over: bytes that are not UTF-8, nesting deep enough to
// overflow toml11's recursive parser, folders, FIFOs and huge sparse files. Every reader must
// answer at once and without crashing: as it answers a syntax error, or, for the game's and the
// BIOS profile's files, that a file it could not read cannot be read.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml.hpp>

#include "config/bios_profile.h"
#include "config/config_loader.h"
#include "config/controller_upsert.h"
#include "config/game_options_file.h"
#include "config/ps1_exe_parser.h"
#include "config/toml_file.h"
#include "config/user_settings.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;
using config_test::read_file;
using config_test::write_file;

namespace {

std::string repeat(const std::string &piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string nested_arrays(int depth)
{
    return "a = " + repeat("[", depth) + repeat("]", depth) + "\n";
}

std::string nested_inline_tables(int depth)
{
    return "a = " + repeat("{b = ", depth) + "1" + repeat("}", depth) + "\n";
}

// "a.a.a = 1" with the given number of dots: each part is one more table.
std::string dotted_key(int dots)
{
    return "a" + repeat(".a", dots) + " = 1\n";
}

std::string dotted_header(int dots)
{
    return "[a" + repeat(".a", dots) + "]\nx = 1\n";
}

struct Refusal {
    const char *name;
    std::string text;
    std::string problem;
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

class TomlPreflightRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(TomlPreflightRefuses, WithTheCheckAndWhere)
{
    const Refusal &r = GetParam();
    EXPECT_EQ(toml_text_problem(r.text), r.problem);
    try {
        parse_toml_text(r.text, "in.toml");
        ADD_FAILURE() << "parsed";
    } catch (const toml::syntax_error &e) {
        EXPECT_EQ(std::string(e.what()), "[error] " + r.problem + "\n --> in.toml");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TomlPreflightRefuses,
    ::testing::Values(
        // toml11 reads past its buffer on these (a heap overflow under ASan).
        Refusal{"BareLiteral", "'\xff'", "not valid UTF-8 at line 1, column 2"},
        Refusal{"LiteralValue", "x = 1\na = '\xff'\n", "not valid UTF-8 at line 2, column 6"},
        Refusal{"Overlong", "a = \"\xc0\xaf\"\n", "not valid UTF-8 at line 1, column 6"},
        // Each of these overflowed the stack inside toml11.
        Refusal{"Arrays4000", nested_arrays(4000), "nested more than 64 levels deep at line 1, column 69"},
        Refusal{"InlineTables3000", nested_inline_tables(3000),
                "nested more than 64 levels deep at line 1, column 325"},
        Refusal{"DottedKey100000", dotted_key(100000), "nested more than 64 levels deep at line 1, column 130"},
        Refusal{"DottedHeader100000", dotted_header(100000), "nested more than 64 levels deep at line 1, column 129"},
        // Two header parts, two more in the key, then arrays: the 61st array is level 65.
        Refusal{"HeaderPlusKeyPlusValue", "[t.u]\nk.l.m = " + repeat("[", 61) + repeat("]", 61) + "\n",
                "nested more than 64 levels deep at line 2, column 69"},
        Refusal{"Arrays65", nested_arrays(65), "nested more than 64 levels deep at line 1, column 69"}));

TEST(TomlPreflight, AcceptsWhatRealFilesHold)
{
    const std::string brackets = repeat("[{", 500);
    const std::string texts[] = {
        nested_arrays(64),
        nested_inline_tables(63) + "c = " + repeat("[", 60) + repeat("]", 60) + "\n",
        dotted_key(63),
        dotted_header(60) + "y = [[1]]\n",
        "[t.u]\nk.l.m = " + repeat("[", 60) + repeat("]", 60) + "\n",
        "s = \"" + brackets + "\\\"" + brackets + "\"\n# " + brackets + "\nl = '" + brackets + "'\n",
        "m = \"\"\"\n" + brackets + "\n\"\"\"\nn = '''\n" + brackets + "'''\n",
        "a = [" + repeat("1.5, ", 200) + "2.5]\nd = 1979-05-27T07:32:00Z\n",
        "name = \"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"\n",
        "\xef\xbb\xbf" "a = 1\n", // a byte-order mark
    };
    for (const std::string &text : texts) {
        EXPECT_EQ(toml_text_problem(text), "") << text.substr(0, 80);
        EXPECT_NO_THROW(parse_toml_text(text, "in.toml")) << text.substr(0, 80);
    }
}

// A scratch folder removed again after each test: the sparse file must not stay behind.
class OutsideInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = config_test::scratch_dir();
        write_file(dir_ / "licenses" / "quillfern-LICENSE", "");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path folder()
    {
        fs::create_directories(dir_ / "folder.toml");
        return dir_ / "folder.toml";
    }
    fs::path fifo()
    {
        const fs::path p = dir_ / "fifo.toml";
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p;
    }
    // 4 GiB that take no disk space; "[a]" first so that nothing refuses it for its first bytes.
    fs::path sparse(const std::string &start = "[a]\n")
    {
        const fs::path p = dir_ / "sparse.toml";
        write_file(p, start);
        fs::resize_file(p, 4ull << 30);
        return p;
    }
    fs::path text(const std::string &bytes)
    {
        write_file(dir_ / "text.toml", bytes);
        return dir_ / "text.toml";
    }

    fs::path dir_;
};

enum class Refused { Unread, AsSyntax };

// What each TOML reader makes of a file: the syntax-error answer of that reader, except that the
// game's and the BIOS profile's readers say of a file they could not read that it cannot be read.
void expect_refused_by_every_reader(const fs::path &path, const std::string &check, Refused how = Refused::AsSyntax)
{
    const std::string refusal = "[error] " + check;
    const std::string answer = how == Refused::Unread ? path.string() + " cannot be read: " + check
                                                      : "TOML syntax error in " + path.string() + ": " + refusal;
    try {
        load_game_config(path);
        ADD_FAILURE() << "game.toml read " << path;
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind(answer, 0), 0u) << e.what();
    }
    try {
        load_bios_config(path);
        ADD_FAILURE() << "BIOS profile read " << path;
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind(answer, 0), 0u) << e.what();
    }
    try {
        load_game_options(path);
        ADD_FAILURE() << "game options read " << path;
    } catch (const toml::syntax_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind(refusal, 0), 0u) << e.what();
    }
    UserSettings failed;
    failed.parse_failed = true;
    EXPECT_EQ(load_user_settings(path), failed);
}

TEST_F(OutsideInput, FolderFifoAndHugeFileAreRefusedAtOnce)
{
    expect_refused_by_every_reader(folder(), "not a regular file", Refused::Unread);
    // Hangs in open() if it blocks.
    expect_refused_by_every_reader(fifo(), "not a regular file", Refused::Unread);
    expect_refused_by_every_reader(sparse(), "larger than 16777216 bytes", Refused::Unread);
}

TEST_F(OutsideInput, BadTextIsRefusedBeforeTheParser)
{
    expect_refused_by_every_reader(text("'\xff'"), "not valid UTF-8 at line 1, column 2");
    expect_refused_by_every_reader(text("[game]\nname = '\xff'\n"), "not valid UTF-8 at line 2, column 9");
    expect_refused_by_every_reader(text(nested_arrays(4000)), "nested more than 64 levels deep");
    expect_refused_by_every_reader(text(nested_inline_tables(3000)), "nested more than 64 levels deep");
    // About 140 KiB, the size at which the optimised build segfaulted.
    expect_refused_by_every_reader(text("[game]\nname = '" + std::string(140 << 10, 'x') + "\xff'\n"),
                                   "not valid UTF-8 at line 2");
}

TEST_F(OutsideInput, ExeReaderRefusesWhatIsNoFileAndReadsOnlyTheDeclaredImage)
{
    std::string error;
    for (const fs::path &p : {folder(), fifo()}) {
        EXPECT_FALSE(Quillfern::PS1ExeParser::parse_file(p, error));
        EXPECT_EQ(error, "Failed to open file: " + p.string() + " (not a regular file)");
    }
    // 4 GiB that are no executable: refused after the header.
    EXPECT_FALSE(Quillfern::PS1ExeParser::parse_file(sparse("NOT-X EXE"), error));
    EXPECT_EQ(error, "Invalid magic identifier. Expected 'PS-X EXE', got 'NOT-X EX'");

    // A real header before 4 GiB of zeros: the 8 declared bytes are read, the rest only counted.
    const std::vector<u8> exe = config_test::make_exe({.size = 8});
    const fs::path big = dir_ / "big.exe";
    config_test::write_exe(big, exe);
    fs::resize_file(big, 4ull << 30);
    error.clear();
    ::testing::internal::CaptureStderr();
    const auto parsed = Quillfern::PS1ExeParser::parse_file(big, error);
    const std::string notice = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->payload.size(), 8u);
    EXPECT_NE(notice.find("ignoring 4294965240 trailing bytes"), std::string::npos) << notice;
}

TEST_F(OutsideInput, ControllerUpsertNeverReplacesWhatItCouldNotRead)
{
    const fs::path dir = folder();
    const fs::path pipe = fifo();
    const fs::path huge = sparse("[game]\nname = \"x\"\n");
    for (const fs::path &p : {dir, pipe, huge}) EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_fifo(fs::status(pipe)));
    EXPECT_EQ(fs::file_size(huge), 4ull << 30);
}

TEST_F(OutsideInput, ControllerUpsertWritesOnlyBareKeys)
{
    const std::string original = "[game]\nname = \"x\"\n\n[controller]\nmultitap = true\n";
    const fs::path path = text(original);
    for (const char *key : {"multitap analog", "a\n[game]", "Caf\xe9", "a=b", "x.y", "\"q\""}) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(upsert_game_toml_controller_bool(path, key, true)) << key;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("is not a bare TOML key"), std::string::npos);
        EXPECT_EQ(read_file(path), original) << key;
    }
    EXPECT_TRUE(upsert_game_toml_controller_bool(path, "Multi-tap_2", false));
    EXPECT_EQ(read_file(path), original + "Multi-tap_2 = false\n");
}

} // namespace
