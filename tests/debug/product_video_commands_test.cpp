// The video, renderer and widescreen commands as a tool uses them on the game a player runs: the
// game program, reached through a link in a fresh folder with the bundled mods beside it, boots the
// disc demo in a window on an Xvfb server of the test's own, with the OpenGL renderer (Mesa's
// llvmpipe) or the software one, and the test asks over the debug port on the loopback address.
//
// The demo (tests/guest/disc_demo.c) redraws one scene every frame for 600 frames and prints the
// CRC-32 of its 320 x 240 screen area read back through GPUREAD, so VRAM holds the same picture
// whenever the debug server answers; it uploads a 4-bit texture whose hash-keyed replacement name is
// B59B8B45-556ED09C.png (the CRC-32 of its words and of its palette, as the texture-pack product
// test works it out).
#include <signal.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include "tests/debug/debug_client.h"
#include "tests/disc/iso_fixtures.h"
#include "tests/host/entry_test_util.h"
#include "tests/host/host_test_util.h"
#include "tests/host/product_window.h"
#include "tests/texpacks/texture_image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace product_window;

const std::string kProgram = "Cobalt_Rails_Davorailed";
const std::string kPackage = "psx.enhancement.hd-textures";
const std::string kReplacementName = "B59B8B45-556ED09C.png";
constexpr int kVramWidth = 1024, kVramHeight = 512;
constexpr int kScreenWidth = 320, kScreenHeight = 240;
// The largest rectangle "vram_peek" answers with.
constexpr int kPeekSide = 128;
// The demo draws its scene within its first frames, and a window follows a resize or a staged
// present by its next ones: a wait that saw this many frames presented without what it waited for
// has shown that it does not come.
constexpr long long kFramesToWaitFor = 300;

// A texture-pack image of one colour, four times the demo's texture.
std::string replacement_image()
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

// A TOML basic string.
std::string toml_string(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The texture-pack mod switched on for the pack, replacing and not dumping.
std::string pack_state(const fs::path &pack)
{
    return "format_version = 2\n\n[[feature]]\npackage_id = \"" + kPackage +
           "\"\nid = \"hd-textures\"\nenabled = true\n[feature.values]\ndump = false\n"
           "[feature.resources]\n\"pack\" = " +
           toml_string(pack.string()) + "\n";
}

// FNV-1a, 64 bits, from 0x14650FB0739D0383 with the prime 0x100000001B3, over every pixel of VRAM
// row after row, each as its low byte then its high byte.
std::uint64_t vram_hash(const std::vector<std::uint16_t> &vram)
{
    std::uint64_t hash = 0x14650FB0739D0383ull;
    for (const std::uint16_t pixel : vram)
        for (const int byte : {pixel & 0xFF, pixel >> 8})
            hash = (hash ^ static_cast<std::uint64_t>(byte)) * 0x100000001B3ull;
    return hash;
}

// The CRC-32 of the screen area, pixels little-endian, as the demo prints it.
std::string screen_crc(const std::vector<std::uint16_t> &vram)
{
    std::string bytes;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            const std::uint16_t pixel = vram[static_cast<std::size_t>(y * kVramWidth + x)];
            bytes.push_back(static_cast<char>(pixel & 0xFF));
            bytes.push_back(static_cast<char>(pixel >> 8));
        }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lX",
                  crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
    return hex;
}

