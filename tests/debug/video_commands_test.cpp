// The video, widescreen and enhancement setting commands over real loopback connections, this
// thread standing for the emulation thread, with the software renderer and no game window.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "geometry/gte.h"
#include "geometry/ws_config.h"
#include "geometry/ws_diagnostics.h"
#include "geometry/ws_hud_transform.h"
#include "gpu/gpu_widescreen.h"
#include "host/live_video.h"
#include "host/present_shot.h"
#include "tests/debug/debug_client.h"

namespace {

namespace fs = std::filesystem;

// The fixture starts a server on its own port for each test and gives it an empty captures folder.
// ask sends one request line and polls from this thread until the reply is in, so a test may read
// the settings globals directly afterwards. Since those globals outlive a test, TearDown has to
// put back whatever a command can have changed.
class VideoCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's folder. Ids
        // get reused, so SetUp empties the folder before creating it.
        captures_ = fs::path(::testing::TempDir()) / ("video_commands_" + std::to_string(getpid()));
        fs::remove_all(captures_);
        fs::create_directories(captures_);
        present_shot_set_captures_dir(captures_.c_str());
        gte_nclip_test_reset();
        port_ = debug_test::free_port();
        // Whatever the server prints while starting is captured and thrown away, which keeps it
        // out of the test log.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        // The server stops before the resets below, so no request can be served while the state
        // behind the commands is being taken apart.
        debug_server_shutdown();
        gte_nclip_test_reset();
        gpu_ws_config_reset();
        ws_hud_switches_reset();
        // The census buffer comes from calloc in record_one_census_entry. In tests that never
        // allocate it the pointer is null and free does nothing; clearing it afterwards prevents a
        // second free in the next TearDown.
        std::free(ws_census);
        ws_census = nullptr;
        ws_census_seq = 0;
        // CensusActionWinsOverARange ends with the census off, so it is switched on again here.
        gpu_ws_census_set(1);
        present_shot_reset();
        // The error_code overload reports a failed removal instead of throwing, so a leftover file
        // cannot fail a test that has already passed.
        std::error_code ec;
        fs::remove_all(captures_, ec);
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }

    int port_ = 0;
    fs::path captures_;
};

// Builds the refusal form without its line feed, which callers append. The text goes in unescaped,
// so it must not contain quotes or backslashes.
std::string failure(int id, const std::string &text)
{
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}";
}

struct RefusalCase {
    const char *request;
    const char *error;
};

