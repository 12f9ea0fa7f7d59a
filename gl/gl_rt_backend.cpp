// GL_RT_BACKEND: the renderer table the GPU device calls while the render thread runs. Drawing and
// state calls become ring records that the render thread executes later; calls that must answer at
// once or that reconfigure the renderer take the render thread and run the direct slot here. The
// emulation thread's mirror of the render state answers the cheap queries without waiting.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "geometry/widescreen.h"
#include "geometry/ws_gp0.h"
#include "geometry/ws_local_view.h"
#include "geometry/ws_render_state.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_pgxp_depth.h"
#include "gl/gl_vram_ops.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/render_thread.h"
#include "gl/rt_records.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_sw_renderer.h"
#include "states/psx_rewind.h"
#include "texpacks/gpu_hd_textures.h"
#include "ui/host_osd.h"
#include "ui/psx_host_menu.h"

namespace {

// Four free wide surfaces (-1 marks a free entry), no wide view, and the full 1024 by 512 draw
// area. The sent_* values start at -1: the flat and full states are compared as 0 or 1, so the
// first call recorded with a wide view active always finds a difference and sends the widescreen
// state.
constexpr RthMirror kInitialMirror = {1, {0, 0, 1023, 511}, 0, 0, {-1, -1, -1, -1}, 0, -1, -1, -1};
constexpr int kNativeRows = 512;

// Updated while a call is being recorded, so it describes the renderer as it will be once the
// queued records have run, not as it is now.
RthMirror s_mirror = kInitialMirror;
u64 s_present_records = 0;
// Number of peek records committed so far. It doubles as the ticket of the newest peek, and a
// ticket is done when s_peeks_executed has reached it.
u64 s_peeks_recorded = 0;
std::atomic<u64> s_peeks_executed{0};

// Keeps the bit pattern instead of converting the number: 1.0f becomes 0x3F800000, which float_of
// on the render thread turns back into 1.0f.
u32 word_of(float value)
{
    u32 word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// One record of 32-bit words; integers are stored as their two's-complement words and 16-bit
// arguments arrive zero-extended through their unsigned type. A refused record is dropped: the
// fixed-size records are far below the ring's limit.
template <typename... Words> void record(u16 op, u16 flags, Words... words)
{
    // A float passed straight through would be converted by the cast below, so 1.5 would arrive as
    // 1. The assertion turns that mistake into a compile error.
    static_assert((std::is_integral_v<Words> && ...), "floats go through word_of");
    // A coordinate of -1 is stored as 0xFFFFFFFF, and the executor reads it back as -1 because it
    // copies the words into s32. The order of the arguments is the record's layout, so it must
    // match the indices used in exec_state, exec_wide and rth_exec_draw.
    const u32 payload[] = {static_cast<u32>(words)...};
    void *out = rt_cmd_begin(op, flags, sizeof payload);
    if (!out) return;
    std::memcpy(out, payload, sizeof payload);
    rt_cmd_commit();
}

// For callers that must know whether the record went in: 0 means the ring refused it and nothing
// was queued, 1 means it was committed. The payload is copied, so a local array may be passed.
int record_bytes(u16 op, u16 flags, const void *payload, u32 bytes)
{
    void *out = rt_cmd_begin(op, flags, bytes);
    if (!out) return 0;
    std::memcpy(out, payload, bytes);
    rt_cmd_commit();
    return 1;
}

// The order of the two tests matters. rth_record_mode can take the render thread or put a
// widescreen record in the ring, so it may run only where recording is allowed. Because of these
// side effects, call this once per slot, directly before recording.
bool recording() { return rth_recording_allowed() && rth_record_mode(); }

// ---- The mirror's wide surfaces ----

bool mirrored_base(int target)
{
    // A linear search is enough for this short list. A hit means the target already has a surface
    // and must not be given a second entry.
    for (const s32 base : s_mirror.bases)
        if (base == target) return true;
    return false;
}

// A new wide surface fits when the GPU's size limit is unknown or holds both the wide width and
// the 512 rows at the larger of the mirrored and the allocated scale.
bool wide_surface_fits()
{
    if (s_gl_max_dim <= 0) return true;
    // The products are 64-bit, so a large width times the scale cannot overflow. With a limit of
    // 4096, a wide width of 640 and a scale of 8, the width needs 5120 and the surface is refused;
    // at scale 6 it needs 3840 by 3072 and fits.
    const s64 m = s_mirror.scale > s_alloc_scale ? s_mirror.scale : s_alloc_scale;
    return s_gl_max_dim >= static_cast<s64>(s_mirror.wide_width) * m && s_gl_max_dim >= kNativeRows * m;
}

// Puts the target into the first free entry. It answers false, leaving the list as it was, when no
// wide view is configured, the surface would be too large or every entry is taken.
bool give_free_base(int target)
{
    if (s_mirror.wide_width <= 0 || !wide_surface_fits()) return false;
    for (s32 &base : s_mirror.bases)
        if (base == -1) {
            base = target;
            return true;
        }
    return false;
}

// The target flag is cleared together with the entries, since it states that the current target
// has a surface.
void free_wide_bases()
{
    s_mirror.target_flag = 0;
    for (s32 &base : s_mirror.bases) base = -1;
}

// Follows a change of the wide view. Turning it off (width 0 or less) or changing the width frees
// the surfaces, because they were admitted for the old width; a change of the offset alone keeps
// them.
void mirror_wide_configure(int width, int offset)
{
    if (width <= 0) {
        free_wide_bases();
        s_mirror.wide_width = s_mirror.wide_offset = 0;
        return;
    }
    if (width != s_mirror.wide_width) free_wide_bases();
    s_mirror.wide_width = width;
    s_mirror.wide_offset = offset;
}

// Predicts whether the target will have a wide surface once the record runs. Without a wide view
// the flag drops to 0.
void mirror_wide_set_target(int target)
{
    if (s_mirror.wide_width <= 0) {
        s_mirror.target_flag = 0;
        return;
    }
    if (!s_raster_ok) return;
    // The conditional applies to the whole "or" expression. The short circuit keeps a known target
    // from being entered twice, since give_free_base claims an entry as a side effect. With all
    // entries taken by other targets, the flag becomes 0.
    s_mirror.target_flag = mirrored_base(target) || give_free_base(target) ? 1 : 0;
}

// A clear can claim a surface for a target that was never selected. It leaves the target flag
// alone, because clearing does not change the current target. A clear of the margins claims
// nothing when the offset is 0 or less, as there are then no margins.
void mirror_wide_clear(int target, bool margins)
{
    if (!s_raster_ok || s_ws_ablate == 1 || (margins && s_mirror.wide_offset <= 0)) return;
    if (!mirrored_base(target)) give_free_base(target);
}

// ---- The slots ----

void rtb_init(u16 *vram)
{
    // With the thread running, init replaces the public VRAM pointer, so the emulation thread
    // takes the render thread before the pointer changes. The render thread itself must not try to
    // take itself.
    if (rt_running()) {
        if (!rt_on_render_thread()) gl_rt_take("init");
        s_rth_vram_pub = vram;
    }
    // An upload that was open before the reset will not be closed any more, and a flag left at 1
    // could keep gl_rth_eligible answering 0.
    s_rth_a0_open = 0;
    GL_BACKEND.init(vram);
    // The render thread draws into its private copy while it runs on its own.
    if (rt_running() && !rt_held() && s_rth_vram_priv) {
        sw_renderer_rebind_vram(s_rth_vram_priv);
        gpu_hd_textures_set_vram(s_rth_vram_priv);
    }
}

// Not recorded: the caller waits for the take and then changes the scale directly. Scale changes
// that should travel in order with the drawing use rth_record_internal_scale instead.
void rtb_set_scale(int scale)
{
    gl_rt_take("set_scale");
    GL_BACKEND.set_scale(scale);
}

// Tests rth_recording_allowed rather than recording(), so that asking for the scale neither takes
// the thread nor writes a record.
int rtb_scale(void) { return rth_recording_allowed() ? s_mirror.scale : GL_BACKEND.scale(); }

void rtb_set_texture_filter(int filter)
{
    gl_rt_take("texture_filter");
    GL_BACKEND.set_texture_filter(filter);
}

// Read directly without a take: no record carries the filter, and the setter above changes it only
// after taking the render thread.
int rtb_texture_filter(void) { return GL_BACKEND.texture_filter(); }

// The pattern of the recorded slots: while recording, the call becomes a ring record, otherwise it
// runs on the direct table at once. State setters share the ring with the draws, so a state still
// applies to exactly the draws that follow it.
void rtb_set_semi_transparency(int enabled, int mode)
{
    if (recording()) return record(RTH_OP_SET_SEMI_TRANSPARENCY, 0, enabled, mode);
    GL_BACKEND.set_semi_transparency(enabled, mode);
}

void rtb_set_mask_bits(int set_mask, int check_mask)
{
    if (recording()) return record(RTH_OP_SET_MASK_BITS, 0, set_mask, check_mask);
    GL_BACKEND.set_mask_bits(set_mask, check_mask);
}

void rtb_set_texture_window(u32 window)
{
    if (recording()) return record(RTH_OP_SET_TEXTURE_WINDOW, 0, window);
    GL_BACKEND.set_texture_window(window);
}

void rtb_set_color_modulation(int r, int g, int b, int raw)
{
    if (recording()) return record(RTH_OP_SET_COLOR_MODULATION, 0, r, g, b, raw);
    GL_BACKEND.set_color_modulation(r, g, b, raw);
}

// Armed for the next triangle, so this record has to stand in the ring before that triangle's own
// record. The depth and perspective setters follow the same rule.
void rtb_set_precise_triangle(int valid, s32 x0, s32 y0, s32 x1, s32 y1, s32 x2, s32 y2)
{
    if (recording()) return record(RTH_OP_SET_PRECISE_TRIANGLE, 0, valid, x0, y0, x1, y1, x2, y2);
    GL_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void rtb_set_perspective_triangle(int valid, float w0, float w1, float w2)
{
    if (recording())
        return record(RTH_OP_SET_PERSPECTIVE_TRIANGLE, 0, valid, word_of(w0), word_of(w1), word_of(w2));
    GL_BACKEND.set_perspective_triangle(valid, w0, w1, w2);
}

void rtb_set_dither(int enabled)
{
    // Reduced to 0 or 1 before it is stored; the executor tests the word against 0 again.
    if (recording()) return record(RTH_OP_SET_DITHER, 0, enabled ? 1 : 0);
    GL_BACKEND.set_dither(enabled);
}

void rtb_fill_rect(int x, int y, int w, int h, u16 colour)
{
    if (recording()) return record(RTH_OP_FILL_RECT, 0, x, y, w, h, colour);
    GL_BACKEND.fill_rect(x, y, w, h, colour);
}

void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (recording()) return record(RTH_OP_COPY_RECT, 0, sx, sy, dx, dy, w, h);
    GL_BACKEND.copy_rect(sx, sy, dx, dy, w, h);
}

// The flags are worked out here, at recording time, because they describe the widescreen state of
// the primitive being issued now. By the time the render thread draws it, the emulation thread may
// be several primitives further on.
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour)
{
    if (recording()) return record(RTH_OP_DRAW_FLAT_TRIANGLE, rth_prim_flags(), x0, y0, x1, y1, x2, y2, colour);
    GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}

void rtb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2)
{
    if (recording())
        return record(RTH_OP_DRAW_GOURAUD_TRIANGLE, rth_prim_flags(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
    GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

// Fifteen words, more than the twelve exec_record unpacks by default, so the executor reads this
// record into its larger array.
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage)
{
    if (recording())
        return record(RTH_OP_DRAW_TEXTURED_TRIANGLE, rth_prim_flags(), x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2,
                      v2, clut_x, clut_y, texpage);
    GL_BACKEND.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}

// Nineteen words, the longest of the fixed drawing records: five for each vertex and four for
// palette position, texture page and raw flag. Adding an argument means enlarging the array of 19
// in exec_record as well.
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw)
{
    if (recording())
        return record(RTH_OP_DRAW_SHADED_TEXTURED_TRIANGLE, rth_prim_flags(), x0, y0, u0, v0, c0, x1, y1, u1, v1,
                      c1, x2, y2, u2, v2, c2, clut_x, clut_y, texpage, raw);
    GL_BACKEND.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                             clut_y, texpage, raw);
}

