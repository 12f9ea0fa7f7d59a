// The launch-timing ring: record order and overwriting, snapshot capacity, parents per thread,
// label cutting and stage names.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mods/host_launch_timing.h"

namespace {

using QuillfernV4::HostLaunchStage;
using QuillfernV4::HostLaunchTimingRing;
using QuillfernV4::HostLaunchTimingScope;

// The vector is sized to the full capacity so the ring has room to write, then shrunk to the count
// the call returns. Callers can therefore read size() as the number of records delivered.
std::vector<HostLaunchTimingRecord> snapshot(HostLaunchTimingRing &ring, u32 capacity, u64 &total, u64 &overwritten)
{
    std::vector<HostLaunchTimingRecord> records(capacity);
    records.resize(ring.snapshot(records.data(), capacity, &total, &overwritten));
    return records;
}

TEST(LaunchTiming, TheRingKeepsTheNewest256OldestFirst)
{
    HostLaunchTimingRing ring;
    // Each pass builds an unnamed scope that ends with its own statement, so 300 records are
    // written one after another and none is nested in another.
    for (int i = 0; i < 300; ++i)
        HostLaunchTimingScope(HostLaunchStage::resolve, nullptr, nullptr, ring);
    u64 total = 0, overwritten = 0;
    const auto all = snapshot(ring, 1000, total, overwritten);
    EXPECT_EQ(total, 300u);
    // With 300 records and 256 places the first 44 are gone, so the oldest one left has seq 45 and
    // the newest 300. Without nesting, seq and scope_id advance together.
    EXPECT_EQ(overwritten, 44u);
    ASSERT_EQ(all.size(), 256u);
    for (u32 i = 0; i < 256; ++i) {
        EXPECT_EQ(all[i].seq, 45u + i);
        EXPECT_EQ(all[i].scope_id, 45u + i);
        EXPECT_EQ(all[i].stage, static_cast<u32>(HostLaunchStage::resolve));
    }
    // A capacity below the number held gives the newest records, not the oldest: 291 to 300, still
    // in rising order.
    const auto ten = snapshot(ring, 10, total, overwritten);
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten.front().seq, 291u);
    EXPECT_EQ(ten.back().seq, 300u);
    // A null buffer yields no records but still reports the total, and the overwritten count may
    // be left out.
    EXPECT_EQ(ring.snapshot(nullptr, 10, &total, nullptr), 0u);
    EXPECT_EQ(total, 300u);
}

TEST(LaunchTiming, AFewRecordsAreNotOverwritten)
{
    HostLaunchTimingRing ring;
    {
        HostLaunchTimingScope scope(HostLaunchStage::commit, "pkg", "feat", ring);
        scope.set_ok(true);
    }
    // Starting from 7 shows that the snapshot writes a zero here instead of leaving the variable
    // alone.
    u64 total = 0, overwritten = 7;
    const auto records = snapshot(ring, 10, total, overwritten);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(overwritten, 0u);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ok, 1u);
    EXPECT_STREQ(records[0].package, "pkg");
    EXPECT_STREQ(records[0].feature, "feat");
    EXPECT_FALSE(records[0].labels_truncated);
}

TEST(LaunchTiming, ParentsAreTheOuterScopeOfTheSameThread)
{
    HostLaunchTimingRing ring;
    u64 outer_id = 0, inner_id = 0;
    {
        HostLaunchTimingScope outer(HostLaunchStage::commit, nullptr, nullptr, ring);
        outer_id = outer.scope_id();
        {
            HostLaunchTimingScope inner(HostLaunchStage::resolve, nullptr, nullptr, ring);
            inner_id = inner.scope_id();
        }
        // The worker runs while outer is still open on the main thread, yet its parent is 0,
        // because open scopes are followed per thread. Joining at once fixes its record between
        // inner's and outer's.
        std::thread worker([&ring] { HostLaunchTimingScope(HostLaunchStage::overlay_worker, nullptr, nullptr, ring); });
        worker.join();
        // A scope of another ring does not nest under this ring's scopes.
        HostLaunchTimingRing other;
        // This scope stays open during the snapshot below, so only the unnamed scope on the next
        // line has left a record. It is declared after its ring and so ends before the ring is
        // destroyed.
        HostLaunchTimingScope foreign(HostLaunchStage::disc_hash, nullptr, nullptr, other);
        HostLaunchTimingScope(HostLaunchStage::disc_hash, nullptr, nullptr, other);
        u64 total = 0, overwritten = 0;
        auto nested = snapshot(other, 4, total, overwritten);
        ASSERT_EQ(nested.size(), 1u);
        EXPECT_EQ(nested[0].parent_id, foreign.scope_id());
    }
    HostLaunchTimingScope after(HostLaunchStage::save_state, nullptr, nullptr, ring);
    u64 total = 0, overwritten = 0;
    const auto records = snapshot(ring, 4, total, overwritten);
    // Records appear in the order the scopes ended: inner, worker, outer. The scope named after is
    // still open and has none yet, though it already holds an id above the three used before it.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].scope_id, inner_id);
    EXPECT_EQ(records[0].parent_id, outer_id);
    EXPECT_EQ(records[1].stage, static_cast<u32>(HostLaunchStage::overlay_worker));
    EXPECT_EQ(records[1].parent_id, 0u);
    EXPECT_EQ(records[2].scope_id, outer_id);
    EXPECT_EQ(records[2].parent_id, 0u);
    EXPECT_GE(after.scope_id(), 4u);
}

TEST(LaunchTiming, LongLabelsAreCutTo63Characters)
{
    HostLaunchTimingRing ring;
    const std::string label(70, 'x');
    HostLaunchTimingScope(HostLaunchStage::media_provider, label.c_str(), "f", ring);
    // Exactly 63 characters still fit, so nothing is cut and the flag stays false. The temporary
    // string lives until the whole statement ends, which is after the scope has finished with its
    // label.
    HostLaunchTimingScope(HostLaunchStage::media_provider, std::string(63, 'y').c_str(), nullptr, ring);
    u64 total = 0, overwritten = 0;
    const auto records = snapshot(ring, 2, total, overwritten);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::string(records[0].package), std::string(63, 'x'));
    EXPECT_STREQ(records[0].feature, "f");
    EXPECT_TRUE(records[0].labels_truncated);
    EXPECT_EQ(std::string(records[1].package), std::string(63, 'y'));
    EXPECT_FALSE(records[1].labels_truncated);
}

TEST(LaunchTiming, TheProcessRingAnswersTheCSnapshot)
{
    // This ring is shared by the whole process. Emptying it first makes the next scope id 1
    // whatever ran earlier, and emptying it at the end leaves nothing for later tests.
    QuillfernV4::host_launch_timing_ring().reset();
    { HostLaunchTimingScope scope(HostLaunchStage::plugin_callback, "p"); }
    HostLaunchTimingRecord record{};
    u64 total = 0;
    ASSERT_EQ(host_launch_timing_snapshot(&record, 1, &total, nullptr), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(record.scope_id, 1u);
    EXPECT_STREQ(host_launch_timing_stage_name(record.stage), "plugin_callback");
    QuillfernV4::host_launch_timing_ring().reset();
}

TEST(LaunchTiming, StageNames)
{
    EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(5), "media_provider");
    EXPECT_STREQ(host_launch_timing_stage_name(10), "build_disc_index");
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    // Stage 15 is the last one with a name, so 16 is the first value outside the range; the
    // largest u32 gets the same fallback.
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
    EXPECT_STREQ(host_launch_timing_stage_name(0xFFFFFFFFu), "unknown");
}

} // namespace
