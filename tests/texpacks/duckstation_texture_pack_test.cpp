/*
 * Tests how a texture pack is built from a folder tree and what its C interface reports
 * afterwards. Most tests lay out empty files in a fresh folder, run the pack's create function on
 * it and compare the resulting entries, notes and messages; the others fill a pack by hand to
 * check indexing, notes and the summary. The fixture supplies the paths but creates just the outer
 * folder, so a test makes its pack folder before loading. Load limits and the clock are
 * process-wide hooks that tests replace and the fixture puts back. Locals owning a pack release it
 * before the fixture deletes the folder.
 */
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/duckstation_texture_pack.h"
#include "texpacks/duckstation_texture_pack_record.h"

namespace fs = std::filesystem;

namespace {

// Valid replacement names, spelled out.
const std::string kUploadC16 = "texupload-C16-00000000000000A1-64x32-0-0-64x32";
// Differs from kUploadC16 in the texture hash alone, A2 against A1, so a test can tell from the
// hash which of the two files was loaded.
const std::string kUploadC16Other = "texupload-C16-00000000000000A2-64x32-0-0-64x32";
// Shares hash A1 with kUploadC16 but has another mode, which shows that the hash alone does not
// identify an entry.
const std::string kUploadP8 = "texupload-P8-00000000000000A1-0000000000000001-64x32-0-0-128x32-P0-255";
const std::string kPageP4 = "texpage-P4-00000000000000B1-0000000000000002-64x256-8-16-32x64-P0-15";
const std::string kPageP4SameRect = "texpage-P4-00000000000000B2-0000000000000002-64x256-8-16-32x64-P0-15";

// A fresh folder for one test's packs, below the process's own temporary folder.
fs::path fresh_dir()
{
    // mkdtemp overwrites the X characters in place, so the array must be writable and afterwards
    // holds the name of the created folder. The template is relative, hence the folder is made in
    // the current working directory and needs fs::absolute before it is compared with paths the
    // pack stores.
    char pattern[] = "duckpack.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::absolute(pattern);
}

// Creates an empty file together with its parent folders. Packs load from such files in these
// tests, so an entry comes from the file's name and not from image data.
void touch(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).flush();
}

// The pack, or null with the message.
struct Loaded {
    // Owned by this struct and freed in its destructor, which may run with null after a failed
    // load. Copying is deleted because two copies would destroy the same pack twice.
    DuckTexturePack *pack = nullptr;
    std::string error;
    // Starts at -1 so that a load that never ran cannot be mistaken for the 0 of a failure or the
    // 1 of a success.
    int result = -1;
    Loaded() = default;
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    ~Loaded() { duck_texture_pack_destroy(pack); }
};

// Fills a caller's object instead of returning one, since Loaded can be neither copied nor moved.
void load(const std::string &root, Loaded &out)
{
    // Zeroed beforehand because a successful create leaves the buffer untouched; out.error then
    // becomes an empty string rather than stray bytes.
    char error[256] = {};
    out.result = duck_texture_pack_create(root.c_str(), &out.pack, error, sizeof error);
    out.error = error;
}

// The returned struct borrows its root and message pointers from the pack's own strings, so use
// them before the pack is changed or destroyed.
DuckTexturePackInfo info_of(DuckTexturePack *pack)
{
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack, &info);
    return info;
}

// Copies the text into a std::string, so the result stays valid when a later summary rebuilds the
// pack's message.
std::string message_of(DuckTexturePack *pack) { return info_of(pack).message; }

class DuckPackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fresh_dir();
        pack_dir_ = dir_ / "pack";
        replacements_ = pack_dir_ / "replacements";
    }
    void TearDown() override
    {
        // Both hooks outlive a single test. Without these two resets, a small limit or a frozen
        // clock would leak into whichever test runs next in the same process.
        duck_pack::set_load_limits_for_tests(duck_pack::kLoadLimits);
        duck_pack::set_steady_clock_for_tests(nullptr);
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    fs::path pack_dir_;
    fs::path replacements_;
};