std::size_t count_of(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class ProductVideoCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_symlink(PSX_RUNTIME_EXE, dir_ / kProgram);
        const fs::path tree = dir_ / "demo_tree";
        fs::create_directories(tree);
        host_test::write_file(tree / "SYSTEM.CNF", disc_test::kSystemCnf);
        host_test::write_file(tree / "SLUS_123.45", host_test::read_file(fs::path(PSX_GUEST_DIR) / "disc_demo.exe"));
        host_test::write_file(tree / "DATA.BIN", "data");
        ASSERT_TRUE(disc_test::make_iso(tree, dir_ / "demo.iso"));
        fs::remove_all(tree);
        fs::create_directories(mods_);
        fs::copy(PSX_BUNDLED_MODS_DIR, mods_ / "bundled", fs::copy_options::recursive);
    }

    void TearDown() override
    {
        if (game_.pid <= 0) return;
        if (game_.out >= 0 || game_.err >= 0) kill(game_.pid, SIGTERM);
        finish(game_);
    }

    // The demo in a window of the renderer (OpenGL unless said) with the environment's extra
    // switches, once it has drawn its scene and its debug server listens.
    void start(const entry_test::EnvList &more = {}, const std::string &renderer = "opengl")
    {
        fs::create_directories(fbdir_);
        server_ = std::make_unique<Xvfb>(fbdir_);
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        const fs::path home = dir_ / "home";
        entry_test::EnvList env = {{"HOME", home.string()},
                                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                                   {"XDG_DATA_HOME", (home / ".local/share").string()},
                                   {"XDG_CACHE_HOME", (home / ".cache").string()},
                                   {"XDG_STATE_HOME", (home / ".local/state").string()},
                                   {"DISPLAY", server_->display()},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"SDL_VIDEODRIVER", "x11"},
                                   {"SDL_AUDIODRIVER", "dummy"},
                                   {"PSX_SCREEN", "raw"},
                                   {"PSX_FRAME_REPORT_MS", "100"},
                                   {"PSX_EXIT_AFTER_MS", "600000"}};
        env.insert(env.end(), more.begin(), more.end());
        port_ = debug_test::free_port();
        game_ = spawn({"./" + kProgram, "--renderer", renderer, "--no-launcher", "--bios", PSX_INTERP_ROM, "--disc",
                       "demo.iso", "--debug-port", std::to_string(port_)},
                      env, dir_.path());
        ASSERT_GT(game_.pid, 0) << "the game did not start";
        const std::string listening = "quillfern: debug server LISTENING on 127.0.0.1:" + std::to_string(port_) + "\n";
        FrameWait listens(game_, kFramesToWaitFor);
        while (game_.out_text.find(listening) == std::string::npos && listens.go_on(game_)) {
        }
        ASSERT_NE(game_.out_text.find(listening), std::string::npos)
            << listens.saw() << "\n" << game_.out_text << game_.err_text;
        // The demo prints the CRC-32 of its picture once it has drawn it.
        const std::regex drawn("\ntty: vram crc32=([0-9A-F]{8})\n");
        std::smatch match;
        FrameWait draws(game_, kFramesToWaitFor);
        while (!std::regex_search(game_.err_text, match, drawn) && draws.go_on(game_)) {
        }
        ASSERT_TRUE(std::regex_search(game_.err_text, match, drawn))
            << draws.saw() << "\n" << game_.out_text << game_.err_text;
        guest_crc_ = match[1].str();
    }

    // Everything the game has written so far.
    void read_output()
    {
        size_t before = 0;
        do {
            before = game_.out_text.size() + game_.err_text.size();
            drain(game_, 0);
        } while (game_.out_text.size() + game_.err_text.size() != before);
    }

    // One request, its reply as the server sent it; the game's output is read on either side so
    // that it never waits on a full pipe, and what it wrote while answering is in it afterwards.
    std::string ask_raw(const std::string &request)
    {
        read_output();
        const std::string reply = debug_test::ask(port_, request + "\n");
        read_output();
        return reply;
    }

    json ask(const std::string &request)
    {
        const std::string reply = ask_raw(request);
        const json value = json::parse(reply, nullptr, false);
        if (!value.is_discarded()) return value;
        ADD_FAILURE() << request << " answered " << reply << game_.out_text << game_.err_text;
        return json::object();
    }

    // All of VRAM through "vram_peek", in rectangles of its largest size.
    std::vector<std::uint16_t> peek_vram()
    {
        std::vector<std::uint16_t> vram(static_cast<std::size_t>(kVramWidth * kVramHeight));
        for (int top = 0; top < kVramHeight; top += kPeekSide)
            for (int left = 0; left < kVramWidth; left += kPeekSide) {
                const json peek = ask("{\"cmd\":\"vram_peek\",\"id\":1,\"x\":" + std::to_string(left) +
                                      ",\"y\":" + std::to_string(top) + ",\"w\":128,\"h\":128}");
                const std::string hex = peek.value("hex", std::string());
                if (hex.size() != 4u * kPeekSide * kPeekSide) {
                    ADD_FAILURE() << "vram_peek at " << left << "," << top << ": " << peek.dump().substr(0, 200);
                    return {};
                }
                for (int i = 0; i < kPeekSide * kPeekSide; ++i) {
                    const std::string pixel = hex.substr(static_cast<std::size_t>(4 * i), 4);
                    vram[static_cast<std::size_t>((top + i / kPeekSide) * kVramWidth + left + i % kPeekSide)] =
                        static_cast<std::uint16_t>(std::stoul(pixel, nullptr, 16));
                }
            }
        return vram;
    }

    host_test::TempDir dir_;
    const fs::path mods_ = dir_ / "mods";
    const fs::path fbdir_ = dir_ / "fb";
    std::unique_ptr<Xvfb> server_;
    Child game_;
    int port_ = 0;
    std::string guest_crc_;
};

