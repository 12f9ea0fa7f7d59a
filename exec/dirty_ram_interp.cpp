// The R3000A interpreter: one guest instruction at a time, with the architectural load-delay
// slot, branch delay slots, the reference timing model's per-instruction bookkeeping and the
// hooks that compiled code reaches through the overlay callback table.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/dma.h"
#include "core/data_shards.h"
#include "core/exec_words.h"
#include "core/interrupt_delivery.h"
#include "core/memory.h"
#include "core/mips_encoding.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/ram_store_plain.h"
#include "core/text_source_guard.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "exec/dirty_ram_dispatch.h"
#include "exec/dirty_ram_interp_internal.h"
#include "exec/interp_diag.h"
#include "exec/lockstep.h"
#include "exec/mod_immediate.h"
#include "exec/ws_interp_hooks.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "mods/mod_runtime.h"
#include "states/source_gpu_runtime.h"

// The per-instruction path is inlined into one function; rare paths stay out of line.
#define INTERP_HOT inline __attribute__((always_inline))
#define INTERP_COLD __attribute__((noinline, cold))
#define INTERP_LIKELY(x) __builtin_expect(!!(x), 1)
#define INTERP_UNLIKELY(x) __builtin_expect(!!(x), 0)

int g_unsupported_seen = 0;
u32 g_unsupported_pc = 0;
u32 g_unsupported_insn = 0;
const char *g_unsupported_reason = nullptr;
u64 g_dirty_ram_aborts = 0;
u64 g_dirty_ram_insns_run = 0;
u64 g_slice_irq_taken = 0;
int g_interp_boundary_in_progress = 0;

namespace {

// The delay slot being executed: slot PC, the PC after the slot, taken flag, active flag.
enum : u32 { kSlotPc, kSlotTarget, kSlotTaken, kSlotActive, kSlotWords };
u32 cop0_slot[kSlotWords];
// Set when the delay-slot instruction itself moved control (exception, guest trap handler).
int s_slot_redirected = 0;

// Resolved on first use and kept for the run.
int s_load_delay = -1;

// Set while a straight run knows that no rarely armed hook is armed and that instruction charges go
// straight to the cycle batch (psx_cyc_plain_mode()). Only code the interpreter calls out to can
// change either, so each call out that can reach such code (the charge body, a device access, a
// hook, the dispatcher's follow) clears it once it returns, and the run tests both again. A bool:
// the guest's register stores (u32) cannot alias it, so the compiler need not reload it after each.
bool s_run_quiet = false;

constexpr u32 kRegSp = 29;
constexpr u32 kRegRa = 31;
constexpr u32 kCop0BadVaddr = 8;
constexpr u32 kSrIec = 1u << 0;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kSrCu2 = 1u << 30;
constexpr u32 kCauseSoftware = 0x300;
constexpr u32 kCauseBranchDelay = 0x80000000u;
constexpr u32 kExcAddressLoad = 4;
constexpr u32 kExcAddressStore = 5;
constexpr u32 kVectorRam = 0x80000080u;
constexpr u32 kVectorBoot = 0xBFC00180u;
constexpr u32 kPhysMask = 0x1FFFFFFFu;
constexpr u32 kRamWindowMask = 0x1F800000u;
constexpr u32 kKseg2 = 0xC0000000u;

using namespace mips;

// Registers an instruction touches, for the load-absorb bookkeeping.
enum : u8 { ROLE_RS = 1, ROLE_RT = 2, ROLE_RD = 4, ROLE_R31 = 8 };

constexpr std::array<u8, 64> make_special_roles()
{
    std::array<u8, 64> r{};
    for (u32 f : {F_SLL, F_SRL, F_SRA})
        r[f] = ROLE_RT | ROLE_RD;
    for (u32 f : {F_SLLV, F_SRLV, F_SRAV})
        r[f] = ROLE_RS | ROLE_RT | ROLE_RD;
    r[F_JR] = r[F_JALR] = ROLE_RS | ROLE_RD;
    r[F_MFHI] = r[F_MFLO] = ROLE_RD;
    r[F_MTHI] = r[F_MTLO] = ROLE_RS;
    for (u32 f = F_MULT; f <= F_DIVU; ++f)
        r[f] = ROLE_RS | ROLE_RT;
    for (u32 f = F_ADD; f <= F_NOR; ++f)
        r[f] = ROLE_RS | ROLE_RT | ROLE_RD;
    r[F_SLT] = r[F_SLTU] = ROLE_RS | ROLE_RT | ROLE_RD;
    return r;
}

constexpr std::array<u8, 64> make_primary_roles()
{
    std::array<u8, 64> r{};
    r[OP_REGIMM] = ROLE_RS;
    r[OP_JAL] = ROLE_R31;
    r[OP_BEQ] = r[OP_BNE] = ROLE_RS | ROLE_RT;
    r[OP_BLEZ] = r[OP_BGTZ] = ROLE_RS;
    for (u32 op = OP_ADDI; op <= OP_XORI; ++op)
        r[op] = ROLE_RS | ROLE_RT;
    r[OP_LUI] = ROLE_RT;
    for (u32 op : {OP_SB, OP_SH, OP_SWL, OP_SW, OP_SWR})
        r[op] = ROLE_RS | ROLE_RT;
    return r;
}

// The role sets of both tables in one: primary opcodes at op, SPECIAL functions at 64 + funct.
constexpr std::array<u8, 128> make_roles()
{
    std::array<u8, 128> r{};
    const std::array<u8, 64> primary = make_primary_roles();
    const std::array<u8, 64> special = make_special_roles();
    for (u32 i = 0; i < 64; ++i) {
        r[i] = primary[i];
        r[64 + i] = special[i];
    }
    return r;
}
constexpr std::array<u8, 128> kRoles = make_roles();

// Instruction kinds: the primary opcode, or 64 + the function for SPECIAL; kAnyKind decodes both
// from the word.
constexpr u32 kAnyKind = 128;

INTERP_HOT u32 kind_of(u32 word)
{
    const u32 op = word >> 26;
    return op == OP_SPECIAL ? 64 + (word & 63) : op;
}

// SPECIAL functions the R3000A defines.
constexpr std::array<bool, 64> make_special_defined()
{
    std::array<bool, 64> d{};
    for (u32 f : {F_SLL, F_SRL, F_SRA, F_SLLV, F_SRLV, F_SRAV, F_JR, F_JALR, F_SYSCALL, F_BREAK, F_MFHI,
                  F_MTHI, F_MFLO, F_MTLO, F_MULT, F_MULTU, F_DIV, F_DIVU, F_SLT, F_SLTU})
        d[f] = true;
    for (u32 f = F_ADD; f <= F_NOR; ++f)
        d[f] = true;
    return d;
}
constexpr std::array<bool, 64> kSpecialDefined = make_special_defined();

// Primary opcodes that do not decode as instructions.
constexpr std::array<bool, 64> make_primary_undecodable()
{
    std::array<bool, 64> u{};
    u[0x11] = true;
    for (u32 op = 0x13; op <= 0x1F; ++op)
        u[op] = true;
    for (u32 op : {0x27u, 0x2Cu, 0x2Du, 0x2Fu, 0x31u, 0x39u})
        u[op] = true;
    for (u32 op = 0x33; op <= 0x37; ++op)
        u[op] = true;
    for (u32 op = 0x3B; op <= 0x3F; ++op)
        u[op] = true;
    return u;
}
constexpr std::array<bool, 64> kPrimaryUndecodable = make_primary_undecodable();

// COP0 registers whose MFC0 goes through the load-delay slot.
constexpr u32 kCop0DelayedReads = (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9) |
                                  (1u << 11) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15);

struct Fields {
    u32 op, rs, rt, rd, sa, funct;
    u32 imm_z; // zero-extended immediate
    u32 imm_s; // sign-extended immediate
};

INTERP_HOT Fields decode(u32 word)
{
    return Fields{word >> 26,
                  (word >> 21) & 31,
                  (word >> 16) & 31,
                  (word >> 11) & 31,
                  (word >> 6) & 31,
                  word & 63,
                  word & 0xFFFF,
                  static_cast<u32>(static_cast<s32>(static_cast<s16>(word & 0xFFFF)))};
}

// The fields of a word whose kind is known: op and function become constants, so that every test
// on them folds away in the copy of the interpreter made for that kind.
template <u32 Kind>
INTERP_HOT Fields decode_kind(u32 word)
{
    Fields f = decode(word);
    if constexpr (Kind < 64) {
        f.op = Kind;
    } else if constexpr (Kind < kAnyKind) {
        f.op = 0;
        f.funct = Kind - 64;
    }
    return f;
}

inline bool add_overflows(u32 a, u32 b)
{
    const u32 sum = a + b;
    return ((~(a ^ b) & (a ^ sum)) >> 31) != 0;
}

inline bool sub_overflows(u32 a, u32 b)
{
    const u32 diff = a - b;
    return (((a ^ b) & (a ^ diff)) >> 31) != 0;
}

INTERP_HOT bool is_load(u32 op) { return op >= OP_LB && op <= OP_LWR; }

// A physical BIOS ROM address that the dispatcher refuses: no interrupt may be taken there.
inline bool refused_bios_pc(u32 pc)
{
    const u32 phys = pc & kPhysMask;
    return phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu && !psx_is_dispatchable(pc);
}

INTERP_HOT bool load_delay_model_on()
{
    if (s_load_delay < 0)
        s_load_delay = psx_load_delay_enabled() ? 1 : 0;
    return s_load_delay != 0;
}

// ---- Load-delay slot ----

INTERP_HOT void commit_pending_load(CPUState *cpu)
{
    if (cpu->pending_load_reg)
        cpu->gpr[cpu->pending_load_reg & 31] = cpu->pending_load_value;
    cpu->pending_load_reg = 0;
    cpu->pending_load_age = 0;
    cpu->gpr[0] = 0;
}

// The instruction after a load still sees the old value; the one after that commits it.
INTERP_HOT void age_pending_load(CPUState *cpu)
{
    if (!cpu->pending_load_reg)
        return;
    if (cpu->pending_load_age == 0)
        cpu->pending_load_age = 1;
    else
        commit_pending_load(cpu);
}

// A load-like instruction's value enters the delay slot instead of its register.
INTERP_HOT void delay_load_result(CPUState *cpu, u32 rt, u32 value)
{
    if (rt == 0)
        return;
    if (cpu->pending_load_reg && cpu->pending_load_reg != rt) {
        cpu->gpr[cpu->pending_load_reg & 31] = cpu->pending_load_value;
        cpu->gpr[0] = 0;
    }
    cpu->pending_load_reg = rt;
    cpu->pending_load_value = value;
    cpu->pending_load_age = 0;
}

