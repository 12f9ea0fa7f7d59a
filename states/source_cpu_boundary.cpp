// The reference-timing service's CPU step boundary. It runs before every guest instruction while
// the service is on, so its common path is a handful of flag tests; everything else (a frame
// return, a terminal frame, the CPU held by DMA, an interrupt handoff) is the rare case.
#include "states/source_cpu_boundary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/dma_source.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/profile_stop.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "exec/dirty_ram_interp.h"
#include "exec/precise_slice.h"
#include "input/sio.h"
#include "states/input_route_observer.h"
#include "states/source_capture.h"
#include "states/source_gpu_service_internal.h"

// Counts the ordinary handoffs that really delivered an interrupt, with the pc of the first; the
// two slot counters do the same for delay slots and for those passed over.
u64 g_sd_handoff_taken;
u32 g_sd_handoff_first_pc;
u64 g_sd_handoff_slot_taken;
u64 g_sd_handoff_slot_skipped;

namespace {

// A latch for one bltz outcome. source_gpu_runtime_latch_bltz fills it,
// cpu_boundary_branch_outcome uses it up for the branch at exactly that pc, and boundary_with_work
// drops what is left, so an old outcome can't serve a later pass over the same branch.
u32 s_compiled_bltz_pc;
u32 s_compiled_bltz_taken;
u32 s_compiled_bltz_valid;
// Set around the delivery calls. Boundaries reached from inside them then see handoff_due as false
// and don't start a nested handoff.
u32 s_handoff_active;

// Sampled once per frame return, so boundaries counts returns and not CPU steps. The other fields
// count the returns at which something was live, except the two words_ sums, words_nonzero and
// words_total.
struct ESurvey {
    u32 initialised;
    u32 enabled;
    u64 boundaries, queue_nonzero, words_nonzero, words_total, budget_nonzero;
    u64 upload, ll, spu;
    u64 source_irq_slot_nonzero, s_defer_switch_nonzero;
    u64 pad_ack, memcard;
};
ESurvey s_e_survey;

// The bit positions matter: branch_load_delay_step uses bit i to pick entry i of its register list
// rs, rt, rd, 31.
constexpr u32 kRoleRs = 1, kRoleRt = 2, kRoleRd = 4, kRoleRa = 8;

// Gives the register fields an instruction names for the load-delay model, by primary opcode.
// Loads (0x20 to 0x26) give only the base register, not their target, while stores give base and
// source. An opcode not listed gives no roles.
u32 op_role(u32 op)
{
    if (op == 0x01 || op == 0x06 || op == 0x07 || (op >= 0x20 && op <= 0x26)) return kRoleRs;
    if (op == 0x03) return kRoleRa;
    if (op == 0x04 || op == 0x05 || (op >= 0x08 && op <= 0x0E)) return kRoleRs | kRoleRt;
    if (op == 0x0F) return kRoleRt;
    if ((op >= 0x28 && op <= 0x2B) || op == 0x2E) return kRoleRs | kRoleRt;
    return 0;
}

// The same for opcode 0, by function code. Shifts by a constant have no rs, multiply and divide
// have no rd, and the moves from and to HI and LO name one register each.
u32 special_role(u32 funct)
{
    switch (funct) {
    case 0x00: case 0x02: case 0x03: return kRoleRt | kRoleRd;
    case 0x04: case 0x06: case 0x07: return kRoleRs | kRoleRt | kRoleRd;
    case 0x08: case 0x09: return kRoleRs | kRoleRd;
    case 0x10: case 0x12: return kRoleRd;
    case 0x11: case 0x13: return kRoleRs;
    case 0x18: case 0x19: case 0x1A: case 0x1B: return kRoleRs | kRoleRt;
    case 0x2A: case 0x2B: return kRoleRs | kRoleRt | kRoleRd;
    default: return funct >= 0x20 && funct <= 0x27 ? kRoleRs | kRoleRt | kRoleRd : 0;
    }
}

u32 rs_of(u32 w) { return (w >> 21) & 31; }
u32 rt_of(u32 w) { return (w >> 16) & 31; }
u32 rd_of(u32 w) { return (w >> 11) & 31; }

// Covers the jumps and conditional branches, jr and jalr, and the coprocessor branches (rs field
// 8). Thus 03E00008, jr through r31, has opcode 0 and function 8 and counts. Coprocessor branches
// count here although cpu_boundary_branch_outcome can't decide them, which sends their delay slots
// to the skipped path.
bool is_branch(u32 w)
{
    const u32 op = w >> 26;
    if (op >= 0x01 && op <= 0x07) return true;
    if (op == 0x00) return (w & 0x3F) == 0x08 || (w & 0x3F) == 0x09;
    return op >= 0x10 && op <= 0x13 && rs_of(w) == 8;
}

// The load-delay counters have one slot per register plus a spare; a selector or pending register
// beyond them (the selector is or-ed below, so it can grow past 32) falls on the spare.
u8 &absorb_slot(CPUState *cpu, u32 index) { return cpu->load_absorb[std::min<u32>(index, 32)]; }

u8 &selected_absorb(CPUState *cpu) { return absorb_slot(cpu, cpu->load_absorb_which); }

// The plain flags come first, so the interrupt question is asked only when a handoff is allowed at
// all.
bool handoff_due(CPUState *cpu, u32 pc)
{
    return g_psx_slice_irq_handoff && !g_precise_mode && !g_interp_boundary_in_progress && !s_handoff_active &&
           !g_psx_irq_delivering && psx_precise_irq_before_public(cpu, pc);
}

// Flushes every stream and ends the process through the run's one exit path, which also writes
// memory cards and waits for captures.
[[noreturn]] void terminal_exit()
{
    std::fflush(nullptr);
    psx_profile_exit(0);
}

void e_survey_count()
{
    if (!s_e_survey.initialised) {
        s_e_survey.initialised = 1;
        const char *setting = std::getenv("PSX_E_SURVEY");
        s_e_survey.enabled = setting && std::strcmp(setting, "1") == 0;
        // Kept outside the survey struct because cpu_boundary_reset clears that struct and the
        // setting is then read again; without it each reset would register a further report at
        // exit.
        static bool s_report_registered = false;
        if (s_e_survey.enabled && !s_report_registered) s_report_registered = std::atexit(e_survey_report) == 0;
    }
    if (!s_e_survey.enabled) return;
    ESurvey &e = s_e_survey;
    const source_gpu::CommandState &c = source_gpu::g_service.command;
    // The clamp bounds the scan of the queue array below. words_total adds the unclamped count.
    const u32 queued = std::min(c.queued, source_gpu::kQueueRoom);
    e.boundaries += 1;
    e.words_total += c.queued;
    if (queued != 0) {
        e.queue_nonzero += 1;
        e.words_nonzero += (u64)std::count_if(c.queue, c.queue + queued, [](u32 w) { return w != 0; });
    }
    if (c.budget != 0) e.budget_nonzero += 1;
    s32 upload = 0, ll = 0, spu = 0;
    dma_source_dma_live(&upload, &ll, &spu);
    e.upload += upload != 0;
    e.ll += ll != 0;
    e.spu += spu != 0;
    e.source_irq_slot_nonzero += interrupts_source_irq_slot_live() != 0;
    e.s_defer_switch_nonzero += psx_defer_switch_pending() != 0;
    int pad = 0, card = 0;
    sio_source_fsm_live(&pad, &card);
    e.pad_ack += pad != 0;
    e.memcard += card != 0;
}

// The service handles its return first, then frame and cycle are read once so that every capture
// carries the same labels. The terminal test comes after the captures and the state save, so the
// last frame is recorded before the process ends.
void take_frame_return(CPUState *cpu, u32 pc)
{
    source_gpu_runtime_frame_return();
    const u32 frame = source_gpu::g_service.clock.frame_returns;
    const u64 cycle = psx_get_cycle_count();
    source_cpu_return_probe(cpu, pc, cycle, frame);
    source_ram_page_probe(frame, cycle);
    tas_stateio_save(cpu, frame, cycle);
    e_survey_count();
    const u32 terminal = g_input_route_terminal_frame;
    // Zero means no terminal frame is declared. With 600 declared, return 600 ends the run
    // normally, and a return numbered 599 or 601 stops it as an error.
    if (terminal != 0) {
        if (terminal == frame) terminal_exit();
        source_gpu::fatal("terminal observer return does not match declared input endpoint");
    }
    g_psx_device_gen += 1;
    source_gpu::schedule_again();
}

// Reached only while a terminal frame is declared.
void check_terminal_without_return()
{
    // Ends normally only if the terminal return has already been taken, which shows as both the
    // return copy and the live clock standing at that number. Otherwise the run has reached a
    // boundary with no return where one was expected.
    const u32 terminal = g_input_route_terminal_frame;
    if (terminal == source_gpu::g_service.return_clock.frame_returns &&
        terminal == source_gpu::g_service.clock.frame_returns)
        terminal_exit();
    source_gpu::fatal("terminal observer missed its source CPU boundary");
}

// The service's own test, read in place: the boundary runs before every instruction.
bool frame_return_due() { return source_gpu::g_service.clock.frame_request_pending && g_source_gpu_runtime_on; }

// Opcode 0x12 is coprocessor 2, the GTE. A word that can't be read counts as no such instruction.
bool cop2_at(u32 pc)
{
    u32 word = 0;
    return memory_peek_instruction_word(pc, &word) && (word >> 26) == 0x12;
}

// The cache half of the fetch hook only: the whole hook would run this boundary again.
void hold_one_cycle(CPUState *cpu, u32 pc)
{
    psx_icache_fetch_miss(cpu, pc);
    // The held cycle is first paid from the selected absorb counter, and only when that is empty
    // does guest time advance. A pass can thus leave the cycle count where it was.
    u8 &absorb = selected_absorb(cpu);
    if (absorb != 0)
        absorb -= 1;
    else
        psx_advance_cycles(1);
    // Pending cycles are booked before the devices are served, so they catch up to the present
    // time. Their progress is what can end the hold; without it the loop in cpu_boundary_inner
    // could spin forever.
    psx_cycles_flush_pending();
    psx_devices_service_to_now();
}

void ordinary_handoff(CPUState *cpu, u32 pc)
{
    // The interrupt check must find this boundary's pc in the CPU state and as the resume address.
    // The resume address is put back afterwards because it belongs to whoever set it.
    cpu->pc = pc;
    const u32 saved_resume = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = pc;
    const u64 delivered_before = g_irq_deliver_count;
    s_handoff_active = 1;
    psx_check_interrupts(cpu);
    s_handoff_active = 0;
    g_dirty_safe_resume_pc = saved_resume;
    // Delivery is recognised by the change in the global count.
    if (g_irq_deliver_count == delivered_before) return;
    g_sd_handoff_taken += 1;
    if (g_sd_handoff_first_pc == 0) g_sd_handoff_first_pc = pc;
}

// The branch at pc - 4 has run in compiled code's place: its own step in the load-delay model.
void branch_load_delay_step(CPUState *cpu, u32 b)
{
    u8 &absorb = selected_absorb(cpu);
    // One cycle of the branch is taken from the absorb counter if it has one left, else charged to
    // the clock after scaling, which may leave nothing to charge.
    if (absorb != 0) {
        absorb -= 1;
    } else {
        const u32 cost = psx_guest_cycle_scale_apply(1);
        if (cost != 0) psx_advance_cycles(cost);
    }
    const u32 roles = cpu_boundary_branch_roles(b);
    // Listed in the bit order of the kRole constants. A beq of r8 and r9 has roles 3 and clears
    // slots 8 and 9; a jal has role 8, bit 3, and clears slot 31. Register 0 is left alone.
    const u32 regs[4] = {rs_of(b), rt_of(b), rd_of(b), 31};
    for (u32 i = 0; i < 4; ++i)
        if ((roles >> i) & 1 && regs[i] != 0) cpu->load_absorb[regs[i]] = 0;
    // Follows the clearing on purpose: if the branch names r8 and a load of r8 is pending with 5
    // cycles, slot 8 is first cleared and then set to 5. In the other order the new count would be
    // lost.
    const u32 pending = cpu->load_pending_reg;
    absorb_slot(cpu, pending) = (u8)(cpu->load_pending_cycles & 0xFF);
    cpu->load_fudge = (u8)pending;
    cpu->load_absorb_which = (u8)(cpu->load_absorb_which | (pending & 31));
    cpu->load_pending_reg = PSX_LOAD_REG_NONE;
    cpu->pc = 0;
}

// Here pc is the delay slot and b the branch before it. Delivery needs the slot switch on, the
// slot's instruction word, and the branch's target and outcome. If one is missing, the handoff is
// counted as skipped and no delivery is tried at this call.
void delay_slot_handoff(CPUState *cpu, u32 pc, u32 b)
{
    u32 word = 0, target = 0;
    int taken = 0;
    if (!g_psx_slice_slot_take || !memory_peek_instruction_word(pc, &word) ||
        !cpu_boundary_branch_outcome(cpu, pc, b, &target, &taken)) {
        g_sd_handoff_slot_skipped += 1;
        return;
    }
    s_handoff_active = 1;
    const int delivered = psx_check_interrupts_delay_slot(cpu, pc, target, taken, word);
    s_handoff_active = 0;
    if (!delivered) return;
    g_sd_handoff_slot_taken += 1;
    // After a delivery the branch at pc - 4 is accounted for like an instruction of its own:
    // boundary, cache fetch, then load-delay step. The inner boundary is called because it never
    // looks for a handoff itself. The cycle is read anew since the delivery may have moved it.
    cpu_boundary_inner(cpu, pc - 4, psx_get_cycle_count());
    psx_icache_fetch_miss(cpu, pc - 4);
    branch_load_delay_step(cpu, b);
}

// The boundary's common case in a few loads: no branch latch, no handoff switch, no frame request,
// no terminal frame, nothing for DMA to say and no boundary capture due. The whole path would then
// do nothing.
inline bool nothing_due(u64 cycle)
{
    // The flags are or-ed so that one test covers them. Any new kind of work for
    // boundary_with_work needs a term here, or it would wait until another flag happened to be
    // set.
    return (s_compiled_bltz_valid | (u32)g_psx_slice_irq_handoff | source_gpu::g_service.clock.frame_request_pending |
            g_input_route_terminal_frame | g_dma_source_cpu_attention) == 0 &&
           cycle < g_source_boundary_probe_due;
}

// Out of line, so that the common case above saves no registers.
[[gnu::noinline]] void boundary_with_work(CPUState *cpu, u32 pc, u64 cycle)
{
    // Decided before the handoffs, which may use the latch or change the flags. A boundary nested
    // in a delivery leaves the latch alone for the outer one that still needs it, and a latch
    // first set during this boundary survives it.
    const bool discard_latch = s_compiled_bltz_valid && !s_handoff_active && !g_psx_irq_delivering;
    if (handoff_due(cpu, pc)) compiled_irq_handoff(cpu, pc);
    cpu_boundary_inner(cpu, pc, cycle);
    // Asked a second time because the inner boundary can take a frame return or let time pass
    // while DMA holds the CPU, and either may have made an interrupt due.
    if (handoff_due(cpu, pc)) compiled_irq_handoff(cpu, pc);
    if (discard_latch) s_compiled_bltz_valid = 0;
}

} // namespace

