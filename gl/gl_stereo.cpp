// Stereo eyes and local pairs on the OpenGL side: each eye pass's rectangle is copied into the
// staging pair before the transaction puts the picture back, a complete staging pair is published
// as the current one, tools read the staging pair back or have published pairs written as PNG
// files, and in local-pair mode every other present shows the shared picture in both halves.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_pass_txn.h"
#include "gl/gl_present.h"
#include "gl/gl_stereo.h"
#include "gl/gpu_gl_renderer.h"
#include "gl/png_writer.h"
#include "host/present_shot.h"
#include "passes/present_passes.h"

// Holds two pair slots that swap roles: the one at s_stereo_current is on show, the other is
// staging. Ending an eye pass copies its picture into the staging slot and sets that eye's bit;
// publishing needs both bits and equal sizes, then flips the index without copying pixels. Reading
// a pair back works on staging, so it belongs between the second eye's end and the publish, while
// PNG dumps run inside the publish. The staged bits survive a publish, so the stage is reset
// before the next pair is drawn.
StereoPair s_stereo_pair[2];
// The index is masked with 1 wherever it selects a slot. The mode is 0 or 1 from the stereo entry
// and 2 for local pairs.
s32 s_stereo_current = 0, s_stereo_valid = 0, s_stereo_mode = 0;
u64 s_stereo_presents = 0;

namespace {

constexpr double kEyeBytesMax = 268435456.0; // a quarter gigabyte for one eye at the scale
constexpr int kReadbackMaxW = 1024;
constexpr int kReadbackMaxH = 512;
constexpr u32 kCapturesMax = 100;
// Dump paths are built in a buffer 64 bytes longer than this, which leaves room for the slash, the
// pair number, the suffix and the final zero.
constexpr size_t kDumpDirMax = 400;
constexpr s32 kModeLocalPair = 2;

char s_dump_dir[kDumpDirMax];
// Non-zero only while s_dump_dir holds an accepted folder; each dumped pair takes one off.
u32 s_dumps_left = 0;
GlStereoCaptureRecord s_captures[kCapturesMax];
u32 s_capture_count = 0;
GlPassTarget s_readback;
GLuint s_shared_tex = 0;
s32 s_shared_w = 0, s_shared_h = 0;

// With s_stereo_current at 0 this is slot 1, and with 1 it is slot 0, so staging and current never
// name the same slot.
StereoPair &staging() { return s_stereo_pair[(s_stereo_current & 1) ^ 1]; }
StereoPair &current() { return s_stereo_pair[s_stereo_current & 1]; }

// Eye pictures are copied from the surfaces, so queued draws and CPU uploads have to land there
// first.
void flush_into_surfaces()
{
    flush_pending_batches();
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
}

// Makes (or reuses) the eye's target at w x h through the passes' colour targets.
bool make_eye(StereoEye &eye, int w, int h)
{
    // The old names go in so that they can be reused. A target without a framebuffer or of another
    // size is passed with size zero, so its recorded size cannot match the request.
    GlPassTarget t{eye.tex, 0, eye.fbo, static_cast<u32>(eye.w), static_cast<u32>(eye.h)};
    if (!eye.fbo || eye.w != w || eye.h != h) t.w = t.h = 0;
    const int made = pass_make_color_fbo(&t, w, h, 0, 0, nullptr);
    // Names and size are taken back even on failure, so the eye keeps describing what the call
    // left behind.
    eye.tex = t.tex;
    eye.fbo = t.fbo;
    eye.w = static_cast<s32>(t.w);
    eye.h = static_cast<s32>(t.h);
    return made != 0;
}

// Copies the open pass's rectangle into the eye; false when GL reported an error on the copy.
bool capture_eye(StereoEye &eye)
{
    // Errors left by earlier calls are cleared first; otherwise the check after the copy would
    // blame the copy for them.
    gl_drain_errors();
    const GlPassCapture capture{s_pass_x, s_pass_y, s_pass_w, s_pass_h, 0};
    pass_gen_capture_into(eye.tex, &capture);
    return gl_drain_errors() == GL_NO_ERROR;
}

// Closes the open eye pass. Whichever way it leaves, the flush comes first and the transaction is
// restored exactly once, so queued drawing of this pass cannot land on the restored picture. The
// result is 0 only for a capture that failed or was refused.
int end_eye(int eye, int ok)
{
    flush_into_surfaces();
    if (!ok) {
        // The pass failed already; it is not counted again as a failed capture.
        transaction_restore_ex(0);
        return 1;
    }
    // The number serves both as array index and as bit position, so anything but 0 and 1 is
    // refused.
    if (eye < 0 || eye > 1) {
        transaction_restore_ex(0);
        return 0;
    }
    const int s = std::max(1, static_cast<int>(s_hr_scale));
    const int w = s_pass_w * s, h = s_pass_h * s;
    // Counts 16 bytes per scaled pixel, in double so the product cannot overflow an int. A 320x240
    // pass at scale 8 gives 2560 * 1920 * 16 = 78643200 and passes; at scale 16 it gives 314572800
    // and is refused.
    if (static_cast<double>(w) * static_cast<double>(h) * 16.0 > kEyeBytesMax) {
        transaction_restore_ex(0);
        return 0;
    }
    StereoPair &pair = staging();
    // The copy has to come before the restore, which takes the eye's drawing off the surface.
    // Without a target the copy is skipped, but the restore below still runs.
    const bool captured = make_eye(pair.eye[eye], w, h) && capture_eye(pair.eye[eye]);
    transaction_restore_ex(0);
    if (!captured) return 0;
    // Eye 0 sets 1 and eye 1 sets 2, so 3 means a complete pair in whichever order the eyes came.
    pair.staged |= 1u << eye;
    return 1;
}

// ---- Dumps ----

bool read_eye_rgb(const StereoEye &eye, std::vector<u8> &rgb)
{
    // The callers are C entry points, so a failed allocation must become a false result here and
    // not leave as an exception.
    try {
        rgb.resize(static_cast<size_t>(eye.w) * static_cast<size_t>(eye.h) * 3u);
    } catch (...) {
        return false;
    }
    // Relies on dump_pair having set pack alignment 1 and unbound the pack buffer: the vector has
    // room for exactly w * 3 bytes a row, without padding.
    gl_bind_fb(GL_READ_FRAMEBUFFER, eye.fbo);
    g_gl.ReadPixels(0, 0, eye.w, eye.h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return true;
}

void write_png(const char *path, const std::vector<u8> &rgb, u32 w, s32 h)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
    // O_TRUNC replaces an earlier file of the same name.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        // The descriptor passes to the FILE only when fdopen succeeds; until then it must be
        // closed here.
        close(fd);
        return;
    }
    const int ok = png_write_channels(file, rgb.data(), w, h, 3);
    std::fclose(file);
    // A picture the writer could not finish is removed, so no partial PNG stays in the folder.
    if (!ok) unlink(path);
}

