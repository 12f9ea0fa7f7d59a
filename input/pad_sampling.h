// Once per guest frame the host devices of both player slots become the pads, mouse, NeGcon and
// light gun the serial port answers with; netplay and the mod pad hooks read a local slot as a
// PsxNetPad through the capture functions. Emulation thread only; nothing is locked.
#pragma once

#include "input/host_players.h"
#include "input/psx_net_pad.h"

// Relative mouse mode is on; the sub-count remainders of the mouse motion carried between frames.
extern bool g_mouse_captured;
extern double g_mouse_frac[2];

// The slot's gamepad as an active-low button word (0xFFFF without an open gamepad). Player number
// 1 ignores the buttons the pad shortcuts claimed.
u16 pad_buttons_for(const PlayerInput *player, int number, bool analog);
// The slot's sticks (LX, LY, RX, RY); single_axis_x gives the NeGcon's twist law on LX.
void pad_sticks_for(const PlayerInput *player, int number, u8 out[4], bool single_axis_x);

// The per-frame sampling; override is a pad word from an input route or the self-check, -1 none.
void sample_pad_into_sio(int override_word);
// Puts an override word on the ports.
void apply_input_override_to_sio(u16 word);
// The debug server's port-2 word of this frame (-1 none), handed over once per frame before sampling.
void pad_sampling_set_debug_port2(int word);
// After the ports are sampled: the debug server's port-2 word, stick and connection overrides.
void apply_debug_pad_overrides();

// One local slot as netplay sends it; 0 for a slot with no device, a mouse or a light gun.
int capture_pad_slot_exclusive(int index, PsxNetPad *pad);
// One local slot as the mod pad hooks see it (neutral: only the type; host_view: the host's full
// view of the port, sticks included).
int capture_pad_slot_view(int index, PsxNetPad *pad, bool neutral, bool host_view);

// PSX_DEV_INPUT: "1", "true", "yes" or "on" (trimmed, any case), read once.
bool dev_any_input_enabled();
// With developer input, the sticks of every connected gamepad; the last off-centre one wins.
void dev_any_controller_sticks(u8 out[4]);
// Mod API: the local player's sticks; 1 when it produced them.
extern "C" int psx_mod_read_local_pad_sticks(int index, u8 out[4]);

// PSX_HOLD_PADS ("%x,%x"), parsed on the first call: holds the words on the ports every frame.
void env_pad_hold_apply();
// Relative mouse mode on exactly while a mouse player wants it and nothing else has the mouse.
void mouse_capture_sync();
// Whether the local mouse policy may drive the guest this frame.
bool local_mouse_live(int override_word);

// A trigger axis (0..32767) as a byte: 0 at or below 0, 255 at full travel.
u8 pad_trigger_byte(s32 value);

// Back to the state at start: environment switches read again, mouse released, remainders zero.
void pad_sampling_reset();
