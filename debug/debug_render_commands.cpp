// The renderer's enhancement settings changed and read while the game runs. Each command hands a
// given value to its owner, which validates and clamps it, and reports what is in force; an absent
// or negative value only reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_render_commands.h"
#include "debug/debug_server.h"
#include "debug/present_image_ring.h"
#include "gl/gl_flat_batch.h"
#include "gl/gl_presentation.h"
#include "gl/gl_rth.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/postfx.h"
#include "gpu/gpu_render.h"
#include "host/software_present.h"
#include "passes/frame_gen.h"
#include "texpacks/gpu_hd_textures.h"

namespace {

// Lets the renderer's settings be changed and its counters be read by command. Many handlers parse
// the request, call a setter if a value was given, then ask the getter, so the reply shows what
// the owner settled on and not what was requested. Others only report, formatting figures
// themselves or splicing in JSON members that a subsystem wrote into a buffer. Some of those
// buffers are static, so a handler using one must not run twice at once.
constexpr size_t kFragmentSize = 4'096;
constexpr size_t kUploadsSize = 16'384;
constexpr int kBatchSites = 128;
constexpr size_t kBatchReplySize = 8'192;
// Stays 64 bytes short of the buffer. After the lists stop here, a closing bracket, an empty
// second list and the final brace need only 12 more characters, so the reply still ends as valid
// JSON.
constexpr size_t kBatchCloseAt = 8'128;

void send_on(int id, int on) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, on); }
void send_mode(int id, int mode) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, mode); }

// The decimal real after the colon that follows the quoted key; -1 when the key is absent.
double json_get_real(const char *request, const char *key)
{
    // The quotes are part of the search, so a longer key that merely contains this one does not
    // match. Text after the colon that is not a number gives 0, not -1.
    char quoted[64];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char *found = std::strstr(request, quoted);
    if (!found) return -1.0;
    const char *colon = std::strchr(found + std::strlen(quoted), ':');
    if (!colon) return -1.0;
    return std::strtod(colon + 1, nullptr);
}

// The fragment a subsystem wrote, or the stand-in member when it wrote nothing.
void send_fragment(int id, const char *fragment, const char *when_empty)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fragment[0] ? fragment : when_empty);
}

// Appends "name":[[site,count],...] while the text stays under the close mark.
void append_batch_sites(char *reply, size_t *position, const char *name, int flat)
{
    s32 ids[kBatchSites];
    u64 counts[kBatchSites];
    const int count = gl_renderer_batch_sites(flat, ids, counts, kBatchSites);
    *position += static_cast<size_t>(std::snprintf(reply + *position, kBatchReplySize - *position, ",\"%s\":[", name));
    bool first = true;
    // The position test also keeps the unsigned subtraction below from wrapping when the first
    // list has already passed the mark; the second then comes out empty.
    for (int i = 0; i < count && *position < kBatchCloseAt; ++i) {
        // Id 0 gets no entry, which is why the comma depends on first and not on i: ids 0 and 5
        // with counts 9 and 2 give [[5,2]].
        if (ids[i] == 0) continue;
        const int n = std::snprintf(reply + *position, kBatchCloseAt - *position, "%s[%d,%llu]", first ? "" : ",",
                                    ids[i], static_cast<unsigned long long>(counts[i]));
        // snprintf returns the length it wanted, so a value at or above the room left means a cut
        // entry. Breaking before the position moves lets the closing bracket overwrite the partial
        // text.
        if (n < 0 || static_cast<size_t>(n) >= kBatchCloseAt - *position) break;
        *position += static_cast<size_t>(n);
        first = false;
    }
    *position += static_cast<size_t>(std::snprintf(reply + *position, kBatchReplySize - *position, "]"));
}

} // namespace

extern "C" {

void handle_gl_texwin_batch(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gl_renderer_set_texture_window_batching(on);
    send_on(id, gl_renderer_get_texture_window_batching());
}

void handle_gl_wide_fast(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gl_renderer_set_wide_fast(on);
    send_on(id, gl_renderer_get_wide_fast());
}

// The range of the mode is left to the renderer, so comparing the reply with the request shows
// whether it was taken.
void handle_gl_ws_ablate(int id, const char *request)
{
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(mode);
    send_mode(id, gl_renderer_get_ws_ablate());
}

void handle_dithering(int id, const char *request)
{
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) gl_renderer_set_dithering(mode);
    send_mode(id, gl_renderer_dithering());
}

void handle_texture_filter(int id, const char *request)
{
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) gr_set_texture_filter(mode);
    send_mode(id, gr_texture_filter());
}

void handle_accurate_blending(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gl_renderer_set_accurate_blending(on);
    send_on(id, gl_renderer_accurate_blending());
}

// The setter takes both values at once, so a missing one is filled with the current setting. With
// anisotropy 8 in force, a request holding only mode 2 calls it with 2 and 8.
void handle_texture_lod(int id, const char *request)
{
    const int mode = json_get_int(request, "mode", -1);
    const int aniso = json_get_int(request, "aniso", -1);
    if (mode >= 0 || aniso >= 0)
        gl_renderer_set_texture_lod(mode >= 0 ? mode : gl_renderer_texture_lod(),
                                    aniso >= 0 ? aniso : gl_renderer_anisotropy());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void handle_fmv_chroma(int id, const char *request)
{
    const int on = json_get_int(request, "on", -1);
    if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          static_cast<unsigned long long>(gl_renderer_fmv_chroma_frames()));
}

