// The product end to end, headless: the game program, reached through a symlink in a fresh folder
// outside the source tree, boots a disc image holding the disc demo guest program (SYSTEM.CNF
// names it) with the interpreter-only backend's ROM, runs its 600 frames and shuts down. The same
// disc as .iso, as .bin/.cue and as .chd; a game.toml that names the disc; the launch checks that
// refuse a wrong disc, a wrong BIOS and a build without a BIOS backend.
//
// The demo's scene is worked out here from the rasteriser's rules (fill, edge walk, colour
// interpolation, CLUT lookup, copy), apart from the GPU code: its gpu_script twin must draw that
// picture, and the guest must print that picture's CRC-32 after reading it back through GPUREAD.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "disc/iso_reader.h"
#include "product_run.h"
#include "tests/debug/debug_client.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/support/sha256_hex.h"
#include "x11_keys.h"
#include "x11_resize.h"

namespace {

namespace fs = std::filesystem;
using namespace product_run;

// ---- The disc demo's scene (tests/guest/disc_demo.c), worked out pixel by pixel ----

constexpr int kScreenW = 320;
constexpr int kScreenH = 240;
using Picture = std::vector<uint16_t>;

uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

// A 24-bit command colour (0xBBGGRR) as 5-bit channels.
std::array<int, 3> channels(uint32_t bgr) { return {(int)(bgr & 0xFF) >> 3, (int)(bgr >> 8 & 0xFF) >> 3, (int)(bgr >> 16 & 0xFF) >> 3}; }

struct Vertex {
    int x, y;
    std::array<int, 3> colour;
};

// An edge's x on a row: a line with 32 fraction bits whose step is rounded away from zero, and
// the start biased 2048 units below the vertex.
int edge_x(const Vertex &a, const Vertex &b, int y)
{
    const int64_t dx = (int64_t)(b.x - a.x) * ((int64_t)1 << 32);
    int64_t step = dx / (b.y - a.y);
    if (dx % (b.y - a.y) != 0) step += b.x > a.x ? 1 : -1;
    return (int)(((int64_t)a.x * ((int64_t)1 << 32) + 0xFFFFF800LL + step * (y - a.y)) >> 32);
}

// An edge's colour on a row: each channel from the start by the truncated share of the way.
std::array<int, 3> edge_colour(const Vertex &a, const Vertex &b, int y)
{
    const float f = (float)(y - a.y) / (float)(b.y - a.y);
    std::array<int, 3> c{};
    for (int i = 0; i < 3; ++i) c[i] = a.colour[i] + (int)((float)(b.colour[i] - a.colour[i]) * f);
    return c;
}

// A triangle: rows from the top vertex down to (not with) the bottom one, each span from the left
// edge to (not with) the right one; shaded, each pixel's channels go across the span from the left
// colour by the truncated share of the way, else every pixel takes flat.
void draw_triangle(Picture &p, std::array<Vertex, 3> v, bool shaded, uint16_t flat)
{
    std::stable_sort(v.begin(), v.end(), [](const Vertex &a, const Vertex &b) { return a.y < b.y; });
    const Vertex &t = v[0], &m = v[1], &b = v[2];
    for (int y = t.y; y < b.y; ++y) {
        const Vertex &s0 = y < m.y ? t : m, &s1 = y < m.y ? m : b;
        const int long_x = edge_x(t, b, y), short_x = edge_x(s0, s1, y);
        const std::array<int, 3> long_c = edge_colour(t, b, y), short_c = edge_colour(s0, s1, y);
        const bool long_left = short_x >= long_x;
        const int left = long_left ? long_x : short_x, right = long_left ? short_x : long_x;
        const std::array<int, 3> &cl = long_left ? long_c : short_c, &cr = long_left ? short_c : long_c;
        for (int x = std::max(left, 0); x < std::min(right, kScreenW); ++x) {
            if (!shaded) {
                p[(size_t)(y * kScreenW + x)] = flat;
                continue;
            }
            const float share = (float)(x - left) / (float)(right - left);
            std::array<int, 3> c{};
            for (int i = 0; i < 3; ++i) c[i] = std::clamp(cl[i] + (int)((float)(cr[i] - cl[i]) * share), 0, 31);
            p[(size_t)(y * kScreenW + x)] = rgb15(c[0], c[1], c[2]);
        }
    }
}

uint16_t clut_entry(int i) { return (uint16_t)(i << 10 | (15 - i) << 5 | (i + 1)); }

Picture demo_scene()
{
    Picture p((size_t)kScreenW * kScreenH);
    const std::array<int, 3> fill = channels(0x402010);
    std::fill(p.begin(), p.end(), rgb15(fill[0], fill[1], fill[2]));
    draw_triangle(p, {{{16, 16, {}}, {112, 16, {}}, {16, 112, {}}}}, false, rgb15(31, 0, 0));
    draw_triangle(p, {{{160, 16, channels(0x000004)}, {191, 16, channels(0x0000FC)}, {160, 47, channels(0x00FC04)}}},
                  true, 0);
    // The 16x16 rectangle at (16,144): texel (u,v) of the 4-bit texture is CLUT index (u+v) & 15.
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) p[(size_t)((144 + v) * kScreenW + 16 + u)] = clut_entry((u + v) & 15);
    // The copy of the 64x32 block at (16,16) to (232,176).
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) p[(size_t)((176 + y) * kScreenW + 232 + x)] = p[(size_t)((16 + y) * kScreenW + 16 + x)];
    return p;
}

std::string crc32_hex(const std::string &bytes)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lX", crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size()));
    return hex;
}

// The picture's pixels row after row, little-endian.
std::string crc32_hex(const Picture &p)
{
    std::string bytes;
    for (uint16_t pixel : p) {
        bytes.push_back((char)(pixel & 0xFF));
        bytes.push_back((char)(pixel >> 8));
    }
    return crc32_hex(bytes);
}

// The scene at 2x in a 640x480 window: the fill spans it, the flat triangle is red where the
// scene puts it and the fill around it.
::testing::AssertionResult shows_the_scene(const Screen &screen)
{
    const Box box = fill_box(screen);
    if (std::abs(box.width() - 640) > 2 || std::abs(box.height() - 480) > 2)
        return ::testing::AssertionFailure() << "the fill colour spans " << box.width() << "x" << box.height();
    return shows_the_triangle(screen, box, 2.0f);
}

