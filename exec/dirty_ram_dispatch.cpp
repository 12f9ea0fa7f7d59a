// The dispatch fallback. A target without compiled code is offered, in a fixed order, to a
// compiled overlay, the mod hooks and the interpreter; interpreted targets are recorded in the PC
// table and the dispatch bitmaps, and long interpreted runs keep polling interrupts.
//
// Guest code may leave these frames by longjmp (exception returns, thread switches): nothing here
// owns anything with a destructor.
#include "exec/dirty_ram_dispatch.h"

#include <cstdlib>
#include <cstring>

#include "core/frame_count.h"
#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "core/zero_fill.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/segment_miss.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_interp_internal.h"
#include "exec/dirty_ram_watches.h"
#include "exec/fntrace.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shadow.h"
#include "mods/mod_runtime.h"

// Page-aligned, so that a reset hands whole pages back instead of writing 12 MiB of zeros.
alignas(4096) DirtyRamPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_ENTRIES];
// One bit per chunk of the PC table, set when a slot in that chunk is first claimed, so that a
// visitor can skip chunks that were never written.
static u32 s_pc_table_claimed[PSX_DIRTY_PC_TABLE_CHUNKS / 32];
// The PC the last interpreted block ended at. A dispatch of that same target is the continuation
// of the block and is not counted as a new entry; 0 means there is nothing to continue.
u32 g_dirty_interp_chain_target = 0;

u64 g_dirty_ram_blocks_run = 0;
DirtyRamBlockLog g_dirty_ram_block_log = {};
u64 g_dirty_ram_block_log_seq = 0;
u64 g_dirty_ram_native_handoffs = 0;
u64 g_dirty_ram_guard_yields = 0;
u64 g_dirty_window_dispatches = 0;
u64 g_dirty_ram_unsupported_midblock = 0;
u64 g_dirty_pump_count = 0;
u64 g_dirty_pump_max_gap_insns = 0;
u64 g_async_rfe_fire_count = 0;
u64 g_pczero_count = 0;
u64 g_sentinel_reach_dirty = 0;
u64 g_sentinel_reach_traps = 0;
u32 g_sentinel_reach_async = 0;

// The ra and sp recorded with the entry are read when the interpreter stops at the instruction,
// not when the block was entered, so they may already belong to a later point of the block.
u32 g_dirty_ram_last_unsupported_entry = 0;
u32 g_dirty_ram_last_unsupported_entry_ra = 0;
u32 g_dirty_ram_last_unsupported_entry_sp = 0;
u32 g_dirty_ram_last_unsupported_insns = 0;
u32 g_dirty_ram_last_unsupported_pc = 0;
u32 g_dirty_ram_last_unsupported_insn = 0;
const char *g_dirty_ram_last_unsupported_reason = nullptr;

// While set, the g_pczero_ details below keep the first dispatch that ended with PC 0; later ones
// only raise g_pczero_count. A reset opens the latch again.
int g_pczero_latched = 0;
u32 g_pczero_addr = 0;
u32 g_pczero_ra = 0;
u32 g_pczero_in_exc = 0;
u32 g_pczero_async_rfe = 0;
u32 g_pczero_dirty_safe = 0;

// Span state shared with the interpreted-call protocol (a call site inside the span is left to
// the span runner).
u32 s_span_lo = 0;
// The bounds are physical addresses, low inclusive and high exclusive. A high bound of 0 means
// that no span is running.
u32 s_span_hi = 0;

static DirtyRamSpanFailure s_span_failure;
// -1 means that the environment has not been read yet, here and for the entry poll. A reset goes
// back to -1, so a changed variable takes effect after it.
static int s_recursion_limit = -1;
static int s_recursion_tripped = 0;
static int s_entry_poll = -1;

constexpr u32 kSentinel = PSX_EXCEPTION_SENTINEL;
constexpr u32 kPollGapInsns = 4095;
constexpr u32 kDebugPollInsns = kDirtyDebugPollInsns;
constexpr u32 kReg_sp = 29, kReg_ra = 31;
constexpr u32 kExecPhaseInterpreter = 1;
constexpr u32 kSiteBlockBoundary = 1, kSiteReturn = 2, kSiteExit = 3, kSiteGuard = 4, kSiteEndPump = 6;

// ---- Addresses and RAM ----

// Fetches never index RAM with a non-RAM offset.
static int fetch_word(u32 pc, u32 *word)
{
    // An unaligned PC, or a word that would run past the end of RAM, gives 0 and leaves *word
    // untouched; callers that ignore the result have to preset it.
    const u32 off = psx_ram_offset(pc);
    if ((pc & 3) || off + 4 > g_psx_ram_size)
        return 0;
    std::memcpy(word, memory_get_ram_ptr() + off, 4);
    return 1;
}

