// Pictures, the capture mark, the GPU state report and the GPU's records for debug clients. All
// run on the emulation thread between guest instructions. A client's path only ever names a file
// inside the captures folder, reached through no symbolic link (present_shot_open_capture_file);
// any other path fails as the file that cannot be created. Echoed paths are escaped, so a quote in
// a path cannot break the reply.
#include "debug/debug_capture_commands.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_count.h"
#include "debug/capture_mark.h"
#include "debug/debug_recorders.h"
#include "debug/debug_runtime.h"
#include "debug/debug_server.h"
#include "debug/present_image_ring.h"
#include "geometry/ws_config.h"
#include "geometry/ws_diagnostics.h"
#include "geometry/ws_local_view.h"
#include "gl/gl_rth.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/png_writer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "host/present_shot.h"
#include "states/psx_rewind.h"
#include "states/psx_savestate_menu.h"
#include "ui/host_osd.h"
#include "vulkan/gpu_vk_renderer.h"

namespace {

// Buffer size for request paths and for mark-independent defaults; handle_overlay_image is the one
// command that takes a longer path, up to kOverlayPathMax with its terminator.
constexpr size_t kPathMax = 512;
constexpr size_t kOverlayPathMax = 1024;
constexpr size_t kEscapedPathMax = 6 * kOverlayPathMax;
// Upper limits of the pictures taken at the guest's own resolution. The scaled pictures apply the
// same limits before multiplying by the scale.
constexpr int kShotMaxWidth = 640, kShotMaxHeight = 512;
constexpr int kVramWidth = 1024, kVramHeight = 512;
constexpr int kBufferWidth = 512, kBufferHeight = 240;
// Capacity of the handle_wide_full surface in pixels, not bytes: 4194304 words of four bytes are
// 16 MiB. It is an int because gr_wide_dump_full is given its capacity as one.
constexpr int kWideFullPixels = 4194304;
constexpr long kWideBandDefaultPixels = 67108864;
// The largest capacity handle_screenshot_wide_hires accepts for its buffer: just under 1 GiB of
// four-byte pixels, and still small enough to pass as an int.
constexpr long kWideBandMaxPixels = 268435455;
constexpr int kOverlayMaxSide = 2048;
// A quad entry is started up to 7935 characters. The longest possible entry is 154 characters, so
// 7935 + 154 + 2 for the close makes 8091, below 8192. A longer entry format needs a lower stop.
constexpr size_t kQuadsReplyBytes = 8192, kQuadsStop = 7935;
// The two stops differ because the entries do. An entry of handle_c0_history takes at most 215
// characters and one of handle_a0_history at most 425, so both stops leave room for one more
// entry, the closing "]}" and the terminator.
constexpr size_t kHistoryReplyBytes = 65536, kC0Stop = 65235, kA0Stop = 65036;
// The longest opcode entry is ,"0xFF":4294967295, which is a comma, six characters of key, a colon
// and ten digits: 18.
constexpr size_t kOpcodesReplyBytes = 4096, kOpcodeEntryMax = 18;

// The text goes into the reply unescaped, so it must hold no quote or backslash. Returning void
// lets a handler write return reply_error(...) and leave in one statement.
void reply_error(int id, const char *text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }

// The request's text, or the fallback when absent.
const char *text_arg(const char *request, const char *key, const char *fallback, char *buf, size_t size)
{
    // The result may point into buf, so it is usable for as long as the caller's buffer lives.
    // Callers pass an array from their own frame.
    return json_get_str(request, key, buf, size) ? buf : fallback;
}

// The array sits in a struct so that escaped() can return it by value, with no shared buffer or
// allocation.
struct EscapedPath {
    char text[kEscapedPathMax];
};

// In escaped(path).text the temporary lives until the end of the full expression, which covers the
// send call it is an argument of. Storing that pointer for a later statement would leave it
// dangling.
EscapedPath escaped(const char *path)
{
    EscapedPath out;
    json_escape_string(out.text, sizeof out.text, path);
    return out;
}

// Runs ahead of gpu_display_pixel_rgb in handle_screenshot_file and handle_dump_buffer. Both
// renderers are asked without a test of which one is active.
void sync_cpu_copy(void)
{
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
}

// Writes and closes: 1 when the picture is whole.
bool write_png_and_close(FILE *file, const u8 *rgb, int width, int height)
{
    const int written = png_write_channels(file, rgb, static_cast<u32>(width), height, 3);
    // fclose flushes what is still buffered, so a full disk may show up here and not in the
    // encoder. It runs whatever the encoder returned, so the handle is closed on both outcomes.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

// 0x??RRGGBB rows (pitch in pixels) as packed RGB; alpha_grey shows each pixel's alpha as grey.
u8 *rgb_from_words(const u32 *pixels, int width, int height, size_t pitch, bool alpha_grey)
{
    // The caller owns the returned block and frees it; null means the allocation failed. Every
    // pixel takes three bytes with no row padding, so 640 by 480 needs 921600 bytes.
    u8 *rgb = static_cast<u8 *>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 3));
    if (!rgb) return nullptr;
    u8 *out = rgb;
    for (int y = 0; y < height; ++y) {
        const u32 *row = pixels + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < width; ++x, out += 3) {
            // For p = 0x80FF4020 the normal path writes FF 40 20 and drops the top byte, while
            // alpha_grey writes 80 80 80 and drops the colour.
            const u32 p = row[x];
            if (alpha_grey) {
                out[0] = out[1] = out[2] = static_cast<u8>(p >> 24);
            } else {
                out[0] = static_cast<u8>(p >> 16);
                out[1] = static_cast<u8>(p >> 8);
                out[2] = static_cast<u8>(p);
            }
        }
    }
    return rgb;
}

