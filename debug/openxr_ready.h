/* The VR readiness receipt: a one-shot JSON file (PSX_OPENXR_READY_FILE, which must not exist yet)
 * that tells a launcher or test harness starting the game in VR whether the VR session runs,
 * tracks and has shown frames, after the state load PSX_LOAD_SLOT asked for, or why it cannot.
 * Emulation thread, from the host frame. Plain C. */
#ifndef PSX_DEBUG_OPENXR_READY_H
#define PSX_DEBUG_OPENXR_READY_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* The state load asked for at start: the slot (-1 when invalid) and why it was not staged (null or
 * empty when it was). */
void openxr_ready_record_load_request(int slot, const char *reason);
/* Every VBlank with the host frame number: arms on the first call, then writes the receipt once
 * per VR session when its outcome is known. */
void openxr_ready_report_tick(u64 frame);

/* Tests: back to the state before the first call, and the clock of the write retries (null: the
 * monotonic clock), in ms. */
void openxr_ready_reset_for_tests(void);
void openxr_ready_set_clock_for_tests(double (*now_ms)(void));

PSX_EXTERN_C_END

#endif
