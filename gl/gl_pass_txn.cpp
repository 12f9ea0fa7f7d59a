// The GL side of a render pass. The guest code of a pass draws into the renderer's VRAM surfaces as
// usual; around it the pass is a transaction: the begin backs up the pass rectangle of every VRAM
// copy and the present bookkeeping, writes outside the rectangle are journaled (or skipped when they
// cannot be), and the end puts everything back, so the guest never sees pass drawing. The caller
// keeps the drawn picture before the end (a generation image, an eye) or by committing a local view.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry/ws_local_view.h"
#include "geometry/ws_render_state.h"
#include "gl/gl_api.h"
#include "gl/gl_batches.h"
#include "gl/gl_blend_settings.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_interp.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_pass_txn.h"
#include "gl/gl_stereo.h"
#include "gl/gl_test_hooks.h"
#include "gl/gl_present.h"
#include "gl/gl_present_dirty.h"
#include "gl/gl_rth.h"
#include "gl/gl_wide.h"
#include "gl/render_thread.h"
#include "gpu/gpu_display.h"
#include "passes/present_passes.h"

// Opens, guards and closes a temporary drawing session over one VRAM rectangle. transaction_begin
// checks that the kind is available, flushes queued work, settles the generation slot of an
// ordinary pass, takes or reuses the backup, and only then marks the pass active. While it is
// open, pass_refuse_write lets a write through, journals the area first, or refuses it.
// transaction_restore_ex flushes again, undoes the journal and then copies the backup over the
// surfaces and the bookkeeping. There is one backup, one journal and one active flag, so passes
// cannot nest.
s32 s_pass_local = 0;
s32 s_pass_leaks = 0;
s64 s_pj_total = 0;
s64 s_pb_reused = 0;
s64 s_local_commits = 0;
s32 s_pass_force_refuse = -1;
s32 s_pass_verify = -1;
s32 s_pv_ok = 1;
// Set only by a restore that put the colours back, and cleared as soon as a new backup starts. The
// surfaces then match the backup, which is what makes reuse possible.
s32 s_pb_valid = 0;
RenderPassVramJournal s_pass_journal;
GlPassJournalEntry s_pass_journal_gl[RENDER_PASS_JOURNAL_SLOTS];
GlPassTarget s_pb_hr, s_pb_raw, s_pb_wide;