// The register a non-load-like instruction writes (0 = none), for cancelling a pending load.
INTERP_HOT u32 plain_destination(const CPUState *cpu, const Fields &f)
{
    switch (f.op) {
    case OP_SPECIAL:
        switch (f.funct) {
        case F_SLL: case F_SRL: case F_SRA: case F_SLLV: case F_SRLV: case F_SRAV: case F_MFHI:
        case F_MFLO: case F_ADDU: case F_SUBU: case F_AND: case F_OR: case F_XOR: case F_NOR:
        case F_SLT: case F_SLTU:
            return f.rd;
        case F_ADD:
            return add_overflows(cpu->gpr[f.rs], cpu->gpr[f.rt]) ? 0 : f.rd;
        case F_SUB:
            return sub_overflows(cpu->gpr[f.rs], cpu->gpr[f.rt]) ? 0 : f.rd;
        case F_JALR:
            return (cpu->gpr[f.rs] & 3) ? 0 : f.rd;
        default:
            return 0;
        }
    case OP_REGIMM:
        return (f.rt == 0x10 || f.rt == 0x11) ? 31 : 0;
    case OP_JAL:
        return 31;
    case OP_ADDI:
        return add_overflows(cpu->gpr[f.rs], f.imm_s) ? 0 : f.rt;
    case OP_ADDIU: case OP_SLTI: case OP_SLTIU: case OP_ANDI: case OP_ORI: case OP_XORI: case OP_LUI:
        return f.rt;
    default:
        return 0;
    }
}

// An instruction that writes the register of a pending load wins over the load.
INTERP_HOT void cancel_overwritten_load(CPUState *cpu, const Fields &f)
{
    const u32 dest = plain_destination(cpu, f);
    if (dest && dest == cpu->pending_load_reg) {
        cpu->pending_load_reg = 0;
        cpu->pending_load_age = 0;
    }
}

// ---- Per-instruction bookkeeping ----

