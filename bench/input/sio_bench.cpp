// The serial port on the paths the running guest takes: the device catch-up with nothing
// outstanding (nearly every catch-up), the scheduler's question, and a whole paced pad poll
// written through the registers and walked by catch-ups of a few hundred cycles, as a guest's
// polling loop drives it.
#include <benchmark/benchmark.h>

#include "core/interrupts.h"
#include "input/sio.h"

namespace {

constexpr u32 kData = 0x1F801040;
constexpr u32 kStat = 0x1F801044;
constexpr u32 kCtrl = 0x1F80104A;

void bring_up_pad()
{
    interrupts_init();
    sio_init();
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFE);
}

// One pad poll, each byte walked by one long catch-up.
void poll_once()
{
    static const u8 poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    sio_write(kCtrl, 0x1003);
    for (u8 byte : poll) {
        sio_write(kData, byte);
        sio_advance(100000);
        sio_write(kCtrl, 0x1013);
        benchmark::DoNotOptimize(sio_read(kData));
    }
    sio_write(kCtrl, 0);
    i_stat = 0;
}

// The rings' pages are mapped when first written; a run's steady state has them all.
void warm_rings()
{
    static bool warm = false;
    if (warm)
        return;
    bring_up_pad();
    for (u32 i = 0; i < SIO_TRACE_ENTRIES / 5 + 1; ++i)
        poll_once();
    warm = true;
}

void BM_CatchUpWithNothingOutstanding(benchmark::State &state)
{
    bring_up_pad();
    for (auto _ : state)
        sio_advance(64);
}
BENCHMARK(BM_CatchUpWithNothingOutstanding);

void BM_CyclesToIrqWithAByteInFlight(benchmark::State &state)
{
    bring_up_pad();
    sio_write(kCtrl, 0x1003);
    sio_write(kData, 0x01);
    u32 mask = 0x80;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mask);
        benchmark::DoNotOptimize(sio_cycles_to_irq(mask));
    }
}
BENCHMARK(BM_CyclesToIrqWithAByteInFlight);

// Five bytes, each followed by status polls 200 cycles apart until the byte is answered.
void BM_PacedPadPoll(benchmark::State &state)
{
    static const u8 poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    warm_rings();
    bring_up_pad();
    for (auto _ : state) {
        sio_write(kCtrl, 0x1003);
        for (u8 byte : poll) {
            sio_write(kData, byte);
            do
                sio_advance(200);
            while (g_sio_timing_active);
            (void)sio_read(kStat);
            sio_write(kCtrl, 0x1013);
            benchmark::DoNotOptimize(sio_read(kData));
        }
        sio_write(kCtrl, 0);
        i_stat = 0;
    }
}
BENCHMARK(BM_PacedPadPoll);

// The same poll with one long catch-up per byte: the walk jumps from deadline to deadline.
void BM_PacedPadPollOneCatchUpPerByte(benchmark::State &state)
{
    warm_rings();
    bring_up_pad();
    for (auto _ : state)
        poll_once();
}
BENCHMARK(BM_PacedPadPollOneCatchUpPerByte);

} // namespace
