// The product end to end, headless: the game program, reached through a symlink in a fresh folder
// outside the source tree, boots a disc image holding the demo guest program (SYSTEM.CNF names it)
// with the interpreter-only backend's ROM, runs it to its end and shuts down. The same disc as
// .iso, as .bin/.cue and as .chd; the launch checks that refuse a wrong BIOS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entry_test_util.h"
#include "host_test_util.h"
#include "tests/disc/iso_fixtures.h"

namespace {

namespace fs = std::filesystem;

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

class ProductBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, link_);
        host_test::write_file(dir_.path() / ".gitignore", "");
        const fs::path tree = dir_.path() / "tree";
        fs::create_directories(tree);
        host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n");
        fs::copy_file(fs::path(PSX_GUEST_DIR) / "demo.exe", tree / "SLUS_123.45");
        ASSERT_TRUE(disc_test::make_iso(tree, dir_.path() / "demo.iso"));
        ASSERT_TRUE(disc_test::make_raw_set(dir_.path(), "demo"));
        fs::remove_all(tree);
    }

    entry_test::RunResult run(const std::vector<std::string> &args)
    {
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

    host_test::TempDir dir_;
    const fs::path link_ = dir_.path() / "Cobalt_Rails_Davorailed";
};

TEST_F(ProductBoot, TheDemoDiscBootsHeadlessFromEveryImageKind)
{
    for (const char *image : {"demo.iso", "demo.cue", "demo.chd"}) {
        SCOPED_TRACE(image);
        const entry_test::RunResult result =
            run({"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", image});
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
        EXPECT_TRUE(holds_in_order(result.err, {
                                                   "tty: quillfern demo: hello from the guest CPU\n",
                                                   "tty: primes below 20000: 2262\n",
                                                   "tty: waited 60 video frames\n",
                                               }));
        const std::string trace = host_test::read_file(dir_.path() / "psx_cps_exit_trace.json");
        EXPECT_NE(trace.find("\"final_pc\": \"0x00000000\""), std::string::npos) << trace;
    }
}

TEST_F(ProductBoot, ADiscWithoutABootableFileEndsAtOnceAndSaysWhy)
{
    const fs::path tree = dir_.path() / "empty_tree";
    fs::create_directories(tree);
    host_test::write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_123.45;1\r\n");
    host_test::write_file(tree / "SLUS_123.45", std::string(100, 'x'));
    ASSERT_TRUE(disc_test::make_iso(tree, dir_.path() / "broken.iso"));
    const entry_test::RunResult result = run({"--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc", "broken.iso"});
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

} // namespace