// The failure text of writing 0x??RRGGBB pixels to path, or null once written.
const char *write_words_png(const char *path, const u32 *pixels, int width, int height, size_t pitch, bool alpha_grey,
                            const char *open_error, const char *encode_error)
{
    // The conversion comes before the open, so a failed allocation leaves no file behind. The
    // pixels stay the caller's; this function frees just its own RGB copy.
    u8 *rgb = rgb_from_words(pixels, width, height, pitch, alpha_grey);
    // handle_overlay_image compares against this exact text to word its own reply, so the two must
    // change together.
    if (!rgb) return "alloc failed";
    FILE *file = present_shot_open_capture_file(path);
    if (!file) {
        std::free(rgb);
        return open_error;
    }
    // The file is already closed here on success and on failure alike. After a failure a partly
    // written file can remain at the path.
    const bool ok = write_png_and_close(file, rgb, width, height);
    std::free(rgb);
    return ok ? nullptr : encode_error;
}

// Caps the upper end alone: 700 becomes 640, while zero or a negative size passes through
// unchanged.
int clamp_width(int width) { return std::min(width, kShotMaxWidth); }
int clamp_height(int height) { return std::min(height, kShotMaxHeight); }
// A scale below 1 counts as 1, so products such as scale * width keep at least the guest size.
int scale_in_use(void) { return gr_scale() < 1 ? 1 : gr_scale(); }

// Each pixel from fill into a PNG file. Commands that promise a file before the picture
// (create_first) leave it empty when the allocation fails; the others leave none.
template <typename Fill>
const char *write_rgb_file(const char *path, int width, int height, bool create_first, Fill fill)
{
    FILE *file = create_first ? present_shot_open_capture_file(path) : nullptr;
    if (create_first && !file) return "cannot open file";
    u8 *rgb = static_cast<u8 *>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 3));
    if (!rgb) {
        // The file was opened ahead of the allocation in this case and has to be closed before
        // leaving.
        if (file) std::fclose(file);
        return "alloc failed";
    }
    // Reached with a null file when create_first is off: the allocation has succeeded by now, so
    // opening cannot leave an empty file for lack of memory.
    if (!file) file = present_shot_open_capture_file(path);
    if (!file) {
        std::free(rgb);
        return "cannot open file";
    }
    // fill is called once for each pixel, row by row from the top left, and has to store three
    // bytes at out, because malloc does not clear the block.
    u8 *out = rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, out += 3) fill(static_cast<u32>(x), static_cast<u32>(y), out);
    const bool ok = write_png_and_close(file, rgb, width, height);
    std::free(rgb);
    return ok ? nullptr : "png encode failed";
}

// ---- Display ring ----

struct RingFrame {
    // Null when the slot holds the requested frame; otherwise a literal that can go straight into
    // reply_error. The slot's other fields are meant for use only after this test.
    const char *error;
    s64 frame;
    PsxDisplaySlot slot;
};

// The requested frame's slot after the render thread's captures have landed, checked in the
// order the clients rely on.
RingFrame ring_frame(const char *request, char *path, size_t path_size)
{
    // The ring is started first, but its result is looked at last. A request without a frame or
    // path is therefore told so even when the ring did not start.
    const bool started = debug_display_ring_start() != 0;
    // Waits for the render thread before the slot is read, since a capture still under way could
    // otherwise be missed.
    gl_renderer_render_thread_sync("display_ring");
    RingFrame out{};
    out.frame = json_get_int(request, "frame", -1);
    if (out.frame < 0) {
        out.error = "missing frame";
        return out;
    }
    if (!json_get_str(request, "path", path, path_size)) {
        out.error = "missing path";
        return out;
    }
    // The slot found for this number may hold a different frame, so the valid flag and the stored
    // frame number are both checked below before it is accepted.
    debug_display_slot_get(static_cast<u32>(out.frame), &out.slot);
    if (!started || !out.slot.vram)
        out.error = "display ring not started";
    else if (!out.slot.valid || out.slot.frame != static_cast<u64>(out.frame))
        out.error = "frame not in display ring";
    return out;
}

