/* Input-route files: per-frame controller input that the console is fed from power-on.
 *
 * Three versions, told apart by an 8-byte magic: "QFRNTI1" (one digital pad, 8-byte records),
 * "QFRNTI2" (one DualShock, 12-byte records) and "QFRNTI3" (a container: header, tagged extension
 * entries, records). All integers are little-endian. Consecutive records with equal pad state are
 * kept as one run, a step.
 *
 * Readers return NULL on success and a fixed lower-case text naming the first fault otherwise.
 * Route files come from outside: every field is checked before it is used, and a file cut short
 * anywhere gives a text beginning with "short" (or "file size" for version 3). Plain C. */
#ifndef PSX_INPUT_ROUTE_FILE_H
#define PSX_INPUT_ROUTE_FILE_H

#include "core/psx_types.h"

#include <stddef.h>
#include <stdio.h>

PSX_EXTERN_C_BEGIN

enum {
    INPUT_ROUTE_STEP_BUFFER_STEPS = 131072, /* room in every step buffer */
    INPUT_ROUTE_STEP_CAPACITY = 65536,      /* steps a route may use without capacity admission */
    INPUT_ROUTE_MAX_FRAMES = 1000000,       /* versions 1 and 2, and version 3 without admission */
    INPUT_ROUTE_MAX_ADMITTED_FRAMES = 4000000,
    INPUT_ROUTE_MAX_EXTENSION_BYTES = 0x1000000,
    INPUT_ROUTE_TEXT_SIZE = 128,
    INPUT_ROUTE_MAX_MARKERS = 256,
    INPUT_ROUTE_MAX_CHECKPOINTS = 256,
    INPUT_ROUTE_MAX_EVENTS = 256,
    INPUT_ROUTE_MAX_DISCS = 8,
    INPUT_ROUTE_RAM_PAGES = 512,
    INPUT_ROUTE_PAGE_BYTES = 4096,
    INPUT_ROUTE_CHECKPOINT_BYTES = 4144, /* a checkpoint as stored in the file */
};

/* The largest file any supported route can be: 28 + 12 x 4,000,000 + 16 MiB. Larger files are
 * refused when opened. */
#define INPUT_ROUTE_MAX_FILE_BYTES (28ull + 12ull * 4000000ull + 0x1000000ull)

/* Extension tags. Bit 31 clear: a reader must understand the tag. */
#define INPUT_ROUTE_TAG_PORT_LAYOUT 0x201u
#define INPUT_ROUTE_TAG_CONSOLE_EVENTS 0x202u
#define INPUT_ROUTE_TAG_DISC_SET 0x203u
#define INPUT_ROUTE_TAG_CAPACITY 0x204u
#define INPUT_ROUTE_TAG_BUILD_PIN 0x80000101u
#define INPUT_ROUTE_TAG_DISC_SERIAL 0x80000102u
#define INPUT_ROUTE_TAG_DISC_DIGEST 0x80000103u
#define INPUT_ROUTE_TAG_BIOS_STEM 0x80000104u
#define INPUT_ROUTE_TAG_BOOT_MODE 0x80000105u
#define INPUT_ROUTE_TAG_MARKER 0x80000110u
#define INPUT_ROUTE_TAG_CHECKPOINT 0x80000111u

/* Port devices of a declared layout. */
enum { INPUT_ROUTE_DEVICE_NONE = 0, INPUT_ROUTE_DEVICE_DIGITAL = 1, INPUT_ROUTE_DEVICE_DUALSHOCK = 2 };

/* Which pads a route drives, and so which step layout holds it. */
typedef enum InputRoutePads {
    INPUT_ROUTE_PADS_DIGITAL = 0,
    INPUT_ROUTE_PADS_DUALSHOCK = 1,
    INPUT_ROUTE_PADS_TWO_DIGITAL = 2,
} InputRoutePads;

typedef struct InputRouteDigitalStep {
    u32 frames;
    u16 buttons; /* active low: 0xFFFF is nothing pressed */
} InputRouteDigitalStep;

typedef struct InputRouteTwoDigitalStep {
    u32 frames;
    u16 port1;
    u16 port2;
} InputRouteTwoDigitalStep;

typedef struct InputRouteDualShockStep {
    u32 frames;
    u16 buttons;
    u8 sticks[4]; /* as stored: the port's s0..s3 held as s1, s0, s3, s2 */
    u8 analog;    /* the Analog button: 1 pressed */
} InputRouteDualShockStep;

typedef struct InputRouteMarker {
    u32 frame;
    u32 kind; /* 1 menu, 2 gameplay */
} InputRouteMarker;

typedef struct InputRouteCheckpoint {
    u32 frame;
    u32 reserved;
    u64 cycle;
    u8 ram_sha256[32];                    /* of the first 2 MiB of main RAM */
    u64 page_hashes[INPUT_ROUTE_RAM_PAGES]; /* input_route_page_hash of each 4 KiB page */
} InputRouteCheckpoint;

typedef struct InputRouteConsoleEvent {
    u32 frame;
    u8 kind;       /* 1 reset, 2 open the tray, 3 close the tray, 4 select a disc */
    u8 disc_index; /* 1-based entry of the disc set for kinds 3 and 4, else 0 */
} InputRouteConsoleEvent;