// kRamPc: the caller has made sure that pc is word-aligned, below KSEG2 and inside RAM.
template <bool kRamPc>
INTERP_HOT void mark_executed(u32 pc)
{
    const u32 phys = pc & kPhysMask;
    if (!kRamPc && INTERP_UNLIKELY(pc >= kKseg2 || (pc & 3) != 0 || phys >= g_psx_ram_size))
        return;
    const u32 index = phys >> 2;
    u32 &word = g_dirty_ram_exec_pc_bitmap[index >> 5];
    if (INTERP_LIKELY((word >> (index & 31)) & 1))
        return;
    word |= 1u << (index & 31);
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// Skipped during a lockstep replay; the model's switch is resolved on first use.
INTERP_HOT void fetch_through_icache(CPUState *cpu, u32 pc)
{
    // A hit needs nothing, with or without a replay running.
    const u32 tag = g_psx_icache_tv[(pc >> 2) & (PSX_ICACHE_WORDS - 1)];
    if (INTERP_LIKELY(g_psx_icache_active > 0 && tag == pc))
        return;
    s32 active = g_psx_icache_active;
    if (active == 0 || g_ls_replay_active)
        return;
    if (INTERP_UNLIKELY(active < 0)) {
        active = g_psx_icache_active = psx_icache_enabled() ? 1 : 0;
        s_run_quiet = 0;
    }
    if (active > 0 && g_psx_icache_tv[(pc >> 2) & (PSX_ICACHE_WORDS - 1)] != pc) {
        psx_icache_fetch_miss(cpu, pc);
        s_run_quiet = 0;
    }
}

// The mod runtime's instruction hooks and immediate substitutions; answers the word to decode.
INTERP_COLD u32 run_mod_hooks(CPUState *cpu, u32 pc, u32 word)
{
    if (g_psx_mod_instruction_hooks)
        psx_mod_instruction(cpu, pc, word);
    if (g_psx_mod_immediate_live)
        word = psx_mod_immediate_patch(pc, word);
    return word;
}

// The step-boundary hook (outside the reference timing mode, which runs it at its own boundary)
// and the instruction histogram.
INTERP_COLD void run_boundary_hooks(CPUState *cpu, u32 pc, int reference)
{
    if (!reference && g_psx_cpu_step_boundary_callback)
        psx_cpu_step_boundary_fn(cpu, pc);
    if (g_input_instruction_histogram_active)
        input_instruction_histogram_sample(pc);
}

// A charge of n instruction cycles. kQuiet: the caller is a straight run, which skips the charge's
// mode tests while it knows them to pass.
template <bool kQuiet>
INTERP_HOT void charge_cycles(u32 n)
{
    if (kQuiet && INTERP_LIKELY(s_run_quiet)) {
        if (INTERP_UNLIKELY(!psx_cyc_charge_in_plain_mode(n)))
            s_run_quiet = 0;
    } else {
        psx_cyc_charge(n);
    }
}

// The instruction's own cycle: taken from the current absorb budget, else charged (a quiet run
// knows that no replay is running).
template <bool kQuiet = false>
INTERP_HOT void take_own_cycle(CPUState *cpu)
{
    u8 &budget = cpu->load_absorb[cpu->load_absorb_which];
    if (budget)
        --budget;
    else if ((kQuiet && s_run_quiet) || !g_ls_replay_active)
        charge_cycles<kQuiet>(1);
}

// Zeroes the absorb budgets of the registers the instruction touches, register 0 excepted.
INTERP_HOT void clear_role_budgets(CPUState *cpu, const Fields &f)
{
    u32 roles = kRoles[f.op == OP_SPECIAL ? 64 + f.funct : f.op];
    if (INTERP_UNLIKELY(f.op == OP_REGIMM) && (f.rt == 0x10 || f.rt == 0x11))
        roles |= ROLE_R31;
    // Register 0's budget is put back afterwards instead of testing each register for 0.
    u8 *const budget = cpu->load_absorb;
    const u8 budget0 = budget[0];
    if (roles & ROLE_RS)
        budget[f.rs] = 0;
    if (roles & ROLE_RT)
        budget[f.rt] = 0;
    if (roles & ROLE_RD)
        budget[f.rd] = 0;
    if (roles & ROLE_R31)
        budget[31] = 0;
    budget[0] = budget0;
}

// The interpreter's retire: unlike a load's retire it zeroes no budget and keeps the selector.
INTERP_HOT void retire_timed_load(CPUState *cpu)
{
    const u32 p = cpu->load_pending_reg;
    cpu->load_absorb[p] = static_cast<u8>(cpu->load_pending_cycles);
    cpu->load_fudge = static_cast<u8>(p);
    // With no timed load pending the selector and the pending register already hold their results.
    if (p != PSX_LOAD_REG_NONE) {
        cpu->load_absorb_which = static_cast<u8>(cpu->load_absorb_which | (p & 31));
        cpu->load_pending_reg = PSX_LOAD_REG_NONE;
    }
}

template <bool kQuiet = false>
INTERP_HOT void account_instruction(CPUState *cpu, const Fields &f, int reference)
{
    take_own_cycle<kQuiet>(cpu);
    const bool cop2_move = f.op == OP_COP2 && (f.rs == CO_MF || f.rs == CO_CF);
    const bool reference_cop2_read = reference && cop2_move && (cpu->cop0[PSX_COP0_SR] & kSrCu2);
    if (reference_cop2_read) {
        if (cpu->load_pending_reg == f.rt)
            cpu->load_pending_reg = 0;
    } else {
        clear_role_budgets(cpu, f);
    }
    retire_timed_load(cpu);
    if (f.op == OP_COP0 && (f.rs == CO_MF || f.rs == CO_CF)) {
        cpu->load_pending_reg = static_cast<u8>(f.rt);
        cpu->load_pending_cycles = 0;
    }
}

// ---- Outcomes ----

INTERP_COLD int unsupported(u32 pc, u32 word, const char *reason)
{
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    return 1;
}

INTERP_HOT bool executing_slot_at(u32 pc) { return cop0_slot[kSlotActive] && cop0_slot[kSlotPc] == pc; }

// Address error on load (code 4) or store (code 5). A fault in a delay slot reports the branch,
// as the processor does, so that the handler's return re-runs the branch.
INTERP_COLD int raise_address_error(CPUState *cpu, u32 pc, u32 address, u32 code)
{
    commit_pending_load(cpu);
    u32 &cause = cpu->cop0[PSX_COP0_CAUSE];
    u32 &sr = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[kCop0BadVaddr] = address;
    cause = (cause & 0x7FFFFF83u) | (code << 2);
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->cop0[PSX_COP0_EPC] = pc;
    if (executing_slot_at(pc)) {
        cpu->cop0[PSX_COP0_EPC] = pc - 4;
        cause |= kCauseBranchDelay;
        s_slot_redirected = 1;
    }
    cpu->pc = (sr & kSrBev) ? kVectorBoot : kVectorRam;
    return 1;
}

// ---- Loads and stores ----

INTERP_HOT u32 effective_address(CPUState *cpu, u32 pc, u32 word, u32 address)
{
    if (g_psx_mod_instruction_hooks)
        return psx_mod_memory_address(cpu, pc, word, address);
    return address;
}

INTERP_HOT bool inline_ram_path(u32 aligned)
{
    return aligned <= 0xBFFFFFFFu && (aligned & kRamWindowMask) == 0 && !g_ls_mode && !g_dma_cpu_read_wait &&
           !g_ds_recording;
}

// The timed load's bookkeeping for a RAM load that the interpreter reads itself.
template <bool kQuiet>
INTERP_HOT void time_inline_ram_load(CPUState *cpu, u32 rs, u32 rt)
{
    take_own_cycle<kQuiet>(cpu);
    if (rs)
        cpu->load_absorb[rs] = 0;
    if (cpu->load_pending_reg == rt)
        cpu->load_pending_reg = 0;
    const u32 p = cpu->load_pending_reg;
    cpu->load_absorb[p] = static_cast<u8>(cpu->load_pending_cycles);
    cpu->load_fudge = static_cast<u8>(p);
    cpu->load_pending_reg = PSX_LOAD_REG_NONE;
    cpu->load_absorb[cpu->load_absorb_which | (p & 31)] = 0;
    cpu->load_absorb_which = 0;
    cpu->load_pending_cycles = 5;
    charge_cycles<kQuiet>(p == PSX_LOAD_REG_NONE ? 7 : 5);
    cpu->load_pending_reg = static_cast<u8>(rt);
}

// Reads `bytes` (1, 2 or 4) at the RAM offset of address, zero-extended. A byte is not reported to
// the read watch, as the bus reports none.
template <bool kQuiet>
INTERP_HOT u32 read_ram_inline(CPUState *cpu, u32 address, u32 bytes, const Fields &f)
{
    if (load_delay_model_on())
        time_inline_ram_load<kQuiet>(cpu, f.rs, f.rt);
    const u32 offset = address & g_psx_ram_mask;
    u32 value;
    if (bytes == 4) {
        std::memcpy(&value, g_psx_ram + offset, 4);
    } else if (bytes == 2) {
        u16 half;
        std::memcpy(&half, g_psx_ram + offset, 2);
        value = half;
    } else {
        return g_psx_ram[offset];
    }
    if (g_ram_read_watch_active) {
        debug_server_trace_ram_read_watch(offset, value);
        s_run_quiet = 0;
    }
    return value;
}

// A byte load from RAM read here has exactly the timed byte load's effects when the CPU reads
// through the bus's own function, the reference timing mode is off and no polling cycles are
// added (the timed load then charges what a word load charges).
INTERP_HOT bool inline_byte_path(const CPUState *cpu, u32 address)
{
    return inline_ram_path(address) && cpu->read_byte == psx_read_byte && !source_gpu_runtime_active() &&
           !psx_load_poll_proof_on();
}

template <bool kQuiet>
INTERP_HOT u32 load_byte(CPUState *cpu, u32 address, const Fields &f)
{
    if (inline_byte_path(cpu, address))
        return read_ram_inline<kQuiet>(cpu, address, 1, f);
    const u32 value = psx_cyc_load_byte(cpu, address, f.rt, 1u << f.rs) & 0xFF;
    s_run_quiet = 0;
    return value;
}

template <bool kQuiet>
INTERP_HOT u32 load_word(CPUState *cpu, u32 aligned, const Fields &f)
{
    if (inline_ram_path(aligned))
        return read_ram_inline<kQuiet>(cpu, aligned, 4, f);
    const u32 value = psx_cyc_load_word_slow(cpu, aligned, f.rt, 1u << f.rs);
    s_run_quiet = 0;
    return value;
}

template <bool kQuiet>
INTERP_HOT u32 load_half(CPUState *cpu, u32 address, const Fields &f)
{
    if (inline_ram_path(address))
        return read_ram_inline<kQuiet>(cpu, address, 2, f);
    const u32 value = psx_cyc_load_half_slow(cpu, address, f.rt, 1u << f.rs);
    s_run_quiet = 0;
    return value;
}

// The value in rt that an LWL/LWR merges into: a pending load to rt counts as written.
INTERP_HOT u32 merge_base(const CPUState *cpu, u32 rt)
{
    if (cpu->pending_load_reg && cpu->pending_load_reg == rt)
        return cpu->pending_load_value;
    return cpu->gpr[rt];
}

u32 merge_lwl(u32 base, u32 mem, u32 offset)
{
    switch (offset) {
    case 0: return (base & 0x00FFFFFFu) | (mem << 24);
    case 1: return (base & 0x0000FFFFu) | (mem << 16);
    case 2: return (base & 0x000000FFu) | (mem << 8);
    default: return mem;
    }
}

u32 merge_lwr(u32 base, u32 mem, u32 offset)
{
    switch (offset) {
    case 0: return mem;
    case 1: return (base & 0xFF000000u) | (mem >> 8);
    case 2: return (base & 0xFFFF0000u) | (mem >> 16);
    default: return (base & 0xFFFFFF00u) | (mem >> 24);
    }
}

u32 merge_swl(u32 mem, u32 value, u32 offset)
{
    switch (offset) {
    case 0: return (mem & 0xFFFFFF00u) | (value >> 24);
    case 1: return (mem & 0xFFFF0000u) | (value >> 16);
    case 2: return (mem & 0xFF000000u) | (value >> 8);
    default: return value;
    }
}

u32 merge_swr(u32 mem, u32 value, u32 offset)
{
    switch (offset) {
    case 0: return value;
    case 1: return (mem & 0x000000FFu) | (value << 8);
    case 2: return (mem & 0x0000FFFFu) | (value << 16);
    default: return (mem & 0x00FFFFFFu) | (value << 24);
    }
}

template <bool kQuiet>
INTERP_HOT int exec_load(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    const u32 address = effective_address(cpu, pc, word, cpu->gpr[f.rs] + f.imm_s);
    u32 value;
    switch (f.op) {
    case OP_LB:
        value = static_cast<u32>(static_cast<s32>(static_cast<s8>(load_byte<kQuiet>(cpu, address, f))));
        break;
    case OP_LBU:
        value = load_byte<kQuiet>(cpu, address, f);
        break;
    case OP_LH:
    case OP_LHU:
        if (address & 1)
            return raise_address_error(cpu, pc, address, kExcAddressLoad);
        value = load_half<kQuiet>(cpu, address, f) & 0xFFFF;
        if (f.op == OP_LH)
            value = static_cast<u32>(static_cast<s32>(static_cast<s16>(value)));
        break;
    case OP_LW:
        if (address & 3)
            return raise_address_error(cpu, pc, address, kExcAddressLoad);
        value = load_word<kQuiet>(cpu, address, f);
        break;
    case OP_LWL:
        value = merge_lwl(merge_base(cpu, f.rt), load_word<kQuiet>(cpu, address & ~3u, f), address & 3);
        break;
    default: // OP_LWR
        value = merge_lwr(merge_base(cpu, f.rt), load_word<kQuiet>(cpu, address & ~3u, f), address & 3);
        break;
    }
    if (INTERP_UNLIKELY(g_psx_pgxp_active)) {
        psx_pgxp_load(cpu, word, address, value);
        s_run_quiet = 0;
    }
    delay_load_result(cpu, f.rt, value);
    return 0;
}

// A store through the CPU's bus function, taken inline when that is the bus's own and the store is
// plain (then nothing outside ran and a quiet straight run stays quiet).
INTERP_HOT void store_through(void (*write)(u32, u32), void (*bus_write)(u32, u32), u32 address, u32 value,
                              u32 size)
{
    if (INTERP_LIKELY(write == bus_write) && ram_store_plain(address, value, size))
        return;
    write(address, value);
    s_run_quiet = 0;
}

INTERP_HOT int exec_store(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    const u32 address = effective_address(cpu, pc, word, cpu->gpr[f.rs] + f.imm_s);
    const u32 value = cpu->gpr[f.rt];
    switch (f.op) {
    case OP_SB:
        g_debug_last_store_pc = pc;
        store_through(cpu->write_byte, psx_write_byte, address, value & 0xFF, 1);
        break;
    case OP_SH:
        if (address & 1)
            return raise_address_error(cpu, pc, address, kExcAddressStore);
        g_debug_last_store_pc = pc;
        store_through(cpu->write_half, psx_write_half, address, value & 0xFFFF, 2);
        break;
    case OP_SW:
        if (address & 3)
            return raise_address_error(cpu, pc, address, kExcAddressStore);
        g_debug_last_store_pc = pc;
        store_through(cpu->write_word, psx_write_word, address, value, 4);
        break;
    case OP_SWL: {
        g_debug_last_store_pc = pc;
        const u32 aligned = address & ~3u;
        cpu->write_word(aligned, merge_swl(cpu->read_word(aligned), value, address & 3));
        s_run_quiet = 0;
        break;
    }
    default: { // OP_SWR
        g_debug_last_store_pc = pc;
        const u32 aligned = address & ~3u;
        cpu->write_word(aligned, merge_swr(cpu->read_word(aligned), value, address & 3));
        s_run_quiet = 0;
        break;
    }
    }
    if (INTERP_UNLIKELY(g_psx_pgxp_active)) {
        psx_pgxp_store(cpu, word, address, value);
        s_run_quiet = 0;
    }
    return 0;
}

// ---- ALU ----

INTERP_HOT void write_alu(CPUState *cpu, u32 word, u32 reg, u32 result, u32 a, u32 b)
{
    cpu->gpr[reg] = result;
    if (INTERP_UNLIKELY(g_psx_pgxp_active)) {
        psx_pgxp_alu(cpu, word, result, a, b);
        s_run_quiet = 0;
    }
    cpu->gpr[0] = 0;
}

// The unit's timing: in a quiet run without a call, and the run stays quiet unless the devices
// were caught up; otherwise through the timing calls, after which anything may have changed.
template <bool kQuiet>
INTERP_HOT void set_muldiv_ready(CPUState *cpu, u32 cycles)
{
    if (kQuiet && INTERP_LIKELY(s_run_quiet)) {
        if (INTERP_UNLIKELY(psx_muldiv_set_in_plain_mode(cpu, cycles)))
            s_run_quiet = 0;
        return;
    }
    psx_muldiv_set(cpu, cycles);
    s_run_quiet = 0;
}

template <bool kQuiet>
INTERP_HOT void stall_for_muldiv(CPUState *cpu)
{
    if (kQuiet && INTERP_LIKELY(s_run_quiet)) {
        if (INTERP_UNLIKELY(psx_muldiv_stall_in_plain_mode(cpu)))
            s_run_quiet = 0;
        return;
    }
    psx_muldiv_stall(cpu);
    s_run_quiet = 0;
}

template <bool kQuiet>
INTERP_HOT void exec_mult_div(CPUState *cpu, u32 word, const Fields &f)
{
    const u32 a = cpu->gpr[f.rs];
    const u32 b = cpu->gpr[f.rt];
    switch (f.funct) {
    case F_MULT: {
        const u64 product = static_cast<u64>(static_cast<s64>(static_cast<s32>(a)) * static_cast<s32>(b));
        cpu->hi = static_cast<u32>(product >> 32);
        cpu->lo = static_cast<u32>(product);
        set_muldiv_ready<kQuiet>(cpu, psx_mult_latency_s(static_cast<s32>(a)));
        break;
    }
    case F_MULTU: {
        const u64 product = static_cast<u64>(a) * b;
        cpu->hi = static_cast<u32>(product >> 32);
        cpu->lo = static_cast<u32>(product);
        set_muldiv_ready<kQuiet>(cpu, psx_mult_latency_u(a));
        break;
    }
    case F_DIV: {
        const s32 n = static_cast<s32>(a);
        const s32 d = static_cast<s32>(b);
        if (d == 0) {
            cpu->hi = a;
            cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
        } else if (a == 0x80000000u && d == -1) {
            cpu->hi = 0;
            cpu->lo = 0x80000000u;
        } else {
            cpu->hi = static_cast<u32>(n % d);
            cpu->lo = static_cast<u32>(n / d);
        }
        set_muldiv_ready<kQuiet>(cpu, 37);
        break;
    }
    default: // F_DIVU
        if (b == 0) {
            cpu->hi = a;
            cpu->lo = 0xFFFFFFFFu;
        } else {
            cpu->hi = a % b;
            cpu->lo = a / b;
        }
        set_muldiv_ready<kQuiet>(cpu, 37);
        break;
    }
    if (INTERP_UNLIKELY(g_psx_pgxp_active)) {
        psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
        s_run_quiet = 0;
    }
}

// ---- Control transfers ----

INTERP_HOT int run_delay_slot(CPUState *cpu, u32 slot_pc, u32 target, int taken);

INTERP_HOT int transfer(CPUState *cpu, u32 pc, u32 next, int taken)
{
    if (!run_delay_slot(cpu, pc + 4, next, taken))
        cpu->pc = next;
    return 1;
}

INTERP_HOT int branch(CPUState *cpu, u32 pc, const Fields &f, bool taken)
{
    const u32 next = taken ? pc + 4 + (f.imm_s << 2) : pc + 8;
    return transfer(cpu, pc, next, taken ? 1 : 0);
}

// JAL and JALR into r31, once the link is written: after the delay slot the callee runs natively
// where it can and interpretation continues at the return address in this same call.
int call(CPUState *cpu, u32 pc, u32 target, u32 *next_pc, int is_jal)
{
    if (run_delay_slot(cpu, pc + 4, target, 1))
        return 1;
    return dirty_ram_interp_call(cpu, pc, target, pc + 8, cpu->gpr[kRegSp], is_jal, next_pc);
}

// JR and JALR: a misaligned target faults before the delay slot; JALR into r31 is a call, into any
// other register a jump.
int jump_register(CPUState *cpu, u32 pc, u32 word, bool link, u32 *next_pc)
{
    const Fields f = decode(word);
    const u32 target = cpu->gpr[f.rs];
    if (target & 3)
        return raise_address_error(cpu, pc, target, kExcAddressLoad);
    if (link && f.rd)
        cpu->gpr[f.rd] = pc + 8;
    if (link && f.rd == kRegRa)
        return call(cpu, pc, target, next_pc, 0);
    if (link && callret_armed())
        return callret_plain_jump(cpu, pc, target, transfer(cpu, pc, target, 1));
    return transfer(cpu, pc, target, 1);
}

INTERP_HOT int exec_regimm(CPUState *cpu, u32 pc, u32 word, const Fields &f)
{
    const s32 value = static_cast<s32>(cpu->gpr[f.rs]);
    switch (f.rt) {
    case 0x00:
        return branch(cpu, pc, f, dirty_ram_bltz_taken(pc, word, cpu->gpr[f.rs]) != 0);
    case 0x01:
        return branch(cpu, pc, f, value >= 0);
    case 0x10:
        cpu->gpr[31] = pc + 8;
        return branch(cpu, pc, f, value < 0);
    case 0x11:
        cpu->gpr[31] = pc + 8;
        return branch(cpu, pc, f, value >= 0);
    default:
        return unsupported(pc, word, "REGIMM rt");
    }
}

// ---- SPECIAL ----

INTERP_COLD int exec_syscall(CPUState *cpu, u32 pc)
{
    cpu->pc = pc;
    psx_syscall(cpu);
    if (!cpu->pc)
        return 0;
    if (executing_slot_at(pc))
        s_slot_redirected = 1;
    return 1;
}

INTERP_COLD int exec_break(CPUState *cpu, u32 pc, u32 word)
{
    if (!executing_slot_at(pc) && psx_break_enter_guest_vector(cpu, pc))
        return 1;
    psx_break(cpu, (word >> 6) & 0xFFFFF, pc);
}

template <bool kQuiet>
INTERP_HOT int exec_special(CPUState *cpu, u32 pc, u32 word, const Fields &f, u32 *next_pc)
{
    u32 *const r = cpu->gpr;
    const u32 s = r[f.rs];
    const u32 t = r[f.rt];
    switch (f.funct) {
    case F_SLL: write_alu(cpu, word, f.rd, t << f.sa, t, f.sa); return 0;
    case F_SRL: write_alu(cpu, word, f.rd, t >> f.sa, t, f.sa); return 0;
    case F_SRA: write_alu(cpu, word, f.rd, static_cast<u32>(static_cast<s32>(t) >> f.sa), t, f.sa); return 0;
    case F_SLLV: write_alu(cpu, word, f.rd, t << (s & 31), t, s); return 0;
    case F_SRLV: write_alu(cpu, word, f.rd, t >> (s & 31), t, s); return 0;
    case F_SRAV: write_alu(cpu, word, f.rd, static_cast<u32>(static_cast<s32>(t) >> (s & 31)), t, s); return 0;
    case F_JR: return jump_register(cpu, pc, word, false, next_pc);
    case F_JALR: return jump_register(cpu, pc, word, true, next_pc);
    case F_SYSCALL: return exec_syscall(cpu, pc);
    case F_BREAK: return exec_break(cpu, pc, word);
    case F_MFHI:
        stall_for_muldiv<kQuiet>(cpu);
        write_alu(cpu, word, f.rd, cpu->hi, cpu->hi, 0);
        return 0;
    case F_MFLO:
        stall_for_muldiv<kQuiet>(cpu);
        write_alu(cpu, word, f.rd, cpu->lo, cpu->lo, 0);
        return 0;
    case F_MTHI:
        cpu->hi = s;
        if (INTERP_UNLIKELY(g_psx_pgxp_active)) {
            psx_pgxp_alu(cpu, word, s, s, 0);
            s_run_quiet = 0;
        }
        return 0;
    case F_MTLO:
        cpu->lo = s;
        if (INTERP_UNLIKELY(g_psx_pgxp_active)) {
            psx_pgxp_alu(cpu, word, s, s, 0);
            s_run_quiet = 0;
        }
        return 0;
    case F_MULT: case F_MULTU: case F_DIV: case F_DIVU:
        exec_mult_div<kQuiet>(cpu, word, f);
        return 0;
    case F_ADD: case F_ADDU: write_alu(cpu, word, f.rd, s + t, s, t); return 0;
    case F_SUB: case F_SUBU: write_alu(cpu, word, f.rd, s - t, s, t); return 0;
    case F_AND: write_alu(cpu, word, f.rd, s & t, s, t); return 0;
    case F_OR: write_alu(cpu, word, f.rd, s | t, s, t); return 0;
    case F_XOR: write_alu(cpu, word, f.rd, s ^ t, s, t); return 0;
    case F_NOR: write_alu(cpu, word, f.rd, ~(s | t), s, t); return 0;
    case F_SLT: write_alu(cpu, word, f.rd, static_cast<s32>(s) < static_cast<s32>(t) ? 1 : 0, 0, 0); return 0;
    case F_SLTU: write_alu(cpu, word, f.rd, s < t ? 1 : 0, 0, 0); return 0;
    default:
        // Functions the R3000A does not define do nothing.
        return 0;
    }
}

// ---- Coprocessors ----

// A write to SR or CAUSE that makes a software interrupt deliverable polls at once, with pc + 4
// as the point the handler returns to.
INTERP_COLD int poll_software_interrupt(CPUState *cpu, u32 pc)
{
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    if (!(sr & cpu->cop0[PSX_COP0_CAUSE] & kCauseSoftware) || !(sr & kSrIec))
        return 0;
    const u32 resume = pc + 4;
    cpu->pc = resume;
    g_dirty_safe_resume_pc = resume;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = 0;
    return cpu->pc != resume ? 1 : 0;
}

INTERP_COLD int exec_cop0(CPUState *cpu, u32 pc, u32 word, u32 cop0_value)
{
    const Fields f = decode(word);
    switch (f.rs) {
    case CO_MF:
        if (INTERP_UNLIKELY(g_psx_pgxp_active))
            psx_pgxp_alu(cpu, word, cop0_value, 0, 0);
        if (f.rt && (kCop0DelayedReads >> f.rd) & 1) {
            delay_load_result(cpu, f.rt, cop0_value);
        } else {
            cpu->gpr[f.rt] = cop0_value;
            cpu->gpr[0] = 0;
        }
        return 0;
    case CO_CF:
        write_alu(cpu, word, f.rt, cop0_value, 0, 0);
        return 0;
    case CO_MT:
    case CO_CT: {
        const u32 value = cpu->gpr[f.rt];
        if (f.rd == PSX_COP0_CAUSE)
            cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & ~kCauseSoftware) | (value & kCauseSoftware);
        else
            cpu->cop0[f.rd] = value;
        if (f.rd == PSX_COP0_SR || f.rd == PSX_COP0_CAUSE)
            return poll_software_interrupt(cpu, pc);
        return 0;
    }
    case CO_RFE:
        if (f.funct == 0x10) {
            u32 &sr = cpu->cop0[PSX_COP0_SR];
            sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            return 0;
        }
        return unsupported(pc, word, "COP0 op");
    default:
        return unsupported(pc, word, "COP0 op");
    }
}

