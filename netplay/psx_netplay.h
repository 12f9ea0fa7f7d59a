/* The netplay session as the rest of the system consults it: its queries and notifications, and the
 * state digests. Without a transport every query gives its fixed "no session" answer and every
 * notification does nothing; offline play runs on those answers. The state digests and the rollback
 * self-check are declared in netplay_state_digest.h and psx_selfcheck.h, included at the end.
 * Plain C. */
#ifndef PSX_NETPLAY_H
#define PSX_NETPLAY_H

#include <stddef.h>

#include "core/cpu_state.h"
#include "core/psx_types.h"
#include "input/psx_net_pad.h"
#include "netplay/psx_netplay_config.h"

PSX_EXTERN_C_BEGIN

/* ---- The session and its roles ---- */
int psx_netplay_active(void); /* the general gate of every netplay behaviour */
int psx_netplay_is_running(void); /* the link to the peers is up */
int psx_netplay_is_resimulating(void); /* a rollback re-simulation runs */
int psx_netplay_is_host(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_local_slot(void); /* -1 without a session */
int psx_netplay_local_port(void); /* this peer's UDP port; -1 without a session */
int psx_netplay_input_player(void); /* which local player this peer feeds (0 without a session) */
int psx_netplay_seat_count(void);
int psx_netplay_peer_seats(void);

/* ---- Ticks, delay and catch-up ---- */
u32 psx_netplay_sim_tick(void);
u32 psx_netplay_resolved_through(void);
u32 psx_netplay_hash_confirm_through(void);
int psx_netplay_remote_lead(void);
int psx_netplay_input_delay(void); /* frames; 2 without a session */
int psx_netplay_rollback_mode(void);
int psx_netplay_catchup_budget(void);
void psx_netplay_catchup_consume_frame(void);

/* ---- Liveness, desyncs and the link ---- */
int psx_netplay_running_liveness_timeout_ms(void);
/* The peer left or was silent longer than timeout_ms (0: no time-out check). */
int psx_netplay_peer_disconnected(int timeout_ms);
void psx_netplay_touch_peer_liveness(void);
/* Non-zero with the tick and both input words when an input desync was seen; else the outputs are
 * left as they were. */
int psx_netplay_input_desync(u32 *tick, u32 *local, u32 *remote);
const char *psx_netplay_transport_name(void);
int psx_netplay_ice_failed(void);

/* ---- Own-view presentation ---- */
int psx_netplay_local_view(void);
int psx_netplay_local_view_shed(void);
void psx_netplay_present_local_view(void);
void psx_netplay_local_view_clear(void);

/* ---- Pads and the admit barrier ---- */
int psx_netplay_content_note(void);
int psx_netplay_sim_pad(int player);
int psx_netplay_needs_local_sample(void);
/* Writes the live remote pad's active-low buttons to out (0xFFFF without one) when out is given;
 * non-zero when a live pad was there. */
int psx_netplay_live_pad_buttons(u16 *out);
void psx_netplay_stage_local(const PsxNetPad *pad);
void psx_netplay_pad_trace_dev(int player, int fallback, int start_held, u16 buttons);
int psx_netplay_poll_admit(void); /* 1: this frame may run */
/* Puts both ports' pads back into their session-neutral form; the serial port's answer. */
int psx_netplay_release_pads(void);

/* ---- Shared save states ---- */
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
/* The host's synced save or load of a slot: non-zero when queued. */
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
/* A rollback or rewind snapshot was loaded. */
void psx_netplay_on_rb_snap_loaded(void);

/* ---- Diagnostics ---- */
int psx_netplay_cd_bisect_active(void);
void psx_netplay_cd_bisect_arm(void);
/* The session summary (its text, and two numbers); 0. A null buffer or size 0 is not written. */
int psx_netplay_diag_snapshot(char *buf, size_t size, s32 *a, s32 *b);
void psx_netplay_link_diag(char *buf, size_t size);
/* What the admit barrier waits for: a stall text cut to size - 1, the tick and the peer's lead. */
void psx_netplay_admit_wait_info(char *buf, size_t size, s32 *sim, s32 *lead);
void psx_netplay_diag_tick(void);

/* ---- An ICE connection taken over from the lobby ---- */
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
void psx_netplay_ice_stash_discard(void);

/* ---- Life cycle and per-frame service ---- */
/* Starts a session from the configuration: 0 on success, else a negative failure code. */
int psx_netplay_start(const PsxNetplayConfig *config);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_bind_cpu(CPUState *cpu);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_wait_recv(int ms);
/* A rollback snapshot opportunity at a basic-block edge. */
void psx_netplay_poll_snap(CPUState *cpu, u32 pc);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);

PSX_EXTERN_C_END

#include "netplay/netplay_state_digest.h"
#include "netplay/psx_netplay_rb.h"
#include "netplay/psx_selfcheck.h"

#endif