// Side by side: each row is the left row, then the right row.
bool side_by_side(const std::vector<u8> &left, const std::vector<u8> &right, size_t row, int h, std::vector<u8> &sbs)
{
    try {
        sbs.resize(row * 2u * static_cast<size_t>(h));
    } catch (...) {
        return false;
    }
    for (int y = 0; y < h; ++y) {
        const size_t at = static_cast<size_t>(y) * row;
        // With 6-byte rows, row 1 starts at 6 in each eye and at 12 in the result: the left row
        // fills bytes 12 to 17, the right row 18 to 23.
        std::memcpy(&sbs[at * 2u], &left[at], row);
        std::memcpy(&sbs[at * 2u + row], &right[at], row);
    }
    return true;
}

// Expects both eyes to have the same size, which publishing has checked; the left eye's size is
// used for all three files.
void dump_pair(const StereoPair &pair)
{
    const StereoEye &l = pair.eye[0];
    GLint read_fb = 0, pack = 4, pack_buffer = 0;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    g_gl.GetIntegerv(GL_PACK_ALIGNMENT, &pack);
    g_gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    // With a pack buffer bound, ReadPixels would take the vector's address as an offset into that
    // buffer.
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<u8> left, right, sbs;
    const bool read = read_eye_rgb(pair.eye[0], left) && read_eye_rgb(pair.eye[1], right) &&
                      side_by_side(left, right, static_cast<size_t>(l.w) * 3u, l.h, sbs);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, pack);
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
    // A failed read leaves s_dumps_left alone, so the next published pair is tried instead.
    if (!read) return;
    const auto id = static_cast<unsigned long long>(pair.pair_id);
    char path[kDumpDirMax + 64];
    const char *names[2] = {"left", "right"};
    for (int i = 0; i < 2; ++i) {
        // Pair 42 gives p000042_left.png; longer numbers are not cut.
        std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_dump_dir, id, names[i]);
        write_png(path, i ? right : left, static_cast<u32>(l.w), l.h);
    }
    std::snprintf(path, sizeof path, "%s/p%06llu_sbs.png", s_dump_dir, id);
    write_png(path, sbs, static_cast<u32>(l.w) * 2u, l.h);
    if (s_capture_count < kCapturesMax) {
        GlStereoCaptureRecord &r = s_captures[s_capture_count++];
        r.pair_id = pair.pair_id;
        r.guest_cycle = pair.cycle;
        r.width = static_cast<u32>(l.w);
        r.height = static_cast<u32>(l.h);
        std::memcpy(r.view_offset, pair.view_offset, sizeof r.view_offset);
    }
    // Cannot wrap below zero, as publishing calls this function only while dumps are left.
    --s_dumps_left;
}