INTERP_COLD int exec_cop2(CPUState *cpu, u32 pc, u32 word)
{
    const Fields f = decode(word);
    if (word & (1u << 25)) {
        gte_execute(cpu, word & 0x1FFFFFFu);
        return 0;
    }
    switch (f.rs) {
    case CO_MF:
    case CO_CF: {
        psx_gte_read(cpu, f.rt);
        const u32 value = f.rs == CO_MF ? gte_read_data(cpu, f.rd) : gte_read_ctrl(cpu, f.rd);
        if (INTERP_UNLIKELY(g_psx_pgxp_active))
            psx_pgxp_cop2(cpu, word, value, 0);
        if (f.rt && (cpu->cop0[PSX_COP0_SR] & kSrCu2)) {
            delay_load_result(cpu, f.rt, value);
        } else {
            cpu->gpr[f.rt] = value;
            cpu->gpr[0] = 0;
        }
        return 0;
    }
    case CO_MT:
        psx_gte_stall(cpu);
        gte_write_data(cpu, f.rd, cpu->gpr[f.rt]);
        if (INTERP_UNLIKELY(g_psx_pgxp_active))
            psx_pgxp_cop2(cpu, word, cpu->gpr[f.rt], 0);
        return 0;
    case CO_CT:
        psx_gte_stall(cpu);
        gte_write_ctrl(cpu, f.rd, cpu->gpr[f.rt]);
        if (INTERP_UNLIKELY(g_psx_pgxp_active))
            psx_pgxp_cop2(cpu, word, cpu->gpr[f.rt], 0);
        return 0;
    default:
        return unsupported(pc, word, "COP2 op");
    }
}

INTERP_COLD void exec_lwc2(CPUState *cpu, u32 pc, u32 word)
{
    const Fields f = decode(word);
    const u32 address = effective_address(cpu, pc, word, cpu->gpr[f.rs] + f.imm_s);
    psx_gte_stall(cpu);
    const u32 value = psx_cyc_lwc2_read(cpu, address);
    gte_write_data(cpu, f.rt, value);
    if (INTERP_UNLIKELY(g_psx_pgxp_active))
        psx_pgxp_cop2(cpu, word, value, address);
}

