// Test helper for plan installation: an initialised runtime over a mods folder of its own in a
// fresh working folder, plans made by hand, and a "previous" plan whose running state a failed
// installation must leave as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/psx_sha256.h"
#include "mods/mod_plan_install.h"
#include "netplay/netplay_mod_policy.h"
#include "tests/mods/runtime_fixture.h"
#include "tests/support/scratch_dir.h"

namespace plan_install_test {

using namespace QuillfernV4;
namespace fs = std::filesystem;

inline std::string sha256_hex(const std::vector<u8> &bytes)
{
    // The digits are lower case, so the result can be compared directly with other lower-case hash
    // texts.
    static const char kDigits[] = "0123456789abcdef";
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    std::string hex;
    // Each byte gives its high four bits first, so 0x1F becomes "1f" and the 32-byte digest
    // becomes 64 characters.
    for (u8 byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

// The digit fills the whole 64-character fingerprint, so plans made with different digits can be
// told apart: install_previous takes 'b' while the default is 'a'.
inline ModResolution ok_plan(char fingerprint_digit = 'a')
{
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, fingerprint_digit);
    return plan;
}

// The guard is guard_bytes zeros and the replacement as many ones, so the two have equal length
// and differ in each byte.
inline ModResolution::Write disc_write(ModPatchTarget target, u64 offset, std::size_t guard_bytes)
{
    ModResolution::Write write;
    write.target = target;
    write.offset = offset;
    write.expected.assign(guard_bytes, 0);
    write.replacement.assign(guard_bytes, 1);
    write.package = "p";
    write.feature = "f";
    return write;
}

// A test that wants the hash to match the payload can get it from sha256_hex over `bytes` copies
// of 0xEE.
inline ModResolution::Overlay overlay(ModPatchTarget target, u64 offset, std::size_t bytes,
                                      const std::string &expected_sha256 = "")
{
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload.assign(bytes, 0xEE);
    o.expected_sha256 = expected_sha256;
    o.package = "p";
    o.feature = "f";
    return o;
}

// Its address serves as a marker: install_previous stores it as the provider and
// expect_previous_intact compares the pointer.
inline int record_only_disc_request(int *) { return 0; }

class PlanInstall : public runtime_test::ModRuntime {
protected:
    void SetUp() override
    {
        // The base clears the runtime first, because the manager root and the initialized flag set
        // below belong to that same state().
        ModRuntime::SetUp();
        reset_install_state();
        testsupport::enter_private_dir();
        // Read after the move into the private folder, so that work_ and the mods root under it
        // belong to this test.
        work_ = fs::current_path();
        root_ = work_ / "mods";
        fs::create_directories(root_);
        state().manager.set_root(root_);
        state().initialized = true;
    }
    void TearDown() override
    {
        reset_install_state();
        ModRuntime::TearDown();
    }

    // Covers what ModRuntime::clear_everything does not list. It runs before and after each test,
    // so a test that stops half-way leaves no environment variable or callback to the next one.
    static void reset_install_state()
    {
        texture_install_status().clear();
        set_delta_decoder_time_limit_for_tests(std::chrono::milliseconds(0));
        ::unsetenv("QUILLFERN_XDELTA3");
        current_progress_fn = nullptr;
        session_plan_fp().clear();
    }

    // The plan is taken by value and moved on, so a caller that needs it afterwards must keep a
    // copy.
    bool install(ModResolution plan, bool save_selections = false, bool netplay = false)
    {
        // A marker put in before the call: a test can tell an error text that was written or
        // cleared from one that was left alone.
        error_ = "stale";
        return QuillfernV4::install_plan(state(), std::move(plan), save_selections, netplay, &error_);
    }

    // A plan installed earlier, with the running state a session builds on it.
    void install_previous()
    {
        ModResolution plan = ok_plan('b');
        // Offset 2 * 2352 = 4704 is the start of raw sector 2, which is why expect_previous_intact
        // looks for key 2 in raw_write_index.
        plan.writes.push_back(disc_write(ModPatchTarget::disc_raw, 2 * 2352, 4));
        ASSERT_TRUE(install(std::move(plan))) << error_;
        RuntimeMods &s = state();
        // The members from here on are set by hand once the install has succeeded. Each has its
        // check in expect_previous_intact, so an addition here needs one there.
        s.effective_disc_path = work_ / "previous.bin";
        s.main_writes_done = true;
        s.disc_extents.push_back({100, 1, nullptr});
        s.extent_base_lba = 100;
        live_option_values()["k"] = "v";
        g_disc_request_provider = record_only_disc_request;
    }

    // Call it straight after the failed install: the last check compares the state's error with
    // error_, which the next install overwrites.
    void expect_previous_intact() const
    {
        const RuntimeMods &s = state();
        EXPECT_EQ(s.plan.fingerprint, std::string(64, 'b'));
        EXPECT_EQ(s.raw_write_index.size(), 1u);
        EXPECT_EQ(s.raw_write_index.count(2), 1u);
        EXPECT_EQ(s.effective_disc_path, work_ / "previous.bin");
        EXPECT_TRUE(s.main_writes_done);
        EXPECT_EQ(s.disc_extents.size(), 1u);
        EXPECT_EQ(s.extent_base_lba, 100u);
        EXPECT_EQ(live_option_values().size(), 1u);
        EXPECT_EQ(g_disc_request_provider, &record_only_disc_request);
        EXPECT_EQ(s.error, error_) << "the error member holds the failure's text";
    }

    // The ring's records of one stage, oldest first.
    static std::vector<HostLaunchTimingRecord> records_of(HostLaunchStage stage)
    {
        // The vector starts at the ring's full capacity, so that the snapshot has room for each
        // slot, and is then cut to the number of records returned.
        std::vector<HostLaunchTimingRecord> all(HostLaunchTimingRing::kSlots);
        all.resize(host_launch_timing_snapshot(all.data(), HostLaunchTimingRing::kSlots, nullptr, nullptr));
        std::vector<HostLaunchTimingRecord> found;
        for (const HostLaunchTimingRecord &record : all)
            if (record.stage == static_cast<u32>(stage))
                found.push_back(record);
        return found;
    }

    fs::path work_;
    fs::path root_;
    std::string error_;
};

} // namespace plan_install_test
