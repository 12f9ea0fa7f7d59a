// The translation tables: which files and items a load keeps, in which language, when translation
// is switched on, and the line it logs. The install roots are the folders of tests/fixtures/xlate;
// hostile files are written into the test's own temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/toml_file.h"
#include "core/psx_hash.h"
#include "ui/text_xlate.h"
#include "ui/text_xlate_tables.h"

namespace fs = std::filesystem;
using text_xlate::TablesSnapshot;
using text_xlate::TableEntry;

namespace {

const std::string kFixtures = PSX_TEST_FIXTURES_DIR "/xlate/";

std::string root_of(const std::string &name) { return kFixtures + name; }
std::string folder_of(const std::string &name) { return kFixtures + name + "/translations"; }

// The entry loaded for the source bytes, or null.
const TableEntry *entry_for(const TablesSnapshot &tables, std::vector<u8> bytes)
{
    const auto it = tables.table.find(text_xlate::source_hash(bytes.data(), bytes.size()));
    return it == tables.table.end() ? nullptr : &it->second;
}

std::string text_for(const TablesSnapshot &tables, std::vector<u8> bytes)
{
    const TableEntry *entry = entry_for(tables, std::move(bytes));
    return entry ? entry->text : "<none>";
}

bool any_text_is(const TablesSnapshot &tables, const std::string &text)
{
    for (const auto &[hash, entry] : tables.table)
        if (entry.text == text) return true;
    return false;
}

// Runs `load` and returns what it wrote to standard error; a load that has not finished within
// 20 seconds (an open that blocks, a parse that never ends) fails the run at once.
std::string stderr_of(const std::function<void()> &load)
{
    testing::internal::CaptureStderr();
    std::packaged_task<void()> task(load);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the load did not finish";
        std::_Exit(1);
    }
    worker.join();
    return testing::internal::GetCapturedStderr();
}

std::string init(const char *root, const char *language)
{
    return stderr_of([&] { text_xlate_init(root, language); });
}

std::string init(const std::string &root, const char *language) { return init(root.c_str(), language); }

std::string set_language(const char *language)
{
    return stderr_of([&] { text_xlate_set_language(language); });
}

class TextXlate : public testing::Test {
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }

    static void forget()
    {
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        text_xlate::reset_for_tests();
    }
};

TEST_F(TextXlate, SourceHashIsFnv1a64FromItsOwnStartValue)
{
    constexpr u64 kStart = 0x14650FB0739D0383ull;
    const u8 source[] = {0x82, 0xA0};
    EXPECT_EQ(text_xlate::source_hash(nullptr, 0), kStart);
    EXPECT_EQ(text_xlate::source_hash(source, 2), psx_fnv1a64(kStart, source, sizeof source));
    EXPECT_EQ(text_xlate::source_hash(source, 2), 0x98AEA700C3D04E49ull);
    EXPECT_NE(text_xlate::source_hash(source, 2), psx_fnv1a64(PSX_FNV1A64_BASIS, source, sizeof source))
        << "not the usual offset basis";
}

TEST_F(TextXlate, EntriesTakeTheLanguagesOwnTextElseTheEnglishOne)
{
    EXPECT_EQ(init(root_of("entries"), "fr"),
              "[xlate] loaded 13 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 2 file(s) in " +
                  folder_of("entries") + " (lang=fr apply=on)\n");
    TablesSnapshot tables = text_xlate::tables_snapshot();
    EXPECT_TRUE(tables.apply_armed);
    EXPECT_EQ(tables.table.size(), 13u);
    EXPECT_EQ(text_for(tables, {0x82, 0xA0, 0x82, 0xA2}), "Bonjour");
    EXPECT_EQ(text_for(tables, {0x83, 0x41}), "Only English");
    EXPECT_EQ(entry_for(tables, {0x83, 0x42}), nullptr) << "neither French nor English";
    EXPECT_EQ(entry_for(tables, {0x83, 0x43}), nullptr) << "an empty French text is not replaced by English";

    EXPECT_EQ(set_language("it"),
              "[xlate] loaded 14 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 2 file(s) in " +
                  folder_of("entries") + " (lang=it apply=on)\n");
    tables = text_xlate::tables_snapshot();
    EXPECT_EQ(text_for(tables, {0x82, 0xA0, 0x82, 0xA2}), "Hello");
    EXPECT_EQ(text_for(tables, {0x83, 0x43}), "Empty French");
    EXPECT_EQ(entry_for(tables, {0x83, 0x42}), nullptr);
}

