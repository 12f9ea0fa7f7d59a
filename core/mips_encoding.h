// The R3000A's instruction fields: primary opcodes, SPECIAL function codes and coprocessor move
// forms, shared by the interpreter and by the hooks that decode the instruction they follow.
#pragma once

#include "core/psx_types.h"

namespace mips {

enum Op : u32 {
    OP_SPECIAL = 0x00, OP_REGIMM = 0x01, OP_J = 0x02, OP_JAL = 0x03, OP_BEQ = 0x04, OP_BNE = 0x05,
    OP_BLEZ = 0x06, OP_BGTZ = 0x07, OP_ADDI = 0x08, OP_ADDIU = 0x09, OP_SLTI = 0x0A, OP_SLTIU = 0x0B,
    OP_ANDI = 0x0C, OP_ORI = 0x0D, OP_XORI = 0x0E, OP_LUI = 0x0F, OP_COP0 = 0x10, OP_COP2 = 0x12,
    OP_LB = 0x20, OP_LH = 0x21, OP_LWL = 0x22, OP_LW = 0x23, OP_LBU = 0x24, OP_LHU = 0x25,
    OP_LWR = 0x26, OP_SB = 0x28, OP_SH = 0x29, OP_SWL = 0x2A, OP_SW = 0x2B, OP_SWR = 0x2E,
    OP_LWC2 = 0x32, OP_SWC2 = 0x3A,
};

enum Funct : u32 {
    F_SLL = 0x00, F_SRL = 0x02, F_SRA = 0x03, F_SLLV = 0x04, F_SRLV = 0x06, F_SRAV = 0x07,
    F_JR = 0x08, F_JALR = 0x09, F_SYSCALL = 0x0C, F_BREAK = 0x0D, F_MFHI = 0x10, F_MTHI = 0x11,
    F_MFLO = 0x12, F_MTLO = 0x13, F_MULT = 0x18, F_MULTU = 0x19, F_DIV = 0x1A, F_DIVU = 0x1B,
    F_ADD = 0x20, F_ADDU = 0x21, F_SUB = 0x22, F_SUBU = 0x23, F_AND = 0x24, F_OR = 0x25,
    F_XOR = 0x26, F_NOR = 0x27, F_SLT = 0x2A, F_SLTU = 0x2B,
};

// Coprocessor move forms (the rs field).
enum : u32 { CO_MF = 0x00, CO_CF = 0x02, CO_MT = 0x04, CO_CT = 0x06, CO_RFE = 0x10 };

} // namespace mips