static int page_dirty(u32 address) { return dirty_ram_is_dirty(address); }

// ---- Switches ----

static int recursion_limit(void)
{
    if (s_recursion_limit < 0) {
        const char *v = std::getenv("PSX_RECURSION_LIMIT");
        // Text without a number parses as 0, and values up to 31 are raised to 32, so a typing
        // mistake gives the smallest limit and not the default of 256.
        long n = (v && v[0]) ? std::strtol(v, nullptr, 10) : 256;
        s_recursion_limit = n <= 31 ? 32 : static_cast<int>(n);
    }
    return s_recursion_limit;
}

static int entry_poll_enabled(void)
{
    if (s_entry_poll < 0) {
        const char *v = std::getenv("PSX_DIRTY_ENTRY_POLL");
        // Only the first character counts: "0" or "01" turns the poll off, while an unset or empty
        // variable or other text leaves it on.
        s_entry_poll = (v && v[0] == '0') ? 0 : 1;
    }
    return s_entry_poll;
}

// ---- The PC table ----

void dirty_ram_pc_table_note_claim(u32 slot)
{
    // The mask wraps the slot as the probe loop does and relies on a power-of-two table size.
    // Chunk 37, for example, is bit 5 of word 1.
    const u32 chunk = (slot & (PSX_DIRTY_PC_TABLE_ENTRIES - 1)) / PSX_DIRTY_PC_TABLE_CHUNK;
    s_pc_table_claimed[chunk >> 5] |= 1u << (chunk & 31);
}

void dirty_ram_pc_table_visit_claimed(void (*visit)(DirtyRamPcEntry *first, u32 count, void *context),
                                      void *context)
{
    for (u32 w = 0; w < PSX_DIRTY_PC_TABLE_CHUNKS / 32; ++w) {
        // Walks a copy of the word and drops its lowest set bit each round, so chunks come in
        // ascending order and a claim the visitor makes in the same word waits for the next walk.
        // The visitor gets whole chunks and must skip empty entries, whose pc is 0.
        for (u32 bits = s_pc_table_claimed[w]; bits != 0; bits &= bits - 1) {
            const u32 chunk = w * 32 + static_cast<u32>(__builtin_ctz(bits));
            visit(g_dirty_ram_pc_table + chunk * PSX_DIRTY_PC_TABLE_CHUNK, PSX_DIRTY_PC_TABLE_CHUNK, context);
        }
    }
}

// Finds or claims the entry of a physical PC by linear probing from a multiplicative hash. A pc of
// 0 marks a free slot. Nothing is evicted: when all probed slots belong to other PCs the result is
// null, and the dispatch runs without statistics.
static DirtyRamPcEntry *table_entry(u32 phys)
{
    const u32 h = phys * 0x9E3779B1u;
    for (u32 i = 0; i < PSX_DIRTY_PC_TABLE_PROBES; ++i) {
        const u32 slot = (h + i) & (PSX_DIRTY_PC_TABLE_ENTRIES - 1);
        DirtyRamPcEntry &e = g_dirty_ram_pc_table[slot];
        if (e.pc == phys)
            return &e;
        if (e.pc == 0) {
            e.pc = phys;
            dirty_ram_pc_table_note_claim(slot);
            return &e;
        }
    }
    return nullptr;
}

// The read-only twin of table_entry: it has to use the same hash and probe order. An empty slot
// ends the search, because an insertion would have taken that slot; clearing single entries would
// therefore hide those probed after them.
const DirtyRamPcEntry *dirty_ram_pc_table_find(u32 physical)
{
    const u32 h = physical * 0x9E3779B1u;
    for (u32 i = 0; i < PSX_DIRTY_PC_TABLE_PROBES; ++i) {
        const DirtyRamPcEntry &e = g_dirty_ram_pc_table[(h + i) & (PSX_DIRTY_PC_TABLE_ENTRIES - 1)];
        if (e.pc == physical)
            return &e;
        if (e.pc == 0)
            return nullptr;
    }
    return nullptr;
}

static void set_dispatch_bits(u32 target, u32 phys)
{
    // The bitmaps cover the first 8 MiB of physical addresses; a higher target is left out, since
    // it would index past them.
    if (phys >= 0x800000u)
        return;
    // One word covers 32 instructions (128 bytes). For phys 0x10010 that is word 0x200, bit 4, and
    // in the page bitmap word 0, bit 16.
    const u32 word = phys >> 7, bit = 1u << ((phys >> 2) & 31);
    g_dirty_ram_dispatch_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
    g_dirty_ram_dispatch_pc_bitmap[word] |= bit;
    // The top three address bits tell the segment: 0 for KUSEG, 4 for KSEG0 (0x80000000), 5 for
    // KSEG1 (0xA0000000). Other segments appear only in the shared bitmaps.
    switch (target >> 29) {
    case 0:
        g_dirty_ram_dispatch_seg_bitmap[0][word] |= bit;
        break;
    case 4:
        g_dirty_ram_dispatch_seg_bitmap[1][word] |= bit;
        break;
    case 5:
        g_dirty_ram_dispatch_seg_bitmap[2][word] |= bit;
        break;
    default:
        break;
    }
}