INTERP_COLD void exec_swc2(CPUState *cpu, u32 pc, u32 word)
{
    const Fields f = decode(word);
    const u32 address = effective_address(cpu, pc, word, cpu->gpr[f.rs] + f.imm_s);
    psx_gte_stall(cpu);
    g_debug_last_store_pc = pc;
    const u32 value = gte_read_data(cpu, f.rt);
    cpu->write_word(address, value);
    gte_precision_store_word(address, f.rt);
    if (INTERP_UNLIKELY(g_psx_pgxp_active))
        psx_pgxp_cop2(cpu, word, value, address);
}

// ---- Dispatch of one decoded instruction ----

template <bool kQuiet = false>
INTERP_HOT int execute(CPUState *cpu, u32 pc, u32 word, const Fields &f, u32 cop0_value, u32 *next_pc)
{
    u32 *const r = cpu->gpr;
    const u32 s = r[f.rs];
    switch (f.op) {
    case OP_SPECIAL: return exec_special<kQuiet>(cpu, pc, word, f, next_pc);
    case OP_REGIMM: return exec_regimm(cpu, pc, word, f);
    case OP_J: return transfer(cpu, pc, ((pc + 4) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFCu), 1);
    case OP_JAL:
        r[kRegRa] = pc + 8;
        return call(cpu, pc, ((pc + 4) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFCu), next_pc, 1);
    case OP_BEQ: return branch(cpu, pc, f, s == r[f.rt]);
    case OP_BNE: return branch(cpu, pc, f, s != r[f.rt]);
    case OP_BLEZ: return branch(cpu, pc, f, static_cast<s32>(s) <= 0);
    case OP_BGTZ: return branch(cpu, pc, f, static_cast<s32>(s) > 0);
    case OP_ADDI: case OP_ADDIU: write_alu(cpu, word, f.rt, s + f.imm_s, s, f.imm_s); return 0;
    case OP_SLTI: write_alu(cpu, word, f.rt, static_cast<s32>(s) < static_cast<s32>(f.imm_s) ? 1 : 0, 0, 0); return 0;
    case OP_SLTIU: write_alu(cpu, word, f.rt, s < f.imm_s ? 1 : 0, 0, 0); return 0;
    case OP_ANDI: write_alu(cpu, word, f.rt, s & f.imm_z, s, f.imm_z); return 0;
    case OP_ORI: write_alu(cpu, word, f.rt, s | f.imm_z, s, f.imm_z); return 0;
    case OP_XORI: write_alu(cpu, word, f.rt, s ^ f.imm_z, s, f.imm_z); return 0;
    case OP_LUI: write_alu(cpu, word, f.rt, f.imm_z << 16, 0, 0); return 0;
    case OP_COP0: return exec_cop0(cpu, pc, word, cop0_value);
    case OP_COP2: return exec_cop2(cpu, pc, word);
    case OP_LB: case OP_LH: case OP_LWL: case OP_LW: case OP_LBU: case OP_LHU: case OP_LWR:
        return exec_load<kQuiet>(cpu, pc, word, f);
    case OP_SB: case OP_SH: case OP_SWL: case OP_SW: case OP_SWR:
        return exec_store(cpu, pc, word, f);
    case OP_LWC2: exec_lwc2(cpu, pc, word); return 0;
    case OP_SWC2: exec_swc2(cpu, pc, word); return 0;
    default: return unsupported(pc, word, "primary opcode");
    }
}

// ---- Reference timing mode ----

// The instruction boundary of the reference timing mode: the step-boundary hook under a held
// checkpoint, then an interrupt where the reference model would take one. 1 when one was delivered
// in place of the instruction.
INTERP_COLD int reference_boundary(CPUState *cpu, u32 pc, u32 word, int in_slot, u32 slot_target, int slot_taken)
{
    g_interp_boundary_in_progress = 1;
    dirty_ram_checkpoint_enter(pc, in_slot ? 1 : 0, slot_target, slot_taken ? 1 : 0);
    psx_cpu_step_boundary_fn(cpu, pc);
    dirty_ram_checkpoint_leave();
    g_interp_boundary_in_progress = 0;

    const char *site = in_slot ? "exec_ctx_slot" : "exec_ctx";
    if ((word >> 26) == OP_COP2) {
        sd_watch(site, &cpu->cop0[PSX_COP0_SR], pc, -1);
        return 0;
    }
    sd_watch(site, &cpu->cop0[PSX_COP0_SR], pc, precise_irq_deliverable(cpu));
    if (!precise_irq_deliverable(cpu))
        return 0;

    const u64 delivered_before = g_irq_deliver_count;
    if (in_slot) {
        if (!refused_bios_pc(pc - 4))
            psx_check_interrupts_delay_slot(cpu, pc, slot_target, slot_taken, word);
    } else if (!refused_bios_pc(pc)) {
        cpu->pc = pc;
        const u32 saved_resume = g_dirty_safe_resume_pc;
        g_dirty_safe_resume_pc = pc;
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = saved_resume;
        if (!cpu->pc)
            cpu->pc = pc;
    }
    if (g_irq_deliver_count == delivered_before)
        return 0;
    ++g_slice_irq_taken;
    return 1;
}

// ---- Delay slots ----

// The slot word: RAM inside the 8 MB window, else ROM or scratchpad through a side-effect-free
// read; anything else (I/O, KSEG2, a misaligned PC) has no instruction to fetch.
INTERP_HOT bool fetch_slot_word(u32 slot_pc, u32 *word)
{
    if (slot_pc & 3)
        return false;
    if (slot_pc < kKseg2 && (slot_pc & kRamWindowMask) == 0) {
        std::memcpy(word, g_psx_ram + ((slot_pc & kPhysMask) & g_psx_ram_mask), 4);
        return true;
    }
    return psx_peek_word(slot_pc, word) != 0;
}

INTERP_HOT bool is_control_transfer(u32 word)
{
    const u32 op = word >> 26;
    if (op >= OP_REGIMM && op <= OP_BGTZ)
        return true;
    return op == OP_SPECIAL && ((word & 63) == F_JR || (word & 63) == F_JALR);
}

// In the reference timing mode an interrupt may be taken before the slot, and a cached line that
// holds the slot word supplies it.
INTERP_COLD int reference_slot_entry(CPUState *cpu, u32 slot_pc, u32 target, int taken, u32 *word)
{
    const u32 index = (slot_pc >> 2) & (PSX_ICACHE_WORDS - 1);
    if (g_psx_icache_active > 0 && slot_pc < 0xA0000000u && g_psx_icache_tv[index] == slot_pc &&
        g_psx_icache_held[index])
        *word = g_psx_icache_data[index];
    if (!precise_irq_deliverable(cpu) || !psx_irq_opcode_eligible(slot_pc) || refused_bios_pc(slot_pc) ||
        refused_bios_pc(slot_pc - 4))
        return 0;
    if (!psx_check_interrupts_delay_slot(cpu, slot_pc, target, taken, *word))
        return 0;
    ++g_slice_irq_taken;
    return 1;
}

// The reference timing mode and the hooks and diagnostics that are rarely armed, tested at once so
// that the common case pays for one branch.
INTERP_HOT bool rare_hooks_armed()
{
    return (source_gpu_runtime_active() | g_psx_mod_instruction_hooks | g_psx_mod_immediate_live |
            g_input_instruction_histogram_active | (g_psx_cpu_step_boundary_callback != nullptr) |
            ws_interp_hooks_armed()) != 0;
}

// The precision shadows of an instruction the widescreen machinery executed with a substituted
// result: the ALU hook sees the value actually written (its rules check the result against the
// operands, so a widened value keeps only what still holds of the source's shadow), and a
// substituted halfword store forgets the word it wrote, whose stored half PGXP never saw.
INTERP_COLD void note_substituted_result(CPUState *cpu, u32 word, const Fields &f, u32 rs_value, u32 rt_value)
{
    if (f.op == OP_SH) {
        pgxp_invalidate_word(rs_value + f.imm_s);
        return;
    }
    u32 a = 0, b = 0;
    if (f.op == OP_SPECIAL) {
        a = rs_value;
        b = rt_value;
    } else if (f.op == OP_ADDI || f.op == OP_ADDIU) {
        a = rs_value;
        b = f.imm_s;
    } else if (f.op == OP_ANDI || f.op == OP_ORI || f.op == OP_XORI) {
        a = rs_value;
        b = f.imm_z;
    }
    const u32 dest = f.op == OP_SPECIAL ? f.rd : f.rt;
    psx_pgxp_alu(cpu, word, cpu->gpr[dest], a, b);
}

// The widescreen substitutions around an instruction: before it (a finished instruction or a
// branch decision), and on a load's value once it is in the delay slot.
INTERP_COLD int execute_with_widescreen(CPUState *cpu, u32 pc, u32 word, const Fields &f, u32 cop0_value,
                                        u32 *next_pc)
{
    const u32 rs_value = cpu->gpr[f.rs], rt_value = cpu->gpr[f.rt];
    const int ws = ws_interp_substitute(cpu, pc, word);
    if (ws == WS_INTERP_DONE) {
        if (INTERP_UNLIKELY(g_psx_pgxp_active))
            note_substituted_result(cpu, word, f, rs_value, rt_value);
        return 0;
    }
    if (ws != WS_INTERP_PLAIN) {
        if (f.op == OP_REGIMM && (f.rt & 0x10))
            cpu->gpr[kRegRa] = pc + 8;
        return branch(cpu, pc, f, ws == WS_INTERP_TAKEN);
    }
    const int result = execute(cpu, pc, word, f, cop0_value, next_pc);
    if (is_load(f.op))
        ws_interp_after_load(cpu, pc, word);
    return result;
}

// One instruction. kHooks = false is the common case, taken only when rare_hooks_armed() was false
// on entry: nothing runs before the hook tests that could arm them, so they are known to be off.
// kQuiet: run by a straight run, whose charges skip their mode tests while s_run_quiet holds.
template <bool kHooks, u32 Kind = kAnyKind, bool kRamPc = false, bool kQuiet = false>
INTERP_HOT int run_instruction(CPUState *cpu, u32 pc, u32 word, u32 *next_pc, int in_slot, u32 slot_target,
                               int slot_taken)
{
    if (!in_slot)
        psx_interp_pc_store(pc);
    const int reference = kHooks ? source_gpu_runtime_active() : 0;
    if (kHooks && reference && reference_boundary(cpu, pc, word, in_slot, slot_target, slot_taken))
        return 1;

    age_pending_load(cpu);

    if (kHooks && (g_psx_mod_instruction_hooks | g_psx_mod_immediate_live))
        word = run_mod_hooks(cpu, pc, word);

    const Fields f = decode_kind<Kind>(word);
    if (cpu->pending_load_reg)
        cancel_overwritten_load(cpu, f);

    mark_executed<kRamPc>(pc);
    const u32 cop0_value = f.op == OP_COP0 ? cpu->cop0[f.rd] : 0;

    if (kHooks && ((g_psx_cpu_step_boundary_callback != nullptr) | (g_input_instruction_histogram_active != 0)))
        run_boundary_hooks(cpu, pc, reference);
    fetch_through_icache(cpu, pc);

    if (!is_load(f.op))
        account_instruction<kQuiet>(cpu, f, reference);

    if (kHooks && ws_interp_hooks_armed())
        return execute_with_widescreen(cpu, pc, word, f, cop0_value, next_pc);
    return execute<kQuiet>(cpu, pc, word, f, cop0_value, next_pc);
}

