// Rewind: the settings, the capture cadence, captures and loads at the emulation boundary, the
// hotkey, the panel's navigation and slide, and the panel image.
//
// A load resumes the guest with psx_scheduler_resume_at, a longjmp: nothing with a destructor
// lives in the frames of psx_rewind_poll, and the rollback is freed by hand before the jump.
#include "states/psx_rewind.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/interrupt_delivery.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "input/host_keymap.h"
#include "core/psx_scheduler.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "media/mdec.h"
#include "netplay/psx_netplay.h"
#include "states/boot_state.h"
#include "states/boot_state_sections.h"
#include "states/font8.h"
#include "states/rbe_snap_ring.h"
#include "ui/host_osd.h"

namespace {

constexpr int kThumbPixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
// Passed to mdec_recently_active: note_frame switches to the movie interval while that answers yes
// for this many frames.
constexpr u32 kMovieRecentFrames = 8;
// A held direction moves again 280 ms after the press and then every 70 ms: pressed at 1000, it
// moves at 1000, 1280 and 1350, given ticks at those times.
constexpr u32 kRepeatFirstMs = 280;
constexpr u32 kRepeatNextMs = 70;
constexpr double kSlideMs = 180.0;

// The keyboard key that opens rewind as the key map binds it now (F8 unless rebound).
struct KeyLabel {
    char text[32];
};

// Returned by value, so callers may pass .text of the temporary straight to a print call: it lives
// until that call ends.
KeyLabel rewind_key_label()
{
    KeyLabel label = {""};
    host_keymap_label(HOST_KEYMAP_REWIND, label.text, sizeof label.text);
    if (!label.text[0])
        std::snprintf(label.text, sizeof label.text, "F8");
    return label;
}

struct ThumbRecord {
    u32 frame;
    u32 pixels[kThumbPixels];
};

// -1 in a preference means it was never set. In s_enabled, -1 means the settings are not resolved
// yet, and resolve() settles them once.
int s_enabled_pref = -1, s_interval_pref = -1, s_depth_pref = -1;
int s_enabled = -1;
u32 s_interval = 15, s_fmv_interval = 4, s_depth = 50;
int s_title_blocked = 0;

// The identity handed to configure. It goes into each capture and is passed again when a snapshot
// is loaded or rolled back.
u32 s_bios = 0, s_entry = 0;
RbeSnapRing *s_ring = nullptr;
int s_configured = 0;
u32 *s_ticks = nullptr;
ThumbRecord *s_thumbs = nullptr;
// Entry i's thumbnail is s_thumbs[s_thumb_slot[i]]; the indices past the last entry name the free
// records, so that dropping the oldest entry moves indices, not thumbnails.
u32 *s_thumb_slot = nullptr;
// The entries the tables were made with: a later depth change waits for the next configure.
u32 s_capacity = 0;
// s_ticks and s_thumb_slot are valid below s_count, oldest entry first. s_sel indexes them and is
// 0 when they are empty.
u32 s_count = 0;
int s_sel = 0;

// Counts only frames on which captures are allowed, and names each snapshot in both the ring and
// s_ticks. A load sets it back to the loaded frame.
u32 s_frame = 0;
// -1 means nothing was captured yet, which makes the next counted frame due at once.
s64 s_last_capture_frame = -1;
// Stays set until a capture succeeds, so a boundary that cannot be captured only delays it.
int s_capture_due = 0;

int s_open = 0;
// 1 while sliding in, -1 while sliding out, 0 at rest. s_anim_t0 is 0 until the first present tick
// stamps the start.
int s_anim_dir = 0;
u32 s_anim_t0 = 0;
float s_slide = 0.0f;
u32 s_panel[PSX_REWIND_PANEL_W * PSX_REWIND_PANEL_H];
int s_panel_dirty = 1;
// The panel only records a request and its frame; psx_rewind_poll carries it out at a boundary,
// where the CPU state is at hand.
int s_load_pending = 0;
u32 s_load_tick = 0;
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0;
int s_rep_dir = 0;
u32 s_rep_next = 0;
int s_fail_next_alloc = 0;

// ---- Settings ----

u32 nearest(u32 v, const u32 *choices, int n)
{
    u32 best = choices[0];
    for (int i = 1; i < n; ++i) {
        const u32 d = v > choices[i] ? v - choices[i] : choices[i] - v;
        const u32 bd = v > best ? v - best : best - v;
        if (d < bd)
            best = choices[i];
    }
    return best;
}

u32 snap_interval(long v)
{
    static const u32 kChoices[] = {1, 4, 8, 12, 15};
    // Values below 1 are raised before the cast; a negative one would otherwise become huge and
    // pick the largest choice.
    return nearest(v < 1 ? 1u : static_cast<u32>(v), kChoices, 5);
}

u32 snap_depth(long v)
{
    static const u32 kChoices[] = {50, 100, 150, 200};
    return nearest(v < 1 ? 1u : static_cast<u32>(v), kChoices, 4);
}

// An environment number, or `fallback` when the variable is unset or empty.
bool env_number(const char *name, long &out)
{
    const char *v = std::getenv(name);
    if (!v || !v[0])
        return false;
    // Text that does not start with a number reads as 0 and still counts as given.
    out = std::strtol(v, nullptr, 10);
    return true;
}

void resolve(void)
{
    if (s_enabled >= 0)
        return;
    const char *on = std::getenv("PSX_REWIND");
    // Only the first character counts: "0" turns rewind off, any other non-empty text turns it on,
    // and the preference decides when the variable is unset or empty.
    s_enabled = on && on[0] ? on[0] != '0' : s_enabled_pref > 0;
    long v = 0;
    s_interval = s_interval_pref > 0 ? static_cast<u32>(s_interval_pref) : 15u;
    // 0 means the shortest interval, while a negative or too large number becomes 60 and snaps to
    // 15. In between the nearest choice is taken: 10 is as far from 8 as from 12 and gives 8.
    if (env_number("PSX_REWIND_INTERVAL", v))
        s_interval = snap_interval(v == 0 ? 1 : (v < 0 || v > 60) ? 60 : v);
    s_fmv_interval = 4;
    // Unlike the normal interval this one is not snapped to a table, only held within 1 to 16.
    if (env_number("PSX_REWIND_FMV_INTERVAL", v))
        s_fmv_interval = v == 0 ? 1u : (v < 0 || v > 16) ? 16u : static_cast<u32>(v);
    s_depth = s_depth_pref > 0 ? static_cast<u32>(s_depth_pref) : 50u;
    // Out of range on the high side, or negative, means 200; small numbers end at 50, the lowest
    // choice. 120 gives 100.
    if (env_number("PSX_REWIND_DEPTH", v))
        s_depth = snap_depth((v < 0 || v > 200) ? 200 : v < 4 ? 4 : v);
}

bool env_rewind_given(void)
{
    const char *on = std::getenv("PSX_REWIND");
    return on && on[0];
}

// ---- Storage ----

void free_storage(void)
{
    rbe_snap_ring_destroy(s_ring);
    s_ring = nullptr;
    std::free(s_ticks);
    s_ticks = nullptr;
    std::free(s_thumbs);
    s_thumbs = nullptr;
    std::free(s_thumb_slot);
    s_thumb_slot = nullptr;
    s_capacity = 0;
}

// Leaves the settings, the frame counter and the last capture frame alone; configure sets those
// two itself.
void clear_state(void)
{
    s_count = 0;
    s_sel = 0;
    s_configured = 0;
    s_open = 0;
    s_slide = 0.0f;
    s_anim_dir = 0;
    s_anim_t0 = 0;
    s_load_pending = 0;
    s_capture_due = 0;
    s_panel_dirty = 1;
}

// On failure some of the tables may already exist, and the caller must call free_storage. The test
// flag is used up by the one failure it causes.
bool allocate(u32 depth)
{
    if (s_fail_next_alloc) {
        s_fail_next_alloc = 0;
        return false;
    }
    s_ring = rbe_snap_ring_create(depth);
    s_ticks = static_cast<u32 *>(std::calloc(depth, sizeof(u32)));
    s_thumbs = static_cast<ThumbRecord *>(std::calloc(depth, sizeof(ThumbRecord)));
    s_thumb_slot = static_cast<u32 *>(std::calloc(depth, sizeof(u32)));
    if (!s_ring || !s_ticks || !s_thumbs || !s_thumb_slot)
        return false;
    // The slots start as 0 to depth - 1 and are afterwards only rotated or swapped, so each record
    // always has exactly one index.
    for (u32 i = 0; i < depth; ++i)
        s_thumb_slot[i] = i;
    return true;
}

// ---- Panel state ----

void close_panel(void)
{
    s_open = 0;
    s_anim_dir = -1;
    s_anim_t0 = 0;
}

// Clamps to the entries. With an empty table an index above 0 would pass through, so callers pass
// 0 or refuse first.
void select(int index)
{
    s_sel = index < 0 ? 0 : (s_count && index >= static_cast<int>(s_count)) ? static_cast<int>(s_count) - 1 : index;
    s_panel_dirty = 1;
}

// Needs at least one entry, which both callers check. The frame is kept instead of the index,
// since the index may name another entry by the time the load runs.
void request_load(void)
{
    s_load_pending = 1;
    s_load_tick = s_ticks[s_sel];
    close_panel();
}

// While this is false note_frame does not count frames either, so time spent in the open panel
// does not use up the interval.
bool capture_allowed(void) { return !s_open && !psx_netplay_active() && !s_title_blocked; }

// ---- Capture ----

void render_thumb(u32 *pixels)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled) {
        // A disabled display gives all-zero pixels, alpha included, whereas sampled pixels are
        // made opaque.
        std::memset(pixels, 0, sizeof(u32) * kThumbPixels);
        return;
    }
    // A size that is not positive falls back to 320 by 240. The scaling below rounds down, so the
    // sampled position stays inside width and height.
    const u32 w = info.width > 0 ? static_cast<u32>(info.width) : 320u;
    const u32 h = info.height > 0 ? static_cast<u32>(info.height) : 240u;
    for (u32 y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (u32 x = 0; x < SAVESTATE_THUMB_W; ++x)
            pixels[y * SAVESTATE_THUMB_W + x] =
                gpu_display_pixel_argb(&info, x * w / SAVESTATE_THUMB_W, y * h / SAVESTATE_THUMB_H) | 0xFF000000u;
}

