/* Host fibers on which the console BIOS's threads run when the HLE scheduler mode is off. */
#ifndef PSX_FIBER_H
#define PSX_FIBER_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_FIBER_MIN_STACK 8192u

typedef struct PsxFiber PsxFiber;

PsxFiber *psx_fiber_convert_thread(void);
PsxFiber *psx_fiber_current(void);
PsxFiber *psx_fiber_create(u32 stack_bytes, void (*entry)(void *), void *argument);
void psx_fiber_switch(PsxFiber *fiber);
void psx_fiber_destroy(PsxFiber *fiber);
/* The stack a fiber runs on (0 for a converted thread). */
u32 psx_fiber_stack_bytes(const PsxFiber *fiber);

PSX_EXTERN_C_END

#endif
