// Stand-ins for what the pad sampling, the event pump and the hotkeys ask of subsystems not built
// yet: no replay or input route drives the pads, no self-check mashes, and the actions that would
// save, rewind, record, end netplay or shut the session down are recorded and do nothing more.
// Rewind is states/psx_rewind.cpp's own.
#include <string>

#include "input/host_input_needs.h"
#include "platform/standin_calls.h"

int replay_session_owns_p1(void) { return 0; }
void apply_replay_p1_to_sio(void) { standin_record("apply_replay_p1_to_sio", ""); }
void replay_session_toggle_record(void) { standin_record("replay_session_toggle_record", ""); }
int input_route_session_release_dualshock(u16) { return 0; }
int input_route_session_owns_ports(void) { return 0; }
int input_route_session_release_port2(u16 *) { return 0; }

void savestate_menu_toggle(u32 keycode) { standin_record("savestate_menu_toggle", std::to_string(keycode)); }
void savestate_submit_slot(int slot, int save)
{
    standin_record("savestate_submit_slot", std::to_string(slot) + "," + std::to_string(save));
}
int g_rewind_enabled = 0;

int psx_selfcheck_mash_override(u16 *) { return 0; }
void psx_selfcheck_note_pad(int, u16, u8, u8, u8, u8, int) {}
void netplay_soft_exit(const char *reason) { standin_record("netplay_soft_exit", reason ? reason : ""); }