// Finds the lowest and highest frame by comparing every filled slot, so the order of the slots
// does not matter. Slots holding 120, 118 and 121 give 118, 121 and a count of 3. With no filled
// slot all three results are 0, so the count is what tells an empty ring from one holding frame 0.
void display_ring_span(u32 *lowest, u32 *highest, int *valid)
{
    *lowest = *highest = 0;
    *valid = 0;
    for (u32 i = 0; i < PSX_DISPLAY_RING_SLOTS; ++i) {
        PsxDisplaySlot slot;
        debug_display_slot_get(i, &slot);
        if (!slot.vram || !slot.valid) continue;
        // The count is still 0 at the first filled slot, which makes that frame both ends of the
        // span. Without that case the initial 0 would win each minimum.
        const u32 frame = static_cast<u32>(slot.frame);
        *lowest = *valid == 0 ? frame : std::min(*lowest, frame);
        *highest = *valid == 0 ? frame : std::max(*highest, frame);
        ++*valid;
    }
}

// ---- Reply text ----

// A reply composed in a fixed buffer. The entry limits of the commands leave room for the close.
struct Text {
    char *data;
    size_t size;
    // Characters written so far, without the terminator. put keeps it at size - 1 or less, so data
    // + used stays inside the buffer.
    size_t used;
};

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it after the declarator of a definition.
void put(Text *text, const char *format, ...) __attribute__((format(printf, 2, 3)));
void put(Text *text, const char *format, ...)
{
    // Protects the subtraction below, which is unsigned and would wrap to a huge size if used
    // passed size.
    if (text->used >= text->size) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text->data + text->used, text->size - text->used, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what fitted. With size 4096,
    // used 4000 and n 200 the sum 4200 is cut to 4095, the position of the terminator. A negative
    // n, an encoding error, leaves used as it was.
    if (n > 0) text->used = std::min(text->size - 1, text->used + static_cast<size_t>(n));
}

} // namespace

// ---- Pictures ----

void handle_present_screenshot(int id, const char *request)
{
    // Both conditions are needed: a backend that can compose the wide picture, and extra width in
    // use. The chosen handler sends the reply and applies its own default path, so without a path
    // the file name depends on this choice.
    if (gr_wide_supported() && ws_nw_extra() > 0)
        handle_wide_shot(id, request);
    else
        handle_screenshot_file(id, request);
}

void handle_screenshot_file(int id, const char *request)
{
    char buf[kPathMax];
    const char *path = text_arg(request, "path", "psx_screenshot.png", buf, sizeof buf);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return reply_error(id, "display disabled");
    if (!info.depth24) sync_cpu_copy();
    // Clamped after the size test, and used for both the file and the reply, so the client is told
    // the size actually written rather than the display's.
    const int width = clamp_width(info.width), height = clamp_height(info.height);
    const char *error = write_rgb_file(path, width, height, true, [&info](u32 x, u32 y, u8 *out) {
        gpu_display_pixel_rgb(&info, x, y, &out[0], &out[1], &out[2]);
    });
    if (error) return reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped(path).text,
                          width, height);
}

// Tries three sources in falling quality: the OpenGL readback, the renderer's scaled rendering,
// then the plain display at scale 1. The reply carries the scale that was reached, so a client can
// tell a fallback from the full size.
void handle_screenshot_hires(int id, const char *request)
{
    char buf[kPathMax];
    const char *path = text_arg(request, "path", "psx_screenshot_hires.png", buf, sizeof buf);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return reply_error(id, "display disabled");
    if (info.depth24) return reply_error(id, "24bpp scanout (unsupported)");
    int scale = scale_in_use();
    const int width = clamp_width(info.width), height = clamp_height(info.height);
    // The buffer is sized for the scaled picture: scale 4 with 320 by 240 gives 1280 by 960, or
    // 1228800 pixels.
    const long pixels = static_cast<long>(scale) * width * static_cast<long>(scale) * height;
    // Cleared memory makes any pixel a source leaves unwritten black instead of stale heap
    // content.
    u32 *argb = static_cast<u32 *>(std::calloc(static_cast<size_t>(pixels), sizeof(u32)));
    if (!argb) return reply_error(id, "alloc failed");
    bool read = false;
    if (gr_backend() == GR_OPENGL && scale > 1) {
        int read_w = 0, read_h = 0;
        // A readback counts only when its size is exactly the scaled size. The PNG writer takes
        // scale * width as the row length, so any other width would shear the picture.
        read = gl_renderer_read_display_hires(info.display_x, info.display_y, width, height, argb, pixels, &read_w,
                                              &read_h) > 0 &&
               read_w == scale * width && read_h == scale * height;
    }
    if (!read) {
        // The second argument is the row length in bytes, hence the factor 4. A return below the
        // full pixel count is treated as a failure and leads to the next fallback.
        read = gr_render_display_hires(argb, scale * width * 4, info.display_x, info.display_y, width, height) >= pixels;
        if (!read) {
            // Lowering the variable itself keeps the later row length, picture size and reported
            // scale in step with the smaller image. The buffer is large enough, since it was made
            // for a scale of 1 or more.
            scale = 1;
            read = gr_render_display(argb, width * 4, info.display_x, info.display_y, width, height) >=
                   static_cast<long>(width) * height;
        }
    }
    // When no source delivered, the path is never opened, so this failure leaves no file.
    const char *error = read ? write_words_png(path, argb, scale * width, scale * height,
                                               static_cast<size_t>(scale) * static_cast<size_t>(width), false,
                                               "cannot open file", "png encode failed")
                             : "no display surface";
    std::free(argb);
    if (error) return reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                          escaped(path).text, scale * width, scale * height, scale);
}

