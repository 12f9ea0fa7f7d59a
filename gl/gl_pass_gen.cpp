// Pass generations: in the hold type of temporal blending, the pictures between two guest frames
// are renderings of the scene advanced to their phases, made by render passes. The images of one
// guest frame form a generation in one of three slots; when that frame is shown the generation is
// promoted and its images are presented at their phases, blended between neighbours. The planner
// of the passes gets its timing figures here.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/frame_count.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "debug/latency_ring.h"
#include "gl/gl_api.h"
#include "gl/gl_coherence.h"
#include "gl/gl_core.h"
#include "gl/gl_dynres.h"
#include "gl/gl_hiw.h"
#include "gl/gl_interp.h"
#include "gl/gl_pass_gen.h"
#include "gl/gl_pass_txn.h"
#include "gl/gl_wide.h"
#include "gl/png_writer.h"
#include "host/present_shot.h"
#include "passes/present_passes.h"

// A slot is open (state 1, published 0) from pass_gen_open, is named in s_pgen_promote once a flip
// matches it, and becomes s_pgen_current with published 1 on promotion. State falls back to 0 when
// it goes stale, expires, is replaced or is forgotten. Its textures outlive the generation and are
// reused while the capture size stays the same.
GlPassGeneration s_pgen[GL_PASS_GEN_SLOTS];
GLuint s_pgen_tex[GL_PASS_GEN_SLOTS][GL_PASS_GEN_IMAGES];
s32 s_pgen_tex_w[GL_PASS_GEN_SLOTS], s_pgen_tex_h[GL_PASS_GEN_SLOTS], s_pgen_tex_count[GL_PASS_GEN_SLOTS];
s32 s_pgen_current = -1, s_pgen_write = -1;
s32 s_pgen_promote = -1;
s32 s_pgen_flip_shown = 0;
u64 s_pgen_intervals = 0;
RenderPassCostModel s_pgen_cost;
// The capture size the cost model was measured at. While it differs from the current blending size
// the estimate is not used, and the next noted cost starts a new model.
s32 s_pgen_cost_w = 0, s_pgen_cost_h = 0;
s32 s_pass_allocs = 0, s_pass_allocs_begin = 0;

