// The disc, CD-ROM and load commands over loopback: a two-disc roster of small images on the real
// drive and tray, the fallback game menu, and the CD-ROM DMA log and load-transition ring seeded
// through their recorders.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dma.h"
#include "core/dma_media_jobs.h"
#include "debug/debug_server.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "tests/debug/debug_client.h"
#include "ui/psx_disc_tray.h"
#include "ui/psx_runtime_menu.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test runs its own debug server and sends it requests over loopback, then checks either the
// exact reply text or the parsed JSON. The roster, tray log, read log, timing ring and turbo
// switches belong to the process, not to the fixture, so they outlive a test. For that reason
// tests read a running total first and compare against it, or set the state they need.
class DiscCommands : public ::testing::Test {
protected:
    // The roster is emptied last, so each test begins with no discs whatever ran before it, and a
    // test that needs discs calls two_discs itself.
    void SetUp() override
    {
        port_ = debug_test::free_port();
        // Capturing stdout around the server start and dropping the result keeps its start-up
        // output out of the test log.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
        // The process id in the name keeps test processes that run side by side from sharing or
        // deleting each other's images.
        dir_ = fs::temp_directory_path() / ("disc_commands." + std::to_string(::getpid()));
        fs::create_directories(dir_);
        cdrom_disc_roster_set(nullptr, 0, 0);
    }
    void TearDown() override
    {
        // The server stops first, so no request can arrive while the menu, roster and files go
        // away. The roster is emptied before the images it names are deleted.
        debug_server_shutdown();
        psx_runtime_menu_close();
        cdrom_disc_roster_set(nullptr, 0, 0);
        fs::remove_all(dir_);
    }

    // A data image of `sectors` zeroed 2,048-byte sectors.
    std::string image(const std::string &name, int sectors)
    {
        const fs::path path = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the image is complete before its path is handed out. Forty sectors give 81,920 bytes.
        std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(sectors) * 2048, '\0');
        return path.string();
    }

    // Two discs, the first mounted.
    void two_discs()
    {
        // The quotes in the first name make any reply that lists the roster escape them. The sizes
        // differ, 40 against 48 sectors, so a sector count tells which disc is in the drive.
        paths_[0] = image("one \"quoted\".iso", 40);
        paths_[1] = image("two.iso", 48);
        const char *list[] = {paths_[0].c_str(), paths_[1].c_str()};
        cdrom_disc_roster_set(list, 2, 0);
        // Disc numbers count from 1. A fatal assertion needs a function returning void, and a
        // failure here leaves only this helper, not the calling test.
        ASSERT_EQ(cdrom_disc_select(1), 1);
    }

    // The newline ends the request. The reply comes back with its own newline, which the exact
    // comparisons include.
    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask(const std::string &request)
    {
        const std::string reply = raw(request);
        // With exceptions turned off, malformed text yields a discarded value instead of a throw,
        // so a test can check is_discarded before it reads members.
        return json::parse(reply, nullptr, false);
    }

    // A null pointer asks for the running total alone. The total keeps counting past the ring's
    // size, so differences between two readings stay exact.
    static u64 tray_total() { return psx_disc_tray_log(nullptr); }

    int port_ = 0;
    fs::path dir_;
    std::string paths_[2];
};

TEST_F(DiscCommands, DiscSelectNeedsARoster)
{
    EXPECT_EQ(raw(R"({"id":3,"cmd":"disc_select","n":1})"),
              "{\"id\":3,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
}

TEST_F(DiscCommands, DiscSelectListsTheRosterAndChangesDiscs)
{
    two_discs();
    // The count taken here proves later that asking with n 0 is a pure query that leaves no tray
    // event.
    const u64 events = tray_total();
    json reply = ask(R"({"id":4,"cmd":"disc_select","n":0})");
    ASSERT_FALSE(reply.is_discarded());
    EXPECT_EQ(reply["id"], 4);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["selected"], 1);
    // Parsing the reply back to the original paths shows that the quoted file name was escaped
    // correctly.
    EXPECT_EQ(reply["discs"], json::array({paths_[0], paths_[1]}));
    // The lid stays open for two seconds of guest time after a change.
    EXPECT_EQ(reply["has_disc"], false);
    // The sector and track counts describe the selected disc even while has_disc is false because
    // of the open lid.
    EXPECT_EQ(reply["sectors"], 40);
    EXPECT_EQ(reply["tracks"], 1);
    EXPECT_EQ(tray_total(), events) << "n 0 changes nothing";

    // The change to disc 2 shows in the sector count, which goes from 40 to 48.
    reply = ask(R"({"id":5,"cmd":"disc_select","n":2})");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["selected"], 2);
    EXPECT_EQ(reply["sectors"], 48);

    // Number 3 is one past the two-disc roster. The request fails and disc 2 stays selected, yet
    // the attempt still enters the tray log with the number asked for.
    reply = ask(R"({"id":6,"cmd":"disc_select","n":3})");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["selected"], 2);
    const json log = ask(R"({"id":7,"cmd":"disc_tray_log"})");
    // Calling back on an empty array is undefined, so an empty log has to end the test here.
    ASSERT_FALSE(log["events"].empty());
    EXPECT_EQ(log["events"].back()["result"], "out_of_range");
    EXPECT_EQ(log["events"].back()["origin"], "debug_select");
    EXPECT_EQ(log["events"].back()["requested"], 3);
}