// Dynamic resolution from 1x to 3x: each requested level is stepped to (4 clamped to the highest,
// 3), VRAM hashes the same at every level, and the level found is restored. hash0 is the hash of
// VRAM as "vram_peek" reads it, whose screen area is the picture the demo read back itself.
TEST_F(ProductVideoCommands, DynresCheckStepsEachLevelAndHashesAllOfVram)
{
    start({{"PSX_DYNRES", "1"}, {"PSX_INTERNAL_RESOLUTION", "3x"}, {"PSX_DYNRES_MIN", "native"}});
    if (HasFatalFailure()) return;
    EXPECT_EQ(ask_raw(R"({"cmd":"dynres_force","id":1,"scale":2})"),
              "{\"id\":1,\"ok\":true,\"level\":2,\"forced\":1}\n");
    const json check = ask(R"({"cmd":"dynres_check","id":2,"seq":"1,4,2"})");
    EXPECT_EQ(check["ok"], true) << check;
    EXPECT_EQ(check["mismatches"], 0) << check;
    EXPECT_EQ(check["restored"], 2) << check;
    const json &steps = check["steps"];
    ASSERT_TRUE(steps.is_array() && steps.size() == 3) << check;
    const int to[3] = {1, 4, 2}, level[3] = {1, 3, 2};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i]["to"], to[i]);
        EXPECT_EQ(steps[i]["ok"], 1);
        EXPECT_EQ(steps[i]["level"], level[i]);
        EXPECT_EQ(steps[i]["same"], 1);
        EXPECT_TRUE(steps[i]["ms"].is_number() && steps[i]["rects"].is_number_integer()) << steps[i];
    }
    const std::string hash0 = check.value("hash0", std::string());
    EXPECT_TRUE(std::regex_match(hash0, std::regex("[0-9a-f]{16}"))) << hash0;

    const std::vector<std::uint16_t> vram = peek_vram();
    ASSERT_FALSE(vram.empty());
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(vram_hash(vram)));
    EXPECT_EQ(hash0, expected);
    const std::string released = ask_raw(R"({"cmd":"dynres_force","id":3,"scale":0})");
    EXPECT_TRUE(std::regex_match(released, std::regex(R"(\{"id":3,"ok":true,"level":[123],"forced":0\}\n)")))
        << released;
    EXPECT_EQ(screen_crc(vram), guest_crc_) << "vram_peek reads the demo's picture";
}

// "auto" chosen while a game runs at a fixed scale brings dynamic resolution in at once, and a
// fixed scale chosen afterwards takes it away again.
TEST_F(ProductVideoCommands, AutoResolutionChosenWhileRunningBringsInDynamicResolution)
{
    start();
    if (HasFatalFailure()) return;
    const std::string off = "{\"id\":1,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n";
    EXPECT_EQ(ask_raw(R"({"cmd":"dynres_force","id":1,"scale":1})"), off);
    EXPECT_EQ(ask(R"({"cmd":"video_set","id":2,"internal_resolution":-2})")["restart"], 0);
    // A level above the highest forces the highest, whatever the display made it.
    const json forced = ask(R"({"cmd":"dynres_force","id":3,"scale":99})");
    EXPECT_EQ(forced["forced"], 1) << forced;
    const int highest = forced.value("level", 0);
    EXPECT_GE(highest, 2) << forced << game_.out_text;
    const json check = ask(R"({"cmd":"dynres_check","id":4,"seq":"1"})");
    EXPECT_EQ(check["restored"], highest) << check;
    EXPECT_EQ(check["mismatches"], 0) << check;
    ASSERT_EQ(check["steps"].size(), 1u) << check;
    const json &step = check["steps"][0];
    EXPECT_EQ(step["to"], 1);
    EXPECT_EQ(step["ok"], 1);
    EXPECT_EQ(step["level"], 1);
    EXPECT_EQ(step["same"], 1);
    EXPECT_EQ(ask(R"({"cmd":"video_set","id":5,"internal_resolution":1})")["restart"], 0);
    EXPECT_EQ(ask_raw(R"({"cmd":"dynres_force","id":1,"scale":1})"), off);
}