// ---- Interrupt polls ----

// A poll with the given resume PC; a PC left at 0 is an asynchronous return from exception.
static void poll_at(CPUState *cpu, u32 resume_pc, u32 site, int restore_resume_pc)
{
    // Noted before the check, so that the gap to the next poll is measured from here.
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    const u32 saved_resume = g_dirty_safe_resume_pc;
    const u32 saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume_pc;
    g_cosim_dirty_pump_site = site;
    cpu->pc = resume_pc;
    psx_check_interrupts(cpu);
    g_cosim_dirty_pump_site = saved_site;
    // With restore_resume_pc 0 the safe resume PC is cleared and not put back: the polls at the
    // end of a dispatch and at a guard yield leave none behind.
    g_dirty_safe_resume_pc = restore_resume_pc ? saved_resume : 0;
    if (cpu->pc == 0) {
        ++g_async_rfe_fire_count;
        cpu->pc = resume_pc;
    }
}

// The interpretation loop's poll at a return or an exit to compiled code: poll unless this cycle
// and PC were checked.
static void poll_at_exit(CPUState *cpu, u32 pc, u32 site)
{
    cpu->pc = pc;
    if (psx_interrupts_checked_at_current_cycle(pc))
        return;
    poll_at(cpu, pc, site, 1);
}

// ---- Dispatch ----

struct DispatchRun {
    // target keeps its segment bits and phys drops them. A ret of 0 means that the block has no
    // return address to stop at.
    u32 target, phys, ret;
    // Whether a jump may be followed inside this dispatch. It stays 0 for a span and for targets
    // in the low 64 KiB, where a transfer ends the block.
    int may_continue;
    // Null inside a span or when the PC table had no slot within its probes.
    DirtyRamPcEntry *entry;
    int fp_armed;
    u64 n;     // instructions of this dispatch, delay slots included
    u64 start; // g_dirty_ram_insns_run when the block (or the last guard yield) began
};

static void recursion_guard(void)
{
    // Tested at the start of each dispatch; the tripped flag keeps the halt from being raised
    // again until a reset.
    if (!s_recursion_tripped && g_psx_dispatch_depth > recursion_limit()) {
        s_recursion_tripped = 1;
        psx_fatal_halt("dispatch recursion guard tripped \xe2\x80\x94 runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }
}

// Decides whether a target on a clean page may still be interpreted. It must lie in the overlay
// region, or between 0x10000 and the start of the text image, and hold a word that can be decoded;
// otherwise the dispatch is refused.
static int plausible_clean_target(u32 off)
{
    if (off >= g_psx_ram_size)
        return 0;
    if (off < g_overlay_region_floor && !(off >= 0x10000u && off < g_text_image_lo))
        return 0;
    u32 word = 0;
    if (!fetch_word(off, &word) || word == 0xFFFFFFFFu || word == 0xFFFFFFFDu)
        return 0;
    return dirty_ram_word_looks_decodable(word);
}

// The common way out of a handled dispatch. Refused dispatches restore the active flag and the
// phase themselves, so they neither poll nor count a zero PC.
static void end_of_dispatch(CPUState *cpu, u32 saved_active, u32 saved_phase)
{
    if (cpu->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = g_dirty_interp_chain_target;
            g_pczero_ra = cpu->gpr[kReg_ra];
            g_pczero_in_exc = static_cast<u32>(psx_get_in_exception());
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    // The largest gap is recorded before the poll below restarts the count. A PC of 0 gives no
    // address to resume at, so that case is not polled.
    const u64 gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns)
        g_dirty_pump_max_gap_insns = gap;
    if (gap > kPollGapInsns && cpu->pc != 0) {
        ++g_dirty_pump_count;
        poll_at(cpu, cpu->pc, kSiteEndPump, 0);
    }
    g_dirty_interp_active = saved_active;
    psx_exec_phase_store(saved_phase);
}

// Native hand-off inside a continued block: an overlay function or a mod hook takes the target.
static int native_handoff(CPUState *cpu, u32 target)
{
    // The order matters: a compiled overlay is asked first, then the entry hooks, then a
    // replacement. The first that takes the target ends the search, and the caller must leave the
    // block with the PC it set.
    if (overlay_loader_is_candidate(target & 0x1FFFFFFFu) && overlay_loader_dispatch(cpu, target))
        return 1;
    if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, target))
        return 1;
    return psx_mod_try_function_replacement(cpu, target);
}

