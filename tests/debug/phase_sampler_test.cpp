// The phase sampler's counting and its two queries over real loopback connections, this thread
// standing for the emulation thread. The sampler thread is held while a case feeds passes at chosen
// milliseconds; the exception flag and the native function in progress are wrapped at link time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/exec_words.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/phase_sampler.h"
#include "tests/debug/debug_client.h"

using nlohmann::json;

namespace {

// The first two are what the wrapped functions below answer, and the third is the sampler's clock.
// A case sets them and then feeds its passes.
int g_in_exception = 0;
u32 g_native_function = 0;
u64 g_now_ms = 0;

// Decides which second a query takes as the current one; passes fed by a case carry their own
// time.
u64 test_clock() { return g_now_ms; }

} // namespace

extern "C" {
// The linker sends calls of the unprefixed name here. C linkage keeps the name unmangled, which
// that redirection needs.
int __wrap_psx_get_in_exception(void) { return g_in_exception; }
u32 __wrap_overlay_loader_native_inprogress(void) { return g_native_function; }
}

namespace {

// Must stay a power of two, since first_slot masks with the size minus one.
constexpr u32 kHotSlots = 4096;

// The hot tables' first probe for an address: its word index times 0x9E3779B1, low 12 bits.
u32 first_slot(u32 address) { return ((address >> 2) * 0x9E3779B1u) & (kHotSlots - 1); }

// The form in which phase_hot writes addresses.
std::string hex(u32 address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", address);
    return text;
}

// With the sampler thread held, the samples counted are those a case feeds through
// phase_sampler_pass, so counts can be checked exactly. Queries still go through a real server.
// The last case alone releases the thread, and TearDown holds it again.
class PhaseSampler : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: hold, wait, then reset. A pass still under way after the reset would
        // add a sample that no case fed.
        phase_sampler_hold(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a pass already begun ends
        phase_sampler_reset();
        phase_sampler_set_clock(test_clock);
        g_in_exception = 0;
        g_native_function = 0;
        // Half way through second 100, which is therefore unfinished: a profile window of w
        // seconds covers 100 - w to 99.
        g_now_ms = 100500;
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        phase_sampler_hold(1);
        phase_sampler_set_clock(nullptr);
        psx_exec_phase_store(0);
        // Also clears the last logged call entry, so that static samples of a later case do not
        // find this one's function.
        debug_server_log_call_entry_fn(0);
    }
    std::string ask(const std::string &request) { return debug_test::ask_polling(port_, request + "\n"); }
    json ask_json(const std::string &request) { return json::parse(ask(request)); }

    // Passes at the given second (mid-second) in the given phase.
    static void sample(u64 second, u32 phase, int passes = 1)
    {
        // The replies show how phases are counted: 1 as interp, 2 as native, 3 as static, 4 as
        // gpu, and 7 falls under other.
        psx_exec_phase_store(phase);
        for (int i = 0; i < passes; ++i) phase_sampler_pass(second * 1000u + 250u);
    }
    // The arguments are spliced in after the id, so they begin with a comma or are empty.
    json hot(const std::string &arguments) { return ask_json(R"({"cmd":"phase_hot","id":2)" + arguments + "}"); }

    int port_ = 0;
};

// ---- phase_profile ----

TEST_F(PhaseSampler, ProfileWindowIsLimitedToOneThroughSixtyTwo)
{
    struct Case {
        const char *arguments;
        int window;
    };
    // A missing window means 10 seconds; values outside the range move to its nearer end.
    const Case cases[] = {{"", 10}, {R"(,"window":0)", 1}, {R"(,"window":-4)", 1}, {R"(,"window":5)", 5},
                          {R"(,"window":62)", 62}, {R"(,"window":100)", 62}};
    for (const Case &c : cases)
        EXPECT_EQ(ask_json(std::string(R"({"cmd":"phase_profile","id":1)") + c.arguments + "}")["window_s"], c.window)
            << c.arguments;
}

TEST_F(PhaseSampler, ProfileWithoutSamplesHasZeroShares)
{
    // Without samples there is nothing to divide by, so each share is given as 0. The text is
    // compared raw, to fix the four decimals and the member order, which parsing would hide.
    EXPECT_EQ(ask(R"({"cmd":"phase_profile","id":7,"window":3})"),
              "{\"id\":7,\"ok\":true,\"window_s\":3,\"samples\":0,\"interp_samples\":0,\"interp_share\":0.0000,"
              "\"native_samples\":0,\"native_share\":0.0000,\"static_samples\":0,\"static_share\":0.0000,"
              "\"gpu_samples\":0,\"gpu_share\":0.0000,\"other_samples\":0,\"other_share\":0.0000,"
              "\"exc_samples\":0,\"exc_share\":0.0000,\"samples_total\":0,\"interp_total\":0}\n");
}