// The pack the mod names is the session's: reported with its root (whose name holds a double quote),
// switched off and back on with one reconfiguration and no reload, reloaded on its own, and a
// reload that fails answers with the session's reason.
TEST_F(ProductVideoCommands, HdTexturesReportAndReconfigureThePackOfTheMod)
{
    const fs::path pack = dir_ / "pack \"one\"";
    host_test::write_file(pack / kReplacementName, replacement_image());
    host_test::write_file(mods_ / "state.toml", pack_state(pack));
    start();
    if (HasFatalFailure()) return;
    const std::string loaded = "quillfern: texture pack '" + pack.string() + "': 1 replacements";

    json report = ask(R"({"cmd":"hd_textures","id":1})");
    EXPECT_EQ(report["root"], pack.string());
    EXPECT_EQ(report["active"], true);
    EXPECT_EQ(report["replacements"], true);
    EXPECT_EQ(report["dump"], false);
    EXPECT_EQ(report["format"], 1) << "a hash-keyed pack";
    EXPECT_EQ(report["backend"], "opengl");
    EXPECT_EQ(report["replacement_backend_supported"], true);
    EXPECT_EQ(report["replacement_count"], 1);
    const std::size_t loads = count_of(game_.out_text, loaded);
    EXPECT_EQ(loads, 1u) << game_.out_text;

    report = ask(R"({"cmd":"hd_textures","id":2,"replacements":0})");
    EXPECT_EQ(report["replacements"], false);
    EXPECT_EQ(report["active"], false);
    report = ask(R"({"cmd":"hd_textures","id":3,"replacements":1,"reload":1})");
    EXPECT_EQ(report["replacements"], true);
    EXPECT_EQ(report["replacement_count"], 1);
    EXPECT_EQ(count_of(game_.out_text, loaded), loads + 2) << "one reconfiguration each, no reload" << game_.out_text;
    report = ask(R"({"cmd":"hd_textures","id":4,"reload":1})");
    EXPECT_EQ(report["replacements"], true);
    EXPECT_EQ(count_of(game_.out_text, loaded), loads + 3) << game_.out_text;

    EXPECT_EQ(ask(R"({"cmd":"hd_textures","id":5,"dump":2})")["error"], "replacements and dump must be 0 or 1");
    fs::rename(pack, dir_ / "moved");
    const json failed = ask(R"({"cmd":"hd_textures","id":6,"reload":1})");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], "texture pack root does not exist: " + pack.string());
    EXPECT_EQ(ask(R"({"cmd":"hd_textures","id":7})")["root"], pack.string()) << "the session stays";
}

