// Texture packs in the product, used as a modder uses them: the game program, reached through a
// link in a fresh folder with the bundled mods beside it (as tools/run.sh places them beside its
// link), boots the disc demo with the texture-pack mod switched on in mods/state.toml. In an
// OpenGL window on an Xvfb server of the test's own, a pack of one colour in either layout shows
// that colour where the demo draws its texture; without a pack the texture's own texels show
// there. A run names what it cannot use. And the modding guide (docs/modding.md), followed word for
// word, dumps the demo's texture and then shows its replacement.
//
// The demo (tests/guest/disc_demo.c) uploads a 4-bit texture of 16 x 16 texels (4 x 16 VRAM words
// at 640,0) and its palette of 16 entries (at 640,256) every frame, and draws it as the 16 x 16
// rectangle at (16,144) of its 320 x 240 picture, which the window shows at twice its size.
#include <signal.h>
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "product_window.h"
#include "x11_keys.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/texpacks/texture_image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace product_window;

const fs::path kDemoExe = fs::path(PSX_GUEST_DIR) / "disc_demo.exe";
const std::string kProgram = "Cobalt_Rails_Davorailed";
// The default pack folder's name for a game without a game.toml (and so without a game ID).
const std::string kDefaultPackWord = "game";
const std::string kPackage = "psx.enhancement.hd-textures";
constexpr int kTextureX = 16, kTextureY = 144, kTextureSide = 16;
// A window run that presented this many frames without the awaited picture has shown that it does
// not come (the demo uploads and draws its texture every frame, and a pack's images are preloaded
// before the first).
constexpr long long kPictureFrames = 300;
constexpr auto kWindowPatience = std::chrono::seconds(40);
constexpr auto kHeadlessPatience = std::chrono::seconds(60);

// ---- The demo's texture, worked out from the demo's source ----

