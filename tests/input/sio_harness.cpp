/*
 * Drives serial port 0 the way a guest would, against a clock that stands still until a test moves
 * it. A test selects and writes through the static register helpers, advance() lets the port's
 * deadlines run, and the linker-wrapped hooks at the bottom store what the port reports in shared
 * statics. reset_all() has to run before a test, since those statics, the environment switches and
 * the port state outlive the fixture object.
 */
#include "sio_harness.h"

#include <cstdlib>

#include "core/interrupts.h"
#include "input/card_read_summary.h"
#include "input/memcard.h"
#include "tests/core/clock_test_reset.h"

namespace sio_test {
namespace {

u64 s_now = 0;

} // namespace

std::vector<TraceCall> &trace_calls()
{
    static std::vector<TraceCall> calls;
    return calls;
}

u32 &debug_polls()
{
    static u32 polls = 0;
    return polls;
}

u32 &answering_card_slots()
{
    static u32 slots = 0;
    return slots;
}

void SioHarness::reset_all()
{
    // The switches go before sio_init, which reads them; the clock and the records are cleared
    // after it, so whatever start-up traces is dropped.
    for (const char *name : kSioSwitches)
        unsetenv(name);
    reset_guest_clock_for_test();
    sio_set_legacy_cfg(0);
    sio_set_multitap_analog(0);
    sio_set_port_device(0, SIO_DEVICE_PAD);
    sio_set_port_device(1, SIO_DEVICE_PAD);
    answering_card_slots() = 0;
    memcard_reset();
    sio_card_diagnostics_reset();
    card_read_summary_reset();
    card_data_writes_reset();
    sio_init();
    s_now = 0;
    trace_calls().clear();
    debug_polls() = 0;
}

u64 SioHarness::now() { return s_now; }

void SioHarness::advance(u32 cycles)
{
    // The clock moves before the walk, so records written during one call share its end cycle:
    // advance(5000) stamps them with 5000.
    s_now += cycles;
    sio_advance(cycles);
}

u32 SioHarness::i_stat_now() { return i_stat; }

void SioHarness::acknowledge(u16 select)
{
    ctrl(select | sio::kCtrlAckIrq);
    interrupts_write_istat(~(u32)kIrqLine7, 0xFFFFFFFFu);
}

Answer SioHarness::exchange_byte(u8 byte, u16 select)
{
    send(byte);
    // The 400 spare cycles cover the slowest ACK timed in the pacing tests, 256 after the shift.
    advance(sio::kShiftCycles + 400);
    const bool ack = irq7();
    if (ack)
        acknowledge(select);
    return {rx(), ack};
}

std::vector<Answer> SioHarness::exchange(std::initializer_list<u8> bytes, u16 select)
{
    std::vector<Answer> out;
    ctrl(select);
    for (u8 b : bytes)
        out.push_back(exchange_byte(b, select));
    ctrl(0);
    return out;
}

std::vector<Answer> SioHarness::exchange(const std::vector<u8> &bytes, u16 select)
{
    std::vector<Answer> out;
    ctrl(select);
    for (u8 b : bytes)
        out.push_back(exchange_byte(b, select));
    ctrl(0);
    return out;
}

std::vector<u8> SioHarness::answers(std::initializer_list<u8> bytes, u16 select)
{
    std::vector<u8> out;
    for (const Answer &a : exchange(bytes, select))
        out.push_back(a.byte);
    return out;
}

std::vector<u32> SioHarness::trace_types()
{
    std::vector<u32> out;
    for (const TraceCall &c : trace_calls())
        out.push_back(c.type);
    return out;
}

} // namespace sio_test

extern "C" {

void __real_sio_card_handle_byte(u8 byte);

void __wrap_starvation_ring_record(u32 type, u32 byte, u32, u32, u32, u32)
{
    sio_test::trace_calls().push_back({type, byte, sio_test::s_now});
}

void __wrap_debug_server_poll(void) { ++sio_test::debug_polls(); }

// The scripted card answers every byte with its complement and acknowledges it; it stays in a
// transfer (state 1) until the port deselects it.
void __wrap_sio_card_handle_byte(u8 byte)
{
    if (!(sio_test::answering_card_slots() & (1u << sio::mc_slot))) {
        __real_sio_card_handle_byte(byte);
        return;
    }
    sio::sio_rx_data = (u8)~byte;
    sio::sio_stat |= sio::kStatAnswered | sio::kStatAck;
    sio::mc.state = 1;
}

} // extern "C"
