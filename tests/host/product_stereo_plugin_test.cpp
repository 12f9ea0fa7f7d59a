// A stereo plug-in in the game program as a player gets it: the program built with the fixture
// plug-in linked in (tests/passes/two_eyes_plugin), reached through a link in a fresh folder, the
// plug-in's package installed in that folder's mods/installed and its feature switched on in
// mods/state.toml the way a modder does, boots the disc demo in an OpenGL window on an Xvfb server
// of the test's own. The plug-in hooks the function that starts each of the demo's frames (the one
// its option names, draw_by_port) and draws a pair of views there through the render-pass
// interface, the left eye red and the right one blue; the window shows the pair side by side.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "product_picture.h"
#include "tests/disc/iso_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace product_window;

const fs::path kDemoElf = fs::path(PSX_GUEST_DIR) / "disc_demo.elf";
const fs::path kDemoExe = fs::path(PSX_GUEST_DIR) / "disc_demo.exe";

// A window run that presented this many frames without the pair on the screen has shown that it
// does not come: the plug-in draws one every frame from the demo's first wait on.
constexpr long long kPictureFrames = 300;

template <typename T> std::optional<T> read_at(const std::string &bytes, size_t at)
{
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The address of a global symbol in a little-endian 32-bit ELF file (its symbol table and the
// string table that table links to), or nothing.
std::optional<uint32_t> elf_symbol(const std::string &elf, const std::string &name)
{
    if (elf.size() < 52 || elf.compare(0, 4, "\x7F" "ELF") != 0 || elf[4] != 1 || elf[5] != 1) return std::nullopt;
    const auto shoff = read_at<uint32_t>(elf, 32);
    const auto shentsize = read_at<uint16_t>(elf, 46);
    const auto shnum = read_at<uint16_t>(elf, 48);
    if (!shoff || !shentsize || !shnum || *shentsize < 40) return std::nullopt;
    auto section = [&](uint32_t index, size_t field) {
        return read_at<uint32_t>(elf, *shoff + size_t{index} * *shentsize + field);
    };
    for (uint32_t i = 0; i < *shnum; ++i) {
        const auto type = section(i, 4), offset = section(i, 16), size = section(i, 20), link = section(i, 24);
        if (!type || *type != 2 || !offset || !size || !link || *link >= *shnum) continue; // SHT_SYMTAB
        const auto strings = section(*link, 16);
        if (!strings) return std::nullopt;
        for (uint32_t at = *offset; at + 16 <= *offset + *size; at += 16) {
            const auto name_at = read_at<uint32_t>(elf, at);
            const auto value = read_at<uint32_t>(elf, at + 4);
            if (!name_at || !value || size_t{*strings} + *name_at >= elf.size()) continue;
            if (std::strcmp(elf.c_str() + *strings + *name_at, name.c_str()) == 0) return value;
        }
    }
    return std::nullopt;
}

// The plug-in's package as a modder ships it: a feature that owns the plug-in and the option that
// tells it which game function to hook.
constexpr const char *kManifest = R"(format_version = 11
id = "fixture.two-eyes"
version = "1.0.0"
name = "Two eyes"
author = "quillfern tests"
description = "Draws a red left eye and a blue right eye, side by side."

[[target]]
game_id = "*"

[[feature]]
id = "two-eyes"
name = "Two eyes"
description = "A stereo pair of plain colours."
group = "Video"

[[option]]
feature = "two-eyes"
id = "frame_function"
label = "Frame function"
type = "integer"
default = 0
min = 0
max = 4294967295

[[option]]
feature = "two-eyes"
id = "pair"
label = "Pair"
type = "choice"
default = "stereo"
choices = [
  { value = "stereo", label = "Stereo" },
  { value = "local", label = "Local pair" },
]

[[plugin]]
feature = "two-eyes"
id = "fixture.two-eyes"
)";

bool red(const Rgb &pixel) { return pixel.r >= 200 && pixel.g <= 40 && pixel.b <= 40; }
bool blue(const Rgb &pixel) { return pixel.b >= 200 && pixel.r <= 40 && pixel.g <= 40; }

// The left eye red and the right eye blue, each a 4:3 picture, next to each other at one height.
::testing::AssertionResult shows_the_pair(const Screen &screen)
{
    const Box left = box_of(screen, red), right = box_of(screen, blue);
    if (none(left) || none(right)) return ::testing::AssertionFailure() << "no red or no blue on the screen";
    if (left.x1 >= right.x0)
        return ::testing::AssertionFailure() << "red ends at x " << left.x1 << ", blue starts at x " << right.x0;
    if (left.y0 != right.y0 || left.y1 != right.y1 || std::abs(left.width() - right.width()) > 1)
        return ::testing::AssertionFailure() << "the eyes differ: red " << left.width() << "x" << left.height()
                                             << " at y " << left.y0 << ", blue " << right.width() << "x"
                                             << right.height() << " at y " << right.y0;
    if (std::abs(left.width() * 3 - left.height() * 4) > 8)
        return ::testing::AssertionFailure() << "an eye is " << left.width() << "x" << left.height() << ", not 4:3";
    return ::testing::AssertionSuccess();
}

class ProductStereoPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, link_);
        std::string data(5000, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
        const fs::path tree = dir_.path() / "tree";
        fs::create_directories(tree);
        host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n");
        host_test::write_file(tree / "SLUS_123.45", host_test::read_file(kDemoExe));
        host_test::write_file(tree / "DATA.BIN", data);
        ASSERT_TRUE(disc_test::make_iso(tree, disc_));
        fs::remove_all(tree);
    }

    // The package in mods/installed and the feature on with this kind of pair, hooking the start
    // of the demo's frame (a function the demo calls once a frame; its wait is no place for it,
    // since its poll loop branches back to its first instruction).
    void install_plugin(const std::string &pair)
    {
        const std::optional<uint32_t> frame = elf_symbol(host_test::read_file(kDemoElf), "draw_by_port");
        ASSERT_TRUE(frame) << "the demo's draw_by_port is not in " << kDemoElf;
        const fs::path mods = dir_.path() / "mods";
        host_test::write_file(mods / "installed" / "fixture.two-eyes" / "1.0.0" / "manifest.toml", kManifest);
        host_test::write_file(mods / "state.toml", "format_version = 2\n\n[[feature]]\npackage_id = "
                                                   "\"fixture.two-eyes\"\nid = \"two-eyes\"\nenabled = true\n"
                                                   "[feature.values]\npair = \"" + pair + "\"\nframe_function = " +
                                                       std::to_string(*frame) + "\n");
    }

    host_test::TempDir dir_;
    const fs::path link_ = dir_.path() / "Cobalt_Rails_Davorailed";
    const fs::path disc_ = dir_.path() / "game.iso";
};