// Without dynamic resolution or a pack the scale steps and the pack are refused; the window takes
// the size asked for and the picture follows it.
TEST_F(ProductVideoCommands, WithoutDynamicResolutionOrPackTheWindowStillResizes)
{
    start();
    if (HasFatalFailure()) return;
    const struct {
        const char *request, *reply;
    } refusals[] = {
        {R"({"cmd":"dynres_check","id":1,"seq":"1,4,2"})", "runtime scale steps are not available"},
        {R"({"cmd":"dynres_force","id":1,"scale":0})", "dynamic resolution is not on"},
        {R"({"cmd":"hd_textures","id":1,"replacements":1,"reload":1})",
         "no texture pack is configured; enable the mod and click Play"},
        {R"({"cmd":"window_size","id":1,"w":63,"h":600})", "need a window and 64<=w,h<=16384"},
        {R"({"cmd":"window_size","id":1,"w":800,"h":16385})", "need a window and 64<=w,h<=16384"},
    };
    for (const auto &r : refusals)
        EXPECT_EQ(ask_raw(r.request), std::string("{\"id\":1,\"ok\":false,\"error\":\"") + r.reply + "\"}\n")
            << r.request;
    const json report = ask(R"({"cmd":"hd_textures","id":2})");
    EXPECT_EQ(report["root"], "");
    EXPECT_EQ(report["active"], false);
    EXPECT_EQ(report["backend"], "opengl");
    EXPECT_EQ(report["replacement_backend_supported"], true);

    EXPECT_EQ(ask_raw(R"({"cmd":"window_size","id":3,"w":800,"h":600})"),
              "{\"id\":3,\"ok\":true,\"w\":800,\"h\":600}\n");
    Box box;
    FrameWait resized(game_, kFramesToWaitFor);
    for (Screen screen; resized.go_on(game_);) {
        if (!read_screen(fbdir_ / "Xvfb_screen0", screen)) continue;
        box = fill_box(screen);
        if (box.width() == 800 && box.height() == 600) break;
    }
    EXPECT_EQ(box.width(), 800) << resized.saw();
    EXPECT_EQ(box.height(), 600) << resized.saw();
}

// The whole reply of a refusal, as a regular expression.
std::string refusal(const std::string &text)
{
    static const std::regex special(R"([\\^$.|?*+()\[\]{}])");
    return R"(\{"id":1,"ok":false,"error":")" + std::regex_replace(text, special, R"(\$&)") + R"("\}\n)";
}

