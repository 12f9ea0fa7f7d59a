// game.toml: the file, [game], discs and the executable-header defaults.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <toml.hpp>

#include "config/config_loader.h"
#include "config_test_util.h"
#include "game_toml_test_util.h"

namespace fs = std::filesystem;
using namespace QuillfernV4;
using namespace config_test;

namespace {

// Builds small game.toml texts, loads them and checks the [game] table, disc lists, digests, error
// messages and the defaults taken from an executable's header. This helper places extra keys
// between the minimal [game] table and the minimal [davorailer] table, because a TOML key belongs
// to the last header above it; the extra text must therefore end with a newline and open no table
// of its own. Tests that need an executable write one beside the config before loading. Most
// others pass the text to load_text for a result or to load_error for a message.
std::string game_with(const std::string &extra_game_keys)
{
    return std::string(kMinimalGame) + extra_game_keys + kMinimalDavorailer;
}

// The file's existence is checked before parsing, so the error is the loader's own message rather
// than one from the TOML library.
TEST(GameTomlFile, MissingFileNamesTheAbsolutePath)
{
    const fs::path dir = scratch_dir();
    try {
        load_game_config(dir / "nothing.toml");
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + (dir / "nothing.toml").string());
    }
}

TEST(GameTomlFile, RelativePathIsStoredAbsoluteAndRootFound)
{
    const fs::path path = write_game_toml(game_with(""));
    // The path is made relative to the current directory on purpose. The loader has to turn it
    // back into the same absolute path, since project_root and exe_path are derived from it.
    const GameConfig cfg = load_game_config(fs::relative(path, fs::current_path()));
    EXPECT_EQ(cfg.config_path, path);
    EXPECT_EQ(cfg.project_root, path.parent_path());
    EXPECT_EQ(cfg.exe_path, path.parent_path() / "game.exe");
}

// The second text lacks both 'exe' and [davorailer] and reports 'exe', which fixes the order of
// the two checks. For the syntax error just the prefix is compared, as the rest is library text.
TEST(GameTomlFile, BlockAndExecutableMessages)
{
    EXPECT_EQ(load_error("[davorailer]\nseeds = \"s\"\n"), with_path("missing [game] (or [program]) block"));
    EXPECT_EQ(load_error("[game]\nname = \"x\"\n"), with_path("[game] missing 'exe' or 'rom' field"));
    const std::string syntax = load_error("[game\n");
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + (scratch_dir_path() / "game.toml").string() + ": ", 0), 0u)
        << syntax;
}

TEST(GameTomlFile, ProgramTableReadsLikeGame)
{
    std::string text = kMinimalGame;
    // 6 is the length of "[game]". Only the header changes, so the same keys must load from
    // [program].
    text.replace(text.find("[game]"), 6, "[program]");
    EXPECT_EQ(load_text(text + kMinimalDavorailer).name, "Test");

    // With both tables present [game] wins: the name stays "Test" and "Other" is ignored.
    const GameConfig both = load_text(std::string(kMinimalGame) + "[program]\nname = \"Other\"\n" + kMinimalDavorailer);
    EXPECT_EQ(both.name, "Test");
}

// A [set] table lifts the usual requirements: an empty [game] loads without exe, addresses or a
// [davorailer] table. The title supplies the name, entry_pc follows load_address, and out_stem
// stays empty because there is no executable name to derive it from.
TEST(GameTomlFile, SetModeDefaults)
{
    const GameConfig cfg = load_text("[set]\ntitle = \"The Set\"\n[game]\n");
    EXPECT_EQ(cfg.name, "The Set");
    EXPECT_TRUE(cfg.exe_path.empty());
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010000u);
    EXPECT_EQ(cfg.text_size, 0u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
    EXPECT_TRUE(cfg.seeds_path.empty());
    EXPECT_EQ(cfg.out_dir, cfg.project_root / "generated");
    EXPECT_TRUE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "whole-image");
    EXPECT_TRUE(cfg.patches.empty());
    EXPECT_EQ(cfg.out_stem, "");
}

TEST(GameTomlGame, PlayersAreNarrowedWithoutCheck)
{
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1. That equals the default, which
    // is why the case with 3 is needed to show that the key is read at all.
    EXPECT_EQ(load_text(game_with("players = 4294967297\n")).players, 1);
    EXPECT_EQ(load_text(game_with("")).players, 1);
    EXPECT_EQ(load_text(game_with("players = 3\n")).players, 3);
}

// The message reports the offending position and the number of discs. [1, 1] fails on the repeated
// 1, 0 lies below the first position, and with no discs listed even 1 is out of range.
TEST(GameTomlGame, ProgramDiscs)
{
    const GameConfig ok = load_text(game_with("discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [2, 1]\n"));
    EXPECT_EQ(ok.program_discs, (std::vector<s32>{2, 1}));

    const std::string prefix = "[game] program_discs must list distinct 1-based positions in [game] discs; got ";
    EXPECT_EQ(load_error(game_with("discs = [\"a.cue\", \"b.cue\"]\nprogram_discs = [1, 1]\n")),
              prefix + "1 with 2 disc(s)");
    EXPECT_EQ(load_error(game_with("discs = [\"a.cue\"]\nprogram_discs = [0]\n")), prefix + "0 with 1 disc(s)");
    EXPECT_EQ(load_error(game_with("program_discs = [1]\n")), prefix + "1 with 0 disc(s)");
}

