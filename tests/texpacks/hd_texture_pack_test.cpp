/*
 * Builds small texture packs on disk, loads them through the C interface, and checks which files
 * become entries, which labels they get and which message a failed load leaves. The PNG files
 * written here hold no image data, since loading judges them by name, place and file type. Tests
 * lay out a folder with fresh_dir and write_file, and most then call load, whose Loaded owner
 * destroys the pack at scope end. A pack must be loaded after its files are written; tests that
 * change a folder load it again into a new Loaded. A few checks read the pack's own entry records,
 * because the public lookup hides the path of an ambiguous key.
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
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"

namespace fs = std::filesystem;

namespace {

// The tests that depend on this variable being unset or set change it through ScopedEnv, so one
// test's value does not reach the next.
constexpr const char *kRootVariable = "QUILLFERN_HD_TEXTURE_ROOT";

// A fresh folder for one test's packs, below the process's own temporary folder.
fs::path fresh_dir()
{
    // mkdtemp replaces the X's in place, so the template has to be a writable array. The template
    // is relative, which puts the folder in the current working directory; fs::absolute then gives
    // a full path that can be compared with the paths the pack reports.
    char pattern[] = "pack.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::absolute(pattern);
}

void write_file(const fs::path &path, const std::string &text = "")
{
    // Creates all missing parents and accepts existing ones, so a test can name a file in a nested
    // folder without preparing it.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before a following load reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// Sets or clears one environment variable for the scope, then puts back what was there.
class ScopedEnv {
public:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. The name is kept only as a pointer, so it must outlive this object; a string
    // constant does.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // An empty optional means the variable did not exist, and it is removed again. That
        // differs from a variable that existed with an empty value, which is set back to "".
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
    std::optional<std::string> old_;
};

// The pack, or null with the message.
struct Loaded {
    // Owns the pack, so an ASSERT that leaves the test early still destroys it. Copying is
    // disabled because two owners would destroy the same pack. After a failed load the pointer is
    // null, which hd_texture_pack_destroy accepts.
    HdTexturePack *pack = nullptr;
    std::string error;
    Loaded() = default;
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    ~Loaded() { hd_texture_pack_destroy(pack); }
};

// Pass a Loaded that holds no pack yet, because the pointer is overwritten without destroying an
// older one. The result must be 1 exactly when a pack came back. This is only an EXPECT, so
// callers assert on the pointer before using it.
void load(const char *root, Loaded &out)
{
    char error[256];
    // The buffer starts full of 'x', so an empty message after a successful load proves that the
    // library wrote the terminator itself.
    std::memset(error, 'x', sizeof error);
    const int result = hd_texture_pack_create(root, &out.pack, error, sizeof error);
    out.error = error;
    EXPECT_EQ(result, out.pack ? 1 : 0);
}

// Any answer but 1 gives "<no entry>", which covers both a missing key (0) and an ambiguous one
// (2). An entry without a label gives "" instead, so the two outcomes stay distinct in a
// comparison.
std::string label_of(const HdTexturePack *pack, std::uint32_t texture, std::uint32_t palette)
{
    HdTextureLookup found;
    if (hd_texture_pack_lookup(pack, texture, palette, &found) != 1) return "<no entry>";
    return found.label;
}

HdTexturePackInfo info_of(const HdTexturePack *pack)
{
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    return info;
}

// ---- Key texts and file names ----

struct KeyCase {
    // The two numbers are compared only when the text is accepted; in rejected rows they are
    // fillers.
    const char *text;
    bool accepted;
    std::uint32_t texture, palette;
};

// Each half takes one to eight hex digits in either case, with exactly one dash between them. The
// word "index" is valid only as the palette and reads as 0xFFFFFFFF. The nine digits of
// "123456789" are refused rather than cut, and so are a leading blank or plus sign, which strtoul
// would have let through.
TEST(HdTexturePackKeys, KeyTexts)
{
    const KeyCase cases[] = {
        {"0000abcd-12345678", true, 0xABCD, 0x12345678},
        {"ABCD-12345678", true, 0xABCD, 0x12345678},
        {"abcd-INDEX", true, 0xABCD, 0xFFFFFFFF},
        {"abcd-index", true, 0xABCD, 0xFFFFFFFF},
        {"FFFFFFFF-iNdEx", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"0-0", true, 0, 0},
        {"abcd", false, 0, 0},
        {"a-b-c", false, 0, 0},
        {"abcd-", false, 0, 0},
        {"-1234", false, 0, 0},
        {"123456789-1", false, 0, 0},
        {"1-123456789", false, 0, 0},
        {"abcd-xyz", false, 0, 0},
        {"xyz-index", false, 0, 0},
        {" abcd-1", false, 0, 0},
        {"+1-1", false, 0, 0},
    };
    for (const KeyCase &c : cases) {
        // No accepted row expects 7, so an output the parser forgot to write shows up as a
        // mismatch.
        std::uint32_t texture = 7;
        std::uint32_t palette = 7;
        EXPECT_EQ(hd_pack::parse_key_text(c.text, texture, palette), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(texture, c.texture) << c.text;
            EXPECT_EQ(palette, c.palette) << c.text;
        }
    }
}

// The extension must come last and may be in any case, and what stands before it must be a whole
// key. So "abcd-1.png.bak" fails on its ending, "abcd.png" on the missing palette and ".png" on
// the empty key.
TEST(HdTexturePackKeys, PngFileNames)
{
    const std::pair<const char *, bool> names[] = {
        {"ABCDEF01-12345678.PNG", true}, {"abcd-1.png", true},   {"abcd-1.Png", true},   {"abcd-index.png", true},
        {"abcd-1.png.bak", false},       {"abcd-1", false},      {"abcd-1.jpg", false},  {".png", false},
        {"abcd.png", false},             {"a-b-c.png", false},   {"abcd-xyz.png", false},
    };
    for (const auto &[name, accepted] : names) {
        std::uint32_t texture = 0;
        std::uint32_t palette = 0;
        EXPECT_EQ(hd_pack::parse_png_filename(name, texture, palette), accepted) << name;
    }
}

// ---- Layouts ----

TEST(HdTexturePackLayout, PngsInTheRootWithTheRootsHashesIni)
{
    const fs::path parent = fresh_dir();
    const fs::path root = parent / "pack";
    write_file(root / "1-2.png");
    write_file(root / "3-index.png");
    write_file(root / "notes.txt");
    write_file(root / "Hashes.ini", "1-2 = root label\n");
    // A decoy: the root has its own Hashes.ini, so this one must not be read, not even for keys
    // the root's file lacks. Key 3-index therefore keeps an empty label below, and the entry count
    // stays at 1.
    write_file(parent / "Hashes.ini", "1-2 = parent label\n3-index = parent only\n");
    Loaded loaded;
    load(root.c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr) << loaded.error;
    EXPECT_EQ(loaded.error, "");
    const HdTexturePackInfo info = info_of(loaded.pack);
    EXPECT_STREQ(info.root, root.c_str());
    EXPECT_STREQ(info.replacement_dir, root.c_str());
    EXPECT_EQ(info.png_files, 2u);
    EXPECT_EQ(info.usable_keys, 2u);
    EXPECT_EQ(info.hashes_ini_entries, 1u);
    EXPECT_EQ(label_of(loaded.pack, 1, 2), "root label");
    EXPECT_EQ(label_of(loaded.pack, 3, HD_TEXTURE_ANY_PALETTE), "");
    HdTextureLookup found;
    ASSERT_EQ(hd_texture_pack_lookup(loaded.pack, 1, 2, &found), 1);
    EXPECT_EQ(found.texture_hash, 1u);
    EXPECT_EQ(found.palette_hash, 2u);
    EXPECT_EQ(fs::path(found.image_path), root / "1-2.png");
}

TEST(HdTexturePackLayout, PngsInTheRootTakeTheParentsHashesIniOrNone)
{
    const fs::path parent = fresh_dir();
    const fs::path root = parent / "pack";
    write_file(root / "1-2.png");
    {
        // Loaded before the parent has a Hashes.ini. A pack of PNGs in the root needs no label
        // file, so this succeeds with empty labels.
        Loaded loaded;
        load(root.c_str(), loaded);
        ASSERT_NE(loaded.pack, nullptr) << loaded.error;
        EXPECT_EQ(label_of(loaded.pack, 1, 2), "");
        EXPECT_EQ(info_of(loaded.pack).hashes_ini_entries, 0u);
    }
    write_file(parent / "Hashes.ini", "1-2=from the parent\n");
    // A trailing separator names the same root, whose parent holds the labels.
    Loaded loaded;
    // In std::filesystem the parent of "x/pack/" is "x/pack" itself. Unless the trailing separator
    // is dropped first, the search would look in the root again and miss the labels. The reported
    // root comes back without the separator.
    load((root.string() + "/").c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr) << loaded.error;
    EXPECT_EQ(label_of(loaded.pack, 1, 2), "from the parent");
    EXPECT_STREQ(info_of(loaded.pack).root, root.c_str());
}

TEST(HdTexturePackLayout, PngsInTheRootWinOverAReplacementFolder)
{
    const fs::path root = fresh_dir();
    write_file(root / "1-2.png");
    write_file(root / "Hashes.ini", "5-6=in the folder\n");
    // Everything the other layout needs is present, down to a label for 5-6, but one PNG with a
    // key name in the root decides the layout and the folder is not read.
    write_file(root / "Game-texture-replacements" / "5-6.png");
    Loaded loaded;
    load(root.c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr) << loaded.error;
    EXPECT_STREQ(info_of(loaded.pack).replacement_dir, root.c_str());
    // The record pointer may be null when only the answer matters.
    EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 1, 2, nullptr), 1);
    EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 5, 6, nullptr), 0);
}

TEST(HdTexturePackLayout, HashesIniAndOneReplacementFolderInAnyCase)
{
    // The ending is matched without regard to case, and nothing has to stand before it, as the
    // second name shows.
    for (const char *folder : {"Game-Texture-Replacements", "-texture-replacements", "X-TEXTURE-REPLACEMENTS"}) {
        const fs::path root = fresh_dir();
        write_file(root / "Hashes.ini", "[Textures]\nab-cd = Title screen\n");
        write_file(root / folder / "ab-cd.png");
        write_file(root / folder / "deeper" / "12-34.png"); // only one level is listed
        write_file(root / "other-texture-replacements.txt");  // a file, not a folder
        Loaded loaded;
        load(root.c_str(), loaded);
        ASSERT_NE(loaded.pack, nullptr) << folder << ": " << loaded.error;
        const HdTexturePackInfo info = info_of(loaded.pack);
        EXPECT_EQ(fs::path(info.replacement_dir), root / folder);
        EXPECT_EQ(info.png_files, 1u);
        EXPECT_EQ(label_of(loaded.pack, 0xAB, 0xCD), "Title screen");
        EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 0x12, 0x34, nullptr), 0);
    }
}

// A regular file named like a replacement folder is no candidate: beside one folder it leaves that
// folder the only one, and alone it leaves none.
TEST(HdTexturePackLayout, AFileNamedLikeAReplacementFolderIsNoCandidate)
{
    const fs::path root = fresh_dir();
    write_file(root / "Hashes.ini", "1-2=label\n");
    write_file(root / "Game-texture-replacements", "a file");
    Loaded alone;
    load(root.c_str(), alone);
    // With only the file there are no candidates, which gives the same message as having too many.
    // The same root loads once a real folder is added.
    EXPECT_EQ(alone.pack, nullptr);
    EXPECT_EQ(alone.error, "pack root must contain exactly one *-texture-replacements directory");

    write_file(root / "Real-texture-replacements" / "1-2.png");
    Loaded loaded;
    load(root.c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr) << loaded.error;
    EXPECT_EQ(fs::path(info_of(loaded.pack).replacement_dir), root / "Real-texture-replacements");
}

// Folders and files are judged through symbolic links: a linked root, a linked replacement folder
// and a linked PNG all count.
TEST(HdTexturePackLayout, SymbolicLinksCountByTheirTargets)
{
    const fs::path base = fresh_dir();
    write_file(base / "real" / "Hashes.ini", "1-1=one\n");
    write_file(base / "images" / "1-1.png");
    write_file(base / "elsewhere.png");
    fs::create_directory_symlink(base / "images", base / "real" / "Game-texture-replacements");
    fs::create_symlink(base / "elsewhere.png", base / "images" / "2-2.png");
    fs::create_directory_symlink(base / "real", base / "linked-root");
    Loaded loaded;
    load((base / "linked-root").c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr) << loaded.error;
    // The count of 2 needs every link followed: the root to "real", the replacement folder to
    // "images", and 2-2.png to a file outside both.
    EXPECT_EQ(info_of(loaded.pack).png_files, 2u);
    EXPECT_EQ(label_of(loaded.pack, 1, 1), "one");
    EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 2, 2, nullptr), 1);
}

// ---- Messages ----

struct FailureCase {
    const char *name;
    std::function<std::string()> make_root; // the root argument ("" for none)
    const char *message;
};

// Each root is built by a function, so its folder is made only when its case runs. A "<root>" in
// the expected text is replaced afterwards, since the folder's name is random.
TEST(HdTexturePackMessages, EachFailureHasItsText)
{
    const FailureCase cases[] = {
        {"no root", [] { return std::string(); }, "HD asset root is unset (QUILLFERN_HD_TEXTURE_ROOT)"},
        {"regular file",
         [] {
             const fs::path file = fresh_dir() / "file";
             write_file(file);
             return file.string();
         },
         "HD asset root is not a directory: <root>"},
        {"missing", [] { return (fresh_dir() / "missing").string(); }, "HD asset root does not exist: <root>"},
        {"empty folder", [] { return fresh_dir().string(); },
         "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"png names that are no keys",
         [] {
             const fs::path root = fresh_dir();
             write_file(root / "readme.png");
             write_file(root / "1-2.png.bak");
             // A directory with a key name is not a PNG file. Together with a name that is no key
             // and a wrong ending, the root has nothing usable and no Hashes.ini.
             fs::create_directory(root / "3-4.png");
             return root.string();
         },
         "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"no replacement folder",
         [] {
             const fs::path root = fresh_dir();
             // The file is empty: its presence alone selects the layout with a replacement folder,
             // so the message is now about the missing folder.
             write_file(root / "Hashes.ini");
             return root.string();
         },
         "pack root must contain exactly one *-texture-replacements directory"},
        {"two replacement folders",
         [] {
             const fs::path root = fresh_dir();
             write_file(root / "Hashes.ini");
             // Both folders would work alone. The load fails instead of choosing one.
             write_file(root / "a-texture-replacements" / "1-1.png");
             write_file(root / "b-Texture-Replacements" / "1-1.png");
             return root.string();
         },
         "pack root must contain exactly one *-texture-replacements directory"},
        {"replacement folder without key names",
         [] {
             const fs::path root = fresh_dir();
             write_file(root / "Hashes.ini", "1-1=label\n");
             write_file(root / "a-texture-replacements" / "readme.png");
             // Has a valid key name but lies one level too deep to be listed, so the folder still
             // counts as having no PNGs.
             write_file(root / "a-texture-replacements" / "sub" / "1-1.png");
             fs::create_directory(root / "a-texture-replacements" / "2-2.png");
             return root.string();
         },
         "replacement directory has no numeric PNGs"},
    };
    // A value inherited from the environment would supply a root to the "no root" case and change
    // its outcome.
    const ScopedEnv no_variable(kRootVariable, nullptr);
    for (const FailureCase &c : cases) {
        const std::string root = c.make_root();
        HdTexturePack *pack = reinterpret_cast<HdTexturePack *>(&pack); // must be cleared
        char error[1024];
        std::memset(error, 'x', sizeof error);
        EXPECT_EQ(hd_texture_pack_create(root.c_str(), &pack, error, sizeof error), 0) << c.name;
        EXPECT_EQ(pack, nullptr) << c.name;
        // "<root>" stands for the root as it was given.
        std::string message = c.message;
        // The 6 is the length of "<root>".
        if (const size_t at = message.find("<root>"); at != std::string::npos) message.replace(at, 6, root);
        EXPECT_EQ(error, message) << c.name;
    }
}

TEST(HdTexturePackMessages, MessagesAreCutToTheBufferAndNeedAnOutPointer)
{
    const ScopedEnv no_variable(kRootVariable, nullptr);
    char error[8];
    std::memset(error, 'x', sizeof error);
    // The root is missing as well, yet the message is about the out pointer, so that check comes
    // first. Eight bytes hold seven characters and the terminator, giving "out_pac".
    EXPECT_EQ(hd_texture_pack_create(nullptr, nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "out_pac");

    HdTexturePack *pack = nullptr;
    std::memset(error, 'x', sizeof error);
    // The stated size counts, not the array's: five bytes hold "HD a" and the terminator at index
    // 4, and index 5 must keep its 'x'.
    EXPECT_EQ(hd_texture_pack_create("", &pack, error, 5), 0);
    EXPECT_STREQ(error, "HD a");
    EXPECT_EQ(error[5], 'x');

    std::memset(error, 'x', sizeof error);
    // With size 0 not even a terminator may be written. The next call pairs a null buffer with a
    // nonzero size, which must not be written to either.
    EXPECT_EQ(hd_texture_pack_create("", &pack, error, 0), 0);
    EXPECT_EQ(std::string(error, sizeof error), std::string(sizeof error, 'x'));
    EXPECT_EQ(hd_texture_pack_create("", &pack, nullptr, 99), 0);
}

TEST(HdTexturePackMessages, TheVariableNamesTheRootWhenTheArgumentIsEmpty)
{
    const fs::path root = fresh_dir();
    // The letters are hex digits, so this is the key 0xA with palette 0xB.
    write_file(root / "a-b.png");
    const ScopedEnv variable(kRootVariable, root.c_str());
    for (const char *argument : {static_cast<const char *>(nullptr), ""}) {
        Loaded loaded;
        load(argument, loaded);
        ASSERT_NE(loaded.pack, nullptr) << loaded.error;
        EXPECT_STREQ(info_of(loaded.pack).root, root.c_str());
    }
    // A root argument wins over the variable.
    const fs::path other = fresh_dir();
    // The variable still names the first root here, and only this folder has the key 0xC with 0xD,
    // so finding it shows which root was used.
    write_file(other / "c-d.png");
    Loaded loaded;
    load(other.c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr) << loaded.error;
    EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 0xC, 0xD, nullptr), 1);
}

// A replacement folder that cannot be listed. Root may list any folder, so the child gives up root
// for "nobody" first; the pack lives below the system's temporary folder, which that user reaches.
TEST(HdTexturePackMessages, AnUnlistableReplacementFolderFailsTheScan)
{
    std::string pattern = (fs::temp_directory_path() / "hd_pack_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path folder = root / "a-texture-replacements";
    write_file(root / "Hashes.ini");
    write_file(folder / "1-1.png");
    // mkdtemp makes the folder accessible to its owner only. Others get read and search rights so
    // that the child can still reach the pack after changing its user.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    if (geteuid() == 0) {
        for (const fs::path &p : {root, root / "Hashes.ini", folder, folder / "1-1.png"})
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    // Comes last in the setup, because files could not be created inside the folder afterwards
    // without root rights.
    fs::permissions(folder, fs::perms::none);

    // Giving up root cannot be undone, so it happens in a child and the parent keeps the rights it
    // needs to clean up.
    const pid_t child = fork();
    if (child == 0) {
        // The groups and group ID must go before the user ID, since after setuid the process may
        // no longer change them. Exit code 3 tells a failed change of user from a wrong load
        // result, which is 1.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        HdTexturePack *pack = nullptr;
        char error[128] = "";
        const int result = hd_texture_pack_create(root.c_str(), &pack, error, sizeof error);
        // _exit skips the exit handlers and stream flushing inherited from the parent, so test
        // output is not written twice. The exit code carries the whole verdict.
        _exit(result == 0 && !pack && std::strcmp(error, "failed to scan replacement directory") == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The rights return before remove_all, which has to list the folder to empty it. Both steps
    // precede the checks on the child's status, so a failing child leaves no folder behind.
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(root);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Entries ----

TEST(HdTexturePackEntries, DuplicateKeysAreAmbiguousAndKeepTheFirstPath)
{
    const fs::path root = fresh_dir();
    // "ab-0001" and "00AB-1" are different file names but parse to the same key, 0xAB with palette
    // 1.
    write_file(root / "ab-0001.png");
    write_file(root / "00AB-1.png");
    write_file(root / "cd-index.png");
    {
        Loaded loaded;
        load(root.c_str(), loaded);
        ASSERT_NE(loaded.pack, nullptr) << loaded.error;
        const HdTexturePackInfo info = info_of(loaded.pack);
        EXPECT_EQ(info.png_files, 3u);
        EXPECT_EQ(info.ambiguous_keys, 1u);
        EXPECT_EQ(info.usable_keys, 1u); // two entries, one of them ambiguous
        HdTextureLookup found;
        // Filled with a nonzero pattern, so the comparison below proves that an ambiguous lookup
        // clears the record and gives out no path.
        std::memset(&found, 0xAB, sizeof found);
        EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 0xAB, 1, &found), 2);
        const HdTextureLookup zero{};
        EXPECT_EQ(std::memcmp(&found, &zero, sizeof found), 0);
        const hd_pack::EntryRecord &entry = loaded.pack->entries.at(hd_pack::make_key(0xAB, 1));
        EXPECT_TRUE(entry.ambiguous);
        // '0' sorts before 'a', so "00AB-1.png" comes first although it was written second.
        EXPECT_EQ(fs::path(entry.image_path), root / "00AB-1.png"); // first in path order
        // An ambiguous entry still counts as having the texture, even though lookup will not hand
        // out its image.
        EXPECT_EQ(hd_texture_pack_has_texture(loaded.pack, 0xAB), 1);
        EXPECT_EQ(hd_texture_pack_has_texture(loaded.pack, 0xCD), 1);
        EXPECT_EQ(hd_texture_pack_has_texture(loaded.pack, 0xEF), 0);
        EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 0xCD, HD_TEXTURE_ANY_PALETTE, nullptr), 1);
        // An "index" entry is no wildcard in lookup: a caller with a concrete palette must ask
        // again with HD_TEXTURE_ANY_PALETTE.
        EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 0xCD, 0, nullptr), 0);
    }
    // A third file of the key counts as a file; the key is counted ambiguous once.
    write_file(root / "000ab-01.PNG");
    Loaded loaded;
    load(root.c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr) << loaded.error;
    const HdTexturePackInfo info = info_of(loaded.pack);
    EXPECT_EQ(info.png_files, 4u);
    EXPECT_EQ(info.ambiguous_keys, 1u);
    // The kept path moves to the new file, because in the third character '0' sorts before 'A'.
    EXPECT_EQ(fs::path(loaded.pack->entries.at(hd_pack::make_key(0xAB, 1)).image_path), root / "000ab-01.PNG");
}

TEST(HdTexturePackEntries, HashesIniLines)
{
    const fs::path root = fresh_dir();
    for (const char *name : {"1-1.png", "2-2.png", "3-3.png", "4-4.png", "5-5.png", "6-index.png", "7-7.png"})
        write_file(root / name);
    // Blanks and the carriage return are trimmed around key and label, the split is at the first
    // '=', and a repeated key takes its last label. Section lines, comments, blank lines, lines
    // without '=', bad keys and empty labels add nothing, so 3-3 and 4-4 stay unlabelled and are
    // not counted.
    write_file(root / "Hashes.ini",
               "[Section]\r\n"
               "# 1-1 = a comment\r\n"
               "  1-1  =  First texture  \r\n"
               "2-2 = old label\n"
               "2-2 = new label\n"
               "3-3\n"
               "zz-3 = bad key\n"
               "4-4 =   \n"
               "6-INDEX=Any palette\n"
               "7-7=a=b\n"
               "8-8 = no such file\n"
               "   \t\n"
               "5-5 = last line without an end");
    Loaded loaded;
    load(root.c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr) << loaded.error;
    EXPECT_EQ(label_of(loaded.pack, 1, 1), "First texture");
    EXPECT_EQ(label_of(loaded.pack, 2, 2), "new label");
    EXPECT_EQ(label_of(loaded.pack, 3, 3), "");
    EXPECT_EQ(label_of(loaded.pack, 4, 4), "");
    EXPECT_EQ(label_of(loaded.pack, 5, 5), "last line without an end");
    EXPECT_EQ(label_of(loaded.pack, 6, HD_TEXTURE_ANY_PALETTE), "Any palette");
    EXPECT_EQ(label_of(loaded.pack, 7, 7), "a=b");
    // A label alone makes no entry; only a file does.
    EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 8, 8, nullptr), 0);
    // 1-1, 2-2, 5-5, 6-index, 7-7 and 8-8 (labelled, though it has no file).
    EXPECT_EQ(info_of(loaded.pack).hashes_ini_entries, 6u);
}

// ---- Identity ----

fs::path pack_of(const std::vector<std::string> &names)
{
    const fs::path root = fresh_dir();
    for (const std::string &name : names) write_file(root / name);
    return root;
}

std::uint32_t identity_of(const fs::path &root)
{
    Loaded loaded;
    load(root.c_str(), loaded);
    // A function that returns a value cannot use ASSERT. After a failed load the identity of the
    // null pack is 0, which matches no expected value in the tests.
    EXPECT_NE(loaded.pack, nullptr) << loaded.error;
    return hd_texture_pack_identity(loaded.pack);
}

TEST(HdTexturePackIdentity, FnvOverTheSortedKeys)
{
    EXPECT_EQ(identity_of(pack_of({"0-0.png"})), 0x9BE17165u);
    EXPECT_EQ(identity_of(pack_of({"0-0.png", "1-0.png"})), 0x193CD9F4u);
    // The same two keys written in the opposite order, and on the next line spelled differently,
    // must give the same number: only the parsed keys count.
    EXPECT_EQ(identity_of(pack_of({"1-0.png", "0-0.png"})), 0x193CD9F4u);
    EXPECT_EQ(identity_of(pack_of({"00000001-0.PNG", "0-00000000.png"})), 0x193CD9F4u);
    // The same keys in a replacement folder, with labels.
    const fs::path root = fresh_dir();
    write_file(root / "Hashes.ini", "0-0=zero\n1-0=one\n");
    write_file(root / "x-texture-replacements" / "0-0.png");
    write_file(root / "x-texture-replacements" / "01-0.png");
    EXPECT_EQ(identity_of(root), 0x193CD9F4u);
    // Any other key set differs.
    EXPECT_NE(identity_of(pack_of({"0-0.png", "1-1.png"})), 0x193CD9F4u);
}

// ---- Null packs and records ----

TEST(HdTexturePackNull, NeutralAnswersAndZeroedRecords)
{
    // A change in the record's size stops the build here.
    static_assert(sizeof(HdTexturePackInfo) == 48);
    HdTexturePackInfo info;
    std::memset(&info, 0xAB, sizeof info);
    hd_texture_pack_get_info(nullptr, &info);
    const HdTexturePackInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    hd_texture_pack_get_info(nullptr, nullptr);

    HdTextureLookup found;
    std::memset(&found, 0xAB, sizeof found);
    // A null pack answers -1, apart from the 0 for a key that is not there, and the record is
    // cleared in both cases.
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 1, &found), -1);
    const HdTextureLookup no_lookup{};
    EXPECT_EQ(std::memcmp(&found, &no_lookup, sizeof found), 0);
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 1), 0);
    hd_texture_pack_destroy(nullptr);

    Loaded loaded;
    // The temporary path lives until the end of this statement, so its c_str() stays valid
    // throughout the load.
    load(pack_of({"1-2.png"}).c_str(), loaded);
    ASSERT_NE(loaded.pack, nullptr);
    // Filled again because the lookup on the null pack left zeros, which would hide a miss that
    // does not touch the record.
    std::memset(&found, 0xAB, sizeof found);
    EXPECT_EQ(hd_texture_pack_lookup(loaded.pack, 9, 9, &found), 0);
    EXPECT_EQ(std::memcmp(&found, &no_lookup, sizeof found), 0);
}

} // namespace