ThumbRecord &thumb(u32 entry) { return s_thumbs[s_thumb_slot[entry]]; }

// The table entry of a capture: the same frame in place, else appended (the oldest dropped when
// the table is full), and the selection follows the new entry.
void remember(u32 frame)
{
    // An entry taken again on the same frame keeps its place and the selection stays; only its
    // picture is drawn anew.
    for (u32 i = 0; i < s_count; ++i)
        if (s_ticks[i] == frame) {
            render_thumb(thumb(i).pixels);
            return;
        }
    if (s_count == s_capacity) {
        // The dropped entry's record becomes the new entry's. With four entries, slots 0 1 2 3
        // become 1 2 3 0, and the new entry at index 3 draws into record 0.
        const u32 oldest = s_thumb_slot[0];
        std::memmove(s_ticks, s_ticks + 1, sizeof(u32) * (s_count - 1));
        std::memmove(s_thumb_slot, s_thumb_slot + 1, sizeof(u32) * (s_count - 1));
        s_thumb_slot[s_count - 1] = oldest;
        --s_count;
    }
    s_ticks[s_count] = frame;
    thumb(s_count).frame = frame;
    render_thumb(thumb(s_count).pixels);
    ++s_count;
    s_sel = static_cast<int>(s_count) - 1;
}

