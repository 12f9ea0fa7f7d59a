// The memory-card manager trace ring. Zeroed storage the OS maps lazily: an empty ring costs no
// memory until records land in it.
#include "debug/card_mgr_trace.h"

#include "debug/ring_pages.h"

namespace {

CardMgrTraceEntry s_card_mgr_trace[CARD_MGR_TRACE_ENTRIES];
u64 s_card_mgr_trace_seq = 0;

} // namespace

u64 card_mgr_trace_get(const CardMgrTraceEntry **ring)
{
    if (ring) *ring = s_card_mgr_trace;
    return s_card_mgr_trace_seq;
}

void card_mgr_trace_seed(const CardMgrTraceEntry *entry)
{
    if (!entry) return;
    CardMgrTraceEntry &slot = s_card_mgr_trace[s_card_mgr_trace_seq % CARD_MGR_TRACE_ENTRIES];
    slot = *entry;
    slot.seq = s_card_mgr_trace_seq++;
}

void card_mgr_trace_clear(void)
{
    ring_pages_clear(s_card_mgr_trace, sizeof s_card_mgr_trace);
    s_card_mgr_trace_seq = 0;
}