extern "C" {

// Hands the outcome back as 0 or 1, so the call can stand in the branch condition itself.
int source_gpu_runtime_latch_bltz(u32 bltz_pc, int taken)
{
    s_compiled_bltz_pc = bltz_pc;
    s_compiled_bltz_taken = taken != 0;
    s_compiled_bltz_valid = 1;
    return taken != 0;
}

// The survey is cleared with its initialised flag, so its setting is read again at the next frame
// return.
void cpu_boundary_reset(void)
{
    s_compiled_bltz_pc = s_compiled_bltz_taken = s_compiled_bltz_valid = 0;
    s_handoff_active = 0;
    s_e_survey = ESurvey{};
}

u32 cpu_boundary_branch_roles(u32 word)
{
    const u32 op = word >> 26;
    if (op == 0x00) return special_role(word & 0x3F);
    // An rt field of 0x10 or 0x11 is bltzal or bgezal, which also write the link register.
    if (op == 0x01 && (rt_of(word) & 0x1E) == 0x10) return kRoleRs | kRoleRa;
    return op_role(op);
}

// Works out where the branch b at pc - 4 goes, with pc its delay slot. A result of 0 means it
// can't be told, and then target and taken must not be used.
int cpu_boundary_branch_outcome(const CPUState *cpu, u32 pc, u32 b, u32 *target, int *taken)
{
    const u32 op = b >> 26, rs = rs_of(b), rt = rt_of(b);
    const s32 vs = (s32)cpu->gpr[rs], vt = (s32)cpu->gpr[rt];
    // Offsets count in words from the delay slot, which is pc itself. For a branch at 80010000, pc
    // is 80010004 and an offset field of FFFF is -1 word, so the target is 80010000, the branch
    // itself.
    const u32 relative = pc + ((u32)(s32)(s16)(b & 0xFFFF) << 2);
    *target = relative;
    switch (op) {
    case 0x00:
        // A jalr whose link register is also its source has already overwritten the target with
        // the return address, so it can't be recovered here.
        if ((b & 0x3F) == 0x09 && rd_of(b) == rs) return 0;
        *target = cpu->gpr[rs];
        *taken = 1;
        return 1;
    case 0x01:
        // The low bit of rt chooses between the "at least zero" and "below zero" tests. Of the
        // latter only the plain bltz, rt 0, goes through the latch or dirty_ram_bltz_taken.
        if (rt & 1) {
            *taken = vs >= 0;
        } else if (rt == 0) {
            // The latched outcome counts only for this very branch and only once; cleared here, it
            // can't answer a second question.
            if (s_compiled_bltz_valid && s_compiled_bltz_pc == pc - 4) {
                *taken = (int)s_compiled_bltz_taken;
                s_compiled_bltz_valid = 0;
            } else {
                *taken = dirty_ram_bltz_taken(pc - 4, b, cpu->gpr[rs]) != 0;
            }
        } else {
            *taken = vs < 0;
        }
        return 1;
    case 0x02:
    case 0x03:
        *target = ((b << 2) & 0x0FFFFFFCu) | ((pc - 4) & 0xF0000000u);
        *taken = 1;
        return 1;
    case 0x04: *taken = vs == vt; return 1;
    case 0x05: *taken = vs != vt; return 1;
    case 0x06: *taken = vs <= 0; return 1;
    case 0x07: *taken = vs > 0; return 1;
    default: return 0;
    }
}

void compiled_irq_handoff(CPUState *cpu, u32 pc)
{
    u32 b = 0;
    // A branch just before pc makes pc a delay slot, where an interrupt also needs the branch's
    // target and outcome. An unreadable word counts as no branch.
    if (!memory_peek_instruction_word(pc - 4, &b) || !is_branch(b))
        ordinary_handoff(cpu, pc);
    else
        delay_slot_handoff(cpu, pc, b);
}

// Repeats until the CPU may run the instruction at pc. Without a hold or DMA attention it returns
// in the first pass; while DMA holds the CPU, each pass spends one cycle and starts over, so a
// frame return that falls due during the hold is still taken at this boundary.
void cpu_boundary_inner(CPUState *cpu, u32 pc, u64 cycle)
{
    bool held = false;
    for (;;) {
        if (frame_return_due()) {
            // A boundary can't lie before the cycle up to which the GPU service has already run.
            if (cycle < source_gpu::g_service.clock.service_cycle) source_gpu::fatal("invalid CPU boundary");
            take_frame_return(cpu, pc);
        } else if (g_input_route_terminal_frame != 0) {
            check_terminal_without_return();
        }
        // Once held, every pass asks again: serving the devices may have let the CPU go.
        if (!held && !g_dma_source_cpu_attention) {
            source_cpu_boundary_probe_at(cpu, pc, cycle);
            return;
        }
        dma_cpu_read_wait_boundary();
        // Called in each pass, so a held instruction can leave several rows with the same pc
        // inside the capture window.
        source_cpu_boundary_probe_at(cpu, pc, cycle);
        // A coprocessor 2 instruction is let through even while DMA halts the CPU.
        if (!dma_cpu_source_halted() || cop2_at(pc)) return;
        hold_one_cycle(cpu, pc);
        held = true;
        // Holding may have moved the clock; the next pass must test and label with the new time.
        cycle = psx_get_cycle_count();
    }
}

void cpu_boundary(CPUState *cpu, u32 pc, u64 cycle)
{
    // While guest time is frozen or a render pass is active, nothing here runs, so any pending
    // work waits for a later boundary.
    if (g_psx_guest_time_frozen || g_psx_render_pass_active || nothing_due(cycle)) return;
    boundary_with_work(cpu, pc, cycle);
}

// Registered to run at process exit when the survey is on. It reports what has been counted since
// the last cpu_boundary_reset, with boundaries as the total that the other counts are measured
// against.
void e_survey_report(void)
{
    const ESurvey &e = s_e_survey;
    const unsigned long long n = e.boundaries;
    std::fprintf(stderr,
                 "[e-survey] boundaries=%llu queue_nonzero=%llu words_nonzero=%llu words_total=%llu "
                 "budget_nonzero=%llu\n",
                 n, (unsigned long long)e.queue_nonzero, (unsigned long long)e.words_nonzero,
                 (unsigned long long)e.words_total, (unsigned long long)e.budget_nonzero);
    std::fprintf(stderr, "[e-survey] source-dma live: upload=%llu ll=%llu spu=%llu (of %llu boundaries)\n",
                 (unsigned long long)e.upload, (unsigned long long)e.ll, (unsigned long long)e.spu, n);
    std::fprintf(stderr,
                 "[e-survey] IRQ_TIMING transient: source_irq_slot_nonzero=%llu s_defer_switch_nonzero=%llu "
                 "(of %llu)\n",
                 (unsigned long long)e.source_irq_slot_nonzero, (unsigned long long)e.s_defer_switch_nonzero, n);
    std::fprintf(stderr, "[e-survey] source-sio fsm live: pad_ack=%llu memcard=%llu (of %llu boundaries)\n",
                 (unsigned long long)e.pad_ack, (unsigned long long)e.memcard, n);
    u32 sizes[5] = {};
    sio_source_survey_sizes(sizes);
    std::fprintf(stderr,
                 "[e-survey] source-sio sizes: pads=%u memcard=%u fsm_pace=%u unemitted_scalars=%u mc_slots=%u\n",
                 sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
    std::fflush(stderr);
}

} // extern "C"