void capture(CPUState *cpu, u32 hint)
{
    const u32 p = savestate_resolve_resume_pc(cpu, hint);
    // Without a resume address, or where the interrupt context cannot be captured, nothing
    // changes: s_capture_due stays set and the next poll tries again.
    if (!p || !psx_irq_resume_context_snapshot_safe_at(p))
        return;
    // The snapshot must hold the resume address as its pc, while the running CPU keeps its own.
    CPUState copy = *cpu;
    copy.pc = p;
    if (!psx_capture_ring_save(s_ring, s_frame, &copy, s_bios, s_entry))
        return;
    // The table is touched only after the ring has taken the snapshot, so a failed save adds no
    // entry that could not be loaded.
    remember(s_frame);
    s_panel_dirty = 1;
    s_capture_due = 0;
    s_last_capture_frame = s_frame;
}

// ---- Load ----

// Keeps the table entries at or before the loaded frame, in order; the dropped entries' thumbnail
// records go after them, free.
void compact_to(u32 frame)
{
    u32 kept = 0;
    for (u32 i = 0; i < s_count; ++i) {
        if (s_ticks[i] > frame)
            continue;
        if (kept != i) {
            std::swap(s_ticks[kept], s_ticks[i]);
            std::swap(s_thumb_slot[kept], s_thumb_slot[i]);
        }
        ++kept;
    }
    s_count = kept;
    if (s_sel >= static_cast<int>(s_count))
        s_sel = s_count ? static_cast<int>(s_count) - 1 : 0;
}

