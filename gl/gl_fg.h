/* Frame generation on the render thread: the state its lists, capture and present planning share
 * (render thread only, except the settings and the flags the emulation thread exchanges
 * atomically), the capture of every executed record and the plan at every present record. */
#ifndef PSX_GL_FG_H
#define PSX_GL_FG_H

#include <atomic>
#include <cstddef>

#include "core/psx_types.h"
#include "gl/render_thread.h"
#include "passes/frame_gen.h"

#define GL_FG_LISTS 4
#define GL_FG_BUFFERS 4
#define GL_FG_QUERIES 4
#define GL_FG_REASON_BYTES 96
/* The share of a guest interval that planning may use, and the guest rate assumed until the host
 * configures one above 1 Hz. */
#define GL_FG_FIT_SHARE 0.85
#define GL_FG_DEFAULT_GUEST_HZ 59.94
#define GL_FG_NS_PER_SECOND 1e9

struct GlFgRect {
    s32 x, y, w, h;
};

/* A copy of a real frame's displayed picture for reprojection (RGBA8, nearest, clamped). */
struct GlFgScene {
    u32 tex, fbo;
    s32 w, h;   /* device pixels */
    s32 scale;  /* the internal scale it was copied at */
    s32 list;   /* the list whose picture it holds, -1 none */
};

struct GlFgCounters {
    u64 dups, flips, flushed, ignored_late, ignored_bp, trips_behind, rejected, skipped;
    u64 no_plan_breaker, no_plan_stale, no_plan_held, no_plan_room;
    u64 end_ahead, end_bp, end_phase;
    u64 src_triangles;
    u32 trips_late, trips_backed_up;
    u64 skip_unplaced, rp_older, reprojected, reproject_fallback;
};

/* The settings frame generation's public face keeps (written on the emulation thread). */
struct GlFgSettings {
    std::atomic<s32> on{0};
    std::atomic<s32> reproject{0};
    std::atomic<s32> force{0};
    std::atomic<double> refresh_hz{0.0};
    std::atomic<double> guest_hz{59.94};
    std::atomic<u64> hold_until_ns{0};
    std::atomic<const char *> hold_reason{nullptr}; /* set since the last present; taken there */
    std::atomic<s32> guest_late{0};                 /* raised at the frame boundary; taken there */
};

struct GlFgState {
    /* The lists and the display buffers they are drawn into. */
    FgList lists[GL_FG_LISTS];
    s32 cur = 0, newer = -1, older = -1;
    s32 pair_older = -1, pair_newer = -1;
    GlFgRect buffers[GL_FG_BUFFERS];
    s32 buffer_count, drawing = -1; /* drawing: index of the buffer being drawn, -1 none */
    s32 partial;
    /* The triangles of the current list. */
    FgRawPrim *raw;
    u32 raw_count, raw_cap;
    /* The per-triangle inputs waiting for the next triangle. */
    s32 precise_valid, precise[6];
    s32 depth_valid;
    float depth[3];
    s32 source_valid;
    FgSourceRecord source;
    /* The plan. */
    s32 pending, k, n, last_n, slots;
    u64 t0_ns, flip_ns, step_ns, due_ns;
    s32 have_last_flip, last_flip_x, last_flip_y, vblanks;
    std::atomic<s32> flip_len{1};
    const char *hold_shown;
    u64 last_gen_ns;
    u64 bp_events, bp_ns, plan_bp_events;
    GlFgCounters count;
    char no_plan_reason[GL_FG_REASON_BYTES];
    const char *reject_reason;
    double match_ms;
    /* The real present kept while generated frames show before it. */
    u8 *kept;
    size_t kept_size, kept_cap;
    u16 kept_op;
    /* Policy records and the camera. */
    FgBreaker breaker;
    s32 breaker_method = -1; /* the method the breaker was set up for, -1 none */
    FgCeiling ceiling;
    s32 ceiling_set;
    FgCostModel cost;
    s32 cost_set;
    FgCamParams cam;
    FgCamFit fit;
    FgVertPlace *places;
    u32 places_cap;
    float *place_x, *place_y;
    s32 source_older; /* the fit placed the older list of the pair (generated frames redraw it) */
    /* Generated-frame timer queries (the generator begins them, the plan harvests them). */
    u32 queries[GL_FG_QUERIES];
    u64 query_cpu_ns[GL_FG_QUERIES];
    s32 query_head, query_tail;
    /* The last two real pictures reprojection has seen; scene_cur is the newer one. */
    GlFgScene scenes[2] = {{0, 0, 0, 0, 0, -1}, {0, 0, 0, 0, 0, -1}};
    s32 scene_cur;
    /* Presented frames, read by other threads. */
    std::atomic<u64> gen_presented{0}, real_presented{0};
    /* The measured pair, written under cost_seq (odd while writing), and the published estimate. */
    std::atomic<u32> cost_seq{0};
    std::atomic<u64> gen_measured{0}, gen_cost_ns{0};
    std::atomic<double> cost_estimate{0.0};
    double gen_gpu_ms, gen_cpu_ms;
    /* Reprojection's last depth scale, label-pass and warp times (ms) and label-pass vertices. */
    double pz_scale, rp_label_ms, rp_warp_ms;
    u32 rp_zn;
};

PSX_EXTERN_C_BEGIN

extern GlFgState s_fg;
extern GlFgSettings s_fg_cfg;

/* Allocation of the growing arrays (realloc semantics). */
void *gl_fg_realloc(void *block, size_t bytes);

/* The capture of one record before it is executed (frame generation on). 1 when the record was
 * consumed (op 38) and goes no further. */
int gl_fg_capture(const RtCmdHeader *header, const void *payload);
/* The current list restarted from the present draw state (its triangles and pending inputs gone). */
void gl_fg_restart_current(void);
/* The breaker for the present method, the ceiling and the cost model, each made when missing. */
void gl_fg_setup_policies(void);
/* The renderer's draw settings now. */
void gl_fg_draw_state(FgDrawState *out);

/* The plan at a present record (ops 31 and 32, frame generation on) that is stale or not: 1 when
 * it dealt with the present (shown with a sequence of generated frames, or dropped as a repeat
 * while one is pending), 0 when no plan was made and the present takes the ordinary way. */
int gl_fg_present(u16 op, const void *payload, u32 payload_size, int stale);
/* With reprojection: the displayed picture of the list at index into the alternate scene copy,
 * which becomes the newer one; nothing while not rasterising or when the picture cannot be had. */
void gl_fg_copy_scene(s32 index);
/* One measured generated frame into the pair the cost readers see (render thread). */
void gl_fg_add_measured(u64 cost_ns);
/* Frees both scene copies (GL context current). */
void gl_fg_drop_scenes(void);
/* Ends a pending sequence (flushed when planned frames remained) and shows a kept real frame. */
void gl_fg_end_sequence(void);
/* Frames per guest frame as last published. */
int gl_fg_flip_length(void);
/* The configured guest rate when above 1 Hz, else GL_FG_DEFAULT_GUEST_HZ. */
double gl_fg_guest_hz(void);
/* A guest frame's seconds: the published vblanks per guest frame over the guest rate. */
double gl_fg_guest_interval(void);
/* Nanoseconds of the render thread's clock as seconds. */
double gl_fg_seconds(u64 ns);

PSX_EXTERN_C_END

#endif
