/* Mod immediate-operand sites: instruction immediates that mods may replace, chosen by 64
 * selectors that plug-ins set while they activate. Plain C. */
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

#define PSX_MOD_IMMEDIATE_MAX_SITES 4096
#define PSX_MOD_IMMEDIATE_SELECTORS 64

/* Installs the sites (at most 4,096; records with a selector of 64 or more or a value count
 * outside 1..15 are dropped); a null list or a negative count installs none. Answers the number
 * kept. */
int psx_mod_immediate_set_sites(const ZIDOviImmediateSite *sites, int count);
int psx_mod_immediate_site_count(void);

/* Nonzero while at least one selector is set and at least one site exists. */
extern int g_psx_mod_immediate_live;

/* The instruction word at address with the selected alternative immediate, else unchanged. */
u32 psx_mod_immediate_patch(u32 address, u32 word);

/* 1 when the value was stored and sites exist. Only during plug-in activation; online only 0
 * is accepted, and a refused nonzero value makes the session invalid. */
int psx_mod_set_immediate_selector(u32 index, u32 value);
/* The selector's value (0 above index 63): the callback-table entry and the mod API. */
u32 psx_mod_immediate_select(u32 index);
u32 psx_mod_immediate_selector(u32 index);

/* Session brackets: reset clears selectors and every session flag; a session begins offline or
 * online; activation brackets the plug-ins' selector changes. */
void psx_mod_immediate_reset(void);
void psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
/* 0 when a selector change was refused during this online session. */
int psx_mod_immediate_session_valid(void);

PSX_EXTERN_C_END

#endif
