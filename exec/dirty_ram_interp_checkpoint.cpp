// Interpreter checkpoints: where the interpreter stood (possibly between a branch and its delay
// slot) when the reference timing mode stopped at an instruction boundary, so that a state saved
// there resumes exactly; and the module-level pending load that restores arm.
#include <cstring>

#include "core/state_check.h"
#include "exec/dirty_ram_interp_internal.h"
#include "states/source_gpu_runtime.h"

// Keeps a record of the instruction boundary where the interpreter stopped, and converts it,
// together with the module's pending load, to and from a nine-word state section. Entering a
// checkpoint fills the record and leaving zeroes it. Reading a section validates it, restores the
// record and sets a resume flag if a checkpoint was held. The precise runner then consumes that
// flag once, finishing an interrupted delay slot first. The pending-load functions commit, drop or
// copy the module record, which is separate from the pending load in the CPU state.
u32 s_checkpoint[kCheckpointWords];
u32 s_checkpoint_resume = 0;
// Only the armed word tells whether this record is live: a flush clears armed and age but leaves
// register and value behind.
u32 s_ld_pend_rt = 0;
u32 s_ld_pend_val = 0;
u32 s_ld_pend_age = 0;
u32 s_ld_pend_armed = 0;
u32 s_interp_entry_poll = 0;
u64 s_last_dirty_irq_pump_insns = 0;

