/* The BIOS call service both stand-in BIOS backends share (the interpreter-only backend and the
 * BIOS module, which compiles this service's source into itself): the call vectors 0xA0, 0xB0 and
 * 0xC0 with the function number in t1, served by a small table of console output calls, and Exec
 * (A0h 43h). Plain C: the module's source is compiled on the player's machine. */
#ifndef PSX_BIOS_CALL_SERVICE_H
#define PSX_BIOS_CALL_SERVICE_H

#include "core/cpu_state.h"

PSX_EXTERN_C_BEGIN

/* A module that compiles the service into its own translation unit defines this as static, so
 * that the service stays private to the module and cannot bind to the host's copy. */
#ifndef BIOS_CALL_LINKAGE
#define BIOS_CALL_LINKAGE
#endif

#define BIOS_CALL_EXEC_FUNCTION 0x43u

/* The call vector at pc (0xA0, 0xB0 or 0xC0, in any segment), 0 when pc is no call vector. */
BIOS_CALL_LINKAGE u32 bios_call_vector_of(u32 pc);

/* Serves one call at the vector (function number in t1, arguments from a0): its result goes to v0;
 * the caller returns to ra. A call the table lacks crashes the run with a message that starts with
 * the backend's name. */
BIOS_CALL_LINKAGE void bios_call_serve(CPUState *cpu, u32 vector, const char *backend_name);

/* Exec (A0h 43h) with a0 at the loaded program's header from its offset 0x10: pc0, gp0, t_addr,
 * t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size. The program starts as the guest runner
 * starts one (sp and fp at the end of its stack, 0x801FFFF0 without one), the game starts with it,
 * and its text becomes code to interpret. ra stays as Exec's caller left it: a program that
 * returns from its entry comes back where Exec was called from (0 ends the run). */
BIOS_CALL_LINKAGE void bios_call_exec(CPUState *cpu);

PSX_EXTERN_C_END

#endif
