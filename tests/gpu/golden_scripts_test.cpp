// Golden scripts: each tests/gpu/scripts/*.gpu runs through the gpu_script tool, and the VRAM it
// writes must hold the pixels that the script's "#expect" comments pin:
//   #expect X Y HHHH             one VRAM pixel
//   #expect-rect X Y W H HHHH    every pixel of a rectangle
//   #expect-row X Y HHHH ...     the pixels from (X, Y) rightwards, one value each
//   #expect-crc X Y W H CCCCCCCC the CRC-32 of a region, its pixels row by row as little-endian
//                                16-bit words
// Each primitive is pinned whole: every pixel it covers and a ring of pixels it must leave alone.
// The scripts of tests/gpu/reference/ run through the reference-timing path (gpu_script
// --reference), the console-exact one; where it and the ordinary path differ on a primitive, a
// test below names the pixels and the reason.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "disc/crc32.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> script_names(const char *folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".gpu") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the tool without a shell; returns its exit status.
int run_tool(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<u16> read_vram(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<u16> vram(bytes.size() / 2);
    for (size_t i = 0; i < vram.size(); i++) vram[i] = (u16)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return vram;
}

struct Expectation {
    int line;
    int x, y, w, h;
    std::vector<unsigned> values; // one for a pixel or a rectangle, one per pixel for a row
    bool crc;
};

std::vector<Expectation> read_expectations(const std::string &path)
{
    std::ifstream in(path);
    std::vector<Expectation> out;
    std::string text;
    for (int line = 1; std::getline(in, text); line++) {
        std::istringstream words(text);
        std::string tag;
        words >> tag;
        Expectation e{line, 0, 0, 1, 1, {}, tag == "#expect-crc"};
        unsigned value = 0;
        if (tag == "#expect") {
            words >> e.x >> e.y >> std::hex >> value;
            e.values.push_back(value);
        } else if (tag == "#expect-rect" || tag == "#expect-crc") {
            words >> e.x >> e.y >> e.w >> e.h >> std::hex >> value;
            e.values.push_back(value);
        } else if (tag == "#expect-row") {
            words >> e.x >> e.y >> std::hex;
            while (words >> value)
                e.values.push_back(value);
            words.clear();
            e.w = static_cast<int>(e.values.size());
        } else {
            continue;
        }
        EXPECT_FALSE(words.fail() || e.values.empty()) << path << ":" << line << ": malformed expectation";
        out.push_back(e);
    }
    return out;
}

// Runs a script through the tool and checks its expectations against the VRAM it wrote.
void check_script(const std::string &folder, const std::string &name, bool reference)
{
    const std::string script = folder + "/" + name + ".gpu";
    const std::string out = name + (reference ? ".reference.vram" : ".vram");
    std::vector<std::string> args = {GPU_SCRIPT_EXE, script, "--vram-out", out};
    if (reference) args.push_back("--reference");
    ASSERT_EQ(run_tool(args), 0);
    const std::vector<u16> vram = read_vram(out);
    ASSERT_EQ(vram.size(), 1024u * 512u);
    const std::vector<Expectation> expectations = read_expectations(script);
    ASSERT_FALSE(expectations.empty());
    auto pixel = [&](int x, int y) { return vram[(size_t)(y & 511) * 1024 + (size_t)(x & 1023)]; };
    for (const Expectation &e : expectations) {
        if (e.crc) {
            std::vector<u8> bytes;
            for (int y = e.y; y < e.y + e.h; y++)
                for (int x = e.x; x < e.x + e.w; x++) {
                    bytes.push_back(static_cast<u8>(pixel(x, y)));
                    bytes.push_back(static_cast<u8>(pixel(x, y) >> 8));
                }
            EXPECT_EQ(crc32_compute(bytes.data(), bytes.size()), e.values[0]) << name << ".gpu:" << e.line;
            continue;
        }
        for (int y = e.y; y < e.y + e.h; y++)
            for (int x = e.x; x < e.x + e.w; x++) {
                const unsigned expected = e.values.size() == 1 ? e.values[0] : e.values[(size_t)(x - e.x)];
                EXPECT_EQ(pixel(x, y), expected) << name << ".gpu:" << e.line << " pixel (" << x << "," << y << ")";
            }
    }
}

class GoldenScript : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenScript, VramHoldsTheExpectedPixels)
{
    check_script(GPU_SCRIPTS_DIR, GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript, ::testing::ValuesIn(script_names(GPU_SCRIPTS_DIR)),
                         [](const auto &info) { return info.param; });

class ReferenceGoldenScript : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceGoldenScript, VramHoldsTheExpectedPixels)
{
    check_script(GPU_REFERENCE_SCRIPTS_DIR, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ReferenceGoldenScript,
                         ::testing::ValuesIn(script_names(GPU_REFERENCE_SCRIPTS_DIR)),
                         [](const auto &info) { return info.param; });

// The pixels where the ordinary run of a script differs from its reference run, as (x, y).
std::vector<std::pair<int, int>> paths_differ(const std::string &script)
{
    const std::string name = fs::path(script).stem().string();
    EXPECT_EQ(run_tool({GPU_SCRIPT_EXE, script, "--vram-out", name + ".a.vram"}), 0);
    EXPECT_EQ(run_tool({GPU_SCRIPT_EXE, script, "--reference", "--vram-out", name + ".b.vram"}), 0);
    const std::vector<u16> a = read_vram(name + ".a.vram"), b = read_vram(name + ".b.vram");
    std::vector<std::pair<int, int>> out;
    if (a.size() != b.size()) return {{-1, -1}};
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) out.emplace_back((int)(i % 1024), (int)(i / 1024));
    return out;
}

