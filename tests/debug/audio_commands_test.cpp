// The audio diagnostics over loopback: the audio trace's taps and events, the SPU's event ring and
// its reset, and the WAV dump, whose failures answer with "err".
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_server.h"
#include "host/present_shot.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "media/spu_internal.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each case feeds samples or events straight into the process's audio trace and SPU event ring,
// then asks a real debug server about them over loopback. SetUp empties both stores first, because
// the cases count from zero, and points the captures folder at a directory named after the process
// id, so that parallel test processes do not share files. TearDown stops the server before it
// removes that folder. Cases use ask to look at parsed fields, and raw where the exact reply bytes
// matter, closing newline included.
class AudioCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        captures_ = fs::path(::testing::TempDir()) / ("audio_commands_" + std::to_string(getpid()));
        fs::remove_all(captures_);
        present_shot_set_captures_dir(captures_.c_str());
        audio_trace_init();
        spu_event_reset();
        port_ = debug_test::free_port();
        // The capture keeps whatever the server prints at its start out of the test log; the text
        // is fetched and dropped.
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        fs::remove_all(captures_);
    }

    std::string raw(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask(const std::string &request) { return json::parse(raw(request)); }

    fs::path captures_;
    int port_ = 0;
};

TEST_F(AudioCommands, StatsReportTheThreeTapsInTheirFixedOrder)
{
    // Interleaved left and right samples, so six values make three frames. (1000,-20) and (300,5)
    // are nonzero and audible, (0,0) is neither, and the peak is 1000.
    const s16 cd[6] = {1000, -20, 0, 0, 300, 5};
    audio_trace_pcm(AUDIO_TAP_CD_PUSH, cd, 3);
    // One frame that is nonzero yet too quiet to count as audible, which keeps the two counters
    // apart.
    const s16 host[2] = {-7, 0};
    audio_trace_pcm(AUDIO_TAP_HOST, host, 1);
    // The voice-sum tap gets data too, so its absence from the reply is not just a matter of it
    // being empty.
    audio_trace_pcm(AUDIO_TAP_VOICE_SUM, host, 1);
    audio_trace_set_tap_rate(AUDIO_TAP_HOST, 48'000);
    audio_trace_event(AUDIO_EVENT_MUTE, 0, 0);
    const json reply = ask(R"({"id":1,"cmd":"audio_stats"})");
    // The rate is put back before the first ASSERT, which could leave the case early and hand
    // 48,000 to a later one.
    audio_trace_set_tap_rate(AUDIO_TAP_HOST, 44'100);
    ASSERT_EQ(reply["taps"].size(), 3u) << "the voice-sum tap is not reported";
    EXPECT_EQ(reply["taps"][0]["name"], "spu_out");
    EXPECT_EQ(reply["taps"][0]["frames"], 0);
    const json &cd_in = reply["taps"][1];
    EXPECT_EQ(cd_in["name"], "cd_in");
    EXPECT_EQ(cd_in["frames"], 3);
    EXPECT_EQ(cd_in["nonzero"], 2);
    EXPECT_EQ(cd_in["audible"], 2);
    EXPECT_EQ(cd_in["peak"], 1000);
    EXPECT_EQ(cd_in["rate"], 44'100);
    EXPECT_EQ(reply["taps"][2]["name"], "host");
    EXPECT_EQ(reply["taps"][2]["nonzero"], 1);
    EXPECT_EQ(reply["taps"][2]["audible"], 0);
    EXPECT_EQ(reply["taps"][2]["rate"], 48'000);
    EXPECT_EQ(reply["mutes"], 1);
    EXPECT_EQ(reply["events_total"], 1);
    EXPECT_TRUE(reply["out"]["mode"] == "bridge-pull" || reply["out"]["mode"] == "legacy-push");
    EXPECT_TRUE(reply["spu_out"].contains("queued"));
}

TEST_F(AudioCommands, AudioEventsListTheNewestOldestFirstWithTheirKindNames)
{
    json reply = ask(R"({"id":2,"cmd":"audio_events"})");
    EXPECT_EQ(reply["total"], 0);
    EXPECT_EQ(reply["count"], 0);
    EXPECT_TRUE(reply["events"].empty());
    // Four events with count 3 leave out the oldest. Sequence numbers start at 0 here, so the
    // reply holds 1, 2 and 3; kind 11 has no name and reads "?".
    const u32 kinds[] = {0, AUDIO_EVENT_SPU_WRITE, AUDIO_EVENT_FF_DISCARD, 11};
    for (u32 kind : kinds) audio_trace_event(kind, 0x1F801DAAu, 0xC000u + kind);
    reply = ask(R"({"id":3,"cmd":"audio_events","count":3})");
    EXPECT_EQ(reply["total"], 4);
    ASSERT_EQ(reply["count"], 3);
    const char *names[] = {"REG", "SINK_DROP", "?"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reply["events"][i]["seq"], i + 1);
        EXPECT_EQ(reply["events"][i]["kind"], names[i]);
    }
    EXPECT_EQ(reply["events"][0]["a"], "0x1F801DAA");
    EXPECT_EQ(reply["events"][0]["b"], "0xC001");
    EXPECT_EQ(ask(R"({"id":4,"cmd":"audio_events","count":0})")["count"], 1) << "count clamps to 1";
}

TEST_F(AudioCommands, SpuEventsAreCappedAndEmptiedByTheirReset)
{
    // More events than the reply can hold: total still says 5,000 while 4,096 come back. These
    // sequence numbers start at 1, so the oldest returned is 5,000 - 4,096 + 1 = 905.
    for (u32 i = 0; i < 5'000; ++i) spu::event_record(static_cast<u8>(i % 7), 47, 0x12345u);
    json reply = ask(R"({"id":5,"cmd":"spu_events","count":10000})");
    EXPECT_EQ(reply["total"], 5'000);
    EXPECT_EQ(reply["count"], 4'096);
    ASSERT_EQ(reply["events"].size(), 4'096u);
    const json &first = reply["events"][0];
    EXPECT_EQ(first["seq"], 5'000 - 4'096 + 1);
    EXPECT_EQ(first["v"], 47);
    EXPECT_EQ(first["addr"], "0x12345");
    EXPECT_EQ(first["pitch"], "0x0000");
    // Indexed by kind; 0 and 6 have no name. The loop walks back from the newest event, whose kind
    // is 4,999 % 7 = 1, so KEYON comes first and then "?" for kind 0.
    const std::vector<std::string> names = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ", "?"};
    for (size_t i = 0; i < 7; ++i) {
        const json &e = reply["events"][4'095 - i];
        EXPECT_EQ(e["kind"], names[(4'999 - i) % 7]) << i;
    }
    EXPECT_EQ(raw(R"({"id":6,"cmd":"spu_events_reset"})"), "{\"id\":6,\"ok\":true}\n");
    reply = ask(R"({"id":7,"cmd":"spu_events"})");
    EXPECT_EQ(reply["total"], 0);
    EXPECT_EQ(reply["count"], 0);
}

TEST_F(AudioCommands, WavDumpNeedsAPathFirstAndOtherwiseReportsTheFailedDump)
{
    EXPECT_EQ(raw(R"({"id":8,"cmd":"audio_wav"})"), "{\"id\":8,\"ok\":false,\"err\":\"missing path\"}\n");
    // The path is checked before the tap, so an impossible tap number without a path still gets
    // the path error.
    EXPECT_EQ(raw(R"({"id":9,"cmd":"audio_wav","tap":99})"), "{\"id\":9,\"ok\":false,\"err\":\"missing path\"}\n");
    const std::string failed = "{\"id\":10,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n";
    // Nothing was pushed to the trace in this case, so the ring is empty. The dump's different
    // causes of failure share this one text.
    EXPECT_EQ(raw(R"({"id":10,"cmd":"audio_wav","path":"spu.wav","start":"0x10","count":64})"), failed);
    EXPECT_EQ(raw(R"({"id":10,"cmd":"audio_wav","path":"../outside.wav","tap":2})"), failed);
    EXPECT_FALSE(fs::exists(captures_ / "spu.wav")) << "nothing to write opens no file";
}

} // namespace