// Dumps the whole wide surface and then writes only the rows of the displayed band. The picture's
// width comes from the surface, which is why the display's width is not tested here.
void handle_screenshot_wide_hires(int id, const char *request)
{
    char buf[kPathMax];
    const char *path = text_arg(request, "path", "psx_screenshot_wide_hires.png", buf, sizeof buf);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.height <= 0) return reply_error(id, "display disabled");
    const int scale = scale_in_use();
    const int base_x = json_get_int(request, "base_x", info.display_x);
    // Counts the surface from row 0 down to the end of the display, not just the band, because the
    // dump delivers it from the top. Scale 16, display_y 256, height 240 and a present width of
    // 560 need 256 * 496 * 560 = 71106560 pixels.
    const long need = static_cast<long>(scale) * scale * (info.display_y + info.height) * ws_nw_present_width();
    // A need between the default and the maximum is used as it is. Below that range, and also
    // above the maximum, the default applies, so the capacity never exceeds what the int cast in
    // the dump call can hold.
    const long capacity = need > kWideBandDefaultPixels && need <= kWideBandMaxPixels ? need : kWideBandDefaultPixels;
    u32 *surface = static_cast<u32 *>(std::malloc(static_cast<size_t>(capacity) * sizeof(u32)));
    if (!surface) return reply_error(id, "alloc failed");
    int surface_w = 0, surface_h = 0;
    if (gr_wide_dump_full(surface, static_cast<int>(capacity), &surface_w, &surface_h, base_x) <= 0 || surface_w <= 0 ||
        surface_h <= 0) {
        std::free(surface);
        return reply_error(id, "no wide surface (native-wide not engaged?)");
    }
    // The first row of the band in scaled rows; a negative display_y starts at the top of the
    // surface.
    const int top = std::max(0, scale * info.display_y);
    // The band ends where the surface ends. With scale 2, display_y 240, height 240 and a surface
    // of 900 rows, top is 480 and 420 of the 480 rows are written. Zero or less means the band
    // lies wholly below the surface.
    const int rows = std::min(scale * info.height, surface_h - top);
    if (rows <= 0) {
        std::free(surface);
        return reply_error(id, "display band outside the surface");
    }
    // Surface rows follow each other without padding, so skipping top rows means skipping top *
    // surface_w pixels.
    const char *error = write_words_png(path, surface + static_cast<size_t>(top) * static_cast<size_t>(surface_w),
                                        surface_w, rows, static_cast<size_t>(surface_w), false, "cannot open file",
                                        "png encode failed");
    std::free(surface);
    if (error) return reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                          escaped(path).text, surface_w, rows, scale);
}

void handle_wide_shot(int id, const char *request)
{
    char buf[kPathMax];
    const char *path = text_arg(request, "path", "psx_wide.png", buf, sizeof buf);
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return reply_error(id, "active backend has no wide compositor");
    int width = 0, height = 0;
    // write_wide_png sets the size and returns null on success, or the text of the failure, which
    // is passed on to the client.
    const char *error = write_wide_png(path, &width, &height);
    if (error) return reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped(path).text,
                          width, height);
}

// Writes the complete wide surface, without cutting it to the display band as
// handle_screenshot_wide_hires does. base_x defaults to 0 here rather than to the display's x, and
// a nonzero alpha writes the alpha channel as a grey picture.
void handle_wide_full(int id, const char *request)
{
    char buf[kPathMax];
    const char *path = text_arg(request, "path", "psx_wide_full.png", buf, sizeof buf);
    const int base_x = json_get_int(request, "base_x", 0);
    const bool alpha = json_get_int(request, "alpha", 0) != 0;
    gl_renderer_sync_cpu();
    u32 *surface = static_cast<u32 *>(std::malloc(static_cast<size_t>(kWideFullPixels) * sizeof(u32)));
    if (!surface) return reply_error(id, "alloc failed");
    int width = 0, height = 0;
    // The size is checked along with the return value, because it feeds the allocation and the row
    // length of the PNG.
    if (gr_wide_dump_full(surface, kWideFullPixels, &width, &height, base_x) <= 0 || width <= 0 || height <= 0) {
        std::free(surface);
        return reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    }
    const char *error = write_words_png(path, surface, width, height, static_cast<size_t>(width), alpha,
                                        "cannot open file", "png encode failed");
    std::free(surface);
    if (error) return reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, escaped(path).text,
                          width, height);
}

