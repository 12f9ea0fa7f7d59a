// The SPU event ring: order, capacity, what a record carries and the resets.
#include <vector>

#include "host/host_frame.h"
#include "spu_harness.h"

namespace {

using namespace spu_test;

using SpuEvents = SpuTest;

// Five records more than the ring holds push out values 0 to 4, while the total still counts every
// record.
TEST_F(SpuEvents, TheRingKeepsTheNewestEventsOldestFirst)
{
    const u32 total = SPU_EVENT_RING_ENTRIES + 5;
    for (u32 i = 0; i < total; i++)
        spu::event_record(SPU_EVENT_IRQ, SPU_EVENT_NO_VOICE, i);
    EXPECT_EQ(spu_event_total(), (u64)total);

    SpuEventEntry last[3];
    ASSERT_EQ(spu_event_get(last, 3), 3u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(last[i].value, total - 3 + i);
        // Sequence numbers start at 1 and values here at 0, so the record with value total - 3 has
        // sequence total - 2.
        EXPECT_EQ(last[i].sequence, (u64)total - 2 + i);
    }
    // The buffer has 10 entries to spare, so the count returned shows the ring's capacity as the
    // limit, not the size asked for.
    std::vector<SpuEventEntry> all(SPU_EVENT_RING_ENTRIES + 10);
    ASSERT_EQ(spu_event_get(all.data(), (u32)all.size()), SPU_EVENT_RING_ENTRIES);
    EXPECT_EQ(all[0].value, 5u);
    EXPECT_EQ(all[SPU_EVENT_RING_ENTRIES - 1].value, total - 1);

    EXPECT_EQ(spu_event_get(nullptr, 3), 0u);
    EXPECT_EQ(spu_event_get(last, 0), 0u);
}

// A reset also restarts the numbering: the next record has sequence 1 again. The record of value
// 77 is still in the ring when spu_init runs, so the last check shows that spu_init empties it
// too.
TEST_F(SpuEvents, AResetEmptiesTheRing)
{
    for (u32 i = 0; i < 10; i++)
        spu::event_record(SPU_EVENT_KEY_ON, 0, i);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    SpuEventEntry out[4];
    EXPECT_EQ(spu_event_get(out, 4), 0u);
    spu::event_record(SPU_EVENT_KEY_OFF, 1, 77);
    ASSERT_EQ(spu_event_get(out, 4), 1u);
    EXPECT_EQ(out[0].value, 77u);
    EXPECT_EQ(out[0].sequence, 1u);

    spu_init();
    EXPECT_EQ(spu_event_total(), 0u);
}

TEST_F(SpuEvents, RecordsCarryTheFrameAndTheVoiceRegisters)
{
    // The frame counter is a global outside the SPU that reset_spu leaves alone. It is put back
    // before the first ASSERT, which could leave the test early.
    const u64 saved_frame = s_frame_count;
    s_frame_count = 0x100000005ull;
    voice_write(4, spu::kVoicePitch, 0x1111);
    voice_write(4, spu::kVoiceAdsrLow, 0x2222);
    voice_write(4, spu::kVoiceAdsrHigh, 0x3333);
    voice_write(4, spu::kVoiceVolLeft, 0x4444);
    voice_write(4, spu::kVoiceVolRight, 0x8555);
    // Private voice 2 is event voice 24 + 2 = 26. Its registers are set directly because
    // voice_write(24, ...) would land on offset 0x180, the main volume.
    spu::private_regs[2][spu::kVoicePitch] = 0x0666;
    spu::private_regs[2][spu::kVoiceVolLeft] = 0x0777;
    spu::event_record(SPU_EVENT_KEY_ON, 4, 0x1000);
    spu::event_record(SPU_EVENT_KEY_OFF, 24 + 2, 0x2000);
    spu::event_record(SPU_EVENT_IRQ, SPU_EVENT_NO_VOICE, 0x3000);
    s_frame_count = saved_frame;

    SpuEventEntry e[3];
    ASSERT_EQ(spu_event_get(e, 3), 3u);
    EXPECT_EQ(e[0].frame, 5u) << "the low 32 bits of the frame counter";
    EXPECT_EQ(e[0].kind, SPU_EVENT_KEY_ON);
    EXPECT_EQ(e[0].voice, 4);
    EXPECT_EQ((u16)e[0].pitch, 0x1111);
    EXPECT_EQ((u16)e[0].adsr_low, 0x2222);
    EXPECT_EQ((u16)e[0].adsr_high, 0x3333);
    EXPECT_EQ((u16)e[0].left_volume, 0x4444);
    EXPECT_EQ((u16)e[0].right_volume, 0x8555);
    EXPECT_EQ(e[1].voice, 26);
    EXPECT_EQ((u16)e[1].pitch, 0x0666) << "private voices read their own register block";
    EXPECT_EQ((u16)e[1].left_volume, 0x0777);
    // An event without a voice has no registers to copy, so its register fields read 0.
    EXPECT_EQ(e[2].voice, SPU_EVENT_NO_VOICE);
    EXPECT_EQ(e[2].pitch, 0);
    EXPECT_EQ(e[2].right_volume, 0);
}

} // namespace