// The FPS readout that PSX_FPS_TELEMETRY turns on: the on-screen display's status box at the
// margin (8, 8) of the window, dark grey (0x202020) behind white glyphs, over the scene.
::testing::AssertionResult shows_the_fps_readout(const Screen &screen)
{
    const Box box = fill_box(screen);
    if (box.x1 < 0) return ::testing::AssertionFailure() << "no scene on the screen";
    int dark = 0, white = 0;
    for (int y = box.y0 + 8; y < box.y0 + 8 + 24; ++y)
        for (int x = box.x0 + 8; x < box.x0 + 8 + 120; ++x) {
            const Rgb p = screen.at(x, y);
            dark += p.r == 0x20 && p.g == 0x20 && p.b == 0x20;
            white += p.r == 0xFF && p.g == 0xFF && p.b == 0xFF;
        }
    const Rgb corner = screen.at(box.x0 + 8, box.y0 + 8);
    const bool at_margin = corner.r == 0x20 && corner.g == 0x20 && corner.b == 0x20;
    if (dark < 1500 || white < 150 || !at_margin)
        return ::testing::AssertionFailure() << "no status box at the margin: " << dark << " dark and " << white
                                             << " white pixels";
    return ::testing::AssertionSuccess();
}

// ---- Runs ----

const std::string kSystemCnf = "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n";
const fs::path kDemoExe = fs::path(PSX_GUEST_DIR) / "disc_demo.exe";

class ProductBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, link_);
        host_test::write_file(dir_.path() / ".gitignore", "");
        ASSERT_TRUE(make_disc("demo", {{"SYSTEM.CNF", kSystemCnf}, {"SLUS_123.45", host_test::read_file(kDemoExe)},
                                       {"DATA.BIN", data_file()}}));
        ASSERT_TRUE(disc_test::make_raw_set(dir_.path(), "demo"));
    }

    bool make_disc(const std::string &stem, const std::vector<std::pair<std::string, std::string>> &files)
    {
        return product_run::make_disc(dir_.path(), stem, files);
    }

    static std::string data_file() { return demo_data_file(); }

    entry_test::RunResult run(const std::vector<std::string> &args, const fs::path &program = PSX_RUNTIME_EXE)
    {
        if (program != PSX_RUNTIME_EXE) {
            fs::remove(link_);
            fs::create_symlink(program, link_);
        }
        return run_at(link_, args);
    }

    // The program at that path (its folder is the program's folder), in the test's folder.
    entry_test::RunResult run_at(const fs::path &program, const std::vector<std::string> &args)
    {
        entry_test::EnvList env = home_env(dir_.path());
        env.emplace_back("SDL_VIDEODRIVER", "dummy");
        return entry_test::run_program(program, args, dir_.path(), env, dir_.path());
    }

    entry_test::RunResult run_headless(const std::vector<std::string> &more)
    {
        std::vector<std::string> args = {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }

    // The game.toml of the demo beside the symlink (or in another program's folder): its four
    // addresses, the disc image it needs.
    void write_game_toml(const fs::path &folder = {})
    {
        const fs::path beside = folder.empty() ? dir_.path() : folder;
        const uintmax_t text_size = fs::file_size(kDemoExe) - 2048;
        char size_hex[16];
        std::snprintf(size_hex, sizeof size_hex, "%08X", (unsigned)text_size);
        host_test::write_file(beside / "licenses" / "quillfern-LICENSE", "");
        host_test::write_file(beside / "game.toml",
                              std::string("[game]\nname = \"E2E Demo\"\nid = \"SLUS-12345\"\nexe = \"SLUS_123.45\"\n") +
                                  "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"" + size_hex +
                                  "\"\nstack_base = \"801FFF00\"\ndiscs = [\"demo.iso\"]\n\n[davorailer]\nseeds = \"seeds.txt\"\n");
    }

    void runs_in_a_window_that_shows_the_scene(const std::string &renderer);
    Child spawn_in_window(const std::string &renderer, const Xvfb &server);
    static void close_the_window(const Xvfb &server, Child &game);

    host_test::TempDir dir_;
    const fs::path link_ = dir_.path() / "Cobalt_Rails_Davorailed";
};

TEST(DiscDemoScene, TheGpuScriptTwinDrawsTheSceneWorkedOutByHand)
{
    host_test::TempDir dir;
    const entry_test::RunResult result = entry_test::run_program(
        PSX_GPU_SCRIPT, {PSX_DISC_DEMO_SCRIPT, "--vram-out", (dir.path() / "vram.raw").string()}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string vram = host_test::read_file(dir.path() / "vram.raw");
    ASSERT_EQ(vram.size(), 1024u * 512u * 2u);
    const Picture expected = demo_scene();
    int wrong = 0;
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x) {
            const size_t at = (size_t)(y * 1024 + x) * 2;
            const uint16_t got = (uint16_t)((unsigned char)vram[at] | (unsigned char)vram[at + 1] << 8);
            const uint16_t want = expected[(size_t)(y * kScreenW + x)];
            if (got != want && ++wrong <= 10) ADD_FAILURE() << "pixel (" << x << "," << y << "): " << std::hex << got << " not " << want;
        }
    EXPECT_EQ(wrong, 0);
}

// A tool queries the running game over its debug port, then ends it with "quit".
TEST_F(ProductBoot, HeadlessGameAnswersOnItsDebugPortUntilQuit)
{
    ASSERT_TRUE(make_disc("spin", {{"SYSTEM.CNF", kSystemCnf},
                                   {"SLUS_123.45", host_test::read_file(fs::path(PSX_GUEST_DIR) / "spin.exe")}}));
    const int port = debug_test::free_port();
    entry_test::EnvList env = home_env(dir_.path());
    env.emplace_back("SDL_VIDEODRIVER", "dummy");
    Child game = spawn({link_.string(), "--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", "spin.iso",
                        "--debug-port", std::to_string(port)},
                       env, dir_.path());
    const std::string listening = "quillfern: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (game.out_text.find(listening) == std::string::npos && std::chrono::steady_clock::now() < give_up &&
           drain(game, 200)) {
    }
    ASSERT_NE(game.out_text.find(listening), std::string::npos) << game.out_text << game.err_text;
    EXPECT_EQ(debug_test::ask(port, "{\"cmd\":\"ping\",\"id\":7}\n"),
              "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_EQ(debug_test::ask(port, "{\"cmd\":\"nosuch\",\"id\":4}\n"),
              "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(debug_test::ask(port, "{\"cmd\":\"quit\",\"id\":5}\n"), "{\"id\":5,\"ok\":true}\n");
    finish(game);
    EXPECT_EQ(game.status, 0) << game.err_text;
}

