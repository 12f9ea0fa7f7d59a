// The artwork scan over temporary folders, the desktop icon written into a game folder, the
// "file:" addresses of folders, and the desktop opener (SDL_OpenURL wrapped) that gets them.
#include <SDL2/SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "launcher/launcher_artwork.h"
#include "launcher_model_support.h"
#include "tests/ui/imgui_headless.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder with an art folder path inside it; the art folder
// itself appears once a test puts a file there.
class Artwork : public ::testing::Test {
protected:
    fs::path file(const fs::path &path, uintmax_t size = 4)
    {
        fs::create_directories(path.parent_path());
        host_test::write_file(path, "x");
        // The size is set by resizing, so pictures of many megabytes need no data written. The
        // content is never a real image, so these scan tests depend on names, file types and sizes
        // alone.
        fs::resize_file(path, size);
        return path;
    }
    // Strips the folders but keeps the order, so comparing the result also checks how the scan
    // sorted.
    std::vector<std::string> names(const std::vector<std::string> &paths)
    {
        std::vector<std::string> out;
        for (const std::string &path : paths) out.push_back(fs::path(path).filename().string());
        return out;
    }

    // Must stay declared before the two paths, because members are initialised in declaration
    // order and both are built from this folder.
    host_test::TempDir temp_;
    const fs::path dir_ = temp_.path();
    const fs::path art_ = dir_ / "art";
};

TEST_F(Artwork, RankTakesTheFirstWordOfFrontBackDiscInTheFileName)
{
    const struct {
        const char *path;
        // Front beats back and back beats disc wherever the words stand: "disc_back" is 1 and
        // "BACK-front" is 0. Case does not matter, and a folder called "front" does not count, so
        // "/front/x.png" gets 3.
        int rank;
    } cases[] = {{"/a/Front.PNG", 0}, {"/a/back.jpg", 1},       {"/a/disc.tga", 2},          {"/a/spine.jpeg", 3},
                 {"/a/disc_back.png", 1}, {"/front/x.png", 3}, {"/a/BACK-front.png", 0}, {"/a/", 3}};
    for (const auto &c : cases) EXPECT_EQ(launcher_artwork::rank(c.path), c.rank) << c.path;
}

TEST_F(Artwork, BadKeysGiveNothingWithoutLookingAtTheDisk)
{
    file(art_ / "ABCD-12345" / "front.png");
    // A valid key finds its picture first, so the empty results below come from the keys and not
    // from a scan that finds nothing at all.
    EXPECT_EQ(names(launcher_artwork::scan(art_.string(), "ABCD-12345")), std::vector<std::string>{"front.png"});
    // Sentinels: each bad key names a folder that holds an acceptable picture.
    const std::string long_key(65, 'K');
    file(dir_ / "x" / "front.png");
    for (const std::string &key : {std::string("../x"), std::string(".hidden"), std::string("a b"), long_key,
                                  std::string("")}) {
        file(art_ / key / "front.png");
        EXPECT_TRUE(launcher_artwork::scan(art_.string(), key).empty()) << key;
    }
    // 64 characters is still accepted, while the 65 above are refused.
    file(art_ / std::string(64, 'K') / "front.png");
    EXPECT_EQ(launcher_artwork::scan(art_.string(), std::string(64, 'K')).size(), 1u);
}

TEST_F(Artwork, FrontBackDiscOtherAndOnlyAcceptedRegularFilesWithinTheLimit)
{
    const fs::path game = art_ / "SLUS-00001";
    for (const char *name : {"spine.jpeg", "disc.tga", "back.jpg", "Front.PNG", "cover.gif", "notes.txt"})
        file(game / name);
    // 40 << 20 is 41943040 bytes, above the limit of 33554432 (32 MiB). big_back.png has exactly
    // the limit and is kept; over_back.png has one byte more and is left out.
    file(game / "front.png", 40u << 20);
    file(game / "big_back.png", 33554432);
    file(game / "over_back.png", 33554433);
    // The link and the folder below both carry acceptable picture names, so they are left out
    // because of what they are. The link's target is itself an accepted picture.
    fs::create_symlink(game / "Front.PNG", game / "linked_front.png");
    fs::create_directories(game / "folder_front.png");
    EXPECT_EQ(names(launcher_artwork::scan(art_.string(), "SLUS-00001")),
              (std::vector<std::string>{"Front.PNG", "back.jpg", "big_back.png", "disc.tga", "spine.jpeg"}));
}

TEST_F(Artwork, EqualRanksSortByPathBytesAndAMissingFolderGivesNothing)
{
    const fs::path game = art_ / "K";
    for (const char *name : {"b_front.png", "B_front.png", "a_front.png", "disc_back.png", "x.tga"}) file(game / name);
    // Bytes are compared without folding case, so 'B' (0x42) comes before 'a' (0x61). Rank still
    // goes first, which puts disc_back.png after the three fronts.
    EXPECT_EQ(names(launcher_artwork::scan(art_.string(), "K")),
              (std::vector<std::string>{"B_front.png", "a_front.png", "b_front.png", "disc_back.png", "x.tga"}));
    EXPECT_TRUE(launcher_artwork::scan(art_.string(), "NONE").empty());
    // The root may contain dots, unlike the key: art/./.. leads back to the parent, and "/art"
    // then reaches the same five pictures.
    EXPECT_EQ(launcher_artwork::scan((art_ / "." / "..").string() + "/art", "K").size(), 5u);
}