TEST_F(PhaseSampler, ProfileSumsTheWholeSecondsOfTheWindowWhoseSlotsStillHoldThem)
{
    // The window of 9 covers seconds 91 to 99. It holds 3 interp, 1 static, 1 native and 2 other
    // samples, so 7 in all; 3 / 7 rounds to 0.4286 and the one exception sample to 0.1429.
    sample(99, 1, 3);
    sample(98, 3);
    // An exception sample is counted on top of its phase, so this pass appears under both native
    // and exc.
    g_in_exception = 1;
    sample(98, 2);
    g_in_exception = 0;
    sample(91, 7, 2);   // other
    sample(90, 4);      // before a window of 9
    sample(100, 1, 5);  // the current second
    // 33 + 64 = 97, so both seconds use one slot. The slot remembers which second it holds, and
    // the query must skip it although its position lies in the window.
    sample(33, 4);      // second 97's slot, 64 seconds earlier
    const json reply = ask_json(R"({"cmd":"phase_profile","id":1,"window":9})");
    EXPECT_EQ(reply["samples"], 7);
    EXPECT_EQ(reply["interp_samples"], 3);
    EXPECT_EQ(reply["native_samples"], 1);
    EXPECT_EQ(reply["static_samples"], 1);
    EXPECT_EQ(reply["gpu_samples"], 0) << "neither second 90 nor the stale slot of second 97";
    EXPECT_EQ(reply["other_samples"], 2);
    EXPECT_EQ(reply["exc_samples"], 1);
    EXPECT_DOUBLE_EQ(reply["interp_share"].get<double>(), 0.4286);
    EXPECT_DOUBLE_EQ(reply["exc_share"].get<double>(), 0.1429);
    // The totals ignore the window: 14 passes were fed, 8 of them in phase 1, including those of
    // the current second.
    EXPECT_EQ(reply["samples_total"], 14);
    EXPECT_EQ(reply["interp_total"], 8);
    // One second more reaches second 90 and its single gpu sample.
    EXPECT_EQ(ask_json(R"({"cmd":"phase_profile","id":1,"window":10})")["gpu_samples"], 1);
}

// ---- phase_hot ----

TEST_F(PhaseSampler, HotSetsBeginningWithSSelectTheStaticTable)
{
    // Native samples are credited to the native function in progress, static samples to the last
    // logged call entry. The different counts, 2 and 3, show which table answered.
    g_native_function = 0x80100000;
    sample(50, 2, 2);
    debug_server_log_call_entry_fn(0x80020000);
    sample(50, 3, 3);
    struct Case {
        const char *arguments;
        const char *set;
    };
    // The first letter alone decides, so "sample" selects static while an unknown word falls back
    // to native.
    const Case cases[] = {{"", "native"},         {R"(,"set":"native")", "native"}, {R"(,"set":"x")", "native"},
                          {R"(,"set":"")", "native"}, {R"(,"set":"static")", "static"}, {R"(,"set":"s")", "static"},
                          {R"(,"set":"sample")", "static"}};
    for (const Case &c : cases) {
        const json reply = hot(c.arguments);
        const bool statics = std::string(c.set) == "static";
        EXPECT_EQ(reply["set"], c.set) << c.arguments;
        EXPECT_EQ(reply["phase_samples_total"], statics ? 3 : 2) << c.arguments;
        ASSERT_EQ(reply["top"].size(), 1u) << c.arguments;
        EXPECT_EQ(reply["top"][0]["addr"], statics ? "0x80020000" : "0x80100000") << c.arguments;
        EXPECT_EQ(reply["top"][0]["share"], 1.0) << c.arguments;
    }
}

TEST_F(PhaseSampler, HotKeepsTheLargestCountsEarlierSlotsFirstAmongEquals)
{
    // Four addresses, two of them with equal counts: the one in the earlier slot stays ahead.
    std::vector<u32> addresses = {0x80030000, 0x80030004, 0x80030008, 0x8003000C};
    // Sorted by first slot, so that an index here is also the order in the table. Neighbouring
    // words times an odd factor never share a first slot among these four, so no probe moves them.
    std::sort(addresses.begin(), addresses.end(), [](u32 a, u32 b) { return first_slot(a) < first_slot(b); });
    // Ten samples in all. Indexes 0 and 2 tie at 2, so slot order decides between them, and index
    // 3 is cut off by the limit of three. The leader's share is 5 / 10.
    const int counts[] = {2, 5, 2, 1};
    for (int i = 0; i < 4; ++i) {
        g_native_function = addresses[i];
        sample(60, 2, counts[i]);
    }
    const json list = hot(R"(,"top":3)")["top"];
    ASSERT_EQ(list.size(), 3u);
    const u32 expected[] = {addresses[1], addresses[0], addresses[2]};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i]["addr"], hex(expected[i])) << i;
    EXPECT_EQ(list[0]["samples"], 5);
    EXPECT_DOUBLE_EQ(list[0]["share"].get<double>(), 0.5);
}

