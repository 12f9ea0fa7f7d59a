// The card read summary: a fixed table of the run's first sector reads.
#include "core/debug_words.h"
#include "input/card_read_summary.h"

#include <cstring>

#include "core/psx_cycles.h"

namespace {

// Records fill the array from the front, and s_count is both the number of valid entries and the
// next free slot, so a full table keeps its oldest reads until a reset.
CardReadSummary s_records[CARD_READ_SUMMARY_MAX];
u32 s_count = 0;
u64 s_seq = 0;

} // namespace

void card_read_summary_record(int slot, u8 command, u16 sector, u8 checksum, u8 index, const u8 *data)
{
    if (s_count >= CARD_READ_SUMMARY_MAX)
        return;
    CardReadSummary &r = s_records[s_count++];
    std::memset(&r, 0, sizeof r);
    r.seq = ++s_seq;
    r.cycle = psx_get_cycle_count();
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.sector = sector;
    r.slot = (u8)slot;
    r.command = command;
    r.checksum = checksum;
    r.data_index = index;
    if (data)
        std::memcpy(r.data, data, sizeof r.data);
}

u32 card_read_summary_get(CardReadSummary *out)
{
    // Only the filled entries are copied, so slots of out past the returned count keep their old
    // contents; with null the call just answers the count.
    if (out)
        std::memcpy(out, s_records, s_count * sizeof *out);
    return s_count;
}

void card_read_summary_reset(void)
{
    std::memset(s_records, 0, sizeof s_records);
    s_count = 0;
    s_seq = 0;
}

void card_read_summary_set_dest(u32 dest)
{
    if (s_count > 0)
        s_records[s_count - 1].dest = dest;
}
