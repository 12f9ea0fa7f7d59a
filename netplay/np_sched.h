/* The netplay scheduler's hooks. The scheduler lies outside the system: without it they give the
 * answers of a session that runs at its nominal delay and never stalls. Plain C. */
#ifndef PSX_NP_SCHED_H
#define PSX_NP_SCHED_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

void np_sched_bind(void);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(u32 tick);
int np_sched_pre_admit(void);
void np_sched_post_admit(void);
void np_sched_set_admit_stall(const char *tag);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(u32 tick);
void np_sched_note_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);
void psx_netplay_timesync_on_episode_boundary(void);
/* The wire tick that carries the inputs of simulation tick sim. */
u32 np_sched_wire_for_sim(u32 sim);
int np_sched_real_delay_enabled(void);
/* The tag of the admit stall in force ("" for none). */
const char *np_sched_admit_stall_tag(void);
/* A remote input for tick was missing: non-zero to predict it; why names the decision. */
int np_sched_on_remote_miss(u32 tick, u32 wire, int slot, int lead, int delay, const char **why);

PSX_EXTERN_C_END

#endif