TEST_F(PhaseSampler, HotTopIsLimitedToOneThroughSixtyFour)
{
    // The counts 1 to 70 are all different, so the expected order does not depend on slots.
    for (u32 i = 0; i < 70; ++i) {
        g_native_function = 0x80040000 + i * 4;
        sample(61, 2, 1 + static_cast<int>(i));
    }
    struct Case {
        const char *arguments;
        size_t entries;
    };
    const Case cases[] = {{"", 20}, {R"(,"top":0)", 1}, {R"(,"top":-3)", 1}, {R"(,"top":7)", 7}, {R"(,"top":500)", 64}};
    for (const Case &c : cases) {
        const json list = hot(c.arguments)["top"];
        ASSERT_EQ(list.size(), c.entries) << c.arguments;
        EXPECT_EQ(list[0]["addr"], hex(0x80040000 + 69 * 4)) << "the largest count first";
        // Counts fall by one per entry from 70, so a list of 20 ends at 51 and one of 64 at 7.
        EXPECT_EQ(list[c.entries - 1]["samples"], 70 - static_cast<int>(c.entries) + 1) << c.arguments;
    }
}

TEST_F(PhaseSampler, SixteenProbesFullCountTheNewcomerAsADrop)
{
    // Word indexes 4,096 apart share a first slot, so these seventeen fight for the same sixteen.
    for (u32 i = 0; i < 17; ++i) {
        // 0x4000 bytes are 4,096 words; the hash then differs by a multiple of 4,096, which the
        // mask removes.
        g_native_function = 0x80050000 + i * 0x4000;
        ASSERT_EQ(first_slot(g_native_function), first_slot(0x80050000));
        sample(62, 2);
    }
    // The native function is still the seventeenth address, so each pass fails again: 1 + 2 = 3
    // drops. Dropped samples still count toward the phase, 16 + 3 = 19.
    sample(62, 2, 2); // the dropped one again
    const json reply = hot(R"(,"top":64)");
    EXPECT_EQ(reply["hash_drops"], 3);
    EXPECT_EQ(reply["top"].size(), 16u);
    EXPECT_EQ(reply["phase_samples_total"], 19);
    for (const json &entry : reply["top"]) EXPECT_NE(entry["addr"], hex(0x80050000 + 16 * 0x4000));
}

TEST_F(PhaseSampler, ANativeSampleWithoutANativeFunctionCountsOnlyTowardThePhase)
{
    // Address 0 means no function is known. Such a sample must neither take a slot nor be counted
    // as a drop.
    g_native_function = 0;
    sample(99, 2, 4);
    debug_server_log_call_entry_fn(0);
    sample(99, 3, 2);
    EXPECT_EQ(ask_json(R"({"cmd":"phase_profile","id":1,"window":1})")["native_samples"], 4);
    for (const char *set : {"native", "static"}) {
        const json reply = hot(std::string(R"(,"set":")") + set + "\"");
        EXPECT_TRUE(reply["top"].empty()) << set;
        EXPECT_EQ(reply["hash_drops"], 0) << set;
    }
}

// ---- The sampler thread ----

TEST_F(PhaseSampler, TheThreadStartedWithTheServerSamplesTheAnnouncedPhase)
{
    phase_sampler_set_clock(nullptr);
    // Set before the thread is released, so that its first pass already sees the interp phase.
    psx_exec_phase_store(1);
    phase_sampler_hold(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    json reply;
    // Polls instead of sleeping once, since the thread's pace depends on the machine: the loop
    // ends at five interp samples or after five seconds. The body runs at least once, so the reply
    // is filled before it is examined.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply = ask_json(R"({"cmd":"phase_profile","id":1})");
    } while (reply["interp_total"].get<u64>() < 5 && std::chrono::steady_clock::now() < deadline);
    phase_sampler_hold(1);
    EXPECT_GE(reply["interp_total"].get<u64>(), 5u);
    // Interp samples are part of the total, so the total can never be the smaller one.
    EXPECT_GE(reply["samples_total"].get<u64>(), reply["interp_total"].get<u64>());
}

} // namespace