// The reply means the shot was requested, not that the file exists. The client follows it with
// present_shot_seq.
void handle_present_shot(int id, const char *request)
{
    char buf[kPathMax];
    const char *path = text_arg(request, "path", "psx_present_shot.png", buf, sizeof buf);
    // Read before the request is made, so the client receives the counter as it stood before this
    // shot and can compare it with what handle_present_shot_seq reports later.
    const u32 seq = present_shot_seq();
    if (!present_shot_request(path))
        return reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%u}", id, escaped(path).text,
                          seq);
}

// The path is required here and has no default. The image belongs to the display code and is not
// freed.
void handle_host_osd_shot(int id, const char *request)
{
    char path[kPathMax];
    if (!json_get_str(request, "path", path, sizeof path)) return reply_error(id, "need path");
    const u32 *pixels = nullptr;
    int width = 0, height = 0;
    if (!host_osd_image(&pixels, &width, &height) || !pixels || width <= 0 || height <= 0)
        return reply_error(id, "no host OSD text image");
    const char *error = write_words_png(path, pixels, width, height, static_cast<size_t>(width), false,
                                        "png write failed", "png write failed");
    if (error) return reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, width, height);
}

// Both panels share one path: the panel name selects the source, and the size test and PNG writing
// are common. A new panel needs a branch here and a word in the error text.
void handle_overlay_image(int id, const char *request)
{
    char panel[32];
    char path[kOverlayPathMax];
    if (!json_get_str(request, "panel", panel, sizeof panel) || !json_get_str(request, "path", path, sizeof path))
        return reply_error(id, "panel and path required");
    const u32 *pixels = nullptr;
    int width = 0, height = 0, visible = 0;
    if (std::strcmp(panel, "save_states") == 0)
        visible = psx_savestate_menu_overlay_image(&pixels, &width, &height);
    else if (std::strcmp(panel, "rewind") == 0)
        visible = psx_rewind_overlay_image(&pixels, &width, &height);
    else
        return reply_error(id, "panel must be save_states or rewind");
    // Sides of 1 to 2048 bound the RGB copy to 2048 * 2048 * 3 = 12582912 bytes. A size outside
    // that range gets the same answer as a closed overlay.
    if (!visible || !pixels || width < 1 || width > kOverlayMaxSide || height < 1 || height > kOverlayMaxSide)
        return reply_error(id, "overlay is not open");
    const char *error = write_words_png(path, pixels, width, height, static_cast<size_t>(width), false,
                                        "overlay PNG write failed", "overlay PNG write failed");
    // The writer's general allocation text is replaced by this command's own; its two other
    // failures already carry the overlay wording.
    if (error) return reply_error(id, std::strcmp(error, "alloc failed") == 0 ? "overlay allocation failed" : error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, width, height);
}

void handle_dump_buffer(int id, const char *request)
{
    char buf[kPathMax];
    const char *path = text_arg(request, "path", "psx_buffer.png", buf, sizeof buf);
    const int y = json_get_int(request, "y", 0);
    sync_cpu_copy();
    // A display description made by hand, so a fixed 512 by 240 area at x 0 can be read whatever
    // the guest is showing. The zeroed rest leaves depth24 off, so the area is read as 15-bit
    // pixels.
    GpuDisplayInfo band{};
    band.display_x = 0;
    band.display_y = y;
    band.width = kBufferWidth;
    band.height = kBufferHeight;
    band.screen_height = kBufferHeight;
    const char *error = write_rgb_file(path, kBufferWidth, kBufferHeight, true, [&band](u32 px, u32 py, u8 *out) {
        gpu_display_pixel_rgb(&band, px, py, &out[0], &out[1], &out[2]);
    });
    if (error) return reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped(path).text, y);
}

void handle_display_ring_get(int id, const char *request)
{
    char path[kPathMax];
    const RingFrame ring = ring_frame(request, path, sizeof path);
    if (ring.error) return reply_error(id, ring.error);
    // The geometry stored with the frame is used, not the current one, so an old frame keeps its
    // own size and depth after the guest has changed mode.
    const GpuDisplayInfo info = ring.slot.info;
    const int width = clamp_width(info.width), height = clamp_height(info.height);
    const u16 *image = ring.slot.vram;
    // Reads the slot's stored image instead of live memory, so no renderer sync is needed beyond
    // the one in ring_frame.
    const char *error = write_rgb_file(path, width, height, false, [image, &info](u32 x, u32 y, u8 *out) {
        gpu_display_pixel_rgb_in(image, &info, x, y, &out[0], &out[1], &out[2]);
    });
    if (error) return reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"depth24\":%d}",
                          id, static_cast<long long>(ring.frame), escaped(path).text, width, height,
                          info.depth24 ? 1 : 0);
}