TEST_F(DiscCommands, TrayLogKeepsTheLast32EventsOldestFirst)
{
    two_discs();
    const u64 before = tray_total();
    // Even steps ask for disc 1 and odd steps for disc 2. The last step is 39, so the newest event
    // goes from disc 1 to disc 2.
    for (int i = 0; i < 40; ++i) psx_disc_tray_cycle(i % 2 ? 2 : 1, PSX_DISC_TRAY_FROM_MENU);
    const std::string text = raw(R"({"id":8,"cmd":"disc_tray_log"})");
    const json reply = json::parse(text);
    EXPECT_EQ(reply["total"], before + 40);
    ASSERT_EQ(reply["events"].size(), 32u);
    // Forty events take the numbers before to before + 39. The ring holds 32, so the first eight
    // are gone and the oldest one left is before + 8.
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(reply["events"][i]["seq"], before + 8 + i);
    const json &last = reply["events"][31];
    EXPECT_EQ(last["origin"], "menu");
    EXPECT_EQ(last["requested"], 2);
    EXPECT_EQ(last["from"], 1);
    EXPECT_EQ(last["to"], 2);
    EXPECT_EQ(last["result"], "ok");
    // The exact member order of one event.
    const std::string tail = "\"origin\":\"menu\",\"requested\":2,\"from\":1,\"to\":2,\"result\":\"ok\",\"rewind_dropped\":0}]}\n";
    // The JSON library sorts object members by name when it parses, so only the raw text can show
    // their order. The tail also covers the closing brackets and the newline.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(DiscCommands, ReinsertOpensTheLidOnTheSameDisc)
{
    two_discs();
    const u64 before = tray_total();
    EXPECT_EQ(raw(R"({"id":9,"cmd":"cd_reinsert"})"), "{\"id\":9,\"ok\":true,\"has_disc\":false}\n");
    EXPECT_EQ(cdrom_disc_selected(), 1);
    const PsxDiscTrayChange *ring = nullptr;
    // The call hands out the ring itself along with the total. Exactly one event was added, and
    // its number is before, so its slot is before modulo the ring size.
    ASSERT_EQ(psx_disc_tray_log(&ring), before + 1);
    EXPECT_EQ(ring[before % PSX_DISC_TRAY_LOG_SIZE].origin, PSX_DISC_TRAY_FROM_DEBUG_REINSERT);
    // A reinsert asks for no particular disc, which the log records as 0.
    EXPECT_EQ(ring[before % PSX_DISC_TRAY_LOG_SIZE].requested, 0);
}

TEST_F(DiscCommands, RuntimeMenuDrivesTheFallbackMenu)
{
    two_discs();
    // The result of the last tray event is reported by the menu command, so a successful event is
    // placed first to make last_result a known 0. Asking for the disc already mounted still counts
    // as a success.
    ASSERT_EQ(psx_disc_tray_cycle(1, PSX_DISC_TRAY_FROM_MENU), PSX_DISC_TRAY_OK);
    psx_runtime_menu_init();
    json reply = ask(R"({"id":10,"cmd":"runtime_menu","op":"spin"})");
    // An unknown op fails but still answers with the full menu state. Comparing parsed objects
    // leaves the member order out of it.
    EXPECT_EQ(reply, json::parse(R"({"id":10,"ok":false,"open":false,"selected":0,"mounted":1,)"
                                 R"("tray_events":)" + std::to_string(tray_total()) + R"(,"last_result":0})"));
    // Leaving op out and asking for status both succeed without opening the menu.
    EXPECT_EQ(ask(R"({"id":11,"cmd":"runtime_menu"})")["ok"], true);
    EXPECT_EQ(ask(R"({"id":12,"cmd":"runtime_menu","op":"status"})")["ok"], true);

    reply = ask(R"({"id":13,"cmd":"runtime_menu","op":"open"})");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["open"], true);
    // Selecting only moves the menu's choice; the disc changes at insert. The refused number 7
    // below leaves the choice at 2, as the insert then shows.
    reply = ask(R"({"id":14,"cmd":"runtime_menu","op":"select","n":2})");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["selected"], 2);
    EXPECT_EQ(ask(R"({"id":15,"cmd":"runtime_menu","op":"select","n":7})")["ok"], false);
    const u64 before = tray_total();
    // Insert mounts the chosen disc through one tray event and closes the menu.
    reply = ask(R"({"id":16,"cmd":"runtime_menu","op":"insert"})");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["open"], false);
    EXPECT_EQ(reply["mounted"], 2);
    EXPECT_EQ(reply["tray_events"], before + 1);
    EXPECT_EQ(reply["last_result"], 0);

    // The menu is opened and closed again so that the final insert meets a menu that was in use,
    // not one never opened.
    ask(R"({"id":17,"cmd":"runtime_menu","op":"open"})");
    reply = ask(R"({"id":18,"cmd":"runtime_menu","op":"close"})");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["open"], false);
    EXPECT_EQ(ask(R"({"id":19,"cmd":"runtime_menu","op":"insert"})")["ok"], false) << "closed menu";
}

