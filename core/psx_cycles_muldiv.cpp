// Multiply/divide and GTE timing: each unit works beside the CPU; only the wait for a result
// or for a free unit is charged.
#include "core/psx_cycles.h"

namespace {

// Multiply latency by the leading zeros of (operand | 0x400).
constexpr u8 PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                   10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

// Cycles each GTE command keeps the GTE busy, by command number.
constexpr u8 PSX_GTE_LAT_M1[64] = {
    14, 14, 0,  0, 0, 0, 7, 0, 0, 0, 0,  0,  5,  0,  0,  0,  // 00h-0Fh
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,  // 10h-1Fh
    29, 0,  0,  0, 0, 0, 0, 0, 4, 7, 16, 0, 0,  4,  4,  0,   // 20h-2Fh
    22, 0,  0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0,  4,  4,  38,  // 30h-3Fh
};

u32 leading_zeros(u32 x) { return (u32)__builtin_clz(x); }

// Stalls until the counter reaches ready; answers the cycles waited.
u32 wait_until(u64 ready)
{
    if (psx_cycle_count >= ready)
        return 0;
    const u32 d = (u32)(ready - psx_cycle_count);
    psx_advance_cycles(d);
    return d;
}

} // namespace

extern "C" {

u32 psx_mult_latency_u(u32 operand) { return PSX_MULT_TAB24[leading_zeros(operand | 0x400)]; }

u32 psx_mult_latency_s(s32 operand)
{
    const u32 magnitude = (u32)(operand ^ (operand >> 31));
    return psx_mult_latency_u(magnitude);
}

void psx_muldiv_set(CPUState *cpu, u32 cycles)
{
    psx_cycles_flush_pending();
    cpu->muldiv_ready_cycle = psx_cycle_count + psx_guest_cycle_scale_apply(cycles);
}

void psx_muldiv_stall(CPUState *cpu)
{
    psx_cycles_flush_pending();
    const u64 now = psx_cycle_count;
    if (now >= cpu->muldiv_ready_cycle)
        return;
    if (cpu->muldiv_ready_cycle == now + 1) {
        cpu->muldiv_ready_cycle = now;
        return;
    }
    const u32 d = (u32)(cpu->muldiv_ready_cycle - now);
    u8 &budget = cpu->load_absorb[cpu->load_absorb_which];
    budget = budget > d ? (u8)(budget - d) : 0;
    psx_advance_cycles(d);
}

u32 psx_gte_cmd_latency(u32 instruction) { return PSX_GTE_LAT_M1[instruction & 0x3F]; }

void psx_gte_set(CPUState *cpu, u32 cycles)
{
    psx_cycles_flush_pending();
    wait_until(cpu->gte_ready_cycle);
    cpu->gte_ready_cycle = psx_cycle_count + psx_guest_cycle_scale_apply(cycles);
}

void psx_gte_stall(CPUState *cpu)
{
    psx_cycles_flush_pending();
    wait_until(cpu->gte_ready_cycle);
}

void psx_gte_read(CPUState *cpu, u32 rt)
{
    psx_cycles_flush_pending();
    cpu->load_pending_cycles = 0;
    if (psx_cycle_count < cpu->gte_ready_cycle) {
        cpu->load_pending_cycles = (u32)(cpu->gte_ready_cycle - psx_cycle_count);
        psx_advance_cycles(cpu->load_pending_cycles);
    }
    cpu->load_pending_reg = (u8)rt;
}

} // extern "C"