// Writes the slot's entire video memory as raw 16-bit words in the host's byte order, with no
// header. The reader has to know the 1024 by 512 layout.
void handle_display_ring_aux(int id, const char *request)
{
    char path[kPathMax];
    const RingFrame ring = ring_frame(request, path, sizeof path);
    if (ring.error) return reply_error(id, ring.error);
    FILE *file = present_shot_open_capture_file(path);
    if (!file) return reply_error(id, "cannot open file");
    // 524288 words, which makes a file of 1048576 bytes.
    const size_t words = static_cast<size_t>(kVramWidth) * kVramHeight;
    const size_t written = std::fwrite(ring.slot.vram, sizeof(u16), words, file);
    const bool closed = std::fclose(file) == 0;
    // The close is checked as well, since buffered words may fail to reach the disk there. The
    // client sees the same text as for a failed open.
    if (written != words || !closed) return reply_error(id, "cannot open file");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"path\":\"%s\",\"vram_words\":%zu}", id,
                          static_cast<long long>(ring.frame), escaped(path).text, written);
}

void handle_present_image_ring_get(int id, const char *request)
{
    gl_renderer_render_thread_sync("present_image_ring");
    const int frame = json_get_int(request, "frame", -1);
    const int sequence = json_get_int(request, "sequence", -1);
    char path[kPathMax];
    // One of the two numbers is enough. When both are given the sequence wins, and the frame is
    // ignored.
    if ((frame < 0 && sequence < 0) || !json_get_str(request, "path", path, sizeof path))
        return reply_error(id, "need frame or sequence and path");
    u8 *rgb = nullptr;
    // A lookup by sequence overwrites used_frame with the frame of the image found, so the reply
    // names the real frame. After a lookup by frame the reply's sequence is simply the -1 default.
    int width = 0, height = 0, used_frame = std::max(0, frame);
    const int found = sequence >= 0
                          ? present_image_ring_get_sequence_rgb(static_cast<u32>(sequence), &rgb, &width, &height, &used_frame)
                          : present_image_ring_get_rgb(used_frame, &rgb, &width, &height);
    if (!found || !rgb) {
        // The pixel block is owned here once the lookup returns. free accepts null, so both kinds
        // of miss can share this exit.
        std::free(rgb);
        return reply_error(id, "image not in presented-image ring");
    }
    FILE *file = present_shot_open_capture_file(path);
    // The open is tested first, so the writer never gets a null file; it closes the file itself.
    const bool ok = file && write_png_and_close(file, rgb, width, height);
    std::free(rgb);
    if (!ok) return reply_error(id, "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"sequence\":%d,\"width\":%d,\"height\":%d}", id,
                          used_frame, sequence, width, height);
}

// Every accepted op ends in the same status reply, so mark and release also report the state they
// produced. An unknown op is refused before anything changes.
void handle_capture_mark(int id, const char *request)
{
    char op[16];
    const char *word = text_arg(request, "op", "status", op, sizeof op);
    if (std::strcmp(word, "mark") == 0)
        debug_server_capture_mark();
    else if (std::strcmp(word, "release") == 0)
        debug_capture_release();
    else if (std::strcmp(word, "status") != 0)
        return reply_error(id, "op must be status|mark|release");
    // Even a plain status request starts the ring. The sync that follows lets pending captures
    // land before the span is measured.
    debug_display_ring_start();
    gl_renderer_render_thread_sync("display_ring");
    const PsxCaptureMarkState *mark = debug_capture_mark_state();
    u32 ring_lo = 0, ring_hi = 0, gp0_lo = 0, gp0_hi = 0;
    int valid = 0;
    display_ring_span(&ring_lo, &ring_hi, &valid);
    gpu_gp0_ring_frame_span(&gp0_lo, &gp0_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                          "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                          id, mark->frozen, static_cast<unsigned long long>(mark->mark_frame),
                          static_cast<unsigned long long>(mark->mark_count), escaped(mark->wide_path).text,
                          mark->wide_ok, ring_lo, ring_hi, gp0_lo, gp0_hi, static_cast<unsigned long long>(s_frame_count));
}

// ---- GPU state and frame recording ----

void handle_record_frame(int id, const char *request)
{
    const int frame = json_get_int(request, "frame", -1);
    // Every negative frame is passed as -1, the same as leaving it out, so -5 and a missing frame
    // arm alike. The reply then reads the frame back from the recorder instead of echoing the
    // request.
    debug_rec_arm(frame < 0 ? -1 : frame);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          static_cast<long long>(debug_rec_frame()), static_cast<unsigned long long>(s_frame_count));
}