// The cast to unsigned is made only after the sign test; a -1 let through would become 4294967295.
void handle_post_aa(int id, const char *request)
{
    const int mode = json_get_int(request, "mode", -1);
    if (mode >= 0) gl_renderer_set_post_aa(static_cast<u32>(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), static_cast<unsigned long long>(gl_renderer_post_aa_passes()),
                          static_cast<double>(gl_renderer_post_aa_gpu_us()));
}

// Both numbers go on as parsed, -1 for an absent one, in a single call that also fills the
// figures. In the reply, timed and us_mean come from the CPU samples, gen_timed and gen_us_mean
// from the GPU samples.
void handle_bloom(int id, const char *request)
{
    const float strength = static_cast<float>(json_get_real(request, "strength"));
    const float threshold = static_cast<float>(json_get_real(request, "threshold"));
    GlBloomDebug bloom{};
    gl_renderer_bloom_debug(strength, threshold, &bloom);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                          "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                          id, static_cast<double>(bloom.strength), static_cast<double>(bloom.threshold),
                          static_cast<unsigned long long>(bloom.runs),
                          static_cast<unsigned long long>(bloom.cpu_samples), bloom.cpu_avg_us,
                          static_cast<unsigned long long>(bloom.gpu_samples), bloom.gpu_avg_us,
                          static_cast<unsigned long long>(bloom.reused));
}

// The current values are read first because the setter takes both: an absent "on" or a pct outside
// 0 to 100 keeps what was in force. The setter runs even for a plain query, writing the same
// values back.
void handle_scanline(int id, const char *request)
{
    float strength = 0.0f;
    const int current = psx_video_get_scanlines(&strength);
    const int on_arg = json_get_int(request, "on", -1);
    const int pct = json_get_int(request, "pct", -1);
    const int on = on_arg < 0 ? current : on_arg != 0;
    if (pct >= 0 && pct <= 100) strength = static_cast<float>(pct) / 100.0f;
    psx_video_set_scanlines(on, strength);
    // Adding 0.5 rounds to the nearest percent: a strength of 0.299 becomes 30.4 and is sent as
    // 30, where plain truncation would give 29.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, on ? 1 : 0,
                          static_cast<int>(strength * 100.0f + 0.5f));
}

// Only reports. A source of 1 is named flip, every other value vblank.
void handle_gl_interp(int id, const char *)
{
    int enabled = 0, suspended = 0, history = 0, source = 0;
    double host_hz = 0.0, target_hz = 0.0;
    u64 swaps = 0, captures = 0, duplicates = 0;
    u32 flip_period = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &flip_period, &captures, &duplicates);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
                          "\"duplicates\":%llu}",
                          id, enabled, suspended, history, host_hz, target_hz, static_cast<unsigned long long>(swaps),
                          source == 1 ? "flip" : "vblank", flip_period, static_cast<unsigned long long>(captures),
                          static_cast<unsigned long long>(duplicates));
}

void handle_fmv_hd(int id, const char *)
{
    char fragment[512] = "";
    gl_renderer_fmv_hd_debug_json(fragment, sizeof fragment);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

// Absent coordinates mean 0. The static buffer may still hold the previous answer, so its text is
// used only when this call reports at least one upload.
void handle_hd_uploads(int id, const char *request)
{
    const int x = json_get_int(request, "x", 0);
    const int y = json_get_int(request, "y", 0);
    static char uploads[kUploadsSize];
    const int count = gpu_hd_textures_debug_uploads_at(static_cast<u32>(x), static_cast<u32>(y), uploads, kUploadsSize);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, count, count > 0 ? uploads : "");
}

void handle_frame_gen(int id, const char *)
{
    static char fragment[kFragmentSize];
    const int n = gl_renderer_frame_gen_json(fragment, kFragmentSize);
    // A length at or beyond the buffer size is taken as cut text; half a JSON member would break
    // the reply, so it is dropped and "enabled":0 is sent instead.
    if (n <= 0 || static_cast<size_t>(n) >= kFragmentSize) fragment[0] = '\0';
    send_fragment(id, fragment, "\"enabled\":0");
}

void handle_render_thread(int id, const char *)
{
    static char fragment[kFragmentSize];
    // The static buffer keeps the last reply's text, so it is emptied before the call and again
    // when the writer reports nothing; "active":0 then goes out.
    fragment[0] = '\0';
    if (gl_renderer_render_thread_json(fragment, kFragmentSize) <= 0) fragment[0] = '\0';
    send_fragment(id, fragment, "\"active\":0");
}

void handle_present_image_ring_stats(int id, const char *)
{
    // Must come before the ring is read, so that the spans, the count and the frozen flag are
    // taken after the render thread has been synchronised with.
    gl_renderer_render_thread_sync("present_image_ring");
    u32 oldest = 0, newest = 0, count = 0, oldest_sequence = 0, newest_sequence = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&oldest_sequence, &newest_sequence);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                          "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
                          id, oldest, newest, static_cast<int>(count), oldest_sequence, newest_sequence,
                          present_image_ring_frozen() ? 1 : 0, PSX_PRESENT_IMAGE_RING_SLOTS,
                          PSX_PRESENT_IMAGE_RING_HEIGHT);
}

// Builds the reply in pieces, each starting at the position the one before left, with the brace
// last. The finished text goes out by debug_server_send_line, as nothing is left to format.
void handle_batch_sites(int id, const char *)
{
    static char reply[kBatchReplySize];
    size_t position = static_cast<size_t>(std::snprintf(reply, kBatchReplySize, "{\"id\":%d,\"ok\":true", id));
    append_batch_sites(reply, &position, "tex", 0);
    append_batch_sites(reply, &position, "flat", 1);
    std::snprintf(reply + position, kBatchReplySize - position, "}");
    debug_server_send_line(reply);
}

} // extern "C"
