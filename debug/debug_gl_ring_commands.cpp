// The OpenGL renderer's timing report and its present and coherence rings, oldest first. The ring
// getters take the render thread's VRAM hand-over themselves and refuse an entry no longer held.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "debug/debug_gl_ring_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_text.h"
#include "debug/trace_reply.h"
#include "gl/gl_coh_ring.h"
#include "gl/gl_presentation.h"
#include "gl/gl_rth.h"
#include "gl/gpu_gl_renderer.h"

namespace {

using namespace trace_reply;

// Upper bound on "n". The reply buffer grows with it at 112 bytes an event, so 4,096 events ask
// for 458,848 bytes.
constexpr int kPresentCountMax = 4'096;
constexpr int kCohCountMax = 8'192;

using ReplyText = PsxDebugText;

// The kind is an index into the table, so the order of the names carries the meaning: a new kind
// goes at the end. A kind past the end gives "?" rather than a read outside the table.
const char *present_path(u8 kind)
{
    static const char *const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Works like present_path, except that kind 0 has its own entry and also prints "?".
const char *coh_kind(u8 kind)
{
    static const char *const kNames[] = {"?",    "flush", "fill",   "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",  "peek", "diff"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Zero units give 0 instead of a division by zero. With scale 1,000 a millisecond total becomes
// microseconds per unit: 2.5 ms over 500 primitives is 5 us.
double per_unit(double amount, double units, double scale) { return units > 0 ? scale * amount / units : 0.0; }

// Opens with no comma because handle_frame_perf has just written one after the batch array. The
// two writers below start with their own comma, so this one has to run first.
void put_perf_all(ReplyText &text, const GlPerfAggregate &a)
{
    psx_debug_text_put(&text,
                       "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
                       "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
                       "\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f}",
                       a.total_ms_avg, a.total_ms_max, a.emu_cpu_ms_avg, a.present_wall_ms_avg, a.scene_gpu_ms_avg,
                       a.scene_gpu_ms_max, a.present_gpu_ms_avg, a.present_gpu_ms_max, a.prims_avg);
}

void put_perf_wide(ReplyText &text, const GlPerfAggregate &w)
{
    // The scene time without the mirror passes, held at zero: 6.0 ms with 2.5 ms of mirror gives
    // 3.5, while 2.0 with 2.3 gives 0 and not a negative time.
    const double canon = w.scene_gpu_ms_avg - w.mirror_gpu_ms_avg > 0 ? w.scene_gpu_ms_avg - w.mirror_gpu_ms_avg : 0.0;
    // The per-primitive and per-pass figures are ratios of the averages, not averages of each
    // frame's ratio, so a frame with many primitives weighs more in them.
    psx_debug_text_put(&text,
                       ",\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                       "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                       "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,"
                       "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,"
                       "\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f}",
                       static_cast<int>(w.n), w.total_ms_avg, w.emu_cpu_ms_avg, w.scene_gpu_ms_avg, w.scene_gpu_ms_max,
                       w.present_gpu_ms_avg, w.prims_avg, per_unit(w.scene_gpu_ms_avg, w.prims_avg, 1'000.0),
                       w.mirror_gpu_ms_avg, w.mirror_gpu_ms_max, canon, w.mirror_passes_avg,
                       per_unit(w.mirror_gpu_ms_avg, w.mirror_passes_avg, 1'000.0), w.cpu_flush_ms_avg, w.cpu_wide_ms_avg,
                       w.batches_avg, w.wide_sets_avg, w.fbo_creates_avg);
}

void put_perf_43(ReplyText &text, const GlPerfAggregate &a)
{
    psx_debug_text_put(&text,
                       ",\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                       "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                       "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}",
                       static_cast<int>(a.n), a.total_ms_avg, a.emu_cpu_ms_avg, a.scene_gpu_ms_avg, a.scene_gpu_ms_max,
                       a.present_gpu_ms_avg, a.prims_avg, per_unit(a.scene_gpu_ms_avg, a.prims_avg, 1'000.0),
                       a.cpu_flush_ms_avg, a.batches_avg);
}

} // namespace

extern "C" {

// Asks for three aggregates, chosen by the first argument: -1 for all samples, 1 for wide frames,
// 0 for 4:3 frames. Only the first decides whether there is anything to report.
void handle_frame_perf(int id, const char *)
{
    // Zeroed at the start, so a shape with no frames to aggregate still has defined values to
    // print, and per_unit turns its zero counts into 0.
    GlPerfAggregate all{}, wide{}, narrow{};
    const int samples = gl_renderer_perf_aggregate(-1, &all);
    if (samples <= 0) return send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    gl_renderer_perf_aggregate(1, &wide);
    gl_renderer_perf_aggregate(0, &narrow);
    double textured = 0;
    // A zero return means no usable split, so whatever the call may have left in the variable is
    // discarded and tex_frac reads 0.
    if (gl_renderer_perf_prim_split(&textured) == 0) textured = 0;
    u64 batches[9] = {};
    gl_renderer_batch_diag(batches);
    char data[4'096];
    ReplyText text{data, sizeof data, 0};
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
                              "\"ws_ablate\":%d,\"batch_diag\":[",
                       id, samples, static_cast<int>(wide.n), static_cast<int>(narrow.n), textured, gl_renderer_get_ws_ablate());
    // The count has to match the array above, which the renderer fills without being told its
    // size.
    for (int i = 0; i < 9; ++i) psx_debug_text_put(&text, "%s%llu", i ? "," : "", ull(batches[i]));
    psx_debug_text_put(&text, "],");
    put_perf_all(text, all);
    put_perf_wide(text, wide);
    put_perf_43(text, narrow);
    psx_debug_text_put(&text, "}");
    debug_server_send_line(text.data);
}

void handle_gl_present_ring(int id, const char *request)
{
    const int n = clamp_int(json_get_int(request, "n", 300), 1, kPresentCountMax);
    // Read once, so the loop has a fixed end: presents recorded while the reply is being built are
    // not listed.
    const u64 total = gl_renderer_pres_total();
    ReplyText text{};
    if (!reply_open(text, static_cast<size_t>(n) * 112 + 96)) return send_error(id, "alloc failed");
    // The list ends on text length as well as on count. For n = 300 the buffer is 33,696 bytes and
    // the last event may start below 33,536, which keeps 160 bytes for that event and the closing
    // brackets.
    const size_t stop = static_cast<size_t>(n) * 112 - 64;
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, ull(total), SDL_GetTicks());
    // Counts printed events, not visited ones. The comma depends on it, since the first entries
    // visited may be refused.
    int listed = 0;
    for (u64 index = oldest_held(total, static_cast<u64>(n)); index < total && text.length < stop; ++index) {
        GlPresentRecord r{};
        // The renderer can overwrite an old entry between the total and this read. Such an entry
        // is skipped, and the gap shows in the printed indices.
        if (!gl_renderer_pres_get(index, &r)) continue;
        // Rows are bare arrays, so a reader goes by position. The last bracket holds three surface
        // colour values and then surface_valid, which is a flag and not a fourth channel.
        psx_debug_text_put(&text, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                           listed ? "," : "", ull(index), r.frame, present_path(r.kind), r.ticks, r.src_x, r.src_y, r.src_w,
                           r.src_h, r.vp_x, r.vp_y, r.vp_w, r.vp_h, r.centre_rgb[0], r.centre_rgb[1], r.centre_rgb[2],
                           r.gl_error, r.surface_rgb[0], r.surface_rgb[1], r.surface_rgb[2], r.surface_valid);
        ++listed;
    }
    psx_debug_text_put(&text, "]}");
    reply_send(text);
}

void handle_gl_coh_ring(int id, const char *request)
{
    const int n = clamp_int(json_get_int(request, "n", 200), 1, kCohCountMax);
    // Any negative value, the default included, switches the frame filter off.
    const int frame_min = json_get_int(request, "frame_min", -1);
    const u64 total = gl_renderer_coh_total();
    ReplyText text{};
    // The extra 64 bytes cover the header and the end of the reply. For n = 200 this is 12,864
    // bytes, and the loop starts no event once fewer than 128 are left.
    if (!reply_open(text, (static_cast<size_t>(n) + 1) * 64)) return send_error(id, "alloc failed");
    psx_debug_text_put(&text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    int listed = 0;
    for (u64 index = oldest_held(total, static_cast<u64>(n)); index < total && text.length < text.size - 128; ++index) {
        GlCohRecord r{};
        if (!gl_renderer_coh_get(index, &r)) continue;
        // The filter works inside the window of the last n entries and does not reach further back
        // for more matches, so a high frame_min can give an empty list.
        if (frame_min >= 0 && r.frame < static_cast<u32>(frame_min)) continue;
        psx_debug_text_put(&text, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", listed ? "," : "", ull(index), r.frame, coh_kind(r.kind), r.x0,
                           r.y0, r.x1, r.y1);
        ++listed;
    }
    psx_debug_text_put(&text, "]}");
    reply_send(text);
}

} // extern "C"