// disc is a fallback for a single image. Beside discs it adds nothing, so the list keeps two
// entries; alone it becomes a list of one, resolved against the root in the same way.
TEST(GameTomlGame, DiscsResolveAndDiscIsIgnoredBesideThem)
{
    const GameConfig cfg = load_text(game_with("discs = [\"a.cue\", \"/abs/b.cue\"]\ndisc = \"c.cue\"\n"));
    ASSERT_EQ(cfg.discs.size(), 2u);
    EXPECT_EQ(cfg.discs[0], cfg.project_root / "a.cue");
    EXPECT_EQ(cfg.discs[1], fs::path("/abs/b.cue"));

    const GameConfig single = load_text(game_with("disc = \"c.cue\"\n"));
    EXPECT_EQ(single.discs, std::vector<fs::path>{single.project_root / "c.cue"});
}

// Digests are stored in lower case. disc_sha1 accepts the three characters "ABC", so its length is
// not checked, while the required lists insist on 64 hexadecimal characters: 63 letters fail on
// length, and 63 plus 'g' fails on the last character. A list that is present but empty is an
// error, unlike a missing key.
TEST(GameTomlGame, Digests)
{
    const std::string upper(64, 'A');
    const GameConfig cfg = load_text(game_with("required_disc_sha256 = [\"" + upper + "\"]\ndisc_sha1 = \"ABC\"\n"));
    EXPECT_EQ(cfg.required_disc_sha256, std::vector<std::string>{std::string(64, 'a')});
    EXPECT_EQ(cfg.disc_sha1, "abc");

    EXPECT_EQ(load_error(game_with("required_disc_sha256 = [\"" + std::string(63, 'a') + "\"]\n")),
              "game.required_disc_sha256 requires 64 hexadecimal characters per hash");
    EXPECT_EQ(load_error(game_with("required_disc_fps = [\"" + std::string(63, 'a') + "g\"]\n")),
              "game.required_disc_fps requires 64 hexadecimal characters per hash");
    EXPECT_EQ(load_error(game_with("required_disc_fps = []\n")), "game.required_disc_fps must not be empty");
}

TEST(GameTomlGame, DiscCrcSetsItsFlag)
{
    const GameConfig cfg = load_text(game_with("disc_crc = \"0xDEADBEEF\"\n"));
    EXPECT_TRUE(cfg.has_disc_crc);
    EXPECT_EQ(cfg.disc_crc, 0xDEADBEEFu);
    // Without the key the flag stays false, so a caller can tell "no CRC given" from a CRC whose
    // value happens to be zero.
    EXPECT_FALSE(load_text(game_with("")).has_disc_crc);
}

// The text has no [davorailer] table, yet the bad number is what gets reported: addresses are
// converted before that table is looked for.
TEST(GameTomlGame, BadHexNamesTheDottedKey)
{
    EXPECT_EQ(load_error("[game]\nname = \"x\"\nexe = \"a.exe\"\nload_address = \"zz\"\n"),
              "config field 'game.load_address': expected hex string, got 'zz' (stoul)");
}

// Address keys left out of [game] come from the executable's header.
class GameTomlExeHeader : public ::testing::Test {
protected:
    // Writes the config first, because its directory decides where bin/GAME.EXE must go, and loads
    // once both files exist. keys is added to [game] after exe, so each test chooses which
    // addresses are left for the header to supply.
    GameConfig load_with_exe(const ExeSpec &spec, const std::string &keys)
    {
        const fs::path path =
            write_game_toml("[game]\nname = \"x\"\nexe = \"bin/GAME.EXE\"\n" + keys + kMinimalDavorailer);
        write_exe(path.parent_path() / "bin" / "GAME.EXE", make_exe(spec));
        return load_game_config(path);
    }
};

TEST_F(GameTomlExeHeader, HeaderFillsMissingKeysAndRoundsTextSize)
{
    ExeSpec spec;
    spec.entry = 0x80010100;
    // One byte above 0x1F800, so the size has to be rounded up to 0x20000. The later case starts
    // at 0x20000 and must stay there, which shows that an already rounded size gains nothing.
    spec.size = 0x1F801;
    const GameConfig cfg = load_with_exe(spec, "");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010100u);
    EXPECT_EQ(cfg.text_size, 0x20000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
    EXPECT_EQ(cfg.out_stem, "GAME");

    spec.size = 0x20000;
    EXPECT_EQ(load_with_exe(spec, "").text_size, 0x20000u);
}