TEST_F(DiscCommands, CdReadLogFiltersAndCaps)
{
    const u32 base = cd_dma_log_get_total();
    // LBAs of this run only, so that entries of an earlier run never pass a filter.
    const int first = 100 + static_cast<int>(base);
    // Destinations rise by one with each entry, so an address identifies its entry: the one at
    // first + 7 must show 0x80010007.
    for (int lba = first; lba < first + 10; ++lba) dma_diag_cd_log_append(lba, 0x80010000u + static_cast<u32>(lba - first), 2048);
    const std::string text = raw(R"({"id":20,"cmd":"cd_read_log","tail":4})");
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "{\"id\":20,\"ok\":true,\"total\":" + std::to_string(base + 10) + ",\"count\":4,\"entries\":[\n");
    EXPECT_NE(text.find("\n,{\"lba\":" + std::to_string(first + 7) + ",\"dest\":\"0x80010007\",\"size\":2048}\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 3), "]}\n");
    json reply = json::parse(text);
    ASSERT_EQ(reply["entries"].size(), 4u);
    // A tail of 4 out of ten leaves relative entries 6 to 9, oldest first.
    EXPECT_EQ(reply["entries"][0]["lba"], first + 6);
    EXPECT_EQ(reply["entries"][3]["lba"], first + 9);

    // The tail is cut first and count reports its size. The LBA bounds and max_entries then thin
    // out what is listed, so count can be larger than the number of entries.
    struct Case {
        int tail, lba_lo, lba_hi, max_entries; // relative LBAs; -1 for no bound
        int count;
        std::vector<int> lbas;
    };
    // A tail that is negative or too long takes whatever the log still holds, which is at most
    // 65,536 entries, including those of earlier tests.
    const int retained = static_cast<int>(std::min<u32>(base + 10, 65536));
    const Case cases[] = {
        {10, 100, 99, 65536, 10, {}},
        {10, -1, -1, 0, 10, {}},
        {10, 5, -1, 2, 10, {5, 6}},
        {10, 3, 4, 65536, 10, {3, 4}},
        {-1, 8, -1, 65536, retained, {8, 9}},
        {2, -1, -1, 65536, 2, {8, 9}},
        {100000, 9, 9, 65536, retained, {9}},
    };
    // The marker -1 must pass unchanged, since adding first to it would turn no bound into a real
    // one. When max_entries cuts the list, the oldest matches win: from 5 upward with a limit of 2
    // gives 5 and 6.
    const auto absolute = [&](int relative) { return relative < 0 ? -1 : first + relative; };
    for (const Case &c : cases) {
        const std::string request = R"({"id":21,"cmd":"cd_read_log","tail":)" + std::to_string(c.tail) +
                                    R"(,"lba_lo":)" + std::to_string(absolute(c.lba_lo)) + R"(,"lba_hi":)" +
                                    std::to_string(absolute(c.lba_hi)) + R"(,"max_entries":)" +
                                    std::to_string(c.max_entries) + "}";
        reply = ask(request);
        EXPECT_EQ(reply["count"], c.count) << request;
        std::vector<int> lbas;
        for (const json &e : reply["entries"]) lbas.push_back(e["lba"].get<int>() - first);
        EXPECT_EQ(lbas, c.lbas) << request;
    }
}