TEST(ReferencePath, FillsPlainCopiesAndFlatRectanglesMatchTheOrdinaryPath)
{
    std::ofstream("same.gpu")
        << "GP0 E3000000\nGP0 E407FFFF\n"
           // fills, one of them unaligned and one with a width that rounds up
           "GP0 02123456\nGP0 00050011\nGP0 00070021\n"
           "GP0 0200FF00\nGP0 01F003F0\nGP0 00140030\n"
           // a copy onto another place, and a copy narrower than a chunk onto its own row
           "GP0 80000000\nGP0 00050010\nGP0 00400100\nGP0 00070030\n"
           "GP0 80000000\nGP0 00050010\nGP0 00050018\nGP0 00020040\n"
           // flat rectangles of every size, opaque, blended and under the mask rules
           "GP0 600000FF\nGP0 00800020\nGP0 00050007\n"
           "GP0 6800FF00\nGP0 00900020\nGP0 7000FF00\nGP0 00900030\n"
           "GP0 78FF0000\nGP0 00900040\n"
           "GP0 E1000020\nGP0 62808080\nGP0 00800020\nGP0 00100010\n"
           "GP0 E6000001\nGP0 60404040\nGP0 00A00000\nGP0 00020020\n"
           "GP0 E6000002\nGP0 60FFFFFF\nGP0 00A10008\nGP0 00020020\n";
    EXPECT_TRUE(paths_differ("same.gpu").empty());
}

// Where the two paths part by design. The ordinary software renderer draws without the
// console's dither and ignores the rectangle flips; the reference path is the console-exact one.
TEST(ReferencePath, DitherAndRectangleFlipsAreTheReferencePathsOwn)
{
    // dither.gpu: only the Gouraud triangle (pixels x + y < 16) differs, and exactly in the cells
    // whose dither offset moves a channel across a 5-bit step: -4, +2 and +3.
    static const int kOffset[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    std::vector<std::pair<int, int>> stepped;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x + y < 16; x++) {
            const int d = kOffset[y & 3][x & 3];
            if (d == -4 || d == 2 || d == 3) stepped.emplace_back(x, y);
        }
    auto dither = paths_differ(std::string(GPU_REFERENCE_SCRIPTS_DIR) + "/dither.gpu");
    std::sort(dither.begin(), dither.end());
    std::sort(stepped.begin(), stepped.end());
    EXPECT_EQ(dither, stepped);
    // flipped_rect.gpu: the four x-flipped pixels of row 16 and the three y-flipped pixels of
    // rows 21-23 (the ordinary path reads v 4-6 there, where the texture holds nothing).
    const auto flips = paths_differ(std::string(GPU_REFERENCE_SCRIPTS_DIR) + "/flipped_rect.gpu");
    const std::vector<std::pair<int, int>> expected = {{0, 16}, {1, 16}, {2, 16}, {3, 16},
                                                       {0, 21}, {0, 22}, {0, 23}};
    EXPECT_EQ(flips, expected);
    // The other reference scripts draw the same VRAM both ways.
    for (const char *same : {"gouraud", "mask", "shaded_line", "textured_quad", "wrap12"})
        EXPECT_TRUE(paths_differ(std::string(GPU_REFERENCE_SCRIPTS_DIR) + "/" + same + ".gpu").empty())
            << same;
}

TEST(GpuScriptTool, BadLineIsAnErrorNamingIt)
{
    std::ofstream("bad.gpu") << "# fine\nGP0 00000000\nGP0 123\n";
    EXPECT_EQ(run_tool({GPU_SCRIPT_EXE, "bad.gpu"}), 1);
}

TEST(GpuScriptTool, GpuHaltIsAnError)
{
    std::ofstream("halt.gpu") << "GP0 F0000000\n";
    EXPECT_EQ(run_tool({GPU_SCRIPT_EXE, "halt.gpu"}), 1);
}

TEST(GpuScriptTool, WritesVramAsPng)
{
    std::ofstream("white.gpu") << "GP0 02FFFFFF\nGP0 00000000\nGP0 00010010\n";
    ASSERT_EQ(run_tool({GPU_SCRIPT_EXE, "white.gpu", "--png-out", "white.png", "--scale", "2"}), 0);
    std::ifstream png("white.png", std::ios::binary);
    char magic[8] = {};
    png.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

} // namespace
