// The precise-slice gate, the precise run and the deliverability test they share with the
// interpreter and the lockstep checkers.
#include "exec/precise_slice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/segment_miss.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp_internal.h"
#include "states/source_gpu_runtime.h"

// Decides whether a block can run whole or must be interpreted one instruction at a time because
// an event or interrupt may fall inside it. psx_slice_block_impl compares an estimated cost with
// the cycles left to the next event and, where precision is needed, calls psx_run_precise, which
// delivers at most one interrupt and stops where normal dispatch can resume. Both rely on
// precise_irq_deliverable. Environment switches are read once and kept until
// psx_precise_slice_reset, and the remaining globals record the latest gate, delivery and exit for
// diagnostics.
int g_psx_precise_slice = 0;
int g_psx_slice_irq_handoff = 0;
int g_psx_slice_slot_take = 0;

u64 g_slice_fired = 0;
u32 g_slice_probe_pc = 0, g_slice_probe_deadline = 0, g_slice_probe_bound = 0;
u64 g_slice_probe_cycle = 0;
int g_slice_entry_deliverable = 0;
u32 g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0;
// Snapshot taken just before the latest delivery: resume PC, interrupt status and mask, and status
// register.
u32 g_slice_last_committed = 0, g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0;
u32 g_slice_exit_pc = 0, g_slice_exit_reason = 0, g_slice_exit_iter = 0, g_slice_exit_want = 0,
    g_slice_exit_dispatchable = 0, g_slice_exit_dirty = 0, g_slice_exit_in_text = 0;
// Interrupts that were pending and enabled but held back, by cause, with the PC of the first of
// each kind below.
u64 g_sd_nd_in_exception = 0, g_sd_nd_cooldown = 0;
u32 g_sd_nd_first_inexc_pc = 0, g_sd_nd_first_cooldown_pc = 0;
u64 g_source_cpu_facts_uncached = 0;