INTERP_COLD int run_instruction_with_hooks(CPUState *cpu, u32 pc, u32 word, u32 *next_pc, int in_slot,
                                           u32 slot_target, int slot_taken)
{
    return run_instruction<true>(cpu, pc, word, next_pc, in_slot, slot_target, slot_taken);
}

} // namespace

namespace {

// The kinds that get a copy of the interpreter of their own; the rest share the decoding copy.
#define INTERP_SPECIALISED_KINDS(X)                                                                   \
    X(OP_REGIMM) X(OP_J) X(OP_JAL) X(OP_BEQ) X(OP_BNE) X(OP_BLEZ) X(OP_BGTZ) X(OP_ADDI) X(OP_ADDIU)  \
    X(OP_SLTI) X(OP_SLTIU) X(OP_ANDI) X(OP_ORI) X(OP_XORI) X(OP_LUI) X(OP_LB) X(OP_LH) X(OP_LWL)     \
    X(OP_LW) X(OP_LBU) X(OP_LHU) X(OP_LWR) X(OP_SB) X(OP_SH) X(OP_SWL) X(OP_SW) X(OP_SWR)            \
    X(64 + F_SLL) X(64 + F_SRL) X(64 + F_SRA) X(64 + F_SLLV) X(64 + F_SRLV) X(64 + F_SRAV)           \
    X(64 + F_JR) X(64 + F_JALR) X(64 + F_MFHI) X(64 + F_MTHI) X(64 + F_MFLO) X(64 + F_MTLO)          \
    X(64 + F_MULT) X(64 + F_MULTU) X(64 + F_DIV) X(64 + F_DIVU) X(64 + F_ADD) X(64 + F_ADDU)         \
    X(64 + F_SUB) X(64 + F_SUBU) X(64 + F_AND) X(64 + F_OR) X(64 + F_XOR) X(64 + F_NOR)              \
    X(64 + F_SLT) X(64 + F_SLTU)

template <bool kRamPc = false>
INTERP_HOT int run_one(CPUState *cpu, u32 pc, u32 word, u32 *next_pc, int in_slot, u32 slot_target, int slot_taken)
{
    *next_pc = pc + 4;
    if (INTERP_UNLIKELY(rare_hooks_armed()))
        return run_instruction_with_hooks(cpu, pc, word, next_pc, in_slot, slot_target, slot_taken);
    switch (kind_of(word)) {
#define INTERP_KIND_CASE(kind)                                                                         \
    case kind:                                                                                         \
        return run_instruction<false, kind, kRamPc>(cpu, pc, word, next_pc, in_slot, slot_target, slot_taken);
        INTERP_SPECIALISED_KINDS(INTERP_KIND_CASE)
#undef INTERP_KIND_CASE
    default:
        return run_instruction<false, kAnyKind, kRamPc>(cpu, pc, word, next_pc, in_slot, slot_target, slot_taken);
    }
}

} // namespace

int exec_one_fetched_context(CPUState *cpu, u32 pc, u32 word, u32 *next_pc, int in_slot, u32 slot_target,
                             int slot_taken)
{
    return run_one(cpu, pc, word, next_pc, in_slot, slot_target, slot_taken);
}

int exec_one_fetched(CPUState *cpu, u32 pc, u32 word, u32 *next_pc)
{
    return exec_one_fetched_context(cpu, pc, word, next_pc, 0, 0, 0);
}