void append_le(std::string &bytes, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// Texel (u, v) is palette index (u + v) & 15, eight texels to a 32-bit word, low nibble first.
std::string texture_words()
{
    std::string bytes;
    for (unsigned v = 0; v < 16; ++v)
        for (unsigned half = 0; half < 2; ++half) {
            std::uint32_t word = 0;
            for (unsigned n = 0; n < 8; ++n) word |= ((8 * half + n + v) & 15u) << (4 * n);
            append_le(bytes, word, 4);
        }
    return bytes;
}

std::uint16_t palette_entry(unsigned i) { return static_cast<std::uint16_t>(i << 10 | (15 - i) << 5 | (i + 1)); }

std::string palette_words()
{
    std::string bytes;
    for (unsigned i = 0; i < 16; ++i) append_le(bytes, palette_entry(i), 2);
    return bytes;
}

// The DuckStation-style name of a replacement of the whole texture: XXH3 of its words and of its
// palette, the 4 x 16 words uploaded, the 16 x 16 texels replaced, palette entries 0 to 15.
std::string duck_name()
{
    const std::string texture = texture_words(), palette = palette_words();
    char name[128];
    std::snprintf(name, sizeof name, "texupload-P4-%016llX-%016llX-4x16-0-0-16x16-P0-15.png",
                  static_cast<unsigned long long>(XXH3_64bits(texture.data(), texture.size())),
                  static_cast<unsigned long long>(XXH3_64bits(palette.data(), palette.size())));
    return name;
}

std::uint32_t crc32_of(const std::string &bytes)
{
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The hash-keyed name: the CRC-32 of the texture's words and of its palette.
std::string hash_name()
{
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08X.png", crc32_of(texture_words()), crc32_of(palette_words()));
    return name;
}

// A replacement four times the texture's size, all of one colour no scene pixel has.
const int kMagenta5[3] = {31, 0, 31};
std::string magenta_image()
{
    texpacks_test::Pixels pixels(64 * 64 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255;
        pixels[i + 1] = 0;
        pixels[i + 2] = 255;
        pixels[i + 3] = 255;
    }
    return texpacks_test::png(64, 64, pixels);
}

// ---- What the window shows ----

// The scene at twice its size; false unless the demo's fill colour spans its 640 x 480 pixels.
bool scene_box(const Screen &screen, Box &box)
{
    box = fill_box(screen);
    return std::abs(box.width() - 640) <= 2 && std::abs(box.height() - 480) <= 2;
}

Rgb scene_pixel(const Screen &screen, const Box &box, int x, int y)
{
    return screen.at(box.x0 + 2 * x + 1, box.y0 + 2 * y + 1);
}

// The window smooths the picture it scales up: a scene pixel's colour reaches into the screen
// pixels of its neighbours. So the checks look inside the texture's rectangle, a scene pixel clear
// of its edges, and beside it two scene pixels away.

// The colour over the texture's rectangle, and the fill beside it.
bool shows_colour_at_the_texture(const Screen &screen, const int (&colour)[3])
{
    Box box;
    if (!scene_box(screen, box)) return false;
    for (int y = kTextureY + 1; y < kTextureY + kTextureSide - 1; ++y)
        for (int x = kTextureX + 1; x < kTextureX + kTextureSide - 1; ++x)
            if (!shows(scene_pixel(screen, box, x, y), colour[0], colour[1], colour[2])) return false;
    const int y = kTextureY + kTextureSide / 2;
    return shows(scene_pixel(screen, box, kTextureX - 2, y), kFill5[0], kFill5[1], kFill5[2]) &&
           shows(scene_pixel(screen, box, kTextureX + kTextureSide + 1, y), kFill5[0], kFill5[1], kFill5[2]);
}

// The texture's own texels: texel (u, v) in palette entry (u + v) & 15. Smoothed, a pixel lies
// between its entry and the next ones, which differ by 8 in each 8-bit channel; the texels checked
// are those whose neighbours' entries do not wrap from 15 to 0.
bool shows_native_texels(const Screen &screen)
{
    Box box;
    if (!scene_box(screen, box)) return false;
    const auto channel = [](unsigned entry, int shift) { return (palette_entry(entry) >> shift & 31) * 255 / 31; };
    for (int v = 1; v < kTextureSide - 1; ++v)
        for (int u = 1; u < kTextureSide - 1; ++u) {
            const unsigned i = static_cast<unsigned>(u + v);
            if (i < 2 || i > 13) continue;
            const Rgb pixel = scene_pixel(screen, box, kTextureX + u, kTextureY + v);
            const int got[3] = {pixel.r, pixel.g, pixel.b};
            for (int c = 0; c < 3; ++c) {
                const int low = std::min(channel(i - 1, 5 * c), channel(i + 1, 5 * c));
                const int high = std::max(channel(i - 1, 5 * c), channel(i + 1, 5 * c));
                if (got[c] < low - 4 || got[c] > high + 4) return false;
            }
        }
    return true;
}

// ---- The modding guide ----

// The fenced block of the guide that follows the marker line.
std::string guide_block(const std::string &marker)
{
    const std::string guide = host_test::read_file(PSX_MODDING_GUIDE);
    const std::size_t at = guide.find("<!-- " + marker + " -->");
    if (at == std::string::npos) return {};
    const std::size_t open = guide.find("```toml\n", at);
    const std::size_t close = guide.find("```", open + 8);
    if (open == std::string::npos || close == std::string::npos) return {};
    return guide.substr(open + 8, close - open - 8);
}

std::string state_for(const fs::path &pack, bool dump)
{
    return "format_version = 2\n\n[[feature]]\npackage_id = \"" + kPackage +
           "\"\nid = \"hd-textures\"\nenabled = true\n[feature.values]\ndump = " + (dump ? "true" : "false") +
           "\n[feature.resources]\n\"pack\" = \"" + pack.string() + "\"\n";
}

class TexturePackProduct : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, dir_ / kProgram);
        const fs::path tree = dir_ / "demo_tree";
        fs::create_directories(tree);
        host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n");
        host_test::write_file(tree / "SLUS_123.45", host_test::read_file(kDemoExe));
        host_test::write_file(tree / "DATA.BIN", "data");
        ASSERT_TRUE(disc_test::make_iso(tree, dir_ / "demo.iso"));
        fs::remove_all(tree);
        fs::create_directories(mods_);
        fs::copy(PSX_BUNDLED_MODS_DIR, mods_ / "bundled", fs::copy_options::recursive);
    }

    // A headless run ends at its timed exit; a window run when the test ends it (its timed exit
    // only guards against a test that never does).
    entry_test::EnvList environment(const std::string &display) const
    {
        const fs::path home = dir_ / "home";
        return {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (home / ".local/share").string()},
                {"XDG_CACHE_HOME", (home / ".cache").string()},
                {"XDG_STATE_HOME", (home / ".local/state").string()},
                {"DISPLAY", display.empty() ? std::nullopt : std::optional<std::string>(display)},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"SDL_VIDEODRIVER", display.empty() ? "dummy" : "x11"},
                {"SDL_AUDIODRIVER", "dummy"},
                {"PSX_SCREEN", "raw"},
                {"PSX_FPS_TELEMETRY", "1"},
                {"PSX_FRAME_REPORT_MS", "100"},
                {"PSX_EXIT_AFTER_MS", display.empty() ? "12000" : "600000"}};
    }

    // Waits for the child within the patience, killing it past that; false when it had to be.
    static bool finish_within(Child &child, std::chrono::seconds patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline && drain(child, 100)) {
        }
        const bool ended = child.out < 0 && child.err < 0;
        if (!ended) kill(child.pid, SIGKILL);
        finish(child);
        return ended;
    }

    // The demo headless (its software renderer dumps too), to its timed exit.
    Child run_headless()
    {
        Child game = spawn({(dir_ / kProgram).string(), "--headless", "--no-launcher", "--bios", PSX_INTERP_ROM,
                            "--disc", "demo.iso"},
                           environment(""), dir_.path());
        EXPECT_TRUE(finish_within(game, kHeadlessPatience)) << game.out_text << game.err_text;
        return game;
    }

    // The demo in an OpenGL window, as the guide runs it; whether the screen file showed what the
    // check looks for before the game presented kPictureFrames frames (or stopped presenting);
    // `saw` tells what the wait saw. Once it has, the run is cut short, unless it must go on to its
    // own end: then, as when it never showed, the player closes the window.
    bool window_shows(const std::function<bool(const Screen &)> &check, Child &game, bool to_the_end, std::string &saw)
    {
        const fs::path fbdir = dir_ / "fb";
        fs::create_directories(fbdir);
        Xvfb server(fbdir);
        if (server.display().empty()) {
            ADD_FAILURE() << "Xvfb did not start";
            return false;
        }
        game = spawn({"./" + kProgram, "--renderer", "opengl", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc",
                      "demo.iso"},
                     environment(server.display()), dir_.path());
        bool seen = false;
        FrameWait wait(game, kPictureFrames);
        while (!seen && wait.go_on(game)) {
            Screen screen;
            seen = read_screen(fbdir / "Xvfb_screen0", screen) && check(screen);
        }
        saw = wait.saw();
        if (seen && !to_the_end) kill(game.pid, SIGTERM);
        else EXPECT_TRUE(host_test::x11_close_window(server.display(), "Cobalt Rails Davorailed"));
        EXPECT_TRUE(finish_within(game, kWindowPatience)) << game.out_text << game.err_text;
        if (!seen) {
            EXPECT_EQ(game.status, 0) << game.out_text << game.err_text;
        }
        // The BIOS boot-phase line is printed when the disc's program is entered, once.
        EXPECT_TRUE(holds_in_order(game.out_text, {"quillfern: renderer backend requested: opengl",
                                                   "quillfern runtime: executing from PC=0xBFC00000\n",
                                                   "quillfern: bios phase: end=game_entry "}))
            << game.out_text;
        return seen;
    }

    void expect_window_shows(const std::function<bool(const Screen &)> &check, const char *what, Child &game,
                             bool to_the_end = false)
    {
        std::string saw;
        const bool seen = window_shows(check, game, to_the_end, saw);
        // A run that presented no frame (a machine that gave it no time) proves nothing.
        if (!seen && frames_presented(game) == 0) GTEST_SKIP() << "the game presented no frame while waiting for " << what;
        EXPECT_TRUE(seen) << what << ": " << saw << "\n" << game.out_text << game.err_text;
    }

    void write_state(const std::string &text) const { host_test::write_file(mods_ / "state.toml", text); }

    host_test::TempDir dir_;
    const fs::path mods_ = dir_ / "mods";
};