namespace {

// %llu needs exactly unsigned long long, while a 64-bit type may be unsigned long on some
// platforms; in a variadic call nothing converts it.
unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

// Opens the reply object and ends with a comma, as put_commands does. put_ws must therefore come
// last, because it closes the object.
void put_display(Text *t, int id)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    u32 x1 = 0, x2 = 0, y2 = 0;
    // y1 is signed but printed as unsigned, so a value of -1 would appear as 4294967295.
    s32 y1 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    put(t,
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"screen_height\":%u,\"screen_origin_y\":%u,\"d24_crop\":%d,\"d24_rgb_limit\":%u,\"depth\":%d,\"depth24\":%d,"
        "\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",",
        id, info.display_x, info.display_y, info.width, info.height, info.screen_offset_y,
        static_cast<u32>(info.screen_height), static_cast<u32>(info.screen_origin_y), gpu_depth24_crop_to_picture(),
        gpu_depth24_rgb_limit(static_cast<u32>(info.display_x), static_cast<u32>(info.width)), info.depth24 ? 24 : 15,
        info.depth24, info.disabled, x1, x2, static_cast<u32>(y1), y2, static_cast<u32>(hres1), static_cast<u32>(hres2),
        gpu_read_gpustat());
}

void put_commands(Text *t)
{
    u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    GpuDrawAreaInfo area;
    gpu_get_draw_area(&area);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    put(t,
        "\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
        "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],\"vertical_split\":{\"active\":%d,\"left_age\":%d,"
        "\"right_age\":%d},",
        ull(gpu_get_gp0_count()), ull(nop), ull(fill), ull(draw), ull(env), ull(copy), static_cast<u32>(area.left),
        static_cast<u32>(area.top), static_cast<u32>(area.right), static_cast<u32>(area.bottom), area.offset_x,
        area.offset_y, split, left_age, right_age);
}

// Writes one nested object in several pieces, each but the last ending in a comma. The final piece
// ends in three braces: one for backdrop, one for ws and one for the whole reply. A new block
// belongs before backdrop.
void put_ws(Text *t)
{
    GpuWsDebugInfo ws;
    gpu_ws_get_debug(&ws);
    put(t,
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
        "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,"
        "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
        "\"last_ovh_frame\":%u,",
        ws.configured, ws.active, ws.game_mode, ws.present_native_43, ws.x_margin, ws.activation_margin, ws.squash[0],
        ws.squash[1], ws.mode, ws.nw_extra, ws.view_anchor, ws.view_left, ws.view_right, ws.view_shift,
        ws.view_padding[0], ws.view_padding[1], ws.bg2d_generations, ull(ws.cur_frame), ws.last_tag_frame,
        ws.last_3d_frame, ws.gte_verts, ws.last_world3d_frame, ws.ovh_prims, ws.last_ovh_frame);
    const GpuWsAutoUiDebug &ui = ws.auto_ui;
    put(t,
        "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,"
        "\"transforms\":%llu},",
        ui.configured, ui.in_place, ui.dense, static_cast<u32>(ui.ot_rank), ull(ui.candidates), ull(ui.transforms));
    const GpuWsAspectConeDebug &cone = ws.aspect_cone;
    put(t,
        "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
        "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
        "\"queue_highwater\":[%u,%u,%u]},",
        ull(cone.calls), ull(cone.identity_43), ull(cone.vanilla_keep), ull(cone.visible_keep), ull(cone.guard_keep),
        ull(cone.hysteresis_keep), ull(cone.outside_reject), ull(cone.queue_reject), cone.queue_highwater[0],
        cone.queue_highwater[1], cone.queue_highwater[2]);
    const GpuWsTerrainAngleDebug &terrain = ws.terrain_angle;
    put(t, "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},",
        ull(terrain.calls), ull(terrain.identity_43), terrain.max_vanilla, terrain.max_widened);
    const GpuWsBackdropDebug &bd = ws.backdrop;
    put(t,
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,"
        "\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,\"short_frames\":%llu}}}",
        bd.veto, bd.eval_frame, bd.rects, bd.is_full, bd.is_short, bd.x[0], bd.x[1], bd.reveal, bd.canon_pct,
        bd.left_pct, bd.right_pct, bd.last_short, ull(bd.evaluations), ull(bd.short_frames));
}

} // namespace

void handle_gpu_state(int id, const char *)
{
    // There is no stop test here as in the list commands. Text beyond 4095 characters would be cut
    // together with the closing braces, so added fields have to fit this size.
    char buf[4096];
    Text text{buf, sizeof buf, 0};
    put_display(&text, id);
    put_commands(&text);
    put_ws(&text);
    debug_server_send_line(buf);
}

// ---- GPU records ----