namespace {

constexpr u32 kAllOnes = 0xFFFFFFFFu;
// Drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kSrIec = 1u << 0;
constexpr u32 kSrIm2 = 1u << 10;
constexpr u32 kSrCu2 = 1u << 30;
// Bits 8 and 9, the software interrupt bits, at the same positions in Cause and SR.
constexpr u32 kSoftwareBits = 0x300u;
constexpr u32 kBiosLo = 0x1FC00000u;
constexpr u32 kBiosHi = 0x1FC7FFFFu;
// Covers the physical address bits above the first 2 MiB, so a nonzero AND means outside: 0x1FFFFC
// gives 0, 0x200000 does not.
constexpr u32 kFirstTwoMiB = 0x1FE00000u;
// 0x80000 instructions of 4 bytes make 0x200000 bytes, the same 2 MiB as the end limit below.
constexpr u32 kLargeCount = 0x80000u;
constexpr u32 kLargeEnd = 0x200000u;
constexpr u32 kDeliverySite = 7;
constexpr u32 kNoteKindSliceExit = 9;
constexpr u32 kIcacheMissCost = 7;
constexpr u32 kIcacheModelMaxCount = 1024;
constexpr u32 kMulDivCost = 37;
constexpr u32 kFineCostPerInsn = 8;

// Switches read on first use of the gate, and those read on its first use in the reference mode.
struct Switches {
    bool read = false;
    bool always = false;
    u32 margin = 0;
    bool reference_read = false;
    bool gpu_deadline_phase = false;
    int bound_model = PSX_SLICE_BOUND_DEFAULT;
};
Switches s_sw;

bool first_char_one(const char *value) { return value && value[0] == '1'; }

u32 parse_margin(const char *value)
{
    if (!value || !*value)
        return 0;
    char *end = nullptr;
    const long long v = std::strtoll(value, &end, 10);
    // Text without a number, zero and negative values all mean no margin, while "12abc" gives 12.
    if (end == value || v <= 0)
        return 0;
    // strtoll saturates on overflow, so even an oversized number ends up clamped to 0xFFFFFFFF.
    return v > static_cast<long long>(kAllOnes) ? kAllOnes : static_cast<u32>(v);
}

void read_switches()
{
    if (s_sw.read)
        return;
    s_sw.always = first_char_one(std::getenv("PSX_PRECISE_ALWAYS"));
    s_sw.margin = parse_margin(std::getenv("PSX_PRECISE_MARGIN"));
    s_sw.read = true;
}

int parse_bound_model(const char *value)
{
    if (!value)
        return PSX_SLICE_BOUND_DEFAULT;
    if (std::strcmp(value, "icache") == 0)
        return PSX_SLICE_BOUND_ICACHE;
    if (std::strcmp(value, "none") == 0)
        return PSX_SLICE_BOUND_NONE;
    if (std::strcmp(value, "nosteal") == 0)
        return PSX_SLICE_BOUND_NOSTEAL;
    // Matching is exact and case-sensitive; any other spelling falls back to the default.
    return PSX_SLICE_BOUND_DEFAULT;
}

void read_reference_switches()
{
    if (s_sw.reference_read)
        return;
    const char *deadline = std::getenv("PSX_SLICE_GPU_DEADLINE");
    s_sw.gpu_deadline_phase = deadline && std::strcmp(deadline, "phase") == 0;
    s_sw.bound_model = parse_bound_model(std::getenv("PSX_SLICE_BOUND"));
    const char *handoff = std::getenv("PSX_SLICE_IRQ_HANDOFF");
    // When unset, the handoff follows the deadline phase, so that switch must be read first. When
    // set, it wins even in phase mode: "0" turns the handoff off.
    g_psx_slice_irq_handoff = handoff ? first_char_one(handoff) : s_sw.gpu_deadline_phase;
    g_psx_slice_slot_take = first_char_one(std::getenv("PSX_SLICE_SLOT_TAKE"));
    s_sw.reference_read = true;
}

u32 ram_word(u32 phys)
{
    u32 word = 0;
    // Subtracting instead of adding 4 to phys avoids wraparound, and the first test keeps the
    // subtraction from going below zero. The last address accepted is the RAM size minus 4; beyond
    // it the word reads as 0.
    if (phys <= g_psx_ram_size && g_psx_ram_size - phys >= 4)
        std::memcpy(&word, g_psx_ram + phys, 4);
    return word;
}

// The instruction at pc from RAM, or from a held I-cache line in the reference timing mode;
// false when pc has no instruction in RAM.
bool fetch_instruction(u32 pc, u32 *word)
{
    const u32 phys = pc & kPhysMask;
    if ((pc & 3) || pc >= 0xC0000000u || phys >= g_psx_ram_size)
        return false;
    const u32 index = (pc >> 2) & (PSX_ICACHE_WORDS - 1);
    // A held line whose tag equals pc supplies its own word, which can differ from RAM if the code
    // was overwritten after the line was filled. Addresses from 0xA0000000 up are uncached and go
    // to RAM.
    if (source_gpu_runtime_active() && g_psx_icache_active > 0 && pc < 0xA0000000u && g_psx_icache_tv[index] == pc &&
        g_psx_icache_held[index]) {
        *word = g_psx_icache_data[index];
        return true;
    }
    *word = ram_word(phys);
    return true;
}

// ---- Deliverability ----

void count_refusal(u32 pc, int in_exception)
{
    if (in_exception) {
        // The old count is tested, so only the first refusal stores its PC. When an exception and
        // a cooldown hold together, only the exception is counted.
        if (g_sd_nd_in_exception++ == 0)
            g_sd_nd_first_inexc_pc = pc;
    } else if (g_sd_nd_cooldown++ == 0) {
        g_sd_nd_first_cooldown_pc = pc;
    }
}

// ---- Bounds ----

struct Bound {
    u32 value = 0;
    bool precise = false; // the block needs precision whatever the deadline
};

// bound = estimate + margin; a sum that does not fit runs precisely with the widest bound.
Bound with_margin(u64 estimate)
{
    // The sum is taken in 64 bits so that it cannot wrap to a small bound: 0xFFFFFFFF plus a
    // margin of 1 is caught below instead of becoming 0.
    const u64 sum = estimate + s_sw.margin;
    if (sum > kAllOnes)
        return Bound{kAllOnes, true};
    return Bound{static_cast<u32>(sum), false};
}

struct Scan {
    u64 cost = 0;
    bool gte_read = false;
};

// Load, GTE-command and multiply/divide costs of the block's words, and whether it reads the GTE.
// Words past the end of RAM are not read.
Scan scan_block(u32 phys, u32 count, u32 load_cost)
{
    Scan scan;
    for (u32 i = 0; i < count; ++i) {
        // A 64-bit address keeps a large index from wrapping back into RAM.
        const u64 at = static_cast<u64>(phys) + 4ull * i;
        if (at + 4 > g_psx_ram_size)
            break;
        const u32 word = ram_word(static_cast<u32>(at));
        const u32 op = word >> 26;
        const u32 funct = word & 63;
        // Opcodes 0x20 to 0x26 are the CPU loads and 0x32 loads a GTE register; stores add nothing
        // here.
        if ((op >= 0x20 && op <= 0x26) || op == 0x32) {
            scan.cost += load_cost;
        } else if (op == 0x12) {
            const u32 rs = (word >> 21) & 31;
            const u32 rt = (word >> 16) & 31;
            // Bit 25 marks a GTE command. Otherwise rs 0 and 2 move a GTE data or control register
            // to the CPU, which counts as a read unless rt is register 0, where the result is
            // discarded.
            if (word & (1u << 25))
                scan.cost += psx_gte_cmd_latency(word);
            else if ((rs == 0 || rs == 2) && rt != 0)
                scan.gte_read = true;
        } else if (op == 0 && funct >= 24 && funct <= 27) {
            scan.cost += kMulDivCost;
        }
    }
    return scan;
}

u64 icache_misses(u32 pc, u32 count)
{
    // Where the cache cannot be modelled, or the block is too long to walk, every instruction is
    // charged as a miss: 10 instructions cost 70.
    if (pc > 0x9FFFFFFFu || g_psx_icache_active < 0 || count > kIcacheModelMaxCount)
        return static_cast<u64>(kIcacheMissCost) * count;
    if (g_psx_icache_active == 0)
        return 0;
    u64 misses = 0;
    const u64 end = static_cast<u64>(pc) + 4ull * count;
    // Steps to the next 16-byte line after the first address. From 0x80010008 with 4 instructions
    // the end is 0x80010018, so 0x80010008 and 0x80010010 are checked, costing at most 14.
    for (u64 at = pc; at < end; at = (at & ~15ull) + 16) {
        const u32 a = static_cast<u32>(at);
        if (g_psx_icache_tv[(a >> 2) & (PSX_ICACHE_WORDS - 1)] != a)
            misses += kIcacheMissCost;
    }
    return misses;
}

// Without the comparison, a unit that is already ready would make the unsigned difference wrap to
// a huge stall.
u64 positive_gap(u64 ready, u64 now) { return ready > now ? ready - now : 0; }

Bound reference_bound(const CPUState *cpu, u32 pc, u32 count, int force, u32 deadline, bool quiet)
{
    const u32 phys = pc & kPhysMask;
    // Outside the first 2 MiB the code is not scanned and only the instruction count is used; a
    // forced block runs precisely anyway.
    if ((phys & kFirstTwoMiB) || force)
        return with_margin(count);
    const u64 now = psx_get_cycle_count();
    const u64 stalls = positive_gap(cpu->gte_ready_cycle, now) + positive_gap(cpu->muldiv_ready_cycle, now);
    const int model = s_sw.bound_model;
    u32 per_insn = 328, per_load = 240;
    // The lower rates apply only while quiet, meaning that the CPU is not halted and no DMA
    // transfer is active.
    if (model == PSX_SLICE_BOUND_NOSTEAL && quiet) {
        per_insn = 128;
        per_load = 40;
    } else if (model == PSX_SLICE_BOUND_ICACHE && quiet) {
        per_load = 40;
    }
    // Such a block is too long or runs past 2 MiB, so except under the icache model it is not
    // scanned.
    const bool large = count > kLargeCount || static_cast<u64>(phys) + 4ull * count > kLargeEnd;
    const bool cu2 = (cpu->cop0[PSX_COP0_SR] & kSrCu2) != 0;

    if (model == PSX_SLICE_BOUND_NONE) {
        // The bound is the margin alone, so the block's length plays no part. A GTE read still
        // forces precision while the GTE is enabled, and a large block is assumed to contain one.
        Bound b = with_margin(0);
        if (cu2 && (large || scan_block(phys, count, per_load).gte_read))
            b.precise = true;
        return b;
    }
    if (model == PSX_SLICE_BOUND_ICACHE) {
        ++g_source_cpu_facts_uncached;
        const Scan scan = scan_block(phys, count, per_load);
        u64 estimate = count + scan.cost + stalls + icache_misses(pc, count);
        // The cap is at least as large as any 32-bit deadline, so a capped estimate still makes
        // the gate run the block precisely.
        if (estimate > kAllOnes)
            estimate = kAllOnes;
        Bound b = with_margin(estimate);
        if (cu2 && scan.gte_read)
            b.precise = true;
        return b;
    }
    // The cheap estimate goes first. Under the default model, 10 instructions give 3280 plus
    // stalls; a deadline of 5000 is clear of that, so no cost scan is needed. With a deadline of
    // 3000 the finer estimate decides: with two loads and no stalls it is 80 + 480 = 560, and the
    // block can still run whole.
    const u64 coarse = static_cast<u64>(count) * per_insn + stalls;
    if (coarse < deadline) {
        // The margin is added after the comparison, so the gate can still find this bound at or
        // past the deadline.
        Bound b = with_margin(coarse);
        if (cu2 && (large || scan_block(phys, count, per_load).gte_read))
            b.precise = true;
        return b;
    }
    // No finer estimate exists for a block that is not scanned, so it takes the widest bound.
    if (large)
        return Bound{kAllOnes, true};
    const Scan scan = scan_block(phys, count, per_load);
    const u64 fine = stalls + static_cast<u64>(kFineCostPerInsn) * count + scan.cost;
    if (fine > kAllOnes)
        return Bound{kAllOnes, true};
    Bound b = with_margin(fine);
    if (cu2 && scan.gte_read)
        b.precise = true;
    return b;
}

// ---- The precise run ----

// Delivers the deliverable interrupt with resume_pc as the interrupted PC; answers the PC where
// execution continues (0 when the check left none).
u32 deliver(CPUState *cpu, u32 resume_pc)
{
    // The interrupt check takes the interrupted address from the CPU state, so the PC is set
    // before anything else.
    cpu->pc = resume_pc;
    g_slice_last_committed = resume_pc;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = cpu->cop0[PSX_COP0_SR];
    // The site and the resume PC describe only this check: the site is put back afterwards and the
    // resume PC is cleared to 0.
    const u32 saved_site = g_cosim_dirty_pump_site;
    g_cosim_dirty_pump_site = kDeliverySite;
    g_dirty_safe_resume_pc = resume_pc;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts(cpu);
    ++g_slice_irq_taken;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = saved_site;
    return cpu->pc;
}

// A load still in its delay slot keeps the run going even at a dispatchable PC.
bool can_leave_at(const CPUState *cpu, u32 pc) { return psx_is_dispatchable(pc) && cpu->pending_load_reg == 0; }

// delivered is never cleared within a run, which limits it to one interrupt; i counts the steps
// that did not end the run by another exit.
struct RunState {
    u32 pc;
    u32 i = 0;
    bool delivered = false;
    bool done = false;
};

void end_run(RunState &run, u32 reason, u32 want)
{
    g_slice_exit_reason = reason;
    g_slice_exit_want = want;
    run.done = true;
}

// Counts an instruction; the run gives up at the limit.
void count_step(RunState &run)
{
    if (++run.i >= PSX_SLICE_RUN_LIMIT)
        end_run(run, PSX_SLICE_EXIT_LIMIT, 0);
}

// Leaves at a dispatchable PC with no pending load, else counts the step.
void exit_test(const CPUState *cpu, RunState &run)
{
    if (can_leave_at(cpu, run.pc))
        end_run(run, PSX_SLICE_EXIT_DISPATCHABLE, 1);
    else
        count_step(run);
}

// Runs before the instruction at run.pc, which is not executed here. A returned 0 means that
// execution stays at the same PC. If the resulting PC is dispatchable, the run ends at once.
void deliver_before_instruction(CPUState *cpu, RunState &run)
{
    run.delivered = true;
    u32 to = deliver(cpu, run.pc);
    if (to == 0) {
        ++g_async_rfe_fire_count;
        to = run.pc;
    }
    run.pc = to;
    exit_test(cpu, run);
}

void step_instruction(CPUState *cpu, RunState &run, int deliverable)
{
    u32 word = 0;
    if (!fetch_instruction(run.pc, &word)) {
        // No instruction source outside RAM: handed back like an instruction we cannot run.
        end_run(run, PSX_SLICE_EXIT_UNSUPPORTED, 0);
        return;
    }
    sd_watch("dirty_irq_before", &cpu->cop0[PSX_COP0_SR], run.pc, deliverable);
    // Cleared before each instruction so that the flag read below speaks of this one only.
    g_unsupported_seen = 0;
    cpu->pc = 0;
    u32 next = 0;
    const int transferred = exec_one_fetched_context(cpu, run.pc, word, &next, 0, 0, 0);
    ++g_dirty_ram_insns_run;
    // run.pc has not moved yet, so the run hands back the address of the instruction it could not
    // execute, although the counter above has included it.
    if (g_unsupported_seen) {
        end_run(run, PSX_SLICE_EXIT_UNSUPPORTED, 0);
        return;
    }
    // A transfer leaves its target in cpu->pc; otherwise next holds the following address.
    run.pc = transferred ? cpu->pc : next;
    cpu->pc = run.pc;
    // After a delivery interrupts are no longer tested, and every instruction, not just a
    // transfer, is a chance to leave.
    if (run.delivered) {
        if (g_psx_call_bail)
            end_run(run, PSX_SLICE_EXIT_CALL_BAIL, 0);
        else
            exit_test(cpu, run);
        return;
    }
    // Tested again after the instruction, so an interrupt that became deliverable during it is
    // taken with the next PC as its resume address.
    if (precise_irq_deliverable(cpu)) {
        run.delivered = true;
        const u32 to = deliver(cpu, run.pc);
        if (to != 0)
            run.pc = to;
        cpu->pc = run.pc;
        // A call bail takes precedence over the dispatch test; want is 1 here and 0 for bails
        // without a delivery in the same step.
        if (g_psx_call_bail)
            end_run(run, PSX_SLICE_EXIT_CALL_BAIL, 1);
        else
            exit_test(cpu, run);
        return;
    }
    if (g_psx_call_bail)
        end_run(run, PSX_SLICE_EXIT_CALL_BAIL, 0);
    else if (transferred)
        exit_test(cpu, run);
    else
        count_step(run);
}

void write_diag(std::FILE *f)
{
    std::fprintf(f, "{\n");
    std::fprintf(f, "  \"schema\": \"psx-slice-diag-v2\",\n");
    std::fprintf(f, "  \"scope\": \"composed counters; legacy phase/deadline histograms not collected\",\n");
    std::fprintf(f, "  \"precise_slice_enabled\": %d,\n", g_psx_precise_slice);
    std::fprintf(f, "  \"slices_fired\": %llu,\n", static_cast<unsigned long long>(g_slice_fired));
    std::fprintf(f, "  \"slice_irqs\": %llu,\n", static_cast<unsigned long long>(g_slice_irq_taken));
    std::fprintf(f, "  \"interpreted_instructions\": %llu,\n", static_cast<unsigned long long>(g_dirty_ram_insns_run));
    // The gate records its probe even when it declines to run, so last_gate and last_exit may
    // concern different blocks.
    std::fprintf(f, "  \"last_gate\": {\"pc\": %u, \"deadline\": %u, \"bound\": %u, \"cycle\": %llu},\n",
                 g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound,
                 static_cast<unsigned long long>(g_slice_probe_cycle));
    std::fprintf(f, "  \"last_exit\": {\"pc\": %u, \"reason\": %u, \"iterations\": %u},\n", g_slice_exit_pc,
                 g_slice_exit_reason, g_slice_exit_iter);
    std::fprintf(f, "  \"block_facts_cache\": {\"hits\": 0, \"fills\": 0, \"uncached\": %llu}\n",
                 static_cast<unsigned long long>(g_source_cpu_facts_uncached));
    std::fprintf(f, "}\n");
}

} // namespace

