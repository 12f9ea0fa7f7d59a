/* Guest exceptions, traps and system calls raised by guest code. Plain C: compiled guest code
 * and overlays call these entry points. */
#ifndef PSX_TRAPS_H
#define PSX_TRAPS_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* SYSCALL; the CPU's PC holds the SYSCALL instruction's address. 0 with PC 0: the service
 * completed, continue after the instruction; 1: the PC says where execution continues. */
int psx_syscall(CPUState *cpu);
/* Fatal BREAK: commits the load-delay slot and stops the guest. */
__attribute__((noreturn)) void psx_break(CPUState *cpu, u32 code, u32 pc);
/* Enters the guest's own BREAK handler through its standard vector; 1 when delivered. */
int psx_break_enter_guest_vector(CPUState *cpu, u32 pc);
/* Nonzero when pc is neither 0 nor the exception-return sentinel 0x80000048. */
int psx_is_dispatchable(u32 pc);

PSX_EXTERN_C_END

#endif
