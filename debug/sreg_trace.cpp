// The saved-register trace. Zeroed storage the OS maps lazily: an empty ring costs no memory
// until records land in it.
#include "debug/sreg_trace.h"

#include "debug/ring_pages.h"

namespace {

SregTraceEntry s_sreg_trace[SREG_TRACE_ENTRIES];
u64 s_sreg_trace_seq = 0;

} // namespace

u64 sreg_trace_get(const SregTraceEntry **ring)
{
    if (ring) *ring = s_sreg_trace;
    return s_sreg_trace_seq;
}

void sreg_trace_seed(const SregTraceEntry *entry)
{
    if (!entry) return;
    SregTraceEntry &slot = s_sreg_trace[s_sreg_trace_seq % SREG_TRACE_ENTRIES];
    slot = *entry;
    slot.seq = s_sreg_trace_seq++;
}

void sreg_trace_clear(void)
{
    ring_pages_clear(s_sreg_trace, sizeof s_sreg_trace);
    s_sreg_trace_seq = 0;
}