void load(CPUState *cpu, u32 hint)
{
    // An unsuitable boundary leaves the request pending for the next poll. Past this point the
    // request is used up, whether the load succeeds or not.
    if (!psx_irq_resume_context_snapshot_safe_at(savestate_resolve_resume_pc(cpu, hint)))
        return;
    s_load_pending = 0;
    close_panel();
    // Checked before any state is touched, because a successful load can only end in the scheduler
    // jump at the bottom.
    if (!psx_hle_scheduler_enabled()) {
        std::fputs("quillfern: rewind load needs HLE scheduler\n", stderr);
        return;
    }
    const u32 tick = s_load_tick;
    size_t len = 0;
    const u8 *blob = rbe_snap_ring_peek(s_ring, tick, &len);
    if (!blob)
        return;
    u8 *rollback = nullptr;
    size_t rollback_len = 0;
    // The current state is saved first, so that a load refused partway can be undone. If it cannot
    // be saved, the load is not tried.
    if (!boot_state_save_buffer_raw(cpu, s_bios, s_entry, &rollback, &rollback_len))
        return;
    if (!boot_state_load_buffer_checked(blob, len, s_bios, s_entry, cpu, savestate_resume_pc_ok)) {
        char text[HOST_OSD_TEXT_MAX + 1];
        // The reason is copied into the text before the roll back runs, so the message is about
        // the refused load.
        std::snprintf(text, sizeof text, "Rewind failed: %s", boot_state_refusal_reason());
        boot_state_roll_back(rollback, rollback_len, s_bios, s_entry, cpu);
        std::free(rollback);
        host_osd_push(text, 3000);
        return;
    }
    std::free(rollback);
    // History is cut only after the load succeeded; a refusal leaves it whole. Ring and table are
    // cut at the same frame, so each entry still has its snapshot.
    rbe_snap_ring_drop_after(s_ring, tick);
    compact_to(tick);
    // Counting goes on from the loaded frame, which keeps s_ticks ascending and puts the next
    // capture a full interval later.
    s_frame = tick;
    s_last_capture_frame = tick;
    s_panel_dirty = 1;
    // These bring the parts that run beside the restored state back in line with it, and must come
    // before the jump, which does not return.
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    psx_frontend_on_savestate_loaded();
    host_osd_push("Rewind loaded", 1200);
    psx_scheduler_resume_at(cpu->pc);
}