TEST_F(TextXlate, SourceHexGivesWholeBytesOrNothing)
{
    init(root_of("entries"), "en");
    const TablesSnapshot tables = text_xlate::tables_snapshot();
    EXPECT_EQ(text_for(tables, {0x82, 0xA0}), "Odd") << "82a0a: the last digit is dropped";
    EXPECT_FALSE(any_text_is(tables, "Spaced")) << "82A0 82A2: a pair holds a space";
    EXPECT_FALSE(any_text_is(tables, "One")) << "one character";
    EXPECT_FALSE(any_text_is(tables, "Nothing")) << "no src_hex";
    EXPECT_FALSE(any_text_is(tables, "Number source")) << "src_hex that is no string";
    EXPECT_EQ(entry_for(tables, {0x83, 0x4D}), nullptr) << "a translation that is no string";
}

TEST_F(TextXlate, TermNamesTheTerminatorKind)
{
    init(root_of("entries"), "en");
    const TablesSnapshot tables = text_xlate::tables_snapshot();
    const struct {
        u8 second;
        u32 kind;
        const char *term;
    } cases[] = {{0x44, 2, "ffff"}, {0x45, 2, "FFFF"}, {0x46, 0, "none"},
                 {0x47, 1, "Ffff"}, {0x48, 1, "(absent)"}, {0x49, 1, "(an integer)"}};
    for (const auto &c : cases) {
        const TableEntry *entry = entry_for(tables, {0x83, c.second});
        ASSERT_NE(entry, nullptr) << c.term;
        EXPECT_EQ(entry->term, c.kind) << c.term;
    }
}

TEST_F(TextXlate, ANonZeroRamAddressAlsoAddsAnInPlaceMessage)
{
    init(root_of("entries"), "en");
    const TablesSnapshot tables = text_xlate::tables_snapshot();
    ASSERT_EQ(tables.msg_inplace.size(), 1u);
    const text_xlate::MsgInplace &msg = tables.msg_inplace[0];
    EXPECT_EQ(msg.addr, 0x80012345u);
    EXPECT_EQ(msg.src, (std::vector<u8>{0x83, 0x4A}));
    EXPECT_EQ(msg.text, "In place");
    EXPECT_EQ(msg.term, 2u);
    EXPECT_FALSE(msg.patched);
    EXPECT_EQ(tables.msg_inplace_pending, 1);
    // Address 0, and an address written as a string, stay in the table only.
    EXPECT_EQ(text_for(tables, {0x83, 0x4B}), "Address zero");
    EXPECT_EQ(text_for(tables, {0x83, 0x4C}), "Address text");
}

TEST_F(TextXlate, KeysOfTheWrongShapeAndItemsThatAreNoTablesAreIgnored)
{
    init(root_of("entries"), "fr");
    const TablesSnapshot tables = text_xlate::tables_snapshot();
    EXPECT_EQ(text_for(tables, {0x83, 0x4E}), "Inline") << "the one table among the items";
    EXPECT_TRUE(tables.glyph_labels.empty());
    EXPECT_TRUE(tables.vram_patches.empty()) << "a table where an array of tables belongs";
    EXPECT_TRUE(tables.msg_seps.empty());
}