// The settings commands in a row on the running OpenGL renderer, each answer checked as a whole:
// setters act only on values they take, and read back what is then in force.
TEST_F(ProductVideoCommands, SettingsCommandsAnswerOnTheOpenGlRenderer)
{
    start();
    if (HasFatalFailure()) return;
    const std::string ok = R"(\{"id":1,"ok":true,)";
    const std::string live = R"("restart":0,"internal_resolution":)";
    const struct {
        const char *request;
        std::string reply; // a regular expression of the whole reply
    } steps[] = {
        {R"({"cmd":"video_set","id":1})", refusal("video_set needs internal_resolution and/or supersample")},
        {R"({"cmd":"video_set","id":1,"internal_resolution":0})",
         refusal("invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)")},
        {R"({"cmd":"video_set","id":1,"internal_resolution":-1,"supersample":999})",
         refusal("invalid supersample (1000..4000 thousandths)")},
        // The game starts at the native resolution; the OpenGL renderer takes each change live.
        {R"({"cmd":"video_set","id":1,"supersample":1500})",
         ok + live + R"(1,"supersample":1500,"applied_internal_resolution":1,"applied_supersample":1500,)"
                     R"("live_capable":1,"restart_pending":0\}\n\n)"},
        {R"({"cmd":"video_set","id":1,"internal_resolution":-2})",
         ok + live + R"(-2,"supersample":1500,"applied_internal_resolution":-2,.*\}\n\n)"},
        {R"({"cmd":"video_set","id":1,"internal_resolution":-1})",
         ok + live + R"(-1,"supersample":1500,"applied_internal_resolution":-1,.*\}\n\n)"},
        {R"({"cmd":"video_set","id":1,"internal_resolution":1,"supersample":1000})",
         ok + live + R"(1,"supersample":1000,"applied_internal_resolution":1,.*\}\n\n)"},
        {R"({"cmd":"display_aspect","id":1,"num":16,"den":9})", ok + R"("num":16,"den":9,"adaptive":0\}\n)"},
        {R"({"cmd":"display_aspect","id":1,"num":5,"den":4})",
         refusal("invalid display aspect (4:3 or wider, terms 1..99)")},
        {R"({"cmd":"ws_aspect","id":1,"num":16})", refusal("need num>0 den>0 (4 3 = squash off)")},
        {R"({"cmd":"ws_aspect","id":1,"num":16,"den":9})", ok + R"("num":16,"den":9\}\n)"},
        {R"({"cmd":"dithering","id":1,"mode":2})", ok + R"("mode":2\}\n)"},
        {R"({"cmd":"dithering","id":1})", ok + R"("mode":2\}\n)"},
        {R"({"cmd":"dithering","id":1,"mode":7})", ok + R"("mode":0\}\n)"},
        {R"({"cmd":"texture_lod","id":1,"mode":1,"aniso":4})", ok + R"("mode":1,"aniso":4\}\n)"},
        {R"({"cmd":"texture_lod","id":1,"aniso":32})", ok + R"("mode":1,"aniso":16\}\n)"},
        {R"({"cmd":"scanline","id":1,"on":1,"pct":40})", ok + R"("scanlines":1,"strength_pct":40\}\n)"},
        {R"({"cmd":"scanline","id":1,"pct":150})", ok + R"("scanlines":1,"strength_pct":40\}\n)"},
        {R"({"cmd":"bloom","id":1,"strength":0.5})", ok + R"("strength":0\.500,"threshold":.*\}\n)"},
        {R"({"cmd":"bloom","id":1,"strength":3})", ok + R"("strength":0\.500,"threshold":.*\}\n)"},
        {R"({"cmd":"frame_gen","id":1})", ok + R"("enabled":0[,}].*\n)"},
        {R"({"cmd":"present_image_ring_stats","id":1})", ok + R"(.*,"capacity":600,"height":120\}\n)"},
        {R"({"cmd":"post_shader","id":1})", ok + R"("loaded":0,"path":"",.*\}\n)"},
        {R"({"cmd":"ws_dome","id":1})", ok + R"("on":1,"num":16,"den":9\}\n)"},
        {R"({"cmd":"ws_far_threshold","id":1,"t":0})", ok + R"("threshold":0,"sz_min":.*\}\n)"},
        {R"({"cmd":"ws_far_threshold","id":1,"t":-123456789})", ok + R"("threshold":0,"sz_min":.*\}\n)"},
        {R"({"cmd":"ws_backdrop_margin","id":1,"m":-2})", ok + R"("margin":-2,"mode":"adaptive"\}\n)"},
        {R"({"cmd":"ws_backdrop_margin","id":1,"m":-1})", ok + R"("margin":-1,"mode":"whole-row"\}\n)"},
        {R"({"cmd":"ws_dbg_stretch","id":1,"lo":"80100000"})",
         ok + R"("mode":-?\d+,"on":\d,"pct":-?\d+,"lo":"00100000",.*\}\n)"},
        {R"({"cmd":"pgxp","id":1,"tolerance":"0.5"})", ok + R"(.*,"tolerance":0\.500,.*\}\n)"},
        {R"({"cmd":"pgxp","id":1,"tolerance":"abc"})", ok + R"(.*,"tolerance":0\.500,.*\}\n)"},
        {R"({"cmd":"pgxp_shadow","id":1,"space":"gte","index":60,"count":10})", ok + R"("slots":\[\]\}\n)"},
        {R"({"cmd":"vesk6_freshfix","id":1})",
         ok + R"("freshfix":\d,"last_refill_cols":-?\d+,"validate_total":0,"validate_bad":-1\}\n)"},
        {R"({"cmd":"ws_census","id":1,"action":"on","start":0,"end":9})", ok + R"("on":1,"seq":\d+\}\n)"},
        {R"({"cmd":"ws_census","id":1,"start":0,"end":2000000000,"out":"census/all.csv"})",
         ok + R"("rows":\d+,"path":"census/all\.csv","seq":\d+\}\n)"},
        {R"({"cmd":"ws_census","id":1,"start":0,"end":9,"out":"../../escape.csv"})",
         refusal("census dump: cannot open file")},
        {R"({"cmd":"nclip_stats","id":1,"reset":1})",
         ok + R"("enabled":\d,"exact":\d,"hits":\d+,.*"sites":\[.*\]\}\n)"},
    };
    for (const auto &step : steps) {
        const std::string reply = ask_raw(step.request);
        EXPECT_TRUE(std::regex_match(reply, std::regex(step.reply))) << step.request << "\n -> " << reply;
    }
}

