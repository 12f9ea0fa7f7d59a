/* Mod immediate-operand sites: instruction immediates that mods may replace. Plain C. */
#ifndef PSX_MOD_IMMEDIATE_H
#define PSX_MOD_IMMEDIATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* One site: the instruction at address (expected word) whose immediate selector index (0..63)
 * chooses one of value_count (1..15) alternative immediates. */
typedef struct ZIDOviImmediateSite {
    u32 address;
    u32 expected;
    u32 selector;
    u32 value_count;
    u16 values[15];
} ZIDOviImmediateSite;

/* Installs the sites (at most 4,096); a null list or a negative count installs none. Answers the
 * number kept. */
int psx_mod_immediate_set_sites(const ZIDOviImmediateSite *sites, int count);

/* Nonzero while at least one selector is set and at least one site exists. */
extern int g_psx_mod_immediate_live;

/* The instruction word at address with the selected alternative immediate, else unchanged. */
u32 psx_mod_immediate_patch(u32 address, u32 word);

PSX_EXTERN_C_END

#endif