// ---- Panel image ----

constexpr u32 kBackground = 0xE0101218u;
constexpr u32 kGold = 0xFFFFD24Du;
constexpr int kSelW = 120, kSelH = 90, kSelX = 260, kSelY = 20;
constexpr int kThumbW = 96, kThumbH = 72, kThumbY = 28, kThumbStep = 106, kSelShift = 24;

// Clips each pixel to the panel, so callers may pass rectangles that lie partly or wholly outside
// it, as the strip does for far entries.
void fill_rect(int x, int y, int w, int h, u32 color)
{
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px)
            if (px >= 0 && px < PSX_REWIND_PANEL_W && py >= 0 && py < PSX_REWIND_PANEL_H)
                s_panel[py * PSX_REWIND_PANEL_W + px] = color;
}

void text(int x, int y, const char *s, u32 color)
{
    font8_draw_text(s_panel, PSX_REWIND_PANEL_W, PSX_REWIND_PANEL_H, x, y, s, color);
}

// A thumbnail scaled by nearest sampling inside a frame of `border` pixels.
void draw_thumb(const ThumbRecord &t, int x, int y, int w, int h, int border, u32 frame_color)
{
    // The border is a filled rectangle under the picture, which then covers its inside.
    fill_rect(x - border, y - border, w + 2 * border, h + 2 * border, frame_color);
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            const int dx = x + px, dy = y + py;
            if (dx < 0 || dx >= PSX_REWIND_PANEL_W || dy < 0 || dy >= PSX_REWIND_PANEL_H)
                continue;
            const int sx = px * SAVESTATE_THUMB_W / w, sy = py * SAVESTATE_THUMB_H / h;
            s_panel[dy * PSX_REWIND_PANEL_W + dx] = t.pixels[sy * SAVESTATE_THUMB_W + sx];
        }
}

void draw_strip(void)
{
    for (int i = 0; i < static_cast<int>(s_count); ++i) {
        if (i == s_sel)
            continue;
        // The extra shift on the right makes room for the wider selected picture. It spans 257 to
        // 382 with its border; the left neighbour ends at 250 and the right one starts at 389,
        // leaving 6 pixels on each side.
        const int x = kSelX + (i - s_sel) * kThumbStep + (i > s_sel ? kSelShift : 0);
        draw_thumb(thumb(static_cast<u32>(i)), x, kThumbY, kThumbW, kThumbH, 1, 0xFF3A3A3Au);
    }
    if (s_count)
        draw_thumb(thumb(static_cast<u32>(s_sel)), kSelX, kSelY, kSelW, kSelH, 3, kGold);
}

// The control glyphs of the bottom row, centred on y = 163.
void draw_dpad(int x)
{
    fill_rect(x, 163 - 2, 15, 5, 0xFFD7DCE6u);
    fill_rect(x + 5, 163 - 7, 5, 15, 0xFFD7DCE6u);
}

// Two diagonals of 2 by 2 dots over 11 rows, running towards each other from the left and right
// edges.
void draw_cross(int x)
{
    for (int i = 0; i < 11; ++i) {
        const int y = 163 - 5 + i;
        fill_rect(x + i, y, 2, 2, 0xFF5FA8FFu);
        fill_rect(x + 10 - i, y, 2, 2, 0xFF5FA8FFu);
    }
}

void draw_circle(int x)
{
    const int cx = x + 8, cy = 163;
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            const int d2 = dx * dx + dy * dy;
            // Keeps the ring of points more than 5 and at most 8 pixels from the centre: (5, 0)
            // gives 25 and is left out, (6, 0) gives 36 and is drawn.
            if (d2 <= 64 && d2 > 25)
                fill_rect(cx + dx, cy + dy, 1, 1, 0xFFFF6B6Bu);
        }
}

