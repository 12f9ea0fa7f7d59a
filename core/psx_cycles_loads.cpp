// Timed guest loads of the accurate execution paths: the R3000A load-delay model, the bus time
// of each region, and device catch-up before the read so that a device sees the exact cycle.
// The read itself goes through the bus functions installed in the CPU state.
#include <cstdlib>

#include "core/dma.h"
#include "core/exec_words.h"
#include "core/psx_cycles.h"
#include "core/reference_gpu_port.h"

namespace {

constexpr u32 kNoReg = PSX_LOAD_REG_NONE;

// Cached environment switches (-1 = not read yet).
int s_load_delay = -1;
int s_mmio_wait = -1;
int s_mmio_wait_reference = -1;
long s_poll_proof = -1;

// An unset or empty variable counts as on; a value whose first character is 0 turns the switch
// off, so "01" is off too.
int first_char_off_switch(const char *name)
{
    const char *value = std::getenv(name);
    return (value != nullptr && value[0] == '0') ? 0 : 1;
}

bool load_delay_on()
{
    if (s_load_delay < 0)
        s_load_delay = first_char_off_switch("PSX_LOAD_DELAY");
    return s_load_delay != 0;
}

bool mmio_wait_on()
{
    if (s_mmio_wait < 0)
        s_mmio_wait = first_char_off_switch("PSX_MMIO_WAIT");
    return s_mmio_wait != 0;
}

bool mmio_wait_reference_on()
{
    if (s_mmio_wait_reference < 0) {
        const char *value = std::getenv("PSX_MMIO_WAIT");
        // Off needs a non-empty value that atol reads as 0: "off" disables the waits here, whereas
        // first_char_off_switch takes it as on.
        s_mmio_wait_reference = (value != nullptr && value[0] != '\0' && std::atol(value) == 0) ? 0 : 1;
    }
    return s_mmio_wait_reference != 0;
}

u32 poll_proof_cycles()
{
    if (s_poll_proof < 0) {
        const char *value = std::getenv("PSX_POLL_PROOF");
        const long n = (value != nullptr && value[0] != '\0') ? std::atol(value) : 0;
        // Clamping negatives to 0 keeps the -1 marker free; a negative cached value would make
        // each call read the environment again.
        s_poll_proof = n > 0 ? n : 0;
    }
    return (u32)s_poll_proof;
}

bool in_range(u32 a, u32 lo, u32 hi) { return a >= lo && a <= hi; }

bool is_scratchpad(u32 phys) { return in_range(phys, 0x1F800000, 0x1F8003FF); }
// Tests bits 23 to 28 alone, so it takes an unmasked guest address as well as a physical one:
// 0x80010000 and 0x00010000 both pass, 0x1F800000 fails.
bool is_ram(u32 address) { return (address & 0x1F800000) == 0; }
bool is_io(u32 phys) { return in_range(phys, 0x1F801000, 0x1F802FFF); }
bool is_cdrom(u32 phys) { return in_range(phys, 0x1F801800, 0x1F80180F); }
bool is_spu(u32 phys) { return in_range(phys, 0x1F801C00, 0x1F801FFF); }
bool is_gpu_port(u32 phys) { return in_range(phys, 0x1F801810, 0x1F801817); }

// Registers whose reads cost one wait state: GPU/MDEC ports, memory control, serial ports,
// interrupt controller, DMA and root counters.
bool is_one_wait_device(u32 phys)
{
    return is_gpu_port(phys) || in_range(phys, 0x1F801820, 0x1F801827) ||
           in_range(phys, 0x1F801000, 0x1F801023) || in_range(phys, 0x1F801040, 0x1F80105F) ||
           in_range(phys, 0x1F801070, 0x1F801077) || in_range(phys, 0x1F801080, 0x1F80113F);
}

u32 mmio_wait_states(u32 phys, u32 size)
{
    if (!mmio_wait_on())
        return 0;
    if (is_spu(phys))
        return size == 4 ? 36 : 16;
    if (is_cdrom(phys))
        return size == 4 ? 24 : (size == 2 ? 12 : 6);
    return is_one_wait_device(phys) ? 1 : 0;
}

u32 bus_read(CPUState *cpu, u32 address, u32 size)
{
    if (size == 4)
        return cpu->read_word(address);
    if (size == 2)
        return cpu->read_half(address) & 0xFFFF;
    return cpu->read_byte(address) & 0xFF;
}

void advance_scaled(u32 cycles) { psx_advance_cycles(psx_guest_cycle_scale_apply(cycles)); }

// The instruction's own cycle, the register dependencies and the retire of the pending load.
void load_prologue(CPUState *cpu, u32 rt, u32 dep_mask)
{
    // A retired load can leave an allowance of cycles in this slot; while it lasts, an instruction
    // uses up one unit instead of being charged a cycle.
    u8 &own = cpu->load_absorb[cpu->load_absorb_which];
    if (own > 0)
        own--;
    else
        psx_cyc_charge(1);
    for (u32 r = 1; r < 32; r++) {
        if (dep_mask & (1u << r))
            cpu->load_absorb[r] = 0;
    }
    // A load into the same register replaces the pending one: its cycles go to slot 0, so its
    // register gains no allowance. load_fudge keeps p because fudge() later asks whether a load
    // was pending.
    const u32 p = cpu->load_pending_reg == rt ? 0 : cpu->load_pending_reg;
    cpu->load_absorb[p] = (u8)cpu->load_pending_cycles;
    cpu->load_fudge = (u8)p;
    cpu->load_pending_reg = kNoReg;
    // Starting another load ends the overlap at once: with load_absorb_which 0 and p 5, slot 5 has
    // just been filled and is cleared again here.
    cpu->load_absorb[cpu->load_absorb_which | (p & 31)] = 0;
    cpu->load_absorb_which = 0;
}

void end_load_use_overlap(CPUState *cpu)
{
    cpu->load_absorb[cpu->load_absorb_which] = 0;
    cpu->load_absorb_which = 0;
}

// Extra cycles on RAM loads so that guest polling loops advance time; scaled unless reference.
void poll_proof(u32 address, bool scaled)
{
    if (!is_ram(address) || g_ls_replay_active)
        return;
    u32 n = poll_proof_cycles();
    if (n == 0)
        return;
    if (scaled)
        n = psx_guest_cycle_scale_apply(n);
    // Shortcut for psx_advance_cycles: the counter may be raised directly while the sum stays
    // within g_psx_cycle_fast_limit. The first comparison of the sum rejects a counter that
    // wrapped around, which would otherwise look small enough.
    if (psx_guest_cycle_scale() == 1 && !g_event_step_conservative && g_psx_cycle_fast_limit != 0 &&
        psx_cycle_count + n >= psx_cycle_count && psx_cycle_count + n <= g_psx_cycle_fast_limit) {
        psx_cycle_count += n;
        return;
    }
    psx_advance_cycles(n);
}

u32 fudge(const CPUState *cpu) { return cpu->load_fudge == kNoReg ? 2 : 0; }

struct LoadTiming {
    u32 latency;
    u32 post;
};

// RAM costs 5 and memory outside the I/O range 2. A CD-ROM byte gives 6 + 2 = 8 without a DMA
// penalty, 2 of them after the read. The constant 2 keeps the latency from dropping below post.
LoadTiming native_timing(u32 address, u32 size)
{
    const u32 phys = address & 0x1FFFFFFF;
    const u32 penalty = dma_cpu_read_penalty();
    if (is_ram(address))
        return {penalty + 5, 0};
    if (!is_io(phys))
        return {penalty + 2, 0};
    return {penalty + mmio_wait_states(phys, size) + 2, 2};
}

// Word, halfword and byte loads and the timing-only word load share this body.
u32 native_load(CPUState *cpu, u32 address, u32 rt, u32 dep_mask, u32 size, bool timing_only)
{
    if (source_gpu_runtime_active())
        return source_bus_load(cpu, address, rt, dep_mask, size, timing_only ? 1 : 0, 0);
    // With the delay model off a load is a plain read: nothing is charged here and the
    // pending-load state stays untouched.
    if (!load_delay_on())
        return timing_only ? 0 : bus_read(cpu, address, size);
    load_prologue(cpu, rt, dep_mask);
    if (is_scratchpad(address & 0x1FFFFFFF)) {
        cpu->load_pending_cycles = 0;
        cpu->load_pending_reg = (u8)rt;
        return timing_only ? 0 : bus_read(cpu, address, size);
    }
    LoadTiming timing = native_timing(address, size);
    if (timing_only)
        timing.post = 0;
    cpu->load_pending_cycles = timing.latency;
    // Before scaling and without a DMA penalty, a RAM load advances 5 + 2 = 7 cycles if no load
    // was pending, else 5.
    advance_scaled(timing.latency + fudge(cpu) - timing.post);
    cpu->load_pending_reg = (u8)rt;
    poll_proof(address, true);
    if (timing_only)
        return 0;
    // The read must follow the advance, or a device would answer with its state from before the
    // access.
    const u32 value = bus_read(cpu, address, size);
    advance_scaled(timing.post);
    return value;
}

// Full time of an access, including the 2 cycles that fudge() adds on the native path: RAM is 7
// where native_timing has 5, and a CD-ROM word is 28 where it has 26.
u32 reference_access_time(u32 phys, u32 size)
{
    if (is_ram(phys))
        return 7;
    if (!mmio_wait_reference_on())
        return 4;
    if (is_cdrom(phys))
        return 6 * size + 4;
    if (is_spu(phys))
        return size == 4 ? 40 : 20;
    return is_one_wait_device(phys) ? 5 : 4;
}

bool reference_exact_device(u32 address, u32 phys, u32 size, bool timing_only, bool lwc2)
{
    // Masking to a physical address folds the top segment onto the devices: 0xDF801800 would pass
    // for the CD-ROM at 0x1F801800.
    if (address >= 0xC0000000u)
        return false;
    if (lwc2)
        return is_cdrom(phys);
    if (timing_only)
        return false;
    return is_cdrom(phys) || in_range(phys, 0x1F801070, 0x1F801077) ||
           in_range(phys, 0x1F801080, 0x1F8010FF) || (size == 4 && is_gpu_port(phys));
}

} // namespace