// ---- Read-back ----

// Everything the read-back changes, put back afterwards.
struct ReadbackState {
    GLboolean scissor, srgb;
    GLint read_fb, draw_fb, texture, alignment, pack_buffer, row_length, skip_rows, skip_pixels;
};

ReadbackState save_readback_state()
{
    ReadbackState s{};
    s.scissor = g_gl.IsEnabled(GL_SCISSOR_TEST);
    s.srgb = g_gl.IsEnabled(GL_FRAMEBUFFER_SRGB);
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fb);
    g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fb);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
    g_gl.GetIntegerv(GL_PACK_ALIGNMENT, &s.alignment);
    g_gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s.pack_buffer);
    g_gl.GetIntegerv(GL_PACK_ROW_LENGTH, &s.row_length);
    g_gl.GetIntegerv(GL_PACK_SKIP_ROWS, &s.skip_rows);
    g_gl.GetIntegerv(GL_PACK_SKIP_PIXELS, &s.skip_pixels);
    return s;
}

void restore_readback_state(const ReadbackState &s)
{
    gl_set_enabled(GL_SCISSOR_TEST, s.scissor);
    gl_set_enabled(GL_FRAMEBUFFER_SRGB, s.srgb);
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.read_fb));
    gl_bind_fb(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_fb));
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.texture));
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, s.alignment);
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(s.pack_buffer));
    g_gl.PixelStorei(GL_PACK_ROW_LENGTH, s.row_length);
    g_gl.PixelStorei(GL_PACK_SKIP_ROWS, s.skip_rows);
    g_gl.PixelStorei(GL_PACK_SKIP_PIXELS, s.skip_pixels);
}