TEST(TexturePackNames, TheDemosTextureHasTheseNames)
{
    // Which bytes the names hash: the texture's first two rows of words and the first palette
    // entries, by hand from the demo's source. The CRC-32 name was worked out apart from the
    // program (Python's zlib over the same bytes); the XXH3 one is the library's.
    EXPECT_EQ(texture_words().size(), 128u);
    EXPECT_EQ(texture_words().substr(0, 8), std::string("\x10\x32\x54\x76\x98\xBA\xDC\xFE", 8));
    EXPECT_EQ(texture_words().substr(8, 8), std::string("\x21\x43\x65\x87\xA9\xCB\xED\x0F", 8));
    EXPECT_EQ(palette_words().substr(0, 4), std::string("\xE1\x01\xC2\x05", 4));
    EXPECT_TRUE(std::regex_match(duck_name(), std::regex("texupload-P4-[0-9A-F]{16}-[0-9A-F]{16}-4x16-0-0-16x16-P0-15\\.png")));
    EXPECT_EQ(hash_name(), "B59B8B45-556ED09C.png");
}

// Without a pack the texture's own texels show; a pack of one colour, in either layout, shows that
// colour on every texel of the texture's rectangle and nowhere beside it.
TEST_F(TexturePackProduct, APackOfOneColourShowsWhereTheTextureIsDrawn)
{
    Child game;
    expect_window_shows(shows_native_texels, "the native texels without a pack", game);
    if (IsSkipped()) return;

    struct Case {
        const char *layout;
        fs::path image;
    };
    const fs::path duck = dir_ / "duck-pack";
    const fs::path hash = dir_ / "hash-pack";
    for (const Case &c : {Case{"DuckStation-style", duck / "replacements" / duck_name()}, Case{"hash-keyed", hash / hash_name()}}) {
        SCOPED_TRACE(c.layout);
        const fs::path pack = c.image.parent_path().filename() == "replacements" ? duck : hash;
        host_test::write_file(c.image, magenta_image());
        write_state(state_for(pack, false));
        expect_window_shows([](const Screen &screen) { return shows_colour_at_the_texture(screen, kMagenta5); },
                            c.layout, game);
        if (IsSkipped()) return;
        EXPECT_TRUE(holds_in_order(game.out_text, {"quillfern: texture pack: preloaded 1/1 images",
                                                   "quillfern: texture pack '" + pack.string() + "': 1 replacements"}));
    }
}

