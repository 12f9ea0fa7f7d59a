// The host profile command over loopback. The host sampler keeps no samples in this build, so
// its sequence and getter are wrapped (the binary links with --wrap) to serve a test's samples.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/debug_server.h"
#include "debug/host_span_ring.h"
#include "tests/debug/debug_client.h"

namespace {

std::vector<HostProfileSample> s_samples;

} // namespace

extern "C" {
u64 __wrap_host_sampler_seq(void) { return s_samples.size(); }

int __wrap_host_sampler_get(u64 index, HostProfileSample *out)
{
    if (index >= s_samples.size() || !out) return 0;
    *out = s_samples[index];
    return 1;
}
}

namespace {

using nlohmann::json;

class HostProfileCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Address A three times, B twice, C twice (B first seen before C), one of C in pass 1.
        const u64 a = 0x401000, b = 0x402000, c = 0x403000;
        for (const u64 address : {b, a, c, a, b, a, c})
            s_samples.push_back({address, static_cast<u32>(10 + s_samples.size()), 0, 0});
        s_samples.back().pass = 1;
        port_ = debug_test::free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port_);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        debug_server_shutdown();
        s_samples.clear();
    }

    json ask(const std::string &request) { return json::parse(debug_test::ask_polling(port_, request + "\n")); }

    int port_ = 0;
};

TEST_F(HostProfileCommand, CountsPerAddressHeaviestFirstTiesInFirstAppearance)
{
    json reply = ask(R"({"id":1,"cmd":"host_profile"})");
    EXPECT_EQ(reply["supported"], 0);
    EXPECT_EQ(reply["seq"], 7);
    EXPECT_EQ(reply["samples"], 7);
    EXPECT_EQ(reply["unbinned"], 0);
    EXPECT_TRUE(reply["modules"].empty());
    ASSERT_EQ(reply["top"].size(), 3u);
    EXPECT_EQ(reply["top"][0], json::parse(R"(["0x401000",3])"));
    EXPECT_EQ(reply["top"][1], json::parse(R"(["0x402000",2])"));
    EXPECT_EQ(reply["top"][2], json::parse(R"(["0x403000",2])"));
    reply = ask(R"({"id":2,"cmd":"host_profile","top":0})");
    ASSERT_EQ(reply["top"].size(), 1u) << "top 0 lists at most one address";
    reply = ask(R"({"id":3,"cmd":"host_profile","pass":0,"frame_lo":12})");
    EXPECT_EQ(reply["samples"], 4) << "frames 12 to 15 of pass 0";
    reply = ask(R"({"id":4,"cmd":"host_profile","since":5})");
    EXPECT_EQ(reply["samples"], 2);
}

} // namespace