namespace {

constexpr double kImageBytes = 268435456.0; // a quarter gigabyte for the three slots' images
constexpr u32 kMaxPlanned = 16;
// One 64th past phase 1, the end of the generation's interval. A present beyond it still happens
// but is counted as late.
constexpr double kLatePhase = 1.015625;
constexpr size_t kDumpDirMax = 400;

u64 s_order = 0;
u64 s_promotions = 0, s_pass_presents = 0, s_blended_presents = 0, s_expired = 0, s_unmatched = 0;
u64 s_early = 0, s_late = 0, s_rewarms = 0;
// Sums the cost of all passes noted since the last plan, which takes the sum and sets it back to
// 0.
u64 s_pass_ticks = 0;
u64 s_last_idle = 0, s_last_pass = 0, s_last_present = 0;
int s_budget_percent = -1; // PSX_RENDER_PASS_BUDGET, read once
GlPassPlanDiag s_plan_diag;

char s_dump_dir[kDumpDirMax];
u32 s_dumps_left = 0;
u64 s_dump_counter = 0;

int budget_percent()
{
    if (s_budget_percent < 0) {
        const char *v = std::getenv("PSX_RENDER_PASS_BUDGET");
        const int n = v ? std::atoi(v) : 0;
        // An unset or non-numeric variable gives 0 through atoi, so it falls to the default like
        // any number outside 5 to 100: "50" gives 50, "3" and "200" give 80.
        s_budget_percent = n >= 5 && n <= 100 ? n : 80;
    }
    return s_budget_percent;
}

u32 occupied_mask()
{
    u32 mask = 0;
    for (int i = 0; i < GL_PASS_GEN_SLOTS; ++i)
        if (s_pgen[i].state) mask |= 1u << i;
    return mask;
}

void slot_orders(u32 orders[GL_PASS_GEN_SLOTS])
{
    // The planner's arithmetic takes 32-bit orders: their low words keep the order of the few
    // generations alive at once.
    for (int i = 0; i < GL_PASS_GEN_SLOTS; ++i) orders[i] = static_cast<u32>(s_pgen[i].order);
}

void delete_slot_textures(int slot)
{
    // Needs the GL context to be current. The size fields are left alone, so the caller must set
    // them before it allocates again.
    for (int i = 0; i < s_pgen_tex_count[slot]; ++i)
        if (s_pgen_tex[slot][i]) g_gl.DeleteTextures(1, &s_pgen_tex[slot][i]);
    std::fill(std::begin(s_pgen_tex[slot]), std::end(s_pgen_tex[slot]), 0u);
    s_pgen_tex_count[slot] = 0;
}

void drain_errors(GlPassBeginDiag *diag)
{
    // GL keeps errors until they are read. Emptying them before an allocation means that an error
    // read afterwards belongs to that allocation; the first old one is kept for the diagnostics.
    GLenum first = GL_NO_ERROR;
    for (GLenum e = g_gl.GetError(); e != GL_NO_ERROR; e = g_gl.GetError())
        if (first == GL_NO_ERROR) first = e;
    if (diag) diag->gl_error_before = static_cast<s32>(first);
}

double ticks_ms(double ticks)
{
    const u64 f = gl_renderer_perf_frequency();
    return f ? ticks * 1000.0 / static_cast<double>(f) : 0.0;
}

double source_interval_ticks()
{
    // Length of one guest frame in performance ticks, or 0 while the source rate is unknown. With
    // 1,000,000 ticks a second and 50 Hz it is 20,000.
    return s_interp_source_hz > 0.0 ? static_cast<double>(gl_renderer_perf_frequency()) / s_interp_source_hz : 0.0;
}

// An open slot no frame will complete any more: the guest clock ran back before its opening, or
// more than four of its periods of VBlanks passed.
bool slot_stale(const GlPassGeneration &g, u64 cycle)
{
    // A period of 2 gives a limit of 8 VBlanks. The test for a clock that ran back must come
    // first, because the unsigned subtraction would otherwise wrap to a huge number.
    const u64 limit = 4ull * static_cast<u64>(std::max(1, g.period)) * g_psx_vblank_cycles;
    return cycle < g.cycle || cycle - g.cycle > limit;
}

// Reads every image of the slot as RGB rows (top first) and writes them as numbered PNG files.
void dump_slot(int slot)
{
    const GlPassGeneration &g = s_pgen[slot];
    const size_t bytes = static_cast<size_t>(g.capture_w) * static_cast<size_t>(g.capture_h) * 3u;
    std::vector<u8> rgb;
    try {
        rgb.resize(bytes);
    } catch (...) {
        // Without memory for the pixels the dump is skipped and does not use up one of the armed
        // dumps.
        return;
    }
    GLint read_fb = 0, pack = 4;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    g_gl.GetIntegerv(GL_PACK_ALIGNMENT, &pack);
    GLuint fbo = 0;
    g_gl.GenFramebuffers(1, &fbo);
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    // Rows must be packed without padding, as the buffer holds exactly three bytes a pixel. At a
    // width of 321 a row is 963 bytes; an alignment of 4 would make it 964 and run past the end of
    // the buffer.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    for (u32 i = 0; i < g.count; ++i) {
        g_gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][i], 0);
        g_gl.ReadPixels(0, 0, g.capture_w, g.capture_h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        char path[kDumpDirMax + 64];
        std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", s_dump_dir,
                      static_cast<unsigned long long>(s_dump_counter), i, g.anchors[i]);
        // O_NOFOLLOW makes the open fail when the file name itself is a symbolic link. An existing
        // ordinary file of that name is overwritten.
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        FILE *file = fdopen(fd, "wb");
        if (!file) {
            // The descriptor is closed by hand only here: once fdopen succeeds, the stream owns it
            // and fclose closes both.
            close(fd);
            continue;
        }
        const int ok = png_write_channels(file, rgb.data(), static_cast<u32>(g.capture_w), g.capture_h, 3);
        std::fclose(file);
        if (!ok) unlink(path);
    }
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, pack);
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
    g_gl.DeleteFramebuffers(1, &fbo);
    ++s_dump_counter;
    --s_dumps_left;
}