extern "C" {

int psx_load_delay_enabled(void) { return load_delay_on() ? 1 : 0; }

int psx_load_poll_proof_on(void) { return poll_proof_cycles() != 0 ? 1 : 0; }

// Call after changing the environment; the next query of each switch reads it again. A new cached
// switch must be reset here too.
void psx_timed_loads_reread_env(void)
{
    s_load_delay = -1;
    s_mmio_wait = -1;
    s_mmio_wait_reference = -1;
    s_poll_proof = -1;
}

u32 psx_cyc_load_word_slow(CPUState *cpu, u32 address, u32 rt, u32 dep_mask)
{
    return native_load(cpu, address, rt, dep_mask, 4, false);
}

u32 psx_cyc_load_half_slow(CPUState *cpu, u32 address, u32 rt, u32 dep_mask)
{
    return native_load(cpu, address, rt, dep_mask, 2, false);
}

u32 psx_cyc_load_byte(CPUState *cpu, u32 address, u32 rt, u32 dep_mask)
{
    return native_load(cpu, address, rt, dep_mask, 1, false);
}

void psx_cyc_load_word_timing_only(CPUState *cpu, u32 address, u32 rt, u32 dep_mask)
{
    native_load(cpu, address, rt, dep_mask, 4, true);
}

// The target is a GTE register, so no CPU register becomes pending, and no own cycle is charged
// here. A RAM read has a latency of 3 + 1 = 4 cycles, plus DMA penalty and fudge.
u32 psx_cyc_lwc2_read(CPUState *cpu, u32 address)
{
    if (source_gpu_runtime_active())
        return source_bus_load(cpu, address, kNoReg, 0, 4, 0, 1);
    end_load_use_overlap(cpu);
    const u32 phys = address & 0x1FFFFFFF;
    if (is_scratchpad(phys)) {
        cpu->load_pending_reg = kNoReg;
        cpu->load_pending_cycles = 0;
        return cpu->read_word(address);
    }
    u32 wait = 0;
    if (is_ram(address))
        wait = 3;
    else if (is_io(phys))
        wait = mmio_wait_states(phys, 4);
    const u32 latency = dma_cpu_read_penalty() + wait + 1;
    const u32 post = is_io(phys) ? 1 : 0;
    cpu->load_pending_cycles = latency;
    advance_scaled(latency + fudge(cpu) - post);
    cpu->load_pending_reg = kNoReg;
    poll_proof(address, true);
    const u32 value = cpu->read_word(address);
    advance_scaled(post);
    return value;
}

u32 source_bus_load(CPUState *cpu, u32 address, u32 rt, u32 dep_mask, u32 size, int timing_only,
                    int lwc2)
{
    const bool t = timing_only != 0;
    const bool c = lwc2 != 0;
    if (c) {
        end_load_use_overlap(cpu);
    } else {
        if (!load_delay_on())
            return t ? 0 : bus_read(cpu, address, size);
        load_prologue(cpu, rt, dep_mask);
    }
    const u32 dest = c ? kNoReg : rt;
    const u32 phys = address & 0x1FFFFFFF;
    if (is_scratchpad(phys)) {
        cpu->load_pending_cycles = 0;
        cpu->load_pending_reg = (u8)dest;
        return t ? 0 : bus_read(cpu, address, size);
    }
    const u32 access = reference_access_time(phys, size);
    const u32 cflag = c ? 1 : 0;
    // cflag takes one cycle off an LWC2. The fudge is already contained in u, so base drops 2
    // again when a load was pending.
    const u32 u = dma_cpu_read_penalty() + access - cflag;
    cpu->load_pending_cycles = u - 2;
    const u32 base = cpu->load_fudge == kNoReg ? u : u - 2;
    u32 post = is_io(phys) ? 2 - cflag : 0;
    const bool exact = reference_exact_device(address, phys, size, t, c);
    // Moves nearly the whole access behind the read. A CD-ROM byte has access 10, so post is 8 and
    // the device is read after 2 cycles, or 0 if a load was pending, plus the DMA penalty.
    if (exact)
        post = access - cflag - 2;
    psx_advance_cycles(base - post);
    if (exact)
        psx_devices_service_to_now();
    cpu->load_pending_reg = (u8)dest;
    poll_proof(address, false);
    const u32 value = t ? 0 : bus_read(cpu, address, size);
    psx_advance_cycles(post);
    return value;
}

} // extern "C"
