/* The guest CPU's state. Every piece of guest code (compiled game and BIOS, compiled overlays,
 * the interpreter) receives a pointer to the one instance as its first argument. Plain C: the
 * generated code includes this header. */
#ifndef PSX_CPU_STATE_H
#define PSX_CPU_STATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

enum {
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
};

/* load_pending_reg value meaning "no timed load in its delay slot". */
#define PSX_LOAD_REG_NONE 32u

typedef struct CPUState {
    u32 gpr[32];
    /* Redirect word: 0 = continue after the calling instruction, else where execution goes on. */
    u32 pc;
    u32 hi, lo;
    u32 cop0[32];
    u32 gte_data[32];
    u32 gte_ctrl[32];
    u32 (*read_word)(u32 address);
    void (*write_word)(u32 address, u32 value);
    u32 (*read_half)(u32 address);
    void (*write_half)(u32 address, u32 value);
    u32 (*read_byte)(u32 address);
    void (*write_byte)(u32 address, u32 value);
    u64 muldiv_ready_cycle;
    u64 gte_ready_cycle;
    u8 load_absorb[33];
    u8 load_absorb_which;
    u8 load_fudge;
    u8 load_pending_reg;
    u32 load_pending_cycles;
    u32 pending_load_reg;
    u32 pending_load_value;
    u32 pending_load_age;
} CPUState;

PSX_EXTERN_C_END

#endif
