/*
 * Checks the window icon in three stages: decoding PNG bytes held in memory, finding the icon file
 * from the program's path, and setting the icon on an SDL window. The path is looked up once and
 * then kept for the whole process, so the fixtures reset it around each test, and tests that
 * change files reset it again when they want a new search. The window fixture builds on the path
 * fixture, so its tests write icon files into the same temporary program folder before applying
 * them.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "host/psx_window_icon.h"
#include "host/window_icon_decode.h"
#include "host_test_util.h"
#include "x11_window_icon.h"

namespace fs = std::filesystem;
using host_test::ScopedEnv;
using host_test::TempDir;
using host_test::write_file;

namespace {

// A w x h PNG whose every pixel is the bytes r, g, b, a.
std::string png_bytes(int w, int h, const unsigned char (&rgba)[4])
{
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgba[i % 4];
    std::string out;
    // The writer takes a plain function pointer, so the lambda captures nothing and gets the
    // string through the context argument. It appends, so the result is right even if the data
    // arrives in several pieces.
    auto append = [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
    };
    stbi_write_png_to_func(append, &out, w, h, 4, pixels.data(), w * 4);
    return out;
}

// Only a whole PNG reaches the image library: a 16-bit PNM whose pixels are cut short made the
// library read past the buffer (any other format is refused the same way), and a chunk that claims
// more bytes than the file holds, or a file without its end chunk, is refused before the library
// allocates for it.
TEST(WindowIconDecode, OnlyAPngWithinTheSideLimitIsDecoded)
{
    const unsigned char red[4] = {255, 0, 0, 255};
    const std::string png = png_bytes(3, 2, red);
    int w = 0, h = 0;
    // The side limit is 8: 3 x 2 passes, while the 9 x 1 image below is one pixel too wide.
    unsigned char *pixels = psx_window_icon_decode(reinterpret_cast<const unsigned char *>(png.data()), png.size(), 8,
                                                   &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 4), std::vector<unsigned char>(red, red + 4));
    // The buffer belongs to the decoder and goes back through its own release function.
    psx_window_icon_free(pixels);

    const std::string wide = png_bytes(9, 1, red);
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end. The header asks for 2 x 2 pixels of three 2-byte samples, 24 bytes, and 12 follow.
    const std::string short_pnm("P6\n2 2\n510\n\0\1\2\3\4\5\6\7\10\11\12\13", 23);
    const std::string bmp = "BM" + std::string(60, '\0');
    // A data chunk that claims a gigabyte: the library would size its buffer by the claim.
    std::string claims_a_gigabyte = png;
    // A PNG chunk stores its length as four big-endian bytes just before its type, hence the step
    // back of 4 from the name. 0x40000000 is 1,073,741,824 bytes.
    claims_a_gigabyte.replace(claims_a_gigabyte.find("IDAT") - 4, 4, std::string("\x40\0\0\0", 4));
    // Cuts before the length field of the end chunk, so the file stops cleanly after the data
    // chunk.
    const std::string no_end = png.substr(0, png.find("IEND") - 4);
    // Seven bytes is one short of the 8-byte PNG signature, and the empty string covers a size of
    // 0.
    for (const std::string &bytes : {wide, short_pnm, bmp, png.substr(0, 7), std::string(), claims_a_gigabyte, no_end}) {
        // -1 can never be a real width, so a refusal that still wrote the output would be seen.
        w = h = -1;
        EXPECT_EQ(psx_window_icon_decode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), 8, &w, &h),
                  nullptr)
            << bytes.size();
        EXPECT_EQ(w, -1) << "the outputs are left alone";
    }
}

// The members are initialised in the order they are declared, and bin needs tmp just as argv0
// needs bin, so they must not be reordered. APPIMAGE is overridden so that a value in the tester's
// own environment cannot steer the search.
class WindowIconPath : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv no_appimage{"APPIMAGE", std::nullopt};
    fs::path bin = tmp / "bin";
    // The program file itself is never created: only the folder and the name matter, the name
    // giving quillfern.png.
    std::string argv0 = (bin / "quillfern").string();

    void SetUp() override
    {
        fs::create_directories(bin);
        psx_window_icon_reset();
    }
    void TearDown() override { psx_window_icon_reset(); }
};

// Each case drops the candidate that won the case before, so the next in line has to be found,
// until none is left.
TEST_F(WindowIconPath, CandidatesInOrder)
{
    struct Case {
        std::vector<const char *> present; // relative to the program folder
        const char *expected;              // "" for none
    };
    const Case cases[] = {
        {{"assets/quillfern.png", "quillfern.png", "../assets/quillfern.png"}, "assets/quillfern.png"},
        {{"quillfern.png", "../assets/quillfern.png"}, "quillfern.png"},
        {{"../assets/quillfern.png"}, "../assets/quillfern.png"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        fs::remove_all(bin);
        // The third candidate lies outside bin, so removing bin alone would leave it behind for
        // the last case.
        fs::remove_all(tmp / "assets");
        fs::create_directories(bin);
        for (const char *rel : c.present) write_file(bin / rel, "png");
        psx_window_icon_reset();
        // The expected text keeps the ".." part, so the path must be returned as it was joined,
        // not normalised.
        const std::string expected = c.expected[0] ? (bin / c.expected).string() : "";
        EXPECT_EQ(std::string(psx_window_icon_path(argv0.c_str())), expected);
    }
}

TEST_F(WindowIconPath, AFolderOfThatNameIsNoIcon)
{
    // The folder sits at the first candidate's place, so a search that asks only whether the name
    // exists would stop there.
    fs::create_directories(bin / "assets/quillfern.png");
    write_file(bin / "quillfern.png", "png");
    EXPECT_EQ(std::string(psx_window_icon_path(argv0.c_str())), (bin / "quillfern.png").string());
}

TEST_F(WindowIconPath, AppImageIconLiesBesideTheImageFile)
{
    write_file(tmp / "dist/quillfern.png", "png");
    // This icon would win without APPIMAGE; it is here to show that the one beside the image goes
    // first. The icon's name still comes from the program, not from the image file.
    write_file(bin / "quillfern.png", "png");
    ScopedEnv appimage("APPIMAGE", (tmp / "dist/Quillfern.AppImage").string());
    EXPECT_EQ(std::string(psx_window_icon_path(argv0.c_str())), (tmp / "dist/quillfern.png").string());
}

TEST_F(WindowIconPath, FoundOnceForTheWholeProcess)
{
    write_file(bin / "quillfern.png", "png");
    const char *first = psx_window_icon_path(argv0.c_str());
    // A copy of the text, because the pointer itself is compared later and its contents could
    // change under it.
    const std::string found = first;
    fs::remove(bin / "quillfern.png");
    EXPECT_EQ(std::string(psx_window_icon_path(argv0.c_str())), found) << "deleting the file changes nothing";
    EXPECT_EQ(std::string(psx_window_icon_path(nullptr)), found) << "nor does another argument";
    EXPECT_EQ(psx_window_icon_path(argv0.c_str()), first) << "the text stays where it is";

    psx_window_icon_reset();
    EXPECT_EQ(std::string(psx_window_icon_path(argv0.c_str())), "");
    write_file(bin / "quillfern.png", "png");
    // A search that found nothing is remembered too, so a file added later is seen only after a
    // reset.
    EXPECT_EQ(std::string(psx_window_icon_path(argv0.c_str())), "") << "nor does adding it";
}

// Applying icons to a real window. Under X11 the icon is observable as the window's _NET_WM_ICON
// property; the dummy driver runs the same code with nothing to observe.
class WindowIconApply : public WindowIconPath {
protected:
    SDL_Window *window = nullptr;

    bool open_window(const char *driver)
    {
        // SDL picks its video driver during initialisation, so the hint has to be set first. On
        // failure the caller's assertion ends the test and TearDown still cleans up.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        window = SDL_CreateWindow("icon test", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        return window != nullptr;
    }
    // The window goes before the video subsystem it belongs to. The hint is cleared so that the
    // next test can choose its own driver, and the base TearDown has to be called by hand because
    // this one overrides it.
    void TearDown() override
    {
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        WindowIconPath::TearDown();
    }
};

TEST_F(WindowIconApply, BrokenIconFilesAreIgnoredSilently)
{
    ASSERT_TRUE(open_window("dummy")) << SDL_GetError();
    for (const std::string &content : {std::string(), std::string("not an image at all")}) {
        write_file(bin / "quillfern.png", content);
        psx_window_icon_reset();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        psx_apply_window_icon(window, argv0.c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    // A null window must simply be ignored.
    psx_apply_window_icon(nullptr, argv0.c_str());
}

TEST_F(WindowIconApply, IconReachesTheX11Window)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under Xvfb)";
    ASSERT_TRUE(open_window("x11")) << SDL_GetError();
    ASSERT_TRUE(host_test::x11_window_icon(window).empty()) << "a new window has no icon of ours";

    write_file(bin / "quillfern.png", std::string());
    psx_apply_window_icon(window, argv0.c_str());
    EXPECT_TRUE(host_test::x11_window_icon(window).empty()) << "a zero-length file leaves the default icon";

    // Bytes R, G, B, A = 0x10, 0x80, 0xF0, 0xFF reach X11 as ARGB 0xFF1080F0.
    const unsigned char rgba[4] = {0x10, 0x80, 0xF0, 0xFF};
    write_file(bin / "quillfern.png", png_bytes(5, 3, rgba));
    // The search starts over here, so the second apply does not depend on anything remembered from
    // the first.
    psx_window_icon_reset();
    psx_apply_window_icon(window, argv0.c_str());
    const std::vector<unsigned long> icon = host_test::x11_window_icon(window);
    // The property holds the width, the height and then one value per pixel: 2 + 15 = 17.
    ASSERT_EQ(icon.size(), 2u + 5 * 3);
    EXPECT_EQ(icon[0], 5u);
    EXPECT_EQ(icon[1], 3u);
    // Xlib hands 32-bit items over as unsigned long, which is 64 bits wide on many systems, so
    // only the low half is compared.
    for (size_t i = 2; i < icon.size(); ++i) EXPECT_EQ(icon[i] & 0xFFFFFFFFu, 0xFF1080F0u) << i;
}

} // namespace
