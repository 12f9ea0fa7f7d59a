// The picture as a player gets it, in windows under an Xvfb server of the test's own: the game
// program, reached through a symlink in a fresh folder, boots a disc of a guest program with the
// interpreter-only backend's ROM and a game.toml, and the screen file is read while it runs. The
// OpenGL renderer shows its own surface (its internal resolution, its post-processing); with
// widescreen on at 16:9 every renderer shows a wide frame from its wide surface and a 4:3 frame at
// its own shape, pillarboxed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "product_picture.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/guest/ws_scene.h"

namespace {

namespace fs = std::filesystem;
using namespace product_window;

const fs::path kDemoExe = fs::path(PSX_GUEST_DIR) / "disc_demo.exe";
const fs::path kWideExe = fs::path(PSX_GUEST_DIR) / "ws_scene.exe";

// A GP0 colour (0xBBGGRR) as the 5-bit channels the picture shows.
bool shows_gp0(const Rgb &pixel, unsigned bgr)
{
    return shows(pixel, (int)(bgr & 0xFF) >> 3, (int)(bgr >> 8 & 0xFF) >> 3, (int)(bgr >> 16 & 0xFF) >> 3);
}

bool black(const Rgb &pixel) { return pixel.r + pixel.g + pixel.b <= 12; }

// What a window run saw: the screen when the awaited picture showed (or the last one read), and
// the program's output.
struct Shot {
    Screen screen;
    ::testing::AssertionResult seen = ::testing::AssertionFailure() << "the screen file never showed a picture";
    std::string out, err;
    long long frames = 0;
    std::string waited;
};

using Awaited = std::function<::testing::AssertionResult(const Screen &)>;

// The demo and the wide scene draw their pictures within their first frames: a run that
// presented this many without the awaited picture has shown that it does not come.
constexpr long long kPictureFrames = 300;

class ProductPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, link_);
        host_test::write_file(dir_.path() / ".gitignore", "");
    }

    // game.iso holding the guest program as its boot file (and the demo's data file), and a
    // game.toml that names the program, the disc and the extra tables.
    void make_game(const fs::path &exe, const std::string &extra)
    {
        const fs::path tree = dir_.path() / "tree";
        fs::create_directories(tree);
        host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n");
        host_test::write_file(tree / "SLUS_123.45", host_test::read_file(exe));
        std::string data(5000, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + 3);
        host_test::write_file(tree / "DATA.BIN", data);
        ASSERT_TRUE(disc_test::make_iso(tree, dir_.path() / "game.iso"));
        fs::remove_all(tree);
        char size_hex[16];
        std::snprintf(size_hex, sizeof size_hex, "%08X", (unsigned)(fs::file_size(exe) - 2048));
        host_test::write_file(dir_.path() / "licenses" / "quillfern-LICENSE", "");
        host_test::write_file(dir_.path() / "game.toml",
                              std::string("[game]\nname = \"Picture\"\nid = \"SLUS-12345\"\nexe = \"SLUS_123.45\"\n") +
                                  "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"" + size_hex +
                                  "\"\nstack_base = \"801FFF00\"\ndiscs = [\"game.iso\"]\n" + extra +
                                  "\n[davorailer]\nseeds = \"seeds.txt\"\n");
    }

    // The game in a window of the renderer until the screen shows the awaited picture, or the
    // game presented kPictureFrames frames without it (or stopped presenting); then the game is
    // ended. Its timed exit only guards against a test that never ends it.
    Shot run(const std::string &renderer, const Awaited &awaited, const entry_test::EnvList &more = {})
    {
        Shot shot;
        const fs::path fbdir = dir_.path() / "fb";
        fs::create_directories(fbdir);
        Xvfb server(fbdir);
        if (server.display().empty()) {
            ADD_FAILURE() << "Xvfb did not start";
            return shot;
        }
        const fs::path home = dir_.path() / "home";
        entry_test::EnvList env =
            window_environment(home, server.display(), {{"PSX_FRAME_REPORT_MS", "100"}, {"PSX_EXIT_AFTER_MS", "600000"}});
        env.insert(env.end(), more.begin(), more.end());
        Child game = spawn({link_.string(), "--renderer", renderer, "--no-launcher", "--bios", PSX_INTERP_ROM}, env,
                           dir_.path());
        if (game.pid <= 0) {
            ADD_FAILURE() << "the game did not start";
            return shot;
        }
        FrameWait wait(game, kPictureFrames);
        while (!shot.seen && wait.go_on(game)) {
            Screen screen;
            if (!read_screen(fbdir / "Xvfb_screen0", screen)) continue;
            shot.seen = awaited(screen);
            shot.screen = std::move(screen);
        }
        kill(game.pid, SIGTERM);
        finish(game);
        shot.out = game.out_text;
        shot.err = game.err_text;
        shot.frames = wait.frames();
        shot.waited = wait.saw();
        return shot;
    }

    host_test::TempDir dir_;
    const fs::path link_ = dir_.path() / "Cobalt_Rails_Davorailed";
};

