// The host pause stack, the overlay and HUD draw callbacks handed between the emulation thread and
// the presenting thread, the input sink, the UI-capture flag and the video-change comparisons.
#include "ui/host_overlay.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>

#include "host/live_video.h"
#include "ui/ui_alloc.h"

namespace {

// ---- Pause stack (emulation thread) ----

int s_pause_depth = 0;
const char *s_pause_reason[PSX_HOST_PAUSE_MAX_DEPTH] = {};
PsxHostPauseRefuseProbe s_pause_refuse = nullptr;

// ---- Overlay callback ----

// The callback and its context as one heap pair, replaced only by an atomic exchange. A pair
// replaced from inside a draw waits on the retired list until an installer outside every draw can
// free it.
struct DrawPair {
    PsxHostDrawFn fn;
    void *ctx;
    DrawPair *next_retired;
};

std::atomic<DrawPair *> s_draw{nullptr};
std::atomic<int> s_draw_inflight{0};
std::atomic<DrawPair *> s_retired{nullptr};
thread_local int s_in_draw = 0;

void wait_for_no_draws(const std::atomic<int> &inflight)
{
    while (inflight.load() != 0) sched_yield();
}

void retire(DrawPair *pair)
{
    if (!pair) return;
    pair->next_retired = s_retired.load();
    while (!s_retired.compare_exchange_weak(pair->next_retired, pair)) {
    }
}

void free_pairs(DrawPair *pair)
{
    while (pair) {
        DrawPair *next = pair->next_retired;
        std::free(pair);
        pair = next;
    }
}

// ---- HUD callback: function and context read and written as a pair under a byte spin lock ----

std::atomic<unsigned char> s_hud_lock{0};
PsxHostDrawFn s_hud_fn = nullptr;
void *s_hud_ctx = nullptr;
std::atomic<int> s_hud_inflight{0};
thread_local int s_in_hud = 0;

void hud_lock()
{
    while (s_hud_lock.exchange(1) != 0) sched_yield();
}

void hud_unlock() { s_hud_lock.store(0); }

// ---- Input sink and UI capture (emulation thread) ----

PsxHostInputSinkFn s_sink_fn = nullptr;
void *s_sink_ctx = nullptr;
int s_ui_capture = 0;

} // namespace

// ---- Pause stack ----

int psx_host_pause_push(const char *reason)
{
    if (s_pause_refuse && s_pause_refuse(reason)) return 0;
    if (s_pause_depth >= PSX_HOST_PAUSE_MAX_DEPTH) return 0;
    s_pause_reason[s_pause_depth++] = reason ? reason : "host";
    return 1;
}

void psx_host_pause_pop(void)
{
    if (s_pause_depth == 0) return;
    s_pause_reason[--s_pause_depth] = nullptr;
}

int psx_host_pause_depth(void) { return s_pause_depth; }

const char *psx_host_pause_reason(void) { return s_pause_depth ? s_pause_reason[s_pause_depth - 1] : nullptr; }

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { s_pause_refuse = probe; }

// ---- Overlay callback ----

void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void *ctx)
{
    DrawPair *pair = nullptr;
    if (fn) {
        pair = static_cast<DrawPair *>(ui_alloc_zeroed(1, sizeof(DrawPair)));
        if (!pair) return;
        pair->fn = fn;
        pair->ctx = ctx;
    }
    DrawPair *old = s_draw.exchange(pair);
    if (s_in_draw) {
        // The draw in progress still uses the old pair: it is freed by a later installer.
        retire(old);
        return;
    }
    wait_for_no_draws(s_draw_inflight);
    std::free(old);
    // Pairs retired inside draws: every draw that could hold one has ended once the count reaches
    // 0 after they were taken off the list.
    if (DrawPair *retired = s_retired.exchange(nullptr)) {
        wait_for_no_draws(s_draw_inflight);
        free_pairs(retired);
    }
}

int psx_host_overlay_has_draw(void) { return s_draw.load() != nullptr; }

void psx_host_overlay_draw(int w, int h)
{
    if (w <= 0 || h <= 0) return;
    s_draw_inflight.fetch_add(1);
    const DrawPair *pair = s_draw.load();
    if (pair && pair->fn) {
        s_in_draw = 1;
        pair->fn(w, h, pair->ctx);
        s_in_draw = 0;
    }
    s_draw_inflight.fetch_sub(1);
}

// ---- HUD callback ----

void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void *ctx)
{
    hud_lock();
    s_hud_ctx = ctx;
    s_hud_fn = fn;
    hud_unlock();
    if (!s_in_hud) wait_for_no_draws(s_hud_inflight);
}

void psx_host_hud_draw(int w, int h)
{
    if (w <= 0 || h <= 0) return;
    hud_lock();
    const PsxHostDrawFn fn = s_hud_fn;
    void *const ctx = s_hud_ctx;
    s_hud_inflight.fetch_add(1);
    hud_unlock();
    if (fn) {
        s_in_hud = 1;
        fn(w, h, ctx);
        s_in_hud = 0;
    }
    s_hud_inflight.fetch_sub(1);
}

// ---- Input sink and UI capture ----

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void *ctx)
{
    s_sink_fn = fn;
    s_sink_ctx = ctx;
}

int psx_host_input_sink_dispatch(const void *event)
{
    if (!s_sink_fn || !event) return 0;
    return s_sink_fn(event, s_sink_ctx) ? 1 : 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on ? 1 : 0; }

int psx_host_ui_capture_active(void) { return s_ui_capture; }

// ---- Video-change classification ----

unsigned psx_host_video_live_changes(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b)
{
    if (!a || !b) return 0;
    unsigned bits = 0;
    if (a->fullscreen != b->fullscreen) bits |= PSX_HOST_VIDEO_LIVE_FULLSCREEN;
    if (a->frame_generation != b->frame_generation) bits |= PSX_HOST_VIDEO_LIVE_FRAME_GENERATION;
    if (a->internal_resolution != b->internal_resolution || a->supersampling_milli != b->supersampling_milli)
        bits |= PSX_HOST_VIDEO_LIVE_RESOLUTION;
    return bits;
}

unsigned psx_host_video_restart_bits(const PsxHostVideoSettings *a, const PsxHostVideoSettings *b)
{
    if (!a || !b) return 0;
    unsigned bits = 0;
    if (a->renderer != b->renderer) bits |= PSX_HOST_VIDEO_RESTART_RENDERER;
    if (a->scale != b->scale) bits |= PSX_HOST_VIDEO_RESTART_SCALE;
    if (a->render_thread != b->render_thread || a->present_thread != b->present_thread)
        bits |= PSX_HOST_VIDEO_RESTART_THREADS;
    return bits;
}

unsigned psx_host_video_restart_bits_backend(const PsxHostVideoSettings *running, const PsxHostVideoSettings *wanted,
                                             int ir_live)
{
    if (!running || !wanted) return 0;
    unsigned bits = psx_host_video_restart_bits(running, wanted);
    if (!ir_live && (psx_host_video_live_changes(running, wanted) & PSX_HOST_VIDEO_LIVE_RESOLUTION))
        bits |= PSX_HOST_VIDEO_RESTART_SCALE;
    return bits;
}