static void latch_unsupported(CPUState *cpu, const DispatchRun &run)
{
    g_dirty_ram_last_unsupported_entry = run.target;
    g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[kReg_ra];
    g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[kReg_sp];
    g_dirty_ram_last_unsupported_insns = static_cast<u32>(run.n);
    g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
    g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
    g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
}

static int is_mtc0_sr_or_cause(u32 word)
{
    // Opcode 0x10 with rs 4 is MTC0; rd 12 is SR and 13 is Cause. For example, 0x40806000 writes
    // r0 to SR.
    return (word >> 26) == 0x10 && ((word >> 21) & 31) == 4 && (((word >> 11) & 31) == 12 || ((word >> 11) & 31) == 13);
}

// COUNTED adds the block to the statistics and keeps its PC as the chain target; NO_CHAIN counts
// it but clears the target. UNSUPPORTED_FIRST means nothing ran, so the dispatch is refused.
// UNSUPPORTED stopped after some instructions: the dispatch is handled, with PC 0 and no block
// counted.
enum BlockEnd { BLOCK_COUNTED, BLOCK_UNSUPPORTED_FIRST, BLOCK_UNSUPPORTED, BLOCK_NO_CHAIN };

// The instruction guard: a dispatch that has run a million instructions yields at the next PC
// (an endless loop always continues through a transfer, so both continuations test it).
static int guard_yield(CPUState *cpu, DispatchRun &run, u32 next)
{
    if (run.n < PSX_DIRTY_INSTRUCTION_GUARD)
        return 0;
    u32 next_word = 0;
    // The word stays 0 when the next PC is not in RAM.
    fetch_word(next, &next_word);
    g_dirty_ram_last_unsupported_pc = next;
    g_dirty_ram_last_unsupported_insn = next_word;
    g_dirty_ram_last_unsupported_reason = "instruction guard";
    ++g_dirty_ram_guard_yields;
    // The instructions are credited here and n is zeroed, so the addition at the end of the
    // dispatch does not count them twice.
    if (run.entry)
        run.entry->insns += run.n;
    run.n = 0;
    run.start = g_dirty_ram_insns_run;
    cpu->pc = next;
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > kPollGapInsns)
        poll_at(cpu, next, kSiteGuard, 0);
    return 1;
}

// Where the interpreter may go on from one instruction to the next without the loop's checks:
// inside the page the loop has found dirty, unless it is in the low 64 KiB where the kernel
// hand-off is tested after every instruction. Empty otherwise (one instruction at a time).
struct StraightSpan {
    u32 lo, hi;
};

static StraightSpan straight_span(u32 pc, int on_dirty_page)
{
    // The mask drops the segment bits, so the low 64 KiB is recognised through each mirror.
    // Elsewhere the span is the 4 KiB page: 0x80012344 gives 0x80012000 up to, but not including,
    // 0x80013000.
    if (!on_dirty_page || (pc & 0x1FFF0000u) == 0)
        return StraightSpan{0, 0};
    const u32 page = pc & ~0xFFFu;
    return StraightSpan{page, page + 0x1000u};
}

// The dirtiness of the page the block is on, tested when the block stepped or jumped onto it and
// kept until the page changes, a test found it clean, or a dirty-page generation passed (only a
// generation can turn a dirty page clean).
struct PageCache {
    // No PC shifted right by 12 can equal this value, so a new cache holds nothing and the first
    // instruction of a block gets an empty span.
    u32 page = 0xFFFFFFFFu;
    int dirty = 1;
    u32 gen = 0;

    bool holds(u32 pc) const { return (pc >> 12) == page && dirty && gen == g_dirty_ram_code_gen; }
    int test(u32 pc)
    {
        page = pc >> 12;
        gen = g_dirty_ram_code_gen;
        dirty = page_dirty(pc);
        return dirty;
    }
};

// Kept so that a crash-time report can name the block the interpreter was in and its arguments.
static void log_block_entry(const CPUState *cpu, u32 target)
{
    DirtyRamBlockLog &log = g_dirty_ram_block_log;
    // The sequence number is taken before the counter rises, so the first entry logged has number
    // 0.
    log.seq = g_dirty_ram_block_log_seq;
    log.target = target;
    log.ra = cpu->gpr[kReg_ra];
    log.a0 = cpu->gpr[4];
    log.a1 = cpu->gpr[5];
    log.a2 = cpu->gpr[6];
    log.a3 = cpu->gpr[7];
    log.t0 = cpu->gpr[8];
    log.t1 = cpu->gpr[9];
    log.t2 = cpu->gpr[10];
    log.sp = cpu->gpr[kReg_sp];
    log.frame = static_cast<u32>(s_frame_count);
    ++g_dirty_ram_block_log_seq;
}