TEST_F(ProductBoot, TheDemoDiscBootsHeadlessFromEveryImageKind)
{
    const std::string crc_line = "tty: vram crc32=" + crc32_hex(demo_scene()) + "\n";
    const std::string data_line = "tty: data file DATA.BIN;1 size 5000 crc32=" + crc32_hex(data_file()) + "\n";
    for (const char *image : {"demo.iso", "demo.cue", "demo.chd"}) {
        SCOPED_TRACE(image);
        fs::remove(dir_.path() / "psx_cps_exit_trace.json");
        const entry_test::RunResult result = run_headless({"--disc", image});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(holds_in_order(result.out, {
                                                   std::string("quillfern runtime: loading BIOS from ") + PSX_INTERP_ROM,
                                                   "quillfern: renderer backend requested: software",
                                                   "quillfern: disc region NTSC-U (serial SLUS-12345)\n",
                                                   "quillfern: headless frontend enabled\n",
                                                   "quillfern runtime: executing from PC=0xBFC00000\n",
                                                   "quillfern runtime: execution completed, PC=0x00000000\n",
                                               }));
        EXPECT_TRUE(holds_in_order(result.err, {"tty: hello from disc\n", crc_line, data_line,
                                                "tty: quillfern loader: the program returned from its entry\n"}));
        EXPECT_EQ(result.err.find("disc demo failed"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("cannot boot"), std::string::npos) << result.err;
        const std::string trace = host_test::read_file(dir_.path() / "psx_cps_exit_trace.json");
        EXPECT_NE(trace.find("\"final_pc\": \"0x00000000\""), std::string::npos) << trace;
    }
}

// Started from another folder, the program leaves its report files beside itself (the link's
// folder, where its cards land), and nothing in the folder it was started from.
TEST_F(ProductBoot, TheReportFilesLandBesideTheProgramNotInTheWorkingFolder)
{
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    entry_test::EnvList env = home_env(dir_.path());
    env.emplace_back("SDL_VIDEODRIVER", "dummy");
    const std::string disc = (dir_.path() / "demo.iso").string();
    const entry_test::RunResult result = entry_test::run_program(
        link_, {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", disc}, dir_.path(), env, elsewhere);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << fs::directory_iterator(elsewhere)->path();
    EXPECT_TRUE(host_test::read_file(dir_.path() / "psx_cps_exit_trace.json").starts_with("{\n  \"final_pc\""));
    EXPECT_NE(host_test::read_file(dir_.path() / "psx_last_run_report.json").find("\"exit_origin\""),
              std::string::npos);
}

// The README's start command where there is no display: the launcher could open nowhere, so the
// start goes on as --no-launcher would, says so in one line and plays the disc to its end; the same
// when the launcher was asked for.
TEST_F(ProductBoot, AStartWithoutADisplayGoesOnWithoutTheLauncher)
{
    const std::string crc_line = "tty: vram crc32=" + crc32_hex(demo_scene()) + "\n";
    entry_test::EnvList env = home_env(dir_.path());
    env.insert(env.end(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
    for (const std::vector<std::string> &more : {std::vector<std::string>{}, std::vector<std::string>{"--launcher"}}) {
        std::vector<std::string> args = {"--bios", PSX_INTERP_ROM, "--disc", "demo.iso"};
        args.insert(args.end(), more.begin(), more.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const entry_test::RunResult result = entry_test::run_program(link_, args, dir_.path(), env, dir_.path());
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.err.find("quillfern: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): starting "
                                  "without the launcher\n"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(holds_in_order(result.err, {"tty: hello from disc\n", crc_line,
                                                "tty: quillfern loader: the program returned from its entry\n"}));
        EXPECT_EQ(result.out.find("launcher closed"), std::string::npos) << result.out;
    }
}

// The function trace as a developer turns it on: PSX_FNTRACE_ALL records every dispatch of the
// demo, and the exit trace lists the last of them; without it the ring stays empty.
TEST_F(ProductBoot, RecordingEveryDispatchFillsTheExitTrace)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        fs::remove(dir_.path() / "psx_cps_exit_trace.json");
        entry_test::EnvList env = home_env(dir_.path());
        env.emplace_back("SDL_VIDEODRIVER", "dummy");
        env.emplace_back("PSX_FNTRACE_ALL", all ? std::optional<std::string>("1") : std::nullopt);
        const entry_test::RunResult result = entry_test::run_program(
            link_, {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", "demo.iso"}, dir_.path(), env,
            dir_.path());
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        const std::string trace = host_test::read_file(dir_.path() / "psx_cps_exit_trace.json");
        const size_t at = trace.find("\"fntrace_seq\": ");
        ASSERT_NE(at, std::string::npos) << trace;
        const unsigned long long recorded = std::strtoull(trace.c_str() + at + 15, nullptr, 10);
        if (!all) {
            EXPECT_EQ(recorded, 0u);
            continue;
        }
        EXPECT_GT(recorded, 0u);
        // Each listed entry is a real dispatch into RAM or ROM code, not an empty slot.
        EXPECT_EQ(trace.find("\"target\":\"0x00000000\""), std::string::npos) << trace;
        EXPECT_NE(trace.find("\"target\":\"0x8"), std::string::npos) << trace;
    }
}

// A headless start has no window, renderer, gamepad or audio device: it reaches its first guest
// instruction without SDL2 in the process (the library costs more start-up time than the rest),
// touching few pages (none of them for rings and traces nobody writes, nor for hashing the program
// file when no replay asks for it), and a headless run to its end never maps the library (the
// dynamic loader's own log of the files it maps says so).
TEST_F(ProductBoot, AHeadlessStartReachesTheGuestWithoutSdl)
{
    const entry_test::RunResult result =
        run({"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", "demo.iso"}, PSX_START_PROBE_EXE);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("start probe: SDL2 not loaded at the first guest instruction\n"), std::string::npos)
        << result.out << result.err;
    std::smatch touched;
    ASSERT_TRUE(std::regex_search(result.out, touched,
                                  std::regex("start probe: ([0-9]+) pages touched before the first guest instruction")))
        << result.out;
    EXPECT_LE(std::stol(touched[1].str()), 1000) << "the start touches the pages of a large static or file";

    fs::remove(link_);
    fs::create_symlink(PSX_RUNTIME_EXE, link_);
    const fs::path log = dir_.path() / "loader.log";
    entry_test::EnvList env = home_env(dir_.path());
    env.insert(env.end(), {{"SDL_VIDEODRIVER", "dummy"},
                           {"PSX_EXIT_AFTER_MS", "1"},
                           {"LD_DEBUG", "files"},
                           {"LD_DEBUG_OUTPUT", log.string()}});
    const entry_test::RunResult ended = entry_test::run_program(
        link_, {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", "demo.iso"}, dir_.path(), env,
        dir_.path());
    ASSERT_EQ(ended.status, 0) << ended.out << ended.err;
    EXPECT_NE(ended.out.find("quillfern: PSX_EXIT_AFTER_MS reached, exiting\n"), std::string::npos) << ended.out;
    std::string mapped;
    for (const fs::directory_entry &file : fs::directory_iterator(dir_.path()))
        if (file.path().filename().string().rfind("loader.log.", 0) == 0) mapped += host_test::read_file(file.path());
    ASSERT_NE(mapped.find("generating link map"), std::string::npos) << "the loader wrote no log";
    EXPECT_FALSE(std::regex_search(mapped, std::regex("libSDL2[^\n]*generating link map|needed by [^\n]*libSDL2")))
        << mapped;
}

// A start identifies its disc once, reading the first megabytes of the image once: the session
// takes the identification of the launch check, which chose that very disc.
TEST_F(ProductBoot, AStartIdentifiesItsDiscOnce)
{
    const entry_test::RunResult result =
        run({"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", "demo.iso"}, PSX_START_PROBE_EXE);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("start probe: 1 disc identification(s) before the first guest instruction\n"),
              std::string::npos)
        << result.out << result.err;
}

// The demo draws its scene within its first frames: a window run that presented this many
// without the awaited picture has shown that it does not come.
constexpr long long kPictureFrames = 300;

// The run's once-a-second pace lines, each checked for its form.
int pace_lines(const std::string &err_text)
{
    const std::regex fps_line(R"(\[FPS\] game: [0-9]+\.[0-9] fps \([0-9]+\.[0-9]{2}x\) \| frames: [0-9]+)");
    std::istringstream text(err_text);
    int count = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("[FPS] game: ", 0) != 0) continue;
        ++count;
        EXPECT_TRUE(std::regex_match(line, fps_line)) << line;
    }
    return count;
}

// The demo disc in a window of the given renderer on the server's display, until the test closes
// the window (its timed exit only guards against a test that never does).
Child ProductBoot::spawn_in_window(const std::string &renderer, const Xvfb &server)
{
    entry_test::EnvList env = home_env(dir_.path());
    env.insert(env.end(), {{"DISPLAY", server.display()},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", "x11"},
                           {"PSX_SCREEN", "raw"},
                           {"PSX_FPS_TELEMETRY", "1"},
                           {"PSX_FRAME_REPORT_MS", "100"},
                           {"PSX_EXIT_AFTER_MS", "600000"}});
    return spawn({link_.string(), "--renderer", renderer, "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", "demo.iso"},
                 env, dir_.path());
}

// The player closes the window, as its close button does; the game ends (within the test runs'
// deadline, else it is killed).
void ProductBoot::close_the_window(const Xvfb &server, Child &game)
{
    EXPECT_TRUE(host_test::x11_close_window(server.display(), "Cobalt Rails Davorailed"));
    finish(game);
}

// The demo disc in a window of the given renderer, with the FPS readout on: the screen file shows
// the scene and, over it, the readout's status box while it runs, the guest prints what it read
// back, and the run ends when the player closes the window.
void ProductBoot::runs_in_a_window_that_shows_the_scene(const std::string &renderer)
{
    const fs::path fbdir = dir_.path() / "fb";
    fs::create_directories(fbdir);
    Xvfb server(fbdir);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Child game = spawn_in_window(renderer, server);
    ASSERT_GT(game.pid, 0);
    // The guest's read-back of its scene matches the software renderer's word for word; OpenGL and
    // Vulkan draw triangle edges by their own rules (the renderers' stream checks bound the
    // difference), so there the picture on the screen is the check and the read-back only has to
    // be printed.
    const std::string readback = renderer == "software" ? "tty: vram crc32=" + crc32_hex(demo_scene()) : "tty: vram crc32=";
    // While the game runs, the screen file is read until it shows the scene and the readout (the
    // first readout comes after a second of frames) and the guest has printed its read-back.
    ::testing::AssertionResult seen = ::testing::AssertionFailure() << "the screen file never showed a picture";
    ::testing::AssertionResult readout = ::testing::AssertionFailure() << "the screen file never showed a readout";
    ::testing::AssertionResult printed = ::testing::AssertionFailure() << "nothing printed";
    FrameWait wait(game, kPictureFrames);
    while (!(seen && readout && printed) && wait.go_on(game)) {
        printed = holds_in_order(game.err_text, {"tty: hello from disc\n", readback});
        Screen screen;
        if (!read_screen(fbdir / "Xvfb_screen0", screen)) continue;
        if (!seen) seen = shows_the_scene(screen);
        if (!readout) readout = shows_the_fps_readout(screen);
    }
    close_the_window(server, game);
    EXPECT_EQ(game.status, 0) << game.out_text << game.err_text;
    EXPECT_TRUE(holds_in_order(game.out_text, {"quillfern: renderer backend requested: " + renderer,
                                               "quillfern runtime: executing from PC=0xBFC00000\n"}));
    if (renderer == "vulkan") {
        EXPECT_TRUE(holds_in_order(game.out_text, {"quillfern: vulkan: instance/device/swapchain/VRAM + raw "
                                                   "mirror/pipelines ready\n"}))
            << "the start fell back to another renderer";
        // Under the Khronos validation layer (VK_INSTANCE_LAYERS) the whole session stays silent.
        EXPECT_EQ((game.out_text + game.err_text).find("Validation Error"), std::string::npos) << game.out_text;
    }
    // A run that presented no frame (a machine that gave it no time) proves nothing; one that
    // presented frames shows the picture and the readout, and reports its pace.
    if ((!seen || !readout || !printed) && frames_presented(game) == 0)
        GTEST_SKIP() << "the game presented no frame: " << seen.message() << readout.message();
    EXPECT_GE(pace_lines(game.err_text), 1) << game.err_text;
    EXPECT_TRUE(seen) << wait.saw();
    EXPECT_TRUE(readout) << wait.saw();
    EXPECT_TRUE(printed) << wait.saw() << "\n" << game.err_text;
}

TEST_F(ProductBoot, TheDemoDiscRunsInAWindowThatShowsTheScene)
{
    runs_in_a_window_that_shows_the_scene("software");
}

TEST_F(ProductBoot, TheDemoDiscRunsInAnOpenGlWindowThatShowsTheScene)
{
    runs_in_a_window_that_shows_the_scene("opengl");
}

TEST_F(ProductBoot, TheDemoDiscRunsInAVulkanWindowThatShowsTheScene)
{
    runs_in_a_window_that_shows_the_scene("vulkan");
}

// The player drags the Vulkan window to 1000 x 500 while the demo runs (the server resizes it; no
// window manager is there): the picture follows, 4:3 at the window's height, 667 x 500 from 167
// pixels into the window with bars left and right, not 640 x 480 in its corner.
TEST_F(ProductBoot, AResizedVulkanWindowShowsTheSceneLetterboxedAtItsNewSize)
{
    const fs::path fbdir = dir_.path() / "fb";
    fs::create_directories(fbdir);
    Xvfb server(fbdir);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    Child game = spawn_in_window("vulkan", server);
    ASSERT_GT(game.pid, 0);
    FrameWait before(game, kPictureFrames);
    x11_test::Placed placed;
    while (!placed.done && before.go_on(game)) {
        Screen screen;
        if (read_screen(fbdir / "Xvfb_screen0", screen) && shows_the_scene(screen))
            placed = x11_test::resize_window_of_size(server.display(), 640, 480, 1000, 500);
    }
    Box box;
    const auto letterboxed = [&] {
        return std::abs(box.width() - 667) <= 2 && std::abs(box.height() - 500) <= 2 &&
               std::abs(box.x0 - placed.x - 167) <= 2 && box.y0 == placed.y;
    };
    FrameWait after(game, kPictureFrames);
    while (placed.done && !letterboxed() && after.go_on(game)) {
        Screen screen;
        if (read_screen(fbdir / "Xvfb_screen0", screen)) box = fill_box(screen);
    }
    close_the_window(server, game);
    EXPECT_EQ(game.status, 0) << game.out_text << game.err_text;
    EXPECT_TRUE(holds_in_order(game.out_text, {"quillfern: vulkan: instance/device/swapchain/VRAM + raw "
                                               "mirror/pipelines ready\n"}))
        << "the start fell back to another renderer";
    // A run that presented no frame, or none after the resize (a machine that gave it no time),
    // proves nothing either way.
    if (!placed.done && before.frames() == 0) GTEST_SKIP() << "the game presented no frame";
    if (placed.done && !letterboxed() && after.frames() == 0)
        GTEST_SKIP() << "the game presented no frame after the resize";
    ASSERT_TRUE(placed.done) << "the scene never showed in a 640 x 480 window: " << before.saw();
    EXPECT_EQ(placed.width, 1000);
    EXPECT_EQ(placed.height, 500);
    if (box.x1 < 0) ADD_FAILURE() << "the fill colour never showed after the resize";
    else
        EXPECT_TRUE(letterboxed()) << "the fill spans " << box.width() << " x " << box.height() << " from "
                                   << box.x0 - placed.x << ", " << box.y0 - placed.y
                                   << " in the window; after the resize " << after.saw();
}

// What a player sees on standard error of a run in a window, without --verbose: the program's two
// entry lines, the game's console, the note of a file written beside the program and our one line
// when there is no sound card, and nothing else (no library's or developer's lines).
TEST_F(ProductBoot, AWindowRunsStandardErrorHoldsOnlyLinesOfTheAllowedList)
{
    const fs::path fbdir = dir_.path() / "fb";
    fs::create_directories(fbdir);
    Xvfb server(fbdir);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const fs::path home = dir_.path() / "home";
    Child game = spawn({link_.string(), "--renderer", "software", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc",
                        "demo.iso"},
                       {{"HOME", home.string()},
                        {"XDG_CONFIG_HOME", (home / ".config").string()},
                        {"XDG_RUNTIME_DIR", (home / "run").string()},
                        {"DISPLAY", server.display()},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"SDL_VIDEODRIVER", "x11"},
                        {"SDL_AUDIODRIVER", std::nullopt},
                        {"PSX_VERBOSE", std::nullopt},
                        {"PSX_FPS_TELEMETRY", std::nullopt},
                        {"PSX_EXIT_AFTER_MS", "3000"}},
                       dir_.path());
    ASSERT_GT(game.pid, 0);
    finish(game);
    EXPECT_EQ(game.status, 0) << game.err_text;
    static const std::regex allowed[] = {
        std::regex("quillfern: main\\(\\) entered"),
        std::regex("quillfern: execution=ENHANCED identity=[0-9a-f]{64}"),
        std::regex("tty: .*"),
        std::regex("\\[Keybinds\\] Wrote .*keybinds\\.ini"),
        std::regex("quillfern: no sound: the audio device could not be opened \\(.*\\); the game runs silent"),
    };
    std::istringstream lines(game.err_text);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        bool listed = false;
        for (const std::regex &pattern : allowed) listed = listed || std::regex_match(line, pattern);
        EXPECT_TRUE(listed) << "not on the allowed list: " << line;
    }
    EXPECT_GE(count, 3) << game.err_text;
    // The session reached the guest (on a starved machine the guest may not print in the time given).
    EXPECT_TRUE(holds_in_order(game.out_text, {"quillfern runtime: executing from PC=0xBFC00000\n"})) << game.out_text;
}

// The disc check passes the demo disc, which carries its boot serial and no game.toml expects
// another, and refuses a missing file; both verdicts are told on standard error.
TEST_F(ProductBoot, TheLauncherDiscCheckTellsTheDemoDiscFromAMissingFile)
{
    const entry_test::RunResult good = run({"--launcher-disc-check", "--disc", "demo.iso"});
    const entry_test::RunResult missing = run({"--launcher-disc-check", "--disc", "missing.iso"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(missing.status, 1) << missing.err;
    EXPECT_TRUE(holds_in_order(good.err, {"verdict=ok serial=SLUS-12345 expected= tracks=1\n"})) << good.err;
    EXPECT_TRUE(holds_in_order(missing.err, {"verdict=refused serial= expected= tracks=0; "})) << missing.err;
    EXPECT_TRUE(good.out.starts_with("launcher-disc-check expected= serial=SLUS-12345 verdict=1 iso=1 handoff=0"))
        << good.out;
    EXPECT_TRUE(missing.out.starts_with("launcher-disc-check expected= serial= verdict=3 iso=0 handoff=0"))
        << missing.out;
}

// The disc check refuses an image it cannot trust, with the reason: the demo cut to 33 of its
// sectors, its raw twin with one byte of SYSTEM.CNF's sector flipped, an empty file.
TEST_F(ProductBoot, TheLauncherDiscCheckRefusesADamagedOrEmptyImageAndSaysWhy)
{
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open((dir_.path() / "demo.iso").string()));
    PS1::ISOFileEntry cnf;
    ASSERT_TRUE(reader.FindFile("SYSTEM.CNF", cnf));
    const u32 volume = reader.GetVolumeSectorCount();
    reader.Close();
    ASSERT_LT(cnf.lba, 33u) << "the cut image still holds SYSTEM.CNF";

    fs::copy_file(dir_.path() / "demo.iso", dir_.path() / "cut.iso");
    fs::resize_file(dir_.path() / "cut.iso", 33 * 2048);
    std::string raw = host_test::read_file(dir_.path() / "demo.bin");
    raw.at((size_t)cnf.lba * 2352 + 24 + 3) ^= 0x01;
    host_test::write_file(dir_.path() / "flipped.bin", raw);
    host_test::write_file(dir_.path() / "flipped.cue",
                          "FILE \"flipped.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    host_test::write_file(dir_.path() / "empty.iso", "");

    struct Case {
        const char *disc;
        std::string why;
    };
    const Case cases[] = {
        {"cut.iso", "; the image is shorter than its volume: 33 sectors where its volume descriptor says " +
                        std::to_string(volume) + "\n"},
        {"flipped.cue", "; SYSTEM.CNF or the directory that lists it cannot be read: sector " + std::to_string(cnf.lba) +
                            ": it fails its EDC check\n"},
        {"empty.iso", "; the image file is empty\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disc);
        const entry_test::RunResult result = run({"--launcher-disc-check", "--disc", c.disc});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(holds_in_order(result.err, {"verdict=refused ", c.why})) << result.err;
        EXPECT_EQ(result.out.find(" verdict=1 "), std::string::npos) << result.out;
    }
}

TEST_F(ProductBoot, AGameConfigNamesTheDiscAndTheBootFileOnIt)
{
    write_game_toml();
    const entry_test::RunResult result = run({"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    char guard[96];
    std::snprintf(guard, sizeof guard, "quillfern: text image guard armed (0x80010000..0x%08X, disc SLUS_123.45)\n",
                  (unsigned)(0x80010000u + fs::file_size(kDemoExe) - 2048));
    EXPECT_TRUE(holds_in_order(result.out, {"quillfern: loaded game config ", guard,
                                            "quillfern runtime: execution completed, PC=0x00000000\n"}));
    EXPECT_TRUE(holds_in_order(result.err, {"tty: hello from disc\n", "tty: vram crc32=" + crc32_hex(demo_scene())}));
}

// A game.toml that asks for "2x" draws at it only with the internal-resolution mod's feature on (its
// "Game default" choice): without it the run says which feature to switch on, with it 2x is asked of
// the renderer.
TEST_F(ProductBoot, AGameConfigsInternalResolutionNamesTheFeatureItWaitsFor)
{
    write_game_toml();
    host_test::write_file(dir_.path() / "game.toml",
                          host_test::read_file(dir_.path() / "game.toml") + "\n[video]\ninternal_resolution = \"2x\"\n");
    const std::string waiting = "quillfern: game.toml internal_resolution 2x is off - switch on the feature "
                                "\"internal-resolution\" of the mod \"psx.enhancement.internal-resolution\" "
                                "(mods/state.toml) to draw at it\n";
    const std::string asked = "quillfern: internal resolution 2x (reference 240 lines): 2x requested\n";
    const entry_test::RunResult off = run_headless({});
    ASSERT_EQ(off.status, 0) << off.out << off.err;
    EXPECT_NE(off.out.find(waiting), std::string::npos) << off.out;
    EXPECT_EQ(off.out.find(asked), std::string::npos) << off.out;

    fs::create_directories(dir_.path() / "mods");
    fs::create_directory_symlink(fs::path(PSX_RUNTIME_EXE).parent_path() / "mods" / "bundled",
                                 dir_.path() / "mods" / "bundled");
    host_test::write_file(dir_.path() / "mods" / "state.toml",
                          "format_version = 2\n\n[[feature]]\npackage_id = \"psx.enhancement.internal-resolution\"\n"
                          "id = \"internal-resolution\"\nenabled = true\n");
    const entry_test::RunResult on = run_headless({});
    ASSERT_EQ(on.status, 0) << on.out << on.err;
    EXPECT_NE(on.out.find(asked), std::string::npos) << on.out;
    EXPECT_EQ(on.out.find(waiting), std::string::npos) << on.out;
    EXPECT_TRUE(holds_in_order(on.err, {"tty: hello from disc\n"})) << on.err;
}

TEST_F(ProductBoot, ADiscOfAnotherGameIsRefused)
{
    write_game_toml();
    ASSERT_TRUE(make_disc("other", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_999.99;1\r\n"},
                                    {"SLUS_999.99", host_test::read_file(kDemoExe)}}));
    const entry_test::RunResult result = run_headless({"--disc", "other.iso"});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(holds_in_order(result.err, {"Disc verification failed: This disc is SLUS-99999. This build needs "
                                            "SLUS-12345.",
                                            "quillfern: start refused (wrong_disc)\n"}));
    EXPECT_EQ(result.err.find("tty: "), std::string::npos) << result.err;
}

// genisoimage lays out a root of SYSTEM.CNF and ZZZ_123.45 (2,048 + 262,144 bytes, 129 sectors)
// with SYSTEM.CNF at sector 24 and the boot file at sectors 25 to 153. Cut to 60 sectors, the disc
// still holds the directory, SYSTEM.CNF and the header; its lead-out, 60 + 150 sectors = 00:02:60,
// says the disc ends before sector (2 + 1) * 75 - 150 = 75, and the boot file needs up to 154.
constexpr uintmax_t kTruncatedImageBytes = 60 * 2048;

// A PS-X EXE header: "PS-X EXE", entry, load address and text size.
std::string exe_header(uint32_t load, uint32_t text)
{
    std::string header(2048, '\0');
    header.replace(0, 8, "PS-X EXE");
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + (size_t)i] = (char)(v >> (8 * i));
    };
    put(0x10, load);
    put(0x18, load);
    put(0x1C, text);
    return header;
}

TEST_F(ProductBoot, ADiscThatCannotBootEndsTheRunAndSaysWhy)
{
    struct Case {
        const char *what;
        std::string cnf, boot_file, line;
        // The image cut to this many bytes (0: whole); garbage: the image's bytes replaced.
        uintmax_t cut_to = 0;
        bool garbage = false;
    };
    const std::string cnf = "BOOT = cdrom:\\SLUS_123.45;1\r\n";
    // A boot file that the directory places after SYSTEM.CNF (its name sorts after it), 256 KiB
    // of text: the image cut inside the text still holds the directory, SYSTEM.CNF and the header.
    const std::string late_cnf = "BOOT = cdrom:\\ZZZ_123.45;1\r\n";
    const std::string late_exe = exe_header(0x80010000u, 0x40000) + std::string(0x40000, '\0');
    const Case cases[] = {
        {"too short", cnf, std::string(100, 'x'),
         "the boot file is no PS-X EXE (shorter than its header): SLUS_123.45\n"},
        {"no PS-X EXE", cnf, std::string(4096, 'x'), "the boot file is no PS-X EXE: SLUS_123.45\n"},
        {"SYSTEM.CNF names a missing file", "BOOT = cdrom:\\SLUS_999.99;1\r\n", std::string(4096, 'x'),
         "no boot file (neither the game's executable nor SYSTEM.CNF's)\n"},
        {"loads over the kernel", cnf, exe_header(0x80001000u, 2048) + std::string(2048, '\0'),
         "the boot file does not fit in RAM: SLUS_123.45\n"},
        {"text past the file's end", cnf, exe_header(0x80010000u, 4096) + std::string(2048, '\0'),
         "the boot file does not fit in RAM: SLUS_123.45\n"},
        {"a corrupt image", cnf, std::string(4096, 'x'), "the disc has no readable ISO 9660 root directory\n", 0, true},
        {"a truncated image", late_cnf, late_exe, "the boot file runs past the end of the disc: ZZZ_123.45\n",
         kTruncatedImageBytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string boot_name = c.cnf == late_cnf ? "ZZZ_123.45" : "SLUS_123.45";
        ASSERT_TRUE(make_disc("broken", {{"SYSTEM.CNF", c.cnf}, {boot_name, c.boot_file}}));
        const fs::path image = dir_.path() / "broken.iso";
        if (c.garbage) host_test::write_file(image, std::string(fs::file_size(image), '\x5A'));
        if (c.cut_to) {
            ASSERT_GT(fs::file_size(image), c.cut_to);
            fs::resize_file(image, c.cut_to);
        }
        const entry_test::RunResult result = run_headless({"--disc", "broken.iso"});
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(holds_in_order(result.out, {"quillfern runtime: executing from PC=0xBFC00000\n",
                                                "quillfern runtime: execution completed, PC=0x00000000\n"}));
        EXPECT_TRUE(holds_in_order(result.err, {"tty: quillfern loader: cannot boot the disc: " + c.line})) << result.err;
        EXPECT_EQ(result.err.find("returned from its entry"), std::string::npos) << result.err;
    }
}

// An image cut inside DATA.BIN (placed last on the disc), or its raw twin with one byte of a
// DATA.BIN sector flipped: the demo's read of it meets the drive's read error instead of the
// damaged bytes, says which step failed, the run names the image and the sector, and it ends
// with status 1.
TEST_F(ProductBoot, ADamagedImageGivesTheDemoTheDrivesReadErrorAndTheRunSaysWhere)
{
    const fs::path tree = dir_.path() / "damaged_tree";
    fs::create_directories(tree);
    host_test::write_file(tree / "SYSTEM.CNF", kSystemCnf);
    host_test::write_file(tree / "SLUS_123.45", host_test::read_file(kDemoExe));
    host_test::write_file(tree / "DATA.BIN", data_file());
    // genisoimage places files of a higher weight first.
    host_test::write_file(dir_.path() / "order.txt", (tree / "SYSTEM.CNF").string() + " 3\n" +
                                                         (tree / "SLUS_123.45").string() + " 2\n" +
                                                         (tree / "DATA.BIN").string() + " 1\n");
    const fs::path image = dir_.path() / "damaged.iso";
    ASSERT_EQ(disc_test::run("genisoimage -quiet -V DEMO -sysid PLAYSTATION -sort " +
                             disc_test::quote(dir_.path() / "order.txt") + " -o " + disc_test::quote(image) + " -graft-points " +
                             "SYSTEM.CNF=" + disc_test::quote(tree / "SYSTEM.CNF") + " SLUS_123.45=" +
                             disc_test::quote(tree / "SLUS_123.45") + " DATA.BIN=" + disc_test::quote(tree / "DATA.BIN")),
              0);
    ASSERT_TRUE(disc_test::make_raw_set(dir_.path(), "damaged"));
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(image.string()));
    PS1::ISOFileEntry data, boot;
    ASSERT_TRUE(reader.FindFile("DATA.BIN", data) && reader.FindFile("SLUS_123.45", boot));
    ASSERT_GT(data.lba, boot.lba) << "the data file lies behind the boot file";
    ASSERT_GT(data.size, 2048u) << "the data file has a second sector";
    const u32 volume = reader.GetVolumeSectorCount();
    reader.Close();
    const u32 damaged = data.lba + 1;
    const std::string sector = std::to_string(damaged);

    // Cut: the image ends at the data file's second sector.
    fs::resize_file(image, (uintmax_t)damaged * 2048);
    // Flipped: one byte of that sector's user data in the raw twin.
    const fs::path bin = dir_.path() / "damaged.bin";
    std::string raw = host_test::read_file(bin);
    raw.at((size_t)damaged * 2352 + 24 + 100) ^= 0x01;
    host_test::write_file(bin, raw);

    struct Case {
        const char *what;
        fs::path disc;
        std::vector<std::string> lines; // before the demo's greeting, then the sector's line
    };
    const std::string cut_named = "quillfern: disc image " + image.string();
    const std::string flip_named = "quillfern: disc image " + (dir_.path() / "damaged.cue").string();
    const Case cases[] = {
        {"cut", image,
         {cut_named + " is shorter than its volume: " + sector + " sectors where its volume descriptor says " +
              std::to_string(volume) + "; sectors " + sector + " and on cannot be read\n",
          cut_named + ": sector " + sector + " cannot be read: the image ends at sector " + sector +
              ", before its volume's " + std::to_string(volume) + " sectors\n"}},
        {"flipped", dir_.path() / "damaged.cue",
         {flip_named + ": sector " + sector + " cannot be read: it fails its EDC check\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const entry_test::RunResult result = run_headless({"--disc", c.disc.filename().string()});
        std::vector<std::string> expected(c.lines.begin(), c.lines.end() - 1);
        expected.insert(expected.end(), {"tty: hello from disc\n", c.lines.back(),
                                         "tty: data file DATA.BIN;1: CD-ROM step 4 failed\n", "tty: disc demo failed"});
        EXPECT_TRUE(holds_in_order(result.err, expected)) << result.err;
        EXPECT_EQ(result.err.find("tty: data file DATA.BIN;1 size"), std::string::npos) << "no data reads as read";
        EXPECT_EQ(result.status, 1) << "a run that met an unreadable sector is a failed run";
        EXPECT_TRUE(holds_in_order(result.out, {"quillfern runtime: execution completed, PC=0x00000000\n"}))
            << "the run ends as runs do";
    }
}

// ---- Mods as a modder and a player use them ----

// Where the demo's greeting lies in RAM once loaded: its place in the file after the 2,048-byte
// header, from the load address the header names.
uint32_t greeting_address()
{
    const std::string exe = host_test::read_file(kDemoExe);
    const size_t at = exe.find("hello from disc");
    if (at == std::string::npos || at < 2048) return 0;
    uint32_t load = 0;
    for (size_t i = 0; i < 4; ++i) load |= (uint32_t)(unsigned char)exe[0x18 + i] << (8 * i);
    return load + (uint32_t)(at - 2048);
}

// A package, installed in the mods folder beside the program and switched on in state.toml, whose
// one feature writes `replace` over the greeting in the game's executable when it holds `expected`.
void write_greeting_package(const fs::path &mods, const std::string &expected, const std::string &replace)
{
    using testsupport::lower_hex;
    const std::string patch = "[[patch]]\nfeature = \"greeting\"\ntarget = \"main_exe\"\naddress = " +
                              std::to_string(greeting_address()) + "\nexpected = \"" +
                              lower_hex(expected.data(), expected.size()) + "\"\nreplace = \"" +
                              lower_hex(replace.data(), replace.size()) + "\"\n";
    host_test::write_file(mods / "installed" / "demo.greeting" / "1.0.0" / "manifest.toml",
                          "format_version = 10\nid = \"demo.greeting\"\nversion = \"1.0.0\"\nname = \"Greeting\"\n\n"
                          "[[target]]\ngame_id = \"*\"\n\n[[feature]]\nid = \"greeting\"\nname = \"Greeting\"\n\n" +
                              patch);
    host_test::write_file(mods / "state.toml", "format_version = 2\n\n[[feature]]\npackage_id = \"demo.greeting\"\n"
                                               "id = \"greeting\"\nenabled = true\n");
}

TEST_F(ProductBoot, AModPatchOfTheGamesExecutableChangesWhatItPrints)
{
    ASSERT_NE(greeting_address(), 0u);
    write_greeting_package(dir_.path() / "mods", "hello from disc", "hello from mods");
    const entry_test::RunResult result = run_headless({"--disc", "demo.iso"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::regex applied("\nquillfern: applied mod plan [0-9a-f]{64}\n");
    EXPECT_TRUE(std::regex_search(result.out, applied)) << result.out;
    EXPECT_TRUE(holds_in_order(result.err, {"tty: hello from mods\n", "tty: vram crc32=" + crc32_hex(demo_scene()),
                                            "tty: quillfern loader: the program returned from its entry\n"}));
    EXPECT_EQ(result.err.find("hello from disc"), std::string::npos) << result.err;
}

TEST_F(ProductBoot, AModPatchWhoseGuardDoesNotHoldIsRefusedAndTheGameBootsUnmodified)
{
    ASSERT_NE(greeting_address(), 0u);
    // The guard differs from the game's bytes first at the "D", the twelfth byte.
    write_greeting_package(dir_.path() / "mods", "hello from DISC", "hello from mods");
    const entry_test::RunResult result = run_headless({"--disc", "demo.iso"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    char refusal[160];
    std::snprintf(refusal, sizeof refusal,
                  R"((^|\n)quillfern: mod plan [0-9a-f]{64} rejected at 0x%08X \(expected-byte guard failed; )"
                  R"(booting unmodified\)\n)",
                  greeting_address() + 11);
    EXPECT_TRUE(std::regex_search(result.err, std::regex(refusal))) << result.err;
    EXPECT_TRUE(holds_in_order(result.err, {"tty: hello from disc\n", "tty: vram crc32=" + crc32_hex(demo_scene())}));
    EXPECT_EQ(result.out.find("applied mod plan"), std::string::npos) << result.out;
}

// The product as installed: the program with the packages that come with it beside it. Its audit
// needs no argument, and a player who switches rewind on has it.
TEST_F(ProductBoot, TheInstalledProductCarriesItsBundledModsAndRewindRuns)
{
    const fs::path prefix = dir_.path() / "installed-product";
    const entry_test::RunResult install = entry_test::run_program(
        PSX_CMAKE_COMMAND, {"--install", PSX_BUILD_DIR, "--prefix", prefix.string(), "--component", "product"},
        dir_.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const fs::path program = prefix / "bin" / "Cobalt_Rails_Davorailed";
    ASSERT_TRUE(fs::is_regular_file(program));

    const entry_test::RunResult audit = run_at(program, {"--audit-mod-plugins"});
    EXPECT_EQ(audit.status, 0);
    EXPECT_EQ(audit.out, "mod plugin audit: 11 manifest(s), 11 declared id(s), 11 registered id(s)\n"
                         "mod plugin audit: PASS\n");

    // Rewind, like save states, needs the game's entry point: the game's config gives it.
    write_game_toml(prefix / "bin");
    host_test::write_file(prefix / "bin" / "mods" / "state.toml",
                          "format_version = 2\n\n[[feature]]\npackage_id = \"psx.feature.rewind\"\nid = \"rewind\"\n"
                          "enabled = true\n");
    const entry_test::RunResult result = run_at(program, {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM,
                                                          "--disc", (dir_.path() / "demo.iso").string()});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::regex rewind_on(R"(\nquillfern: rewind on \(interval=4 fmv=[0-9]+ depth=50 )");
    EXPECT_TRUE(std::regex_search(result.err, rewind_on)) << result.err;
    EXPECT_TRUE(holds_in_order(result.err, {"tty: hello from disc\n"}));
}

TEST_F(ProductBoot, ABiosOfAnotherCrcIsRefused)
{
    const fs::path other = dir_.path() / "other.rom";
    host_test::write_file(other, std::string(524288, '\x11'));
    const entry_test::RunResult result =
        run({"--headless", "--no-launcher", "--bios", other.string(), "--disc", "demo.iso"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(holds_in_order(result.err, {"BIOS Mismatch: ", "quillfern: start refused (no_bios)\n"}));
}

TEST_F(ProductBoot, ABuildWithoutABiosBackendIsTheSetupProgram)
{
    const entry_test::RunResult result = run({"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc",
                                              "demo.iso"},
                                             PSX_SETUP_HOST_EXE);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(holds_in_order(result.err, {"Setup host — finish Generate & rebuild",
                                            "quillfern: start refused (setup_program)\n"}));
}

} // namespace
