/* The input-route session: the process-wide owner of one input route. The host tells it the product
 * it runs (disc boot serial, disc image, BIOS file, the roster of discs and the executor of console
 * events) and asks it to admit the route of PSX_INPUT_ROUTE_FILE before the first guest frame. It
 * keeps the route's marker and checkpoint tables and the readers that fill them, and the disc
 * digest of the product. This product plays routes and captures release observations; it does not
 * record routes. Emulation thread only. Plain C. */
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

/* ---- Playback ---- */

/* Once per VBlank: runs the console events, then the markers, of the route frame this boundary
 * handles. -1 goes on; otherwise the host exits with the answer: 0 every marker matched, 3 one did
 * not (both only with PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS "1"), 2 a console event failed. */
int input_route_session_boundary(void);
/* Port 1's word for the next frame (0 to 0xFFFF), or -1 when no route is loaded. */
int input_route_session_release_override(void);
/* Applies the released word with the current stick bytes and Analog button to port 1 of a
 * DualShock route: 1; 0 for other routes (nothing applied). */
int input_route_session_release_dualshock(u16 word);
/* Port 2's word of the current step of a two-digital route: 1; 0 for other routes or no out. */
int input_route_session_release_port2(u16 *word);
/* While an event of an active route is due: 1 with its route frame and its index in the route. */
int input_route_session_event_position(u32 *route_frame, u32 *ordinal);

/* Where playback stands, in this order. */
typedef struct InputRouteSessionCheckpoint {
    u32 active;
    u32 owns_ports;
    u32 route_armed;
    u32 boundary_counter;
    u32 next_marker;
    u32 next_event;
    u32 all_matched;
    u32 exit_after_markers;
} InputRouteSessionCheckpoint;

/* 0 while a step buffer is loaded or out is missing. */
int input_route_session_checkpoint_get(InputRouteSessionCheckpoint *out);
int input_route_session_checkpoint_validate(const InputRouteSessionCheckpoint *record);
/* receipts: the receipt lines written up to the position (one per event passed), or NULL. */
int input_route_session_checkpoint_restore(const InputRouteSessionCheckpoint *record, const char *receipts,
                                           size_t length);
/* 1 when no receipt stream is open or it flushed. */
int input_route_session_checkpoint_flush(void);

/* ---- Product ---- */

/* Carries out one console event of a route: kind 2 opens the tray, 3 closes it, 4 selects the disc
 * at path (the roster entry; NULL for the other kinds). Non-zero on success; on failure it may
 * write a reason into error (160 bytes). */
typedef int (*PsxInputRouteEventFn)(u8 type, u8 disc, const char *path, char *error, size_t error_size);

/* Stores the product's serial (up to 127 characters), disc image path (up to 4,095) and the BIOS
 * file's stem, and forgets both disc digests. Answers the stem, which lives until the next call. */
const char *input_route_session_set_product(const char *serial, const char *disc_path, const char *bios_path);
/* A disc change: the new serial and image, both disc digests forgotten. */
void input_route_session_set_disc(const char *serial, const char *disc_path);
/* The discs console events may select, in disc-index order (at most 8, each a non-empty path of at
 * most 4,095 characters). 1 when stored; 0 leaves an empty roster. */
int input_route_session_set_disc_roster(const char *const *paths, int count);
void input_route_session_set_event_executor(PsxInputRouteEventFn executor);
/* The host's frame count, which the observer of a release is told at each boundary (0 unset). */
typedef u64 (*PsxInputRouteFrameFn)(void);
void input_route_session_set_frame_source(PsxInputRouteFrameFn frame_source);

/* ---- Admission and identity ---- */

/* Reads the route file, checks it against the product, sets up the controller ports, starts the
 * observer when PSX_INPUT_ROUTE_CAPTURE_DIR is set, and arms the route: 1. 0 when refused, with
 * one line on standard error; nothing is then armed or kept. One route per process. */
int input_route_session_admit(const char *path);
/* 1 when the admitted route carries no identity. A route with one is refused (0), since this
 * product has no build pin to match: the report of what differs goes to standard error. */
int input_route_session_verify_identity(int call_hle, int boot_skip);
/* Fills meta's identity for this product and boot mode: 1, or 0 with the reason. */
int input_route_session_identity(InputRouteMeta *meta, int call_hle, int boot_skip, char *reason, size_t size);
/* The disc digest of an image or cue sheet, read whole (kind 1 cue sheet, 2 single file): 1 when
 * computed; 0 when not, or when an output is missing. */
int input_route_session_asset_digest(const char *path, s32 *kind, u8 digest[32]);
/* 1 when a digest of the product disc is known, computing it through the digest cache when not. */
int input_route_session_prefetch_disc_digest(void);
/* The declared port count of the admitted version-3 route while a route is armed, else 0. */
u32 input_route_session_port_count(void);

/* ---- Queries ---- */

/* The route drives both controller ports (version 3, digital pads). */
int input_route_session_owns_ports(void);
/* 1 while a route is armed or owns the ports: turbo loads stay off and a rescan of the host's
 * devices leaves the controller ports alone. */
int input_route_session_armed(void);
int input_route_session_preserves_ports_on_refresh(void);

/* ---- Recording, which this product does not have ---- */

int input_route_session_recording(void);
/* Refuses with a line on standard error: 0. */
int input_route_session_record_begin(const char *path);
void input_route_session_record_input(u16 buttons);
int input_route_session_request_marker(u32 kind);
/* The JSON fragment "\"recording\":false" (snprintf's semantics and answer). */
int input_route_session_record_status(char *buffer, size_t size);

PSX_EXTERN_C_END

#endif