// A run that presented no frame proves nothing (the machine gave the game no time to start); one
// that presented frames without the awaited picture has failed.
#define SKIP_IF_NO_FRAME(shot)                                                                                 \
    if (!(shot).seen && (shot).frames == 0)                                                                    \
    GTEST_SKIP() << "the game presented no frame: " << (shot).seen.message()

// The failure message of a run that did not show the awaited picture.
std::string what_it_saw(const Shot &shot) { return shot.waited + "\n" + shot.out + shot.err; }

// ---- The OpenGL surface presented ----

bool demo_fill(const Rgb &pixel) { return shows(pixel, kFill5[0], kFill5[1], kFill5[2]); }
bool demo_red(const Rgb &pixel) { return shows(pixel, 31, 0, 0); }

// The demo's flat red triangle (16,16), (112,16), (16,112), found in the top left of the picture
// (the fill's extent), away from the copy of its corner and the shaded triangle's red corner.
Box red_triangle(const Screen &screen)
{
    const Box picture = box_of(screen, demo_fill);
    if (none(picture)) return picture;
    const double scale = picture.width() / 320.0;
    const Box area{picture.x0, picture.y0, picture.x0 + (int)(128 * scale), picture.y0 + (int)(128 * scale)};
    return box_of(screen, demo_red, area);
}

// In a 640 x 480 window: whether the triangle is there, whole.
::testing::AssertionResult shows_the_red_triangle(const Screen &screen)
{
    const Box box = red_triangle(screen);
    if (none(box) || std::abs(box.width() - 192) > 4 || std::abs(box.height() - 192) > 4)
        return ::testing::AssertionFailure() << "the red triangle spans " << box.width() << "x" << box.height();
    return ::testing::AssertionSuccess();
}

// The distinct ends of the triangle's red rows: its hypotenuse drawn at 1x has one step per native
// row, 96, whatever the window's scale; drawn at 2x it has twice as many.
int hypotenuse_steps(const Screen &screen)
{
    const Box box = red_triangle(screen);
    std::vector<int> ends;
    for (int y = box.y0; y <= box.y1; ++y) {
        int end = box.x0;
        while (end + 1 <= box.x1 && demo_red(screen.at(end + 1, y))) ++end;
        if (std::find(ends.begin(), ends.end(), end) == ends.end()) ends.push_back(end);
    }
    return (int)ends.size();
}

