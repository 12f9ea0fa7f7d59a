// The recorders that only the debug server's commands read are installed only while something asks
// for them: a run without a debug port records no CD-ROM port access, has no store hook for the
// parity trace and no cycle-profile sampler; a listening server installs the CD-ROM trace and the
// sampler, "parity_ctl" arms and disarms the store hook, and the commands read what they recorded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/core_hooks.h"
#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "debug/parity_trace.h"
#include "disc/cdrom.h"
#include "host/host_wire_machine.h"
#include "tests/debug/debug_client.h"

namespace {

using nlohmann::json;

constexpr u32 kCdStatusPort = 0x1F801800u;

struct Installed {
    bool cd_trace, parity_store_hook, cycle_sampler;
};

Installed installed()
{
    return {cdrom_trace_recording() != 0, g_core_hooks.parity_trace_note_write != nullptr,
            psx_cycle_sample_hook != nullptr && psx_cycle_sample_period != 0};
}

class DiagnosticsWhenAsked : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        cdrom_init(nullptr);
        testing::internal::GetCapturedStdout();
        parity_trace_arm(0);
        // What the program does at every start, with or without a debug port.
        debug_wire_machine();
        debug_server_set_cpu(&cpu_);
    }
    void TearDown() override
    {
        parity_trace_arm(0);
        // The CPU is the fixture's own: the next case must not find it.
        debug_server_set_cpu(nullptr);
        debug_server_shutdown();
    }

    void start_server()
    {
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    json ask(const std::string &request) { return json::parse(debug_test::ask_polling(port_, request + "\n")); }

    CPUState cpu_{};
    int port_ = 0;
};

TEST_F(DiagnosticsWhenAsked, WithoutADebugServerNothingIsInstalledOrRecorded)
{
    const Installed now = installed();
    EXPECT_FALSE(now.cd_trace);
    EXPECT_FALSE(now.parity_store_hook);
    EXPECT_FALSE(now.cycle_sampler);
    const u64 before = cdrom_debug_get_trace(nullptr);
    cdrom_read(kCdStatusPort);
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), before) << "a port read left a trace record";
}

TEST_F(DiagnosticsWhenAsked, AClientsFirstRequestInstallsTheRecordersAndTheCommandsReadThem)
{
    start_server();
    Installed now = installed();
    EXPECT_FALSE(now.cd_trace) << "a port no client has spoken to records nothing";
    EXPECT_FALSE(now.cycle_sampler);
    const u64 unheard = cdrom_debug_get_trace(nullptr);
    cdrom_read(kCdStatusPort);
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), unheard);

    json reply = ask(R"({"id":0,"cmd":"cdrom_trace_dump","count":1})");
    now = installed();
    EXPECT_TRUE(now.cd_trace) << "the first request starts the recorders";
    EXPECT_TRUE(now.cycle_sampler);
    EXPECT_FALSE(now.parity_store_hook) << "the parity trace waits for its arm command";

    const u64 base = cdrom_debug_get_trace(nullptr);
    cdrom_read(kCdStatusPort);
    reply = ask(R"({"id":1,"cmd":"cdrom_trace_dump","count":1})");
    EXPECT_EQ(reply["total"], base + 1);
    ASSERT_EQ(reply["entries"].size(), 1u);
    EXPECT_EQ(reply["entries"][0]["kind"], "read");
    EXPECT_EQ(reply["entries"][0]["addr"], "0x1F801800");

    const u64 samples = guest_cycle_profile_total();
    psx_cycle_sample_hook(123456, 2, 0, 0);
    reply = ask(R"({"id":2,"cmd":"gcp_ring"})");
    EXPECT_EQ(reply["period"], PSX_GCP_DEFAULT_PERIOD);
    EXPECT_EQ(reply["total"], samples + 1);
    EXPECT_EQ(reply["newest_cycle"], 123456);

    reply = ask(R"({"id":3,"cmd":"parity_ctl","arm":1})");
    EXPECT_EQ(reply["armed"], 1);
    EXPECT_EQ(g_core_hooks.parity_trace_note_write, &parity_trace_note_write);
    reply = ask(R"({"id":4,"cmd":"parity_ctl","arm":0})");
    EXPECT_EQ(reply["armed"], 0);
    EXPECT_EQ(g_core_hooks.parity_trace_note_write, nullptr);

    // The server gone, its recorders go with it.
    debug_server_shutdown();
    now = installed();
    EXPECT_FALSE(now.cd_trace);
    EXPECT_FALSE(now.cycle_sampler);
}

} // namespace
