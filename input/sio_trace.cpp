// The serial port's diagnostics: the byte-trace hook, and the byte and interrupt rings that the
// debug server reads. Both rings hold 1,048,576 entries for the whole run; they are zero-filled
// allocations, so the pages a run never reaches cost nothing.
#include <algorithm>
#include <cstdlib>

#include "core/debug_words.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "input/sio_hooks.h"
#include "input/sio_internal.h"

namespace sio {
namespace {

// A guest RAM byte that the trace has always carried; read from RAM directly so that a
// diagnostic never goes through the guest bus and its recording hooks.
constexpr u32 kTracedGuestByte = 0x00007514;

SioTraceEntry *sio_trace_buf = nullptr;
u32 sio_trace_idx = 0;
u32 sio_trace_seq = 0;
SioIrqEntry *sio_irq_buf = nullptr;
u32 sio_irq_idx = 0;
u32 sio_irq_seq = 0;

u8 traced_guest_byte()
{
    const u8 *ram = memory_get_ram_ptr();
    return ram ? ram[kTracedGuestByte] : 0;
}

} // namespace

void rings_allocate()
{
    if (!sio_trace_buf)
        sio_trace_buf = static_cast<SioTraceEntry *>(std::calloc(SIO_TRACE_ENTRIES, sizeof(SioTraceEntry)));
    if (!sio_irq_buf)
        sio_irq_buf = static_cast<SioIrqEntry *>(std::calloc(SIO_IRQ_ENTRIES, sizeof(SioIrqEntry)));
}

void set_trace_seq(u32 seq) { sio_trace_seq = seq; }

void set_irq_seq(u32 seq) { sio_irq_seq = seq; }

void trace(TraceType type, u32 byte, u32 extra)
{
    hook_starvation_ring_record(type, byte, extra, sio_ctrl, sio_stat, (u32)pace.sio_shift_active);
}

void record_byte(const ByteRecord &record)
{
    ++sio_trace_seq;
    if (!sio_trace_buf)
        return;
    SioTraceEntry &e = sio_trace_buf[sio_trace_idx];
    sio_trace_idx = (sio_trace_idx + 1) & (SIO_TRACE_ENTRIES - 1);
    e.seq = sio_trace_seq;
    e.tx = record.tx;
    e.rx = sio_rx_data;
    e.card_state_before = (u8)record.card_state_before;
    e.card_state_after = (u8)mc.state;
    e.device_before = record.device_before;
    e.device_after = (u8)active_device;
    e.ctrl = sio_ctrl;
    e.func = g_debug_current_func_addr;
    e.card_aborted = record.card_aborted;
    e.countdown = (u8)std::clamp(sio_irq_countdown, 0, 255);
    e.in_exception = psx_get_in_exception() != 0;
    e.guest_byte = traced_guest_byte();
    e.sr = memory_get_sr();
    e.parked_state[0] = (u8)mc_slots[0].state;
    e.parked_state[1] = (u8)mc_slots[1].state;
}

void record_irq(u32 istat_before)
{
    ++sio_irq_seq;
    if (!sio_irq_buf)
        return;
    SioIrqEntry &e = sio_irq_buf[sio_irq_idx];
    sio_irq_idx = (sio_irq_idx + 1) & (SIO_IRQ_ENTRIES - 1);
    e.seq = sio_irq_seq;
    e.trace_seq = pending_irq.sio_irq_pending_byte_seq;
    e.istat_before = istat_before;
    e.istat_after = i_stat;
    e.card_state = pending_irq.sio_irq_pending_mc_state;
    e.device = (u32)active_device;
    e.ctrl = sio_ctrl;
    e.func = g_debug_current_func_addr;
    e.guest_byte = traced_guest_byte();
    e.source = pending_irq.sio_irq_pending_source;
    e.slot = pending_irq.sio_irq_pending_slot;
    e.delay_low = (u8)pending_irq.sio_irq_pending_delay;
}

} // namespace sio

using namespace sio;

u32 sio_get_trace(const SioTraceEntry **ring, u32 *index)
{
    if (ring)
        *ring = sio_trace_buf;
    if (index)
        *index = sio_trace_idx;
    return sio_trace_seq;
}

u32 sio_get_seq(void) { return sio_trace_seq; }

u32 sio_get_irq_ring(const SioIrqEntry **ring, u32 *index)
{
    if (ring)
        *ring = sio_irq_buf;
    if (index)
        *index = sio_irq_idx;
    return sio_irq_seq;
}