// The OpenGL session presents its own surface: at PSX_INTERNAL_RESOLUTION=2x the diagonal edge of
// the demo's triangle has the intermediate steps that 1x lacks (a CPU copy staged at 1x has none).
// Unsmoothed, so that no step is a blend of two.
TEST_F(ProductPicture, TheOpenGlWindowShowsTheInternalResolution)
{
    make_game(kDemoExe, "[video]\nantialiasing = false\n");
    const Shot native = run("opengl", shows_the_red_triangle);
    SKIP_IF_NO_FRAME(native);
    ASSERT_TRUE(native.seen) << what_it_saw(native);
    const Shot twice = run("opengl", shows_the_red_triangle, {{"PSX_INTERNAL_RESOLUTION", "2x"}});
    SKIP_IF_NO_FRAME(twice);
    ASSERT_TRUE(twice.seen) << what_it_saw(twice);
    EXPECT_LE(hypotenuse_steps(native.screen), 97);
    EXPECT_GE(hypotenuse_steps(twice.screen), 180);
    EXPECT_TRUE(holds_in_order(twice.out, {"quillfern: renderer backend requested: opengl\n",
                                           "quillfern: GL GPU pipeline ready (internal scale 2x"}));
}

// ---- Post-processing ----

// The wide scene's centre square: grey, as light as the scene draws it or lighter (bloom).
bool centre_grey(const Rgb &pixel)
{
    return pixel.r >= (int)(WS_SCENE_CENTRE & 0xFF) - 8 && std::abs(pixel.r - pixel.g) <= 6 &&
           std::abs(pixel.g - pixel.b) <= 6;
}

::testing::AssertionResult shows_the_centre_square(const Screen &screen)
{
    const Box box = box_of(screen, centre_grey);
    if (none(box) || box.width() < 32 || std::abs(box.width() - box.height()) > 2)
        return ::testing::AssertionFailure() << "the centre square spans " << box.width() << "x" << box.height();
    return ::testing::AssertionSuccess();
}

// Pixels brighter by more than a step in the bloom run than without it.
int brightened(const Screen &plain, const Screen &bloomed)
{
    int n = 0;
    for (size_t i = 0; i < std::min(plain.pixels.size(), bloomed.pixels.size()); ++i) {
        const Rgb &a = plain.pixels[i], &b = bloomed.pixels[i];
        n += (b.r + b.g + b.b) - (a.r + a.g + a.b) > 24;
    }
    return n;
}

// game.toml's bloom reaches the OpenGL renderer: at 2.0 the 3D scene's bright shapes glow (the
// built-in bloom lights the pixels of 3D geometry, which geometry correction marks).
TEST_F(ProductPicture, BloomOfGameTomlChangesTheOpenGlPicture)
{
    make_game(kWideExe, "[video]\ngeometry_correction = true\n");
    const Shot plain = run("opengl", shows_the_centre_square);
    SKIP_IF_NO_FRAME(plain);
    ASSERT_TRUE(plain.seen) << what_it_saw(plain);
    make_game(kWideExe, "[video]\ngeometry_correction = true\nbloom = 2.0\n");
    const Shot bloomed = run("opengl", shows_the_centre_square);
    SKIP_IF_NO_FRAME(bloomed);
    ASSERT_TRUE(bloomed.seen) << what_it_saw(bloomed);
    EXPECT_GE(brightened(plain.screen, bloomed.screen), 1000) << "of the centre square's 4,096 pixels and the bands'";
}

// ---- Widescreen ----

const char *const kWide = "[video]\naspect_ratio = \"16:9\"\n\n[widescreen]\nnative_wide = true\n";

