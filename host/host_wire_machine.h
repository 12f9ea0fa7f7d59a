/* The wiring of the machine: the machine (core/ and the devices) declares records of hooks, null
 * meaning its stand-in answer, and each floor above fills the slots it serves from a function of
 * its own. host_wire_machine calls those in a fixed order; it runs at start-up in every program
 * that links the runtime, and again from main. Wiring only stores addresses, so running it twice
 * changes nothing. Plain C. */
#ifndef PSX_HOST_WIRE_MACHINE_H
#define PSX_HOST_WIRE_MACHINE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void host_wire_machine(void);

/* The floors above, in the order host_wire_machine calls them. Each fills only slots whose
 * functions its folder declares. */
void exec_wire_machine(void);
void states_wire_machine(void);
void netplay_wire_machine(void);
void mods_wire_machine(void);
void debug_wire_machine(void);
void passes_wire_machine(void);
void ui_wire_machine(void);
void texpacks_wire_machine(void);
void gl_wire_machine(void);
void vulkan_wire_machine(void);

PSX_EXTERN_C_END

#endif
