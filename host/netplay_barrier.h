// The netplay admit barrier: every guest frame of a match waits here until the session admits it,
// staging this player's pad meanwhile, or until the match ends (a peer gone, a boot digest that
// stays different, a failed or stalled shared load, a stalled link or admit, the window closed or
// Escape). While it waits it says what it waits for, keeps the held picture shown and the freeze
// detector paused. Emulation thread.
#pragma once

#include "core/psx_types.h"

extern "C" {

// Waits until the session admits the next frame or the match ends; the caller then asks
// psx_return_to_lobby_requested. buttons: the frame's active-low input word for the local player,
// or negative to capture the local pad here.
void netplay_barrier_admit(int buttons);

} // extern "C"

// The admit-stall limit once the link is up: PSX_NET_ADMIT_STALL_MS (decimal), read once, taken
// only within 2,000..600,000 ms; 20,000 ms otherwise.
u32 netplay_admit_stall_ms();

// The scripted pad of test tooling (PSX_NET_TEST_INPUT_SEED, _FROM and _HOLD, read on the first
// call, the script announced once on standard error): false while the seed is 0; else true with
// the buttons for the simulation tick, which change only every 8 ticks.
bool netplay_test_input(u32 sim_tick, u16 *buttons);

// The cached switches and the input-desync line's latch back to their start (tests).
void netplay_barrier_reset();