// Runs only when the overlay image is asked for with the dirty flag set, so several changes
// between two presents cost one redraw.
void redraw_panel(void)
{
    fill_rect(0, 0, PSX_REWIND_PANEL_W, PSX_REWIND_PANEL_H, kBackground);
    text(12, 8, "REWIND", kGold);
    char line[64];
    if (s_count) {
        std::snprintf(line, sizeof line, "%d / %u   F%u", s_sel + 1, s_count, s_ticks[s_sel]);
        text(120, 8, line, 0xFFE8E8E8u);
    } else {
        text(120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
    }
    draw_strip();
    draw_dpad(12);
    text(36, 159, "SEEK", 0xFFE2E5EBu);
    draw_cross(116);
    text(140, 159, "LOAD", 0xFFE2E5EBu);
    draw_circle(216);
    text(240, 159, "CLOSE", 0xFFE2E5EBu);
    std::snprintf(line, sizeof line, "%s MENU", rewind_key_label().text);
    text(512, 159, line, 0xFFAAAAAAu);
    s_panel_dirty = 0;
}

} // namespace

// ---- Settings ----

void psx_rewind_set_enabled(int flag)
{
    s_enabled_pref = flag ? 1 : 0;
    if (!env_rewind_given() && s_enabled >= 0)
        s_enabled = s_enabled_pref;
}

// Once the settings are resolved this also replaces a depth from the environment. The existing
// tables keep their size, which s_capacity remembers.
void psx_rewind_set_depth(int depth)
{
    s_depth_pref = static_cast<int>(snap_depth(depth));
    if (s_enabled >= 0)
        s_depth = static_cast<u32>(s_depth_pref);
}

void psx_rewind_set_interval(int frames)
{
    s_interval_pref = static_cast<int>(snap_interval(frames));
    if (s_enabled >= 0)
        s_interval = static_cast<u32>(s_interval_pref);
}

u32 psx_rewind_interval(void) { return s_interval; }
u32 psx_rewind_fmv_interval(void) { return s_fmv_interval; }
u32 psx_rewind_depth(void) { return s_depth; }

// Starts a new, empty history each time. While rewind is off it returns before touching any
// storage.
int psx_rewind_configure(u32 bios_id, u32 entry_pc)
{
    resolve();
    if (s_enabled <= 0)
        return 0;
    free_storage();
    clear_state();
    s_bios = bios_id;
    s_entry = entry_pc;
    if (!allocate(s_depth)) {
        free_storage();
        clear_state();
        std::fputs("quillfern: rewind alloc failed — disabled\n", stderr);
        // 0 rather than -1, so resolve() does not turn rewind on again by itself after the
        // failure.
        s_enabled = 0;
        return 0;
    }
    s_capacity = s_depth;
    s_configured = 1;
    s_frame = 0;
    s_last_capture_frame = -1;
    // The reach in seconds counts 60 frames a second: 15 * 50 / 60 gives 12.5 for the default
    // settings.
    std::fprintf(stderr, "quillfern: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — %s\n", s_interval,
                 s_fmv_interval, s_depth, s_interval * s_depth / 60.0, rewind_key_label().text);
    return 1;
}

void psx_rewind_shutdown(void)
{
    free_storage();
    clear_state();
}

// Empties ring and table but keeps their memory, and an open panel stays open. s_frame runs on,
// and the cleared last capture makes the next counted frame due. Answers the number of snapshots
// dropped.
int psx_rewind_discard_history(void)
{
    if (!s_configured)
        return 0;
    const int dropped = static_cast<int>(rbe_snap_ring_count(s_ring));
    rbe_snap_ring_clear(s_ring);
    s_count = 0;
    s_sel = 0;
    s_load_pending = 0;
    s_last_capture_frame = -1;
    s_panel_dirty = 1;
    return dropped;
}

int psx_rewind_enabled(void)
{
    resolve();
    return s_enabled > 0 && s_configured && s_ring;
}