// The default comes from the word at 0x38; a value at 0x30 alone leaves the built-in 0x801FFFF0. A
// stack_base key takes precedence over both and is read as hexadecimal without needing a 0x
// prefix.
TEST_F(GameTomlExeHeader, StackDefaultTakesTheWordAtOffset0x38)
{
    ExeSpec spec;
    spec.word_0x38 = 0x801FFE00;
    EXPECT_EQ(load_with_exe(spec, "").stack_base, 0x801FFE00u);

    ExeSpec stack_field_only;
    stack_field_only.word_0x30 = 0x801FFC00;
    EXPECT_EQ(load_with_exe(stack_field_only, "").stack_base, 0x801FFFF0u);

    EXPECT_EQ(load_with_exe(spec, "stack_base = \"801F0000\"\n").stack_base, 0x801F0000u);
}

TEST_F(GameTomlExeHeader, ExecutableNotOpenedWhenAllFourKeysArePresent)
{
    ExeSpec spec;
    spec.surplus = 1; // reading it would print the surplus notice
    ::testing::internal::CaptureStderr();
    const GameConfig cfg = load_with_exe(spec, "load_address = \"80020000\"\nentry_pc = \"80020000\"\n"
                                               "text_size = \"2000\"\nstack_base = \"801FFF00\"\n");
    // Silence is the evidence that the file was not read. The captured text must be collected
    // before the next CaptureStderr, since GoogleTest allows one capture of a stream at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cfg.load_address, 0x80020000u);
    EXPECT_EQ(cfg.text_size, 0x2000u);

    ::testing::internal::CaptureStderr();
    // Three of the four keys are missing now, so the header is needed and the notice appears. This
    // proves that the silence above was not caused by an executable that prints nothing.
    load_with_exe(spec, "load_address = \"80020000\"\n");
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

// An executable that does not exist is not an error in itself. load_address and text_size have no
// fallback and fail by name, while entry_pc takes the load address and stack_base the built-in
// value.
TEST(GameTomlExeMissing, RequiredAddressesFailOthersDefault)
{
    const std::string head = "[game]\nname = \"x\"\nexe = \"missing.exe\"\n";
    EXPECT_EQ(load_error(head + "text_size = \"1000\"\n" + kMinimalDavorailer),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    EXPECT_EQ(load_error(head + "load_address = \"80010000\"\n" + kMinimalDavorailer),
              "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    const GameConfig cfg = load_text(head + "load_address = \"80010000\"\ntext_size = \"1000\"\n" + kMinimalDavorailer);
    EXPECT_EQ(cfg.entry_pc, 0x80010000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
}

// Only the last extension is dropped, so dir/x.bin.exe gives x.bin. An explicit out_stem is used
// untouched, including its ".exe".
TEST(GameTomlGame, OutStemComesFromTheValueAsWritten)
{
    std::string text = kMinimalGame;
    text.replace(text.find("game.exe"), 8, "dir/x.bin.exe");
    EXPECT_EQ(load_text(text + kMinimalDavorailer).out_stem, "x.bin");
    EXPECT_EQ(load_text(std::string(kMinimalGame) + kMinimalDavorailer + "out_stem = \"custom.exe\"\n").out_stem,
              "custom.exe");
}

TEST(GameTomlGame, QualityIsRefusedAfterEarlierTables)
{
    const std::string quality = "[quality.low]\nx = 1\n";
    EXPECT_EQ(load_error(std::string(kMinimalGame) + kMinimalDavorailer + quality),
              with_path("[quality.*] graphics presets are no longer supported; delete the [quality] tables (the "
                        "title's [video] keys are its only look, and players adjust it through the built-in CRT "
                        "Filter and Image Filtering mods, docs/config_schema.md)"));
    // Both tables are at fault here and the clamp address is reported, so the [quality] check runs
    // after draw_distance has been read. 0x80060002 is not a multiple of 4.
    EXPECT_EQ(load_error(std::string(kMinimalGame) + kMinimalDavorailer + quality +
                         "[[draw_distance.clamp]]\naddress = \"80060002\"\nexpected = \"0\"\nreg = 1\nmax = 0\n"),
              with_path("draw-distance clamp address 0x80060002 is not instruction-aligned"));
}

// Wrong types and missing required keys are not reworded by the loader: the exception types of the
// TOML library reach the caller. Code that catches std::runtime_error alone would miss the
// std::out_of_range.
TEST(GameTomlFile, TomlLibraryErrorsPassThrough)
{
    std::string wrong_type = kMinimalGame;
    wrong_type.replace(wrong_type.find("\"Test\""), 6, "1");
    EXPECT_THROW(load_text(wrong_type + kMinimalDavorailer), toml::type_error);
    EXPECT_THROW(load_text(std::string(kMinimalGame) + kMinimalDavorailer + "[[davorailer.patch]]\nid = \"a\"\n"),
                 std::out_of_range);
    // The line goes in front of the first table header; anywhere later it would be a key of that
    // table rather than a top-level netplay with the wrong type.
    EXPECT_THROW(load_text("netplay = 1\n" + std::string(kMinimalGame) + kMinimalDavorailer), toml::type_error);
}

} // namespace