// Appends a timing record the way the drive's read stream does.
void seed_timing(s32 lba, u8 flags)
{
    // The slot is the running total masked to the ring size, which works only while that size is a
    // power of two. It must be picked before the total is raised below.
    CdromTimingEntry &e = cdrom::s_cd_timing[cdrom::s_cd_timing_total & (CDROM_TIMING_ENTRIES - 1)];
    // Once the ring has wrapped, the slot holds an older record, so it is cleared to make the
    // times not seeded here read 0.
    e = CdromTimingEntry{};
    e.seq = cdrom::s_cd_timing_total++;
    e.lba = lba;
    e.flags = flags;
    // The times derive from the LBA so that expected values can be worked out: LBA 503 is due at
    // 1503 and buffered at 1508.
    e.due = 1000u + static_cast<u64>(lba);
    e.buffer = e.due + 5;
    e.frame = 7;
}

TEST_F(DiscCommands, TimingStatisticsResetOnlyOnOne)
{
    // Records of earlier tests are cleared so that the count of 3 below is exact.
    ask(R"({"id":40,"cmd":"cdrom_timing","reset":1})");
    for (int i = 0; i < 3; ++i) seed_timing(20 + i, 0);
    char stats[2048];
    cdrom_timing_stats_json(stats, sizeof stats);
    // A reset value of 2 clears nothing. The reply must carry the statistics text unchanged, so it
    // is compared with what the writer produces directly.
    EXPECT_EQ(raw(R"({"id":41,"cmd":"cdrom_timing","reset":2})"), "{\"id\":41,\"ok\":true," + std::string(stats) + "}\n");
    EXPECT_EQ(ask(R"({"id":42,"cmd":"cdrom_timing"})")["records"], 3);
    EXPECT_EQ(ask(R"({"id":43,"cmd":"cdrom_timing","reset":1})")["records"], 0);
}

TEST_F(DiscCommands, TimingDumpWalksTheTailWithinTheLbaBounds)
{
    const u64 base = cdrom_timing_total();
    // Record i carries only flag bit i, so each record shows a different flag in the dump.
    for (int i = 0; i < 6; ++i) seed_timing(500 + i, static_cast<u8>(1u << i));
    const std::string text = raw(R"({"id":44,"cmd":"cdrom_timing_dump","tail":4})");
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "{\"id\":44,\"ok\":true,\"total\":" + std::to_string(base + 6) + ",\"entries\":[\n");
    // This is record 3, at LBA 503, whose bit 3 appears as lost. It is matched as text to fix the
    // member order and the leading comma.
    const std::string third = "\n,{\"seq\":" + std::to_string(base + 3) +
                              ",\"lba\":503,\"frame\":7,\"due\":1503,\"buffer\":1508,\"irq_arm\":0,\"intc\":0,"
                              "\"data\":0,\"dma\":0,\"pended\":0,\"lost\":1,\"irq_armed\":0,\"intc_seen\":0}\n";
    EXPECT_NE(text.find(third), std::string::npos) << text;
    json reply = json::parse(text);
    ASSERT_EQ(reply["entries"].size(), 4u);
    const char *bits[] = {"data", "dma", "pended", "lost", "irq_armed", "intc_seen"};
    for (int i = 0; i < 4; ++i) {
        const json &e = reply["entries"][static_cast<size_t>(i)];
        EXPECT_EQ(e["lba"], 502 + i);
        // A tail of 4 out of six starts at record 2, so listed entry i must have bit i + 2 set and
        // the others clear. Entry 0, for example, shows pended.
        for (int bit = 0; bit < 6; ++bit) EXPECT_EQ(e[bits[bit]], bit == i + 2 ? 1 : 0) << i << bits[bit];
    }
    // The newest record lies exactly at 505, so it also shows that the lower bound includes its
    // own value.
    reply = ask(R"({"id":45,"cmd":"cdrom_timing_dump","tail":0,"lba_lo":505})");
    ASSERT_EQ(reply["entries"].size(), 1u) << "tail clamps to 1";
    reply = ask(R"({"id":46,"cmd":"cdrom_timing_dump","tail":6,"lba_lo":501,"lba_hi":502})");
    ASSERT_EQ(reply["entries"].size(), 2u);
    EXPECT_EQ(reply["entries"][0]["lba"], 501);
}