TEST_F(TextXlate, LabelsPatchesAndSeparatorsKeepOnlyWhatPassesTheirChecks)
{
    EXPECT_EQ(init(root_of("apply"), "fr"),
              "[xlate] loaded 1 entries + 2 glyph-labels + 3 vram-patches + 1 msg-inplace from 1 file(s) in " +
                  folder_of("apply") + " (lang=fr apply=on)\n");
    const TablesSnapshot tables = text_xlate::tables_snapshot();

    ASSERT_EQ(tables.glyph_labels.size(), 2u);
    EXPECT_EQ(tables.glyph_labels[0].addr, 0x80010000u);
    EXPECT_EQ(tables.glyph_labels[0].width, 8u);
    EXPECT_EQ(tables.glyph_labels[0].src, (std::vector<u8>{0x82, 0x60}));
    EXPECT_EQ(tables.glyph_labels[0].text, "Hi");
    EXPECT_EQ(tables.glyph_labels[1].addr, 0x80010030u) << "as wide as its source";
    EXPECT_EQ(tables.glyph_labels[1].text, "Ok") << "English without a French text";

    ASSERT_EQ(tables.vram_patches.size(), 3u);
    const text_xlate::VramPatch &first = tables.vram_patches[0];
    EXPECT_EQ(first.src, (std::vector<u16>{0x0001, 0x0002})) << "the first byte is the low byte";
    EXPECT_EQ(first.repl, (std::vector<u16>{0x7FFF, 0x8000})) << "fr_hex wins over en_hex";
    EXPECT_EQ(first.applied, 0u);
    const text_xlate::VramPatch &edge = tables.vram_patches[1];
    EXPECT_EQ(edge.x, 1016);
    EXPECT_EQ(edge.w, 8) << "x + w = 1024 is inside VRAM";
    EXPECT_EQ(edge.repl.front(), 0x1234);
    EXPECT_EQ(edge.repl.back(), 0xFFFF);
    EXPECT_EQ(tables.vram_patches[2].y, 504) << "y + h = 512 is inside VRAM";

    ASSERT_EQ(tables.msg_seps.size(), 1u);
    EXPECT_EQ(tables.msg_seps[0].addr, 0x80020000u);
    EXPECT_FALSE(tables.msg_seps[0].done);

    EXPECT_EQ(tables.glyph_pending, 2);
    EXPECT_EQ(tables.msg_inplace_pending, 1);
    EXPECT_EQ(tables.msg_sep_pending, 1);
    EXPECT_EQ(tables.vram_patch_n, 3);
    EXPECT_EQ(text_for(tables, {0x82, 0x60}), "Salut");
}

TEST_F(TextXlate, NoApplyLanguagesLoadEntriesButNothingElseAndLeaveTranslationOff)
{
    for (const char *language : {"jp", "off", ""}) {
        SCOPED_TRACE(std::string("language \"") + language + "\"");
        text_xlate::reset_for_tests();
        init(root_of("apply"), "fr");
        ASSERT_TRUE(text_xlate::tables_snapshot().apply_armed);

        EXPECT_EQ(set_language(language),
                  "[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 1 file(s) in " +
                      folder_of("apply") + " (lang=" + language + " apply=off)\n");
        const TablesSnapshot tables = text_xlate::tables_snapshot();
        EXPECT_FALSE(tables.apply_armed);
        EXPECT_EQ(text_for(tables, {0x82, 0x60}), "Hi");
        EXPECT_EQ(tables.msg_inplace.size(), 1u);
        EXPECT_TRUE(tables.glyph_labels.empty());
        EXPECT_TRUE(tables.vram_patches.empty());
        EXPECT_TRUE(tables.msg_seps.empty());
        EXPECT_EQ(tables.glyph_pending, 0);
        EXPECT_EQ(tables.msg_sep_pending, 0);
        EXPECT_EQ(tables.vram_patch_n, 0);
    }
}