int psx_rewind_is_open(void) { return s_open; }
int psx_rewind_snap_count(void) { return static_cast<int>(s_count); }
int psx_rewind_title_blocked(void) { return s_title_blocked; }
int psx_rewind_selection(void) { return s_sel; }
u32 psx_rewind_entry_frame(int index) { return index >= 0 && index < static_cast<int>(s_count) ? s_ticks[index] : 0; }

// Blocking drops a due capture and closes the panel but keeps the history. The answer is 1 only
// when this call closed an open panel.
int psx_rewind_set_title_blocked(int flag)
{
    s_title_blocked = flag ? 1 : 0;
    if (!flag)
        return 0;
    s_capture_due = 0;
    const int was_open = s_open;
    if (was_open)
        close_panel();
    return was_open;
}

// ---- Frames and the boundary ----

u32 psx_rewind_note_frame(void)
{
    resolve();
    if (s_enabled <= 0 || !s_configured || !capture_allowed())
        return s_interval;
    ++s_frame;
    u32 interval = s_interval;
    if (gpu_display_is_depth24() || mdec_recently_active(kMovieRecentFrames) || cdrom_xa_stream_active())
        interval = interval < s_fmv_interval ? interval : s_fmv_interval;
    if (s_last_capture_frame < 0 || static_cast<s64>(s_frame) - s_last_capture_frame >= interval)
        s_capture_due = 1;
    return interval;
}

void psx_rewind_poll(CPUState *cpu, u32 pc)
{
    resolve();
    if (!cpu || s_enabled <= 0 || !s_configured || !psx_mod_snapshot_ready())
        return;
    // A pending load goes before a due capture, so no snapshot is added while one is waiting to be
    // restored. A load that succeeds does not come back here.
    if (s_load_pending) {
        load(cpu, pc);
        return;
    }
    // Asked again because the panel, netplay or a block may have started since the frame was
    // marked due.
    if (s_capture_due && capture_allowed())
        capture(cpu, pc);
}

// ---- The hotkey and the panel ----

int psx_rewind_toggle(void)
{
    resolve();
    if (s_enabled <= 0 || !s_configured || !s_ring) {
        host_osd_push("Rewind is off - turn on the Rewind mod", 1800);
        return 0;
    }
    if (psx_netplay_active()) {
        host_osd_push("Rewind off during netplay", 1500);
        return 0;
    }
    // Closing is tested before the block, so an open panel can still be closed by the hotkey.
    if (s_open) {
        close_panel();
        return 1;
    }
    if (s_title_blocked) {
        host_osd_push("Rewind is off in this mode", 1500);
        return 0;
    }
    s_open = 1;
    s_anim_dir = 1;
    s_anim_t0 = 0;
    // All buttons count as already held, so one that was down when the panel opened does nothing
    // until it is released and pressed again.
    s_left_was = s_right_was = s_acc_was = s_can_was = 1;
    s_rep_dir = 0;
    select(s_count ? static_cast<int>(s_count) - 1 : 0);
    host_osd_push(s_count ? "Rewind" : "Rewind (no snaps yet)", 1200);
    return 1;
}

// Stops at either end instead of wrapping. Answers the number of entries, or 0 when there was
// nothing to move in.
int psx_rewind_move(int delta)
{
    if (!s_open || !s_count)
        return 0;
    select(s_sel + delta);
    return static_cast<int>(s_count);
}

int psx_rewind_accept(void)
{
    if (!s_open || !s_count)
        return 0;
    request_load();
    return 1;
}