void psx_precise_slice_init_from_env(void) { g_psx_precise_slice = first_char_one(std::getenv("PSX_PRECISE_SLICE")); }

int psx_slice_bound_model(void)
{
    // Reads the reference switches in any timing mode, which as a side effect also sets the
    // handoff and slot-take globals.
    read_reference_switches();
    return s_sw.bound_model;
}

// Answers whether an interrupt could be taken right now without taking it, though it flushes
// pending cycles and may count a refusal.
int precise_irq_deliverable(CPUState *cpu)
{
    psx_cycles_flush_pending();
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    // A software interrupt needs its bit in both registers: Cause 0x100 with SR 0x101 leaves
    // 0x100.
    const u32 software = cpu->cop0[PSX_COP0_CAUSE] & sr & kSoftwareBits;
    if ((i_stat & i_mask) == 0 && software == 0)
        return 0;
    // The global enable bit is required in every case. Bit 10 of SR gates only the hardware line,
    // so the software example above passes without it.
    if (!(sr & kSrIec) || (!(sr & kSrIm2) && software == 0))
        return 0;
    const int in_exception = psx_get_in_exception();
    if (!in_exception && !psx_interrupt_cooldown_active())
        return 1;
    // The precise run asks again around its instructions, so its refusals are left out of the
    // counts.
    if (!g_precise_mode)
        count_refusal(cpu->pc, in_exception);
    return 0;
}