// The interpretation loop; the PC holds where control goes when it returns.
static BlockEnd interpret_block(CPUState *cpu, DispatchRun &run)
{
    // Each round fetches a word, runs one instruction or a straight stretch, then decides in a
    // fixed order: unsupported, handed off, interrupt raised by a write to SR or Cause, transfer,
    // return address, kernel hand-off, clean page, guard. The local pc drives the loop; cpu->pc is
    // set for whoever takes over when the loop ends.
    u32 pc = run.target;
    PageCache cache;
    DirtyRamBlock block = {run.ret, run.may_continue, run.start, 0};
    for (;;) {
        u32 word = 0;
        // Failing on the first fetch lets the dispatch refuse the target; later, the PC is left
        // for the next dispatch to deal with.
        if (!fetch_word(pc, &word)) {
            cpu->pc = pc;
            return run.n == 0 ? BLOCK_UNSUPPORTED_FIRST : BLOCK_COUNTED;
        }
        ExecStraightRun straight{pc, word, 0, 0};
        const StraightSpan span = straight_span(pc, cache.holds(pc));
        // The generation the span was judged by goes along with it, as the span is valid only for
        // that generation.
        block.dirty_gen = cache.gen;
        int handed_off = 0;
        exec_run_block_straight(cpu, &straight, span.lo, span.hi, block, &handed_off);
        // From here pc and word describe the last instruction that ran, which may be well past the
        // one fetched above.
        pc = straight.pc;
        word = straight.word;
        const u32 next = straight.next;
        const int transferred = straight.transferred;
        run.n = g_dirty_ram_insns_run - run.start;
        if (g_unsupported_seen) {
            // With nothing run the guest state needs no account and the target can be refused.
            // Otherwise the place is latched and PC 0 ends the block.
            if (run.n == 0)
                return BLOCK_UNSUPPORTED_FIRST;
            latch_unsupported(cpu, run);
            cpu->pc = 0;
            ++g_dirty_ram_unsupported_midblock;
            return BLOCK_UNSUPPORTED;
        }
        if (handed_off) {
            ++g_dirty_ram_native_handoffs;
            return BLOCK_NO_CHAIN;
        }
        // Bits 8 and 9 are the software interrupts. If one is pending in Cause, enabled in SR, and
        // SR bit 0 allows interrupts, it is taken right after the write: SR 0x101 with Cause 0x100
        // qualifies, SR 0x100 does not.
        if (is_mtc0_sr_or_cause(word) && (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) &&
            (cpu->cop0[PSX_COP0_SR] & 1u)) {
            const u32 resume = transferred ? cpu->pc : next;
            cpu->pc = resume;
            const u32 saved_resume = g_dirty_safe_resume_pc;
            g_dirty_safe_resume_pc = resume;
            // A load still in its delay slot is completed before the check, so that an exception
            // taken there sees settled registers.
            dirty_ram_ld_delay_flush(cpu);
            cpu->gpr[0] = 0;
            psx_check_interrupts(cpu);
            g_dirty_safe_resume_pc = saved_resume;
            if (cpu->pc == 0)
                cpu->pc = resume;
            // A PC other than the resume point means that control moved elsewhere, so the block
            // must not go on.
            if (cpu->pc != resume)
                return BLOCK_COUNTED;
        }
        if (transferred) {
            // A bail is unwinding towards its caller, and its PC must stay as it is.
            if (g_psx_call_bail)
                return BLOCK_NO_CHAIN;
            if (g_rfe_escape_pending)
                psx_rfe_escape_check(cpu);
            const u32 to = cpu->pc;
            if (to != 0 && dirty_ram_pump_boundary(cpu, to, kSiteBlockBoundary))
                return BLOCK_COUNTED;
            // The jump is followed in this dispatch only if it does not reach the return address,
            // lands above the low 64 KiB and is on a dirty page. Otherwise the PC goes back to the
            // dispatcher, which can find compiled code for it.
            if (to != 0 && to != run.ret && run.may_continue && psx_ram_offset(to) > 0xFFFFu &&
                (cache.holds(to) || cache.test(to))) {
                if (native_handoff(cpu, to)) {
                    ++g_dirty_ram_native_handoffs;
                    return BLOCK_NO_CHAIN;
                }
                if (run.n % kDebugPollInsns == 0) {
                    debug_server_poll();
                    debug_server_wait_if_paused();
                }
                if (guard_yield(cpu, run, to))
                    return BLOCK_COUNTED;
                cpu->pc = 0;
                pc = to;
                continue;
            }
            return BLOCK_COUNTED;
        }
        // Straight-line code can run into the return address without a jump; this is how a span
        // stops at its end.
        if (run.ret != 0 && next == run.ret) {
            poll_at_exit(cpu, next, kSiteReturn);
            return BLOCK_COUNTED;
        }
        if ((next & 0x1FFF0000u) == 0) {
            // Patch ranges and body keys are RAM offsets; the kernel runs through any segment.
            const u32 offset = psx_ram_offset(next);
            DirtyRamLdDelay ld;
            dirty_ram_ld_delay_save(&ld);
            // Compiled kernel code takes over only where a patch range ends and its body may be
            // dispatched. With a load still pending the hand-off is skipped and interpretation
            // goes on.
            if (!ld.armed && cpu->pending_load_reg == 0 && psx_kernel_patch_range_ends_at(offset) &&
                psx_kernel_bless_dispatchable(offset)) {
                cpu->pc = next;
                ++g_dirty_ram_native_handoffs;
                return BLOCK_COUNTED;
            }
        }
        // Stepping onto a clean page ends the block, since compiled code may serve it.
        if (!cache.holds(next) && !cache.test(next)) {
            psx_publish_note(10, next, run.target);
            poll_at_exit(cpu, next, kSiteExit);
            return BLOCK_COUNTED;
        }
        if (guard_yield(cpu, run, next))
            return BLOCK_COUNTED;
        pc = next;
    }
}