// Checks that each refusal returns 0, writes its message and nulls the output pointer. A missing
// output pointer is reported with the same text as an unset root, even though "/" in that case is
// an existing folder.
TEST_F(DuckPackTest, CreationFailsWithoutAUsableRoot)
{
    touch(dir_ / "plain");
    struct Case {
        const char *root;
        bool out_pointer;
        const char *message;
    };
    const std::string missing = (dir_ / "missing").string();
    const std::string file = (dir_ / "plain").string();
    const std::string missing_message = "texture pack root does not exist: " + missing;
    const std::string file_message = "texture pack root is not a directory: " + file;
    const Case cases[] = {
        {"/", false, "texture pack root is unset"},
        {nullptr, true, "texture pack root is unset"},
        {"", true, "texture pack root is unset"},
        {missing.c_str(), true, missing_message.c_str()},
        {file.c_str(), true, file_message.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root ? c.root : "(null)");
        // Begins as a non-null dummy address that is never followed, so the later null check
        // proves that create itself cleared the pointer.
        DuckTexturePack *pack = reinterpret_cast<DuckTexturePack *>(&pack);
        char error[1024];
        // Filling with 'x' leaves no terminator in the buffer, so the string comparison passes
        // only if create wrote one.
        std::memset(error, 'x', sizeof error);
        EXPECT_EQ(duck_texture_pack_create(c.root, c.out_pointer ? &pack : nullptr, error, sizeof error), 0);
        EXPECT_STREQ(error, c.message);
        if (c.out_pointer) {
            EXPECT_EQ(pack, nullptr);
        }
    }
}

TEST_F(DuckPackTest, ErrorBufferIsCutToItsSizeAndUntouchedOnSuccess)
{
    DuckTexturePack *pack = nullptr;
    char error[9];
    std::memset(error, 'x', sizeof error);
    // A size of 8 leaves room for seven characters and the terminator, giving "texture". The ninth
    // byte is a guard: it must still be 'x', or create wrote past the size it was given.
    EXPECT_EQ(duck_texture_pack_create("", &pack, error, 8), 0);
    EXPECT_STREQ(error, "texture");
    EXPECT_EQ(error[8], 'x');
    EXPECT_EQ(duck_texture_pack_create("", &pack, nullptr, 100), 0);

    fs::create_directories(pack_dir_);
    std::memset(error, 'x', sizeof error);
    ASSERT_EQ(duck_texture_pack_create(pack_dir_.c_str(), &pack, error, sizeof error), 1);
    EXPECT_NE(pack, nullptr);
    // Compares the full nine bytes by length, because a success writes nothing and the buffer
    // therefore has no terminator.
    EXPECT_EQ(std::string(error, sizeof error), std::string(sizeof error, 'x'));
    duck_texture_pack_destroy(pack);
}

// A root whose last component is "replacements" in any letter case stands for the pack above it.
// The pack root becomes the parent, dumps go beside the folder, and the folder keeps its spelling
// on disk.
TEST_F(DuckPackTest, ReplacementsFolderGivenAsRootLoadsItsParentsPack)
{
    const fs::path mixed_case = pack_dir_ / "RePlacements";
    touch(mixed_case / (kUploadC16 + ".png"));
    touch(mixed_case / "replacements" / (kUploadC16Other + ".png"));

    Loaded direct;
    load(mixed_case.string(), direct);
    ASSERT_EQ(direct.result, 1) << direct.error;
    EXPECT_EQ(direct.pack->root, pack_dir_.string());
    EXPECT_EQ(direct.pack->replacement_dir, mixed_case);
    EXPECT_EQ(direct.pack->dump_dir, pack_dir_ / "dumps");
    // The folder's whole tree, its own "replacements" folder included.
    ASSERT_EQ(direct.pack->entries.size(), 2u);
    // Entries follow path order: the nested "replacements/..." sorts before "texupload-..."
    // because 'r' precedes 't', so the file directly in the folder has index 1.
    EXPECT_EQ(direct.pack->entries[1].image_path, (mixed_case / (kUploadC16 + ".png")).string());
    EXPECT_STREQ(info_of(direct.pack).root, pack_dir_.c_str());

    // With a trailing separator the folder is a pack root of its own.
    Loaded trailing;
    // The trailing slash leaves the path with an empty last component, so the name no longer
    // matches. The scan then starts one level lower and finds just the A2 file.
    load(mixed_case.string() + "/", trailing);
    ASSERT_EQ(trailing.result, 1) << trailing.error;
    EXPECT_EQ(trailing.pack->replacement_dir, mixed_case / "replacements");
    EXPECT_EQ(trailing.pack->dump_dir, mixed_case / "dumps");
    ASSERT_EQ(trailing.pack->entries.size(), 1u);
    EXPECT_EQ(trailing.pack->entries[0].key.texture_hash, 0xA2u);
}