int psx_precise_irq_before_public(CPUState *cpu, u32 pc)
{
    if (!precise_irq_deliverable(cpu) || !psx_irq_opcode_eligible(pc))
        return 0;
    const u32 phys = pc & kPhysMask;
    // A BIOS address that cannot be dispatched is turned down even when the interrupt itself is
    // deliverable.
    if (phys >= kBiosLo && phys <= kBiosHi && !psx_is_dispatchable(pc))
        return 0;
    return 1;
}

// Returns 1 when the block was entered precisely, with cpu->pc showing where to continue, and 0
// when the caller still has to run it, with cpu->pc left as it was.
int psx_slice_block_impl(CPUState *cpu, u32 pc, u32 count, int force)
{
    // The precise mode test stops the gate from starting a second run inside one already under
    // way.
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception())
        return 0;
    read_switches();
    u32 deadline = 0;
    Bound bound;
    bool halted = false;
    if (!source_gpu_runtime_active()) {
        deadline = cycles_to_next_event();
        bound = with_margin(count);
    } else {
        read_reference_switches();
        psx_cycles_flush_pending();
        // Devices are brought up to the current cycle before the deadlines are read, so those
        // count from now.
        psx_devices_service_to_now();
        deadline = cycles_to_next_event();
        const u32 gpu = s_sw.gpu_deadline_phase ? source_gpu_runtime_cycles_to_slice_deadline()
                                                : source_gpu_runtime_cycles_to_event();
        if (gpu < deadline)
            deadline = gpu;
        halted = dma_cpu_source_halted() != 0;
        const bool quiet = !halted && !dma_source_transfer_active();
        bound = reference_bound(cpu, pc, count, force, deadline, quiet);
    }
    const int deliverable = precise_irq_deliverable(cpu);
    g_slice_probe_pc = pc;
    g_slice_probe_deadline = deadline;
    g_slice_probe_bound = bound.value;
    g_slice_probe_cycle = psx_get_cycle_count();
    // Reaching the deadline exactly counts as a hit: with no margin, 20 instructions against a
    // deadline of 20 run precisely, and against 21 they do not. The other conditions override the
    // comparison.
    const bool run =
        halted || deliverable || s_sw.always || bound.value >= deadline || force || bound.precise;
    if (!run)
        return 0;
    // psx_run_precise takes its start address from cpu->pc, so this must come before the call.
    cpu->pc = pc;
    g_slice_entry_deliverable = deliverable;
    ++g_slice_fired;
    psx_run_precise(cpu);
    return 1;
}

