/* Netplay session queries. Plain C. */
#ifndef PSX_NETPLAY_H
#define PSX_NETPLAY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

int psx_netplay_active(void);
/* The CD bisect diagnostic is on; the current simulation tick; a re-simulation runs. */
int psx_netplay_cd_bisect_active(void);
u32 psx_netplay_sim_tick(void);
int psx_netplay_is_resimulating(void);
/* The local input player (0 without a session). */
int psx_netplay_input_player(void);

#include "core/cpu_state.h"

/* Rollback: a replacement PC after a dispatch returned with PC 0. */
int psx_netplay_rb_recover_null_pc(CPUState *cpu, u32 *out_pc);
void psx_netplay_poll_snap(CPUState *cpu, u32 pc);
int psx_selfcheck_enabled(void);
/* Non-zero while the rollback self-check re-simulates frames. */
int psx_selfcheck_resim_active(void);
void psx_selfcheck_poll(CPUState *cpu, u32 pc);
/* Non-zero while the rollback self-check locks input. */
int psx_selfcheck_input_locked(void);
/* The guest basic-block PC the rollback keeps for the present gate, or 0. */
u32 psx_netplay_rb_sticky_bb_pc(void);
/* The host's synced save or load of a slot: non-zero when queued. */
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
/* A rollback or rewind snapshot was loaded. */
void psx_netplay_on_rb_snap_loaded(void);
/* The state digests (CRC-32s): the core of the CPU context and machine (0 for none), its parts (CPU
 * registers, clock and IRQ registers, timers, RAM, dirty bitmap), the GPU and VRAM, the SPU and
 * MDEC, and the CD-ROM, scratchpad, DMA and SIO parts. */
u32 netplay_core_digest(CPUState *cpu);
void netplay_core_digest_parts(CPUState *cpu, u32 parts[5]);
u32 netplay_av_digest(void);
u32 netplay_aux_digest(void);
u32 netplay_baseline_ext_digest(void);

PSX_EXTERN_C_END

#endif