int psx_rewind_cancel(void)
{
    if (!s_open)
        return 0;
    close_panel();
    return 1;
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms)
{
    if (!s_open)
        return;
    const int left_press = left && !s_left_was, right_press = right && !s_right_was;
    const int acc_press = accept && !s_acc_was, can_press = cancel && !s_can_was;
    // Stored before any of the returns below, so a button held over several calls counts as one
    // press. Cancel goes before accept, and accept before a direction.
    s_left_was = left;
    s_right_was = right;
    s_acc_was = accept;
    s_can_was = cancel;
    if (can_press) {
        close_panel();
        return;
    }
    if (acc_press && s_count) {
        request_load();
        return;
    }
    if (left_press || right_press) {
        // If both directions are pressed in the same call, left wins.
        s_rep_dir = left_press ? -1 : 1;
        psx_rewind_move(s_rep_dir);
        s_rep_next = now_ms + kRepeatFirstMs;
        return;
    }
    if (!left && !right) {
        s_rep_dir = 0;
        return;
    }
    const int held = left ? -1 : 1;
    // Repeats only in the direction of the last press. With left held and right pressed after it,
    // held is -1 but s_rep_dir is 1, so nothing repeats until left is released. The signed
    // difference still works when the millisecond clock wraps.
    if (held == s_rep_dir && static_cast<s32>(now_ms - s_rep_next) >= 0) {
        psx_rewind_move(held);
        s_rep_next = now_ms + kRepeatNextMs;
    }
}

void psx_rewind_present_tick(u32 now_ms)
{
    if (s_anim_dir == 0)
        return;
    // 0 marks a slide that has not started, so a start at time 0 is stored as 1.
    if (s_anim_t0 == 0)
        s_anim_t0 = now_ms ? now_ms : 1;
    // A tick before the start (time 0 starts at 1) counts as the start: the slide never leaves 0..1.
    const s32 elapsed = static_cast<s32>(now_ms - s_anim_t0);
    const double a = (elapsed > 0 ? elapsed : 0) / kSlideMs;
    if (s_anim_dir > 0) {
        // Fast at first, then slowing: after 90 of 180 ms a is 0.5 and the slide 0.75. The curve
        // turns back once a passes 1, so a late tick has to be caught by the test on a.
        s_slide = static_cast<float>(1.0 - (1.0 - a) * (1.0 - a));
        if (a > 1.0 || s_slide >= 0.999f) {
            s_slide = 1.0f;
            s_anim_dir = 0;
        }
    } else {
        // The same easing towards 0: 0.25 is left after 90 ms.
        s_slide = static_cast<float>((1.0 - a) * (1.0 - a));
        if (a > 1.0 || s_slide <= 0.001f) {
            s_slide = 0.0f;
            s_anim_dir = 0;
        }
    }
}

float psx_rewind_slide(void) { return s_slide; }

int psx_rewind_needs_present(float *out_slide)
{
    if (out_slide)
        *out_slide = s_slide;
    // An open panel counts even with the slide still at 0; otherwise the presents that move it
    // might not happen.
    return s_slide > 0.01f || s_open || s_anim_dir != 0;
}

// The pixels belong to this module and the next redraw overwrites them. Below the slide threshold
// the outputs are cleared and no redraw is spent.
int psx_rewind_overlay_image(const u32 **out_pixels, int *out_width, int *out_height)
{
    if (s_slide <= 0.01f) {
        *out_pixels = nullptr;
        *out_width = *out_height = 0;
        return 0;
    }
    if (s_panel_dirty)
        redraw_panel();
    *out_pixels = s_panel;
    *out_width = PSX_REWIND_PANEL_W;
    *out_height = PSX_REWIND_PANEL_H;
    return 1;
}

// ---- Tests ----

void psx_rewind_reset_for_tests(void)
{
    psx_rewind_shutdown();
    s_enabled_pref = s_interval_pref = s_depth_pref = -1;
    // Makes the next resolve() read the environment and the preferences afresh.
    s_enabled = -1;
    s_interval = 15;
    s_fmv_interval = 4;
    s_depth = 50;
    s_title_blocked = 0;
    s_frame = 0;
    s_last_capture_frame = -1;
    s_fail_next_alloc = 0;
    s_rep_dir = 0;
}

// The next allocation, reached through psx_rewind_configure, fails once, which turns rewind off as
// a real shortage of memory would.
void psx_rewind_fail_next_alloc_for_tests(void) { s_fail_next_alloc = 1; }
