// The host commands as a tool uses them on the game a player runs: the game program, headless under
// SDL's dummy video driver, boots a disc whose program spins, and the test asks over the debug port
// on the loopback address. A host pause held over the port stops the frames while the pause loop
// keeps answering, and the game runs on once every holder let go.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/debug/debug_client.h"
#include "tests/host/entry_test_util.h"
#include "tests/host/host_test_util.h"
#include "tests/host/product_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace product_run;

const std::string kSystemCnf = "BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n";
constexpr auto kPatience = std::chrono::seconds(30);
// Longer than any frame of the spinning guest takes.
constexpr auto kFrameEnds = std::chrono::milliseconds(600);

class ProductHostCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, dir_.path() / "Cobalt_Rails_Davorailed");
        ASSERT_TRUE(make_disc(dir_.path(), "spin",
                              {{"SYSTEM.CNF", kSystemCnf},
                               {"SLUS_123.45", host_test::read_file(fs::path(PSX_GUEST_DIR) / "spin.exe")}}));
        entry_test::EnvList env = home_env(dir_.path());
        env.emplace_back("SDL_VIDEODRIVER", "dummy");
        env.emplace_back("PSX_EXIT_AFTER_MS", "60000");
        port_ = debug_test::free_port();
        game_ = spawn({"./Cobalt_Rails_Davorailed", "--headless", "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc",
                       "spin.iso", "--debug-port", std::to_string(port_)},
                      env, dir_.path());
        ASSERT_GT(game_.pid, 0) << "the game did not start";
        const std::string listening = "quillfern: debug server LISTENING on 127.0.0.1:" + std::to_string(port_) + "\n";
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (game_.out_text.find(listening) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               drain(game_, 100)) {
        }
        ASSERT_NE(game_.out_text.find(listening), std::string::npos) << game_.out_text << game_.err_text;
    }
    void TearDown() override
    {
        if (game_.pid <= 0) return;
        if (game_.out >= 0 || game_.err >= 0) kill(game_.pid, SIGTERM);
        finish(game_);
    }

    // One request; the game's output is read on either side so that it never waits on a full pipe.
    std::string ask_raw(const std::string &request)
    {
        drain(game_, 0);
        const std::string reply = debug_test::ask(port_, request + "\n");
        drain(game_, 0);
        return reply;
    }
    json ask(const std::string &request)
    {
        const std::string reply = ask_raw(request);
        return json::parse(reply.empty() ? "null" : reply);
    }
    unsigned long long frame() { return ask(R"({"cmd":"frame","id":1})")["frame"].get<unsigned long long>(); }

    // Waits (bounded) until the frame counter passes `after`; the last frame seen.
    unsigned long long frame_after(unsigned long long after)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        unsigned long long now = frame();
        while (now <= after && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = frame();
        }
        return now;
    }

    host_test::TempDir dir_;
    Child game_;
    int port_ = 0;
};

TEST_F(ProductHostCommands, AHeldHostPauseStopsTheFramesWhileThePauseLoopAnswers)
{
    const unsigned long long running = frame_after(frame_after(0));
    EXPECT_GT(frame_after(running), running) << "the game does not run its frames";

    EXPECT_EQ(ask_raw(R"({"cmd":"host_pause","id":2,"on":1})"), "{\"id\":2,\"ok\":true,\"depth\":1}\n");
    EXPECT_EQ(ask_raw(R"({"cmd":"host_pause","id":3,"on":1})"), "{\"id\":3,\"ok\":true,\"depth\":2}\n");
    // The pause takes hold at the end of the frame in progress.
    std::this_thread::sleep_for(kFrameEnds);
    const unsigned long long paused = frame();
    std::this_thread::sleep_for(kFrameEnds);
    EXPECT_EQ(frame(), paused) << "frames ran under the pause";

    // Answered from the pause loop.
    EXPECT_EQ(ask_raw(R"({"cmd":"host_button","id":4,"name":"nosuchbutton"})"), "{\"id\":4,\"ok\":false}\n");
    EXPECT_EQ(ask_raw(R"({"cmd":"debug_key","id":6,"key":3})"),
              "{\"id\":6,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n");
    EXPECT_EQ(ask_raw(R"({"cmd":"debug_key","id":7,"key":50})"), "{\"id\":7,\"ok\":false,\"state\":\"\"}\n");
    const json menu = ask(R"({"cmd":"menu_host","id":8})");
    EXPECT_EQ(menu["ok"], true);
    EXPECT_EQ(menu["pause_depth"], 2);
    EXPECT_TRUE(menu.contains("provider") && menu.contains("disc_mounted")) << menu.dump();
    EXPECT_EQ(ask(R"({"cmd":"video_info","id":9})")["backend"], "software");
    const json netplay = ask(R"({"cmd":"netplay_status","id":10})");
    EXPECT_EQ(netplay["architecture"], "off");
    EXPECT_EQ(netplay["stall"], "off");
    EXPECT_EQ(ask(R"({"cmd":"first_failure","id":11})")["message"], "no failures found");
    EXPECT_EQ(frame(), paused);

    EXPECT_EQ(ask_raw(R"({"cmd":"host_pause","id":12,"on":0})"), "{\"id\":12,\"ok\":true,\"depth\":1}\n");
    std::this_thread::sleep_for(kFrameEnds);
    EXPECT_EQ(frame(), paused) << "one holder still holds the pause";
    EXPECT_EQ(ask_raw(R"({"cmd":"host_pause","id":13,"on":0})"), "{\"id\":13,\"ok\":true,\"depth\":0}\n");
    EXPECT_GT(frame_after(paused), paused) << "the game did not resume";

    const json ping = json::parse(debug_test::ask(port_, "ping\n"));
    EXPECT_TRUE(ping.contains("dispatch_miss_total")) << ping.dump();
    EXPECT_EQ(ask_raw(R"({"cmd":"quit","id":14})"), "{\"id\":14,\"ok\":true}\n");
    finish(game_);
    EXPECT_EQ(game_.status, 0) << game_.err_text;
}

} // namespace