static int dispatch_sentinel(CPUState *cpu)
{
    ++g_sentinel_reach_dirty;
    if (!psx_get_in_exception())
        ++g_sentinel_reach_traps;
    // Inside an exception the sentinel ends it by longjmp. Outside one, control goes to the
    // asynchronous resume PC if there is one; else the PC stays 0.
    cpu->pc = 0;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    if (psx_get_in_exception())
        psx_exception_longjmp();
    if (g_async_rfe_resume_pc) {
        ++g_async_rfe_fire_count;
        cpu->pc = g_async_rfe_resume_pc;
    }
    return 1;
}

// The interrupt poll on entry, before interpreting; 1 when the poll moved control elsewhere.
static int entry_poll_moved(CPUState *cpu, const DispatchRun &run)
{
    if (!entry_poll_enabled())
        return 0;
    // SR bit 0 allows interrupts and bit 10 lets the hardware line through; both must be set.
    const int enabled_pending = (i_stat & i_mask) != 0 && (cpu->cop0[PSX_COP0_SR] & 0x401u) == 0x401u;
    // The counter advances only when the first condition fails, so each 64th quiet entry is polled
    // as well.
    const int wanted = ((enabled_pending || psx_defer_switch_pending()) && !psx_get_in_exception()) ||
                       (++s_interp_entry_poll & 63) == 0;
    if (!wanted)
        return 0;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    cpu->pc = run.target;
    psx_check_interrupts_at(cpu, run.target);
    if (cpu->pc == 0)
        cpu->pc = run.target;
    // Compared without segment bits: the same address through another mirror does not count as
    // moved.
    return (cpu->pc & 0x1FFFFFFFu) != run.phys;
}