void promote(int slot)
{
    // The generation shown so far is retired first, which frees its slot for a later
    // pass_gen_open.
    if (s_pgen_current >= 0) {
        s_pgen[s_pgen_current].state = 0;
        s_pgen[s_pgen_current].published = 0;
    }
    s_pgen_current = slot;
    GlPassGeneration &g = s_pgen[slot];
    g.published = 1;
    g.base = s_interp_schedule.phase_start;
    // Maps the whole span of the plan to phases 0 to 1. With a period of 2 and a phase length of
    // 1,000 ticks the interval is 2,000, so a present 500 ticks after the base falls at phase
    // 0.25.
    g.interval = static_cast<double>(g.period) * (s_interp_schedule.phase_end - s_interp_schedule.phase_start);
    // Without the flip shown, the frame now on screen is the one the generation starts from.
    if (!g.flip_shown && s_pgen_tex[slot][0]) {
        // Image 0 was first taken at opening, so it is overwritten here with the same area as it
        // stands at promotion.
        const GlPassCapture c{g.src_x, g.src_y, g.src_w, g.src_h, g.source_path};
        pass_gen_capture_into(s_pgen_tex[slot][0], &c);
    }
    ++s_promotions;
    if (s_dumps_left) dump_slot(slot);
}

// The plan's input and budget for the phases of the next window.
struct Plan {
    RenderPassPlanInput input{};
    double spare = 0.0, frame = 0.0;
    bool cost_matches = false;
};

// Builds the planner's input from the schedule and the last measured ticks. With a source interval
// of 100 ticks, an anchor of 1,000, a lead of 1 and a period of 2, the window starts at 1,100 and
// is 200 long.
Plan plan_input(u32 period, u32 lead, u32 cap)
{
    Plan p;
    const double s = source_interval_ticks();
    const FrameInterpolationSchedule &sched = s_interp_schedule;
    p.frame = static_cast<double>(period) * s;
    p.cost_matches = s_pgen_cost_w == s_interp_w && s_pgen_cost_h == s_interp_h;
    // Idle and present time together count as available, less a reserve of two presents. The
    // result is held at 0 when the reserve is larger.
    p.spare = std::max(0.0, static_cast<double>(s_last_idle + s_last_present) - 2.0 * s_interp_present_cost);
    p.input.first = sched.next;
    p.input.step = sched.interval;
    p.input.window_start = sched.anchor + static_cast<double>(lead) * s;
    p.input.window_len = p.frame;
    // A cost measured at another capture size says nothing about this one, so the planner gets 0
    // instead.
    p.input.cost = p.cost_matches ? render_pass_cost_estimate(&s_pgen_cost) : 0.0;
    p.input.budget =
        render_pass_budget(p.spare, static_cast<double>(s_last_pass), p.frame, budget_percent() / 100.0);
    p.input.max_phases = cap;
    return p;
}

void note_plan(const Plan &p, u32 wanted, u32 planned)
{
    GlPassPlanDiag &d = s_plan_diag;
    ++d.plans;
    d.frame = s_frame_count;
    // Counts plans that came out empty although phases were wanted and the budget was not
    // positive. The negated comparison also catches a NaN budget.
    if (planned == 0 && wanted > 0 && !(p.input.budget > 0.0)) ++d.zero_credit_refusals;
    d.idle_ms = ticks_ms(static_cast<double>(s_last_idle));
    d.present_ms = ticks_ms(static_cast<double>(s_last_present));
    d.prior_pass_ms = ticks_ms(static_cast<double>(s_last_pass));
    d.present_reserve_ms = ticks_ms(2.0 * s_interp_present_cost);
    d.spare_ms = ticks_ms(p.spare);
    d.frame_ms = ticks_ms(p.frame);
    d.cost_ms = ticks_ms(p.input.cost);
    d.budget_ms = ticks_ms(p.input.budget);
    d.wanted = wanted;
    d.planned = planned;
}

u32 image_cap()
{
    if (s_interp_w <= 0 || s_interp_h <= 0) return kMaxPlanned;
    // Images per slot that fit in the memory limit, at 4 bytes a pixel over three slots. At 1920 x
    // 1080 that is 10; image 0 is the starting picture, so 9 phases may be planned. Below 2 there
    // is no room for any pass image.
    const u64 l = static_cast<u64>(kImageBytes / (static_cast<double>(s_interp_w) * s_interp_h * 12.0));
    if (l < 2) return 0;
    return l < 18 ? static_cast<u32>(l - 1) : kMaxPlanned;
}

} // namespace

