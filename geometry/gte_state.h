// The GTE's working record for one command and the console arithmetic that runs on it. The
// execution frame (gte.cpp) unpacks the registers of CPUState into a GTEState, runs one command
// and packs the record back in canonical form.
#pragma once

#include "core/cpu_state.h"
#include "core/psx_types.h"

namespace Quillfern::GTE {

struct GTEState {
    s16 V[3][3];      // V0-V2, each VX, VY, VZ
    u32 SXY[4];       // SXY0, SXY1, SXY2, SXYP: SX in bits 0-15, SY in bits 16-31
    u16 SZ[4];        // SZ0-SZ3
    u32 RGBC;         // R, G, B, CODE
    u32 RGB[3];       // colour FIFO RGB0-RGB2
    u32 RES1;
    s16 RT[3][3];     // rotation, row-major
    s32 TR[3];
    s16 LLM[3][3];    // light matrix
    s32 BK[3];        // background colour
    s16 LCM[3][3];    // light colour matrix
    s32 FC[3];        // far colour
    s32 OFX, OFY;     // screen offset, 16.16
    u16 H;            // projection plane distance
    s16 DQA;
    s32 DQB;
    s16 ZSF3, ZSF4;
    s16 IR[4];        // IR0-IR3
    s32 MAC[4];       // MAC0-MAC3
    u16 OTZ;
    s32 LZCS;
    u32 LZCR;
    u32 FLAG;
};

// Operation numbers (bits 0-5 of the command word).
enum GteOp : u32 {
    GTE_OP_RTPS = 0x01,
    GTE_OP_NCLIP = 0x06,
    GTE_OP_OP = 0x0C,
    GTE_OP_DPCS = 0x10,
    GTE_OP_INTPL = 0x11,
    GTE_OP_MVMVA = 0x12,
    GTE_OP_NCDS = 0x13,
    GTE_OP_CDP = 0x14,
    GTE_OP_NCDT = 0x16,
    GTE_OP_NCCS = 0x1B,
    GTE_OP_CC = 0x1C,
    GTE_OP_NCS = 0x1E,
    GTE_OP_NCT = 0x20,
    GTE_OP_SQR = 0x28,
    GTE_OP_DCPL = 0x29,
    GTE_OP_DPCT = 0x2A,
    GTE_OP_AVSZ3 = 0x2D,
    GTE_OP_AVSZ4 = 0x2E,
    GTE_OP_RTPT = 0x30,
    GTE_OP_GPF = 0x3D,
    GTE_OP_GPL = 0x3E,
    GTE_OP_NCCT = 0x3F,
};

// FLAG bits that feed its summary bit 31 (bits 30-23 and 18-13).
inline constexpr u32 GTE_FLAG_ERROR_MASK = 0x7F87E000u;
inline constexpr u32 GTE_FLAG_SUMMARY = 0x80000000u;

// Registers <-> working record.
void gte_unpack(const CPUState *cpu, GTEState *state);
void gte_pack(const GTEState *state, CPUState *cpu);

// Register moves on the working record (no canonicalisation, no PGXP notes).
u32 gte_mfc2(const GTEState *state, u32 reg);
u32 gte_cfc2(const GTEState *state, u32 reg);
void gte_mtc2(GTEState *state, u32 reg, u32 value);
void gte_ctc2(GTEState *state, u32 reg, u32 value);

// The 22 commands. Each clears FLAG, computes, and sets FLAG bit 31 from the error bits.
void gte_rtps(GTEState *state, u32 command);
void gte_rtpt(GTEState *state, u32 command);
void gte_nclip(GTEState *state, u32 command);
void gte_op(GTEState *state, u32 command);
void gte_dpcs(GTEState *state, u32 command);
void gte_intpl(GTEState *state, u32 command);
void gte_mvmva(GTEState *state, u32 command);
void gte_ncds(GTEState *state, u32 command);
void gte_cdp(GTEState *state, u32 command);
void gte_ncdt(GTEState *state, u32 command);
void gte_nccs(GTEState *state, u32 command);
void gte_cc(GTEState *state, u32 command);
void gte_ncs(GTEState *state, u32 command);
void gte_nct(GTEState *state, u32 command);
void gte_sqr(GTEState *state, u32 command);
void gte_dpcl(GTEState *state, u32 command);
void gte_dpct(GTEState *state, u32 command);
void gte_avsz3(GTEState *state, u32 command);
void gte_avsz4(GTEState *state, u32 command);
void gte_gpf(GTEState *state, u32 command);
void gte_gpl(GTEState *state, u32 command);
void gte_ncct(GTEState *state, u32 command);

// Per-vertex workers of the multi-vertex commands; they neither clear nor summarise FLAG.
void gte_rtps_internal(GTEState *state, int vertex, bool last, u32 command);
void gte_ncs_internal(GTEState *state, int vertex, u32 command);
void gte_nccs_internal(GTEState *state, int vertex, u32 command);
void gte_ncds_internal(GTEState *state, int vertex, u32 command);

// Runs the command numbered by bits 0-5; false (and nothing changed) for an undefined number.
bool gte_run_command(GTEState *state, u32 command);

// The 257-entry reciprocal seed table of the projection division.
const u8 *gte_unr_table();

}  // namespace Quillfern::GTE
