// The launcher window's parts that need no display: how the window is sized and scaled, pictures
// and their limits, the script driver's parsing and steps (SDL's dummy video driver carries the
// synthetic events), launcher-window.ini, and the netplay hand-off against a fake netplay table.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pad_ids.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_run.h"
#include "launcher_window_support.h"

using namespace launcher_window_test;

namespace {

// ---- window size and scale ----

TEST(LauncherPlatformSize, ATallRequestIsFittedThenMaximisedWhenItExceedsTheRoom)
{
    int w = 0;
    int h = 0;
    // The room is the usable area less 64 each way, here 1216 x 736. Only the height is over it,
    // and the width shrinks by the same factor, so the shape of the request is kept.
    launcher_platform_fit_request(1100, 880, 1280, 800, &w, &h);
    EXPECT_EQ(w, 920); // 1100 x 736 / 880
    EXPECT_EQ(h, 736);
    const int usable[4] = {0, 0, 1280, 800};
    const int borders[4] = {0, 0, 0, 0};
    LauncherPlacement placement{};
    // Placing starts from the original 1100 x 880, not from the fitted size. The answer 1 tells
    // the caller to maximise. The width already fits and stays, centred at (1280 - 1100) / 2 = 90;
    // only the height is cut to the room.
    EXPECT_EQ(launcher_platform_place(1100, 880, usable, borders, 1.0f, &placement), 1);
    EXPECT_EQ(placement.width, 1100);
    EXPECT_EQ(placement.height, 768); // 800 less the margin of 2 x 16
    EXPECT_EQ(placement.x, 90);
    EXPECT_EQ(placement.y, 16);
}

TEST(LauncherPlatformSize, ARequestThatFitsIsCreatedAsAsked)
{
    struct Case {
        int w, h, usable_w, usable_h, want_w, want_h;
    } cases[] = {
        {1216, 736, 1280, 800, 1216, 736}, // exactly the area less 64
        {800, 600, 1280, 800, 800, 600},
        {1100, 880, 0, 0, 1100, 880},   // no usable area
        {1100, 880, 60, 900, 1100, 880}, // no room at all
        {2000, 400, 1280, 800, 1216, 600}, // 243 high, raised to 600 as the room is higher
        {1000, 2000, 1280, 800, 820, 736},  // 368 wide, raised to 820 as the room is wider
    };
    for (const Case &c : cases) {
        int w = 0;
        int h = 0;
        // Requests that are too large shrink in proportion first, and only then is a side raised
        // to its minimum, so the shape can change: 2000 x 400 becomes 1216 x 243, then 1216 x 600.
        launcher_platform_fit_request(c.w, c.h, c.usable_w, c.usable_h, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    }
    // The usable area need not start at 0,0, as with a panel at the top or left. The borders begin
    // with the top one, 30 here, followed by three of 2, so they take 4 from the width and 32 from
    // the height.
    const int usable[4] = {100, 50, 1280, 800};
    const int borders[4] = {30, 2, 2, 2};
    LauncherPlacement placement{};
    EXPECT_EQ(launcher_platform_place(800, 600, usable, borders, 1.0f, &placement), 0);
    EXPECT_EQ(placement.width, 800);
    EXPECT_EQ(placement.height, 600);
    // The window is centred in what the borders leave, and the position is that of its inside,
    // past the left and top borders: x is 102 + 238 = 340 and y is 80 + 84 = 164.
    EXPECT_EQ(placement.x, 100 + 2 + (1280 - 4 - 800) / 2);
    EXPECT_EQ(placement.y, 50 + 30 + (800 - 32 - 600) / 2);
}

TEST(LauncherPlatformScale, ForcedScaleAppliesOnlyAboveOneAndUpToFour)
{
    struct Case {
        const char *forced;
        float display, want;
    } cases[] = {{nullptr, 1.5f, 1.5f}, {"1", 1.5f, 1.5f}, {"5", 1.5f, 1.5f}, {"2", 1.0f, 2.0f},
                 {"", 0.0f, 1.0f},      {"4", 1.0f, 4.0f}, {"abc", 1.25f, 1.25f}};
    for (const Case &c : cases) {
        LauncherPlatform platform{};
        // Window and drawable have the same size in every case, so only the display scale and the
        // forced text can change the result. A forced value that is not a number, not above 1 or
        // above 4 is ignored rather than clamped: "5" leaves 1.5. A display scale of 0 counts as
        // 1.
        launcher_platform_metrics_from(&platform, 1100, 880, 1100, 880, c.display, c.forced);
        EXPECT_FLOAT_EQ(platform.ui_scale, c.want) << (c.forced ? c.forced : "unset");
    }
}

TEST(LauncherPlatformScale, AWindowReportedInPixelsIsScaledDownToLogicalUnits)
{
    LauncherPlatform platform{};
    // The window size equals the drawable size although the display scale is 2, so the window is
    // measured in pixels: 2560 / 2 = 1280 logical units, and two window units to each of them.
    launcher_platform_metrics_from(&platform, 2560, 1600, 2560, 1600, 2.0f, nullptr);
    EXPECT_EQ(platform.logical_width, 1280);
    EXPECT_EQ(platform.logical_height, 800);
    EXPECT_FLOAT_EQ(platform.window_units_per_logical, 2.0f);
    EXPECT_EQ(platform.pixel_width, 2560);

    // A window already in logical units (its drawable is larger) keeps its size and a ratio of 1.
    launcher_platform_metrics_from(&platform, 1280, 800, 2560, 1600, 2.0f, nullptr);
    EXPECT_EQ(platform.logical_width, 1280);
    EXPECT_EQ(platform.logical_height, 800);
    EXPECT_FLOAT_EQ(platform.window_units_per_logical, 1.0f);
    // The interface scale still follows the display; only the ratio between window units and
    // logical units differs from the first call.
    EXPECT_FLOAT_EQ(platform.ui_scale, 2.0f);
}

TEST(LauncherPlatformScale, ForcedUsableBoundsMustBeTwoPositiveNumbers)
{
    struct Case {
        const char *value;
        int ok, w, h;
    } cases[] = {{"1280x800", 1, 1280, 800}, {"0x800", 0, 0, 0}, {"1280", 0, 0, 0}, {"", 0, 0, 0}};
    for (const Case &c : cases) {
        // The last argument replaces the value left by the case before.
        setenv("DAZ_FORCE_USABLE_BOUNDS", c.value, 1);
        int w = 0;
        int h = 0;
        EXPECT_EQ(launcher_platform_forced_usable(&w, &h), c.ok) << c.value;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    // The environment belongs to the whole process, so a value left here would reach the tests
    // that run after this one.
    unsetenv("DAZ_FORCE_USABLE_BOUNDS");
}

// ---- pictures ----

const unsigned char kRed[4] = {200, 10, 10, 255};

TEST(LauncherImage, ThePixelLimitRefusesOneColumnMoreThan4096Squared)
{
    // The last argument is the largest texture side. At 8192 it allows both widths, so the pixel
    // count alone decides: 4096 x 4096 is 16,777,216 pixels and one more column adds 4,096.
    EXPECT_EQ(launcher_image_size_allowed(4096, 4096, 8192), 1);
    EXPECT_EQ(launcher_image_size_allowed(4097, 4096, 8192), 0);
    EXPECT_EQ(launcher_image_size_allowed(5000, 10, 4096), 0) << "wider than the largest texture";
    EXPECT_EQ(launcher_image_size_allowed(0, 10, 4096), 0);

    // The file holds just the size header and the end chunk, so the test need not build more than
    // 64 MiB of pixels for a picture that is to be refused. Both size pointers may be null.
    write_file("big.png", solid_png(4097, 4096, kRed, true));
    EXPECT_EQ(launcher_image_load_rgba("big.png", nullptr, nullptr), nullptr) << "refused from its header alone";

    write_file("square.png", solid_png(4096, 4096, kRed));
    int w = 0;
    int h = 0;
    unsigned char *pixels = launcher_image_load_rgba("square.png", &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 4096);
    // This is the red byte of the very last pixel, so it holds 200 only if the picture was decoded
    // to its end.
    EXPECT_EQ(pixels[(size_t)4096 * 4096 * 4 - 4], 200);
    // The caller owns the decoded pixels and gives them back through the launcher's own function.
    launcher_image_free(pixels);
}

TEST(LauncherImage, MissingEmptyTextAndOtherNonPictureFilesGiveNothing)
{
    write_file("notes.txt", "this is not a picture\n");
    write_file("empty.png", "");
    // A directory with a picture's name exists on disk but has no file contents to decode.
    std::filesystem::create_directory("folder.png");
    for (const char *path : {"missing.png", "", "notes.txt", "empty.png", "folder.png"}) {
        // No picture has a width of -1, so the value still being there proves that the failed load
        // did not touch it.
        int w = -1;
        EXPECT_EQ(launcher_image_load_rgba(path, &w, nullptr), nullptr) << path;
        EXPECT_EQ(w, -1) << "the size is written only on success";
        LauncherTexture texture = launcher_texture_load(path);
        EXPECT_EQ(texture.texture, 0u) << path;
        // Freeing a texture that was never loaded must be accepted, so callers need not test for
        // failure first. The null pointer after the loop checks the same.
        launcher_texture_free(&texture);
    }
    EXPECT_EQ(launcher_image_load_rgba(nullptr, nullptr, nullptr), nullptr);
    launcher_texture_free(nullptr);
}

TEST(LauncherImage, ColourKeyClearsAlphaWithinTheToleranceOfTheTopLeftPixel)
{
    // key, equal, one off in blue, six off in green, far
    const unsigned char source[5][4] = {{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 31, 255}, {10, 26, 30, 255},
                                        {200, 0, 0, 255}};
    struct Case {
        int tolerance;
        int alpha[5];
    } cases[] = {{0, {0, 0, 255, 255, 255}},
                 {-5, {0, 0, 255, 255, 255}},
                 {1, {0, 0, 0, 255, 255}},
                 {6, {0, 0, 0, 0, 255}}};
    for (const Case &c : cases) {
        unsigned char pixels[5][4];
        // The colour key is applied in place, so each tolerance needs a fresh copy; otherwise
        // pixels cleared by one case would still be clear in the next.
        std::memcpy(pixels, source, sizeof pixels);
        // The key is the first pixel, 10, 20, 30, and it loses its own alpha too. The limit is
        // inclusive: green 26 is 6 away, so it stays at tolerance 1 and goes at 6. A negative
        // tolerance acts as 0.
        launcher_image_apply_colorkey(&pixels[0][0], 5, 1, c.tolerance);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(pixels[i][3], c.alpha[i]) << "tolerance " << c.tolerance << " pixel " << i;
            // Comparing three bytes leaves out alpha, the one byte that may change.
            EXPECT_EQ(std::memcmp(pixels[i], source[i], 3), 0) << "colours stay";
        }
    }
}

TEST(LauncherImage, TgaFilesDecode)
{
    // An uncompressed 2 x 1 true-colour TGA, bottom-up, pixels in blue, green, red order.
    std::string tga(18, '\0');
    // Byte 2 is the picture type, 12 and 14 are the low bytes of width and height, and 16 is the
    // bits per pixel. The other header bytes stay 0, which also means no identifier and no colour
    // map.
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 1;
    tga[16] = 24;
    tga += std::string("\x01\x02\x03\x04\x05\x06", 6);
    int w = 0;
    int h = 0;
    unsigned char *pixels =
        launcher_image_decode_rgba(reinterpret_cast<const unsigned char *>(tga.data()), tga.size(), 0, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // The first stored pixel is 1, 2, 3 in blue, green, red order, so red comes out as 3 and blue
    // as 1. The file has no alpha, and the decoder fills in 255.
    EXPECT_EQ(pixels[0], 3);
    EXPECT_EQ(pixels[2], 1);
    EXPECT_EQ(pixels[3], 255);
    launcher_image_free(pixels);
}

// A run-length packet (a count byte and one pixel) stands for at most 128 pixels, so a compressed
// file holds at most 64 pixels per byte after its 18-byte header. 8-bit grey (type 11): two bytes
// hold 128 pixels, never 129; the 23-byte reproducer declares 2,280 x 2,280 pixels in 5 bytes.
TEST(LauncherImage, ARunLengthTgaThatCannotHoldItsDeclaredPixelsIsRefused)
{
    // Width and height are stored low byte first: 2280 is 0x08E8, so E8 and then 08. A non-zero
    // id_length announces that many identifier bytes between the header and the pixels.
    const auto header = [](char type, int width, int height, char depth, char id_length = 0) {
        std::string tga(18, '\0');
        tga[0] = id_length;
        tga[2] = type;
        tga[12] = (char)(width & 0xFF);
        tga[13] = (char)(width >> 8);
        tga[14] = (char)(height & 0xFF);
        tga[15] = (char)(height >> 8);
        tga[16] = depth;
        return tga;
    };
    struct Case {
        const char *what;
        std::string tga;
        int width; // 0: refused
    };
    // The count byte 0xFF is the run flag 0x80 plus 127, and a run is one longer than its count,
    // so 128 pixels. The reproducer asks for 5,198,400 pixels where 5 bytes can hold at most 320.
    // In the last case the identifier uses up both bytes, which leaves none for pixels. The seed
    // check below refers to the third entry by its index.
    const Case cases[] = {
        {"128 grey pixels in one packet", header(11, 128, 1, 8) + std::string("\xFF\x40", 2), 128},
        {"129 grey pixels in two bytes", header(11, 129, 1, 8) + std::string("\xFF\x40", 2), 0},
        {"the 23-byte reproducer", header(10, 2280, 2280, 24) + std::string("\xFF\x01\x02\x03\x04", 5), 0},
        {"an identifier and no pixels", header(10, 1, 1, 24, 2) + "id", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int w = 0;
        int h = 0;
        unsigned char *pixels =
            launcher_image_decode_rgba(reinterpret_cast<const unsigned char *>(c.tga.data()), c.tga.size(), 0, &w, &h);
        if (!c.width) {
            EXPECT_EQ(pixels, nullptr);
            continue;
        }
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, c.width);
        // Grey is copied into the colour channels, so the red byte of the last pixel, at offset
        // 127 x 4 = 508, must be the packet's 0x40.
        EXPECT_EQ(pixels[(size_t)(c.width - 1) * 4], 0x40);
        launcher_image_free(pixels);
    }
    std::ifstream seed(PSX_SOURCE_DIR "/tests/launcher/fuzz/seeds/launcher_image/rle-bomb-2280x2280.tga",
                       std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration. If the seed file cannot be opened the string is empty, and the comparison below
    // fails.
    const std::string seed_bytes((std::istreambuf_iterator<char>(seed)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seed_bytes, cases[2].tga) << "the fuzz seed is the reproducer";
}

// ---- the script driver ----

class LauncherScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SDL chooses its video driver while it initialises, so the variable has to be set before
        // SDL_Init.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        launcher_model_init(model_.get(), nullptr, nullptr, nullptr);
        // Initialising can queue events of its own. They are dropped here so that the tests count
        // only what the script sends.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override
    {
        // The script is kept by the launcher_debug functions, not by this fixture. The variable
        // has to go before the second init, which would otherwise load the same script again and
        // carry it into the next test.
        unsetenv("DAZ_SCRIPT");
        launcher_debug_init();
        SDL_Quit();
    }

    std::string load(const std::string &script)
    {
        // The script is read from the environment by launcher_debug_init, and loading again
        // replaces the previous one. The result is what the init printed.
        setenv("DAZ_SCRIPT", script.c_str(), 1);
        return stderr_of([] { launcher_debug_init(); });
    }
    int queued()
    {
        // SDL_PeepEvents does not gather new events itself, so they are pumped first. Peeking with
        // a null array only counts the queue and removes nothing.
        SDL_PumpEvents();
        return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    LauncherPlatform platform_{};
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(LauncherScript, ScriptsKeepTheirFirst64CommandsAndDropEmptyOnes)
{
    std::string script;
    // Every tenth command is preceded by empty ones, and all have leading blanks. If empty
    // commands were counted, or blanks kept, command 63 would not read exactly "wait:63". The
    // commands 64 to 69 are past the limit and are dropped.
    for (int i = 0; i < 70; ++i) script += (i % 10 == 0 ? ";  ;" : "") + std::string("  wait:") + std::to_string(i) + ";";
    EXPECT_EQ(load(script), "[dbg] script: 64 commands\n");
    EXPECT_TRUE(launcher_debug_active());
    ASSERT_EQ(launcher_debug_command_count(), 64);
    EXPECT_STREQ(launcher_debug_command(0), "wait:0");
    EXPECT_STREQ(launcher_debug_command(63), "wait:63");

    EXPECT_EQ(load(""), "");
    EXPECT_FALSE(launcher_debug_active());
    // A script made only of separators and blanks counts as no script: nothing is printed and the
    // driver stays inactive.
    EXPECT_EQ(load(" ; ;"), "");
    EXPECT_FALSE(launcher_debug_active());
}

TEST_F(LauncherScript, PadCommandsOutOfRangeAndUnknownViewsAreConsumedWithoutEffect)
{
    load("padbutton:40;padaxis:6,0;view:nowhere;padbutton:3;padaxis:2,-32768");
    const int view = model_->views.view;
    // The first three commands are the bad ones. Each step runs one command, so the index must
    // move on by one although no event is queued and neither the view nor the exit request
    // changes.
    for (int step = 1; step <= 3; ++step) {
        launcher_debug_step(&platform_, model_.get());
        EXPECT_EQ(launcher_debug_next_index(), step);
        EXPECT_EQ(queued(), 0) << "step " << step;
        EXPECT_EQ(model_->views.view, view);
        EXPECT_EQ(model_->views.exit_request, 0);
    }
    launcher_debug_step(&platform_, model_.get());
    SDL_Event events[4];
    SDL_PumpEvents();
    // One padbutton step sends both the press and the release. Taking the events out of the queue
    // leaves it empty for the axis check that follows.
    ASSERT_EQ(SDL_PeepEvents(events, 4, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 2);
    EXPECT_EQ(events[0].type, (Uint32)SDL_CONTROLLERBUTTONDOWN);
    EXPECT_EQ(events[1].type, (Uint32)SDL_CONTROLLERBUTTONUP);
    EXPECT_EQ(events[0].cbutton.button, 3);
    EXPECT_EQ(events[0].cbutton.which, 42);
    launcher_debug_step(&platform_, model_.get());
    SDL_PumpEvents();
    ASSERT_EQ(SDL_PeepEvents(events, 4, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1);
    EXPECT_EQ(events[0].type, (Uint32)SDL_CONTROLLERAXISMOTION);
    // -32768 is the lowest value an SDL axis can have, and it must arrive unchanged.
    EXPECT_EQ(events[0].caxis.value, -32768);
    // All five commands are used, so this sixth step finds none left and asks to leave.
    launcher_debug_step(&platform_, model_.get());
    EXPECT_EQ(model_->views.exit_request, 2) << "a used-up script leaves without playing";
}

TEST_F(LauncherScript, UnknownCommandsAndKeysAreNamed)
{
    // One step runs one command, so each check below belongs to the command at the same place in
    // this list. An unknown command or key is reported and used up, and the script goes on.
    load("bogus:1;key:NoSuchKey;view:settings;player:9;quit;view:controller");
    EXPECT_EQ(stderr_of([&] { launcher_debug_step(&platform_, model_.get()); }), "[dbg] unknown command: bogus:1\n");
    EXPECT_EQ(stderr_of([&] { launcher_debug_step(&platform_, model_.get()); }), "[dbg] unknown key: NoSuchKey\n");
    launcher_debug_step(&platform_, model_.get());
    EXPECT_EQ(model_->views.view, 1);
    launcher_debug_step(&platform_, model_.get());
    // 9 is above the highest player index and is cut to 7, not refused.
    EXPECT_EQ(model_->views.config_player, 7);
    launcher_debug_step(&platform_, model_.get());
    EXPECT_EQ(model_->views.exit_request, 2) << "quit ends the script before its last command";
    EXPECT_EQ(model_->views.view, 1);
}

TEST_F(LauncherScript, PendingFramesRunOnlyCommandsThatNeedNoModel)
{
    load("wait:3;player:1;wait:0");
    // The call that takes wait:3 does not count as one of its frames: the index is 1 at once, and
    // three more calls pass before the next command is looked at.
    EXPECT_FALSE(launcher_debug_step_pending(&platform_));
    EXPECT_EQ(launcher_debug_next_index(), 1) << "wait:3 is consumed";
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_FALSE(launcher_debug_step_pending(&platform_));
        EXPECT_EQ(launcher_debug_next_index(), 1) << "waiting, frame " << frame;
    }
    // Now player:1 is next. It changes the model, which this function is not given, so repeated
    // calls neither run it nor skip it.
    EXPECT_FALSE(launcher_debug_step_pending(&platform_));
    EXPECT_FALSE(launcher_debug_step_pending(&platform_));
    EXPECT_EQ(launcher_debug_next_index(), 1) << "player:1 stays pending";
    // The step that does have the model runs the waiting command and frees the rest of the script.
    launcher_debug_step(&platform_, model_.get());
    EXPECT_EQ(model_->views.config_player, 1);
    // This call uses up wait:0 and still answers false. True comes only from a call that finds no
    // command left.
    EXPECT_FALSE(launcher_debug_step_pending(&platform_));
    EXPECT_TRUE(launcher_debug_step_pending(&platform_)) << "the end of the script";
}

TEST_F(LauncherScript, TextIsSplitIntoEventsAtCharacterBoundaries)
{
    // 30 ASCII letters then a three-byte character: the first event must stop before it.
    const std::string text = std::string(30, 'a') + "\xE2\x82\xAC" + "bc";
    load("text:" + text);
    launcher_debug_step(&platform_, model_.get());
    SDL_Event events[8];
    SDL_PumpEvents();
    const int count = SDL_PeepEvents(events, 8, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(events[0].text.text), std::string(30, 'a'));
    // The literal is split because b and c are hexadecimal digits and would otherwise be read as
    // part of the last escape.
    EXPECT_EQ(std::string(events[1].text.text), "\xE2\x82\xAC" "bc");
}

// ---- launcher-window.ini ----

TEST(LauncherWindowIni, ThePathIsBesideConfigIni)
{
    char path[1100];
    struct Case {
        const char *config;
        const char *want;
    } cases[] = {{"/games/psx/config.ini", "/games/psx/launcher-window.ini"},
                 {"C:\\games\\config.ini", "C:\\games\\launcher-window.ini"},
                 {"dir/a\\b/config.ini", "dir/a\\b/launcher-window.ini"},
                 {"config.ini", "launcher-window.ini"}};
    // The file name is replaced after the last separator, whichever kind that is. In the third
    // case a backslash comes earlier in the path, and cutting there would lose "b/".
    for (const Case &c : cases) {
        ASSERT_EQ(launcher_window_ini_path(c.config, path, (int)sizeof path), 1) << c.config;
        EXPECT_STREQ(path, c.want);
    }
    EXPECT_EQ(launcher_window_ini_path("", path, (int)sizeof path), 0);
    EXPECT_EQ(launcher_window_ini_path(nullptr, path, (int)sizeof path), 0);
    // The given path is 1,021 characters and within the limit, but the longer file name makes the
    // result 1010 + 1 + 19 = 1,030. The buffer of 1,100 could hold that, so it is the limit that
    // refuses it.
    const std::string deep = std::string(1010, 'd') + "/config.ini";
    EXPECT_EQ(launcher_window_ini_path(deep.c_str(), path, (int)sizeof path), 0) << "over 1024 characters";
}

TEST(LauncherWindowIni, WrittenExactlyAndReadBackWithItsLimits)
{
    ASSERT_EQ(launcher_window_ini_write("launcher-window.ini", 1280, 720), 1);
    EXPECT_EQ(read_file("launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=1280\nlogical_height=720\n");
    int w = 0;
    int h = 0;
    EXPECT_EQ(launcher_window_ini_read("launcher-window.ini", &w, &h), 1);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);

    // Each side is judged by itself: a bad one becomes 0 while the other is still returned, and
    // the answer is 1 only when both are good. 200 and 16384 are accepted, 150 and 16385 are not.
    // Trailing blanks and a carriage return are ignored. The last line for a key wins even when it
    // is bad, so 1000 followed by "bad" gives 0.
    struct Case {
        const char *text;
        int ok, w, h;
    } cases[] = {
        {"logical_width=150\nlogical_height=720\n", 0, 0, 720},
        {"logical_width=200 \t\r\nlogical_height=16384\n", 1, 200, 16384},
        {"logical_width=16385\nlogical_height=720\n", 0, 0, 720},
        {"logical_width=900x\nlogical_height=720\n", 0, 0, 720},
        {"logical_width=900\nlogical_width=1000\nlogical_height=700\nother=1\n", 1, 1000, 700},
        {"logical_width=1000\nlogical_width=bad\nlogical_height=700\n", 0, 0, 700},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        write_file("launcher-window.ini", c.text);
        // w and h still hold the values of the read before, so the expected zeros also prove that
        // a failed read overwrites them.
        EXPECT_EQ(launcher_window_ini_read("launcher-window.ini", &w, &h), c.ok) << c.text;
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
    EXPECT_EQ(launcher_window_ini_read("missing.ini", &w, &h), 0);
}

// ---- the netplay hand-off ----

struct FakeLobby {
    // 0 accepts the record; any other answer refuses it, with settle_message as the reason.
    int settle_answer = 0;
    std::string settle_message;
    std::string record_seen;
    // 1 says that a session was handed over, 0 that there is none.
    int take_answer = 1;
    TalvikLauncherCNetplayLaunch session{};
    const char *error = nullptr;
    int consumed = 0;
};

// The hand-off passes the table's context back as the first argument of each callback, which is
// how these plain functions reach the test's lobby.
FakeLobby *lobby(void *ctx) { return static_cast<FakeLobby *>(ctx); }

int fake_settle(void *ctx, const char *record, char *message, int size)
{
    lobby(ctx)->record_seen = record;
    // The message buffer belongs to the caller. The copy is cut to its size and is always
    // terminated.
    SDL_strlcpy(message, lobby(ctx)->settle_message.c_str(), (size_t)size);
    return lobby(ctx)->settle_answer;
}

// The record is filled in even when the answer is 0, so the caller has to go by the answer and not
// by what the record holds.
int fake_take(void *ctx, TalvikLauncherCNetplayLaunch *record)
{
    *record = lobby(ctx)->session;
    return lobby(ctx)->take_answer;
}

const char *fake_error(void *ctx) { return lobby(ctx)->error; }
void fake_consumed(void *ctx) { ++lobby(ctx)->consumed; }

class LauncherHandoff : public ::testing::Test {
protected:
    void SetUp() override
    {
        // By default everything succeeds; each test then spoils the one part it is about. The
        // table and the game point at members of this fixture, so they stay valid for the whole
        // test.
        table_.context = &lobby_;
        table_.settle_launch_record = fake_settle;
        table_.launch_record = fake_take;
        table_.last_error = fake_error;
        table_.launch_consumed = fake_consumed;
        game_.netplay = &table_;
        lobby_.session.launch = 1;
        // This is above 2,147,483,647, the largest signed 32-bit number, so an id stored or
        // printed as signed would show up as negative.
        lobby_.session.session_id = 3000000001u;
        lobby_.session.slot = 2;
        write_file("match.rec", "{\"session\":7}");
    }

    int run(const char *record = "match.rec")
    {
        err_ = stderr_of([&] {
            result_ = launcher_netplay_handoff(record, &settings_, &game_, "/discs/a.cue", out_, (int)sizeof out_);
        });
        return result_;
    }
    // The hand-off leaves its answer in a file named after the record with ".status" added.
    std::string status(const char *record = "match.rec") { return read_file(std::string(record) + ".status"); }

    FakeLobby lobby_;
    TalvikLauncherCNetplayCallbacks table_{};
    TalvikLauncherCGameInfo game_{};
    TalvikLauncherCSettings settings_{};
    // The preset text shows whether a failed hand-off wrote to the caller's buffer.
    char out_[64] = "unchanged";
    int result_ = -1;
    std::string err_;
};

TEST_F(LauncherHandoff, ASettledMatchFillsTheSessionRecordAndReportsOk)
{
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(lobby_.record_seen, "{\"session\":7}");
    EXPECT_EQ(status(), "{\"ok\":true}\n");
    // Eleven characters and the newline, with nothing after them.
    EXPECT_EQ(status().size(), 12u);
    EXPECT_EQ(err_, "netplay handoff: match.rec -> session 3000000001, slot 2\n");
    EXPECT_EQ(settings_.netplay_launch.session_id, 3000000001u);
    EXPECT_EQ(settings_.netplay_launch.launch, 1);
    EXPECT_STREQ(out_, "/discs/a.cue");
    // The lobby is told exactly once that its launch was used.
    EXPECT_EQ(lobby_.consumed, 1);
}

TEST_F(LauncherHandoff, AnEmptyRecordFailsWithItsPath)
{
    write_file("empty.rec", "");
    EXPECT_EQ(run("empty.rec"), 1);
    EXPECT_EQ(status("empty.rec"), "{\"ok\":false,\"why\":\"the launch record empty.rec is empty or too large\"}\n");
    EXPECT_EQ(err_, "netplay handoff: the launch record empty.rec is empty or too large\n");
    EXPECT_STREQ(out_, "unchanged");
    EXPECT_EQ(settings_.netplay_launch.launch, 0);

    // A record that cannot be read gets a different reason from an empty one, and the status file
    // is written even though the record does not exist. A directory counts as unreadable, not as
    // empty.
    EXPECT_EQ(run("absent.rec"), 1);
    EXPECT_EQ(status("absent.rec"), "{\"ok\":false,\"why\":\"cannot read the launch record absent.rec\"}\n");
    std::filesystem::create_directory("dir.rec");
    EXPECT_EQ(run("dir.rec"), 1);
    EXPECT_EQ(status("dir.rec"), "{\"ok\":false,\"why\":\"cannot read the launch record dir.rec\"}\n");
}

TEST_F(LauncherHandoff, MessagesAreEscapedForTheStatusFile)
{
    lobby_.settle_answer = 5;
    // Quotes and backslashes must be escaped to keep the status file valid JSON. The tab and the
    // newline each become a space, so the status stays on one line.
    lobby_.settle_message = "bad \"seat\"\tand \\ path\n";
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"bad \\\"seat\\\" and \\\\ path \"}\n");

    // The lobby still refuses with 5 but gives no reason, so a general one is written in its
    // place.
    lobby_.settle_message.clear();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"the game refused the launch record\"}\n");
}

TEST_F(LauncherHandoff, AnUnsettledMatchNamesTheLobbysError)
{
    struct Case {
        int take;
        s32 launch;
        const char *error;
        const char *why;
    } cases[] = {{0, 1, "peer left", "the game could not settle the match: peer left"},
                 {1, 0, "", "the game could not settle the match"},
                 {1, 0, nullptr, "the game could not settle the match"}};
    for (const Case &c : cases) {
        lobby_.take_answer = c.take;
        lobby_.session.launch = c.launch;
        lobby_.error = c.error;
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(status(), std::string("{\"ok\":false,\"why\":\"") + c.why + "\"}\n");
    }
}

TEST_F(LauncherHandoff, AGameWithoutTheTwoSlotsCannotStartAMatch)
{
    const char *want = "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate "
                       "itself; update the game\"}\n";
    game_.netplay = nullptr;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(status(), want);
    // With the table back in place, the missing settle callback is the only thing wrong, and it
    // must give the same message as having no table at all.
    game_.netplay = &table_;
    table_.settle_launch_record = nullptr;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(status(), want);
    // With no game, settings, disc path or output buffer the hand-off must still return its
    // failure code.
    EXPECT_EQ(launcher_netplay_handoff("match.rec", nullptr, nullptr, nullptr, nullptr, 0), 1);
}

TEST(LauncherRelaunch, NothingToRelaunchBeforeARebuild)
{
    char exe[16] = "x";
    // Neither call offers room for a path, one having no buffer and the other a size of 0, and
    // both must answer 0.
    EXPECT_EQ(talvik_launcher_relaunch_exe(nullptr, 16), 0);
    EXPECT_EQ(talvik_launcher_relaunch_exe(exe, 0), 0);
}

} // namespace

namespace {

// ---- the launcher's gamepads, with virtual pads under the dummy video driver ----

class LauncherGamepads : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR), 0) << SDL_GetError();
        // The tests count pads and detach by index 0, so a real controller would upset them. A
        // failed assertion in SetUp keeps the test body from running.
        ASSERT_EQ(SDL_NumJoysticks(), 0) << "a real joystick is attached";
    }
    void TearDown() override
    {
        // The launcher and the test each hold their own handles to the pads, and both sets have to
        // be closed before SDL_Quit ends the joystick system.
        launcher_input_shutdown();
        for (SDL_Joystick *held : held_) SDL_JoystickClose(held);
        SDL_Quit();
    }

    // A virtual pad of the game-controller type, held open so that the test can move it.
    SDL_Joystick *plug(const char *name)
    {
        SDL_VirtualJoystickDesc desc{};
        // SDL checks this version and refuses a description that lacks it.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // so this is an EXPECT.
        EXPECT_GE(index, 0) << SDL_GetError();
        // The attach call gives a device index, which can shift when pads come and go. The open
        // handle and its instance id stay with the same pad.
        SDL_Joystick *joystick = SDL_JoystickOpen(index);
        held_.push_back(joystick);
        return joystick;
    }
    int poll(LauncherGamepadInfo *pads, int capacity)
    {
        int count = 0;
        err_ = stderr_of([&] { count = launcher_input_poll(pads, capacity, false); });
        return count;
    }

    std::vector<SDL_Joystick *> held_;
    std::string err_;
};

TEST_F(LauncherGamepads, PadsAreOpenedOnceListedAndClosedWhenGone)
{
    SDL_Joystick *first = plug("Pad One");
    plug("Pad Two");
    LauncherGamepadInfo pads[8];
    ASSERT_EQ(poll(pads, 8), 2);
    EXPECT_STREQ(pads[0].name, "Pad One");
    EXPECT_EQ(pads[0].id, SDL_JoystickInstanceID(first) + 1) << "the launcher sees SDL's id + 1";
    EXPECT_EQ(std::strlen(pads[0].guid), 32u);
    // Both pads are logged in the same capture, so the text is searched and not compared whole.
    EXPECT_NE(err_.find("[launcher] gamepad opened: id=" + std::to_string(pads[0].id) + " name=\"Pad One\""),
              std::string::npos)
        << err_;
    EXPECT_NE(err_.find("name=\"Pad Two\""), std::string::npos) << err_;
    EXPECT_EQ(poll(pads, 8), 2);
    EXPECT_EQ(err_, "") << "an open pad is logged once";
    EXPECT_EQ(poll(pads, 1), 1) << "the capacity bounds the list";
    EXPECT_EQ(poll(nullptr, 8), 0);

    const int id = pads[0].id;
    EXPECT_TRUE(launcher_input_gamepad_at_rest(id));
    SDL_JoystickSetVirtualAxis(first, SDL_CONTROLLER_AXIS_LEFTX, 8000);
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_B, 1);
    // Values set on a virtual pad reach its state only with the next update, so every change here
    // is followed by one.
    SDL_JoystickUpdate();
    EXPECT_FALSE(launcher_input_gamepad_at_rest(id));
    // The bit number is SDL's button number; B is button 1, so the mask is 2.
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1u << 1);
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_B, 0);
    SDL_JoystickUpdate();
    EXPECT_FALSE(launcher_input_gamepad_at_rest(id)) << "the stick at 8000 is not at rest";
    // The stick counts as at rest only below 8000, so one less is enough.
    SDL_JoystickSetVirtualAxis(first, SDL_CONTROLLER_AXIS_LEFTX, 7999);
    SDL_JoystickUpdate();
    EXPECT_TRUE(launcher_input_gamepad_at_rest(id));

    // The test gives up its own handle first and takes it off the list, or TearDown would close it
    // a second time. Pad One was attached first and so has device index 0.
    SDL_JoystickClose(first);
    held_.erase(held_.begin());
    SDL_JoystickDetachVirtual(0);
    ASSERT_EQ(poll(pads, 8), 1);
    EXPECT_STREQ(pads[0].name, "Pad Two");
    // The poll has closed the pad, so its old id matches nothing: it reads as at rest with no
    // buttons down, and the caller gets no error.
    EXPECT_TRUE(launcher_input_gamepad_at_rest(id)) << "a pad that is gone is closed";
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
}

TEST(LauncherPadIds, SdlsFirstPadIsTheLaunchersPadOneAndZeroIsNoPad)
{
    const struct {
        int sdl, launcher;
    } cases[] = {{0, 1}, {1, 2}, {41, 42}};
    // The ids differ by one because SDL counts from 0 while the launcher keeps 0 for no pad. Each
    // pair is checked in both directions.
    for (const auto &c : cases) {
        EXPECT_EQ(launcher_pad_id_from_sdl(c.sdl), c.launcher);
        EXPECT_EQ(launcher_pad_id_to_sdl(c.launcher), c.sdl);
    }
    EXPECT_EQ(launcher_pad_id_from_sdl(-1), 0) << "no joystick is no pad";
    EXPECT_EQ(launcher_pad_id_to_sdl(0), -1) << "no pad is no joystick";
    // Every launcher id below 1 means no pad, so -3 gives -1 and not -4.
    EXPECT_EQ(launcher_pad_id_to_sdl(-3), -1);
}

} // namespace