TEST_F(TextXlate, FilesWithNothingToTranslateLeaveTranslationOff)
{
    EXPECT_EQ(init(root_of("empty"), "fr"),
              "[xlate] loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                  folder_of("empty") + " (lang=fr apply=off)\n");
    EXPECT_FALSE(text_xlate::tables_snapshot().apply_armed);
}

TEST_F(TextXlate, OnlyTomlFilesDirectlyInTheFolderAreReadInNameOrder)
{
    EXPECT_EQ(init(root_of("files"), "en"),
              "[xlate] skipped " + folder_of("files") +
                  "/c.toml: toml::parse_key: an invalid key appeared. (line 2)\n"
                  "[xlate] loaded 3 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s) in " +
                  folder_of("files") + " (lang=en apply=on)\n");
    const TablesSnapshot tables = text_xlate::tables_snapshot();
    EXPECT_EQ(text_for(tables, {0x82, 0x60}), "From b") << "the file read last wins";
    EXPECT_EQ(text_for(tables, {0x82, 0x61}), "Only a");
    for (u8 skipped = 0x62; skipped <= 0x67; ++skipped)
        EXPECT_EQ(entry_for(tables, {0x82, skipped}), nullptr) << "source 82 " << std::hex << int(skipped);
}

TEST_F(TextXlate, WithoutTheFolderTranslationIsOffAndNothingIsLogged)
{
    EXPECT_EQ(init("", "fr"), "") << "no folder set";
    init(root_of("apply"), "fr");
    ASSERT_TRUE(text_xlate::tables_snapshot().apply_armed);

    fs::create_directory("no_translations");
    EXPECT_EQ(init((fs::current_path() / "no_translations").string(), "fr"), "");
    const TablesSnapshot tables = text_xlate::tables_snapshot();
    EXPECT_FALSE(tables.apply_armed);
    EXPECT_TRUE(tables.table.empty());
    EXPECT_TRUE(tables.msg_inplace.empty());
    EXPECT_TRUE(tables.glyph_labels.empty());
    EXPECT_EQ(tables.glyph_pending, 0);
}

TEST_F(TextXlate, FilesThatAreNoRegularFilesOrTooLargeOrNotTextAreSkippedWithoutHanging)
{
    const fs::path root = fs::current_path() / "hostile";
    const fs::path dir = root / "translations";
    fs::remove_all(root);
    fs::create_directories(dir);
    std::ofstream(dir / "good.toml") << "[[entry]]\nsrc_hex = \"8260\"\nen = \"Good\"\n";
    ASSERT_EQ(mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe.toml", dir / "link.toml");
    fs::create_symlink(dir / "missing", dir / "dangling.toml");
    {
        std::ofstream big(dir / "big.toml");
        big << "[[entry]]\nsrc_hex = \"8261\"\nen = \"Big\"\n";
    }
    fs::resize_file(dir / "big.toml", QuillfernV4::kConfigFileMaxBytes + 1);
    std::ofstream(dir / "latin1.toml", std::ios::binary) << "[[entry]]\nsrc_hex = \"8262\"\nen = \"caf\xE9\"\n";
    std::ofstream(dir / "deep.toml") << "x = " << std::string(5000, '[') << std::string(5000, ']') << "\n";
    std::ofstream(dir / "binary.toml", std::ios::binary) << std::string("\0\xFF\x01[[", 5);

    // The pipe behind the link and the dangling link are no regular files and never listed; the
    // others are named with the check they failed.
    const std::string skipped = "[xlate] skipped " + dir.string() + "/";
    EXPECT_EQ(init(root.string(), "en"),
              skipped + "big.toml: larger than " + std::to_string(QuillfernV4::kConfigFileMaxBytes) + " bytes\n" +
                  skipped + "binary.toml: not valid UTF-8 at line 1, column 2\n" + skipped +
                  "deep.toml: nested more than 64 levels deep at line 1, column 69\n" + skipped +
                  "latin1.toml: not valid UTF-8 at line 3, column 10\n" +
                  "[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                  dir.string() + " (lang=en apply=on)\n");
    EXPECT_EQ(text_for(text_xlate::tables_snapshot(), {0x82, 0x60}), "Good");
}

TEST_F(TextXlate, PsxLangWinsAndAnUnchangedLanguageDoesNotReload)
{
    setenv("PSX_LANG", "de", 1);
    EXPECT_EQ(init(root_of("entries"), "fr"),
              "[xlate] loaded 15 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 2 file(s) in " +
                  folder_of("entries") + " (lang=de apply=on)\n");
    EXPECT_EQ(text_for(text_xlate::tables_snapshot(), {0x83, 0x42}), "Nur Deutsch");
    EXPECT_EQ(set_language("it"), "") << "PSX_LANG is still de: no reload";
    EXPECT_EQ(text_xlate::tables_snapshot().lang, "de");

    unsetenv("PSX_LANG");
    EXPECT_NE(set_language("it"), "");
    EXPECT_EQ(set_language("it"), "") << "the current language";
    EXPECT_EQ(text_xlate::tables_snapshot().lang, "it");

    // An empty PSX_LANG counts as unset; a null or empty language keeps the current one at start.
    setenv("PSX_LANG", "", 1);
    init(root_of("entries"), nullptr);
    EXPECT_EQ(text_xlate::tables_snapshot().lang, "it");
    init(root_of("entries"), "");
    EXPECT_EQ(text_xlate::tables_snapshot().lang, "it");
    EXPECT_NE(set_language(nullptr), "") << "null is the empty language";
    EXPECT_EQ(text_xlate::tables_snapshot().lang, "");
}

TEST_F(TextXlate, AStartWithoutARootKeepsTheFolder)
{
    init(root_of("entries"), "fr");
    EXPECT_EQ(init(nullptr, "fr"),
              "[xlate] loaded 13 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 2 file(s) in " +
                  folder_of("entries") + " (lang=fr apply=on)\n");
}

TEST_F(TextXlate, PsxXlateCaptureSwitchesOnItsFirstCharacter)
{
    const struct {
        const char *value; // null: unset
        bool capture;
    } steps[] = {{nullptr, false}, {"1", true}, {"x", true},    {"", true},   {nullptr, true},
                 {"0", false},     {"yes", false}, {"10", true}, {"01", false}};
    for (const auto &step : steps) {
        if (step.value)
            setenv("PSX_XLATE_CAPTURE", step.value, 1);
        else
            unsetenv("PSX_XLATE_CAPTURE");
        init("", "en");
        EXPECT_EQ(text_xlate::tables_snapshot().capture_on, step.capture)
            << (step.value ? step.value : "(unset)");
    }
}

// A folder of translation files of its own below the working directory, emptied first.
fs::path fresh_root(const std::string &name)
{
    const fs::path root = fs::current_path() / (name + "_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "translations");
    return root;
}

// A broken file beside a good one: one line names the broken file, the parser's reason and the line
// it stopped at; the good file still loads.
TEST_F(TextXlate, ABrokenFileIsNamedWithTheParsersReasonAndLine)
{
    const fs::path root = fresh_root("broken_beside_good");
    const fs::path dir = root / "translations";
    std::ofstream(dir / "good.toml") << "[[entry]]\nsrc_hex = \"8260\"\nen = \"Good\"\n";
    std::ofstream(dir / "menu.toml") << "[[entry]]\nsrc_hex = \"8261\"\nen = \"Never closed\n";
    const std::string log = init(root.string(), "en");
    const std::string skipped = "[xlate] skipped " + (dir / "menu.toml").string() + ": ";
    ASSERT_EQ(log.rfind(skipped, 0), 0u) << log;
    const std::string line = log.substr(0, log.find('\n') + 1);
    EXPECT_NE(line.find("string"), std::string::npos) << "the parser's reason: " << line;
    EXPECT_EQ(line.substr(line.size() - 10), " (line 3)\n") << line;
    EXPECT_EQ(log.substr(line.size()),
              "[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                  dir.string() + " (lang=en apply=on)\n");
    fs::remove_all(root);
}

// Characters the game has no glyph for show as blanks: one line counts them in the texts kept, when
// translation is on. Blanks, the ideographic space and line breaks are blanks by intent.
TEST_F(TextXlate, CharactersWithoutAGameGlyphAreCounted)
{
    const fs::path root = fresh_root("glyphless");
    std::ofstream(root / "translations" / "t.toml")
        << "[[entry]]\nsrc_hex = \"8260\"\nen = \"Caf\u00e9 #1\"\n"            // é, #
        << "[[entry]]\nsrc_hex = \"8261\"\nen = \"Tab\\there, two\\nlines\u3000ok\"\n" // the tab
        << "[[entry]]\nsrc_hex = \"8262\"\nen = \"\u5168\u89d2\"\n"            // two CJK characters
        << "[[entry]]\nsrc_hex = \"8263\"\nen = \"All (fine): A-z 0-9!?\"\n"
        << "[[glyph_label]]\naddr = 0x80010000\nwidth = 8\nsrc_hex = \"8264\"\nen = \"x~y\"\n"; // ~
    const std::string count = "[xlate] 6 character(s) have no glyph in the game and show as blanks\n";
    std::string log = init(root.string(), "en");
    EXPECT_NE(log.find("apply=on)\n" + count), std::string::npos) << log;
    log = set_language("jp");
    EXPECT_EQ(log.find("character(s)"), std::string::npos) << "translation off: nothing shows " << log;
    fs::remove_all(root);
}

// Several files give the same source: the one last by name wins, whatever order the files were
// written in (which is the order many filesystems list them).
TEST_F(TextXlate, OfManyFilesWithTheSameSourceTheLastByNameWins)
{
    const fs::path root = fresh_root("same_source");
    const char *const names[] = {"m", "z", "b", "y", "a", "x", "n", "c", "w", "d", "v", "e"};
    for (const char *name : names)
        std::ofstream(root / "translations" / (std::string(name) + ".toml"))
            << "[[entry]]\nsrc_hex = \"8260\"\nen = \"From " << name << "\"\n";
    init(root.string(), "en");
    EXPECT_EQ(text_for(text_xlate::tables_snapshot(), {0x82, 0x60}), "From z");
    fs::remove_all(root);
}

} // namespace
