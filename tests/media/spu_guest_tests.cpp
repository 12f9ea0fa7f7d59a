// Real guests load and play their sounds: tests/guest/spu.c uploads 4 KiB of ADPCM by DMA channel
// 4 with the SPU interrupt armed inside the block, clears the interrupt as a handler would and
// reads the block back; tests/guest/spu_voice.c plays a one-shot sound and times the interrupt,
// the end flag and the silence with root counter 2. The programs check what they see through the
// registers; these tests check sound RAM and the SPU's own records after the run.
#include <cstdlib>
#include <string>

#include "platform/guest_runner.h"
#include "spu_harness.h"
#include "tests/guest/spu_upload.h"
#include "tests/guest/spu_voice.h"

namespace {

using namespace spu_test;

void run_guest(const char *name)
{
    const char *guest_dir = std::getenv("PSX_GUEST_DIR");
    ASSERT_NE(guest_dir, nullptr);
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(guest_dir) + "/" + name;
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    EXPECT_EQ(result.status, 0u) << "the number of the guest's first failed step";
}

TEST_F(SpuTest, AGuestUploadsSoundByDmaAndSeesTheInterruptOnce)
{
    run_guest("spu.exe");

    for (u32 k = 0; k < SPU_UPLOAD_BYTES; k++)
        ASSERT_EQ(spu::spu_ram[SPU_UPLOAD_ADDR + k], spu_upload_byte(k)) << k;
    EXPECT_EQ(spu::spu_ram[SPU_UPLOAD_ADDR - 1], 0);
    EXPECT_EQ(spu::spu_ram[SPU_UPLOAD_ADDR + SPU_UPLOAD_BYTES], 0);

    ASSERT_EQ(raises().size(), 1u);
    EXPECT_EQ(raises()[0].line, 9);
    EXPECT_EQ(raises()[0].detail, (int)SPU_UPLOAD_IRQ_ADDR);
    SpuEventEntry events[4];
    ASSERT_EQ(spu_event_get(events, 4), 1u);
    EXPECT_EQ(events[0].kind, SPU_EVENT_IRQ);
    EXPECT_EQ(events[0].value, SPU_UPLOAD_IRQ_ADDR);
    EXPECT_EQ(spu::irq_flag, 0);
    EXPECT_EQ(spu::transfer_addr, SPU_UPLOAD_ADDR + SPU_UPLOAD_BYTES);
}

TEST_F(SpuTest, AGuestPlaysAOneShotSoundToItsEnd)
{
    run_guest("spu_voice.exe");

    for (u32 k = 0; k < SPU_VOICE_SOUND_BLOCKS * SPU_BLOCK_BYTES; k++)
        ASSERT_EQ(spu::spu_ram[SPU_VOICE_SOUND_ADDR + k], spu_voice_sound_byte(k)) << k;
    ASSERT_EQ(raises().size(), 1u) << "the upload passed the interrupt address with it off";
    EXPECT_EQ(raises()[0].detail, (int)SPU_VOICE_IRQ_ADDR);
    SpuEventEntry events[8];
    ASSERT_EQ(spu_event_get(events, 8), 3u);
    EXPECT_EQ(events[0].kind, SPU_EVENT_KEY_ON);
    EXPECT_EQ(events[0].value, SPU_VOICE_SOUND_ADDR);
    EXPECT_EQ(events[1].kind, SPU_EVENT_IRQ);
    EXPECT_EQ(events[1].value, SPU_VOICE_IRQ_ADDR);
    EXPECT_EQ(events[2].kind, SPU_EVENT_LOOP_RELEASE);
    EXPECT_EQ(events[2].voice, 0);
    EXPECT_FALSE(spu::voices[0].active);
    EXPECT_EQ(spu::voices[0].env_level, 0);

    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_GT(info.frames_rendered, 150u);
    EXPECT_GT(info.nonzero_frames, 100u) << "the sound was heard";
    EXPECT_EQ(info.key_on_count, 1u);
}

} // namespace
