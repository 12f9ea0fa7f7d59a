/* Two Start-button diagnostics for comparing offline and online play: the start-bisect trace of
 * every Start sample along the input path, and the start-consumer trace of the Start bit the guest
 * sees per simulated frame. Each switch is read from the environment on first use and kept for the
 * run. Plain C. */
#ifndef PSX_START_DIAG_H
#define PSX_START_DIAG_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* PSX_START_BISECT exactly "1"; announced once on standard error. */
int psx_start_bisect_enabled(void);
/* Companion switches, each exactly "1" and announced once. */
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
/* PSX_START_BISECT_SPIN exactly "1", silently. */
int psx_start_bisect_spin_log(void);
/* One Start sample of the input path (path null for unknown); sdl, cap, deb and sio negative when
 * that stage has no sample. Written only while the bisect switch is on. */
void psx_start_bisect_log(const char *path, u32 sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);

/* PSX_START_CONSUMER exactly "1"; announced once on standard error. */
int psx_start_consumer_enabled(void);
/* Counts a simulated frame while the consumer switch is on: the new count, 0 when off. */
u32 psx_start_consumer_offline_frame(void);
/* The Start bit (bit 3 of the active-low buttons) slot 0 to 2 applied at sim: a line when it
 * changed or the sim moved on. */
void psx_start_consumer_note(int slot, u32 sim, u16 buttons);

PSX_EXTERN_C_END

#endif