TEST(FolderUrl, PathsBecomeFileAddressesWithEveryOtherByteEscaped)
{
    // Dot segments are resolved before escaping and a relative path gains a leading slash. The
    // colon stays bare in a drive prefix but becomes %3A elsewhere, and a path starting with two
    // slashes puts its server in the host position.
    const struct {
        const char *path;
        const char *url;
    } cases[] = {
        {"/home/a b/\xC3\xBC", "file:///home/a%20b/%C3%BC"},
        {"C:/x", "file:///C:/x"},
        {"//server/share", "file://server/share"},
        {"/a/./b/../c", "file:///a/c"},
        {"rel/x:y", "file:///rel/x%3Ay"},
        {"/a\\b~_-.", "file:///a%5Cb~_-."},
        {"/%", "file:///%25"},
    };
    for (const auto &c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
}

TEST_F(Artwork, AFolderAddressNeedsAnExistingFolder)
{
    // Both strings start out stale, so the test shows that each call overwrites them: a failure
    // empties the address and a success empties the error.
    std::string url = "stale", error = "stale";
    EXPECT_FALSE(launcher_directory_url("", url, error));
    EXPECT_EQ(error, "No folder selected.");
    EXPECT_EQ(url, "");
    EXPECT_FALSE(launcher_directory_url(nullptr, url, error));
    EXPECT_EQ(error, "No folder selected.");

    fs::create_directories(dir_ / "a b");
    EXPECT_TRUE(launcher_directory_url((dir_ / "a b").c_str(), url, error));
    EXPECT_EQ(url, launcher_directory_path_url((dir_ / "a b").string()));
    EXPECT_EQ(error, "");

    EXPECT_FALSE(launcher_directory_url((dir_ / "gone").c_str(), url, error));
    EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(url, "");
    file(dir_ / "plain");
    // The path exists, so there is no system error to pass on, and the function's own message is
    // expected instead.
    EXPECT_FALSE(launcher_directory_url((dir_ / "plain").c_str(), url, error));
    EXPECT_EQ(error, "The selected folder does not exist.");
}

TEST_F(Artwork, TheIconGoesIntoTheGameFolderAndTheStatusLineSaysSoForEightSeconds)
{
    launcher_test::Model model;
    imgui_headless::Context ui(200, 200);
    std::vector<u8> rgba(32 * 32 * 4, 0x80);
    bool drawn = false;
    std::string game_folder = (dir_ / "game").string() + "/";
    fs::create_directories(game_folder);
    // The callback runs in every frame, and the flag limits the icon write to one per round. It
    // captures by reference, so changing game_folder and clearing the flag later is enough to
    // start the second round.
    ui.set_draw([&] {
        if (drawn) return;
        drawn = true;
        snprintf(model->game.user_dir, sizeof model->game.user_dir, "%s", game_folder.c_str());
        icon_write(model.get(), rgba.data(), 32, 32, false);
    });
    ui.frames(3);
    EXPECT_STREQ(g_cover_line, "Icon saved in the game folder: launcher-icon.ico");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "game" / "launcher-icon.ico"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "game" / "launcher-icon.png"));
    // The write happens in the first frame, when the interface clock stands at 1/60 second, and
    // the line stays for 8 seconds from then.
    EXPECT_NEAR(g_cover_line_until, 8.0 + 1.0 / 60.0, 1e-3);

    drawn = false;
    game_folder = (dir_ / "missing").string() + "/";
    ui.frames(1);
    EXPECT_STREQ(g_cover_line, "The icon could not be saved in the game folder.");
    // A failed save must not create the missing folder.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

} // namespace

namespace {

// Shared by the wrapper and the tests. The wrapper appends to it and nothing clears it between
// tests, so a test has to empty it before counting.
std::vector<std::string> g_opened;
int g_open_answer = 0;

} // namespace

// The linker's wrap option sends calls of SDL_OpenURL here, which needs the unmangled name and
// external linkage; that is why the unnamed namespace is closed around it. No desktop program is
// started.
extern "C" int __wrap_SDL_OpenURL(const char *url)
{
    g_opened.emplace_back(url);
    if (g_open_answer != 0) SDL_SetError("no opener here");
    return g_open_answer;
}

namespace {

TEST_F(Artwork, TheDesktopOpenerGetsOnlyFolderAddressesAndWebLinks)
{
    g_opened.clear();
    g_open_answer = 0;
    std::string error = "stale";
    fs::create_directories(dir_ / "a b");
    EXPECT_TRUE(launcher_open_folder((dir_ / "a b").c_str(), error));
    EXPECT_TRUE(launcher_open_link("https://example.org/x?y=1", error));
    EXPECT_TRUE(launcher_open_link("http://example.org", error));
    EXPECT_EQ(error, "");
    // Other schemes, a web scheme with a single slash, an empty string and a bare path are refused
    // with the same message.
    for (const char *refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS:/x", "", "/tmp"}) {
        EXPECT_FALSE(launcher_open_link(refused, error)) << refused;
        EXPECT_EQ(error, "Only web links can be opened.");
    }
    EXPECT_FALSE(launcher_open_link(nullptr, error));
    EXPECT_FALSE(launcher_open_folder((dir_ / "gone").c_str(), error));
    EXPECT_FALSE(launcher_open_folder("", error));
    EXPECT_EQ(error, "No folder selected.");
    // The list holds just the three accepted addresses, in call order, so the refused ones were
    // stopped before reaching the opener.
    EXPECT_EQ(g_opened, (std::vector<std::string>{launcher_directory_path_url((dir_ / "a b").string()),
                                                  "https://example.org/x?y=1", "http://example.org"}));

    // The folder is valid, so the failure comes from the opener, and the text it set through
    // SDL_SetError must reach the caller.
    g_open_answer = -1;
    EXPECT_FALSE(launcher_open_folder(dir_.c_str(), error));
    EXPECT_EQ(error, "no opener here");
    g_open_answer = 0;
}

} // namespace