// A post-processing preset loads from the path given; what the loader reads from a file it refuses
// (a double quote and a backslash) comes back in the reply's status as text, escaped. The request
// readers take a text up to its next double quote, so the paths hold none.
TEST_F(ProductVideoCommands, PostShaderLoadsAPresetAndReportsARefusalInItsOwnWords)
{
    start();
    if (HasFatalFailure()) return;
    const fs::path good = dir_ / "soft glow.pfx";
    const fs::path bad = dir_ / "bad.pfx";
    host_test::write_file(good, "pfx 1\npass a\n  shader builtin:blur\n");
    host_test::write_file(bad, "pfx 1\npass a\n  shader builtin:blur\n\"odd\\x\n");
    const auto request = [](const fs::path &path) {
        return R"({"cmd":"post_shader","id":1,"path":)" + json(path.string()).dump() + "}";
    };
    json reply = ask(request(good));
    json loaded = json::parse(R"({"id":1,"ok":true,"loaded":1,"status":"parsed: 1 passes","uniforms":{}})");
    loaded["path"] = good.string();
    EXPECT_EQ(reply, loaded);
    reply = ask(request(bad));
    EXPECT_EQ(reply["loaded"], 0) << reply;
    EXPECT_EQ(reply["path"], bad.string());
    EXPECT_EQ(reply["status"], "not loaded: line 4: unknown directive '\"odd\\x'");
}