void psx_run_precise(CPUState *cpu)
{
    // The caller's mode, interpreter flag and phase are saved here and restored at the end; a new
    // early return would have to restore them too.
    const int saved_precise = g_precise_mode;
    const u32 saved_interp = g_dirty_interp_active;
    const u32 saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    psx_exec_phase_store(1);

    const u32 start = cpu->pc;
    // Stays 0 when the start address has no instruction in RAM; the first step then ends the run
    // as unsupported.
    u32 first_word = 0;
    fetch_instruction(start, &first_word);
    g_slice_last_block = g_slice_last_first_pc = start;
    g_slice_last_first_insn = first_word;
    g_slice_exit_pc = start;
    g_slice_exit_reason = PSX_SLICE_EXIT_NONE;
    g_slice_exit_iter = 0;
    g_slice_exit_want = 0;
    g_slice_exit_dispatchable = 0;
    g_slice_exit_dirty = static_cast<u32>(dirty_ram_is_dirty(start));

    dirty_ram_checkpoint_consume_resume(cpu);
    RunState run;
    // Read only after the checkpoint call, which receives the CPU state, so a PC changed there is
    // the one used.
    run.pc = cpu->pc;
    while (!run.done) {
        int deliverable = 0;
        if (!run.delivered) {
            cpu->pc = run.pc;
            deliverable = precise_irq_deliverable(cpu);
            if (deliverable) {
                deliver_before_instruction(cpu, run);
                continue;
            }
        }
        step_instruction(cpu, run, deliverable);
    }

    cpu->pc = run.pc;
    g_slice_exit_pc = run.pc;
    g_slice_exit_iter = run.i;
    psx_publish_note(kNoteKindSliceExit, run.pc, start);
    // Recorded whatever the exit reason, using the same two conditions as can_leave_at.
    g_slice_exit_dispatchable = cpu->pending_load_reg ? 0u : static_cast<u32>(psx_is_dispatchable(run.pc) != 0);
    g_slice_exit_dirty = static_cast<u32>(dirty_ram_is_dirty(run.pc));
    g_slice_exit_in_text = 0;
    g_precise_mode = saved_precise;
    g_dirty_interp_active = saved_interp;
    psx_exec_phase_store(saved_phase);
}

