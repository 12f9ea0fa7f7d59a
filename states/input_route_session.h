/* The input-route session: the process-wide owner of one input route, its marker and checkpoint
 * tables, and the readers that fill them. Emulation thread only. Plain C. */
#ifndef PSX_INPUT_ROUTE_SESSION_H
#define PSX_INPUT_ROUTE_SESSION_H

#include "disc/cdrom.h"
#include "states/input_route_file.h"

PSX_EXTERN_C_BEGIN

/* The step buffers admission offers a route, each of INPUT_ROUTE_STEP_BUFFER_STEPS steps. */
typedef struct InputRouteStepBuffers {
    InputRouteDigitalStep *digital;
    InputRouteDualShockStep *dualshock;
    InputRouteTwoDigitalStep *two_digital;
} InputRouteStepBuffers;

/* What admission's read found. */
typedef struct InputRouteRead {
    u32 version; /* 1, 2 or 3 */
    InputRoutePads pads; /* the buffer that holds the steps */
    u32 frame_count;
    u32 step_count;
} InputRouteRead;

/* Reads a whole route file (versions 1 to 3) from its start for admission. The first version-3
 * read allocates the checkpoint table, which is then kept. A version-3 description goes to *meta,
 * its markers and checkpoints to the session's tables. On a rejection the marker table is
 * cleared; the caller frees the step buffers and closes the file (input_route_close). */
const char *input_route_session_read(FILE *file, const InputRouteStepBuffers *buffers, InputRouteMeta *meta,
                                     InputRouteRead *out);

/* Read a version-3 route again, from the header at the file's position, into the caller's step
 * buffer (the debug server's preload). A version-3 route must have been read for admission in this
 * process before. On success the session's marker and checkpoint tables take what the file holds
 * (its description stays as admission set it); a rejection changes nothing. Both outputs are 0
 * until success. */
const char *input_route_session_read_v3_digital(FILE *file, InputRouteDigitalStep *steps, u32 *step_count,
                                                u32 *frame_count);
const char *input_route_session_read_v3_dualshock(FILE *file, InputRouteDualShockStep *steps, u32 *step_count,
                                                  u32 *frame_count);
const char *input_route_session_read_v3_two_digital(FILE *file, InputRouteTwoDigitalStep *steps, u32 *step_count,
                                                    u32 *frame_count);

/* The session's tables: 256 markers; 256 checkpoints, or NULL before the first version-3 read. */
const InputRouteMarker *input_route_session_markers(void);
const InputRouteCheckpoint *input_route_session_checkpoints(void);

/* The receipt of one console event of a route (type, disc number, result, host frame, guest cycle,
 * the drive around the event, the data-track file and the event's error text); 0 when it could not
 * be written. */
int input_route_session_event_receipt(u8 type, u8 disc, int result, u64 host_frame, u64 guest_cycle,
                                      const CdromRouteObservation *before, const CdromRouteObservation *after,
                                      const char *source_path, size_t source_path_length, const char *error);

PSX_EXTERN_C_END

#endif