// A pack whose "dumps" is a file and whose images are broken: one line says why dumping cannot
// start, and each image is named with its reason. A pack folder that is not there is named too.
TEST_F(TexturePackProduct, ARunNamesWhatItCannotUse)
{
    const fs::path pack = dir_ / "pack";
    const fs::path images = pack / "replacements";
    const std::string truncated = "texupload-C16-00000000000000A1-64x32-0-0-64x32.png";
    const std::string huge = "texupload-C16-00000000000000A2-64x32-0-0-64x32.png";
    const std::string oversized = "texupload-C16-00000000000000A3-64x32-0-0-64x32.png";
    host_test::write_file(images / truncated,
                          texpacks_test::png_with_short_data(64, 32, texpacks_test::pattern(64, 32, 1)));
    host_test::write_file(images / huge, texpacks_test::png_header_only(20000, 20000));
    host_test::write_file(images / oversized, texpacks_test::png_header_only(4096, 4097)); // 16 KiB over 64 MiB
    host_test::write_file(pack / "dumps", "a file where the dump folder belongs");
    write_state(state_for(pack, true));
    const Child game = run_headless();
    EXPECT_EQ(game.status, 0) << game.out_text << game.err_text;
    const std::string cannot = "quillfern: texture pack: cannot load ";
    for (const std::string &line :
         {std::string("quillfern: texture pack: cannot create texture dump directory: Not a directory\n"),
          cannot + truncated + ": malformed PNG/JPEG texture image payload\n",
          cannot + huge + ": texture image dimensions exceed 8192 pixels per side\n",
          cannot + oversized + ": texture image exceeds decoded RGBA budget (maximum 64 MiB)\n"})
        EXPECT_NE(game.err_text.find(line), std::string::npos) << line << game.err_text;
    EXPECT_EQ(game.err_text.find("cannot create texture dump directory"),
              game.err_text.rfind("cannot create texture dump directory"))
        << "one line: " << game.err_text;

    const fs::path missing = dir_ / "no-such-pack";
    write_state(state_for(missing, false));
    const Child without = run_headless();
    EXPECT_NE(without.err_text.find("quillfern: HD textures: texture pack root does not exist: " + missing.string() + "\n"),
              std::string::npos)
        << without.err_text;
}

