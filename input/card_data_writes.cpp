// The card data-write watch. card_data_writes_check sits on every guest store, so an unarmed
// watch answers after one test.
#include "core/debug_words.h"
#include "input/card_data_writes.h"

#include <cstring>

#include "core/psx_cycles.h"

namespace {

u8 s_armed_value = 0;
s32 s_armed_state = 0;
s32 s_armed_idx = 0;
s32 s_armed_slot = 0;
int s_armed = 0;
CardDataWrite s_ring[CARD_DATA_WRITES_RING];
u32 s_head = 0;
u64 s_seq = 0;

} // namespace

// Arming again before a match replaces the earlier byte, so only the latest one is watched.
void card_data_writes_arm(u8 value, s32 state, s32 index, s32 slot)
{
    s_armed_value = value;
    s_armed_state = state;
    s_armed_idx = index;
    s_armed_slot = slot;
    s_armed = 1;
}

int card_data_writes_check(u32 address, u32 value, u32 width)
{
    // Only the low byte is compared: a stored 0x120000AB matches an armed 0xAB. A mismatch leaves
    // the watch armed for the next store.
    if (!s_armed || (u8)value != s_armed_value)
        return 0;
    CardDataWrite &r = s_ring[s_head];
    s_head = (s_head + 1) % CARD_DATA_WRITES_RING;
    // Incremented first, so records count from 1 and a seq of 0 marks a slot not yet written.
    r.seq = ++s_seq;
    r.cycle = psx_get_cycle_count();
    r.address = address;
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.value = value;
    r.armed_state = (u16)s_armed_state;
    r.armed_index = (u8)s_armed_idx;
    r.width = (u8)width;
    r.armed_slot = (u8)s_armed_slot;
    s_armed = 0;
    return 1;
}

// Hands out the live ring, not a copy. head is the next slot to be written, so the newest record
// lies just before it, wrapping at 0. Null arguments are skipped.
u32 card_data_writes_get(const CardDataWrite **ring, u64 *seq, u32 *head)
{
    if (ring)
        *ring = s_ring;
    if (seq)
        *seq = s_seq;
    if (head)
        *head = s_head;
    return s_seq < CARD_DATA_WRITES_RING ? (u32)s_seq : CARD_DATA_WRITES_RING;
}

void card_data_writes_reset(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    s_head = 0;
    s_seq = 0;
    s_armed = 0;
}