extern "C" {

u32 pass_gen_image_budget(int capture_w, int capture_h)
{
    if (capture_w <= 0 || capture_h <= 0) return GL_PASS_GEN_IMAGES;
    // The same limit as a slot's texture count: at 1920 x 1080, 268435456 / 24883200 is 10.8, cut
    // to 10. Small captures are held at the length of the texture array.
    const double images = kImageBytes / (static_cast<double>(capture_w) * capture_h * 4.0 * GL_PASS_GEN_SLOTS);
    return static_cast<u32>(std::min<double>(images, GL_PASS_GEN_IMAGES));
}

int pass_gen_reserve(int slot, u32 n, int w, int h, GlPassBeginDiag *diag)
{
    if (slot < 0 || slot >= GL_PASS_GEN_SLOTS) return 0;
    if (n > pass_gen_image_budget(w, h)) {
        if (diag) diag->resource = "generation_slot_cap";
        return 0;
    }
    // All images of a slot share one size, so a change deletes every texture in it, along with
    // their pictures.
    if (s_pgen_tex_w[slot] != w || s_pgen_tex_h[slot] != h) {
        delete_slot_textures(slot);
        s_pgen_tex_w[slot] = w;
        s_pgen_tex_h[slot] = h;
    }
    GLint bound = 0;
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    int ok = 1;
    // Only the shortfall is created: a slot already holding n or more textures passes straight
    // through. If a name cannot be generated, the textures made so far stay in the slot for a
    // later call.
    while (static_cast<u32>(s_pgen_tex_count[slot]) < n) {
        drain_errors(diag);
        if (diag) diag->resource = "generation_texture";
        GLuint tex = 0;
        g_gl.GenTextures(1, &tex);
        if (!tex) {
            if (diag) diag->gl_error = static_cast<s32>(g_gl.GetError());
            ok = 0;
            break;
        }
        g_gl.BindTexture(GL_TEXTURE_2D, tex);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (diag) diag->gl_error = static_cast<s32>(g_gl.GetError());
        s_pgen_tex[slot][s_pgen_tex_count[slot]++] = tex;
        // The rise of this counter above its value at the pass's beginning tells
        // gl_renderer_pass_note_cost that the pass also paid for allocations.
        ++s_pass_allocs;
    }
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return ok;
}

void pass_gen_capture_into(GLuint texture, const GlPassCapture *capture)
{
    if (!texture || !capture || capture->w <= 0 || capture->h <= 0) return;
    // The copy below reads the framebuffers as they stand, so the queue is flushed and the centre
    // refreshed before it.
    if (s_hiw) hiw_flush_queue();
    pass_wide_refresh_centre(capture);
    const int s = std::max(1, static_cast<int>(s_hr_scale));
    GLuint fbo = s_hr_fbo;
    // Capture areas are in VRAM pixels while the framebuffer is scaled: at scale 4, x 320 and
    // width 320 become column 1280 and 1280 columns.
    int sx = capture->x * s, w = capture->w * s;
    if (capture->source_path == 1) {
        // A widescreen surface has its own framebuffer, found by the base column, and is copied
        // from column 0 over its full width. If no slot has that base, nothing is copied and the
        // texture keeps its old picture.
        const int slot = wide_slot_of_base(capture->x);
        if (slot < 0) return;
        fbo = s_wide_fbo[slot];
        sx = 0;
        w = g_gl_wide_w * s;
    }
    GLint read_fb = 0, bound = 0;
    g_gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl_bind_fb(GL_READ_FRAMEBUFFER, fbo);
    g_gl.BindTexture(GL_TEXTURE_2D, texture);
    g_gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, capture->y * s, w, capture->h * s);
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    gl_bind_fb(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
}

int pass_gen_open(const GlPassCapture *capture, const GlPassCapture *pass, int capture_w, int capture_h, int period,
                  GlPassBeginDiag *diag)
{
    if (!capture || !pass) return 0;
    u32 orders[GL_PASS_GEN_SLOTS];
    slot_orders(orders);
    // The choice depends on the shown slot, the occupied slots and their orders; a negative answer
    // means that no slot may be written.
    const int slot = render_pass_generation_write(s_pgen_current, occupied_mask(), orders, GL_PASS_GEN_SLOTS);
    if (slot < 0) return 0;
    s_pgen_write = slot;
    if (!pass_gen_reserve(slot, 1, capture_w, capture_h, diag)) {
        if (diag) diag->reason = "generation_reserve";
        return 0;
    }
    GlPassGeneration &g = s_pgen[slot];
    // Clearing the record also sets published to 0 and anchors[0] to 0, the phase of the image
    // captured below.
    g = GlPassGeneration{};
    g.order = ++s_order;
    g.cycle = psx_get_cycle_count();
    g.src_x = capture->x;
    g.src_y = capture->y;
    g.src_w = capture->w;
    g.src_h = capture->h;
    g.source_path = capture->source_path;
    g.pass_x = pass->x;
    g.pass_y = pass->y;
    g.pass_w = pass->w;
    g.pass_h = pass->h;
    g.capture_w = capture_w;
    g.capture_h = capture_h;
    // At least 1, so that the interval computed at promotion is not zeroed by the period.
    g.period = std::max(1, period);
    // Copied at opening, so a later change of the setting does not alter how this generation is
    // matched or promoted.
    g.flip_shown = s_pgen_flip_shown;
    pass_gen_capture_into(s_pgen_tex[slot][0], capture);
    g.count = 1;
    g.state = 1;
    return 1;
}

void pass_gen_add(const GlPassCapture *capture, u32 anchor)
{
    const int slot = s_pgen_write;
    // Anchor 0 is refused because that phase belongs to image 0, taken at opening.
    if (slot < 0 || slot >= GL_PASS_GEN_SLOTS || !capture || anchor == 0) return;
    GlPassGeneration &g = s_pgen[slot];
    // A published generation takes no more images, and the count limit keeps the writes below
    // inside the anchor and texture arrays.
    if (!g.state || g.published || g.count > GL_PASS_GEN_IMAGES - 1) return;
    if (g.count >= pass_gen_image_budget(g.capture_w, g.capture_h)) return;
    if (!pass_gen_reserve(slot, g.count + 1, g.capture_w, g.capture_h, nullptr)) return;
    // The new texture is the slot's spare last one; it moves to its place by anchor.
    const GLuint tex = s_pgen_tex[slot][g.count];
    pass_gen_capture_into(tex, capture);
    u32 at = g.count;
    // Insertion by anchor, moving texture names and not pixels. With anchors 0, 16384, 49152 and a
    // new 32768, 49152 moves from index 2 to 3 and the new image takes index 2. Stopping at index
    // 1 keeps image 0 in place.
    while (at > 1 && g.anchors[at - 1] > anchor) {
        g.anchors[at] = g.anchors[at - 1];
        s_pgen_tex[slot][at] = s_pgen_tex[slot][at - 1];
        --at;
    }
    g.anchors[at] = anchor;
    s_pgen_tex[slot][at] = tex;
    ++g.count;
}

void pass_gen_match_flip(s32 origin_x, s32 origin_y, int source_path, int capture_w, int capture_h)
{
    const u64 cycle = psx_get_cycle_count();
    u32 mask = 0;
    for (int i = 0; i < GL_PASS_GEN_SLOTS; ++i) {
        GlPassGeneration &g = s_pgen[i];
        if (!g.state || g.published) continue;
        // Stale generations are dropped before matching, so an abandoned one cannot be chosen as
        // the oldest match.
        if (slot_stale(g, cycle)) {
            g.state = 0;
            continue;
        }
        if (render_pass_gen_flip_matches(g.flip_shown, g.src_x, g.src_y, g.source_path, g.capture_w, g.capture_h,
                                         origin_x, origin_y, source_path, capture_w, capture_h))
            mask |= 1u << i;
    }
    u32 orders[GL_PASS_GEN_SLOTS];
    slot_orders(orders);
    const int oldest = render_pass_generation_oldest(mask, orders, GL_PASS_GEN_SLOTS);
    if (oldest >= 0) {
        // Only the index is noted here. The promotion waits for pass_gen_interval_begins, because
        // it takes the generation's base and interval from the schedule's phase.
        s_pgen_promote = oldest;
        return;
    }
    // No open generation fits the new frame, so the one being shown is ended too: its images
    // belong to an earlier frame. It counts as unmatched only if it was still live.
    if (s_pgen_current >= 0) {
        GlPassGeneration &g = s_pgen[s_pgen_current];
        if (g.state) ++s_unmatched;
        g.state = 0;
        g.published = 0;
    }
}

void pass_gen_interval_begins(void)
{
    // Counted even without a promotion: gl_renderer_pass_plan refuses to plan when no interval has
    // begun since its last call.
    ++s_pgen_intervals;
    if (s_pgen_promote < 0) return;
    const int slot = s_pgen_promote;
    s_pgen_promote = -1;
    promote(slot);
}

int pass_gen_present(u64 when)
{
    if (s_pgen_current < 0) return 0;
    GlPassGeneration &g = s_pgen[s_pgen_current];
    // The negated test rejects a zero, negative or NaN interval before it is used as a divisor.
    if (!g.state || !g.published || !(g.interval > 0.0)) return 0;
    if (g.source_path != s_interp_source_path || g.capture_w != s_interp_w || g.capture_h != s_interp_h) return 0;
    // Phase of the tick within the generation: with a base of 1,000 and an interval of 400, tick
    // 1,100 gives 0.25, which is 16384 as an anchor.
    const double d = (static_cast<double>(when) - g.base) / g.interval;
    u32 a = 0, b = 0;
    float alpha = 0.0f;
    if (!render_pass_gen_select_mode(g.anchors, g.count, s_interp_hold, &a, &b, &alpha, d)) {
        // With no images selected for this phase the generation expires, and later calls return 0
        // until another is promoted.
        g.state = 0;
        ++s_expired;
        return 0;
    }
    if (!s_ctx || !s_interp_on) return 0;
    if (interp_follow_vr() || s_interp_suspended || s_interp_valid == 0) return 0;
    interp_present_pair(s_pgen_tex[s_pgen_current][a], s_pgen_tex[s_pgen_current][b], s_interp_blend_mode, alpha);
    ++s_pass_presents;
    if (a != b) ++s_blended_presents;
    if (d > kLatePhase) ++s_late;
    return 1;
}

// Ends every generation and cancels a waiting promotion, but keeps the textures for reuse.
void pass_gen_forget(void)
{
    for (GlPassGeneration &g : s_pgen) {
        g.state = 0;
        g.published = 0;
    }
    s_pgen_promote = -1;
}

void pass_gen_forget_textures(void)
{
    for (int slot = 0; slot < GL_PASS_GEN_SLOTS; ++slot) {
        std::fill(std::begin(s_pgen_tex[slot]), std::end(s_pgen_tex[slot]), 0u);
        // With size and count at 0, the next reservation sees a size change, finds no names to
        // delete and creates new textures.
        s_pgen_tex_w[slot] = s_pgen_tex_h[slot] = s_pgen_tex_count[slot] = 0;
    }
    pass_gen_forget();
    s_pgen_current = s_pgen_write = -1;
}

void gl_renderer_pass_service_presents(void)
{
    gl_rt_take("pass_service_presents");
    if (gl_renderer_pass_unavailable() != 0 || s_pass_active) return;
    const u64 s = static_cast<u64>(source_interval_ticks());
    for (;;) {
        u64 when = 0;
        // Allows ticks up to one source interval past the end of the schedule.
        const u64 limit = frame_interpolation_schedule_end(&s_interp_schedule) + s;
        if (!frame_interpolation_schedule_due(&s_interp_schedule, gl_renderer_perf_ticks(), &when, limit)) return;
        latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
        const int shown = pass_gen_present(when);
        latency_ring_mark(LATENCY_MARK_SWAP_END);
        // A tick is consumed only after an image was shown for it. Otherwise it stays in the
        // schedule and the loop ends.
        if (!shown) return;
        frame_interpolation_schedule_consume(&s_interp_schedule);
        ++s_early;
    }
}

u32 gl_renderer_pass_plan(u32 period, u32 lead, u32 *phases, u32 capacity, u32 *wanted)
{
    gl_rt_take("pass_plan");
    if (wanted) *wanted = 0;
    // The measured ticks are taken and reset before any refusal below, so each plan sees just the
    // time since the previous call, even if that call planned nothing.
    s_last_idle = s_interp_idle_ticks;
    s_last_pass = s_pass_ticks;
    s_last_present = s_interp_present_ticks;
    s_interp_idle_ticks = s_pass_ticks = s_interp_present_ticks = 0;
    const u64 intervals = s_pgen_intervals;
    s_pgen_intervals = 0;
    if (gl_renderer_pass_unavailable() != 0 || intervals == 0 || !phases || capacity == 0) return 0;
    if (!(s_interp_schedule.interval > 0.0) || !(s_interp_schedule.anchor > 0.0)) return 0;
    const u32 cap = image_cap();
    if (cap == 0) return 0;
    Plan p = plan_input(period, lead, std::min(cap, capacity));
    u32 want = 0;
    u32 planned = render_pass_plan_phases(&p.input, phases, &want);
    // When the cost model asks for it, the phases are computed again with a cost of 0, as for a
    // size not yet measured. The second result replaces both the phases and the wanted count, and
    // the diagnostics record the zero cost.
    if (want > 0 && p.cost_matches && render_pass_cost_note_plan(&s_pgen_cost)) {
        ++s_rewarms;
        p.input.cost = 0.0;
        planned = render_pass_plan_phases(&p.input, phases, &want);
    }
    note_plan(p, want, planned);
    if (wanted) *wanted = want;
    return planned;
}

void gl_renderer_pass_plan_diag(GlPassPlanDiag *out)
{
    if (out) *out = s_plan_diag;
}

double gl_renderer_pass_note_cost(u64 ticks)
{
    gl_rt_take("pass_note_cost");
    // Costs at different capture sizes are not mixed: a new size discards the old model before
    // this sample is added.
    if (s_pgen_cost_w != s_interp_w || s_pgen_cost_h != s_interp_h) {
        s_pgen_cost = RenderPassCostModel{};
        s_pgen_cost_w = s_interp_w;
        s_pgen_cost_h = s_interp_h;
    }
    const int allocated = s_pass_allocs != s_pass_allocs_begin ? 1 : 0;
    const double result = render_pass_cost_add(&s_pgen_cost, allocated, static_cast<double>(ticks));
    s_pass_ticks += ticks;
    if (s_dyn_on) dyn_ledger_add(GL_LEDGER_PASS_COST, ticks);
    return result;
}

int gl_renderer_pass_set_flip_shown(int shown)
{
    gl_rt_take("pass_set_flip_shown");
    s_pgen_flip_shown = shown ? 1 : 0;
    return s_pgen_flip_shown;
}

void gl_renderer_pass_diag(GlPassDiag *out)
{
    gl_rt_take("pass_diag");
    if (!out) return;
    *out = GlPassDiag{};
    out->promotions = s_promotions;
    out->pass_presents = s_pass_presents;
    out->blended_presents = s_blended_presents;
    out->expired = s_expired;
    out->unmatched_flips = s_unmatched;
    out->early_presents = s_early;
    // Ticks are turned into milliseconds and then microseconds, with the fraction cut off.
    out->cost_us = static_cast<u64>(ticks_ms(render_pass_cost_estimate(&s_pgen_cost)) * 1000.0);
    out->frame_images = s_pgen_current >= 0 ? s_pgen[s_pgen_current].count : 0;
    out->late_presents = s_late;
    out->cost_rewarms = s_rewarms;
}

u32 gl_renderer_pass_image_textures(u64 *bytes)
{
    gl_rt_take("pass_image_textures");
    u32 textures = 0;
    u64 total = 0;
    for (int i = 0; i < GL_PASS_GEN_SLOTS; ++i) {
        // Counts allocated textures, whether or not a live generation uses them, at 4 bytes a
        // pixel: five of 640 x 480 are 6,144,000 bytes.
        textures += static_cast<u32>(s_pgen_tex_count[i]);
        total += static_cast<u64>(s_pgen_tex_count[i]) * static_cast<u64>(s_pgen_tex_w[i]) *
                 static_cast<u64>(s_pgen_tex_h[i]) * 4u;
    }
    if (bytes) *bytes = total;
    return textures;
}

void gl_renderer_pass_dump_arm(const char *dir, u32 count)
{
    gl_rt_take("pass_dump_arm");
    // Disarmed first, so a refused or empty request also cancels an earlier one.
    s_dumps_left = 0;
    s_dump_dir[0] = '\0';
    if (!dir || !dir[0] || count == 0) return;
    // The folder comes from debug clients: it must lie inside the captures folder.
    char resolved[PSX_PRESENT_SHOT_PATH_MAX];
    if (!present_shot_resolve(present_shot_captures_dir(), dir, resolved, sizeof resolved)) return;
    // Leaves room for the terminating zero that the copy below includes.
    if (std::strlen(resolved) >= kDumpDirMax) return;
    std::memcpy(s_dump_dir, resolved, std::strlen(resolved) + 1);
    // Counts generations, not files: each dumped promotion uses one and writes all its images.
    s_dumps_left = count;
}

} // extern "C"