// Returns 1 when the target was handled, with the PC telling where to go on, and 0 when it is
// refused: a clean page without plausible code, or a first instruction the interpreter cannot run.
int dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_address)
{
    recursion_guard();
    // The function trace sees every dispatched function entry before the callee runs: text
    // translation, behind it, may point an argument at a translated copy.
    fntrace_record(cpu, target);
    fntrace_maybe_mark_game_started(cpu, target);
    dirty_ram_dispatch_site_note(target);
    dirty_ram_insn_freeze_note(target & 0x1FFFFFFFu);
    const u32 saved_active = g_dirty_interp_active;
    const u32 saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    psx_exec_phase_store(kExecPhaseInterpreter);

    DispatchRun run = {target, target & 0x1FFFFFFFu, return_address, 0, nullptr, 0, 0, 0};
    OverlayRegsSnapshot fp_before; // filled when run.fp_armed
    const u32 off = psx_ram_offset(target);
    // A PC inside the running span skips overlays, hooks and the PC table, so that the span is
    // really interpreted.
    const int in_span = s_span_hi != 0 && run.phys >= s_span_lo && run.phys < s_span_hi;

    if (target == kSentinel) {
        dispatch_sentinel(cpu);
        end_of_dispatch(cpu, saved_active, saved_phase);
        return 1;
    }
    if (!in_span) {
        // Read before the overlay gets its chance, as the clean-page test below relies on the
        // state at entry.
        const int dirty = page_dirty(target);
        const int window = off <= 0xFFFFu || off >= g_overlay_region_floor || dirty;
        if (overlay_fp_enabled() && overlay_loader_is_candidate(run.phys) && window) {
            overlay_regs_snap(&fp_before, cpu);
            run.fp_armed = 1;
        }
        cpu->pc = 0;
        if (overlay_loader_dispatch(cpu, target)) {
            if (run.fp_armed)
                overlay_fp_log(target, &fp_before, cpu, 1);
            end_of_dispatch(cpu, saved_active, saved_phase);
            return 1;
        }
        if (!dirty) {
            if (!plausible_clean_target(off)) {
                g_dirty_interp_active = saved_active;
                psx_exec_phase_store(saved_phase);
                return 0;
            }
            dirty_ram_mark_executable_range(off, 4);
        }
        ++g_dirty_window_dispatches;
        g_dirty_ram_last_unsupported_reason = nullptr;
        run.may_continue = off > 0xFFFFu;
        if ((g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, target)) ||
            psx_mod_try_function_replacement(cpu, target)) {
            end_of_dispatch(cpu, saved_active, saved_phase);
            return 1;
        }
        run.entry = table_entry(run.phys);
        if (run.entry)
            ++run.entry->hits;
        set_dispatch_bits(target, run.phys);
        // hits counts each dispatch that gets this far, entries only those that do not continue
        // the previous block. If a block ended at 0x80012340 and that PC is dispatched next, only
        // hits rises.
        if (run.entry && target != g_dirty_interp_chain_target) {
            ++run.entry->entries;
            run.entry->occ_crc = psx_overlay_resident_crc_at(run.phys, &run.entry->occ_ok);
            run.entry->ext_ra = cpu->gpr[kReg_ra];
        }
    }
    g_dirty_interp_chain_target = 0;
    // If the poll moved control, the dispatch counts as a block with no instructions and the new
    // PC becomes the chain target.
    if (entry_poll_moved(cpu, run)) {
        ++g_dirty_ram_blocks_run;
        g_dirty_interp_chain_target = cpu->pc;
        end_of_dispatch(cpu, saved_active, saved_phase);
        return 1;
    }
    cpu->pc = 0;
    run.start = g_dirty_ram_insns_run;
    log_block_entry(cpu, target);
    const BlockEnd end = interpret_block(cpu, run);
    if (end == BLOCK_UNSUPPORTED_FIRST) {
        g_dirty_interp_active = saved_active;
        psx_exec_phase_store(saved_phase);
        return 0;
    }
    if (end != BLOCK_UNSUPPORTED) {
        ++g_dirty_ram_blocks_run;
        if (run.entry)
            run.entry->insns += run.n;
        g_dirty_interp_chain_target = end == BLOCK_NO_CHAIN ? 0 : cpu->pc;
    }
    // An interpreted run is logged only without function entry hooks; the last argument tells it
    // (0) from an overlay run (1).
    if (run.fp_armed && !g_psx_mod_function_entry_hooks)
        overlay_fp_log(target, &fp_before, cpu, 0);
    end_of_dispatch(cpu, saved_active, saved_phase);
    return 1;
}

// ---- The span runner ----

void dirty_ram_span_get(u32 *out_lo, u32 *out_hi)
{
    if (out_lo)
        *out_lo = s_span_lo;
    if (out_hi)
        *out_hi = s_span_hi;
}

void dirty_ram_span_set(u32 lo, u32 hi)
{
    s_span_lo = lo;
    s_span_hi = hi;
}

void dirty_ram_span_last_failure(DirtyRamSpanFailure *out)
{
    if (out)
        *out = s_span_failure;
}

// Records the failure and closes the span, since a span left open would make the next run fail its
// argument check. The 0 is the runner's own result.
static int span_fail(CPUState *cpu, u32 reason, u32 stop_pc, u32 entry, u32 ret, u32 extra, u64 start_insns)
{
    s_span_failure = {reason, stop_pc, entry, ret, cpu ? cpu->gpr[kReg_ra] : 0, extra,
                      g_dirty_ram_insns_run - start_insns};
    s_span_lo = s_span_hi = 0;
    return 0;
}

static int span_arguments_ok(CPUState *cpu, u32 entry, u32 ret)
{
    // Both ends must be word-aligned and in the same segment, with the entry below the return
    // address. Spans do not nest.
    if (!cpu || (entry & 3) || (ret & 3) || (entry >> 29) != (ret >> 29) || s_span_hi != 0)
        return 0;
    if ((entry & 0x1FFFFFFFu) >= (ret & 0x1FFFFFFFu))
        return 0;
    // Only RAM has an instruction source for the interpreter.
    return psx_ram_offset(entry) < g_psx_ram_size && (entry & 0x1F800000u) == 0;
}

static int is_call_word(u32 word)
{
    // Opcode 3 is JAL; opcode 0 with function 9 is JALR.
    return (word >> 26) == 0x03 || ((word >> 26) == 0 && (word & 0x3F) == 0x09);
}

