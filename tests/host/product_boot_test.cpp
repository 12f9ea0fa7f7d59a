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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "tests/disc/iso_fixtures.h"

namespace {

namespace fs = std::filesystem;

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

std::string crc32_hex(const Picture &p)
{
    std::vector<unsigned char> bytes;
    for (uint16_t pixel : p) {
        bytes.push_back((unsigned char)(pixel & 0xFF));
        bytes.push_back((unsigned char)(pixel >> 8));
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lX", crc32(0, bytes.data(), (uInt)bytes.size()));
    return hex;
}

// ---- Runs ----

// Each needed line, in this order, in the text.
::testing::AssertionResult holds_in_order(const std::string &text, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing after offset " << at << ": " << line << "\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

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

    // <stem>.iso in the folder, holding these files.
    bool make_disc(const std::string &stem, const std::vector<std::pair<std::string, std::string>> &files)
    {
        const fs::path tree = dir_.path() / (stem + "_tree");
        fs::create_directories(tree);
        for (const auto &[name, bytes] : files) host_test::write_file(tree / name, bytes);
        const bool made = disc_test::make_iso(tree, dir_.path() / (stem + ".iso"));
        fs::remove_all(tree);
        return made;
    }

    static std::string data_file()
    {
        std::string bytes(5000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7 + 3);
        return bytes;
    }

    entry_test::RunResult run(const std::vector<std::string> &args, const fs::path &program = PSX_RUNTIME_EXE)
    {
        if (program != PSX_RUNTIME_EXE) {
            fs::remove(link_);
            fs::create_symlink(program, link_);
        }
        const fs::path home = dir_.path() / "home";
        const entry_test::EnvList env = {{"HOME", home.string()},
                                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                                         {"XDG_DATA_HOME", (home / ".local/share").string()},
                                         {"XDG_CACHE_HOME", (home / ".cache").string()},
                                         {"XDG_STATE_HOME", (home / ".local/state").string()},
                                         {"SDL_AUDIODRIVER", "dummy"},
                                         {"SDL_VIDEODRIVER", "dummy"}};
        return entry_test::run_program(link_, args, dir_.path(), env, dir_.path());
    }

    entry_test::RunResult run_headless(const std::vector<std::string> &more)
    {
        std::vector<std::string> args = {"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }

    // The game.toml of the demo beside the symlink: its four addresses, the disc image it needs.
    void write_game_toml()
    {
        const uintmax_t text_size = fs::file_size(kDemoExe) - 2048;
        char size_hex[16];
        std::snprintf(size_hex, sizeof size_hex, "%08X", (unsigned)text_size);
        host_test::write_file(dir_.path() / "licenses" / "quillfern-LICENSE", "");
        host_test::write_file(dir_.path() / "game.toml",
                              std::string("[game]\nname = \"E2E Demo\"\nid = \"SLUS-12345\"\nexe = \"SLUS_123.45\"\n") +
                                  "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"" + size_hex +
                                  "\"\nstack_base = \"801FFF00\"\ndiscs = [\"demo.iso\"]\n\n[davorailer]\nseeds = \"seeds.txt\"\n");
    }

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

TEST_F(ProductBoot, TheDemoDiscBootsHeadlessFromEveryImageKind)
{
    const std::string crc_line = "tty: vram crc32=" + crc32_hex(demo_scene()) + "\n";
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
                                                   "quillfern: bios_backend=",
                                                   "image=quillfern-interp-bios\n",
                                                   "quillfern runtime: executing from PC=0xBFC00000\n",
                                                   "quillfern runtime: execution completed, PC=0x00000000\n",
                                               }));
        EXPECT_TRUE(holds_in_order(result.err, {"tty: hello from disc\n", crc_line}));
        EXPECT_EQ(result.err.find("disc demo failed"), std::string::npos) << result.err;
        const std::string trace = host_test::read_file(dir_.path() / "psx_cps_exit_trace.json");
        EXPECT_NE(trace.find("\"final_pc\": \"0x00000000\""), std::string::npos) << trace;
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

TEST_F(ProductBoot, ADiscWithoutABootableFileEndsAtOnceAndSaysWhy)
{
    ASSERT_TRUE(make_disc("broken", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\n"},
                                     {"SLUS_123.45", std::string(100, 'x')}}));
    const entry_test::RunResult result = run_headless({"--disc", "broken.iso"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(holds_in_order(result.out, {"quillfern runtime: execution completed, PC=0x00000000\n"}));
    EXPECT_NE(result.err.find("interp-bios: cannot boot the disc: the boot file slus_123.45 is no PS-X EXE: "),
              std::string::npos)
        << result.err;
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
