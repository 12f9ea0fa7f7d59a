// The interpreter instruction by instruction: a table of short programs, each with its set-up and
// the state it must leave (load-delay slot, arithmetic edge cases, exceptions, branches and delay
// slots, coprocessor 0, unsupported instructions).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/text_source_guard.h"
#include "interp_runner.h"

namespace {

using namespace mips;
using interp_test::Step;

constexpr u32 kCode = 0x80001000u;
constexpr u32 kData = 0x80002000u;
constexpr u32 kVector = 0x80000080u;
// Exceptions go here in place of kVector while SR bit 22, the boot-vector bit, is set.
constexpr u32 kBootVector = 0xBFC00180u;
constexpr u32 SR = PSX_COP0_SR;
constexpr u32 CAUSE = PSX_COP0_CAUSE;
constexpr u32 EPC = PSX_COP0_EPC;
constexpr u32 BADVADDR = 8;

struct Outcome {
    Step last;      // the last step's answer
    u32 pc;         // where execution continues after the steps
    u64 aborts;     // unsupported instructions met during the steps
};

// One row of the table. `setup` may be null; it runs after the reset and after the program is in
// RAM, so its registers and memory words are what the first step sees. `steps` counts calls of the
// stepper, not program words: a branch or jump runs its delay slot within its own step, so {bne,
// addiu} needs one step. `check` sees the machine after the last step.
struct Case {
    const char *name;
    std::vector<u32> program; // placed at kCode
    std::function<void(CPUState &)> setup;
    int steps;
    std::function<void(const CPUState &, const Outcome &)> check;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The exception code sits in bits 2 to 6 of CAUSE: 0x310 gives (0x310 >> 2) & 31 = 4.
u32 exc_code(const CPUState &cpu) { return (cpu.cop0[CAUSE] >> 2) & 31; }

// `code` is 4 for a load or a jump target and 5 for a store. The step must answer 1, as it does
// for a taken branch, because execution continues at the vector and not at the next word. `epc` is
// the faulting instruction, or the branch when the fault happens in its delay slot.
void expect_address_error(const CPUState &cpu, const Outcome &out, u32 code, u32 bad, u32 epc, u32 vector)
{
    EXPECT_EQ(out.last.result, 1);
    EXPECT_EQ(exc_code(cpu), code);
    EXPECT_EQ(cpu.cop0[BADVADDR], bad);
    EXPECT_EQ(cpu.cop0[EPC], epc);
    EXPECT_EQ(out.pc, vector);
}

// The g_unsupported_* globals must describe this very instruction, and the abort counter must have
// moved by exactly one, so an instruction that is counted twice fails as well.
void expect_unsupported(const Outcome &out, u32 pc, u32 word, const char *reason)
{
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_EQ(g_unsupported_pc, pc);
    EXPECT_EQ(g_unsupported_insn, word);
    EXPECT_STREQ(g_unsupported_reason, reason);
    EXPECT_EQ(out.aborts, 1u);
}

// The table is a local static, built on the first call, so it is complete by the time ValuesIn
// reads it, whatever the order in which the file's globals are initialised.
const std::vector<Case> &cases()
{
    static const std::vector<Case> table = {
        // ---- Load-delay slot ----
        {"LoadArrivesOneInstructionLate",
         {lw(v0, 0, a0), addu(v1, v0, zero), addu(a1, v0, zero)},
         [](CPUState &c) { c.gpr[a0] = kData; c.gpr[v0] = 0xAAAA; psx_write_word(kData, 0x1234); },
         3,
         [](const CPUState &c, const Outcome &) {
             // The instruction in the load's delay slot still reads the old register; the loaded
             // word is there one instruction later.
             EXPECT_EQ(c.gpr[v1], 0xAAAAu);
             EXPECT_EQ(c.gpr[a1], 0x1234u);
         }},
        {"WriteInTheDelaySlotCancelsTheLoad",
         {lw(v0, 0, a0), addiu(v0, zero, 5), addu(v1, v0, zero), nop()},
         [](CPUState &c) { c.gpr[a0] = kData; psx_write_word(kData, 0x1234); },
         4,
         [](const CPUState &c, const Outcome &) {
             // The ADDIU sits in the load's slot and writes the same register, so the load has to
             // be dropped. If it still landed, 0x1234 would overwrite the 5 one instruction later.
             EXPECT_EQ(c.gpr[v0], 5u);
             EXPECT_EQ(c.gpr[v1], 5u);
             EXPECT_EQ(c.pending_load_reg, 0u);
         }},
        {"LwlMergesThePendingValueNotTheStaleRegister",
         {lw(v0, 0, a0), lwl(v0, 5, a0), nop(), nop()},
         [](CPUState &c) {
             // LWL at kData + 5 puts the two low bytes of 0xAABBCCDD in the upper half of v0 and
             // keeps the lower half. That half must come from the load still pending, 0x11223344,
             // giving 0xCCDD3344; merging with the register's stale 0xDEADBEEF would give
             // 0xCCDDBEEF.
             c.gpr[a0] = kData;
             c.gpr[v0] = 0xDEADBEEF;
             psx_write_word(kData, 0x11223344);
             psx_write_word(kData + 4, 0xAABBCCDD);
         },
         4,
         [](const CPUState &c, const Outcome &) { EXPECT_EQ(c.gpr[v0], 0xCCDD3344u); }},
        {"MfcOfSrReplacesThePendingLoad",
         {lw(v0, 0, a0), mfc0(v0, SR), addu(v1, v0, zero), addu(a1, v0, zero), addu(a2, v0, zero)},
         [](CPUState &c) {
             c.gpr[a0] = kData;
             c.gpr[v0] = 0x0BAD;
             c.cop0[SR] = 0x10000000;
             psx_write_word(kData, 0x1234);
         },
         5,
         [](const CPUState &c, const Outcome &) {
             // MFC0 has a delay slot of its own, so the next instruction still reads the value
             // from before both. The loaded 0x1234 must not show up in any of the copies: the move
             // took over the pending load.
             EXPECT_EQ(c.gpr[v1], 0x0BADu);
             EXPECT_EQ(c.gpr[a1], 0x10000000u);
             EXPECT_EQ(c.gpr[a2], 0x10000000u);
             EXPECT_EQ(c.gpr[v0], 0x10000000u);
         }},
        // An ADD, ADDI or SUB that overflows wraps here without an exception, but it does not
        // count as a write of its register: the pending load still lands after it. The same
        // instruction without an overflow cancels the load.
        {"OverflowingAddSubDoNotCancelThePendingLoad",
         {lw(v0, 0, a0), add(v0, a1, a2), lw(v1, 0, a0), addi(v1, a1, 1), lw(t0, 0, a0), sub(t0, a3, a2),
          nop(), addu(t1, v0, zero), addu(t2, v1, zero), addu(a1, t0, zero)},
         [](CPUState &c) {
             // Each operation overflows by one: 0x7FFFFFFF + 1 for ADD and ADDI, 0x80000000 - 1
             // for SUB. Each stands in the slot of a load to its own destination.
             c.gpr[a0] = kData;
             c.gpr[a1] = 0x7FFFFFFF;
             c.gpr[a2] = 1;
             c.gpr[a3] = 0x80000000u;
             psx_write_word(kData, 0x1234);
         },
         10,
         [](const CPUState &c, const Outcome &) {
             EXPECT_EQ(c.gpr[t1], 0x1234u) << "ADD";
             EXPECT_EQ(c.gpr[t2], 0x1234u) << "ADDI";
             // a1 is an operand up to the ADDI and is reused at the end of the program for the
             // copy of t0, so here it holds the SUB case's result.
             EXPECT_EQ(c.gpr[a1], 0x1234u) << "SUB";
         }},
        {"AddSubWithoutOverflowCancelThePendingLoad",
         {lw(v0, 0, a0), add(v0, a1, a2), lw(v1, 0, a0), addi(v1, a1, 1), lw(t0, 0, a0), sub(t0, a3, a2),
          nop(), addu(t1, v0, zero), addu(t2, v1, zero), addu(a1, t0, zero)},
         [](CPUState &c) {
             // The same program as in the case before, with operands that stay in range: 5 + 1 = 6
             // twice and 9 - 1 = 8. Only the operands decide whether the load survives.
             c.gpr[a0] = kData;
             c.gpr[a1] = 5;
             c.gpr[a2] = 1;
             c.gpr[a3] = 9;
             psx_write_word(kData, 0x1234);
         },
         10,
         [](const CPUState &c, const Outcome &) {
             EXPECT_EQ(c.gpr[t1], 6u) << "ADD";
             EXPECT_EQ(c.gpr[t2], 6u) << "ADDI";
             EXPECT_EQ(c.gpr[a1], 8u) << "SUB";
         }},
        {"SecondLoadToTheSameRegisterReplacesTheFirst",
         {lw(v0, 0, a0), lw(v0, 4, a0), addu(v1, v0, zero), addu(a1, v0, zero)},
         [](CPUState &c) {
             c.gpr[a0] = kData;
             c.gpr[v0] = 7;
             psx_write_word(kData, 0x1111);
             psx_write_word(kData + 4, 0x2222);
         },
         4,
         [](const CPUState &c, const Outcome &) {
             // The second load must not commit the first one on its way, or v1 would read 0x1111
             // instead of the original 7.
             EXPECT_EQ(c.gpr[v1], 7u);
             EXPECT_EQ(c.gpr[a1], 0x2222u);
         }},
        {"LoadToAnotherRegisterCommitsThePendingOne",
         {lw(v0, 0, a0), lw(v1, 4, a0), addu(a1, v0, v1), addu(a2, v1, zero)},
         [](CPUState &c) {
             c.gpr[a0] = kData;
             c.gpr[v1] = 9;
             psx_write_word(kData, 0x1111);
             psx_write_word(kData + 4, 0x2222);
         },
         4,
         [](const CPUState &c, const Outcome &) {
             EXPECT_EQ(c.gpr[a1], 0x1111u + 9); // v0 committed by the second load, v1 still old
             EXPECT_EQ(c.gpr[a2], 0x2222u);
         }},
        {"RegisterZeroStaysZero",
         {addiu(zero, zero, 5), lw(zero, 0, a0), addu(v0, zero, zero), nop()},
         [](CPUState &c) { c.gpr[a0] = kData; psx_write_word(kData, 0x1234); },
         4,
         [](const CPUState &c, const Outcome &) {
             EXPECT_EQ(c.gpr[zero], 0u);
             EXPECT_EQ(c.gpr[v0], 0u);
             // A load into register zero leaves nothing pending; 0 in this field is also what
             // remains after a cancelled or committed load.
             EXPECT_EQ(c.pending_load_reg, 0u);
         }},

        // ---- Arithmetic ----
        {"DivMostNegativeByMinusOne",
         {div_(a0, a1)},
         [](CPUState &c) { c.gpr[a0] = 0x80000000u; c.gpr[a1] = 0xFFFFFFFFu; },
         1,
         [](const CPUState &c, const Outcome &) {
             // The true quotient, 2^31, does not fit a signed word, and the same division in C++
             // is undefined, so this pair of operands needs its own handling. LO gets the
             // dividend's bit pattern back and the remainder is 0.
             EXPECT_EQ(c.lo, 0x80000000u);
             EXPECT_EQ(c.hi, 0u);
         }},
        {"DivPositiveByZero",
         {div_(a0, a1)},
         [](CPUState &c) { c.gpr[a0] = 5; c.gpr[a1] = 0; },
         1,
         [](const CPUState &c, const Outcome &) {
             // Division by zero raises no exception. A dividend that is not negative leaves -1 in
             // LO and itself in HI.
             EXPECT_EQ(c.lo, 0xFFFFFFFFu);
             EXPECT_EQ(c.hi, 5u);
         }},
        {"DivNegativeByZero",
         {div_(a0, a1)},
         [](CPUState &c) { c.gpr[a0] = static_cast<u32>(-5); c.gpr[a1] = 0; },
         1,
         [](const CPUState &c, const Outcome &) {
             // A negative dividend turns the quotient's sign: LO is 1 here, where a positive
             // dividend gives -1. HI is the dividend in both cases.
             EXPECT_EQ(c.lo, 1u);
             EXPECT_EQ(c.hi, static_cast<u32>(-5));
         }},
        {"DivTruncatesTowardZero",
         {div_(a0, a1)},
         [](CPUState &c) { c.gpr[a0] = static_cast<u32>(-7); c.gpr[a1] = 2; },
         1,
         [](const CPUState &c, const Outcome &) {
             // -7 / 2 is -3 with remainder -1, so the remainder takes the dividend's sign;
             // rounding down would give -4 and 1.
             EXPECT_EQ(c.lo, static_cast<u32>(-3));
             EXPECT_EQ(c.hi, static_cast<u32>(-1));
         }},
        {"DivuByZero",
         {divu(a0, a1)},
         [](CPUState &c) { c.gpr[a0] = 0x80000007u; c.gpr[a1] = 0; },
         1,
         [](const CPUState &c, const Outcome &) {
             // The dividend has its top bit set on purpose: DIV would take it as negative and
             // leave 1 in LO, while DIVU leaves all ones for it too.
             EXPECT_EQ(c.lo, 0xFFFFFFFFu);
             EXPECT_EQ(c.hi, 0x80000007u);
         }},
        {"MultAndMultuGiveSixtyFourBitProducts",
         {mult(a0, a1), mflo(v0), mfhi(v1), multu(a0, a1), mflo(a2), mfhi(a3)},
         [](CPUState &c) { c.gpr[a0] = 0xFFFFFFFDu; c.gpr[a1] = 5; },
         6,
         [](const CPUState &c, const Outcome &) {
             // Signed, the operands are -3 and 5, so the product -15 fills HI with ones. Unsigned,
             // 0xFFFFFFFD * 5 is 4 * 2^32 + 0xFFFFFFF1. The low words agree, and only HI tells the
             // two instructions apart.
             EXPECT_EQ(c.gpr[v0], static_cast<u32>(-15));
             EXPECT_EQ(c.gpr[v1], 0xFFFFFFFFu);
             EXPECT_EQ(c.gpr[a2], 0xFFFFFFF1u);
             EXPECT_EQ(c.gpr[a3], 4u);
         }},
        {"MoveToHiAndLo",
         {mthi(a0), mtlo(a1), mfhi(v0), mflo(v1)},
         [](CPUState &c) { c.gpr[a0] = 0x12; c.gpr[a1] = 0x34; },
         4,
         [](const CPUState &c, const Outcome &) {
             EXPECT_EQ(c.gpr[v0], 0x12u);
             EXPECT_EQ(c.gpr[v1], 0x34u);
         }},
        {"AddOverflowWrapsWithoutException",
         {add(v0, a0, a1), addi(v1, a0, 1), sub(a2, a3, a1)},
         [](CPUState &c) { c.gpr[a0] = 0x7FFFFFFF; c.gpr[a1] = 1; c.gpr[a3] = 0x80000000u; },
         3,
         [](const CPUState &c, const Outcome &out) {
             EXPECT_EQ(c.gpr[v0], 0x80000000u);
             EXPECT_EQ(c.gpr[v1], 0x80000000u);
             EXPECT_EQ(c.gpr[a2], 0x7FFFFFFFu);
             EXPECT_EQ(out.last.result, 0);
             // Three plain steps were taken: the next pc is the word after the program, not a
             // vector, and CAUSE and EPC still hold zero.
             EXPECT_EQ(out.pc, kCode + 12);
             EXPECT_EQ(c.cop0[CAUSE], 0u);
             EXPECT_EQ(c.cop0[EPC], 0u);
         }},
        {"SetLessThanSignedAndUnsigned",
         {slt(v0, a0, a1), sltu(v1, a0, a1), slti(a2, a0, 0), sltiu(a3, a1, -1)},
         [](CPUState &c) { c.gpr[a0] = 0xFFFFFFFFu; c.gpr[a1] = 1; },
         4,
         [](const CPUState &c, const Outcome &) {
             // 0xFFFFFFFF is -1 for SLT and so below 1, but the largest value for SLTU and so not
             // below it.
             EXPECT_EQ(c.gpr[v0], 1u);
             EXPECT_EQ(c.gpr[v1], 0u);
             EXPECT_EQ(c.gpr[a2], 1u);
             EXPECT_EQ(c.gpr[a3], 1u); // 1 < 0xFFFFFFFF: the immediate is sign-extended
         }},
        {"ImmediatesOfLogicOpsAreZeroExtended",
         {lui(v0, 0x8001), ori(v0, v0, 0x8000), andi(v1, a0, 0xFFFF), xori(a1, a0, 0x8000)},
         [](CPUState &c) { c.gpr[a0] = 0xFFFFFFFFu; },
         4,
         [](const CPUState &c, const Outcome &) {
             // Each immediate with bit 15 set would show a sign extension: ORI would give
             // 0xFFFF8000 here, and the XORI below would give 0x00007FFF.
             EXPECT_EQ(c.gpr[v0], 0x80018000u);
             EXPECT_EQ(c.gpr[v1], 0x0000FFFFu);
             EXPECT_EQ(c.gpr[a1], 0xFFFF7FFFu);
         }},
        {"ShiftsAndVariableShiftsUseLowFiveBits",
         {sra(v0, a0, 4), srav(v1, a0, a1), sll(a2, a0, 31)},
         [](CPUState &c) { c.gpr[a0] = 0x80000010u; c.gpr[a1] = 0x24; },
         3,
         [](const CPUState &c, const Outcome &) {
             EXPECT_EQ(c.gpr[v0], 0xF8000001u);
             // The shift amount in a1 is 0x24, of which the low five bits are 4, so SRAV must
             // match the SRA by 4 above. The sign bit fills in from the left: 0x80000010 becomes
             // 0xF8000001.
             EXPECT_EQ(c.gpr[v1], 0xF8000001u);
             EXPECT_EQ(c.gpr[a2], 0u);
         }},
        {"UndefinedSpecialFunctionIsANoOp",
         {r_type(a0, a1, v0, 3, 0x01)},
         [](CPUState &c) { c.gpr[a0] = 1; c.gpr[a1] = 2; c.gpr[v0] = 3; },
         1,
         [](const CPUState &c, const Outcome &out) {
             EXPECT_EQ(out.last.result, 0);
             EXPECT_EQ(out.pc, kCode + 4);
             EXPECT_EQ(c.gpr[v0], 3u);
             // An undefined SPECIAL function passes silently, unlike the unsupported instructions
             // at the end of the table: neither the report nor the abort counter may move.
             EXPECT_EQ(g_unsupported_seen, 0);
             EXPECT_EQ(out.aborts, 0u);
         }},

        // ---- Address errors ----
        {"LhAtOddAddressRaisesAddressError",
         {lh(v0, 1, a0)},
         [](CPUState &c) { c.gpr[a0] = kData; c.gpr[v0] = 0x77; c.cop0[SR] = 0x00000401; },
         1,
         [](const CPUState &c, const Outcome &out) {
             expect_address_error(c, out, 4, kData + 1, kCode, kVector);
             // The faulting load must not touch its destination.
             EXPECT_EQ(c.gpr[v0], 0x77u);
             // The exception shifts the six mode bits left by two, 0x01 to 0x04, which turns
             // interrupts off for the handler. The interrupt mask bit 0x400 lies outside the stack
             // and stays.
             EXPECT_EQ(c.cop0[SR], 0x00000404u); // interrupt-enable pushed down the mode stack
         }},
        {"AddressErrorWithBootVectorsGoesToRom",
         {lh(v0, 1, a0)},
         [](CPUState &c) { c.gpr[a0] = kData; c.cop0[SR] = 0x00400000; },
         1,
         [](const CPUState &c, const Outcome &out) { expect_address_error(c, out, 4, kData + 1, kCode, kBootVector); }},
        {"AddressErrorClearsTheBranchDelayBit",
         {lw(v0, 2, a0)},
         [](CPUState &c) { c.gpr[a0] = kData; c.cop0[CAUSE] = 0x80000300u; },
         1,
         [](const CPUState &c, const Outcome &out) {
             expect_address_error(c, out, 4, kData + 2, kCode, kVector);
             // From 0x80000300 the fault clears bit 31, since no branch is involved, keeps the two
             // software interrupt bits 0x300, and adds code 4 shifted left by two, 0x10.
             EXPECT_EQ(c.cop0[CAUSE], 0x00000310u);
         }},
        {"MisalignedStoresRaiseStoreAddressErrorsAndStoreNothing",
         {sw(a1, 2, a0)},
         [](CPUState &c) { c.gpr[a0] = kData; c.gpr[a1] = 0xFFFFFFFF; },
         1,
         [](const CPUState &c, const Outcome &out) {
             expect_address_error(c, out, 5, kData + 2, kCode, kVector);
             // The set-up writes nothing to this word, so the check relies on the reset leaving it
             // zero. The stored value is all ones so that even a partial store would show.
             EXPECT_EQ(psx_read_word(kData), 0u);
         }},
        {"ShAtOddAddressRaisesStoreAddressError",
         {sh(a1, 3, a0)},
         [](CPUState &c) { c.gpr[a0] = kData; c.gpr[a1] = 0xFFFF; },
         1,
         [](const CPUState &c, const Outcome &out) {
             expect_address_error(c, out, 5, kData + 3, kCode, kVector);
             EXPECT_EQ(psx_read_word(kData), 0u);
         }},
        {"AddressErrorCommitsThePendingLoad",
         {lw(v1, 0, a0), lh(v0, 1, a0)},
         [](CPUState &c) { c.gpr[a0] = kData; psx_write_word(kData, 0x5555); },
         2,
         [](const CPUState &c, const Outcome &) {
             // The load before the faulting instruction has already executed, so its value must be
             // in the register when the handler starts, and nothing may stay pending to land
             // inside the handler.
             EXPECT_EQ(c.gpr[v1], 0x5555u);
             EXPECT_EQ(c.pending_load_reg, 0u);
         }},
        {"MisalignedJrFaultsBeforeTheDelaySlot",
         {jr(a0), addiu(a1, zero, 7)},
         [](CPUState &c) { c.gpr[a0] = 0x80003002u; },
         1,
         [](const CPUState &c, const Outcome &out) {
             expect_address_error(c, out, 4, 0x80003002u, kCode, kVector);
             // The target is checked as part of the jump itself, which is why EPC is the JR and
             // the slot's ADDIU has not run.
             EXPECT_EQ(c.gpr[a1], 0u);
         }},
        {"MisalignedJalrFaultsWithoutLinking",
         {jalr(ra, a0), addiu(a1, zero, 7)},
         [](CPUState &c) { c.gpr[a0] = 0x80003001u; },
         1,
         [](const CPUState &c, const Outcome &out) {
             expect_address_error(c, out, 4, 0x80003001u, kCode, kVector);
             // The alignment check comes before the link is written; with the opposite order ra
             // would hold kCode + 8 here.
             EXPECT_EQ(c.gpr[ra], 0u);
             EXPECT_EQ(c.gpr[a1], 0u);
         }},
        {"FaultInADelaySlotReportsTheBranch",
         {beq(zero, zero, 4), lw(v0, 1, a0)},
         [](CPUState &c) { c.gpr[a0] = kData; },
         1,
         [](const CPUState &c, const Outcome &out) {
             // The faulting load is at kCode + 4, yet EPC is the branch at kCode: a return to the
             // slot alone would lose the branch. Bit 31 of CAUSE tells the handler that the access
             // is one word after EPC.
             expect_address_error(c, out, 4, kData + 1, kCode, kVector);
             EXPECT_EQ(c.cop0[CAUSE] & 0x80000000u, 0x80000000u);
         }},

        // ---- Branches, jumps and delay slots ----
        {"TakenBranchRunsItsSlotThenGoesToTheTarget",
         {bne(a0, zero, 3), addiu(v0, zero, 1)},
         [](CPUState &c) { c.gpr[a0] = 1; },
         1,
         [](const CPUState &c, const Outcome &out) {
             EXPECT_EQ(out.last.result, 1);
             // The offset counts words from the delay slot, not from the branch: kCode + 4 + 3 *
             // 4.
             EXPECT_EQ(out.pc, kCode + 4 + 12);
             EXPECT_EQ(c.gpr[v0], 1u);
         }},
        {"BranchNotTakenRunsItsSlotThenSkipsIt",
         {beq(a0, zero, 3), addiu(v0, zero, 1)},
         [](CPUState &c) { c.gpr[a0] = 1; },
         1,
         [](const CPUState &c, const Outcome &out) {
             // The slot has already run within the branch's step, so going on at kCode + 4 would
             // run it a second time.
             EXPECT_EQ(out.pc, kCode + 8);
             EXPECT_EQ(c.gpr[v0], 1u);
         }},
        {"SignBranches",
         {bltz(a0, 2), nop()},
         [](CPUState &c) { c.gpr[a0] = 0x80000000u; },
         1,
         [](const CPUState &, const Outcome &out) { EXPECT_EQ(out.pc, kCode + 4 + 8); }},
        {"BltzalLinksEvenWhenNotTaken",
         {bltzal(a0, 5), nop()},
         [](CPUState &c) { c.gpr[a0] = 1; },
         1,
         [](const CPUState &c, const Outcome &out) {
             // a0 is 1, so the branch is not taken, but the link is written regardless of the
             // condition.
             EXPECT_EQ(c.gpr[ra], kCode + 8);
             EXPECT_EQ(out.pc, kCode + 8);
         }},
        {"JumpKeepsTheUpperBitsOfTheSlot",
         {j(0x00123450), nop()},
         nullptr,
         1,
         [](const CPUState &, const Outcome &out) { EXPECT_EQ(out.pc, 0x80123450u); }},
        {"JalToCodeInRamLinksAndInterpretsTheCallee",
         {jal(0x80040000), addu(v0, ra, zero)},
         [](CPUState &) { dirty_ram_mark_executable_range(0x80040000, 4); },
         1,
         [](const CPUState &c, const Outcome &out) {
             EXPECT_EQ(c.gpr[ra], kCode + 8);
             EXPECT_EQ(c.gpr[v0], kCode + 8); // the slot sees the link
             // The step does not run the callee to its return: it answers with the callee's
             // address as the next pc, and the caller of the stepper goes on from there.
             EXPECT_EQ(out.last.result, 1);
             EXPECT_EQ(out.pc, 0x80040000u);
         }},
        {"JalrIntoRaIsACall",
         {jalr(ra, a0), nop()},
         [](CPUState &c) {
             c.gpr[a0] = 0x80040000u;
             // The callee is marked executable, as in the JAL case. The next case links into a1
             // instead of ra and reaches its target without such a mark.
             dirty_ram_mark_executable_range(0x80040000, 4);
         },
         1,
         [](const CPUState &c, const Outcome &out) {
             EXPECT_EQ(c.gpr[ra], kCode + 8);
             EXPECT_EQ(out.pc, 0x80040000u);
         }},
        {"JalrLinksIntoRd",
         {jalr(a1, a0), nop()},
         [](CPUState &c) { c.gpr[a0] = 0x80004000u; },
         1,
         [](const CPUState &c, const Outcome &out) {
             EXPECT_EQ(c.gpr[a1], kCode + 8);
             EXPECT_EQ(out.pc, 0x80004000u);
         }},
        {"JumpInADelaySlotIsRejected",
         {beq(zero, zero, 3), j(0x80005000)},
         nullptr,
         1,
         [](const CPUState &, const Outcome &out) {
             // The report names the slot's address and the jump's word, not the branch that owns
             // the slot.
             expect_unsupported(out, kCode + 4, j(0x80005000), "control-transfer in delay slot");
             EXPECT_EQ(out.pc, kCode + 4 + 12); // the branch still continues at its target
         }},

        // ---- Coprocessor 0 ----
        {"MtcCauseChangesOnlyTheSoftwareInterruptBits",
         {mtc0(a0, CAUSE), mfc0(v0, CAUSE), mtc0(zero, CAUSE), nop(), mfc0(v1, CAUSE), nop(), nop()},
         [](CPUState &c) { c.gpr[a0] = 0xFFFFFFFFu; c.cop0[CAUSE] = 0x80000424u; },
         7,
         [](const CPUState &c, const Outcome &) {
             // Only bits 8 and 9 can be written. All ones turn 0x80000424 into 0x80000724, and the
             // later write of zero takes just those two bits away again, leaving the branch-delay
             // bit, the hardware interrupt bit 0x400 and the exception code as they were.
             EXPECT_EQ(c.gpr[v0], 0x80000724u);
             EXPECT_EQ(c.gpr[v1], 0x80000424u);
         }},
        {"MtcRaisingASoftwareInterruptPollsWithTheNextPc",
         {mtc0(a0, CAUSE)},
         [](CPUState &c) { c.gpr[a0] = 0x100; c.cop0[SR] = 0x00000101; },
         1,
         [](const CPUState &c, const Outcome &out) {
             EXPECT_EQ(out.last.result, 0);
             EXPECT_EQ(out.pc, kCode + 4);
             EXPECT_EQ(c.pc, kCode + 4); // the check ran with pc + 4 as the resume point
             // The resume point must be back at zero after the step.
             EXPECT_EQ(g_dirty_safe_resume_pc, 0u);
         }},
        {"MtcWithInterruptsDisabledDoesNotPoll",
         {mtc0(a0, CAUSE)},
         [](CPUState &c) { c.gpr[a0] = 0x100; c.cop0[SR] = 0x00000100; },
         1,
         [](const CPUState &c, const Outcome &out) {
             EXPECT_EQ(out.last.result, 0);
             // SR opens the mask bit 0x100 but leaves the global enable, bit 0, clear. The pc
             // field still holds its reset value, which shows that no interrupt check ran; the
             // request itself stays in CAUSE.
             EXPECT_EQ(c.pc, 0u);
             EXPECT_EQ(c.cop0[CAUSE], 0x100u);
         }},
        {"MtcToSrIsStoredWhole",
         {mtc0(a0, SR), cfc0(v0, SR)},
         [](CPUState &c) { c.gpr[a0] = 0x10400403u; },
         2,
         [](const CPUState &c, const Outcome &) {
             // No write mask applies here, in contrast to CAUSE: what is written comes back bit
             // for bit.
             EXPECT_EQ(c.cop0[SR], 0x10400403u);
             EXPECT_EQ(c.gpr[v0], 0x10400403u); // CFC0 writes at once
         }},
        {"RfePopsTheModeStack",
         {rfe()},
         [](CPUState &c) { c.cop0[SR] = 0x0040003Cu; },
         1,
         [](const CPUState &c, const Outcome &out) {
             // RFE copies bits 2 to 5 down to bits 0 to 3 and leaves bits 4 and 5 in place, so
             // 0x3C becomes 0x3F; shifting the whole stack would give 0x0F. The boot-vector bit
             // 0x00400000 is not part of it.
             EXPECT_EQ(c.cop0[SR], 0x0040003Fu);
             EXPECT_EQ(out.pc, kCode + 4);
         }},
        {"SyscallThatCompletesContinuesAfterIt",
         {syscall_()},
         [](CPUState &c) { c.gpr[a0] = 1; c.cop0[SR] = 0x401; },
         1,
         [](const CPUState &, const Outcome &out) {
             // The call is served within the step, so the answer is that of an ordinary
             // instruction, with no trip through the exception vector.
             EXPECT_EQ(out.last.result, 0);
             EXPECT_EQ(out.pc, kCode + 4);
         }},

        // ---- Unsupported instructions ----
        {"Lwc0DecodesButIsUnsupported",
         {0xC0000000u},
         nullptr,
         1,
         [](const CPUState &, const Outcome &out) { expect_unsupported(out, kCode, 0xC0000000u, "primary opcode"); }},
        {"Swc0DecodesButIsUnsupported",
         {0xE0000000u},
         nullptr,
         1,
         [](const CPUState &, const Outcome &out) { expect_unsupported(out, kCode, 0xE0000000u, "primary opcode"); }},
        {"Cop1IsUnsupported",
         {0x44000000u},
         nullptr,
         1,
         [](const CPUState &, const Outcome &out) { expect_unsupported(out, kCode, 0x44000000u, "primary opcode"); }},
        {"TlbOperationIsAnUnsupportedCop0Op",
         {0x42000001u},
         nullptr,
         1,
         [](const CPUState &, const Outcome &out) { expect_unsupported(out, kCode, 0x42000001u, "COP0 op"); }},
        {"UnknownCop2MoveIsUnsupported",
         {0x48200000u},
         nullptr,
         1,
         [](const CPUState &, const Outcome &out) { expect_unsupported(out, kCode, 0x48200000u, "COP2 op"); }},
        {"UnknownRegimmIsUnsupported",
         {i_type(0x01, a0, 0x02, 4)},
         nullptr,
         1,
         [](const CPUState &, const Outcome &out) {
             // The rt field selects the REGIMM branch; 2 is none of BLTZ, BGEZ, BLTZAL and BGEZAL
             // (0, 1, 16 and 17).
             expect_unsupported(out, kCode, i_type(0x01, a0, 0x02, 4), "REGIMM rt");
         }},
    };
    return table;
}

class InterpInstruction : public ::testing::TestWithParam<Case> {
protected:
    // Many checks expect zero in registers that their case never sets, such as CAUSE, EPC or ra,
    // so each case needs a freshly reset machine.
    void SetUp() override { interp_test::reset_machine(cpu_); }
    CPUState cpu_{};
};

// Places the program, applies the case's set-up, then steps from kCode, feeding each step's next
// pc into the following one. A fault or a jump is thus followed to wherever it leads, without
// assuming that the code is straight.
TEST_P(InterpInstruction, LeavesTheExpectedState)
{
    const Case &c = GetParam();
    interp_test::poke_words(kCode, c.program);
    if (c.setup)
        c.setup(cpu_);
    // The abort counter is global and keeps running across cases, so only its growth during the
    // steps is passed on to the check.
    const u64 aborts_before = g_dirty_ram_aborts;
    u32 pc = kCode;
    Step last{0, pc};
    for (int i = 0; i < c.steps; ++i) {
        last = interp_test::step(cpu_, pc);
        pc = last.next;
    }
    c.check(cpu_, Outcome{last, pc, g_dirty_ram_aborts - aborts_before});
}

// The case's name becomes part of the test's name, so a new row needs a name that is unique in the
// table and holds only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, InterpInstruction, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