void handle_capture_quads(int id, const char *)
{
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// count is the number captured, not the number listed: the list ends early when the buffer nears
// its stop. With nothing captured the list is empty and the reply is still valid.
void handle_get_quads(int id, const char *)
{
    const GpuShadedQuadCapture *quads = nullptr;
    const int count = gpu_get_shaded_quad_capture(&quads);
    char buf[kQuadsReplyBytes];
    Text text{buf, sizeof buf, 0};
    put(&text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    for (int i = 0; i < count && quads && text.used <= kQuadsStop; ++i) {
        const GpuShadedQuadCapture &q = quads[i];
        // The mask drops the top byte of each colour word, so 0x38FF8040 is shown as 0xFF8040, and
        // the field stays at six digits as the entry limit assumes.
        put(&text, "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
            q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.color[0] & 0xFFFFFFu,
            q.color[1] & 0xFFFFFFu, q.color[2] & 0xFFFFFFu, q.color[3] & 0xFFFFFFu);
    }
    put(&text, "]}");
    debug_server_send_line(buf);
}

void handle_c0_history(int id, const char *)
{
    // The 64 KiB reply is taken from the heap rather than the stack and freed after sending.
    char *buf = static_cast<char *>(std::malloc(kHistoryReplyBytes));
    if (!buf) return reply_error(id, "OOM");
    const int count = static_cast<int>(gpu_get_c0_count());
    Text text{buf, kHistoryReplyBytes, 0};
    put(&text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count, ull(gpu_get_c0_total()));
    for (int i = 0; i < count && text.used <= kC0Stop; ++i) {
        int x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        // An index without a record ends the list instead of leaving a gap, so reads can hold
        // fewer entries than count says.
        if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) break;
        put(&text,
            "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
            i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, static_cast<u32>(func), static_cast<u32>(sp),
            static_cast<u32>(s1), static_cast<u32>(fw0), static_cast<u32>(fw1), reads);
    }
    put(&text, "]}");
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_a0_history(int id, const char *)
{
    char *buf = static_cast<char *>(std::malloc(kHistoryReplyBytes));
    if (!buf) return reply_error(id, "OOM");
    const int count = gpu_get_a0_count();
    Text text{buf, kHistoryReplyBytes, 0};
    put(&text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    for (int i = 0; i < count && text.used < kA0Stop; ++i) {
        // The zeros matter for the fields filled by the two further lookups, whose results are not
        // checked: whatever they leave untouched prints as 0.
        int x = 0, y = 0, w = 0, h = 0, fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0,
            a1 = 0, frame = 0;
        u32 stk[10] = {};
        // Three lookups with the same index are merged into one entry. This first one decides
        // whether the record exists.
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) break;
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        put(&text,
            "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
            "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\","
            "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
            i ? "," : "", i, x, y, w, h, static_cast<u32>(fw0), static_cast<u32>(fw1), words, static_cast<u32>(func),
            static_cast<u32>(sp), static_cast<u32>(ra), static_cast<u32>(s1), static_cast<u32>(s2), static_cast<u32>(a0),
            static_cast<u32>(a1), static_cast<u32>(frame), stk[0], stk[1], stk[2], stk[3], stk[4], stk[5], stk[6], stk[7],
            stk[8], stk[9]);
    }
    put(&text, "]}");
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_gpu_ring_stats(int id, const char *)
{
    u32 oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest,
                          newest);
}

void handle_gpu_opcodes(int id, const char *)
{
    char buf[kOpcodesReplyBytes];
    Text text{buf, sizeof buf, 0};
    put(&text, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    // 256 counters of ten digits would not fit: the entries stop while the close still does.
    for (u32 opcode = 0; opcode < 256 && text.used + kOpcodeEntryMax + 2 < sizeof buf; ++opcode) {
        const u32 count = gpu_get_opcode_count(opcode);
        // Opcodes never counted are left out, which keeps typical replies short. A missing key
        // means zero, unless the list ended early at the size limit.
        if (count == 0) continue;
        put(&text, "%s\"0x%02X\":%u", first ? "" : ",", opcode, count);
        // The comma depends on what has been written, not on the opcode number, because the first
        // counter above zero may belong to any opcode.
        first = false;
    }
    put(&text, "}}");
    debug_server_send_line(buf);
}

// Asking for the figures also starts the ring. An empty ring reports valid 0 with both frames 0.
void handle_display_ring_stats(int id, const char *)
{
    debug_display_ring_start();
    gl_renderer_render_thread_sync("display_ring");
    u32 oldest = 0, newest = 0;
    int valid = 0;
    display_ring_span(&oldest, &newest, &valid);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, static_cast<int>(PSX_DISPLAY_RING_SLOTS), valid, oldest, newest);
}

void handle_present_shot_seq(int id, const char *)
{
    // The counter is printed signed here and unsigned in handle_present_shot; the two agree below
    // 2147483648. The wrote field accompanies it so a client can see the outcome as well as the
    // progress.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, static_cast<int>(present_shot_seq()),
                          present_shot_ok());
}