// Scales both eyes into one target of w x 2h and reads it in one go: eye 0 fills the first h rows
// of out, eye 1 the next h. The buffer needs w * 2h * 4 bytes, so 320x240 takes 614400.
int read_back(const StereoPair &pair, int w, int h, void *out)
{
    // Saved before the target is made, since making it may already change bindings.
    const ReadbackState saved = save_readback_state();
    const bool made = pass_make_color_fbo(&s_readback, w, 2 * h, 0, 0, nullptr) != 0;
    if (made) {
        // An enabled scissor box would clip the blits, and sRGB conversion could alter the
        // colours.
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.Disable(GL_FRAMEBUFFER_SRGB);
        gl_bind_fb(GL_DRAW_FRAMEBUFFER, s_readback.fbo);
        for (int i = 0; i < 2; ++i) {
            const StereoEye &eye = pair.eye[i];
            gl_bind_fb(GL_READ_FRAMEBUFFER, eye.fbo);
            g_gl.BlitFramebuffer(0, 0, eye.w, eye.h, 0, i * h, w, (i + 1) * h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        gl_bind_fb(GL_READ_FRAMEBUFFER, s_readback.fbo);
        g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        // Leftover row length or skips from other code would shift or spread the rows in out, so
        // they are zeroed for a tight layout.
        g_gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        g_gl.PixelStorei(GL_PACK_SKIP_ROWS, 0);
        g_gl.PixelStorei(GL_PACK_SKIP_PIXELS, 0);
        g_gl.ReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
    restore_readback_state(saved);
    return made ? 1 : 0;
}

// ---- The shared picture of local pairs ----

bool make_shared_texture(int w, int h)
{
    // The storage is kept while the size stays the same, so a steady window does not allocate on
    // each present.
    if (s_shared_tex && s_shared_w == w && s_shared_h == h) return true;
    if (s_shared_tex) g_gl.DeleteTextures(1, &s_shared_tex);
    s_shared_tex = 0;
    s_shared_w = s_shared_h = 0;
    GLint bound = 0;
    // Asked after the deletion: GL resets a binding to 0 when its texture is deleted, so the old
    // shared name cannot be bound again below.
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    g_gl.GenTextures(1, &s_shared_tex);
    g_gl.BindTexture(GL_TEXTURE_2D, s_shared_tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The texture has a single level; GL's default minifying filter expects mipmaps and would
    // leave it incomplete.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    s_shared_w = w;
    s_shared_h = h;
    return true;
}

// Needs s_shared_tex at exactly w x h and a region inside the window, both arranged by
// local_pair_present_shared. Bindings are put back.
void copy_window_region(int x, int y, int w, int h)
{
    GLint read_fb = 0, bound = 0;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl_bind_fb(GL_READ_FRAMEBUFFER, 0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_shared_tex);
    g_gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
}

// Modes 0 and 1 count as one presentation: a change between them keeps the published pair, while a
// change to or from 2 drops it and both staged masks.
void set_local_pair_mode(s32 mode)
{
    const bool was = s_stereo_mode == kModeLocalPair, is = mode == kModeLocalPair;
    // A pair of the other presentation would be shown as if it were one of this one.
    if (was != is) {
        s_stereo_valid = 0;
        s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
    }
    s_stereo_mode = mode;
}

} // namespace

extern "C" {

// The rectangle is stored in the slot itself and so goes along when the slot is published. Both
// eyes share it; the pass opened last sets it.
void stereo_stage_rect(int x, int y, int w, int h)
{
    StereoPair &pair = staging();
    pair.src_x = x;
    pair.src_y = y;
    pair.native_w = w;
    pair.native_h = h;
}

// Emptying the eyes also clears their sizes, so the next make_eye starts from nothing. Mode and
// dump settings stay.
void stereo_forget_objects(void)
{
    for (StereoPair &pair : s_stereo_pair)
        for (StereoEye &eye : pair.eye) eye = StereoEye{};
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
    s_stereo_valid = 0;
    s_readback = GlPassTarget{};
    s_shared_tex = 0;
    s_shared_w = s_shared_h = 0;
}

// 8:3 is two 4:3 pictures side by side: a 1920x1080 window gives a 1920x720 box, 960x720 for each
// half.
void stereo_local_pair_box(int win_w, int win_h, s32 *x, s32 *y, s32 *w, s32 *h)
{
    const GlViewport box = present_fit_aspect(win_w, win_h, 8, 3);
    *x = box.x;
    *y = box.y;
    *w = box.w;
    *h = box.h;
}

int gl_renderer_stereo_end(int eye, int ok)
{
    gl_rt_take("stereo_end");
    if (!s_pass_active) return 0;
    return end_eye(eye, ok);
}

// Clears only the mask; the slot's textures stay for reuse. Needed before a new pair, because
// after a publish the staging slot still carries the bits of its own earlier pair.
void gl_renderer_stereo_stage_reset(void)
{
    gl_rt_take("stereo_stage_reset");
    staging().staged = 0;
}

// Returns 0 and changes nothing when an eye is missing or the sizes differ.
int gl_renderer_stereo_publish(u64 pair_id, u64 guest_cycle, const s32 *view_offsets)
{
    gl_rt_take("stereo_publish");
    StereoPair &pair = staging();
    if (pair.staged != 3 || pair.eye[0].w != pair.eye[1].w || pair.eye[0].h != pair.eye[1].h) return 0;
    // From here the reference names the current slot, so the fields below are written to the pair
    // just published.
    s_stereo_current = (s_stereo_current & 1) ^ 1;
    s_stereo_valid = 1;
    pair.pair_id = pair_id;
    pair.cycle = guest_cycle;
    if (view_offsets)
        std::memcpy(pair.view_offset, view_offsets, sizeof pair.view_offset);
    else
        std::memset(pair.view_offset, 0, sizeof pair.view_offset);
    // Comes last because the dump takes its file names and its record from the fields filled in
    // above.
    if (s_dumps_left) dump_pair(pair);
    return 1;
}

// Must be called before the publish; afterwards staging is the other slot, with other pictures.
int gl_renderer_stereo_stage_readback_pair(int width, int height, void *out)
{
    gl_rt_take("capture_readback_pair");
    if (width < 1 || width > kReadbackMaxW || height < 1 || height > kReadbackMaxH || !out) return 0;
    const StereoPair &pair = staging();
    if (pair.staged != 3) return 0;
    return read_back(pair, width, height, out);
}

// Textures and the slots' last numbers are kept; only the state that makes them count is cleared,
// and dumps are disarmed.
void gl_renderer_stereo_reset(void)
{
    gl_rt_take("stereo_reset");
    s_stereo_valid = 0;
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
    s_stereo_mode = 0;
    s_dumps_left = 0;
    s_capture_count = 0;
    s_stereo_presents = 0;
}

int gl_renderer_stereo_set_presentation(u32 mode)
{
    gl_rt_take("stereo_set_presentation");
    // Mode 2 is refused here because it is reached through
    // gl_renderer_local_pair_set_presentation.
    if (mode > 1) return 0;
    set_local_pair_mode(static_cast<s32>(mode));
    return 1;
}

int gl_renderer_local_pair_set_presentation(int on)
{
    gl_rt_take("local_pair_set_presentation");
    set_local_pair_mode(on ? kModeLocalPair : 0);
    return 1;
}

void gl_renderer_stereo_diag(GlStereoDiag *out)
{
    gl_rt_take("stereo_diag");
    if (!out) return;
    // These numbers are filled in even when valid is 0, and then describe a dropped or empty slot,
    // so readers check valid first.
    const StereoPair &cur = current();
    *out = GlStereoDiag{};
    out->valid = static_cast<u32>(s_stereo_valid);
    out->pair_id = cur.pair_id;
    out->guest_cycle = cur.cycle;
    out->width = static_cast<u32>(cur.eye[0].w);
    out->height = static_cast<u32>(cur.eye[0].h);
    out->staged_mask = staging().staged;
    out->mode = static_cast<u32>(s_stereo_mode);
    out->presents = s_stereo_presents;
}

// Copies the oldest records first and removes none, so a second call returns the same ones.
u32 gl_renderer_stereo_capture_records(GlStereoCaptureRecord *dst, u32 n)
{
    gl_rt_take("stereo_capture_records");
    if (!dst) return 0;
    const u32 count = std::min(n, s_capture_count);
    std::copy(s_captures, s_captures + count, dst);
    return count;
}

void gl_renderer_stereo_dump_arm(const char *dir, u32 count)
{
    gl_rt_take("stereo_dump_arm");
    // Disarming first means that each refusal below leaves dumps off, not running on into the
    // previous folder.
    s_dumps_left = 0;
    s_dump_dir[0] = '\0';
    if (!dir || !dir[0] || count == 0) return;
    // The folder comes from debug clients: it must lie inside the captures folder.
    char resolved[PSX_PRESENT_SHOT_PATH_MAX];
    if (!present_shot_resolve(present_shot_captures_dir(), dir, resolved, sizeof resolved)) return;
    const size_t len = std::strlen(resolved);
    if (len >= kDumpDirMax) return;
    std::memcpy(s_dump_dir, resolved, len + 1);
    s_capture_count = 0;
    // Capped at the size of s_captures, so with the count restarted above each dump has a record
    // slot.
    s_dumps_left = std::min(count, kCapturesMax);
}

// On entry the four values give the picture's rectangle in the window; after success they give the
// 8:3 box that now holds both halves. On an early return they and the window are untouched.
void local_pair_present_shared(s32 *x, s32 *y, s32 *w, s32 *h)
{
    if (!x || !y || !w || !h) return;
    if (s_stereo_mode != kModeLocalPair || s_pass_active || !s_ctx) return;
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    if (win_w < 1 || win_h < 1) return;
    if (*w < 1 || *h < 1 || *x < 0 || *y < 0 || *x + *w > win_w || *y + *h > win_h) return;
    if (!make_shared_texture(*w, *h)) return;
    // The picture must be saved before the window is cleared, as the window is its only source
    // here.
    copy_window_region(*x, *y, *w, *h);
    present_clear_window(win_w, win_h);
    s32 bx = 0, by = 0, bw = 0, bh = 0;
    stereo_local_pair_box(win_w, win_h, &bx, &by, &bw, &bh);
    // The right half takes the rest of an odd width: 1365 splits into 682 and 683, leaving no
    // uncovered column.
    const int left_w = bw / 2;
    const float tw = static_cast<float>(*w), th = static_cast<float>(*h);
    present_target_quad(s_shared_tex, 0, 0, *w, *h, 1, tw, th, bx, by, left_w, bh, 0, 0, 1);
    present_target_quad(s_shared_tex, 0, 0, *w, *h, 1, tw, th, bx + left_w, by, bw - left_w, bh, 0, 0, 1);
    *x = bx;
    *y = by;
    *w = bw;
    *h = bh;
}

} // extern "C"