namespace {

// A span whose every PC is word-aligned, below KSEG2 and inside RAM proper (no mirror), so that
// its instructions are fetched at their physical address.
INTERP_HOT bool span_in_ram(u32 lo, u32 hi)
{
    const u32 length = hi - lo;
    return (lo & 3) == 0 && lo < hi && hi <= kKseg2 && length <= g_psx_ram_size &&
           (lo & kPhysMask) <= g_psx_ram_size - length;
}

// Kinds that never transfer control, never move the next PC and are never unsupported: the ALU,
// shift, move and multiply/divide forms.
constexpr bool is_plain_kind(u32 kind)
{
    if (kind >= OP_ADDI && kind <= OP_LUI)
        return true;
    if (kind < 64)
        return false;
    const u32 f = kind - 64;
    return f == F_SLL || f == F_SRL || f == F_SRA || f == F_SLLV || f == F_SRLV || f == F_SRAV ||
           (f >= F_MFHI && f <= F_DIVU) || (f >= F_ADD && f <= F_NOR) || f == F_SLT || f == F_SLTU;
}

// Loads and stores: never unsupported and never moving the next PC; only an address error
// transfers control.
constexpr bool is_memory_kind(u32 kind)
{
    return (kind >= OP_LB && kind <= OP_LWR) || kind == OP_SB || kind == OP_SH || kind == OP_SWL || kind == OP_SW ||
           kind == OP_SWR;
}

// The state of a straight run between its instructions.
struct StraightState {
    ExecStraightRun *run;
    u32 pc;
    u32 word;
    u64 left; // instructions the span end and the budget still allow
    u32 lo, page_hi, stop_pc; // the span, before the stop PC shortens it
    u32 ram_hi;               // [lo, ram_hi) is RAM proper: the page span, or the part the stop PC leaves
    u64 budget_base, budget;  // the budget counts g_dirty_ram_insns_run from its base
    // The dispatcher's block whose transfers the run may follow (null for none).
    const DirtyRamBlock *block;
    int *handed_off;
    // The follow's lease, which lets the quiet stretch follow its next transfers with the
    // dispatcher's answer repeated (take_follow_lease): below this count of g_dirty_ram_insns_run
    // no debug poll or guard falls on a follow and the budget holds a whole span (0: no lease);
    // the quick check's counter that the repeats advance; the span's end as the stop PC leaves it;
    // whether the loader's candidates are asked at each follow.
    u64 lease_until;
    u64 *lease_repeat;
    u32 lease_stop_hi;
    bool lease_candidates;
};

INTERP_HOT u64 budget_left(const StraightState &st)
{
    const u64 used = g_dirty_ram_insns_run - st.budget_base;
    return used < st.budget ? st.budget - used : 0;
}

INTERP_HOT bool stop_straight_run(StraightState &st, u32 next, int transferred)
{
    st.run->pc = st.pc;
    st.run->word = st.word;
    st.run->next = next;
    st.run->transferred = transferred;
    return false;
}

INTERP_HOT bool move_to_next(StraightState &st, u32 next)
{
    st.pc = next;
    std::memcpy(&st.word, g_psx_ram + (next & kPhysMask), 4);
    return true;
}

// The instructions a run may take from pc on: to the end of its span, which stops short of the
// stop PC, and within the budget (at least one).
INTERP_HOT u64 straight_allowance(u32 pc, u32 lo, u32 hi, u32 stop_pc, u64 budget)
{
    if (stop_pc > pc && stop_pc - lo < hi - lo)
        hi = stop_pc;
    const u64 left = (hi - pc) / 4;
    return budget < left ? (budget ? budget : 1) : left;
}

// After a transfer of control to `to` inside a dispatcher's block: the run goes on at the target
// when it lies on the run's page, whose dirtiness has not changed since the dispatcher tested it,
// and the dispatcher would do nothing there but go on (its pump quiet, no hand-off, no poll, no
// guard).
INTERP_HOT bool follows_transfer(CPUState *cpu, const DirtyRamBlock *block, u32 word, u32 to, u32 lo, u32 page_hi,
                                  int *handed_off, u64 **repeat)
{
    *repeat = nullptr;
    if ((word >> 26) == OP_COP0 || to - lo >= page_hi - lo || g_dirty_ram_code_gen != block->dirty_gen)
        return false;
    switch (dirty_ram_block_follow(cpu, *block, to, repeat)) {
    case BlockFollow::Continue:
        return true;
    case BlockFollow::HandedOff:
        *handed_off = 1;
        return false;
    default:
        return false;
    }
}

// After a transfer the block followed with its pump's answer repeatable (*repeat): while the run
// stays quiet, nothing but its own instructions runs until the next follow (a RAM store it makes
// itself moves no dirty-page generation), and of what the follow tested only the count (the
// debug poll, the guard and the run's budget), the target (span, return address, the loader's
// candidates) and the pump's maintenance count can change. The lease bounds the count for the
// next follows and keeps what the others need; straight_step drops it wherever the run becomes
// quiet again.
INTERP_HOT void take_follow_lease(StraightState &st, u64 *repeat)
{
    st.lease_until = 0;
    const u64 span_words = (st.page_hi - st.lo) / 4;
    const u64 used = g_dirty_ram_insns_run - st.budget_base;
    if (!repeat || !s_run_quiet || g_psx_mod_function_replacement_count != 0 || used + span_words > st.budget)
        return;
    // Counts above this one: the next multiple of the poll interval is the first a follow could
    // meet, and the budget (a block's run has its guard for one) must keep a whole span.
    const u64 n = g_dirty_ram_insns_run - st.block->start;
    const u64 room = std::min<u64>(kDirtyDebugPollInsns - n % kDirtyDebugPollInsns, st.budget - used - span_words + 1);
    st.lease_until = g_dirty_ram_insns_run + room;
    st.lease_repeat = repeat;
    st.lease_stop_hi = st.stop_pc - st.lo < st.page_hi - st.lo ? st.stop_pc : st.page_hi;
    st.lease_candidates = overlay::g_active.load(std::memory_order_relaxed);
}

// The transfer to `to` of a branch not yet counted, counted and followed under the lease as
// go_on_after and the dispatcher would follow it: false, with nothing done, where the lease does
// not answer.
INTERP_HOT bool follows_on_lease(CPUState *cpu, StraightState &st, u32 to)
{
    const u64 count = g_dirty_ram_insns_run + 1;
    if (count >= st.lease_until || !s_run_quiet || to - st.lo >= st.page_hi - st.lo || to == st.block->ret)
        return false;
    if (st.lease_candidates && overlay_loader_is_candidate(to & 0x1FFFFFFFu))
        return false;
    if (!psx_check_interrupts_quick_repeat(st.lease_repeat))
        return false;
    g_dirty_ram_insns_run = count;
    s_last_dirty_irq_pump_insns = count;
    cpu->pc = 0;
    // straight_allowance with a budget of at least the span.
    st.left = ((st.lease_stop_hi > to ? st.lease_stop_hi : st.page_hi) - to) / 4;
    return true;
}

// After an instruction of any kind: whether the run goes on with the next one. A call that
// returned goes on past pc + 4 and ends the run; so does every COP0 instruction, MTC0 to SR or
// CAUSE among them. A transfer ends it unless the block follows it.
INTERP_HOT bool go_on_after(CPUState *cpu, StraightState &st, u32 next, int transferred)
{
    // Nothing sets the flag but an unsupported instruction, which ends the run uncounted.
    if (g_unsupported_seen)
        return stop_straight_run(st, next, transferred);
    ++g_dirty_ram_insns_run;
    if (transferred) {
        const u32 to = cpu->pc;
        u64 *repeat = nullptr;
        if (!st.block || !follows_transfer(cpu, st.block, st.word, to, st.lo, st.page_hi, st.handed_off, &repeat))
            return stop_straight_run(st, next, 1);
        st.left = straight_allowance(to, st.lo, st.page_hi, st.stop_pc, budget_left(st));
        take_follow_lease(st, repeat);
        return move_to_next(st, to);
    }
    if (next != st.pc + 4 || --st.left == 0 || (st.word >> 26) == OP_COP0)
        return stop_straight_run(st, next, 0);
    return move_to_next(st, next);
}

// After an instruction of a plain kind, which left nothing to test but the count.
INTERP_HOT bool go_on_after_plain(StraightState &st)
{
    ++g_dirty_ram_insns_run;
    const u32 next = st.pc + 4;
    if (--st.left == 0)
        return stop_straight_run(st, next, 0);
    return move_to_next(st, next);
}

// After a load or store: the run ends at an address error or at the count.
INTERP_HOT bool go_on_after_memory(StraightState &st, int transferred)
{
    ++g_dirty_ram_insns_run;
    const u32 next = st.pc + 4;
    if (transferred || --st.left == 0)
        return stop_straight_run(st, next, transferred);
    return move_to_next(st, next);
}

// Conditional branches and J, whose delay slot a straight run may run itself.
constexpr bool is_simple_branch_kind(u32 kind)
{
    return kind == OP_J || kind == OP_BEQ || kind == OP_BNE || kind == OP_BLEZ || kind == OP_BGTZ;
}

// The bookkeeping before a branch's own work, as run_instruction does it with the hooks off.
template <u32 Kind, bool kQuiet>
INTERP_HOT Fields begin_branch(CPUState *cpu, u32 pc, u32 word)
{
    psx_interp_pc_store(pc);
    age_pending_load(cpu);
    const Fields f = decode_kind<Kind>(word);
    if (cpu->pending_load_reg)
        cancel_overwritten_load(cpu, f);
    mark_executed<true>(pc);
    fetch_through_icache(cpu, pc);
    account_instruction<kQuiet>(cpu, f, 0);
    return f;
}

// Whether a simple branch at pc is taken, and the PC after its delay slot.
template <u32 Kind>
INTERP_HOT u32 simple_branch_next(const CPUState *cpu, u32 pc, u32 word, const Fields &f, bool *taken_out)
{
    if constexpr (Kind == OP_J) {
        *taken_out = true;
        return ((pc + 4) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFCu);
    } else {
        const u32 s = cpu->gpr[f.rs];
        bool taken;
        if constexpr (Kind == OP_BEQ)
            taken = s == cpu->gpr[f.rt];
        else if constexpr (Kind == OP_BNE)
            taken = s != cpu->gpr[f.rt];
        else if constexpr (Kind == OP_BLEZ)
            taken = static_cast<s32>(s) <= 0;
        else
            taken = static_cast<s32>(s) > 0;
        *taken_out = taken;
        return taken ? pc + 4 + (f.imm_s << 2) : pc + 8;
    }
}

template <bool kQuiet, bool kRamPc>
bool run_plain_slot(CPUState *cpu, u32 slot_pc, u32 word);

// The delay slot of a simple branch when it lies on the run's span and no hook is armed (the
// branch's own charge may have armed one, so they are tested again unless the run is still
// quiet): a NOP runs here, another plain instruction through the plain-slot runner, as
// run_delay_slot would run them. False, with nothing run, for every other slot.
template <bool kQuiet>
INTERP_HOT bool run_span_plain_slot(CPUState *cpu, const StraightState &st, u32 slot_pc)
{
    if (INTERP_UNLIKELY(slot_pc - st.lo >= st.ram_hi - st.lo))
        return false;
    u32 word;
    std::memcpy(&word, g_psx_ram + (slot_pc & kPhysMask), 4);
    if (!(kQuiet && INTERP_LIKELY(s_run_quiet)) && INTERP_UNLIKELY(rare_hooks_armed()))
        return false;
    if (INTERP_LIKELY(word == 0)) {
        u32 scratch = 0;
        run_instruction<false, 64 + F_SLL, true, kQuiet>(cpu, slot_pc, 0, &scratch, 1, 0, 0);
        return true;
    }
    return run_plain_slot<kQuiet, true>(cpu, slot_pc, word);
}

// A simple branch of a straight run, with its delay slot run here when it is plain.
template <u32 Kind, bool kQuiet>
INTERP_HOT bool straight_branch(CPUState *cpu, StraightState &st)
{
    const u32 pc = st.pc;
    const Fields f = begin_branch<Kind, kQuiet>(cpu, pc, st.word);
    bool taken = false;
    const u32 next = simple_branch_next<Kind>(cpu, pc, st.word, f, &taken);
    if (INTERP_LIKELY(run_span_plain_slot<kQuiet>(cpu, st, pc + 4))) {
        ++g_dirty_ram_insns_run;
        // With its slot plain the branch set no unsupported flag.
        if (kQuiet && INTERP_LIKELY(follows_on_lease(cpu, st, next)))
            return move_to_next(st, next);
        cpu->pc = next;
    } else {
        // The full slot path charges and calls out without keeping the run's quiet flag.
        transfer(cpu, pc, next, taken ? 1 : 0);
        s_run_quiet = 0;
    }
    return go_on_after(cpu, st, pc + 4, 1);
}

// One instruction of a straight run that is not quiet, whose PC lies in RAM proper: the next
// instruction tests the hooks and the charge mode again.
INTERP_HOT bool straight_step_kind(CPUState *cpu, StraightState &st)
{
    u32 next = st.pc + 4;
    switch (kind_of(st.word)) {
#define INTERP_STRAIGHT_CASE(kind)                                                                     \
    case kind:                                                                                         \
        if constexpr (is_plain_kind(kind)) {                                                           \
            run_instruction<false, kind, true>(cpu, st.pc, st.word, &next, 0, 0, 0);           \
            return go_on_after_plain(st);                                                              \
        } else if constexpr (is_simple_branch_kind(kind)) {                                            \
            const bool go_on = straight_branch<kind, false>(cpu, st);                                 \
            s_run_quiet = 0;                                                                           \
            return go_on;                                                                              \
        } else if constexpr (is_memory_kind(kind)) {                                                   \
            const int transferred = run_instruction<false, kind, true>(cpu, st.pc, st.word, &next, 0, 0, 0); \
            return go_on_after_memory(st, transferred);                                                \
        } else {                                                                                       \
            const int transferred = run_instruction<false, kind, true>(cpu, st.pc, st.word, &next, 0, 0, 0); \
            s_run_quiet = 0;                                                                           \
            return go_on_after(cpu, st, next, transferred);                                            \
        }
        INTERP_SPECIALISED_KINDS(INTERP_STRAIGHT_CASE)
#undef INTERP_STRAIGHT_CASE
    default: {
        const int transferred = run_instruction<false, kAnyKind, true>(cpu, st.pc, st.word, &next, 0, 0, 0);
        s_run_quiet = 0;
        return go_on_after(cpu, st, next, transferred);
    }
    }
}

// After a branch the run followed: whether the run is still quiet, as straight_step would find it.
// Asked only when the follow may have run a mod's function replacement, the one piece of outside
// code a follow that goes on can run: its other work (the loader's candidate lookup, the quick
// interrupt pump) arms no hook and leaves the charge mode alone, and whatever the branch and its
// slot called out to has already cleared s_run_quiet.
INTERP_HOT int still_quiet_after_follow() { return !rare_hooks_armed() && psx_cyc_plain_mode(); }

// The kinds with a copy of their own, as a table by kind.
constexpr std::array<bool, 128> make_specialised()
{
    std::array<bool, 128> t{};
#define INTERP_MARK_SPECIALISED(kind) t[kind] = true;
    INTERP_SPECIALISED_KINDS(INTERP_MARK_SPECIALISED)
#undef INTERP_MARK_SPECIALISED
    return t;
}
constexpr std::array<bool, 128> kSpecialised = make_specialised();

#define INTERP_KINDS_16(X, b)                                                                          \
    X(b##0) X(b##1) X(b##2) X(b##3) X(b##4) X(b##5) X(b##6) X(b##7) X(b##8) X(b##9) X(b##A) X(b##B)    \
    X(b##C) X(b##D) X(b##E) X(b##F)
#define INTERP_ALL_KINDS(X)                                                                            \
    INTERP_KINDS_16(X, 0x0) INTERP_KINDS_16(X, 0x1) INTERP_KINDS_16(X, 0x2) INTERP_KINDS_16(X, 0x3)        \
    INTERP_KINDS_16(X, 0x4) INTERP_KINDS_16(X, 0x5) INTERP_KINDS_16(X, 0x6) INTERP_KINDS_16(X, 0x7)

// Instructions of a straight run while it stays quiet: plain kinds, loads and stores clear that
// where they call out, a followed branch tests the hooks and the charge mode again when a mod's
// function replacement may have run, any other kind ends the quiet stretch. Each kind's copy goes
// on to the next instruction through a jump of its own, whose target the processor predicts far
// better than that of one jump shared by all kinds.
// True when the run goes on without being quiet (the caller tests the hooks again), false when it
// ended. Out of line: a function that keeps its label addresses in a table cannot be inlined.
__attribute__((noinline)) bool run_quiet_steps(CPUState *cpu, StraightState &st)
{
#define INTERP_KIND_LABEL_ADDRESS(k) &&quiet_kind_##k,
    static void *const kKindLabels[128] = {INTERP_ALL_KINDS(INTERP_KIND_LABEL_ADDRESS)};
#undef INTERP_KIND_LABEL_ADDRESS
    u32 next;
    goto *kKindLabels[kind_of(st.word)];
#define INTERP_QUIET_KIND(k)                                                                           \
    quiet_kind_##k:                                                                                    \
    if constexpr (!kSpecialised[k]) {                                                                  \
        goto quiet_other_kind;                                                                         \
    } else if constexpr (is_plain_kind(k)) {                                                           \
        run_instruction<false, k, true, true>(cpu, st.pc, st.word, &next, 0, 0, 0);                    \
        if (!go_on_after_plain(st))                                                                    \
            return false;                                                                              \
    } else if constexpr (is_simple_branch_kind(k)) {                                                   \
        if (!straight_branch<k, true>(cpu, st))                                                        \
            return false;                                                                              \
        if (INTERP_UNLIKELY(g_psx_mod_function_replacement_count != 0))                                \
            s_run_quiet = still_quiet_after_follow();                                                  \
    } else if constexpr (is_memory_kind(k)) {                                                          \
        if (!go_on_after_memory(st, run_instruction<false, k, true, true>(cpu, st.pc, st.word, &next, 0, 0, 0))) \
            return false;                                                                              \
    } else {                                                                                           \
        next = st.pc + 4;                                                                              \
        const int transferred = run_instruction<false, k, true>(cpu, st.pc, st.word, &next, 0, 0, 0);  \
        s_run_quiet = 0;                                                                               \
        return go_on_after(cpu, st, next, transferred);                                                \
    }                                                                                                  \
    if (INTERP_UNLIKELY(!s_run_quiet))                                                                 \
        return true;                                                                                   \
    goto *kKindLabels[kind_of(st.word)];
    INTERP_ALL_KINDS(INTERP_QUIET_KIND)
#undef INTERP_QUIET_KIND
quiet_other_kind: {
    next = st.pc + 4;
    const int transferred = run_instruction<false, kAnyKind, true>(cpu, st.pc, st.word, &next, 0, 0, 0);
    s_run_quiet = 0;
    return go_on_after(cpu, st, next, transferred);
}
}

#undef INTERP_ALL_KINDS
#undef INTERP_KINDS_16

// The hooks are tested once per instruction that is not quiet.
INTERP_HOT bool straight_step(CPUState *cpu, StraightState &st)
{
    bool hooks_armed = false;
    if (INTERP_UNLIKELY(!s_run_quiet)) {
        hooks_armed = rare_hooks_armed();
        s_run_quiet = !hooks_armed && psx_cyc_plain_mode();
        // A new quiet stretch: what the lease kept may have changed since.
        st.lease_until = 0;
    }
    if (INTERP_LIKELY(s_run_quiet))
        return run_quiet_steps(cpu, st);
    if (INTERP_UNLIKELY(hooks_armed)) {
        u32 next = st.pc + 4;
        return go_on_after(cpu, st, next, run_instruction_with_hooks(cpu, st.pc, st.word, &next, 0, 0, 0));
    }
    return straight_step_kind(cpu, st);
}

INTERP_HOT void run_straight(CPUState *cpu, StraightState &st)
{
    g_unsupported_seen = 0;
    s_run_quiet = 0;
    u32 hi = st.page_hi;
    if (st.stop_pc > st.pc && st.stop_pc - st.lo < hi - st.lo)
        hi = st.stop_pc;
    // Stopping early is always allowed: the caller then checks the next PC itself.
    if (st.pc - st.lo >= hi - st.lo || !span_in_ram(st.lo, hi)) {
        u32 next = st.pc + 4;
        const int transferred = exec_one_fetched(cpu, st.pc, st.word, &next);
        if (!g_unsupported_seen)
            ++g_dirty_ram_insns_run;
        stop_straight_run(st, next, transferred);
        return;
    }
    // A transfer may be followed, and a delay slot fetched, anywhere on the page, past the stop PC
    // too, when the whole page is RAM proper.
    st.ram_hi = (hi == st.page_hi || span_in_ram(st.lo, st.page_hi)) ? st.page_hi : hi;
    if (st.ram_hi != st.page_hi)
        st.block = nullptr;
    // Every instruction of the run is followed by the next word, so the span end and the budget
    // give one count.
    st.left = straight_allowance(st.pc, st.lo, st.page_hi, st.stop_pc, budget_left(st));
    while (straight_step(cpu, st)) {
    }
}

} // namespace

void exec_run_straight(CPUState *cpu, ExecStraightRun *run, u32 lo, u32 hi, u32 stop_pc, u64 budget)
{
    StraightState st{run, run->pc, run->word, 0, lo, hi, stop_pc, hi, g_dirty_ram_insns_run, budget, nullptr, nullptr,
                     0, nullptr, 0, false};
    run_straight(cpu, st);
}

void exec_run_block_straight(CPUState *cpu, ExecStraightRun *run, u32 lo, u32 hi, const DirtyRamBlock &block,
                             int *handed_off)
{
    *handed_off = 0;
    StraightState st{run, run->pc, run->word, 0, lo, hi, block.ret, hi, block.start, PSX_DIRTY_INSTRUCTION_GUARD, &block,
                     handed_off, 0, nullptr, 0, false};
    run_straight(cpu, st);
}

namespace {

// The slot instruction, whose next PC nobody reads, without a stack argument.
__attribute__((noinline)) void run_slot_instruction(CPUState *cpu, u32 slot_pc, u32 word, u32 target, int taken)
{
    u32 scratch = 0;
    run_one(cpu, slot_pc, word, &scratch, 1, target, taken);
}

// Whether a load or store of this kind in a delay slot stays on RAM and cannot fault: its address
// is aligned for its width and lies in the RAM window below KSEG2, so that neither an address
// error nor a device (nor anything it could run) needs the slot record.
template <u32 Kind>
INTERP_HOT bool slot_access_stays_in_ram(const CPUState *cpu, u32 word)
{
    // The base register as the slot instruction will see it: a load whose delay slot has passed
    // is committed before the instruction runs.
    const u32 rs = (word >> 21) & 31;
    const u32 base = (rs != 0 && cpu->pending_load_reg == rs && cpu->pending_load_age != 0) ? cpu->pending_load_value
                                                                                           : cpu->gpr[rs];
    const u32 address = base + static_cast<u32>(static_cast<s32>(static_cast<s16>(word & 0xFFFF)));
    u32 align = 0;
    if constexpr (Kind == OP_LH || Kind == OP_LHU || Kind == OP_SH)
        align = 1;
    else if constexpr (Kind == OP_LW || Kind == OP_SW)
        align = 3;
    return (address & align) == 0 && address < kKseg2 && (address & kRamWindowMask) == 0;
}

// A slot instruction of one kind that can neither fault nor reach code that reads the slot record:
// a plain kind, or a load or store that stays on RAM (the mod's address hook, which could move it,
// is one of the rare hooks the callers have found off). Run without the record; false, with
// nothing run, for a load or store that could leave RAM. kRamPc: the caller knows slot_pc to be
// word-aligned RAM proper. A function of its own per kind: a shared one would pay a jump table and
// the saved registers of its largest kind for every slot.
template <u32 Kind, bool kQuiet, bool kRamPc>
__attribute__((noinline)) bool run_plain_slot_kind(CPUState *cpu, u32 slot_pc, u32 word)
{
    if constexpr (is_memory_kind(Kind)) {
        if (!slot_access_stays_in_ram<Kind>(cpu, word))
            return false;
    }
    u32 scratch = 0;
    run_instruction<false, Kind, kRamPc, kQuiet>(cpu, slot_pc, word, &scratch, 1, 0, 0);
    return true;
}

using PlainSlotRunner = bool (*)(CPUState *, u32, u32);

// The slot runners by kind; null for the kinds a plain slot does not run.
template <bool kQuiet, bool kRamPc>
constexpr std::array<PlainSlotRunner, 128> make_plain_slot_runners()
{
    std::array<PlainSlotRunner, 128> t{};
#define INTERP_PLAIN_SLOT_RUNNER(kind)                                                                 \
    if constexpr (is_plain_kind(kind) || is_memory_kind(kind))                                         \
        t[kind] = &run_plain_slot_kind<kind, kQuiet, kRamPc>;
    INTERP_SPECIALISED_KINDS(INTERP_PLAIN_SLOT_RUNNER)
#undef INTERP_PLAIN_SLOT_RUNNER
    return t;
}

template <bool kQuiet, bool kRamPc>
constexpr std::array<PlainSlotRunner, 128> kPlainSlotRunners = make_plain_slot_runners<kQuiet, kRamPc>();

// A slot instruction that can neither fault nor reach code that reads the slot record, run
// without the record; false, with nothing run, for every other instruction.
template <bool kQuiet, bool kRamPc>
INTERP_HOT bool run_plain_slot(CPUState *cpu, u32 slot_pc, u32 word)
{
    const PlainSlotRunner runner = kPlainSlotRunners<kQuiet, kRamPc>[kind_of(word)];
    return runner != nullptr && runner(cpu, slot_pc, word);
}

} // namespace

namespace {

INTERP_HOT int run_delay_slot(CPUState *cpu, u32 slot_pc, u32 target, int taken)
{
    u32 word = 0;
    if (!fetch_slot_word(slot_pc, &word)) {
        unsupported(slot_pc, 0, "delay slot outside memory");
        return 0;
    }
    if (source_gpu_runtime_active() && reference_slot_entry(cpu, slot_pc, target, taken, &word))
        return 1;
    if (is_control_transfer(word)) {
        unsupported(slot_pc, word, "control-transfer in delay slot");
        return 0;
    }
    if (!rare_hooks_armed() && run_plain_slot<false, false>(cpu, slot_pc, word)) {
        ++g_dirty_ram_insns_run;
        return 0;
    }

    // A handler run from inside the slot may interpret branches of its own: keep the outer slot.
    u32 outer_slot[kSlotWords];
    std::memcpy(outer_slot, cop0_slot, sizeof outer_slot);
    const int outer_redirected = s_slot_redirected;
    cop0_slot[kSlotPc] = slot_pc;
    cop0_slot[kSlotTarget] = target;
    cop0_slot[kSlotTaken] = taken ? 1 : 0;
    cop0_slot[kSlotActive] = 1;
    s_slot_redirected = 0;

    const u64 irqs_before = g_slice_irq_taken;
    run_slot_instruction(cpu, slot_pc, word, target, taken);
    ++g_dirty_ram_insns_run;

    const int redirected = s_slot_redirected;
    std::memcpy(cop0_slot, outer_slot, sizeof outer_slot);
    s_slot_redirected = outer_redirected;
    return (g_slice_irq_taken != irqs_before || redirected) ? 1 : 0;
}

} // namespace

int exec_delay_slot(CPUState *cpu, u32 slot_pc, u32 target, int taken)
{
    return run_delay_slot(cpu, slot_pc, target, taken);
}

int dirty_ram_word_looks_decodable(u32 word)
{
    const u32 op = word >> 26;
    if (op == OP_SPECIAL)
        return kSpecialDefined[word & 63] ? 1 : 0;
    if (op == OP_REGIMM) {
        const u32 rt = (word >> 16) & 31;
        return (rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11) ? 1 : 0;
    }
    return kPrimaryUndecodable[op] ? 0 : 1;
}