void psx_slice_diag_write(const char *dir)
{
    if (!dir)
        return;
    char path[4096];
    const int n = std::snprintf(path, sizeof path, "%s/slice-diag.json", dir);
    // snprintf returns the full length it needed, so a value of 4096 or more means a truncated
    // path, and nothing is written.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    std::FILE *f = std::fopen(path, "wb");
    if (!f)
        return;
    write_diag(f);
    std::fclose(f);
}

void psx_precise_slice_reset(void)
{
    // Clearing the read flags makes the next use read the environment again. The main enable is
    // different: the gate does not read it, so psx_precise_slice_init_from_env must be called
    // again to turn slicing on.
    s_sw = Switches();
    g_psx_precise_slice = 0;
    g_psx_slice_irq_handoff = 0;
    g_psx_slice_slot_take = 0;
    g_slice_fired = 0;
    g_slice_probe_pc = g_slice_probe_deadline = g_slice_probe_bound = 0;
    g_slice_probe_cycle = 0;
    g_slice_entry_deliverable = 0;
    g_slice_last_block = g_slice_last_first_pc = g_slice_last_first_insn = 0;
    g_slice_last_committed = g_slice_last_istat = g_slice_last_imask = g_slice_last_sr = 0;
    g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = 0;
    g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = 0;
    g_sd_nd_in_exception = g_sd_nd_cooldown = 0;
    g_sd_nd_first_inexc_pc = g_sd_nd_first_cooldown_pc = 0;
    g_source_cpu_facts_uncached = 0;
    // The interpreted instruction total that write_diag prints is not reset here, so it carries on
    // across resets.
    g_slice_irq_taken = 0;
}