TEST_F(DuckPackTest, PackWithoutReplacementsIsEmptyAndQuiet)
{
    fs::create_directories(pack_dir_ / "dumps");
    // Lies beside the place where a replacements folder would be, so the scan must not pick it up.
    touch(pack_dir_ / (kUploadC16 + ".png"));
    Loaded loaded;
    load((dir_ / "." / "pack" / "dumps" / "..").string(), loaded);
    ASSERT_EQ(loaded.result, 1) << loaded.error;
    // Normalising "./pack/dumps/.." removes the dot components and leaves a path ending in a
    // slash, which the stored root keeps.
    EXPECT_EQ(loaded.pack->root, pack_dir_.string() + "/");
    const DuckTexturePackInfo info = info_of(loaded.pack);
    EXPECT_EQ(info.entries, 0u);
    EXPECT_EQ(info.notes, 0u);
    EXPECT_STREQ(info.message, "");
}

// Three outcomes are told apart: an entry, a note, or silence. Names without a known,
// case-sensitive prefix are ignored silently, while a known prefix with a bad extension or a
// malformed rest earns one note. Extensions match in any letter case.
TEST_F(DuckPackTest, ScanKeepsReplacementNamesAndNotesTheRest)
{
    struct Case {
        std::string file;
        std::uint64_t entries;
        const char *notes;
    };
    const Case cases[] = {
        {"readme.txt", 0, ""},
        {"Texupload-" + kUploadC16.substr(10) + ".png", 0, ""},
        {kUploadC16 + ".bmp", 0, "unsupported replacement image format"},
        {kUploadC16, 0, "unsupported replacement image format"},
        {"vram-write-0000000000000001-64x32.png", 0, "invalid or unsupported replacement filename"},
        {"texupload-C16-zz.png", 0, "invalid or unsupported replacement filename"},
        {kUploadC16 + ".PNG", 1, ""},
        {kUploadC16 + ".jpeg", 1, ""},
        {kUploadC16 + ".WebP", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The cases share one folder, so leftovers of the previous case would add to the counts.
        fs::remove_all(pack_dir_);
        touch(replacements_ / c.file);
        Loaded loaded;
        load(pack_dir_.string(), loaded);
        ASSERT_EQ(loaded.result, 1) << loaded.error;
        const DuckTexturePackInfo info = info_of(loaded.pack);
        EXPECT_EQ(info.entries, c.entries);
        EXPECT_EQ(info.notes, *c.notes ? 1u : 0u);
        EXPECT_STREQ(info.message, c.notes);
    }
}

TEST_F(DuckPackTest, FoldersBeyondSixteenLevelsAreNotEntered)
{
    fs::path level15 = replacements_;
    // Builds d0 to d15 below the replacements folder. Counting its direct contents as depth 0, d15
    // lies at depth 15 and its contents at depth 16: the image there still loads, but d16 is not
    // entered, so hash A2 must not appear.
    for (int depth = 0; depth < 16; ++depth) level15 /= "d" + std::to_string(depth);
    touch(level15 / "d16" / (kUploadC16Other + ".png")); // its folder lies at depth 16
    touch(level15 / (kUploadC16 + ".png"));              // depth 16 itself
    touch(level15.parent_path() / (kUploadP8 + ".png")); // depth 15

    Loaded loaded;
    load(pack_dir_.string(), loaded);
    ASSERT_EQ(loaded.result, 1) << loaded.error;
    ASSERT_EQ(loaded.pack->entries.size(), 2u);
    EXPECT_EQ(loaded.pack->entries[0].key.texture_hash, 0xA1u);
    EXPECT_EQ(loaded.pack->entries[1].key.texture_hash, 0xA1u);
    // The path through d15 sorts before the image lying next to d15, since 'd' precedes 't'. That
    // puts the deeper C16 file first and the P8 file second.
    EXPECT_EQ(loaded.pack->entries[0].key.mode, DUCK_TEXTURE_C16);
    // Equal notes are neither merged nor dropped; both are counted and joined with "; ".
    EXPECT_EQ(loaded.pack->notes_count, 2u);
    EXPECT_EQ(message_of(loaded.pack),
              "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
}

// A linked file becomes an entry under the link's name. Were the linked folder followed, A2 would
// appear as a second entry. The dangling link yields neither an entry nor a note.
TEST_F(DuckPackTest, LinksToFilesCountAndLinksToFoldersAreNotFollowed)
{
    touch(dir_ / "elsewhere" / (kUploadC16 + ".png"));
    touch(dir_ / "outside" / (kUploadC16Other + ".png"));
    fs::create_directories(replacements_);
    fs::create_symlink(dir_ / "elsewhere" / (kUploadC16 + ".png"), replacements_ / (kUploadC16 + ".png"));
    fs::create_directory_symlink(dir_ / "outside", replacements_ / "linked");
    fs::create_symlink(dir_ / "gone.png", replacements_ / (kUploadP8 + ".png"));

    Loaded loaded;
    load(pack_dir_.string(), loaded);
    ASSERT_EQ(loaded.result, 1) << loaded.error;
    ASSERT_EQ(loaded.pack->entries.size(), 1u);
    EXPECT_EQ(loaded.pack->entries[0].key.texture_hash, 0xA1u);
    EXPECT_EQ(loaded.pack->notes_count, 0u);
}

// Each limit is inclusive: reaching it loads, going one beyond fails the whole load and leaves a
// null pack. The initialisers give the limits in the order scan entries, files, entries.
TEST_F(DuckPackTest, LoadingLimitsFailAndFreeThePartlyBuiltPack)
{
    struct Case {
        duck_pack::LoadLimits limits;
        std::vector<std::string> files;
        const char *error; // null: loads
    };
    // Three different names make three files and three entries. Together with the folder "sub" and
    // its keep.txt the scan meets five items, which is why a scan limit of 5 loads and 4 fails.
    const std::vector<std::string> three = {kUploadC16 + ".png", kUploadC16Other + ".png", kUploadP8 + ".png"};
    const Case cases[] = {
        {{5, 262144, 262144}, three, nullptr},
        {{4, 262144, 262144}, three, "texture replacement directory scan limit exceeded"},
        {{1048576, 3, 262144}, three, nullptr},
        {{1048576, 2, 262144}, three, "texture replacement file limit (262144) exceeded"},
        // Ignored names are not collected.
        {{1048576, 2, 262144}, {kUploadC16 + ".png", "notes.txt", kUploadC16 + ".bmp"}, nullptr},
        {{1048576, 262144, 2}, three, "texture replacement entry limit (262144) exceeded"},
        // A second copy of a name adds no entry.
        {{1048576, 262144, 2}, {kUploadC16 + ".png", kUploadC16 + ".jpg", kUploadP8 + ".png"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error ? c.error : "loads");
        fs::remove_all(pack_dir_);
        touch(replacements_ / "sub" / "keep.txt");
        for (const std::string &file : c.files) touch(replacements_ / file);
        // Must come before the load, which reads the limits. The messages still say 262144 under a
        // limit of 2, because their number does not follow the replaced limits.
        duck_pack::set_load_limits_for_tests(c.limits);
        Loaded loaded;
        load(pack_dir_.string(), loaded);
        if (c.error) {
            EXPECT_EQ(loaded.result, 0);
            EXPECT_EQ(loaded.pack, nullptr);
            EXPECT_EQ(loaded.error, c.error);
        } else {
            EXPECT_EQ(loaded.result, 1) << loaded.error;
        }
    }
    // Replacing the limits must leave the default constant unchanged, since TearDown restores from
    // it.
    EXPECT_EQ(duck_pack::kLoadLimits.scan_entries, 1048576u);
    EXPECT_EQ(duck_pack::kLoadLimits.files, 262144u);
    EXPECT_EQ(duck_pack::kLoadLimits.entries, 262144u);
}

TEST_F(DuckPackTest, ReplacementFolderThatCannotBeInspectedFails)
{
    fs::create_directories(pack_dir_);
    // The relative target resolves inside the link's own folder, so the link points to itself and
    // inspecting it fails with ELOOP.
    fs::create_symlink("replacements", replacements_);
    Loaded looped;
    load(pack_dir_.string(), looped);
    EXPECT_EQ(looped.result, 0);
    EXPECT_EQ(looped.error, std::string("cannot inspect replacement directory: ") + std::strerror(ELOOP));

    fs::remove(replacements_);
    // An ordinary file in the folder's place is not an error; the pack loads empty and without a
    // note.
    touch(replacements_);
    Loaded plain_file;
    load(pack_dir_.string(), plain_file);
    ASSERT_EQ(plain_file.result, 1) << plain_file.error;
    EXPECT_EQ(plain_file.pack->entries.size(), 0u);
    EXPECT_EQ(plain_file.pack->notes_count, 0u);
}

// Root may list any folder, so the loading child gives up root for "nobody" first; that pack lives
// below the system's temporary folder, which that user reaches.
TEST_F(DuckPackTest, FoldersWithoutPermissionAreSkipped)
{
    std::string pattern = (fs::temp_directory_path() / "duck_pack_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path closed = root / "replacements" / "closed";
    touch(closed / (kUploadC16Other + ".png"));
    touch(root / "replacements" / (kUploadC16 + ".png"));
    // mkdtemp creates the folder for its owner alone, so read and search rights are opened to
    // other users here.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root))
            ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
    }
    fs::permissions(closed, fs::perms::none);

    const pid_t child = fork();
    if (child == 0) {
        // The order matters: groups go first and the user id last, because after setuid the
        // process may no longer change its groups. Exit code 3 means this step failed, 1 that
        // loading failed, 2 that the contents were wrong.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        DuckTexturePack *pack = nullptr;
        char error[128] = "";
        if (duck_texture_pack_create(root.c_str(), &pack, error, sizeof error) != 1) _exit(1);
        const bool only_open = pack->entries.size() == 1 && pack->entries[0].key.texture_hash == 0xA1 &&
                               pack->notes_count == 0;
        duck_texture_pack_destroy(pack);
        // _exit ends the child without running the exit handlers or flushing the output buffers it
        // inherited from the test process.
        _exit(only_open ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Access has to return before remove_all, which could not list the closed folder when the test
    // runs as an ordinary user. The exit status is checked after the cleanup, so a failing child
    // does not leave the folder behind.
    fs::permissions(closed, fs::perms::owner_all);
    fs::remove_all(root);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Files whose names match apart from folder and extension share one entry, which is flagged
// ambiguous and keeps the path that sorts first. Three copies still count as one ambiguous entry.
// Paths compare by component: '-' sorts before '/' as a character, yet "a" sorts before "a-b" as a
// folder name.
TEST_F(DuckPackTest, DuplicateNamesGiveOneAmbiguousEntryWithTheFirstPath)
{
    struct Case {
        std::vector<std::string> files;
        std::string first;
    };
    const Case cases[] = {
        {{kUploadC16 + ".png", kUploadC16 + ".jpg"}, kUploadC16 + ".jpg"},
        {{kUploadC16 + ".png", kUploadC16 + ".jpg", kUploadC16 + ".webp"}, kUploadC16 + ".jpg"},
        // "a-b/" is the smaller whole string, but "a" is the smaller component.
        {{"a-b/" + kUploadC16 + ".png", "a/" + kUploadC16 + ".png", "b/" + kUploadC16 + ".png"}, "a/" + kUploadC16 + ".png"},
        {{"a/z/" + kUploadC16 + ".png", "a/" + kUploadC16 + ".png"}, "a/" + kUploadC16 + ".png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        fs::remove_all(pack_dir_);
        for (const std::string &file : c.files) touch(replacements_ / file);
        touch(replacements_ / (kUploadP8 + ".png"));
        Loaded loaded;
        load(pack_dir_.string(), loaded);
        ASSERT_EQ(loaded.result, 1) << loaded.error;
        const DuckTexturePackInfo info = info_of(loaded.pack);
        EXPECT_EQ(info.entries, 2u);
        EXPECT_EQ(info.ambiguous, 1u);
        const std::uint64_t c16 = loaded.pack->name_map.at(kUploadC16);
        EXPECT_TRUE(loaded.pack->entries[c16].ambiguous);
        // With two entries at positions 0 and 1, 1 - c16 is the position of the other one, the P8
        // file.
        EXPECT_FALSE(loaded.pack->entries[1 - c16].ambiguous);
        EXPECT_EQ(loaded.pack->entries[c16].image_path, (replacements_ / c.first).string());
    }
}

TEST_F(DuckPackTest, IndicesKeepEntryPositionsInInsertionOrder)
{
    DuckTexturePack pack;
    DuckTextureKey upload_c16{};
    DuckTextureKey upload_p8{};
    DuckTextureKey page{};
    DuckTextureKey page_other_hash{};
    ASSERT_EQ(duck_texture_parse_name(kUploadC16.c_str(), &upload_c16), 1);
    ASSERT_EQ(duck_texture_parse_name(kUploadP8.c_str(), &upload_p8), 1);
    ASSERT_EQ(duck_texture_parse_name(kPageP4.c_str(), &page), 1);
    ASSERT_EQ(duck_texture_parse_name(kPageP4SameRect.c_str(), &page_other_hash), 1);
    DuckTextureKey upload_c16_other_rect = upload_c16;
    // Same mode and hash but width 32 instead of 64, so this is a separate entry filed under the
    // same hash.
    upload_c16_other_rect.w = 32;
    DuckTextureKey page_same_hash_other_palette = page;
    page_same_hash_other_palette.palette_hash = 3;

    duck_pack::add_entry(pack, page, "p0");
    duck_pack::add_entry(pack, upload_c16, "u1");
    duck_pack::add_entry(pack, upload_p8, "u2");
    duck_pack::add_entry(pack, page_other_hash, "p3");
    duck_pack::add_entry(pack, upload_c16_other_rect, "u4");
    duck_pack::add_entry(pack, page_same_hash_other_palette, "p5");
    // Repeats the key of "u1", so it adds no entry and no index position; it just marks the
    // existing entry ambiguous. That is why seven calls leave six entries.
    duck_pack::add_entry(pack, upload_c16, "u1 again");

    using Positions = std::vector<std::uint64_t>;
    // Uploads are indexed by mode and then by hash. Positions 1 and 4 share hash A1 in C16, while
    // the P8 upload with the same hash is kept in its own table.
    EXPECT_EQ(pack.texupload_index[DUCK_TEXTURE_C16].at(0xA1), (Positions{1, 4}));
    EXPECT_EQ(pack.texupload_index[DUCK_TEXTURE_P8].at(0xA1), (Positions{2}));
    EXPECT_TRUE(pack.texupload_index[DUCK_TEXTURE_P4].empty());
    EXPECT_TRUE(pack.texpage_index[DUCK_TEXTURE_C16].empty());

    // The key packs x, y, w and h into 16 bits each, from the top down: 8, 16, 32 and 64 give
    // 0x0008001000200040.
    const std::uint64_t rect = 8ull << 48 | 16ull << 32 | 32ull << 16 | 64ull;
    EXPECT_EQ(duck_pack::rect_key(page), rect);
    // The three pages cover the same rectangle, so they share one PageRect and are separated by
    // hash inside it: positions 0 and 5 under B1, position 3 under B2.
    ASSERT_EQ(pack.texpage_index[DUCK_TEXTURE_P4].size(), 1u);
    const duck_pack::PageRect &page_rect = pack.texpage_index[DUCK_TEXTURE_P4].at(rect);
    EXPECT_EQ(page_rect.x, 8);
    EXPECT_EQ(page_rect.y, 16);
    EXPECT_EQ(page_rect.w, 32);
    EXPECT_EQ(page_rect.h, 64);
    EXPECT_EQ(page_rect.by_hash.at(0xB1), (Positions{0, 5}));
    EXPECT_EQ(page_rect.by_hash.at(0xB2), (Positions{3}));

    EXPECT_EQ(pack.entries.size(), 6u);
    EXPECT_EQ(pack.ambiguous_count, 1u);
    EXPECT_EQ(pack.name_map.at(kPageP4), 0u);
    // Entry numbers start at 1 while name_map and the indices hold positions from 0. Number 0 and
    // numbers past the end, here 7 of 6, give null.
    EXPECT_EQ(duck_pack::entry_by_number(pack, 0), nullptr);
    ASSERT_NE(duck_pack::entry_by_number(pack, 1), nullptr);
    EXPECT_EQ(duck_pack::entry_by_number(pack, 1)->image_path, "p0");
    EXPECT_EQ(duck_pack::entry_by_number(pack, 6)->image_path, "p5");
    EXPECT_EQ(duck_pack::entry_by_number(pack, 7), nullptr);
}

TEST_F(DuckPackTest, NotesStopGrowingPastTheirTextLimit)
{
    DuckTexturePack pack;
    duck_pack::note(pack, "first");
    duck_pack::note(pack, "second");
    EXPECT_EQ(pack.notes, "first; second");

    // "first; second" has 13 characters and the separator takes 2, so 2032 more bring the text to
    // exactly 2047.
    const std::string long_text(2047 - pack.notes.size() - 2, 'x');
    duck_pack::note(pack, long_text);
    ASSERT_EQ(pack.notes.size(), 2047u);
    // The length is tested before appending, so at 2047 one more note still fits in full and takes
    // the text to 2061 characters. Later notes no longer change the text but are still counted,
    // the empty one included.
    duck_pack::note(pack, "still joined");
    const std::string full = pack.notes;
    EXPECT_TRUE(full.ends_with("x; still joined"));
    duck_pack::note(pack, "only counted");
    duck_pack::note(pack, "");
    EXPECT_EQ(pack.notes, full);
    EXPECT_EQ(pack.notes_count, 6u);
    EXPECT_EQ(info_of(&pack).notes, 6u);
}

TEST_F(DuckPackTest, SummaryJoinsNotesAndFailuresAndZeroesFirst)
{
    DuckTexturePackInfo info;
    // Filling with 0xFF makes any byte the call fails to clear show up in the memcmp below,
    // padding included.
    std::memset(&info, 0xFF, sizeof info);
    duck_texture_pack_get_info(nullptr, &info);
    const DuckTexturePackInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    duck_texture_pack_get_info(nullptr, nullptr);

    DuckTexturePack pack;
    pack.root = "/packs/one";
    EXPECT_EQ(message_of(&pack), "");
    pack.dump_error = "cannot write texture dump PNG";
    // The separator is put before each failure text, even when there are no notes, so a lone
    // failure starts with "; ". The order is notes, dump error, worker error, and empty failures
    // are left out.
    EXPECT_EQ(message_of(&pack), "; cannot write texture dump PNG");
    pack.worker.error = "cannot publish texture dump PNG";
    EXPECT_EQ(message_of(&pack), "; cannot write texture dump PNG; cannot publish texture dump PNG");
    pack.dump_error.clear();
    duck_pack::note(pack, "alias target missing");
    EXPECT_EQ(message_of(&pack), "alias target missing; cannot publish texture dump PNG");

    auto source = [](std::uint8_t dirty, std::size_t records) {
        auto made = std::make_shared<duck_pack::Source>();
        made->dirty = dirty;
        made->records.resize(records);
        return made;
    };
    // Just the dirty sources that have records are pending: the first and last qualify, giving 2
    // sources and 2 + 3 = 5 records. The clean source with 5 records and the dirty one with none
    // are not counted.
    pack.sources = {source(1, 2), source(0, 5), source(1, 0), source(1, 3)};
    pack.entries.resize(3);
    pack.ambiguous_count = 1;
    pack.dumps_queued = 7;
    pack.snapshot_bytes = 4096;
    pack.worker.decoded_images = 11;
    pack.worker.decode_evictions = 12;
    pack.worker.decoded_bytes = 13;
    std::memset(&info, 0xFF, sizeof info);
    duck_texture_pack_get_info(&pack, &info);
    EXPECT_STREQ(info.root, "/packs/one");
    // Compares addresses, not text: the summary hands out pointers into the pack's strings instead
    // of copies.
    EXPECT_EQ(info.root, pack.root.c_str());
    EXPECT_EQ(info.message, pack.message.c_str());
    EXPECT_EQ(info.entries, 3u);
    EXPECT_EQ(info.ambiguous, 1u);
    EXPECT_EQ(info.notes, 1u);
    EXPECT_EQ(info.dumped_textures, 7u);
    EXPECT_EQ(info.pending_dump_sources, 2u);
    EXPECT_EQ(info.pending_usage_records, 5u);
    EXPECT_EQ(info.snapshot_bytes, 4096u);
    EXPECT_EQ(info.decoded_images, 11u);
    EXPECT_EQ(info.decode_evictions, 12u);
    EXPECT_EQ(info.decoded_bytes, 13u);
}

TEST_F(DuckPackTest, ConfigDefaultsAndNeutralAnswersForNoPack)
{
    fs::create_directories(pack_dir_);
    Loaded loaded;
    load(pack_dir_.string(), loaded);
    ASSERT_EQ(loaded.result, 1) << loaded.error;

    DuckTextureConfig config;
    std::memset(&config, 0xFF, sizeof config);
    duck_texture_pack_get_config(loaded.pack, &config);
    // The values are positional, so they depend on the field order of DuckTextureConfig. The
    // memcmp then checks the whole struct at once.
    const DuckTextureConfig defaults = {0, 0, 0, 16, 16, 128, 128, 0, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(&config, &defaults, sizeof config), 0);
    EXPECT_EQ(loaded.pack->hash_cache_entries, 256u);
    EXPECT_EQ(loaded.pack->hash_cache_bytes, 64u << 20);
    EXPECT_EQ(loaded.pack->worker.budget, 64u << 20);
    // Loading a pack must not start the worker thread.
    EXPECT_FALSE(loaded.pack->worker.thread.joinable());
    EXPECT_EQ(duck_texture_pack_linear_filter(loaded.pack), 0);
    loaded.pack->config.replacement_scale_linear_filter = 1;
    EXPECT_EQ(duck_texture_pack_linear_filter(loaded.pack), 1);
    // A new pack starts at revision 1, which keeps it distinct from the 0 returned for no pack.
    EXPECT_EQ(duck_texture_pack_revision(loaded.pack), 1u);

    std::memset(&config, 0xFF, sizeof config);
    duck_texture_pack_get_config(nullptr, &config);
    const DuckTextureConfig zero{};
    EXPECT_EQ(std::memcmp(&config, &zero, sizeof config), 0);
    duck_texture_pack_get_config(loaded.pack, nullptr);
    EXPECT_EQ(duck_texture_pack_linear_filter(nullptr), 0);
    EXPECT_EQ(duck_texture_pack_revision(nullptr), 0u);
    // These last two calls have no result to compare; the test passes if they return normally on
    // null.
    duck_texture_pack_reset_dump(nullptr);
    duck_texture_pack_destroy(nullptr);
}

duck_pack::SteadyTime fixed_clock() { return duck_pack::SteadyTime(std::chrono::seconds(500)); }

TEST_F(DuckPackTest, CheckpointDeadlineIsOneSecondAfterCreation)
{
    fs::create_directories(pack_dir_);
    // Has to be installed before the load, because creation reads the clock: 500 seconds plus one
    // gives the expected deadline of 501.
    duck_pack::set_steady_clock_for_tests(fixed_clock);
    Loaded loaded;
    load(pack_dir_.string(), loaded);
    ASSERT_EQ(loaded.result, 1) << loaded.error;
    EXPECT_EQ(loaded.pack->checkpoint_deadline, duck_pack::SteadyTime(std::chrono::seconds(501)));
    EXPECT_EQ(loaded.pack->draw_count, 0u);
}

TEST_F(DuckPackTest, ResetDumpForgetsHistoryAndFailures)
{
    fs::create_directories(pack_dir_);
    Loaded loaded;
    load(pack_dir_.string(), loaded);
    ASSERT_EQ(loaded.result, 1) << loaded.error;
    DuckTexturePack &pack = *loaded.pack;
    // Holds a second reference to the history, standing in for another pack that shares it.
    const std::shared_ptr<duck_pack::DumpHistory> shared = pack.dump_history;
    shared->names.insert(kUploadC16);
    shared->order.push_back(kUploadC16);
    pack.dump_error = "cannot create temporary texture dump PNG";
    pack.worker.error = "texture dump allocation failed";

    duck_texture_pack_reset_dump(&pack);
    ASSERT_NE(pack.dump_history, nullptr);
    // The reset must give the pack a new history object. Emptying the old one in place would also
    // erase the names for its other holders.
    EXPECT_NE(pack.dump_history, shared);
    EXPECT_TRUE(pack.dump_history->names.empty());
    EXPECT_TRUE(pack.dump_history->order.empty());
    EXPECT_EQ(shared->names.size(), 1u); // a pack sharing the old history keeps it
    EXPECT_TRUE(pack.dump_error.empty());
    EXPECT_TRUE(pack.worker.error.empty());
    EXPECT_EQ(message_of(&pack), "");
}

} // namespace