// docs/modding.md, word for word: its first state.toml dumps the demo's texture into the default
// pack folder under the name the texture's replacement needs; painted and put in "replacements",
// with the guide's second state.toml, it shows where the texture was.
TEST_F(TexturePackProduct, TheModdingGuideDumpsTheDemosTextureAndThenShowsItsReplacement)
{
    const std::string dumping = guide_block("state.toml: dumping");
    const std::string replacing = guide_block("state.toml: replacing");
    ASSERT_NE(dumping, "");
    ASSERT_NE(replacing, "");
    const fs::path pack = mods_ / "texture-packs" / kDefaultPackWord;

    write_state(dumping);
    Child game;
    // Dumps are written as the run goes on and when it ends: this run is not cut short.
    expect_window_shows(shows_native_texels, "the native texels while dumping", game, true);
    if (IsSkipped()) return;
    // While dumping, the key a hash-keyed pack would name the texture by is told too.
    EXPECT_NE(game.out_text.find("quillfern: texture pack: upload key " + hash_name().substr(0, 8) +
                                 " (4x16 words at 640,0)\n"),
              std::string::npos)
        << game.out_text;
    std::vector<fs::path> dumped;
    for (const fs::directory_entry &entry : fs::directory_iterator(pack / "dumps")) dumped.push_back(entry.path());
    ASSERT_EQ(dumped.size(), 1u) << "the demo draws one texture";
    EXPECT_EQ(dumped[0].filename(), duck_name());
    // The dump is the texture: each texel its palette entry's colour, 5 bits widened as
    // (c x 255 + 15) / 31, opaque.
    const std::string file = host_test::read_file(dumped[0]);
    int w = 0, h = 0, channels = 0;
    stbi_uc *pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(file.data()), static_cast<int>(file.size()),
                                            &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    const auto widened = [](int c5) { return (c5 * 255 + 15) / 31; };
    int wrong = 0;
    for (int v = 0; v < h && v < 16; ++v)
        for (int u = 0; u < w && u < 16; ++u) {
            const std::uint16_t c = palette_entry(static_cast<unsigned>(u + v) & 15);
            const stbi_uc *texel = pixels + std::size_t(v * w + u) * 4;
            const bool right = texel[0] == widened(c & 31) && texel[1] == widened(c >> 5 & 31) &&
                               texel[2] == widened(c >> 10 & 31) && texel[3] == 255;
            if (!right && ++wrong <= 4) ADD_FAILURE() << "texel " << u << "," << v;
        }
    stbi_image_free(pixels);

    host_test::write_file(pack / "replacements" / dumped[0].filename(), magenta_image());
    write_state(replacing);
    expect_window_shows([](const Screen &screen) { return shows_colour_at_the_texture(screen, kMagenta5); },
                        "the replacement", game);
}

} // namespace