void rtb_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    if (recording()) return record(RTH_OP_DRAW_FLAT_RECT, rth_prim_flags(), x, y, w, h, colour);
    GL_BACKEND.draw_flat_rect(x, y, w, h, colour);
}

void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage)
{
    if (recording())
        return record(RTH_OP_DRAW_TEXTURED_RECT, rth_prim_flags(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    GL_BACKEND.draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}

void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage)
{
    if (recording())
        return record(RTH_OP_DRAW_TEXTURED_RECT_SCALED, rth_prim_flags(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y,
                      texpage);
    GL_BACKEND.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void rtb_draw_line(int x0, int y0, int x1, int y1, u16 colour)
{
    if (recording()) return record(RTH_OP_DRAW_LINE, rth_prim_flags(), x0, y0, x1, y1, colour);
    GL_BACKEND.draw_line(x0, y0, x1, y1, colour);
}

void rtb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    if (recording()) return record(RTH_OP_DRAW_SHADED_LINE, rth_prim_flags(), x0, y0, c0, x1, y1, c1);
    GL_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// The caller's buffer has to be filled on return, so the call cannot be queued. The same holds for
// the other slots that give back pixels.
int rtb_render_display(u32 *out, int pitch, int x, int y, int w, int h)
{
    gl_rt_take("render_display");
    return GL_BACKEND.render_display(out, pitch, x, y, w, h);
}

int rtb_render_display_hires(u32 *out, int pitch, int x, int y, int w, int h)
{
    gl_rt_take("render_display_hires");
    return GL_BACKEND.render_display_hires(out, pitch, x, y, w, h);
}

void rtb_vram_write(int x, int y, u16 pixel)
{
    if (recording()) return record(RTH_OP_VRAM_WRITE, 0, x, y, pixel);
    GL_BACKEND.vram_write(x, y, pixel);
}

// Each read takes the render thread, which then stays held until a later frame boundary releases
// it. The calls after it in that frame therefore run directly.
u16 rtb_vram_read(int x, int y)
{
    gl_rt_take("vram_read");
    return GL_BACKEND.vram_read(x, y);
}

// Records the upload with its pixels; 0 when the ring refuses a record that large.
bool record_transfer_in(int x, int y, int w, int h, const u16 *pixels)
{
    // An upload without pixels still makes a record of four words. The executor finds the payload
    // too short for the stated size and does nothing.
    const bool has_pixels = w >= 1 && h >= 1 && pixels;
    // The size is computed in 64 bits: 1024 by 512 pixels give 1,048,576 bytes, and with the four
    // leading words a payload of 1,048,592.
    const u64 pixel_bytes = has_pixels ? static_cast<u64>(w) * static_cast<u64>(h) * 2 : 0;
    // The limit leaves room for the 16 bytes of leading words, so the cast to u32 below cannot
    // wrap round.
    if (pixel_bytes > 0xFFFF0000u) return false;
    u32 *out = static_cast<u32 *>(rt_cmd_begin(RTH_OP_VRAM_TRANSFER_IN, 0, static_cast<u32>(16 + pixel_bytes)));
    if (!out) return false;
    const s32 words[4] = {x, y, w, h};
    std::memcpy(out, words, sizeof words);
    // The pixels travel inside the record, so the caller may reuse its buffer as soon as the slot
    // returns. They start at byte 16, directly after the four words.
    if (pixel_bytes) std::memcpy(out + 4, pixels, pixel_bytes);
    rt_cmd_commit();
    return true;
}

void rtb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels)
{
    if (recording()) {
        if (record_transfer_in(x, y, w, h, pixels)) return;
        // A refused upload must not be lost, unlike the small records that record() drops. The
        // thread is taken first and the code then falls through to the direct upload.
        gl_rt_take("oversize_upload");
    }
    GL_BACKEND.vram_transfer_in(x, y, w, h, pixels);
}

void rtb_vram_transfer_out(int x, int y, int w, int h, u16 *pixels)
{
    gl_rt_take("vram_transfer_out");
    GL_BACKEND.vram_transfer_out(x, y, w, h, pixels);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2)
{
    if (recording()) {
        // Stored at once so that rtb_get_draw_area can answer with the new area although the
        // render thread has not reached the record. On the direct path the mirror is left alone;
        // rth_mirror_refresh reloads it before the thread is released.
        s_mirror.area[0] = x1;
        s_mirror.area[1] = y1;
        s_mirror.area[2] = x2;
        s_mirror.area[3] = y2;
        return record(RTH_OP_SET_DRAW_AREA, 0, x1, y1, x2, y2);
    }
    GL_BACKEND.set_draw_area(x1, y1, x2, y2);
}

void rtb_get_draw_area(int *x1, int *y1, int *x2, int *y2)
{
    if (!rth_recording_allowed()) return GL_BACKEND.get_draw_area(x1, y1, x2, y2);
    *x1 = s_mirror.area[0];
    *y1 = s_mirror.area[1];
    *x2 = s_mirror.area[2];
    *y2 = s_mirror.area[3];
}

void rtb_set_draw_offset(int x, int y)
{
    if (recording()) return record(RTH_OP_SET_DRAW_OFFSET, 0, x, y);
    GL_BACKEND.set_draw_offset(x, y);
}

void rtb_wide_configure(int width, int offset)
{
    if (recording()) {
        // Guarded by the same s_raster_ok test that exec_wide applies, so mirror and renderer
        // accept or ignore the change together. recording() has already run with the old width, so
        // after a switch to wide the widescreen record is sent with the next recorded call.
        if (s_raster_ok) mirror_wide_configure(width, offset);
        return record(RTH_OP_WIDE_CONFIGURE, 0, width, offset);
    }
    if (GL_BACKEND.wide_configure) GL_BACKEND.wide_configure(width, offset);
}

void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (recording()) return record(RTH_OP_WIDE_SET_VIEW, 0, enabled, shift, pad_left, pad_right);
    if (GL_BACKEND.wide_set_view) GL_BACKEND.wide_set_view(enabled, shift, pad_left, pad_right);
}

void rtb_wide_set_target(int target)
{
    if (recording()) {
        // The mirror changes before the record is written, which lets later calls on this thread
        // see the new target at once.
        mirror_wide_set_target(target);
        return record(RTH_OP_WIDE_SET_TARGET, 0, target);
    }
    if (GL_BACKEND.wide_set_target) GL_BACKEND.wide_set_target(target);
}

void rtb_wide_disable_target(void)
{
    if (recording()) {
        s_mirror.target_flag = 0;
        // The 0 is only a filler: record() builds an array from its arguments, and C++ does not
        // allow an array initialised from an empty list.
        return record(RTH_OP_WIDE_DISABLE_TARGET, 0, 0);
    }
    // The wide slots of the direct table may be null and are tested before each call.
    if (GL_BACKEND.wide_disable_target) GL_BACKEND.wide_disable_target();
}

void rtb_wide_clear(int target, int y, int h, u16 colour)
{
    if (recording()) {
        mirror_wide_clear(target, false);
        return record(RTH_OP_WIDE_CLEAR, 0, target, y, h, colour);
    }
    if (GL_BACKEND.wide_clear) GL_BACKEND.wide_clear(target, y, h, colour);
}

void rtb_wide_clear_margins(int target, int y, int h, u16 colour, int flags)
{
    if (recording()) {
        mirror_wide_clear(target, true);
        return record(RTH_OP_WIDE_CLEAR_MARGINS, 0, target, y, h, colour, flags);
    }
    if (GL_BACKEND.wide_clear_margins) GL_BACKEND.wide_clear_margins(target, y, h, colour, flags);
}

int rtb_render_wide_display(u32 *out, int pitch, int target, int y, int h)
{
    gl_rt_take("render_wide_display");
    return GL_BACKEND.render_wide_display ? GL_BACKEND.render_wide_display(out, pitch, target, y, h) : 0;
}

int rtb_wide_dump_full(void *out, int capacity, int *w, int *h, int target)
{
    gl_rt_take("wide_dump_full");
    return GL_BACKEND.wide_dump_full ? GL_BACKEND.wide_dump_full(out, capacity, w, h, target) : 0;
}

void rtb_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    if (recording()) return record(RTH_OP_SET_DEPTH_TRIANGLE, 0, valid, word_of(z0), word_of(z1), word_of(z2));
    GL_BACKEND.set_depth_triangle(valid, z0, z1, z2);
}

