// The probe trace. Zeroed storage the OS maps lazily: an empty ring costs no memory until records
// land in it.
#include "debug/probe_trace.h"

#include "debug/ring_pages.h"

static_assert(sizeof(ProbeTraceEntry) == 80, "a probe record keeps its 80-byte layout");

namespace {

ProbeTraceEntry s_probe_trace[PROBE_TRACE_ENTRIES];
u64 s_probe_trace_seq = 0;

} // namespace

u64 probe_trace_get(const ProbeTraceEntry **ring)
{
    if (ring) *ring = s_probe_trace;
    return s_probe_trace_seq;
}

void probe_trace_seed(const ProbeTraceEntry *entry)
{
    if (!entry) return;
    ProbeTraceEntry &slot = s_probe_trace[s_probe_trace_seq % PROBE_TRACE_ENTRIES];
    slot = *entry;
    slot.seq = s_probe_trace_seq++;
}

void probe_trace_clear(void)
{
    ring_pages_clear(s_probe_trace, sizeof s_probe_trace);
    s_probe_trace_seq = 0;
}