namespace {

// Section layout: nine little-endian u32.
enum : u32 {
    kSecHeld,
    kSecPc,
    kSecInSlot,
    kSecTarget,
    kSecTaken,
    kSecLdReg,
    kSecLdValue,
    kSecLdAge,
    kSecLdArmed,
    kSecWords,
};
static_assert(kSecWords * 4 == DIRTY_RAM_CHECKPOINT_BYTES, "section size");

void put_words(void *buf, const u32 (&words)[kSecWords])
{
    u8 *out = static_cast<u8 *>(buf);
    // Shifting makes the byte order independent of the host: 0x80010004 is stored as 04 00 01 80.
    for (u32 i = 0; i < kSecWords; ++i)
        for (u32 b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<u8>(words[i] >> (8 * b));
}

void get_words(const void *buf, u32 (&words)[kSecWords])
{
    const u8 *in = static_cast<const u8 *>(buf);
    for (u32 i = 0; i < kSecWords; ++i)
        words[i] = static_cast<u32>(in[4 * i]) | (static_cast<u32>(in[4 * i + 1]) << 8) |
                   (static_cast<u32>(in[4 * i + 2]) << 16) | (static_cast<u32>(in[4 * i + 3]) << 24);
}

void check_checkpoint_words(psx_state::FieldCheck &c, const u32 (&w)[kSecWords])
{
    c.flag("held", w[kSecHeld]);
    c.address("pc", w[kSecPc], 0x100000000ull, 4);
    c.flag("in delay slot", w[kSecInSlot]);
    c.address("branch target", w[kSecTarget], 0x100000000ull, 4);
    c.flag("branch taken", w[kSecTaken]);
    // Without a held checkpoint the other four words must be 0, which is the state that leaving a
    // checkpoint produces.
    c.rule(w[kSecHeld] || !(w[kSecPc] || w[kSecInSlot] || w[kSecTarget] || w[kSecTaken]), "pc",
           "or the delay slot is set without a checkpoint held");
}

// The reference timing keeps its pending load elsewhere: there all four words are 0.
void check_load_delay_words(psx_state::FieldCheck &c, const u32 (&w)[kSecWords], bool reference)
{
    if (reference) {
        c.rule(!w[kSecLdReg] && !w[kSecLdValue] && !w[kSecLdAge] && !w[kSecLdArmed], "pending load",
               "is set under the reference timing");
        return;
    }
    c.at_most("pending load register", w[kSecLdReg], 31);
    c.flag("pending load age", w[kSecLdAge]);
    c.flag("pending load armed", w[kSecLdArmed]);
    // Armed with age 0 is accepted; age 1 with armed 0 is not.
    c.rule(!(w[kSecLdAge] && !w[kSecLdArmed]), "pending load age", "is set on a load that is not armed");
}

} // namespace

void dirty_ram_checkpoint_enter(u32 pc, u32 in_slot, u32 slot_target, u32 slot_taken)
{
    s_checkpoint[kCheckpointHeld] = 1;
    s_checkpoint[kCheckpointPc] = pc;
    s_checkpoint[kCheckpointInSlot] = in_slot;
    s_checkpoint[kCheckpointTarget] = slot_target;
    s_checkpoint[kCheckpointTaken] = slot_taken;
}

void dirty_ram_checkpoint_leave(void) { std::memset(s_checkpoint, 0, sizeof s_checkpoint); }

u32 dirty_ram_checkpoint_pc(u32 pc) { return s_checkpoint[kCheckpointHeld] ? s_checkpoint[kCheckpointPc] : pc; }

void dirty_ram_checkpoint_write(void *buf)
{
    if (!buf)
        return;
    u32 words[kSecWords] = {};
    // Copies by index, so the kCheckpoint order must match the first kSec entries; reading relies
    // on the same match.
    for (u32 i = 0; i < kCheckpointWords; ++i)
        words[i] = s_checkpoint[i];
    // Under the reference timing the load words stay 0, as validation there demands.
    if (!source_gpu_runtime_active()) {
        words[kSecLdReg] = s_ld_pend_rt;
        words[kSecLdValue] = s_ld_pend_val;
        words[kSecLdAge] = s_ld_pend_age;
        words[kSecLdArmed] = s_ld_pend_armed;
    }
    put_words(buf, words);
}

int dirty_ram_checkpoint_validate(const void *buf, u32 len)
{
    if (!buf || len != DIRTY_RAM_CHECKPOINT_BYTES)
        return 0;
    u32 words[kSecWords];
    get_words(buf, words);
    psx_state::FieldCheck c("checkpoint");
    check_checkpoint_words(c, words);
    check_load_delay_words(c, words, source_gpu_runtime_active() != 0);
    return c.ok();
}

int dirty_ram_checkpoint_read(const void *buf, u32 len)
{
    // The whole section is checked before the first store, so a rejected one leaves the current
    // state intact.
    if (!dirty_ram_checkpoint_validate(buf, len))
        return 0;
    u32 words[kSecWords];
    get_words(buf, words);
    if (!source_gpu_runtime_active()) {
        s_ld_pend_rt = words[kSecLdReg];
        s_ld_pend_val = words[kSecLdValue];
        s_ld_pend_age = words[kSecLdAge];
        s_ld_pend_armed = words[kSecLdArmed];
    }
    for (u32 i = 0; i < kCheckpointWords; ++i)
        s_checkpoint[i] = words[i];
    // A section with no held checkpoint also cancels a resume still pending from an earlier read.
    s_checkpoint_resume = words[kSecHeld];
    return 1;
}

u32 dirty_ram_checkpoint_resume_pending(void) { return s_checkpoint_resume; }

void dirty_ram_checkpoint_resume(CPUState *cpu)
{
    if (s_checkpoint_resume)
        psx_run_precise(cpu);
}

int dirty_ram_checkpoint_consume_resume(CPUState *cpu)
{
    if (!s_checkpoint_resume)
        return 0;
    // Copied out first, because leaving the checkpoint zeroes the record. Both it and the flag are
    // cleared before the slot runs, so the slot executes with no checkpoint held and the resume
    // cannot repeat.
    const u32 in_slot = s_checkpoint[kCheckpointInSlot];
    const u32 target = s_checkpoint[kCheckpointTarget];
    const u32 taken = s_checkpoint[kCheckpointTaken];
    s_checkpoint_resume = 0;
    dirty_ram_checkpoint_leave();
    if (!in_slot)
        return 1;
    // For a checkpoint inside a slot, cpu->pc must already be the slot's address. With the slot at
    // 0x80010004 and target 0x80010100, execution continues at 0x80010100 if taken, else at
    // 0x80010008. When exec_delay_slot answers 1, cpu->pc is already set and must be kept.
    const u32 slot_pc = cpu->pc;
    if (!exec_delay_slot(cpu, slot_pc, target, static_cast<int>(taken)))
        cpu->pc = taken ? target : slot_pc + 4;
    return 1;
}

u32 dirty_ram_ld_delay_flush(CPUState *cpu)
{
    // The CPU's load goes first, so if both name the same register the module record's value wins.
    if (cpu->pending_load_reg)
        cpu->gpr[cpu->pending_load_reg & 31] = cpu->pending_load_value;
    // The mask can turn a nonzero number such as 32 into register 0, which must read as 0.
    cpu->gpr[0] = 0;
    cpu->pending_load_reg = 0;
    cpu->pending_load_age = 0;
    if (!s_ld_pend_armed)
        return 0;
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    if (s_ld_pend_rt)
        cpu->gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
    cpu->gpr[0] = 0;
    return s_ld_pend_rt;
}

// Drops the load without writing its register; the CPU's own pending load is untouched.
void dirty_ram_ld_delay_discard(void)
{
    s_ld_pend_rt = 0;
    s_ld_pend_val = 0;
    s_ld_pend_age = 0;
    s_ld_pend_armed = 0;
}

void dirty_ram_ld_delay_save(DirtyRamLdDelay *rec)
{
    if (!rec)
        return;
    rec->reg = s_ld_pend_rt;
    rec->value = s_ld_pend_val;
    rec->age = s_ld_pend_age;
    rec->armed = s_ld_pend_armed;
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelay *rec)
{
    if (!rec)
        return;
    s_ld_pend_rt = rec->reg;
    s_ld_pend_val = rec->value;
    s_ld_pend_age = rec->age;
    s_ld_pend_armed = rec->armed;
}

void dirty_ram_irq_ambient_resync_after_restore(void)
{
    s_interp_entry_poll = 0;
    // Setting the mark to the current count makes the distance between them start again from 0.
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}