// Queued together with the uploads, copies and draws it refers to. Recorded or direct, the note
// ends in rth_hd_texture_note_direct, so both paths treat a kind alike.
void rtb_hd_texture_note(int kind, int a, int b, int c, int d, int e, int f)
{
    if (recording()) return record(RTH_OP_HD_TEXTURE_NOTE, 0, kind, a, b, c, d, e, f);
    rth_hd_texture_note_direct(kind, a, b, c, d, e, f);
}

void rtb_vram_upload_open(int open)
{
    // Set before the take below, because gl_rth_eligible reads it: while replacement textures have
    // authority and the upload stays open, the frame boundary will not hand the thread back.
    s_rth_a0_open = open ? 1 : 0;
    if (open && s_hd_native_authority) gl_rt_take("hd_upload");
    // A pending switch of the texture mode waits for the upload to close and runs after the flag
    // has been cleared.
    if (!open && s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

void rtb_wide_feedback_rect(int source_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                            int raw, int semi_mode)
{
    if (recording())
        return record(RTH_OP_WIDE_FEEDBACK_RECT, 0, source_base, sx, sy, dx, dy, w, h, r, g, b, raw, semi_mode);
    if (GL_BACKEND.wide_feedback_rect)
        GL_BACKEND.wide_feedback_rect(source_base, sx, sy, dx, dy, w, h, r, g, b, raw, semi_mode);
}

// ---- The present records ----

typedef int (*OverlayImageFn)(const u32 **pixels, int *width, int *height);
// The index in this table is the image's bit in the mask, its place in the size words and its
// order in the payload. The list needs exactly RTH_PRESENT_IMAGES entries: a missing one would be
// a null pointer that gather_overlays calls.
constexpr OverlayImageFn kOverlayImages[RTH_PRESENT_IMAGES] = {
    host_osd_image, host_osd_volume_image, psx_rewind_overlay_image, psx_host_menu_overlay_image,
    host_osd_rec_image};

// Fills the header's overlay words and the image pointers; answers the pixel bytes that follow.
u64 gather_overlays(u32 header[RTH_PH_WORDS], const u32 *pixels[RTH_PRESENT_IMAGES])
{
    u64 bytes = 0;
    for (int i = 0; i < RTH_PRESENT_IMAGES; ++i) {
        const u32 *image = nullptr;
        int w = 0, h = 0;
        // Null marks an image that is not shown. rth_record_present skips such entries when it
        // packs the pixels, so the mask bit and the pointer must agree.
        pixels[i] = nullptr;
        if (!kOverlayImages[i](&image, &w, &h) || !image || w < 1 || h <= 0) continue;
        pixels[i] = image;
        header[RTH_PH_IMAGE_MASK] |= 1u << i;
        header[RTH_PH_WIDTH + i] = static_cast<u32>(w);
        header[RTH_PH_HEIGHT + i] = static_cast<u32>(h);
        // Four bytes a pixel: an overlay of 320 by 20 adds 25,600 bytes.
        bytes += static_cast<u64>(w) * static_cast<u64>(h) * 4;
    }
    return bytes;
}

} // namespace

extern "C" {

// Designated initialisers must follow the order in which GpuBackendOps declares its members, so a
// new slot goes in at its declared place. A slot left out is null.
GpuBackendOps GL_RT_BACKEND = {
    .name = "opengl",
    .init = rtb_init,
    .set_scale = rtb_set_scale,
    .scale = rtb_scale,
    .set_texture_filter = rtb_set_texture_filter,
    .texture_filter = rtb_texture_filter,
    .set_semi_transparency = rtb_set_semi_transparency,
    .set_mask_bits = rtb_set_mask_bits,
    .set_texture_window = rtb_set_texture_window,
    .set_color_modulation = rtb_set_color_modulation,
    .set_precise_triangle = rtb_set_precise_triangle,
    .set_perspective_triangle = rtb_set_perspective_triangle,
    .set_dither = rtb_set_dither,
    .fill_rect = rtb_fill_rect,
    .copy_rect = rtb_copy_rect,
    .draw_flat_triangle = rtb_draw_flat_triangle,
    .draw_gouraud_triangle = rtb_draw_gouraud_triangle,
    .draw_textured_triangle = rtb_draw_textured_triangle,
    .draw_shaded_textured_triangle = rtb_draw_shaded_textured_triangle,
    .draw_flat_rect = rtb_draw_flat_rect,
    .draw_textured_rect = rtb_draw_textured_rect,
    .draw_textured_rect_scaled = rtb_draw_textured_rect_scaled,
    .draw_line = rtb_draw_line,
    .draw_shaded_line = rtb_draw_shaded_line,
    .render_display = rtb_render_display,
    .render_display_hires = rtb_render_display_hires,
    .vram_write = rtb_vram_write,
    .vram_read = rtb_vram_read,
    .vram_transfer_in = rtb_vram_transfer_in,
    .vram_transfer_out = rtb_vram_transfer_out,
    .set_draw_area = rtb_set_draw_area,
    .get_draw_area = rtb_get_draw_area,
    .set_draw_offset = rtb_set_draw_offset,
    .wide_configure = rtb_wide_configure,
    .wide_set_view = rtb_wide_set_view,
    .wide_set_target = rtb_wide_set_target,
    .wide_disable_target = rtb_wide_disable_target,
    .wide_clear = rtb_wide_clear,
    .wide_clear_margins = rtb_wide_clear_margins,
    .render_wide_display = rtb_render_wide_display,
    .wide_dump_full = rtb_wide_dump_full,
    .set_depth_triangle = rtb_set_depth_triangle,
    .hd_texture_note = rtb_hd_texture_note,
    .vram_upload_open = rtb_vram_upload_open,
    .wide_feedback_rect = rtb_wide_feedback_rect,
    .display_mode_changed = gl_rth_display_mode_changed,
};

void gl_rth_display_mode_changed(const void *info)
{
    gl_rt_take("display_mode_changed");
    GL_BACKEND.display_mode_changed(info);
}

const RthMirror *rth_mirror(void) { return &s_mirror; }

void rth_mirror_reset(int out_scale)
{
    s_mirror = kInitialMirror;
    s_mirror.scale = out_scale;
}

void rth_mirror_sync_scale(void) { s_mirror.scale = s_out_scale; }

// Rebuilds the mirror from the renderer's own scale and draw area, so it must run while the render
// thread is not changing them. With forget_sent the sent_* values return to -1 and the widescreen
// state goes out again with the next recorded wide call; otherwise it is resent only if it has
// changed.
void rth_mirror_refresh(int forget_sent)
{
    const RthMirror sent = s_mirror;
    s_mirror = kInitialMirror;
    s_mirror.scale = s_out_scale;
    s_mirror.area[0] = s_area_x1;
    s_mirror.area[1] = s_area_y1;
    s_mirror.area[2] = s_area_x2;
    s_mirror.area[3] = s_area_y2;
    if (forget_sent) return;
    s_mirror.sent_flat = sent.sent_flat;
    s_mirror.sent_local_width = sent.sent_local_width;
    s_mirror.sent_full = sent.sent_full;
}

void rth_hd_texture_note_direct(int kind, int a, int b, int c, int d, int e, int f)
{
    switch (kind) {
    case GR_NOTE_UPLOAD_DONE: gpu_hd_textures_track_upload(a, b, c, d); break;
    case GR_NOTE_UPLOAD_BEGIN: gpu_hd_textures_begin_upload(a, b, c, d); break;
    // The copy notes carry the last two arguments first here: e and f are passed ahead of a to d.
    case GR_NOTE_COPY_BEGIN: gpu_hd_textures_begin_copy(e, f, a, b, c, d); break;
    case GR_NOTE_COPY_DONE: gpu_hd_textures_end_copy(); break;
    // Any kind without a case of its own ends in an invalidation of the rectangle.
    default: gpu_hd_textures_invalidate(a, b, c, d); break;
    }
}

// Recording needs a running thread that the emulation thread does not hold. Calls made on the
// render thread itself must run directly, since it is the one that empties the ring.
int rth_recording_allowed(void) { return rt_running() && !rt_on_render_thread() && !rt_held(); }

// Answers whether the current call may be recorded, and first brings the widescreen state up to
// date. That state goes into the ring ahead of the caller's own record, so draws recorded earlier
// still run with the old state and this one with the new.
int rth_record_mode(void)
{
    if (gpu_display_is_depth24()) {
        // Movies are drawn directly: the emulation thread keeps the context until the frame ends.
        gl_rt_take("depth24");
        return 0;
    }
    if (s_mirror.wide_width <= 0) return 1;
    const s32 flat = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
    const s32 local_width = gpu_ws_netplay_local_viewport_width();
    const s32 full = gpu_ws_background_requires_full_composite() ? 1 : 0;
    if (flat == s_mirror.sent_flat && local_width == s_mirror.sent_local_width && full == s_mirror.sent_full)
        return 1;
    s_mirror.sent_flat = flat;
    s_mirror.sent_local_width = local_width;
    s_mirror.sent_full = full;
    // Uses record() directly. Going through recording() would come back into this function.
    record(RTH_OP_WIDESCREEN_STATE, 0, flat, local_width, full);
    return 1;
}

// Gives 0 unless a wide view and the backdrop stretch are both active. In phase mode the answer of
// psx_ws_prim_in_backdrop is shifted up two bits, so 1 becomes 4, and is limited to the mask.
// gl_rth_exec keeps the low four bits of a record's flags, so further flags would need a wider
// mask there.
u16 rth_prim_flags(void)
{
    if (s_mirror.wide_width <= 0 || !g_ws_bd_stretch_on) return 0;
    if (g_ws_bd_phase_mode)
        return static_cast<u16>(((static_cast<u32>(psx_ws_prim_in_backdrop()) << 2) & RTH_PRIM_BACKDROP_MASK) |
                                RTH_PRIM_CLASSIFIED);
    return psx_ws_prim_is_tagged() ? RTH_PRIM_CLASSIFIED | RTH_PRIM_TAGGED : RTH_PRIM_CLASSIFIED;
}

// Packs a whole present, arguments and overlay pictures, into one record, so the render thread
// does not depend on overlay buffers that may change meanwhile. It answers 0 when the record does
// not fit; in that case the present is not marked as done and the counter stays unchanged.
int rth_record_present(u16 op, int arg_count, const s32 *args)
{
    u32 header[RTH_PH_WORDS] = {};
    header[RTH_PH_NEEDS_PRESENT] = host_osd_needs_present() ? 1u : 0u;
    const u32 *pixels[RTH_PRESENT_IMAGES];
    const u64 image_bytes = gather_overlays(header, pixels);
    header[RTH_PH_SLIDE] = word_of(psx_rewind_slide());
    // Limited to 0..6, the number of argument words a present uses. Words beyond the count stay 0
    // from the initialiser.
    const int count = arg_count < 0 ? 0 : arg_count > 6 ? 6 : arg_count;
    for (int i = 0; i < count; ++i) header[RTH_PH_ARGS + i] = static_cast<u32>(args[i]);
    header[RTH_PH_ARG_COUNT] = static_cast<u32>(count);
    if (image_bytes > 0xFFFF0000u - RTH_PRESENT_HEADER_BYTES) return 0;
    u8 *out = static_cast<u8 *>(rt_cmd_begin(op, 0, static_cast<u32>(RTH_PRESENT_HEADER_BYTES + image_bytes)));
    if (!out) return 0;
    std::memcpy(out, header, RTH_PRESENT_HEADER_BYTES);
    // rth_arm_overlays looks for the pixels RTH_PH_WORDS words after the start, so
    // RTH_PRESENT_HEADER_BYTES must equal that many words.
    out += RTH_PRESENT_HEADER_BYTES;
    for (int i = 0; i < RTH_PRESENT_IMAGES; ++i) {
        if (!pixels[i]) continue;
        const size_t bytes = static_cast<size_t>(header[RTH_PH_WIDTH + i]) * header[RTH_PH_HEIGHT + i] * 4;
        std::memcpy(out, pixels[i], bytes);
        out += bytes;
    }
    rt_cmd_commit();
    // After the commit, so the on-screen display counts as presented only when its picture really
    // is in the ring.
    host_osd_present_done();
    psx_ws_dbg_gate_frame_snapshot();
    ++s_present_records;
    return 1;
}

u64 rth_present_records(void) { return s_present_records; }

int rth_record_projected_triangle(const double v0[8], const double v1[8], const double v2[8], u32 page, s32 clut_x,
                                  s32 clut_y, int raw_texture, int semi_mode, int perspective)
{
    constexpr size_t kVertexBytes = 8 * sizeof(double);
    // Three vertices of eight doubles take 192 bytes and the six words 24, together 216. The byte
    // array leaves no padding, and exec_projected reads the same offsets.
    u8 payload[3 * kVertexBytes + 6 * 4];
    std::memcpy(payload, v0, kVertexBytes);
    std::memcpy(payload + kVertexBytes, v1, kVertexBytes);
    std::memcpy(payload + 2 * kVertexBytes, v2, kVertexBytes);
    const u32 words[6] = {page & 0xFFFFu,
                          static_cast<u32>(clut_x) & 0xFFFFu,
                          static_cast<u32>(clut_y) & 0xFFFFu,
                          static_cast<u32>(raw_texture),
                          static_cast<u32>(semi_mode),
                          static_cast<u32>(perspective)};
    std::memcpy(payload + 3 * kVertexBytes, words, sizeof words);
    return record_bytes(RTH_OP_PROJECTED_TRIANGLE, rth_prim_flags(), payload, sizeof payload);
}

int rth_record_wide_triangle_recovery(int value)
{
    return record_bytes(RTH_OP_WIDE_TRIANGLE_RECOVERY, 0, &value, sizeof value);
}

int rth_record_interpolation_suspended(int suspended)
{
    return record_bytes(RTH_OP_INTERPOLATION_SUSPENDED, 0, &suspended, sizeof suspended);
}

int rth_record_internal_scale(int scale, int display_disabled, const GpuDisplayInfo *info)
{
    // Set at once, so rtb_scale reports the new scale to the emulation thread while the resize
    // itself still waits in the ring.
    s_mirror.scale = scale;
    const s32 words[6] = {scale, display_disabled ? 1 : 0, info->display_x, info->display_y, info->width, info->height};
    return record_bytes(RTH_OP_INTERNAL_SCALE, 0, words, sizeof words);
}

int rth_record_frame_boundary(void)
{
    const u32 zero = 0;
    return record_bytes(RTH_OP_FRAME_BOUNDARY, 0, &zero, sizeof zero);
}

int rth_record_fg_source(const s32 hash[3], const s32 xyz[9], const s32 distance[3], const s32 xs[3],
                         const s32 ys[3])
{
    // Layout in words: 0 to 2 the hashes, 3 to 8 the screen positions as x, y pairs, 9 to 17 the
    // coordinates, 18 to 20 the distances. For i = 1 the pair lands in words 5 and 6.
    s32 words[21];
    std::memcpy(words, hash, 3 * sizeof(s32));
    for (int i = 0; i < 3; ++i) {
        words[3 + 2 * i] = xs[i];
        words[4 + 2 * i] = ys[i];
    }
    std::memcpy(words + 9, xyz, 9 * sizeof(s32));
    std::memcpy(words + 18, distance, 3 * sizeof(s32));
    return record_bytes(RTH_OP_INTERPOLATION_SOURCE, 0, words, sizeof words);
}

// Queues a read-back into the caller's buffer. Only the address travels, split into two words, so
// the buffer must stay alive until the ticket taken after this call is reported done.
int rth_record_fbo_peek(int x, int y, int w, int h, u16 *destination)
{
    const u64 address = reinterpret_cast<uintptr_t>(destination);
    u32 words[6] = {static_cast<u32>(x), static_cast<u32>(y), static_cast<u32>(w), static_cast<u32>(h),
                    static_cast<u32>(address), static_cast<u32>(address >> 32)};
    if (!record_bytes(RTH_OP_FBO_PEEK, 0, words, sizeof words)) return 0;
    // Counted after the commit alone. A refused peek would otherwise leave a ticket that the
    // render thread could never reach.
    ++s_peeks_recorded;
    return 1;
}

u64 gl_renderer_fbo_peek_deferred_ticket(void) { return s_peeks_recorded; }

int gl_renderer_fbo_peek_deferred_done(u64 ticket)
{
    // Peeks run in the order of their records, so a plain count is enough: ticket 5 is done once
    // five have been executed, and ticket 0 is done from the start. The acquire pairs with the
    // release below, which makes the pixels visible to a caller that sees the count.
    return s_peeks_executed.load(std::memory_order_acquire) >= ticket ? 1 : 0;
}

void rth_fbo_peek_executed(void) { s_peeks_executed.fetch_add(1, std::memory_order_release); }

} // extern "C"
