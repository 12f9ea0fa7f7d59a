/* The rollback engine's hooks. The engine lies outside the system: without it every query answers
 * 0 and every notification does nothing. Plain C. */
#ifndef PSX_NETPLAY_RB_H
#define PSX_NETPLAY_RB_H

#include "core/cpu_state.h"
#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* ---- Notifications ---- */
void psx_netplay_rb_bind(CPUState *cpu);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(CPUState *cpu, u32 pc);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(void);
void psx_netplay_rb_clear_fmv_desync_hold(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(u32 digest);
void psx_netplay_rb_boot_dig0_note_peer(u32 digest);
void psx_netplay_rb_tip_hold_block_quiet(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);

/* ---- Queries ---- */
int psx_netplay_rb_top_level_resume_active(void);
int psx_netplay_rb_begin_rewind(void);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
/* Since when (host milliseconds) the boot digests of the peers differ; 0 while they agree. */
u32 psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
/* The engine holds the last picture at the tip. */
int psx_netplay_rb_tip_holding(void);
u32 psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
u32 psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(void);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
u32 psx_netplay_rb_confirmed_frontier(void);
int psx_netplay_rb_confirmed_remaining(void);
u32 psx_netplay_rb_episode_count(void);
u32 psx_netplay_rb_take_replay_ticks(void);
u32 psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
int psx_netplay_rb_snap_count(void);
/* The guest basic-block PC the engine keeps as the resume PC to prefer, or 0. */
u32 psx_netplay_rb_sticky_bb_pc(void);
int psx_netplay_rb_rtt_estimate_ms(void);

/* After a dispatch returned with PC 0: non-zero with the PC to resume at in out_pc; 0 leaves out_pc. */
int psx_netplay_rb_recover_null_pc(CPUState *cpu, u32 *out_pc);
/* Copies src to dst with the copy's PC 0, for digests that must not depend on the PC; nothing when
 * either is null. */
void psx_netplay_rb_cpu_for_present_digest(CPUState *dst, const CPUState *src);

PSX_EXTERN_C_END

#endif