// With the software renderer the OpenGL features are not there to be asked for: a supersampling
// change waits for a restart, scale steps are refused, the texture session reports its backend, and
// the window still resizes.
TEST_F(ProductVideoCommands, SoftwareRendererAnswersWithoutTheOpenGlFeatures)
{
    start({}, "software");
    if (HasFatalFailure()) return;
    EXPECT_EQ(ask_raw(R"({"cmd":"video_set","id":1,"supersample":1500})"),
              "{\"id\":1,\"ok\":true,\"restart\":2,\"internal_resolution\":1,\"supersample\":1500,"
              "\"applied_internal_resolution\":1,\"applied_supersample\":1000,\"live_capable\":0,"
              "\"restart_pending\":1}\n\n");
    EXPECT_EQ(ask_raw(R"({"cmd":"dynres_check","id":2,"seq":"1,4,2"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n");
    EXPECT_EQ(ask_raw(R"({"cmd":"dynres_force","id":3,"scale":0})"),
              "{\"id\":3,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n");
    const json report = ask(R"({"cmd":"hd_textures","id":4})");
    EXPECT_EQ(report["root"], "");
    EXPECT_EQ(report["backend"], "software");
    EXPECT_EQ(report["replacement_backend_supported"], false);
    EXPECT_EQ(ask_raw(R"({"cmd":"window_size","id":5,"w":800,"h":600})"),
              "{\"id\":5,\"ok\":true,\"w\":800,\"h\":600}\n");
    EXPECT_EQ(ask_raw(R"({"cmd":"display_aspect","id":6,"num":16,"den":9})"),
              "{\"id\":6,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
}

// An RGB PNG the game wrote into its captures folder (beside the program), decoded.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Picture decode_png(const fs::path &file)
{
    Picture picture;
    int channels = 0;
    unsigned char *data = stbi_load(file.c_str(), &picture.width, &picture.height, &channels, 3);
    if (!data) {
        ADD_FAILURE() << file << " does not decode";
        return picture;
    }
    EXPECT_EQ(channels, 3) << file;
    picture.rgb.assign(data, data + static_cast<std::size_t>(picture.width) * picture.height * 3);
    stbi_image_free(data);
    return picture;
}

// Pixels of the picture that differ from VRAM read at (left + x, top + y), each 5-bit channel
// expanded to 8 bits as the raw screen shows it. A picture read at a scale (step) samples every
// step-th pixel and compares only each channel's top five bits: the OpenGL framebuffer holds the
// 5-bit channels shifted up, without the expansion's low bits.
int differing_pixels(const Picture &picture, const std::vector<std::uint16_t> &vram, int left, int top, int step = 1)
{
    const auto expand = [step](int c) { return (c << 3) | (step == 1 ? c >> 2 : 0); };
    int differing = 0;
    for (int y = 0; y * step < picture.height; ++y)
        for (int x = 0; x * step < picture.width; ++x) {
            const std::uint16_t word = vram[static_cast<std::size_t>((top + y) * kVramWidth + left + x)];
            const unsigned char *p = picture.at(x * step, y * step);
            if (p[0] != expand(word & 31) || p[1] != expand((word >> 5) & 31) || p[2] != expand((word >> 10) & 31))
                ++differing;
        }
    return differing;
}

// The picture commands on the running game's OpenGL renderer at twice the native resolution: each
// PNG lands in the captures folder beside the program and holds the demo's picture as VRAM has it.
TEST_F(ProductVideoCommands, PictureCommandsWriteTheGamesPictureIntoTheCapturesFolder)
{
    start({{"PSX_INTERNAL_RESOLUTION", "2x"}});
    if (HasFatalFailure()) return;
    const fs::path captures = dir_ / "captures";
    const json state = ask(R"({"cmd":"gpu_state","id":1})");
    EXPECT_EQ(state["disabled"], 0) << state;
    EXPECT_EQ(state["depth"], 15);
    const int left = state.value("display_x", -1), top = state.value("display_y", -1);
    ASSERT_EQ(state["width"], kScreenWidth) << state;
    ASSERT_EQ(state["height"], kScreenHeight) << state;
    const std::vector<std::uint16_t> vram = peek_vram();
    ASSERT_FALSE(vram.empty());

    EXPECT_EQ(ask(R"({"cmd":"screenshot_file","id":2})"),
              json::parse(R"({"id":2,"ok":true,"path":"psx_screenshot.png","width":320,"height":240})"));
    const Picture shot = decode_png(captures / "psx_screenshot.png");
    ASSERT_EQ(shot.width, kScreenWidth);
    ASSERT_EQ(shot.height, kScreenHeight);
    EXPECT_EQ(differing_pixels(shot, vram, left, top), 0);

    // Twice the native size from the OpenGL framebuffer; the scene's flat areas match VRAM, its
    // edges may land a pixel apart.
    EXPECT_EQ(ask(R"({"cmd":"screenshot_hires","id":3,"path":"hires/shot.png"})"),
              json::parse(R"({"id":3,"ok":true,"path":"hires/shot.png","width":640,"height":480,"scale":2})"));
    const Picture hires = decode_png(captures / "hires" / "shot.png");
    ASSERT_EQ(hires.width, 2 * kScreenWidth);
    EXPECT_LT(differing_pixels(hires, vram, left, top, 2), kScreenWidth * kScreenHeight / 20);

    // The display ring starts with the first question and records the frames presented after it.
    json ring = ask(R"({"cmd":"display_ring_stats","id":4})");
    FrameWait recorded(game_, kFramesToWaitFor);
    while (ring.value("valid", 0) < 2 && recorded.go_on(game_)) ring = ask(R"({"cmd":"display_ring_stats","id":4})");
    EXPECT_EQ(ring["capacity"], 64);
    EXPECT_GE(ring.value("valid", 0), 2) << ring << "; " << recorded.saw();
    const int newest = ring.value("newest_frame", 0);
    const json got = ask(R"({"cmd":"display_ring_get","id":5,"frame":)" + std::to_string(newest) + R"(,"path":"ring.png"})");
    EXPECT_EQ(got["ok"], true) << got;
    EXPECT_EQ(differing_pixels(decode_png(captures / "ring.png"), vram, left, top), 0);

    // The next presented window image, done once the sequence has moved past the staged one.
    const json staged = ask(R"({"cmd":"present_shot","id":6,"path":"window.png"})");
    ASSERT_EQ(staged["staged"], true) << staged;
    const int seq = staged.value("seq", -1);
    json done;
    FrameWait presents(game_, kFramesToWaitFor);
    do {
        done = ask(R"({"cmd":"present_shot_seq","id":7})");
    } while (done.value("seq", -1) <= seq && presents.go_on(game_));
    EXPECT_GT(done.value("seq", -1), seq) << done << "; " << presents.saw();
    EXPECT_EQ(done["wrote"], 1) << done;
    const Picture window = decode_png(captures / "window.png");
    EXPECT_GT(window.width, 0);
    EXPECT_GT(window.height, 0);

    const json mark = ask(R"({"cmd":"capture_mark","id":8,"op":"mark"})");
    EXPECT_EQ(mark["frozen"], 1) << mark;
    EXPECT_EQ(mark["count"], 1);
    EXPECT_EQ(ask(R"({"cmd":"capture_mark","id":9,"op":"release"})")["frozen"], 0);
    EXPECT_EQ(ask(R"({"cmd":"screenshot_file","id":10,"path":"../escape.png"})"),
              json::parse(R"({"id":10,"ok":false,"error":"cannot open file"})"));
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.png"));
}

} // namespace
