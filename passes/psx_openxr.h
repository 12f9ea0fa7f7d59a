/* The VR layer: the records and entry points between the renderer and a VR runtime. This build
 * carries no runtime, so the layer validates what it is given, keeps its records' sizes and
 * sequences, and reports through its statistics that VR is not compiled in ("not_compiled"): no
 * session ever runs, no VR frame begins, no quad or surface is accepted. The record layouts are
 * shared with mods and tools; each input record begins with its own size in bytes, which the
 * caller sets. Called on the thread that owns the GL context, or (snapshots and statistics) from
 * the debug server; the layer keeps no locks. Plain C. */
#ifndef PSX_OPENXR_H
#define PSX_OPENXR_H

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define PSX_OPENXR_INPUT_SIZE 96u
#define PSX_OPENXR_HANDS_SIZE 240u
#define PSX_OPENXR_SURFACE_SIZE 64u
#define PSX_OPENXR_SURFACE_SLOTS 2
#define PSX_OPENXR_SURFACE_MAX_PIXELS 1024u
/* Bit 0 of a surface's flags: turn the surface to face the viewer. */
#define PSX_OPENXR_SURFACE_FACE_VIEWER 1u
#define PSX_OPENXR_STAGE_NOT_COMPILED "not_compiled"

/* Controller input: sticks are x, y per hand (left, right); per-hand pairs are left, right. */
typedef struct PsxOpenxrInput {
    u32 size; /* 96 */
    u32 focused;
    u32 active[2];
    u32 synthetic;
    float stick[2][2];
    u32 reserved;
    u64 sequence; /* grows by one with every snapshot taken */
    float trigger[2];
    float squeeze[2];
    u32 trigger_active[2];
    u32 squeeze_active[2];
    u32 buttons[2];
    u32 buttons_active[2];
} PsxOpenxrInput;

typedef struct PsxOpenxrPose {
    u32 active;
    u32 flags;
    float position_m[3];
    float orientation_xyzw[4];
} PsxOpenxrPose;

typedef struct PsxOpenxrHands {
    u32 size; /* 240 */
    u32 focused;
    u32 synthetic;
    u32 origin_valid;
    u64 sequence;
    u64 predicted_time;
    s32 age_ms; /* -1: unknown */
    u32 reserved;
    double origin_position_m[3];
    double origin_orientation_xyzw[4];
    PsxOpenxrPose pose[2][2];
} PsxOpenxrHands;

/* A mod-supplied image floating in the scene: width x height RGBA8 pixels, rows top first. */
typedef struct PsxOpenxrSurface {
    u32 size; /* 64 */
    u32 slot; /* 0 or 1 */
    u32 width, height;
    u32 flags; /* PSX_OPENXR_SURFACE_FACE_VIEWER or 0 */
    float position_m[3];
    float orientation_xyzw[4];
    float width_m, height_m;
    const u8 *pixels;
} PsxOpenxrSurface;

/* One eye's view: its pose, field of view (left, right, up, down; radians) and the fixed-point
 * view the render passes use (rotation 4.12, projection 16.16). */
typedef struct PsxOpenxrEyeView {
    float position_m[3];
    float orientation_xyzw[4];
    float fov_lrud[4];
    s32 rotation_q12[9];
    s32 translation[3];
    s32 projection_q16[4];
} PsxOpenxrEyeView;

typedef struct PsxOpenxrStats {
    u32 compiled, enabled, initialized, running, state, tracking, frame_open;
    s32 result;
    s32 last_failure_result;
    const char *last_failure;
    u64 view_flags;
    const char *stage; /* "not_compiled" once the layer was asked to enable */
    u64 waits, submitted, empty, failures, predicted_time, session_generation, submitted_session_generation;
    float ipd_m, origin_up_dot;
    u32 origin_inversion_streak, origin_ambiguous;
    double units_per_meter;
    u64 gl_version, min_gl_version, max_gl_version;
    s64 swapchain_format;
    char runtime[64];
    PsxOpenxrEyeView eye[2];
    u64 submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    u32 submitted_layer, quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    u32 submitted_source, native_submitted;
    u64 submitted_native_frame, losses, submitted_surfaces, surface_uploads, surface_failures;
} PsxOpenxrStats;

/* What a runtime calls to copy an eye or the native picture into a swapchain texture of
 * width x height: nonzero when copied. */
typedef int (*PsxOpenxrCopyFn)(void *context, u32 texture, int width, int height);

/* ---- What the renderer calls ---- */
/* Answers 1 for a request to switch off, 0 for one to switch on (no runtime can start). Either way
 * the layer is reset and its stage reads "not_compiled". */
int psx_openxr_enable(int on);
/* Nonzero when compiled, enabled, initialized and running (never without a runtime). */
int psx_openxr_session_active(void);
void psx_openxr_stats(PsxOpenxrStats *out);
/* A VR frame for a width x height swapchain: nonzero when begun. */
int psx_openxr_begin(int width, int height, double units_per_meter);
int psx_openxr_view(int eye);
/* A flat quad at the distance with the size (metres): nonzero when accepted. */
int psx_openxr_quad(double distance_m, double width_m, double height_m);
/* Ends the frame begun, submitting it through the copy or empty: nonzero when submitted. */
int psx_openxr_end(int submit, PsxOpenxrCopyFn copy);
void psx_openxr_pair_metadata(const void *pair, u64 guest_cycle);
void psx_openxr_native_metadata(u64 frame);
/* 1 when all four flags are nonzero. */
int psx_openxr_interp_gate(int a, int b, int c, int d);
void psx_openxr_recenter(void);
/* Frees the surfaces, clears input and hands, and marks the layer not enabled. */
void psx_openxr_shutdown(void);

/* ---- What mods and tools call ---- */
/* 1 with a fresh snapshot when out's size is 96; 0 otherwise, changing nothing. */
int psx_openxr_input(PsxOpenxrInput *out);
/* Copies the current snapshot without taking a new one (null ignored). */
void psx_openxr_input_snapshot(PsxOpenxrInput *out);
/* 1 with the hands when out's size is 240; 0 otherwise. */
int psx_openxr_hands(PsxOpenxrHands *out);
int psx_openxr_surface_valid(const PsxOpenxrSurface *surface);
/* 1 when the surface was stored for the open VR frame. */
int psx_openxr_surface(const PsxOpenxrSurface *surface);
/* 1 when the slot holds a surface of the open VR frame, copied to out. */
int psx_openxr_surface_get(int slot, PsxOpenxrSurface *out);

PSX_EXTERN_C_END

#endif
