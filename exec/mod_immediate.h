/* Mod immediate-operand sites: instruction immediates that mods may replace. Plain C. */
#ifndef PSX_MOD_IMMEDIATE_H
#define PSX_MOD_IMMEDIATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Nonzero while at least one selector is set and at least one site exists. */
extern int g_psx_mod_immediate_live;

/* The instruction word at address with the selected alternative immediate, else unchanged. */
u32 psx_mod_immediate_patch(u32 address, u32 word);

PSX_EXTERN_C_END

#endif