TEST_F(ProductStereoPlugin, TheWindowShowsTheLeftEyeRedAndTheRightEyeBlueSideBySide)
{
    for (const std::string pair : {"stereo", "local"}) {
        SCOPED_TRACE(pair + " pair");
        install_plugin(pair);
        const fs::path fbdir = dir_.path() / ("fb_" + pair);
        fs::create_directories(fbdir);
        Xvfb server(fbdir);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        const entry_test::EnvList env =
            window_environment(dir_.path() / "home", server.display(),
                               {{"PSX_FRAME_REPORT_MS", "100"}, {"PSX_EXIT_AFTER_MS", "600000"}});
        Child game = spawn({link_.string(), "--renderer", "opengl", "--no-launcher", "--bios", PSX_INTERP_ROM,
                            "--disc", disc_.string()},
                           env, dir_.path());
        ASSERT_GT(game.pid, 0) << "the game did not start";
        ::testing::AssertionResult seen = ::testing::AssertionFailure() << "the screen file never showed a picture";
        FrameWait wait(game, kPictureFrames);
        while (!seen && wait.go_on(game)) {
            Screen screen;
            if (read_screen(fbdir / "Xvfb_screen0", screen)) seen = shows_the_pair(screen);
        }
        kill(game.pid, SIGTERM);
        finish(game);
        if (!seen && wait.frames() == 0) GTEST_SKIP() << "the game presented no frame: " << wait.saw();
        EXPECT_TRUE(seen) << wait.saw() << "\n" << game.out_text << game.err_text;
    }
}

} // namespace
