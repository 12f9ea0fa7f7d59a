// Guest cycle scale: instruction time counts as 1/s of a guest cycle while every gate is open;
// device time is untouched. The charge paths only see the Q16 reciprocal and the fraction.
#include "core/core_hooks.h"
#include "core/psx_cycles.h"


extern "C" {
// Q16 factor applied to instruction cycles; 0x10000 means 1 and lets psx_guest_cycle_scale_apply
// return early.
u32 g_psx_gcs_recip_q16 = 0x10000;
// Part of a guest cycle, in units of 1/65536, carried from one charge to the next.
u32 g_psx_gcs_frac = 0;
s32 g_psx_gcs_batch = 0;
}

namespace {

constexpr u32 kScaleMax = 64;
constexpr u32 kRamGateMax = 8;

struct RamGate {
    u32 address;
    u32 width;
    u32 mask;
    u32 value;
};

// Requested scale, kept while a closed gate forces the live one to 1.
u32 s_psx_gcs_cfg = 1;
u32 s_psx_gcs_live = 1;
s32 s_psx_gcs_gated = 0;
s32 s_psx_gcs_open = 0;
RamGate s_psx_gcs_ram[kRamGateMax];
u32 s_psx_gcs_ram_n = 0;
s32 s_psx_gcs_ram_open = 0;
PsxGcsRamReader s_psx_gcs_ram_read = nullptr;

// A gate that is not in use never closes: s_psx_gcs_open counts only when gated, the RAM flag only
// when RAM gates exist.
bool gate_closed()
{
    if (s_psx_gcs_gated && !s_psx_gcs_open)
        return true;
    return s_psx_gcs_ram_n > 0 && !s_psx_gcs_ram_open;
}

void set_live_scale(u32 scale)
{
    s_psx_gcs_live = scale;
    // Rounds to the nearest reciprocal: scale 3 gives 65537 / 3 = 21845.
    g_psx_gcs_recip_q16 = scale < 2 ? 0x10000u : (65536u + scale / 2) / scale;
    g_psx_gcs_frac = 0;
}

void reevaluate()
{
    const u32 target = gate_closed() ? 1 : s_psx_gcs_cfg;
    // Skips an unchanged scale because set_live_scale drops the carried fraction.
    if (target != s_psx_gcs_live)
        set_live_scale(target);
}

bool ram_gates_match()
{
    for (u32 i = 0; i < s_psx_gcs_ram_n; i++) {
        const RamGate &gate = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(gate.address, gate.width) & gate.mask) != gate.value)
            return false;
    }
    return true;
}

} // namespace

extern "C" {

u32 psx_guest_cycle_scale_apply(u32 cycles)
{
    if (g_psx_gcs_recip_q16 == 0x10000u)
        return cycles;
    // At scale 4 the factor is 16384: 5 cycles yield 1 with 16384 carried, and 3 more then yield
    // exactly 1.
    const u64 p = (u64)cycles * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = (u32)(p & 0xFFFF);
    return (u32)(p >> 16);
}

void psx_guest_cycle_scale_set(u32 scale)
{
    s_psx_gcs_cfg = scale == 0 ? 1 : (scale > kScaleMax ? kScaleMax : scale);
    reevaluate();
}

void psx_guest_cycle_scale_set_gated(int gated)
{
    s_psx_gcs_gated = gated != 0;
    reevaluate();
}

void psx_guest_cycle_scale_gate_open(int open)
{
    s_psx_gcs_open = open != 0;
    reevaluate();
}

void psx_mod_set_guest_cycle_scale_gate(int open)
{
    // A request made inside the host output scope is dropped, not kept for later.
    if (hook_psx_mod_host_output_scope())
        return;
    psx_guest_cycle_scale_gate_open(open);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s_psx_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(u32 address, u32 width, u32 mask, u32 value)
{
    if (s_psx_gcs_ram_n >= kRamGateMax)
        return 0;
    if (width != 1 && width != 2 && width != 4)
        return 0;
    const u32 physical = address & 0x1FFFFFFF;
    if ((physical & (width - 1)) != 0 || (address & 0x1F800000) != 0)
        return 0;
    // Width 4 is left out because shifting a 32-bit value by 32 is undefined.
    if (width < 4)
        mask &= (1u << (8 * width)) - 1;
    // The value is masked like the later read, or stray bits would make a match impossible.
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = RamGate{physical, width, mask, value & mask};
    // A new gate starts closed; the scale stays 1 until a vblank check or a restored flag opens
    // it.
    s_psx_gcs_ram_open = 0;
    if (s_psx_gcs_live != 1)
        set_live_scale(1);
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void)
{
    s_psx_gcs_ram_n = 0;
    // The open flag need not change, as gate_closed ignores it once no gate is left.
    reevaluate();
}

void psx_guest_cycle_scale_vblank(void)
{
    if (s_psx_gcs_ram_n == 0 || s_psx_gcs_ram_read == nullptr)
        return;
    const s32 open = ram_gates_match() ? 1 : 0;
    if (open == s_psx_gcs_ram_open)
        return;
    s_psx_gcs_ram_open = open;
    reevaluate();
}

void psx_guest_cycle_scale_snapshot(u32 out[3])
{
    out[0] = g_psx_gcs_frac;
    out[1] = (u32)s_psx_gcs_open;
    out[2] = (u32)s_psx_gcs_ram_open;
}

void psx_guest_cycle_scale_restore(const u32 in[3])
{
    // Flags go first: a change of scale clears the fraction, which would undo a value set before.
    psx_guest_cycle_scale_set_gate_flags(in[1] != 0, in[2] != 0);
    g_psx_gcs_frac = s_psx_gcs_live == 1 ? 0 : (in[0] & 0xFFFF);
}

u32 psx_guest_cycle_scale(void) { return s_psx_gcs_live; }

u32 psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }

u32 psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }

int psx_guest_cycle_scale_mod_gate_is_open(void) { return s_psx_gcs_open; }

int psx_guest_cycle_scale_ram_gate_is_open(void) { return s_psx_gcs_ram_open; }

void psx_guest_cycle_scale_set_gate_flags(int mod_open, int ram_open)
{
    s_psx_gcs_open = mod_open != 0;
    s_psx_gcs_ram_open = ram_open != 0;
    reevaluate();
}

} // extern "C"
