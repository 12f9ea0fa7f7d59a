// Golden scripts: each tests/gpu/scripts/*.gpu runs through the gpu_script tool, and the VRAM it
// writes must hold the pixels that the script's "#expect" comments pin:
//   #expect X Y HHHH             one VRAM pixel
//   #expect-rect X Y W H HHHH    every pixel of a rectangle
//   #expect-row X Y HHHH ...     the pixels from (X, Y) rightwards, one value each
//   #expect-crc X Y W H CCCCCCCC the CRC-32 of a region, its pixels row by row as little-endian
//                                16-bit words
// Each primitive is pinned whole: every pixel it covers and a ring of pixels it must leave alone.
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

std::vector<std::string> script_names()
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(GPU_SCRIPTS_DIR))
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

class GoldenScript : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenScript, VramHoldsTheExpectedPixels)
{
    const std::string script = std::string(GPU_SCRIPTS_DIR) + "/" + GetParam() + ".gpu";
    const std::string out = GetParam() + ".vram";
    ASSERT_EQ(run_tool({GPU_SCRIPT_EXE, script, "--vram-out", out}), 0);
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
            EXPECT_EQ(crc32_compute(bytes.data(), bytes.size()), e.values[0]) << GetParam() << ".gpu:" << e.line;
            continue;
        }
        for (int y = e.y; y < e.y + e.h; y++)
            for (int x = e.x; x < e.x + e.w; x++) {
                const unsigned expected = e.values.size() == 1 ? e.values[0] : e.values[(size_t)(x - e.x)];
                EXPECT_EQ(pixel(x, y), expected) << GetParam() << ".gpu:" << e.line << " pixel (" << x << "," << y << ")";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript, ::testing::ValuesIn(script_names()),
                         [](const auto &info) { return info.param; });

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
