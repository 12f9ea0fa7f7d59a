/* The capture mark: at a moment of interest, the wide picture is saved as a PNG file in the
 * captures folder and the diagnostic rings are frozen for examination until a command releases
 * them. Plain C. */
#ifndef PSX_CAPTURE_MARK_H
#define PSX_CAPTURE_MARK_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_CAPTURE_PATH_MAX 512

typedef struct PsxCaptureMarkState {
    int frozen;
    u64 mark_count;
    u64 mark_frame;
    char wide_path[PSX_CAPTURE_PATH_MAX]; /* inside the captures folder */
    int wide_ok;
} PsxCaptureMarkState;

/* Takes a mark unless the capture is already frozen (then nothing changes); answers 1 either way. */
int debug_server_capture_mark(void);
const PsxCaptureMarkState *debug_capture_mark_state(void);
/* Clears the frozen flag and lets the rings the mark froze record again; the mark's count, frame
 * and wide picture stay for the status. */
void debug_capture_release(void);
/* Whether the capture records are frozen (the display ring stops too). */
int debug_capture_frozen(void);
/* Clears the frozen flag, the mark count and frame and the wide capture's outcome (a fresh
 * process); the rings themselves are left as they are. */
void debug_capture_mark_reset(void);

/* Writes the displayed picture with its native-wide extension as a PNG file at path inside the
 * captures folder; null on success (and the size where asked), else the reason:
 * "native-wide not engaged (extra=0; need a wide game frame)", "display disabled",
 * "alloc failed", "no wide surface for displayed buffer", "cannot open file",
 * "png encode failed". */
const char *write_wide_png(const char *path, int *out_width, int *out_height);

PSX_EXTERN_C_END

#endif