// Each refusal answers the failure form with its own text; the request ids are all 7.
TEST_F(VideoCommands, RefusalsAnswerTheirText)
{
    // Numeric rows sit just past the accepted ranges: -3, 0 and 8641 for the resolution, 999 and
    // 4001 for the supersample. The row with 720 and 999 shows that one bad value refuses a
    // request whose other value is valid. 5:4 is 1.25, narrower than 4:3; 160:90 equals 16:9 in
    // shape but its terms exceed 99. Other rows rely on the setup having no window, no texture
    // pack and dynamic resolution off.
    const RefusalCase cases[] = {
        {R"({"cmd":"video_set","id":7})", "video_set needs internal_resolution and/or supersample"},
        {R"({"cmd":"video_set","id":7,"internal_resolution":0})",
         "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {R"({"cmd":"video_set","id":7,"internal_resolution":8641})",
         "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {R"({"cmd":"video_set","id":7,"internal_resolution":-3})",
         "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
        {R"({"cmd":"video_set","id":7,"internal_resolution":720,"supersample":999})",
         "invalid supersample (1000..4000 thousandths)"},
        {R"({"cmd":"video_set","id":7,"supersample":4001})", "invalid supersample (1000..4000 thousandths)"},
        {R"({"cmd":"dynres_force","id":7})", "need scale (0 releases)"},
        {R"({"cmd":"dynres_force","id":7,"scale":0})", "dynamic resolution is not on"},
        {R"({"cmd":"dynres_check","id":7})", "need seq"},
        {R"({"cmd":"dynres_check","id":7,"seq":"1,4,2"})", "runtime scale steps are not available"},
        {R"({"cmd":"hd_textures","id":7,"replacements":2})", "replacements and dump must be 0 or 1"},
        {R"({"cmd":"hd_textures","id":7,"dump":-2})", "replacements and dump must be 0 or 1"},
        {R"({"cmd":"hd_textures","id":7,"replacements":1,"reload":1})",
         "no texture pack is configured; enable the mod and click Play"},
        {R"({"cmd":"window_size","id":7,"w":640,"h":480})", "need a window and 64<=w,h<=16384"},
        {R"({"cmd":"display_aspect","id":7,"num":5,"den":4})", "invalid display aspect (4:3 or wider, terms 1..99)"},
        {R"({"cmd":"display_aspect","id":7,"num":160,"den":90})",
         "invalid display aspect (4:3 or wider, terms 1..99)"},
        {R"({"cmd":"ws_aspect","id":7,"num":16})", "need num>0 den>0 (4 3 = squash off)"},
        {R"({"cmd":"ws_aspect","id":7,"num":0,"den":9})", "need num>0 den>0 (4 3 = squash off)"},
        {R"({"cmd":"ws_hud_mode","id":7})", "missing tag_rects (0|1)"},
        {R"({"cmd":"ws_margin","id":7})", "missing value (>=0 to force, -1 to clear)"},
        {R"({"cmd":"ws_aspect_cone_site","id":7})", "missing address"},
        {R"({"cmd":"ws_aspect_cone_site","id":7,"address":"0x80012345"})", "aspect-cone site not configured"},
        {R"({"cmd":"ws_census","id":7,"start":3})", "missing start/end (or action on|off)"},
        {R"({"cmd":"ws_census","id":7,"action":"maybe","end":3})", "missing start/end (or action on|off)"},
    };
    for (const RefusalCase &c : cases) EXPECT_EQ(ask(c.request), failure(7, c.error) + "\n") << c.request;
}

TEST_F(VideoCommands, VideoSetAcceptsEveryResolutionFormAndEndsWithAnEmptyLine)
{
    // The special values 1, -1 and -2, then the upper end of the line range.
    for (const char *resolution : {"1", "-1", "-2", "8640"}) {
        const std::string reply =
            ask(std::string(R"({"cmd":"video_set","id":2,"internal_resolution":)") + resolution + "}");
        // rfind with position 0 can match only at the start, so a result of 0 means the reply
        // begins with this text. The tests here use it wherever later fields have values they do
        // not pin.
        EXPECT_EQ(reply.rfind(std::string("{\"id\":2,\"ok\":true,\"restart\":"), 0), 0u) << reply;
        EXPECT_NE(reply.find(std::string(",\"internal_resolution\":") + resolution + ",\"supersample\":"),
                  std::string::npos)
            << reply;
        // This reply closes with two line feeds where the others checked here close with one, so a
        // client reading by lines must expect an empty line after it.
        EXPECT_EQ(reply.substr(reply.size() - 3), "}\n\n") << reply;
    }
}

TEST_F(VideoCommands, VideoSetWithOnlySupersampleKeepsTheLiveResolution)
{
    // The expected resolution is read from the host, not written as a constant, so the test holds
    // for whatever resolution is live when it runs.
    PsxHostVideoSettings live{};
    psx_video_current(&live);
    const std::string reply = ask(R"({"cmd":"video_set","id":3,"supersample":1500})");
    EXPECT_NE(reply.find(",\"internal_resolution\":" + std::to_string(live.internal_resolution) +
                         ",\"supersample\":1500,\"applied_internal_resolution\":"),
              std::string::npos)
        << reply;
}

TEST_F(VideoCommands, HdTexturesWithoutArgumentsOnlyReports)
{
    const std::string reply = ask(R"({"cmd":"hd_textures","id":3})");
    // Asking without arguments must leave both switches off, and with no pack the root is an empty
    // string. The check stops after replacement_count, and the one below picks up again at the
    // last two fields.
    EXPECT_EQ(reply.rfind("{\"id\":3,\"ok\":true,\"root\":\"\",\"active\":false,\"replacements\":false,\"dump\":false,"
                          "\"format\":2,\"backend\":\"software\",\"replacement_backend_supported\":false,"
                          "\"replacement_count\":0,",
                          0),
              0u)
        << reply;
    EXPECT_NE(reply.find(",\"decoded_bytes\":0,\"diagnostic\":\"\"}"), std::string::npos) << reply;
}

TEST_F(VideoCommands, AspectsEchoTheirTerms)
{
    EXPECT_EQ(ask(R"({"cmd":"display_aspect","id":1,"num":16,"den":9})"),
              "{\"id\":1,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
    // Terms 0:0 are accepted here together with adaptive, although a real ratio narrower than 4:3
    // is refused. Any nonzero flag such as 5 is reported as 1.
    EXPECT_EQ(ask(R"({"cmd":"display_aspect","id":2,"num":0,"den":0,"adaptive":5})"),
              "{\"id\":2,\"ok\":true,\"num\":0,\"den\":0,\"adaptive\":1}\n");
    EXPECT_EQ(ask(R"({"cmd":"ws_aspect","id":3,"num":4,"den":3})"), "{\"id\":3,\"ok\":true,\"num\":4,\"den\":3}\n");
}

TEST_F(VideoCommands, HudModeTagsForAnyPositiveValue)
{
    // The reply normalises 2 to 1. The global is then compared with zero and not with 1, so the
    // test does not depend on which nonzero value is stored.
    EXPECT_EQ(ask(R"({"cmd":"ws_hud_mode","id":1,"tag_rects":2})"), "{\"id\":1,\"ok\":true,\"tag_rects\":1}\n");
    EXPECT_NE(ws_nw_hud_tag_rects, 0);
    EXPECT_EQ(ask(R"({"cmd":"ws_hud_mode","id":2,"tag_rects":0})"), "{\"id\":2,\"ok\":true,\"tag_rects\":0}\n");
    EXPECT_EQ(ws_nw_hud_tag_rects, 0);
}

TEST_F(VideoCommands, MarginOverrideIsSetAndCleared)
{
    const std::string forced = ask(R"({"cmd":"ws_margin","id":1,"value":12})");
    EXPECT_EQ(forced.rfind("{\"id\":1,\"ok\":true,\"override\":12,\"x_margin\":", 0), 0u) << forced;
    EXPECT_EQ(ws_margin_override, 12);
    // -1 is both the request to clear and the value the global holds when no margin is forced.
    const std::string cleared = ask(R"({"cmd":"ws_margin","id":2,"value":-1})");
    EXPECT_EQ(cleared.rfind("{\"id\":2,\"ok\":true,\"override\":-1,", 0), 0u) << cleared;
    EXPECT_EQ(ws_margin_override, -1);
}

TEST_F(VideoCommands, CensusActionWinsOverARange)
{
    // Switched off first, so that the "on":1 in the reply can only come from the command.
    gpu_ws_census_set(0);
    const std::string reply = ask(R"({"cmd":"ws_census","id":4,"action":"on","start":0,"end":9})");
    EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"on\":1,\"seq\":", 0), 0u) << reply;
    // The request also carries the range 0 to 9, which alone would ask for a dump. A missing file
    // proves that the action was taken and the range ignored.
    EXPECT_FALSE(fs::exists(captures_ / "psx_census.csv")) << "only switched on, nothing written";
    EXPECT_EQ(ask(R"({"cmd":"ws_census","id":5,"action":"off"})").rfind("{\"id\":5,\"ok\":true,\"on\":0,", 0), 0u);
}