namespace {

constexpr int kRefusalsPrinted = 8;
constexpr u64 kHashSeed = 0x14650FB0739D0383ull;
constexpr u64 kHashPrime = 0x100000001B3ull;
// Depth travels with the stencil: copying the whole packed depth-stencil is a plain copy, where the
// stencil alone takes a per-pixel path (four times slower on llvmpipe), and it puts back the depth a
// pass wrote as well.
constexpr GLbitfield kDepthStencil = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
constexpr GLbitfield kPicture = GL_COLOR_BUFFER_BIT | kDepthStencil;
constexpr size_t kVramPixels = static_cast<size_t>(GL_VRAM_W) * GL_VRAM_H;

// The renderer core's bookkeeping a pass may change without drawing.
struct Bookkeeping {
    // Adding renderer state that a pass can change means adding it here and in both
    // save_bookkeeping and restore_bookkeeping.
    GlRect cpu_dirty, pack_dirty;
    u64 tiles[GL_PRESENT_DIRTY_ROWS];
    s32 up_count;
    GlUpRect up[GL_UP_QUEUE_MAX];
    s32 gpu_dirty, stencil_valid, forced_presents, last_path;
    s32 last_x, last_y, last_w, last_h;
};

// The rectangle is in VRAM pixels; the hi-res and wide targets hold it multiplied by scale. The
// scale is stored so that the restore uses the one the copy was made with. The CPU buffer only
// grows and is kept from pass to pass.
struct Backup {
    s32 x, y, w, h, scale;
    GLuint wide_fbo; // the wide framebuffer backed up with the rectangle's rows (0: none)
    u16 *cpu;
    u64 cpu_capacity; // pixels
    Bookkeeping saved;
};

struct GrowBuffer {
    void *data;
    size_t capacity; // bytes
};

// The before and after reads of one pass, compared byte for byte, while the whole CPU VRAM is
// reduced to a hash.
struct Verification {
    GrowBuffer hr_before, hr_after, raw_before, raw_after;
    u64 cpu_hash;
};

Backup s_pb;
Verification s_pv;
GlPassBeginDiag s_diag;
GlPassCapture s_pass_capture;
s32 s_pass_kind = 0;

// A scale that is not set yet counts as 1, so sizes computed from it never become 0.
int scale() { return s_hr_scale > 0 ? s_hr_scale : 1; }

// ---- Configuration read once ----

int env_flag(const char *name)
{
    const char *v = std::getenv(name);
    // Only the first character counts: unset, empty, "0" and "01" are off, while "1" and "no" are
    // on.
    return v && v[0] && v[0] != '0';
}

int force_refused()
{
    // A negative value means not read yet. gl_renderer_pass_force_refuse stores 0 or 1, so after
    // it has been called the environment variable is no longer consulted.
    if (s_pass_force_refuse < 0) {
        s_pass_force_refuse = env_flag("PSX_RENDER_PASS_REFUSE");
        if (s_pass_force_refuse)
            std::fprintf(stderr, "quillfern: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return s_pass_force_refuse;
}

int verify_on()
{
    if (s_pass_verify < 0) s_pass_verify = env_flag("PSX_RENDER_PASS_VERIFY");
    return s_pass_verify;
}

// ---- Availability ----

int pass_code()
{
    // Asked before the other tests so that the debug notice is printed even when another condition
    // already rules the pass out.
    const int refused = force_refused();
    // The order decides which code is reported: a missing basis (1) wins over a conflicting mode
    // (2), and 6 is left for the case where only s_interp_valid is missing.
    if (!s_ctx || !s_raster_ok || !s_interp_on || s_interp_suspended || s_interp_source != 1 ||
        !(s_interp_source_hz > 0.0))
        return 1;
    if ((s_cpu_auth_dual && !render_pass_netplay_enabled()) || refused || s_hiw) return 2;
    return s_interp_valid ? 0 : 6;
}

// A 24-bit display is only asked about off the render thread, whose display state is the guest's.
int no_picture_for_views(bool ask_depth24)
{
    return !s_ctx || !s_raster_ok || !s_hr_fbo || (ask_depth24 && gpu_display_is_depth24());
}

int stereo_code()
{
    const int refused = force_refused();
    if (no_picture_for_views(!rt_on_render_thread())) return 1;
    // Stereo gives way to s_cpu_auth_dual, whereas a local view requires it and a local pair
    // accepts either state.
    if (s_cpu_auth_dual || s_hd_native_authority || s_hiw || g_gl_wide_w > 0 || refused) return 2;
    return 0;
}

int local_view_code()
{
    const int refused = force_refused();
    if (no_picture_for_views(true)) return 1;
    if (!s_cpu_auth_dual || s_hiw || refused) return 2;
    return 0;
}

int local_pair_code()
{
    const int refused = force_refused();
    if (no_picture_for_views(true)) return 1;
    if (s_hd_native_authority || s_hiw || refused) return 2;
    return 0;
}

// ---- Bookkeeping ----

void save_bookkeeping(Bookkeeping *b)
{
    b->cpu_dirty = s_cpu_dirty;
    b->pack_dirty = s_pack_dirty;
    std::memcpy(b->tiles, s_present_dirty, sizeof b->tiles);
    b->up_count = s_up_nrects;
    // The whole array is copied whatever the count, so entries past up_count need no separate
    // care.
    std::memcpy(b->up, s_up_rects, sizeof b->up);
    b->gpu_dirty = s_gpu_dirty;
    b->stencil_valid = s_stencil_valid;
    b->forced_presents = s_force_present_remaining;
    b->last_path = s_last_present_path;
    b->last_x = s_last_dx;
    b->last_y = s_last_dy;
    b->last_w = s_last_dw;
    b->last_h = s_last_dh;
}

void restore_bookkeeping(const Bookkeeping *b)
{
    s_cpu_dirty = b->cpu_dirty;
    s_pack_dirty = b->pack_dirty;
    std::memcpy(s_present_dirty, b->tiles, sizeof b->tiles);
    s_up_nrects = b->up_count;
    std::memcpy(s_up_rects, b->up, sizeof b->up);
    s_gpu_dirty = b->gpu_dirty;
    s_stencil_valid = b->stencil_valid;
    s_force_present_remaining = b->forced_presents;
    s_last_present_path = b->last_path;
    s_last_dx = b->last_x;
    s_last_dy = b->last_y;
    s_last_dw = b->last_w;
    s_last_dh = b->last_h;
}

// Everything drawn or uploaded so far reaches the surfaces before they are copied.
void flush_into_surfaces()
{
    // Batches go first, then the queued CPU uploads. Skipping this before a copy would save a
    // picture that lacks work already issued.
    flush_pending_batches();
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
}

GLuint wide_fbo_at(int base)
{
    // Returns 0 both when there is no wide mode and when no slot belongs to this base, so callers
    // can treat 0 as nothing wide to copy.
    if (g_gl_wide_w <= 0) return 0;
    const int slot = wide_slot_of_base(base);
    return slot >= 0 ? s_wide_fbo[slot] : 0;
}

// ---- Verification reads ----

// Grows a buffer to at least need bytes (contents not kept); false when memory runs out.
bool grow_buffer(GrowBuffer *b, size_t need)
{
    if (need <= b->capacity) return true;
    // On failure realloc leaves the old block alone, so the buffer keeps its old data pointer and
    // capacity and stays usable.
    void *grown = std::realloc(b->data, need);
    if (!grown) return false;
    b->data = grown;
    b->capacity = need;
    return true;
}

bool reserve_verification(size_t hr_bytes, size_t raw_bytes)
{
    // The order matters to verify_after: each before buffer grows ahead of its after buffer, so an
    // after capacity is never larger than its partner's. If any step fails, at least one after
    // buffer is too small, and that is the test verify_after makes.
    return grow_buffer(&s_pv.hr_before, hr_bytes) && grow_buffer(&s_pv.hr_after, hr_bytes) &&
           grow_buffer(&s_pv.raw_before, raw_bytes) && grow_buffer(&s_pv.raw_after, raw_bytes);
}

void read_pass_rect(void *hr, void *raw)
{
    const int s = scale();
    GLint read_fb = 0, pack_buffer = 0, alignment = 4;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    g_gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    g_gl.GetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // With a pack buffer bound, ReadPixels would take the pointer as an offset into that buffer
    // instead of writing to client memory.
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Rows must be tightly packed to fit the computed sizes. A raw row 5 pixels wide is 10 bytes;
    // an alignment of 4 would pad it to 12 and run past the buffer.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_hr_fbo);
    g_gl.ReadPixels(s_pass_x * s, s_pass_y * s, s_pass_w * s, s_pass_h * s, GL_RGBA, GL_UNSIGNED_BYTE, hr);
    gl_bind_fb(GL_READ_FRAMEBUFFER, s_raw_fbo);
    g_gl.ReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, alignment);
    g_gl.BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
}

size_t pass_hr_bytes()
{
    const size_t s = static_cast<size_t>(scale());
    // Four bytes per RGBA8 pixel with the scale applied in both directions: 320x240 at scale 4 is
    // 1280 * 960 * 4 = 4915200 bytes.
    return static_cast<size_t>(s_pass_w) * s * static_cast<size_t>(s_pass_h) * s * 4;
}

size_t pass_raw_bytes() { return static_cast<size_t>(s_pass_w) * static_cast<size_t>(s_pass_h) * sizeof(u16); }

void verify_before()
{
    if (!verify_on()) return;
    if (!reserve_verification(pass_hr_bytes(), pass_raw_bytes())) {
        s_pv.cpu_hash = 0;
        return;
    }
    read_pass_rect(s_pv.hr_before.data, s_pv.raw_before.data);
    s_pv.cpu_hash = s_vram ? pass_vram_hash(s_vram) : 0;
}

int verify_after()
{
    const size_t hr = pass_hr_bytes(), raw = pass_raw_bytes();
    // A begin that could not keep its reads has nothing to prove the restore against.
    if (hr > s_pv.hr_after.capacity || raw > s_pv.raw_after.capacity) return 0;
    read_pass_rect(s_pv.hr_after.data, s_pv.raw_after.data);
    const u64 hash = s_vram ? pass_vram_hash(s_vram) : 0;
    // The hash covers all of CPU VRAM, so a journaled area that was not put back there shows up
    // even though the pixel reads stop at the pass rectangle.
    return std::memcmp(s_pv.hr_before.data, s_pv.hr_after.data, hr) == 0 &&
           std::memcmp(s_pv.raw_before.data, s_pv.raw_after.data, raw) == 0 && hash == s_pv.cpu_hash;
}

// ---- Begin ----

int refuse(const char *reason)
{
    // Returns 0 so that a caller can record the reason and fail in one statement.
    s_diag.reason = reason;
    return 0;
}

int kind_code(int kind)
{
    switch (kind) {
    case GL_PASS_KIND_PASS: return pass_code();
    case GL_PASS_KIND_STEREO: return stereo_code();
    case GL_PASS_KIND_LOCAL_VIEW: return local_view_code();
    // Any value other than the three kinds above is judged as a local pair.
    default: return local_pair_code();
    }
}

int chosen_generation_slot(bool opening)
{
    // A pass that does not open a generation adds to the one being written, so the slot is already
    // known.
    if (!opening) return s_pgen_write;
    u32 mask = 0, orders[GL_PASS_GEN_SLOTS];
    for (int i = 0; i < GL_PASS_GEN_SLOTS; ++i) {
        // One bit per slot in use: slots 0 and 1 in use give mask 3. The mask goes with the orders
        // to the function that picks the slot to write.
        if (s_pgen[i].state) mask |= 1u << i;
        orders[i] = static_cast<u32>(s_pgen[i].order);
    }
    return render_pass_generation_write(s_pgen_current, mask, orders, GL_PASS_GEN_SLOTS);
}

void note_generation(int slot)
{
    s_diag.generation = slot;
    // The slot number is recorded even when it is out of range; only the details that would index
    // the array are skipped.
    if (slot < 0 || slot >= GL_PASS_GEN_SLOTS) return;
    const GlPassGeneration &g = s_pgen[slot];
    s_diag.valid = g.state;
    s_diag.promoted = g.published;
    s_diag.generation_rect[0] = g.src_x;
    s_diag.generation_rect[1] = g.src_y;
    s_diag.generation_rect[2] = g.src_w;
    s_diag.generation_rect[3] = g.src_h;
}

void note_begin(int code, bool opening)
{
    // The diagnostics start afresh with every begin, refused ones included, so they describe the
    // latest attempt only.
    s_diag = GlPassBeginDiag{};
    s_diag.status = code;
    s_diag.active = s_pass_active;
    s_diag.open_gen = opening ? 1 : 0;
    s_diag.hr_scale = s_hr_scale;
    s_diag.out_scale = s_out_scale;
    s_diag.source_path = s_interp_source_path;
    s_diag.capture_w = s_interp_w;
    s_diag.capture_h = s_interp_h;
}

// The area a generation image is taken of; 0 when the present crop leaves the pass rectangle.
int choose_capture(int x, int y, int w, int h, GlPassCapture *capture)
{
    *capture = GlPassCapture{x, y, w, h, 0};
    // The wide surface is taken across its full width, and the present crop is not applied to it.
    if (s_interp_source_path == 1 && wide_fbo_at(x)) {
        *capture = GlPassCapture{x, y, g_gl_wide_w, h, 1};
    } else if (s_present_crop_w >= 1 && s_present_crop_h >= 1) {
        *capture = GlPassCapture{x + s_present_crop_dx, y + s_present_crop_dy, s_present_crop_w, s_present_crop_h, 0};
        // The crop has to lie wholly inside the pass. For a pass at x 0 and 320 wide, a crop
        // offset of 8 with width 304 ends at 312 and fits; with width 320 it ends at 328 and is
        // refused.
        if (capture->x < x || capture->y < y || capture->x + capture->w > x + w || capture->y + capture->h > y + h)
            return 0;
    }
    s_diag.wide = capture->source_path;
    s_diag.requested_w = capture->w * scale();
    s_diag.requested_h = capture->h * scale();
    return 1;
}

int generation_step(int x, int y, int w, int h, bool opening, int period, const GlPassCapture *capture)
{
    if (opening) {
        // A generation image must have exactly the size the interpolation currently works at, in
        // hi-res pixels; it is not rescaled here.
        if (s_diag.requested_w != s_interp_w || s_diag.requested_h != s_interp_h) return refuse("capture_size");
        const GlPassCapture pass = {x, y, w, h, 0};
        const int opened = pass_gen_open(capture, &pass, s_interp_w, s_interp_h, period, &s_diag);
        // Noted again after the open, successful or not, because the slot noted earlier in the
        // begin was only a forecast.
        note_generation(s_pgen_write);
        if (!opened) return refuse("generation_reserve");
        return 1;
    }
    const int slot = s_pgen_write;
    if (slot < 0 || slot >= GL_PASS_GEN_SLOTS) return refuse("generation_state");
    const GlPassGeneration &g = s_pgen[slot];
    // Later passes of a generation must cover the same rectangle as the one that opened it, and
    // nothing may be added once it has been published.
    if (!g.state || g.published || g.pass_x != x || g.pass_y != y || g.pass_w != w || g.pass_h != h)
        return refuse("generation_state");
    return 1;
}

bool backup_reusable(int reuse, int x, int y, int w, int h)
{
    // This compares geometry only. That the pixels still match is the caller's promise, made
    // through reuse. A changed scale or wide surface forces a new backup even for the same
    // rectangle.
    return reuse && s_pb_valid && s_pb.x == x && s_pb.y == y && s_pb.w == w && s_pb.h == h &&
           s_pb.scale == scale() && s_pb.wide_fbo == wide_fbo_at(x);
}

int make_target(GlPassTarget *t, const char *resource, int w, int h, int raw, int depth)
{
    // Set before the attempt so that the diagnostics name the target concerned if creation fails.
    s_diag.resource = resource;
    return pass_make_color_fbo(t, w, h, raw, depth, &s_diag) ? 1 : refuse(resource);
}

// Grows the CPU backup to at least need pixels; false when memory runs out.
bool grow_cpu_backup(u64 need)
{
    if (gl_test_pass_cpu_backup_faulted()) return false;
    if (need <= s_pb.cpu_capacity) return true;
    void *grown = std::realloc(s_pb.cpu, need * sizeof(u16));
    if (!grown) return false;
    s_pb.cpu = static_cast<u16 *>(grown);
    s_pb.cpu_capacity = need;
    return true;
}

int backup_cpu_rows(int x, int y, int w, int h)
{
    // The buffer is reserved even without CPU VRAM; only the copying depends on s_vram. Rows are
    // stored packed, w pixels apart instead of GL_VRAM_W.
    if (!grow_cpu_backup(static_cast<u64>(w) * static_cast<u64>(h))) return refuse("backup_cpu");
    if (!s_vram) return 1;
    for (int row = 0; row < h; ++row)
        std::memcpy(s_pb.cpu + static_cast<size_t>(row) * w, s_vram + static_cast<size_t>(y + row) * GL_VRAM_W + x,
                    static_cast<size_t>(w) * sizeof(u16));
    return 1;
}

int take_backup(int x, int y, int w, int h)
{
    const int s = scale();
    // The old backup is about to be overwritten piece by piece, so a failure on the way must not
    // leave it marked reusable.
    s_pb_valid = 0;
    if (!make_target(&s_pb_hr, "backup_hr", w * s, h * s, 0, 1)) return 0;
    if (!make_target(&s_pb_raw, "backup_raw", w, h, 1, 0)) return 0;
    pass_blit(s_hr_fbo, x * s, y * s, w * s, h * s, s_pb_hr.fbo, 0, 0, kPicture);
    pass_blit(s_raw_fbo, x, y, w, h, s_pb_raw.fbo, 0, 0, GL_COLOR_BUFFER_BIT);
    // Stays 0 until the wide copy has been made, so the field never names a surface without a
    // matching backup.
    s_pb.wide_fbo = 0;
    const GLuint wide = wide_fbo_at(x);
    if (wide) {
        if (!make_target(&s_pb_wide, "backup_wide", g_gl_wide_w * s, h * s, 0, 1)) return 0;
        // All columns of the wide surface are saved, not just those of the pass, because its x
        // axis starts at 0 and not at the VRAM base. Vertically it uses the same rows as VRAM.
        pass_blit(wide, 0, y * s, g_gl_wide_w * s, h * s, s_pb_wide.fbo, 0, 0, kPicture);
        s_pb.wide_fbo = wide;
    }
    if (!backup_cpu_rows(x, y, w, h)) return 0;
    s_pb.x = x;
    s_pb.y = y;
    s_pb.w = w;
    s_pb.h = h;
    s_pb.scale = s;
    return 1;
}

// ---- Outside writes ----

GlPassTarget entry_target(const GlPassJournalEntry &e, bool raw)
{
    if (raw) return GlPassTarget{e.raw_tex, 0, e.raw_fbo, e.raw_w, e.raw_h};
    return GlPassTarget{e.hr_tex, e.hr_rb, e.hr_fbo, e.hr_w, e.hr_h};
}

void store_entry_target(GlPassJournalEntry *e, const GlPassTarget &t, bool raw)
{
    if (raw) {
        e->raw_tex = t.tex;
        e->raw_fbo = t.fbo;
        e->raw_w = t.w;
        e->raw_h = t.h;
        return;
    }
    e->hr_tex = t.tex;
    e->hr_rb = t.rb;
    e->hr_fbo = t.fbo;
    e->hr_w = t.w;
    e->hr_h = t.h;
}

int make_entry_targets(GlPassJournalEntry *e, int w, int h)
{
    const int s = scale();
    GlPassTarget hr = entry_target(*e, false), raw = entry_target(*e, true);
    // The raw target is not attempted when the hi-res one fails; its old values are then stored
    // back unchanged.
    const int ok =
        pass_make_color_fbo(&hr, w * s, h * s, 0, 1, nullptr) && pass_make_color_fbo(&raw, w, h, 1, 0, nullptr);
    // Stored even after a failure: the creation may have deleted the old names and made new ones,
    // and the entry must not hold on to deleted names.
    store_entry_target(e, hr, false);
    store_entry_target(e, raw, true);
    return ok;
}

// 1 when the area was journaled (its GL and CPU pixels kept for the restore).
int journal_write(int x, int y, int w, int h)
{
    const int index = s_pass_journal.count;
    // A full journal, or no CPU VRAM to copy from, makes the caller refuse the write.
    if (index >= RENDER_PASS_JOURNAL_SLOTS || !s_vram) return 0;
    GlPassJournalEntry *e = &s_pass_journal_gl[index];
    if (!make_entry_targets(e, w, h)) return 0;
    // Flushed before either copy, so that drawing issued ahead of this write is part of what the
    // journal keeps.
    flush_into_surfaces();
    // The slot handed out must be the index prepared above, because the GL entries and the
    // guest-side journal are matched by index alone.
    if (render_pass_journal_add(&s_pass_journal, s_vram, GL_VRAM_W, x, y, w, h) != index) return 0;
    const int s = scale();
    pass_blit(s_hr_fbo, x * s, y * s, w * s, h * s, e->hr_fbo, 0, 0, kPicture);
    pass_blit(s_raw_fbo, x, y, w, h, e->raw_fbo, 0, 0, GL_COLOR_BUFFER_BIT);
    ++s_pj_total;
    return 1;
}

// ---- Restore ----

void undo_journal()
{
    const int s = scale();
    // Newest first, because areas may overlap. If B was journaled after A was written, B's copy
    // contains A's new pixels; undoing B and then A ends with the pixels from before both.
    for (int i = s_pass_journal.count - 1; i >= 0; --i) {
        const GlPassJournalEntry &e = s_pass_journal_gl[i];
        const int x = s_pass_journal.x[i], y = s_pass_journal.y[i], w = s_pass_journal.w[i], h = s_pass_journal.h[i];
        pass_blit(e.hr_fbo, 0, 0, w * s, h * s, s_hr_fbo, x * s, y * s, kPicture);
        pass_blit(e.raw_fbo, 0, 0, w, h, s_raw_fbo, x, y, GL_COLOR_BUFFER_BIT);
    }
    // The loop reads its rectangles and count from this journal, so the CPU side is rolled back
    // after it.
    if (s_vram)
        render_pass_journal_rollback(&s_pass_journal, s_vram, GL_VRAM_W);
    else
        s_pass_journal.count = 0;
}

void widen_wide_rows(GLuint wide, int y, int h)
{
    const int slot = wide_slot_of_fbo(wide);
    if (slot < 0) return;
    const int y0 = y > 0 ? y : 0;
    const int y1 = y + h < GL_VRAM_H ? y + h : GL_VRAM_H;
    // An end at or before the start means an empty range, which is replaced instead of merged.
    // Ends are exclusive: a range of 16 to 128 joined with y 100 and h 140 becomes 16 to 240.
    if (s_dyn_wide_y1[slot] <= s_dyn_wide_y0[slot]) {
        s_dyn_wide_y0[slot] = y0;
        s_dyn_wide_y1[slot] = y1;
        return;
    }
    if (y0 < s_dyn_wide_y0[slot]) s_dyn_wide_y0[slot] = y0;
    if (y1 > s_dyn_wide_y1[slot]) s_dyn_wide_y1[slot] = y1;
}

// The render thread answers from its snapshot of the widescreen state, the emulation thread asks.
bool wide_centre_is_stale()
{
    const bool render_thread = rt_running() && rt_on_render_thread();
    const int local_width = render_thread ? s_rth_ws_local_width : gpu_ws_netplay_local_viewport_width();
    const int full = render_thread ? s_rth_ws_full : gpu_ws_background_requires_full_composite();
    return s_wide_fast && local_width <= 0 && !full && !s_gl_view_enabled;
}

void restore_backup(int keep)
{
    const int s = s_pb.scale;
    // When the drawing is kept, the hi-res and wide colours stay, but depth and stencil still go
    // back. The raw surface and CPU VRAM are restored in both cases.
    const GLbitfield picture = keep ? kDepthStencil : kPicture;
    pass_blit(s_pb_hr.fbo, 0, 0, s_pb.w * s, s_pb.h * s, s_hr_fbo, s_pb.x * s, s_pb.y * s, picture);
    pass_blit(s_pb_raw.fbo, 0, 0, s_pb.w, s_pb.h, s_raw_fbo, s_pb.x, s_pb.y, GL_COLOR_BUFFER_BIT);
    // If the base now maps to a different wide surface, or to none, the saved picture no longer
    // belongs there and is left out.
    if (s_pb.wide_fbo && wide_fbo_at(s_pass_x) == s_pb.wide_fbo) {
        pass_blit(s_pb_wide.fbo, 0, 0, static_cast<int>(s_pb_wide.w), s_pb.h * s, s_pb.wide_fbo, 0, s_pb.y * s,
                  picture);
        widen_wide_rows(s_pb.wide_fbo, s_pb.y, s_pb.h);
    }
    if (s_vram && s_pb.cpu)
        for (int row = 0; row < s_pb.h; ++row)
            std::memcpy(s_vram + static_cast<size_t>(s_pb.y + row) * GL_VRAM_W + s_pb.x,
                        s_pb.cpu + static_cast<size_t>(row) * s_pb.w, static_cast<size_t>(s_pb.w) * sizeof(u16));
    // Comes last, so that marks made by the pass, its final flush and its journal undo are all
    // overwritten.
    restore_bookkeeping(&s_pb.saved);
}

} // namespace

extern "C" {

void pass_wide_refresh_centre(const GlPassCapture *capture)
{
    if (!capture || capture->source_path != 1 || !wide_centre_is_stale()) return;
    const int slot = wide_slot_of_base(capture->x);
    // The centre is what remains between two equal margins: a width of 426 with an offset of 53
    // leaves 320. A width of 0 or less means there is no centre to copy.
    const int c = g_gl_wide_w - 2 * g_gl_wide_off;
    if (slot < 0 || c <= 0) return;
    const int s = scale();
    // Colours only: the depth and stencil of the wide surface are left as they are.
    pass_blit(s_hr_fbo, capture->x * s, capture->y * s, c * s, capture->h * s, s_wide_fbo[slot], g_gl_wide_off * s,
              capture->y * s, GL_COLOR_BUFFER_BIT);
    widen_wide_rows(s_wide_fbo[slot], capture->y, capture->h);
}

u64 pass_vram_hash(const u16 *vram)
{
    u64 hash = kHashSeed;
    for (size_t i = 0; i < kVramPixels / 4; ++i) {
        u64 word;
        // Four pixels are read at a time; memcpy avoids an unaligned or wrongly typed access to
        // the u16 array.
        std::memcpy(&word, vram + i * 4, sizeof word);
        hash = (hash ^ word) * kHashPrime;
    }
    return hash;
}

void pass_txn_forget_objects(void)
{
    // Clearing the sizes along with the names makes the next request build new objects. The CPU
    // buffer is ordinary memory and is kept.
    s_pb_hr = s_pb_raw = s_pb_wide = GlPassTarget{};
    for (GlPassJournalEntry &e : s_pass_journal_gl) e = GlPassJournalEntry{};
    s_pb.wide_fbo = 0;
    s_pb_valid = 0;
}

int pass_kind_unavailable(int kind) { return kind_code(kind); }

int transaction_begin(int x, int y, int w, int h, int open_generation, int plan_period, int reuse_backup, int kind)
{
    const bool opening = kind == GL_PASS_KIND_PASS && open_generation;
    const int code = kind_code(kind);
    note_begin(code, opening);
    // The slot is noted before any refusal, so even a rejected begin reports the generation it
    // would have concerned.
    note_generation(kind == GL_PASS_KIND_PASS ? chosen_generation_slot(opening) : s_pgen_write);
    if (code != 0) return refuse("gl_status");
    if (s_pass_active) return refuse("gl_active");
    // The backup copies CPU rows straight from this rectangle, so it must lie entirely inside
    // VRAM; no clipping happens further on.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > GL_VRAM_W || y + h > GL_VRAM_H) return refuse("rect_range");
    s_pass_allocs_begin = s_pass_allocs;
    flush_into_surfaces();
    GlPassCapture capture = {x, y, w, h, 0};
    if (kind == GL_PASS_KIND_PASS) {
        if (!choose_capture(x, y, w, h, &capture)) return refuse("present_crop");
        if (!generation_step(x, y, w, h, opening, plan_period, &capture)) return 0;
    }
    if (backup_reusable(reuse_backup, x, y, w, h)) {
        ++s_pb_reused;
    } else if (!take_backup(x, y, w, h)) {
        return 0;
    }
    // Presents between two passes change the bookkeeping without changing guest state: it is saved
    // by every begin, reused backup or not.
    save_bookkeeping(&s_pb.saved);
    // The pass state is written only now that nothing can fail any more, so a refused begin leaves
    // no half-open pass.
    s_pass_capture = capture;
    s_pass_kind = kind;
    s_pass_x = x;
    s_pass_y = y;
    s_pass_w = w;
    s_pass_h = h;
    // Needs the pass rectangle set above, and has to read the surfaces before the pass draws
    // anything.
    verify_before();
    s_pass_journal.count = 0;
    s_pass_active = 1;
    // A local pair counts as local only in dual mode; gl_renderer_local_view_end closes only
    // passes that have this flag.
    s_pass_local = kind == GL_PASS_KIND_LOCAL_VIEW || (kind == GL_PASS_KIND_LOCAL_PAIR && s_cpu_auth_dual) ? 1 : 0;
    return 1;
}

void transaction_restore_ex(int keep)
{
    if (!s_pass_active) return;
    // Drawing and uploads of the pass still queued would otherwise land after the restore.
    flush_into_surfaces();
    // The journal goes before the backup: where a journaled area overlaps the pass rectangle, its
    // copy may already contain pass drawing, and the backup then covers it.
    undo_journal();
    restore_backup(keep);
    s_pass_active = 0;
    s_pass_local = 0;
    // After a commit the surface holds the new picture and no longer equals the backup, so the
    // next begin must take a fresh one.
    s_pb_valid = keep ? 0 : 1;
    if (keep) {
        // Has to follow the restore, which has just put the old dirty tiles back. The corners are
        // inclusive: x 0 with width 320 ends at 319.
        present_dirty_mark_rect(s_pass_x, s_pass_y, s_pass_x + s_pass_w - 1, s_pass_y + s_pass_h - 1);
        s_pv_ok = 1;
    } else if (verify_on()) {
        s_pv_ok = verify_after();
    }
}

int pass_refuse_write(const char *name, int x, int y, int w, int h)
{
    if (!s_pass_active) return 0;
    // The policy call may change the rectangle, so the requested one is kept for the message.
    const int wx = x, wy = y, ww = w, wh = h;
    const int policy = render_pass_vram_policy(&s_pass_journal, s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_VRAM_W,
                                               GL_VRAM_H, 1, &x, &y, &w, &h);
    if (policy == 0) return 0;
    // A return of 0 lets the caller write. An area that should be journaled but cannot be falls
    // through and is refused like the rest.
    if (policy == 1 && journal_write(x, y, w, h)) return 0;
    if (s_pass_leaks < kRefusalsPrinted)
        std::fprintf(stderr, "quillfern: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", name ? name : "",
                     wx, wy, ww, wh, s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    ++s_pass_leaks;
    return 1;
}

// ---- Public entries ----

int gl_renderer_pass_unavailable(void)
{
    gl_rt_take("pass_unavailable");
    return pass_code();
}

int gl_renderer_pass_ready(void)
{
    gl_rt_take("pass_unavailable");
    return pass_code() == 0 ? 1 : 0;
}

int gl_renderer_stereo_unavailable(void)
{
    gl_rt_take("stereo_unavailable");
    return stereo_code();
}

int gl_renderer_local_view_unavailable(void) { return local_view_code(); }

int gl_renderer_local_pair_unavailable(void)
{
    gl_rt_take("local_pair_unavailable");
    return local_pair_code();
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int plan_period, int reuse_backup)
{
    gl_rt_take("pass_begin");
    return transaction_begin(x, y, w, h, open_generation, plan_period, reuse_backup, GL_PASS_KIND_PASS);
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse_backup)
{
    gl_rt_take("stereo_begin");
    const int open = transaction_begin(x, y, w, h, 0, 0, reuse_backup, GL_PASS_KIND_STEREO);
    // Staged only for an open pass, so a refusal leaves the earlier stage rectangle in place.
    if (open) stereo_stage_rect(x, y, w, h);
    return open;
}

int gl_renderer_local_view_begin(int x, int y, int w, int h)
{
    gl_rt_take("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, GL_PASS_KIND_LOCAL_VIEW);
}

int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse_backup)
{
    gl_rt_take("local_pair_begin");
    // The pair's views start from what the guest sees; the CPU copy must hold it to be backed up.
    if (!s_pass_active && local_pair_code() == 0) ensure_cpu();
    const int open = transaction_begin(x, y, w, h, 0, 0, reuse_backup, GL_PASS_KIND_LOCAL_PAIR);
    if (open) stereo_stage_rect(x, y, w, h);
    return open;
}

void gl_renderer_pass_end(u32 anchor, int ok)
{
    gl_rt_take("pass_end");
    if (!s_pass_active) return;
    if (ok && anchor && s_pass_kind == GL_PASS_KIND_PASS) {
        // The image has to be taken before the restore erases the drawing, and queued drawing must
        // reach the surface first. A failed pass or an anchor of 0 adds nothing but is still
        // restored.
        flush_into_surfaces();
        pass_gen_add(&s_pass_capture, anchor);
    }
    transaction_restore_ex(0);
}

int gl_renderer_local_view_end(int commit)
{
    gl_rt_take("local_view_end");
    if (!s_pass_active || !s_pass_local) return 0;
    transaction_restore_ex(commit ? 1 : 0);
    if (commit) ++s_local_commits;
    return 1;
}

void gl_renderer_pass_begin_diag(GlPassBeginDiag *out)
{
    gl_rt_take("pass_begin_diag");
    if (out) *out = s_diag;
}

void gl_renderer_pass_force_refuse(int on)
{
    gl_rt_take("pass_force_refuse");
    s_pass_force_refuse = on ? 1 : 0;
}

u32 gl_renderer_pass_leaks(void)
{
    gl_rt_take("pass_leaks");
    return static_cast<u32>(s_pass_leaks);
}

int gl_renderer_pass_verify_vram(void)
{
    gl_rt_take("pass_verify_vram");
    return s_pv_ok;
}

u64 gl_renderer_pass_journaled(void)
{
    gl_rt_take("pass_journaled");
    return static_cast<u64>(s_pj_total);
}

u64 gl_renderer_pass_backups_reused(void)
{
    gl_rt_take("pass_backups_reused");
    return static_cast<u64>(s_pb_reused);
}

} // extern "C"
