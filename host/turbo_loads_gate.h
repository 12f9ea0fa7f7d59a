/* The turbo-loads gate: whether the emulation may run unthrottled because the game is loading
 * from disc. Plain C. */
#ifndef PSX_TURBO_LOADS_GATE_H
#define PSX_TURBO_LOADS_GATE_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct TurboLoadsGate {
    u64 window; /* one bit per frame for the last 60 frames (bit 0 newest): a data sector was read */
    u32 open;   /* 1 while the gate is open */
    s32 hold;   /* frames left before an idle open gate closes */
} TurboLoadsGate;

/* Idle frames an open gate stays open after the last read or load activity (6 by default). */
extern int g_turbo_load_release_frames;

void turbo_loads_gate_reset(TurboLoadsGate *gate);

/* 1 when turbo loads are enabled and no netplay session, self-check resimulation or armed input
 * route forbids them. */
int turbo_loads_gate_allowed(int enabled, int netplay_active, int selfcheck_resimulating, int input_route_armed);

/* Advances the gate by one frame; 1 while it is open. It opens once 40 of the last 60 frames read
 * data, and closes hold_frames + 1 frames after the last read or activity. */
int turbo_loads_gate_step(TurboLoadsGate *gate, int read, int activity, int hold_frames);

/* Frames with a read among the last 60. */
int turbo_loads_gate_window_reads(const TurboLoadsGate *gate);

PSX_EXTERN_C_END

#endif
