// The netplay scheduler's hooks while no scheduler is attached: the session keeps its nominal
// delay, a wire tick is the simulation tick, nothing stalls and a missing remote input is
// predicted.
#include "netplay/np_sched.h"

void np_sched_bind(void) {}
void np_sched_reset_session(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(u32) {}
int np_sched_pre_admit(void) { return 0; }
void np_sched_post_admit(void) {}
void np_sched_set_admit_stall(const char *) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(u32) {}
void np_sched_note_episode_boundary(void) {}
void np_sched_arm_absurd_invent_catchup(void) {}
void psx_netplay_timesync_on_episode_boundary(void) {}
u32 np_sched_wire_for_sim(u32 sim) { return sim; }
int np_sched_real_delay_enabled(void) { return 1; }
const char *np_sched_admit_stall_tag(void) { return ""; }

int np_sched_on_remote_miss(u32, u32, int, int, int, const char **why)
{
    if (why) *why = "stub";
    return 1;
}
