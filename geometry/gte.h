/* The GTE (coprocessor 2): register moves and commands on the 32 data and 32 control registers
 * that CPUState holds in hardware order. Between commands those registers are kept in canonical
 * form (16-bit registers sign- or zero-extended, derived registers consistent with their
 * sources), so that a register read never has to unpack anything. Plain C: compiled guest code
 * and overlays receive these entry points through the overlay callback table. */
#ifndef PSX_GTE_H
#define PSX_GTE_H

#include <stdbool.h>

#include "core/cpu_state.h"
#include "geometry/gte_precision.h"

PSX_EXTERN_C_BEGIN

/* Met by every RTPS and RTPT before the GTE unpacks its registers; null when no render pass needs
 * it. A non-zero answer means the hook loaded another rotation and translation (control registers
 * 0-7) for this one command; the GTE puts the guest's own values back afterwards. */
typedef int (*PsxProjectionCommandFn)(CPUState *cpu, u32 command, bool is_rtpt);
extern PsxProjectionCommandFn g_psx_projection_command;

/* Runs one COP2 command (the low 25 bits of the instruction) and charges its latency to guest
 * time. An undefined operation number ends the process with status 1. */
void gte_execute(CPUState *cpu, u32 instruction);
/* The same without charging any time; for the BIOS high-level emulation. */
void psx_hle_gte_execute(CPUState *cpu, u32 instruction);

/* MFC2 / SWC2 and CFC2: a register number above 31 reads as 0. */
u32 gte_read_data(CPUState *cpu, u32 reg);
u32 gte_read_ctrl(CPUState *cpu, u32 reg);
/* MTC2 / LWC2 and CTC2: a register number above 31 is ignored. */
void gte_write_data(CPUState *cpu, u32 reg, u32 value);
void gte_write_ctrl(CPUState *cpu, u32 reg, u32 value);

/* For callers that loaded or changed the GTE register words wholesale (state loads): brings them
 * into canonical form and drops the precision history that no longer matches them. */
void gte_canonicalize_cpu_state(CPUState *cpu);
/* 1 when the 32 data and 32 control words are in the forms the GTE keeps them in (halves
 * sign- or zero-extended, colour and leading-count results in their ranges, FLAG without its
 * unused bits); reads only. A restored state is held to it. */
int gte_registers_validate(const u32 data[32], const u32 ctrl[32]);

/* Commands are not counted in this system: always 0. */
u64 gte_get_exec_count(void);

/* ---- Precise NCLIP and culling queries ---- */

/* The exact-sign switch (on at start-up). */
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
/* The sign of an NCLIP result that code at `site` tests: the precise winding of the latest NCLIP
 * when that is known and `native` is its result, else the sign of native. */
s32 gte_nclip_exact_sign(s32 native, u32 site);
/* The precise winding behind the latest NCLIP (or the one before it) whose result was native,
 * when the widened picture saturated a vertex horizontally: nonzero, with the sign (-1, 0, 1)
 * written to *sign; 0 and nothing written otherwise. */
int gte_nclip_native_wide_sign(s32 native, s32 *sign);
int gte_nclip_native_wide_previous_sign(s32 native, s32 *sign);
/* 1 when an NCLIP result of exactly 0, tested at the branch at site, is a front face by its
 * precise winding. */
int gte_nclip_zero_positive(s32 native, u32 site);

/* Statistics per guest function (keyed by the last store PC) and per call site: 256 slots each,
 * placed by hash; an event finding every slot taken by other keys is counted as dropped. */
#define GTE_NCLIP_STATS_SLOTS 256
typedef struct GteNclipStat {
    u32 key; /* 0: empty */
    u32 count;
    u32 second; /* functions: disagreements; sites: precise sign other than native's / front faces */
    u32 third;  /* functions: triangles with an edge coordinate; sites: precise unavailable / not zero-safe */
    u32 frame;  /* host frame of the last update */
} GteNclipStat;
/* Each pointer may be null. */
void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements);
/* The used entries in table order, at most n; n <= 0 gives 0. */
int gte_nclip_func_stats(GteNclipStat *out, int n);
int gte_nclip_site_stats(GteNclipStat *out, int n);
/* Empties both tables and their dropped counts. */
void gte_nclip_stats_reset(void);
void gte_nclip_stats_dropped(u64 *functions, u64 *sites);
/* Back to the start-up state: switch on, no records, counters and tables empty. */
void gte_nclip_test_reset(void);

PSX_EXTERN_C_END

#endif
