/*
 * Checks how a texture pack reads its config.yaml. The fixture builds a pack folder with one
 * replacement image and several possible alias targets; a test writes the options text, creates
 * the pack and compares the options, notes and entries it ends up with. Bad lines are expected to
 * leave a note and the other settings intact, not to stop the pack from loading; only going over
 * the entry limit does that here. The large tables pair a text with its exact outcome, and every
 * case rewrites the same file in the same folder.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"

namespace fs = std::filesystem;

namespace {

// The one file in the fixture whose own name makes it a replacement, so a pack without aliases has
// exactly one entry.
const std::string kScanned = "texupload-C16-00000000000000A1-64x32-0-0-64x32";
// No file has this name: an entry for it can only come from an alias line.
const std::string kAliased = "texupload-P8-00000000000000A1-0000000000000001-64x32-0-0-128x32-P0-255";
constexpr std::uint64_t kMiB = 1u << 20;

// The path is made absolute because SetUp uses it as the target of symbolic links, and a relative
// target would be resolved from the link's own folder.
fs::path fresh_dir()
{
    char pattern[] = "duckconfig.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::absolute(pattern);
}

// Opening the stream truncates the file, so a shorter config.yaml leaves nothing of the one before
// it.
void write_file(const fs::path &path, const std::string &text = "")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A default-constructed Options holds the values a pack is expected to have without a config.yaml;
// tests start from it and change only what their text should change.
struct Options {
    // The values go in by position: reordering the fields of DuckTextureConfig would shift these
    // defaults without an error.
    DuckTextureConfig config{0, 0, 0, 16, 16, 128, 128, 0, 0, 0, 1, 0, 1, 0, 0};
    std::uint64_t hash_cache_entries = 256;
    std::uint64_t hash_cache_bytes = 64 * kMiB;
    std::uint64_t decode_budget = 64 * kMiB;
};

// Copies of what the tests look at, since the pack is destroyed before load() returns. After a
// failed creation the options still hold the defaults, so check `created` before them.
struct Result {
    int created = 0;
    std::string error;
    Options options;
    std::string notes;
    std::uint64_t notes_count = 0;
    std::uint64_t entries = 0;
    std::string aliased_path; // the entry of kAliased, if any
    std::string scanned_path; // the entry of kScanned
};

class DuckConfigTest : public ::testing::Test {
protected:
    // The images are empty files: loading goes by their names and paths. Those under "sub" serve
    // as alias targets, good and bad: a plain image, a wrong extension, and a name with " #" that
    // needs quotes. The x.png in dir_ lies outside the pack and is named by its absolute path. The
    // links tell a linked file, which counts, from a linked folder, which is not entered.
    void SetUp() override
    {
        dir_ = fresh_dir();
        pack_ = dir_ / "pack";
        replacements_ = pack_ / "replacements";
        write_file(replacements_ / (kScanned + ".png"));
        write_file(replacements_ / "sub" / "x.png");
        write_file(replacements_ / "sub" / "x.bmp");
        write_file(replacements_ / "sub" / "a #b.png");
        write_file(dir_ / "x.png");
        write_file(dir_ / "outside" / "x.png");
        fs::create_directory_symlink(dir_ / "outside", replacements_ / "linked");
        fs::create_symlink(replacements_ / "sub" / "x.png", replacements_ / "sub" / "link.png");
    }
    void TearDown() override
    {
        // With an error code, a failed clean-up does not throw out of the teardown. Links are
        // removed as links, not followed.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Result load() const
    {
        Result result;
        DuckTexturePack *pack = nullptr;
        char error[256] = "";
        result.created = duck_texture_pack_create(pack_.c_str(), &pack, error, sizeof error);
        result.error = error;
        if (!pack) return result;
        duck_texture_pack_get_config(pack, &result.options.config);
        result.options.hash_cache_entries = pack->hash_cache_entries;
        result.options.hash_cache_bytes = pack->hash_cache_bytes;
        result.options.decode_budget = pack->worker.budget;
        result.notes = pack->notes;
        result.notes_count = pack->notes_count;
        result.entries = pack->entries.size();
        // name_map gives the index of a name in entries. The lookup is guarded by count because
        // at() throws for a missing name; the path then stays empty, which the tests read as "no
        // alias entry".
        if (pack->name_map.count(kAliased)) result.aliased_path = pack->entries[pack->name_map.at(kAliased)].image_path;
        if (pack->name_map.count(kScanned)) result.scanned_path = pack->entries[pack->name_map.at(kScanned)].image_path;
        duck_texture_pack_destroy(pack);
        return result;
    }

    Result load_text(const std::string &text) const
    {
        write_file(pack_ / "config.yaml", text);
        return load();
    }

    fs::path dir_;
    fs::path pack_;
    fs::path replacements_;
};

// The byte comparison covers the whole structure, including fields not named here. The three
// single comparisons after it print readable values when one of those fields is the cause.
void expect_options(const Options &got, const Options &want)
{
    EXPECT_EQ(std::memcmp(&got.config, &want.config, sizeof got.config), 0);
    EXPECT_EQ(got.config.max_vram_write_splits, want.config.max_vram_write_splits);
    EXPECT_EQ(got.config.dump_texture_width_threshold, want.config.dump_texture_width_threshold);
    EXPECT_EQ(got.config.dump_c16_textures, want.config.dump_c16_textures);
    EXPECT_EQ(got.hash_cache_entries, want.hash_cache_entries);
    EXPECT_EQ(got.hash_cache_bytes, want.hash_cache_bytes);
    EXPECT_EQ(got.decode_budget, want.decode_budget);
}

// A missing config.yaml is normal and leaves no note.
TEST_F(DuckConfigTest, WithoutConfigEveryOptionHasItsDefault)
{
    const Result result = load();
    ASSERT_EQ(result.created, 1) << result.error;
    expect_options(result.options, Options{});
    EXPECT_EQ(result.notes_count, 0u);
}

// Each case gives a text, the change it should make to the defaults and the exact notes, joined by
// "; " in the order of the lines. A refused value leaves the option as it was, so a later bad line
// does not undo an earlier good one: 8 and then x stays 8, while 8 and then 9 gives 9.
TEST_F(DuckConfigTest, OptionLinesSetOptionsOrNoteWhyNot)
{
    using Change = std::function<void(Options &)>;
    const Change none = [](Options &) {};
    struct Case {
        std::string text;
        Change change;
        std::string notes;
    };
    // The option text is 21 characters, so the padding makes a line of exactly 4096, the longest
    // that is read. The case that adds one more space gets the "oversized" note, yet the line
    // after it still counts. Comments and blank lines of 5000 characters pass without a note.
    const std::string long_value = "MaxVRAMWriteSplits: 7" + std::string(4096 - 21, ' ');
    // Cache limits that are too high are lowered without a note: 100000 hash cache entries become
    // 4096, and 65 for the replacement cache leaves 64 MiB. A number past 32 bits, 4294967296, is
    // refused with a note instead. Zero is a valid limit.
    const Case cases[] = {
        {"", none, ""},
        {"DumpC16Textures: Yes", [](Options &o) { o.config.dump_c16_textures = 1; }, ""},
        {"DumpC16Textures: y", none, "invalid config.yaml boolean: DumpC16Textures"},
        {"ReducePaletteRange: OFF\nDumpVRAMWriteForceAlphaChannel: 0\nDumpTexturePages: on\n"
         "DumpFullTexturePages: TRUE\nDumpTextureForceAlphaChannel: 1\nConvertCopiesToWrites: yes\n"
         "ReplacementScaleLinearFilter: true",
         [](Options &o) {
             // Booleans may be yes/no, on/off, true/false or 1/0 in these mixes of case; the
             // single letter y in the case above is refused. Option names, in contrast, must match
             // in case.
             o.config.reduce_palette_range = 0;
             o.config.dump_vram_write_force_alpha_channel = 0;
             o.config.dump_texture_pages = 1;
             o.config.dump_full_texture_pages = 1;
             o.config.dump_texture_force_alpha_channel = 1;
             o.config.convert_copies_to_writes = 1;
             o.config.replacement_scale_linear_filter = 1;
         },
         ""},
        {"MaxVRAMWriteSplits: 65536", none, "invalid config.yaml integer: MaxVRAMWriteSplits"},
        {"MaxVRAMWriteSplits: -1\nMaxVRAMWriteSplits: +5\nMaxVRAMWriteSplits:", none,
         "invalid config.yaml integer: MaxVRAMWriteSplits; invalid config.yaml integer: MaxVRAMWriteSplits; "
         "invalid config.yaml integer: MaxVRAMWriteSplits"},
        {"MaxVRAMWriteSplits: 65535\nMaxVRAMWriteCoalesceWidth: 3\nMaxVRAMWriteCoalesceHeight: 4\n"
         "DumpTextureWidthThreshold: 5\nDumpTextureHeightThreshold: 6\nDumpVRAMWriteWidthThreshold: 0\n"
         "DumpVRAMWriteHeightThreshold: 00009",
         [](Options &o) {
             // 65535 is the largest integer taken and 65536 is refused, as are a sign and an empty
             // value. Leading zeros do not make a number octal: 00009 is 9.
             o.config.max_vram_write_splits = 65535;
             o.config.max_vram_write_coalesce_width = 3;
             o.config.max_vram_write_coalesce_height = 4;
             o.config.dump_texture_width_threshold = 5;
             o.config.dump_texture_height_threshold = 6;
             o.config.dump_vram_write_width_threshold = 0;
             o.config.dump_vram_write_height_threshold = 9;
         },
         ""},
        {"MaxHashCacheEntries: 100000", [](Options &o) { o.hash_cache_entries = 4096; }, ""},
        {"MaxHashCacheEntries: 0", [](Options &o) { o.hash_cache_entries = 0; }, ""},
        {"MaxReplacementCacheVRAMUsage: 65", none, ""},
        {"MaxReplacementCacheVRAMUsage: 0", [](Options &o) { o.decode_budget = 0; }, ""},
        {"MaxReplacementCacheVRAMUsage: 3", [](Options &o) { o.decode_budget = 3 * kMiB; }, ""},
        {"MaxHashCacheVRAMUsageMB: 4294967295\nMaxHashCacheEntries: 4294967296",
         [](Options &o) { o.hash_cache_bytes = 64 * kMiB; }, "invalid config.yaml cache limit: MaxHashCacheEntries"},
        {"MaxHashCacheVRAMUsageMB: 2", [](Options &o) { o.hash_cache_bytes = 2 * kMiB; }, ""},
        {"DumpTextureWidthThreshold: 8\nDumpTextureWidthThreshold: x",
         [](Options &o) { o.config.dump_texture_width_threshold = 8; },
         "invalid config.yaml integer: DumpTextureWidthThreshold"},
        {"DumpTextureWidthThreshold: 8\nDumpTextureWidthThreshold: 9",
         [](Options &o) { o.config.dump_texture_width_threshold = 9; }, ""},
        {"maxvramwritesplits: 1", none, "unsupported config.yaml option: maxvramwritesplits"},
        // Quoting.
        {"DumpC16Textures: 'yes'\nReducePaletteRange: \"no\"",
         [](Options &o) {
             // Matching quotes around a name or value are dropped. A # starts a comment only after
             // a blank, so a#b stays whole while an unquoted Odd #key is cut to Odd. Quotes that
             // do not match, as in 'mixed", stay part of the name.
             o.config.dump_c16_textures = 1;
             o.config.reduce_palette_range = 0;
         },
         ""},
        {"DumpC16Textures: yes # dump them\n'Odd #key': 1\nOdd #key: 1\na#b: 1\n'mixed\": 1\n\"\": 1",
         [](Options &o) { o.config.dump_c16_textures = 1; },
         "unsupported config.yaml option: Odd #key; unsupported config.yaml option: Odd; "
         "unsupported config.yaml option: a#b; unsupported config.yaml option: 'mixed\"; "
         "unsupported config.yaml option: "},
        {"MaxVRAMWriteSplits: 1: 2", none, "invalid config.yaml integer: MaxVRAMWriteSplits"},
        // Lines.
        {"no colon here\n# MaxVRAMWriteSplits: 3\n\n   \n", none, "unsupported config.yaml syntax"},
        {" MaxVRAMWriteSplits: 3\n\tDumpC16Textures: yes", none,
         "unsupported nested config.yaml option: MaxVRAMWriteSplits; "
         "unsupported nested config.yaml option: DumpC16Textures"},
        {long_value, [](Options &o) { o.config.max_vram_write_splits = 7; }, ""},
        {long_value + " \nDumpC16Textures: 1", [](Options &o) { o.config.dump_c16_textures = 1; },
         "oversized config.yaml line"},
        {"#" + std::string(5000, 'x') + "\n" + std::string(5000, ' ') + "\n\t" + std::string(5000, '\t'), none, ""},
        {"MaxVRAMWriteSplits: 7\r\nDumpC16Textures: on\r\n",
         [](Options &o) {
             // Windows line ends: a carriage return left in the value would make "on" an unknown
             // boolean.
             o.config.max_vram_write_splits = 7;
             o.config.dump_c16_textures = 1;
         },
         ""},
    };
    for (const Case &c : cases) {
        // Some texts run to thousands of characters, so the trace shows only their start.
        SCOPED_TRACE(c.text.substr(0, 120));
        const Result result = load_text(c.text);
        ASSERT_EQ(result.created, 1) << result.error;
        Options want;
        c.change(want);
        expect_options(result.options, want);
        EXPECT_EQ(result.notes, c.notes);
        // Whatever the options say, the scanned image remains the only entry.
        EXPECT_EQ(result.entries, 1u);
    }
}

TEST_F(DuckConfigTest, FileOverOneMebibyteOrNotAFileIsNotRead)
{
    const std::string line = "MaxVRAMWriteSplits: 5\n";
    // Fills the file to exactly 1 MiB. The filler is one long comment line, so neither the line
    // limit nor the syntax check adds a note.
    std::string exact = line + std::string((1u << 20) - line.size(), '#');
    Result result = load_text(exact);
    ASSERT_EQ(result.created, 1) << result.error;
    EXPECT_EQ(result.options.config.max_vram_write_splits, 5);
    EXPECT_EQ(result.notes, "");

    // One byte more and the whole file is ignored: even the valid first line no longer sets its
    // option.
    result = load_text(exact + "#");
    ASSERT_EQ(result.created, 1) << result.error;
    EXPECT_EQ(result.options.config.max_vram_write_splits, 0);
    EXPECT_EQ(result.notes, "config.yaml exceeds 1 MiB");

    // Neither a folder nor a FIFO is an options file, whatever its size.
    fs::remove(pack_ / "config.yaml");
    fs::create_directories(pack_ / "config.yaml");
    result = load();
    ASSERT_EQ(result.created, 1) << result.error;
    EXPECT_EQ(result.notes, "config.yaml is not a regular file");

    fs::remove(pack_ / "config.yaml");
    ASSERT_EQ(mkfifo((pack_ / "config.yaml").c_str(), 0600), 0);
    result = load(); // must not wait for a writer
    ASSERT_EQ(result.created, 1) << result.error;
    EXPECT_EQ(result.notes, "config.yaml is not a regular file");
}

// Root may read any file, so the loading child gives up root for "nobody" first; that pack lives
// below the system's temporary folder, which that user reaches.
TEST_F(DuckConfigTest, UnreadableFileReadsAsEmpty)
{
    // This pack has no replacements folder, which does not stop it from loading.
    std::string pattern = (fs::temp_directory_path() / "duck_config_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    // If the file were read, the first line would switch the option on and the second would leave
    // a note; the child checks for both.
    write_file(root / "config.yaml", "DumpC16Textures: yes\nbad line\n");
    // mkdtemp creates the folder for its owner alone; others need read and execute rights to reach
    // the file inside.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((root / "config.yaml").c_str(), 65534, 65534), 0);
    }
    // Without any permission bits even the owner cannot open the file; only a privileged user
    // still could.
    fs::permissions(root / "config.yaml", fs::perms::none);

    // The child reports through its exit status: 0 for an empty result, 1 when the pack was not
    // created, 2 when an option or note came through, 3 when it could not give up root. It leaves
    // with _exit so that it does not run the exit handlers or flush the buffered output it
    // inherited from the parent.
    const pid_t child = fork();
    if (child == 0) {
        // The groups go first and the user last: after setuid the process no longer has the right
        // to change its groups.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        DuckTexturePack *pack = nullptr;
        char error[128] = "";
        if (duck_texture_pack_create(root.c_str(), &pack, error, sizeof error) != 1) _exit(1);
        const bool empty = pack->notes_count == 0 && pack->config.dump_c16_textures == 0;
        duck_texture_pack_destroy(pack);
        _exit(empty ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Removed only after the child has ended, and before the checks, so that a failed one does not
    // leave the folder behind.
    fs::remove_all(root);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An alias key is a replacement name, with or without an image extension, and its value a path
// below the replacements folder. Any ".." is refused, even in sub/../sub/x.png, which would end up
// inside. Of two valid aliases for one name the first stays, without a note; a refused one does
// not take the name, so a later line can still set it.
TEST_F(DuckConfigTest, AliasesMapNamesToImagesInsideTheReplacementFolder)
{
    struct Case {
        std::string text;
        std::string aliased; // path below the replacement folder; "" for no alias entry
        std::string notes;
    };
    // Ends in the indent of the first alias, so a case adds the key directly. The word after
    // "Aliases:" has no effect and leaves no note.
    const std::string section = "Aliases: ignored\n  ";
    // After |, |-, > or >- the path is taken from the next line if that is indented deeper than
    // the key. At the key's own two blanks the block is refused, and the line is then read again
    // by itself, hence two notes. Quotes are not removed inside a block. An unindented option ends
    // the section, so an alias after it is reported as a nested option.
    const Case cases[] = {
        {section + kAliased + ": sub/x.png", "sub/x.png", ""},
        {section + kAliased + ".PNG: \"sub/x.png\"", "sub/x.png", ""},
        {section + "bogus: sub/x.png", "", "invalid alias key"},
        {section + kAliased + ": |\n      sub/x.png  \nMaxVRAMWriteSplits: 2", "sub/x.png", ""},
        {section + kAliased + ": |-\n    sub/x.png", "sub/x.png", ""},
        {section + kAliased + ": >\n\t\t\t\tsub/x.png", "sub/x.png", ""},
        {section + kAliased + ": >-\n    'sub/x.png'", "", "unsupported alias path"},
        {section + kAliased + ": |\n  sub/x.png", "", "unsupported alias block; unsupported config.yaml syntax"},
        {section + kAliased + ": |", "", "unsupported alias block"},
        {section + kAliased + ": |\n        \n  " + kAliased + ": sub/x.png", "sub/x.png", "unsupported alias path"},
        {section + kAliased + ": ../x.png", "", "unsupported alias path"},
        {section + kAliased + ": sub/../sub/x.png", "", "unsupported alias path"},
        {section + kAliased + ": " + (dir_ / "x.png").string(), "", "unsupported alias path"},
        {section + kAliased + ": sub/x.bmp", "", "unsupported alias path"},
        {section + kAliased + ": ", "", "unsupported alias path"},
        {section + kAliased + ": sub/y.png", "", "alias target missing"},
        // As in the scan: a linked file counts, a linked folder is not gone through.
        {section + kAliased + ": sub/link.png", "sub/link.png", ""},
        {section + kAliased + ": linked/x.png", "", "alias target missing"},
        {section + kAliased + ": ./sub/./x.png", "./sub/./x.png", ""},
        {section + kAliased + ": sub", "", "unsupported alias path"},
        {section + kAliased + ": 'sub/a #b.png'", "sub/a #b.png", ""},
        {section + kAliased + ": sub/a #b.png", "", "unsupported alias path"},
        {section + kAliased + ": sub/x.png\n  " + kAliased + ": sub/a #b.png", "sub/x.png", "unsupported alias path"},
        {section + kAliased + ": sub/x.png\n  " + kAliased + ": 'sub/a #b.png'", "sub/x.png", ""},
        {"Aliases:\nMaxVRAMWriteSplits: 2\n  " + kAliased + ": sub/x.png", "",
         "unsupported nested config.yaml option: " + kAliased},
        {"  " + kAliased + ": sub/x.png", "", "unsupported nested config.yaml option: " + kAliased},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Result result = load_text(c.text);
        ASSERT_EQ(result.created, 1) << result.error;
        EXPECT_EQ(result.notes, c.notes);
        // One entry is the scanned image; a working alias adds the second.
        EXPECT_EQ(result.entries, c.aliased.empty() ? 1u : 2u);
        // The path is kept as written, so ./sub/./x.png is expected with its dots.
        EXPECT_EQ(result.aliased_path, c.aliased.empty() ? "" : (replacements_ / c.aliased).string());
    }
}

// Without its extension the key equals the scanned image's name. The target is a valid one, so
// only the name already being taken keeps the alias out; no note is left.
TEST_F(DuckConfigTest, AliasNeverOverridesAScannedFile)
{
    const Result result = load_text("Aliases:\n  " + kScanned + ".webp: sub/x.png\n");
    ASSERT_EQ(result.created, 1) << result.error;
    EXPECT_EQ(result.notes, "");
    EXPECT_EQ(result.entries, 1u);
    EXPECT_EQ(result.scanned_path, (replacements_ / (kScanned + ".png")).string());
}

// The scanned image alone fills a limit of one entry, so the alias would be the second and the
// whole pack is refused.
TEST_F(DuckConfigTest, AliasesCountTowardsTheEntryLimit)
{
    // Starts from the normal limits so that only the entry count differs.
    duck_pack::LoadLimits limits = duck_pack::kLoadLimits;
    limits.entries = 1;
    duck_pack::set_load_limits_for_tests(limits);
    const Result over = load_text("Aliases:\n  " + kAliased + ": sub/x.png\n");
    // The limits outlive the pack, so they are put back before any check, for the tests that
    // follow in this process.
    duck_pack::set_load_limits_for_tests(duck_pack::kLoadLimits);
    EXPECT_EQ(over.created, 0);
    EXPECT_EQ(over.error, "texture replacement entry limit (262144) exceeded");
}

} // namespace
