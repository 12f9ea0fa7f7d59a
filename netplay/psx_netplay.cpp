// The netplay session's entry points while no transport is attached: no session runs, so every
// query gives the answer of offline play and every notification has nothing to act on. These
// answers are the product's behaviour, not placeholders. They stay in a file of their own: tests
// replace single entry points through link-time wraps, which only reach calls from other files.
#include "netplay/psx_netplay.h"
#include "netplay/psx_netplay_session.h"

#include "input/sio.h"
#include "netplay/netplay_text.h"

namespace {

// The session summary the debug server shows; a transport would keep it current.
const char *const kDiagText = "off";

} // namespace

int psx_netplay_active(void) { return 0; }
int psx_netplay_is_running(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_is_spectator(void) { return 0; }
int psx_netplay_host_spectates(void) { return 0; }
int psx_netplay_local_slot(void) { return -1; }
int psx_netplay_local_port(void) { return -1; }
int psx_netplay_input_player(void) { return 0; }
int psx_netplay_seat_count(void) { return 0; }
int psx_netplay_peer_seats(void) { return 0; }

u32 psx_netplay_sim_tick(void) { return 0; }
u32 psx_netplay_resolved_through(void) { return 0; }
u32 psx_netplay_hash_confirm_through(void) { return 0; }
int psx_netplay_remote_lead(void) { return 0; }
int psx_netplay_input_delay(void) { return 2; }
int psx_netplay_rollback_mode(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
void psx_netplay_catchup_consume_frame(void) {}

int psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
int psx_netplay_peer_disconnected(int) { return 0; }
void psx_netplay_touch_peer_liveness(void) {}
int psx_netplay_input_desync(u32 *, u32 *, u32 *) { return 0; }
const char *psx_netplay_transport_name(void) { return "none"; }
int psx_netplay_ice_failed(void) { return 0; }

int psx_netplay_local_view(void) { return 0; }
int psx_netplay_local_view_shed(void) { return 0; }
void psx_netplay_present_local_view(void) {}
void psx_netplay_local_view_clear(void) {}

int psx_netplay_content_note(void) { return 0; }
int psx_netplay_sim_pad(int) { return 0; }
int psx_netplay_needs_local_sample(void) { return 0; }

int psx_netplay_live_pad_buttons(u16 *out)
{
    if (out) *out = 0xFFFF;
    return 0;
}

void psx_netplay_stage_local(const PsxNetPad *) {}
void psx_netplay_pad_trace_dev(int, int, int, u16) {}
int psx_netplay_poll_admit(void) { return 1; }

// The serial port answers nothing of its own for this request.
int psx_netplay_release_pads(void)
{
    sio_netplay_canonicalize_session_pads(0);
    return 0;
}

int psx_netplay_in_load_barrier(void) { return 0; }
int psx_netplay_consume_load_apply_failed(void) { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
void psx_netplay_on_rb_snap_loaded(void) {}

int psx_netplay_cd_bisect_active(void) { return 0; }
void psx_netplay_cd_bisect_arm(void) {}

int psx_netplay_diag_snapshot(char *buf, size_t size, s32 *a, s32 *b)
{
    netplay_text_out(buf, size, kDiagText);
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

void psx_netplay_link_diag(char *buf, size_t size) { netplay_text_out(buf, size, "off"); }

void psx_netplay_admit_wait_info(char *buf, size_t size, s32 *sim, s32 *lead)
{
    netplay_text_out(buf, size, "off");
    if (sim) *sim = 0;
    if (lead) *lead = 0;
}

void psx_netplay_diag_tick(void) {}

int psx_netplay_ice_stash_from_lobby(void) { return 0; }
int psx_netplay_ice_stash_held(void) { return 0; }
void psx_netplay_ice_stash_discard(void) {}

int psx_netplay_built(void) { return 0; }
int psx_netplay_start(const PsxNetplayConfig *) { return -1; }
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_bind_cpu(CPUState *) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_pump(void) {}
void psx_netplay_finish_frame(void) {}
void psx_netplay_wait_recv(int) {}
void psx_netplay_poll_snap(CPUState *, u32) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