// One recorded primitive of frame 3, so that a dump has something to write.
void record_one_census_entry()
{
    // Must come from the C allocator because TearDown releases it with std::free. It has the full
    // record count, the size expected of the real buffer.
    ws_census = static_cast<WsCensusRecord *>(std::calloc(WS_CENSUS_RECORDS, sizeof(WsCensusRecord)));
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_NE(ws_census, nullptr);
    // The eleven values line up with the columns of the CSV header checked in the dump test: frame
    // 3, source address, camera 1,2, position 10,20, extent 5 to 30, base 0, opcode 0x28, tagged
    // 1.
    ws_census[0] = WsCensusRecord{3, 0x80012340u, 1, 2, 10, 20, 5, 30, 0, 0x28, 1};
    ws_census_seq = 1;
}

TEST_F(VideoCommands, CensusDumpWritesTheRangeInsideTheCapturesFolder)
{
    record_one_census_entry();
    // A path that climbs out of the captures folder is answered as a file that cannot be opened,
    // even though the range holds a record.
    EXPECT_EQ(ask(R"({"cmd":"ws_census","id":6,"start":0,"end":9,"out":"../../escape.csv"})"),
              failure(6, "census dump: cannot open file") + "\n");
    // Both ends of the range are inclusive: start and end 3 still yield the single record of frame
    // 3. Without "out" the default file name is used.
    EXPECT_EQ(ask(R"({"cmd":"ws_census","id":7,"start":3,"end":3})"),
              "{\"id\":7,\"ok\":true,\"rows\":1,\"path\":\"psx_census.csv\",\"seq\":1}\n");
    std::ifstream in(captures_ / "psx_census.csv");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", 0), 0u) << text.str();
}

TEST_F(VideoCommands, NclipStatsReportTheEntriesBeforeReset)
{
    // One call from this address gives the statistics a single site with a count of 1.
    gte_nclip_exact_sign(3, 0x80011230u);
    // The reply is put together before the request takes effect, so it still shows exact as 1 and
    // lists the site. The checks below then find the table empty and exact off.
    const std::string reply = ask(R"({"cmd":"nclip_stats","id":8,"reset":1,"exact":0})");
    EXPECT_EQ(reply.rfind("{\"id\":8,\"ok\":true,\"enabled\":0,\"exact\":1,", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"sites\":[[\"0x80011230\",1,"), std::string::npos) << reply;
    GteNclipStat stats[4] = {};
    EXPECT_EQ(gte_nclip_site_stats(stats, 4), 0) << "cleared after the reply";
    EXPECT_EQ(gte_nclip_exact_enabled(), 0);
    const std::string after = ask(R"({"cmd":"nclip_stats","id":9})");
    EXPECT_NE(after.find("\"exact\":0,"), std::string::npos) << after;
    EXPECT_NE(after.find("\"funcs\":[],\"sites\":[]}"), std::string::npos) << after;
}

} // namespace