TEST_F(DiscCommands, CdromReadoutsAndSwitches)
{
    // A count of 500 is more than the reply will list, which is at most 128 bursts.
    json reply = ask(R"({"id":22,"cmd":"cdrom_bursts","count":500})");
    ASSERT_FALSE(reply.is_discarded());
    EXPECT_LE(reply["bursts"].size(), 128u);
    EXPECT_EQ(reply["total"], cdrom_get_burst_total());

    reply = ask(R"({"id":23,"cmd":"cdrom_instant_rate","n":7})");
    EXPECT_EQ(reply["instant_max_per_frame"], 7);
    // A negative rate is ignored and the reply repeats the 7 already set, which the bursts reply
    // reports too.
    EXPECT_EQ(ask(R"({"id":24,"cmd":"cdrom_instant_rate","n":-3})")["instant_max_per_frame"], 7);
    EXPECT_EQ(ask(R"({"id":25,"cmd":"cdrom_bursts"})")["instant_max_per_frame"], 7);

    EXPECT_EQ(raw(R"({"id":26,"cmd":"cd_overwrite"})"),
              "{\"id\":26,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
              "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n");

}

TEST_F(DiscCommands, TurboSwitchesTakeOnlyZeroOrOne)
{
    // Both switches are globals that keep their value between tests, so each starts from a known
    // setting opposite to the one requested later.
    g_turbo_loads_enabled = 0;
    g_turbo_audio_sink_enabled = 1;
    // Values other than 0 and 1 leave the switch alone, and the reply shows the value still in
    // force.
    EXPECT_EQ(ask(R"({"id":30,"cmd":"turbo_loads","n":5})")["enabled"], 0);
    json reply = ask(R"({"id":31,"cmd":"turbo_loads","n":1})");
    EXPECT_EQ(reply["enabled"], 1);
    EXPECT_EQ(g_turbo_loads_enabled, 1);
    EXPECT_EQ(reply["turbo_frames"], g_turbo_loads_frames);
    EXPECT_TRUE(reply.contains("load_active") && reply.contains("game_started"));
    EXPECT_EQ(ask(R"({"id":32,"cmd":"turbo_audio_sink","n":2})")["enabled"], 1);
    reply = ask(R"({"id":33,"cmd":"turbo_audio_sink","n":0})");
    EXPECT_EQ(reply["enabled"], 0);
    EXPECT_EQ(g_turbo_audio_sink_enabled, 0);
    EXPECT_TRUE(reply.contains("active") && reply.contains("discarded_spu_frames"));
    // The switch is turned off again so that later tests in this process do not run with turbo
    // loads on.
    g_turbo_loads_enabled = 0;
}

TEST_F(DiscCommands, LoadTransitionsListTheNewestEdges)
{
    const u64 base = load_transition_total();
    // The low two bits of i give the read and load states, so each call differs from the one
    // before. The last, i = 5, has read 1 and load 0.
    for (int i = 0; i < 6; ++i) load_transition_note(i & 1, (i >> 1) & 1, 0, 70000 + i);
    // The total is read again, not assumed to be base + 6, and the newest edge must then be
    // numbered total - 1.
    const u64 total = load_transition_total();
    ASSERT_GT(total, base);
    json reply = ask(R"({"id":34,"cmd":"load_transitions","count":2})");
    EXPECT_EQ(reply["total"], total);
    ASSERT_EQ(reply["edges"].size(), 2u);
    EXPECT_EQ(reply["edges"][1]["seq"], total - 1);
    EXPECT_EQ(reply["edges"][1]["read"], 1);
    EXPECT_EQ(reply["edges"][1]["load"], 0);
    // The run passed in was 70,005, which is held at the 16-bit maximum instead of wrapping to
    // 4,469.
    EXPECT_EQ(reply["edges"][1]["load_run"], 65535);
    reply = ask(R"({"id":35,"cmd":"load_transitions","count":0})");
    EXPECT_EQ(reply["edges"].size(), 1u) << "count clamps to 1";
    reply = ask(R"({"id":36,"cmd":"load_transitions","count":100000})");
    // The ring lists at most 512 edges, or fewer while the process has recorded fewer.
    EXPECT_EQ(reply["edges"].size(), std::min<u64>(total, 512));
}

} // namespace
