// A real guest loads its sounds: tests/guest/spu.c uploads 4 KiB of ADPCM by DMA channel 4 with
// the SPU interrupt armed inside the block, clears the interrupt as a handler would and reads the
// block back. The program checks what it sees through the registers; this test checks sound RAM
// and the SPU's own records after the run.
#include <cstdlib>
#include <string>

#include "platform/guest_runner.h"
#include "spu_harness.h"
#include "tests/guest/spu_upload.h"

namespace {

using namespace spu_test;

TEST_F(SpuTest, AGuestUploadsSoundByDmaAndSeesTheInterruptOnce)
{
    const char *guest_dir = std::getenv("PSX_GUEST_DIR");
    ASSERT_NE(guest_dir, nullptr);
    QuillfernV4::GuestRunOptions options;
    options.exe_path = std::string(guest_dir) + "/spu.exe";
    const QuillfernV4::GuestRunResult result = QuillfernV4::run_guest_program(options);
    ASSERT_EQ(result.end, QuillfernV4::GuestRunEnd::Returned) << result.error << result.stop_reason;
    EXPECT_EQ(result.status, 0u) << "the number of the guest's first failed step";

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

} // namespace