typedef struct InputRouteDisc {
    u8 digest_kind; /* 1 cue sheet, 2 single image file */
    u8 digest[32];
} InputRouteDisc;

/* What a route or replay says about the product that recorded it. */
typedef struct ReplayIdentity {
    u32 present; /* all five identity entries were read */
    char build_pin[INPUT_ROUTE_TEXT_SIZE];
    char disc_serial[INPUT_ROUTE_TEXT_SIZE];
    char bios_stem[INPUT_ROUTE_TEXT_SIZE];
    char boot_mode[INPUT_ROUTE_TEXT_SIZE];
    u32 disc_digest_kind; /* 1 or 2; 0 when absent */
    u8 disc_digest[32];
} ReplayIdentity;

/* The description a version-3 read fills. */
typedef struct InputRouteMeta {
    u32 record_size;
    u32 frame_count;
    u32 step_count;
    ReplayIdentity identity;
    u32 marker_count;
    u32 checkpoint_count;
    u32 capacity_admitted;
    u8 port_count; /* 0: no layout declared */
    u8 port_devices[2];
    u32 console_event_count;
    InputRouteConsoleEvent console_events[INPUT_ROUTE_MAX_EVENTS];
    u32 disc_set_count;
    InputRouteDisc disc_set[INPUT_ROUTE_MAX_DISCS];
} InputRouteMeta;

/* The little-endian u64 stored at p. */
u64 input_route_le64(const u8 *p);
/* FNV-1a-64 of one 4 KiB page (offset basis 0xcbf29ce484222325, prime 0x100000001b3, one byte at
 * a time: xor, then multiply): the page hashes of checkpoints and replays. */
u64 input_route_page_hash(const u8 *page);
/* A stored stick byte as the pad port receives it: kept with keep_bytes, else scaled from the
 * 16-bit axis range, which keeps 0 to 128 and lowers 129 to 255 by one. */
u8 input_route_axis_byte(u8 stored, int keep_bytes);

/* Opens a route file named by the user for binary reading: a regular file within
 * INPUT_ROUTE_MAX_FILE_BYTES, opened without blocking. NULL when refused. */
FILE *input_route_open(const char *path);
/* Closes a route file: NULL, or "close error". */
const char *input_route_close(FILE *file);

/* Reads frame_count records from the file's position and folds them into steps, at most
 * `capacity` of them; *step_count is written on success. */
const char *input_route_read_records_capacity(FILE *file, u32 frame_count, InputRouteDigitalStep *steps,
                                              u32 *step_count, u32 capacity);
const char *input_dualshock_route_read_records_capacity(FILE *file, u32 frame_count, InputRouteDualShockStep *steps,
                                                        u32 *step_count, u32 capacity);
const char *input_route_read_two_digital_records_capacity(FILE *file, u32 frame_count,
                                                          InputRouteTwoDigitalStep *steps, u32 *step_count,
                                                          u32 capacity);

/* Reads an identity text of `length` bytes (1 to 127, each 0x20 to 0x7E) into out and terminates
 * it; out is left empty on failure. */
const char *input_route_v3_text(FILE *file, u32 length, char out[INPUT_ROUTE_TEXT_SIZE]);

/* Reads a version-3 header and extension area from the file's position and checks them as a
 * whole; the file is left at the first record. Markers and checkpoints go to the given tables
 * (room for 256 each). Two digital pads are a supported layout only when `two_digital_allowed`. */
const char *input_route_v3_read_head(FILE *file, InputRouteMeta *meta, InputRouteMarker *markers,
                                     InputRouteCheckpoint *checkpoints, int two_digital_allowed);
/* Further tags a reader of a file kind built on the version-3 container admits (the replay's).
 * read_tag is called for each tag that is not one of the route's own, with the file at the entry's
 * payload and the payload's offset from the header's start; it sets *known to 0 for a tag it does
 * not know (the route's rules then apply), else reads or passes over exactly `length` bytes and
 * returns NULL or its fault. With an admission, markers of kind 3 (END) are admitted too. */
typedef struct InputRouteAdmission {
    const char *(*read_tag)(void *context, FILE *file, u32 tag, u32 length, u64 payload_offset, int *known);
    void *context;
} InputRouteAdmission;

/* input_route_v3_read_head with the admission's tags and the END marker kind. */
const char *input_route_v3_read_head_admitting(FILE *file, InputRouteMeta *meta, InputRouteMarker *markers,
                                               InputRouteCheckpoint *checkpoints, int two_digital_allowed,
                                               const InputRouteAdmission *admission);
/* Which pads an admitted version-3 description drives. */
InputRoutePads input_route_v3_pads(const InputRouteMeta *meta);
/* Steps a version-3 route may use: 131,072 with capacity admission, else 65,536. */
u32 input_route_v3_step_capacity(const InputRouteMeta *meta);

/* The file must end here: NULL, or "trailing bytes/read error". */
const char *input_route_expect_end(FILE *file);

PSX_EXTERN_C_END

#endif
