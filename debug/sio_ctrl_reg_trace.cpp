// The serial port's CTRL-register write trace. Zeroed storage the OS maps lazily: an empty ring
// costs no memory until records land in it.
#include "debug/sio_ctrl_reg_trace.h"

#include "debug/ring_pages.h"

namespace {

SioCtrlRegTraceEntry s_sio_ctrl_reg_trace[SIO_CTRL_REG_TRACE_ENTRIES];
u64 s_sio_ctrl_reg_trace_seq = 0;

} // namespace

u64 sio_ctrl_reg_trace_get(const SioCtrlRegTraceEntry **ring)
{
    if (ring) *ring = s_sio_ctrl_reg_trace;
    return s_sio_ctrl_reg_trace_seq;
}

void sio_ctrl_reg_trace_seed(const SioCtrlRegTraceEntry *entry)
{
    if (!entry) return;
    SioCtrlRegTraceEntry &slot = s_sio_ctrl_reg_trace[s_sio_ctrl_reg_trace_seq % SIO_CTRL_REG_TRACE_ENTRIES];
    slot = *entry;
    slot.seq = s_sio_ctrl_reg_trace_seq++;
}

void sio_ctrl_reg_trace_clear(void)
{
    ring_pages_clear(s_sio_ctrl_reg_trace, sizeof s_sio_ctrl_reg_trace);
    s_sio_ctrl_reg_trace_seq = 0;
}
