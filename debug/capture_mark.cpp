// The capture mark and the wide-picture PNG. The mark runs on the emulation thread (from a command
// or a caller of the runtime), as do the rings it freezes.
#include "debug/capture_mark.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_count.h"
#include "debug/frame_trace.h"
#include "debug/present_image_ring.h"
#include "geometry/ws_config.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "gl/gl_rth.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/png_writer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_render.h"
#include "host/present_shot.h"

namespace {

// Saves the displayed wide picture as a PNG and stops the diagnostic rings, with one static record
// holding the outcome for status queries. A mark first syncs the renderer and writes the picture,
// then sets the frozen flag and freezes the rings one after another; while the flag is set,
// further marks change nothing. Release undoes the freezing, and reset clears the record alone.
// The picture writer can also be called by itself and reports failure as a text, with null for
// success.
PsxCaptureMarkState s_capture;

// The picture's rows as tightly packed RGB from 0x00RRGGBB words.
u8 *rgb_from_argb(const u32 *pixels, size_t count)
{
    // The caller frees this buffer. A pixel 0x00112233 becomes the bytes 11 22 33, and the top
    // byte is dropped.
    u8 *rgb = static_cast<u8 *>(std::malloc(count * 3));
    if (!rgb) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        rgb[i * 3] = static_cast<u8>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<u8>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<u8>(pixels[i]);
    }
    return rgb;
}

// A file the PNG writer gave up on is no PNG: it goes.
void remove_capture_file(const char *path)
{
    char full[PSX_PRESENT_SHOT_PATH_MAX];
    if (present_shot_resolve(present_shot_captures_dir(), path, full, sizeof full)) unlink(full);
}

// Answers null on success, else a constant string the caller must not free. The file is opened
// only after the conversion worked, so a failed allocation leaves no empty file behind.
const char *write_png_file(const char *path, const u32 *pixels, int width, int height)
{
    u8 *rgb = rgb_from_argb(pixels, static_cast<size_t>(width) * static_cast<size_t>(height));
    if (!rgb) return "alloc failed";
    FILE *file = present_shot_open_capture_file(path);
    if (!file) {
        std::free(rgb);
        return "cannot open file";
    }
    const int written = png_write_channels(file, rgb, static_cast<u32>(width), height, 3);
    // Buffered bytes may reach the disk only here, so a failing close counts as a failed write
    // even when the encoder reported success.
    const bool closed = std::fclose(file) == 0;
    std::free(rgb);
    if (written && closed) return nullptr;
    remove_capture_file(path);
    return "png encode failed";
}

} // namespace

const char *write_wide_png(const char *path, int *out_width, int *out_height)
{
    const int extra = ws_nw_extra();
    if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return "display disabled";
    const int scale = gr_scale() < 1 ? 1 : gr_scale();
    // A positive local viewport width replaces both the width and the left edge; the two must come
    // from the same source. Otherwise, with a display 320 wide, 106 extra columns and scale 2, the
    // picture is (320 + 106) * 2 = 852 pixels wide.
    const int local_width = gpu_ws_netplay_local_viewport_width();
    const int source_width = local_width > 0 ? local_width : info.width + extra;
    const int left = local_width > 0 ? gpu_ws_netplay_local_viewport_base_x() : info.display_x;
    const int width = source_width * scale;
    const int height = info.height * scale;
    u32 *pixels = static_cast<u32 *>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(u32)));
    if (!pixels) return "alloc failed";
    // The pitch is in bytes, four per pixel of the scaled width, while the left edge, top and
    // height are passed unscaled.
    if (gr_render_wide_display(pixels, width * 4, left, info.display_y, info.height) <= 0) {
        std::free(pixels);
        return "no wide surface for displayed buffer";
    }
    const char *error = write_png_file(path, pixels, width, height);
    std::free(pixels);
    if (error) return error;
    // Reached on success only: after an error the caller's variables keep their old values.
    if (out_width) *out_width = width;
    if (out_height) *out_height = height;
    return nullptr;
}

int debug_server_capture_mark(void)
{
    if (s_capture.frozen) return 1;
    ++s_capture.mark_count;
    s_capture.mark_frame = s_frame_count;
    std::snprintf(s_capture.wide_path, sizeof s_capture.wide_path, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(s_capture.mark_frame));
    gl_renderer_sync_cpu();
    // write_wide_png answers null on success, hence the negation. A picture that fails only clears
    // wide_ok; the rings are frozen all the same.
    s_capture.wide_ok = gr_wide_supported() && !write_wide_png(s_capture.wide_path, nullptr, nullptr) ? 1 : 0;
    s_capture.frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
    return 1;
}

// Mirrors the mark: a ring that the mark learns to freeze has to be released here too, or it stays
// stopped.
void debug_capture_release(void)
{
    s_capture.frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
}

// The pointer is to the live record, so a holder sees later marks, releases and resets through it.
const PsxCaptureMarkState *debug_capture_mark_state(void) { return &s_capture; }
int debug_capture_frozen(void) { return s_capture.frozen; }
void debug_capture_mark_reset(void) { s_capture = PsxCaptureMarkState{}; }