// Runs entry up to return_address in the interpreter, while calls that leave the range go through
// the normal dispatch. Returns 1 with the PC at return_address, or 0 with the reason in
// s_span_failure. The budget is tested between dispatches, so the last one may overshoot it.
int dirty_ram_run_span(CPUState *cpu, u32 entry, u32 return_address, u64 budget)
{
    const u64 start = g_dirty_ram_insns_run;
    if (!span_arguments_ok(cpu, entry, return_address)) {
        // Written directly and not through span_fail, which would close an outer span that is
        // still running and would read a CPU that may be null.
        s_span_failure = {DIRTY_SPAN_BAD_ARGUMENTS, entry, entry, return_address, 0, 0, 0};
        return 0;
    }
    s_span_lo = entry & 0x1FFFFFFFu;
    s_span_hi = return_address & 0x1FFFFFFFu;
    cpu->pc = entry;
    u32 ra = cpu->gpr[kReg_ra];
    for (;;) {
        const u32 pc = cpu->pc;
        if (pc == return_address) {
            s_span_lo = s_span_hi = 0;
            return 1;
        }
        if (pc == 0)
            return span_fail(cpu, DIRTY_SPAN_NULL_PC, pc, entry, return_address, 0, start);
        if (g_psx_call_bail)
            return span_fail(cpu, DIRTY_SPAN_CALL_BAIL, pc, entry, return_address, 0, start);
        const u32 phys = pc & 0x1FFFFFFFu;
        if (phys >= s_span_lo && phys < s_span_hi) {
            if (g_dirty_ram_insns_run - start > budget)
                return span_fail(cpu, DIRTY_SPAN_BUDGET, pc, entry, return_address, 0, start);
            if (!dirty_ram_dispatch(cpu, pc, return_address))
                return span_fail(cpu, DIRTY_SPAN_REFUSED, pc, entry, return_address, 0, start);
            ra = cpu->gpr[kReg_ra];
            continue;
        }
        // A PC outside the span is accepted only as a call made from inside it. The call sits 8
        // bytes before ra, ahead of its delay slot: ra 0x80012348 means a call at 0x80012340. When
        // the call is the last thing in the span, ra equals the return address.
        const u32 site = ra - 8;
        const u32 site_phys = site & 0x1FFFFFFFu, ra_phys = ra & 0x1FFFFFFFu;
        u32 word = 0;
        const int site_in_span = site_phys >= s_span_lo && site_phys < s_span_hi;
        const int ra_ok = (ra_phys >= s_span_lo && ra_phys < s_span_hi) || ra == return_address;
        if (!site_in_span || !ra_ok || !fetch_word(site, &word) || !is_call_word(word))
            return span_fail(cpu, DIRTY_SPAN_BAD_CALL_SITE, pc, entry, return_address, 0, start);
        cpu->pc = 0;
        psx_dispatch_call(cpu, pc, ra);
        if (g_psx_call_bail)
            return span_fail(cpu, DIRTY_SPAN_CALL_BAIL, pc, entry, return_address, 0, start);
        // PC 0 is a plain return and ra names the same place; another PC means that the callee
        // left for somewhere else.
        if (cpu->pc != 0 && cpu->pc != ra)
            return span_fail(cpu, DIRTY_SPAN_RETURNED_ELSEWHERE, pc, entry, return_address, cpu->pc, start);
        cpu->pc = ra;
    }
}

void dirty_ram_dispatch_reset(void)
{
    // The table and its claim bits are cleared together; a bit left set would send visitors to
    // empty chunks, and a missing one would hide entries.
    psx_zero_fill(g_dirty_ram_pc_table, sizeof g_dirty_ram_pc_table);
    std::memset(s_pc_table_claimed, 0, sizeof s_pc_table_claimed);
    g_dirty_interp_chain_target = 0;
    g_dirty_interp_active = 0;
    psx_exec_phase_store(0);
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;

    g_dirty_ram_blocks_run = g_dirty_ram_native_handoffs = g_dirty_ram_guard_yields = 0;
    g_dirty_window_dispatches = g_dirty_ram_unsupported_midblock = 0;
    g_dirty_pump_count = g_dirty_pump_max_gap_insns = g_async_rfe_fire_count = 0;
    g_pczero_count = g_sentinel_reach_dirty = g_sentinel_reach_traps = 0;
    g_sentinel_reach_async = 0;

    g_dirty_ram_last_unsupported_entry = g_dirty_ram_last_unsupported_entry_ra = 0;
    g_dirty_ram_last_unsupported_entry_sp = g_dirty_ram_last_unsupported_insns = 0;
    g_dirty_ram_last_unsupported_pc = g_dirty_ram_last_unsupported_insn = 0;
    g_dirty_ram_last_unsupported_reason = nullptr;
    g_pczero_latched = 0;
    g_pczero_addr = g_pczero_ra = g_pczero_in_exc = g_pczero_async_rfe = g_pczero_dirty_safe = 0;

    s_span_lo = s_span_hi = 0;
    s_span_failure = {};
    s_recursion_limit = -1;
    s_recursion_tripped = 0;
    s_entry_poll = -1;
}