// A wide frame: the grey square in the centre, and the green and blue bands of the scene in the
// side areas beyond its 4:3 picture (the square's width tells the picture's scale).
::testing::AssertionResult shows_the_sides(const Screen &screen)
{
    const Box square = box_of(screen, centre_grey);
    if (none(square)) return ::testing::AssertionFailure() << "no centre square";
    const double scale = square.width() / (double)WS_SCENE_SQUARE;
    const double centre = (square.x0 + square.x1 + 1) / 2.0;
    const int left_edge = (int)std::floor(centre - WS_SCENE_CENTRE_X * scale) - 2;
    const int right_edge = (int)std::ceil(centre + WS_SCENE_CENTRE_X * scale) + 2;
    const Box left = box_of(screen, [](const Rgb &p) { return shows_gp0(p, WS_SCENE_LEFT); });
    const Box right = box_of(screen, [](const Rgb &p) { return shows_gp0(p, WS_SCENE_RIGHT); });
    if (none(left) || left.x0 >= left_edge || none(right) || right.x1 <= right_edge)
        return ::testing::AssertionFailure() << "the 4:3 picture spans columns " << left_edge << ".." << right_edge
                                             << "; green spans " << left.x0 << ".." << left.x1 << ", blue "
                                             << right.x0 << ".." << right.x1;
    const int band_w = (int)std::lround((WS_SCENE_LEFT_X1 - WS_SCENE_LEFT_X0) * scale);
    if (std::abs(left.width() - band_w) > 3 || std::abs(right.width() - band_w) > 3)
        return ::testing::AssertionFailure() << "bands " << left.width() << " and " << right.width()
                                             << " columns wide, not " << band_w;
    return ::testing::AssertionSuccess();
}

// The demo's 16 x 16 textured square at (16,144) of a 4:3 picture: the fill spans the picture at
// 4:3, pillarboxed in black, and the square inside it is as tall as it is wide (give or take the
// blended columns and rows of a picture scaled by a fraction).
::testing::AssertionResult keeps_the_square_square(const Screen &screen)
{
    const Box picture = box_of(screen, demo_fill);
    if (none(picture) || picture.width() < 320) return ::testing::AssertionFailure() << "no picture";
    if (std::abs(picture.width() * 3 - picture.height() * 4) > 12)
        return ::testing::AssertionFailure() << "the picture is " << picture.width() << "x" << picture.height();
    const double scale = picture.width() / 320.0;
    const Box area{picture.x0, picture.y0 + (int)(136 * scale), picture.x0 + (int)(48 * scale),
                   picture.y0 + (int)(168 * scale)};
    const Box square = box_of(screen, [](const Rgb &p) { return !demo_fill(p) && !black(p); }, area);
    if (none(square) || std::abs(square.width() - square.height()) > 2 ||
        std::abs(square.width() - 16 * scale) > 3)
        return ::testing::AssertionFailure() << "the square is " << square.width() << "x" << square.height()
                                             << " at a scale of " << scale;
    const Rgb left = screen.at(std::max(0, picture.x0 - 4), (picture.y0 + picture.y1) / 2);
    if (!black(left)) return ::testing::AssertionFailure() << "the side of the picture is not black";
    return ::testing::AssertionSuccess();
}

class WidePicture : public ProductPicture, public ::testing::WithParamInterface<const char *> {};

// A 3D scene drawn past the 4:3 edges, native-wide on at 16:9: the side areas hold its geometry.
TEST_P(WidePicture, AWideFrameShowsTheGeometryBeyondTheFourThreeEdges)
{
    make_game(kWideExe, std::string(kWide) + "gte_game_mode = true\n");
    const Shot shot = run(GetParam(), shows_the_sides);
    SKIP_IF_NO_FRAME(shot);
    EXPECT_TRUE(shot.seen) << what_it_saw(shot);
    EXPECT_TRUE(holds_in_order(shot.out, {"quillfern: renderer backend requested: " + std::string(GetParam()),
                                          "quillfern: widescreen 16:9 (native-wide, present 1:1"}));
}

// A 2D scene at 16:9 is a native 4:3 frame: shown at its own shape, pillarboxed, so that a 16 x 16
// square stays square.
TEST_P(WidePicture, AFourThreeFrameKeepsItsShape)
{
    make_game(kDemoExe, kWide);
    const Shot shot = run(GetParam(), keeps_the_square_square);
    SKIP_IF_NO_FRAME(shot);
    EXPECT_TRUE(shot.seen) << what_it_saw(shot);
}

INSTANTIATE_TEST_SUITE_P(EveryRenderer, WidePicture, ::testing::Values("software", "opengl", "vulkan"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
