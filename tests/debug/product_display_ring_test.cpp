// What --debug-port costs the game a player runs while no client is connected: the game program,
// reached through a link in a fresh folder, boots the disc demo headless twice, once with the
// debug server and once without, and the two runs' peak resident sizes after the same number of
// frames presented lie within 10 MiB of each other. A display ring that copied all of VRAM every
// frame would hold 64 MiB by then. Progress is counted in frames, never in time.
#include <signal.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/debug/debug_client.h"
#include "tests/host/product_run.h"

namespace {

namespace fs = std::filesystem;
using namespace product_run;

const std::string kProgram = "Cobalt_Rails_Davorailed";
// Past the 64 frames the display ring holds, with room for the demo's start.
constexpr long long kFramesMeasured = 200;
constexpr long long kRssApartLimitKib = 10 * 1024;

// The peak resident size in KiB (VmHWM of /proc/<pid>/status); -1 when it cannot be read.
long long peak_resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

class ProductDisplayRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, dir_.path() / kProgram);
        ASSERT_TRUE(make_disc(dir_.path(), "demo",
                              {{"SYSTEM.CNF", disc_test::kSystemCnf},
                               {"SLUS_123.45", host_test::read_file(fs::path(PSX_GUEST_DIR) / "disc_demo.exe")},
                               {"DATA.BIN", demo_data_file()}}));
    }

    // The headless demo's peak resident size once it has presented kFramesMeasured frames.
    long long measured_run(bool debug_port)
    {
        entry_test::EnvList env = home_env(dir_.path());
        env.emplace_back("PSX_FRAME_REPORT_MS", "100");
        env.emplace_back("PSX_EXIT_AFTER_MS", "600000");
        std::vector<std::string> argv = {"./" + kProgram, "--headless", "--no-launcher", "--bios", PSX_INTERP_ROM,
                                         "--disc",        "demo.iso"};
        if (debug_port) {
            argv.emplace_back("--debug-port");
            argv.emplace_back(std::to_string(debug_test::free_port()));
        }
        Child game = spawn(argv, env, dir_.path());
        if (game.pid <= 0) {
            ADD_FAILURE() << "the game did not start";
            return -1;
        }
        FrameWait presents(game, kFramesMeasured);
        while (frames_presented(game) < kFramesMeasured && presents.go_on(game)) {
        }
        const long long frames = frames_presented(game);
        const long long peak = peak_resident_kib(game.pid);
        kill(game.pid, SIGTERM);
        finish(game);
        EXPECT_GE(frames, kFramesMeasured) << presents.saw() << "\n" << game.out_text << game.err_text;
        EXPECT_GT(peak, 0) << "no peak resident size read";
        return peak;
    }

    host_test::TempDir dir_;
};

TEST_F(ProductDisplayRing, ADebugPortWithoutAClientCostsNoDisplayRingMemory)
{
    const long long without = measured_run(false);
    const long long with_port = measured_run(true);
    ASSERT_FALSE(HasFailure());
    EXPECT_LE(with_port - without, kRssApartLimitKib)
        << "peak resident " << with_port << " KiB with --debug-port, " << without << " KiB without";
}

} // namespace
