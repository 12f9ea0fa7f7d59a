/* The presentation step of the host frame: whether this frame presents, the blank frame of a
 * switched-off display, the present ring record, the staging of the guest's picture and the
 * hand-over to the presenter. Emulation thread. Plain C. */
#ifndef PSX_HOST_FRAME_DISPATCH_H
#define PSX_HOST_FRAME_DISPATCH_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

/* Set by the save-state loader: present once even when the display is off. */
extern int s_force_present_after_load;
/* A blank frame was presented since the display went off. */
extern int s_disabled_frame_presented;

/* Pictures of at most this many pixels take part in the frame blend. */
#define HOST_FRAME_BLEND_MAX_PIXELS 0x50000

/* Presents this frame's picture (the last step of the host frame). */
void host_frame_present(void);

/* The ring kind of a presented frame: 1 plain, else 2 once the game has started, else 3. */
int host_frame_present_kind(int plain, int game_started);

/* The netplay movie divider for a PSX_NET_FMV_PRESENT_DIV text: 1..8, else 2. */
int host_frame_net_fmv_divider(const char *text);

/* The netplay movie divider step: 1 when the frame presents; counter is the frames still held. */
int host_frame_net_fmv_step(int divider, int *counter);

/* A rollback catch-up frame whose simulation tick is not new: 1 when it presents live (more than 24
 * frames remain and the last live present is at least 150 ms old, or none was made); *last_ms is
 * updated when it presents. */
int host_frame_catchup_presents_live(u32 remaining, u64 now_ms, u64 *last_ms);

/* Blends the picture with the previous one of the same pixel count (halves of each, opaque) and
 * keeps the unblended picture as the next previous one; pictures above the limit are neither
 * blended nor kept. Answers 1 when it blended. */
int host_frame_blend(u32 *pixels, int count);

/* The 24-bit cut-over: answers the blank frames the staging must show for this frame (2 on the
 * frame a movie starts after a gap, else 0). depth24 is the frame's depth, recent a decode within
 * 3 VBlanks, idle no decode within 30. */
int host_frame_depth24_cutover(int depth24, int recent, int idle);

/* After a state load: no cut-over blank pending, a gap seen, and the previous-movie flag set to
 * whether the display is 24-bit now. */
void host_frame_depth24_cutover_after_load(int depth24_now);
/* Drops a pending cut-over blank only. */
void host_frame_depth24_clear_cutover_blank(void);
/* The cut-over state: blank frames pending, gap seen, previous-movie flag (tests). */
void host_frame_depth24_cutover_state(int *blank, int *saw_gap, int *movie);

/* Clears the dispatch state (session start, menu resume, tests). */
void host_frame_dispatch_reset(void);

PSX_EXTERN_C_END

#endif
