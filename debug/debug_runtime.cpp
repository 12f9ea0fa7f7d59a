// The debug server's per-frame and per-dispatch records. Everything runs on the emulation thread
// (commands read it inside debug_server_poll there too), so nothing here locks.
#include "debug/debug_runtime.h"

#include <cstdlib>
#include <cstring>

#include "core/debug_words.h"
#include "core/frame_count.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/capture_mark.h"
#include "debug/debug_input_route.h"
#include "debug/debug_recorders.h"
#include "debug/debug_server.h"
#include "debug/debug_startup.h"
#include "debug/frame_trace.h"
#include "debug/guest_cycle_profile.h"
#include "gl/gpu_gl_renderer.h"
#include "input/sio.h"

// Once per frame, debug_server_record_frame copies CPU, interrupt, display, pad and memory state
// into the frame history, then feeds the display ring and the fingerprint ring, with s_frame_count
// as the common frame number. Separately, debug_server_dirty_break_maybe_pause takes dispatch
// targets, runs the cycle watch and tests a one-shot address break. Commands read the results
// through the getters or the exported globals. Frames are recorded only once a CPU has been
// registered with debug_server_set_cpu and the frame history exists.
static_assert(sizeof(PsxFrameRecord) == 920, "the frame record keeps its 920-byte layout");
// Records are copied byte for byte between the two types in both directions, so a size mismatch
// would overrun a slot or leave part of it stale.
static_assert(sizeof(PsxFrameRecord) == sizeof(PsxFrameHistoryRecord), "a frame record fills one history slot");

namespace {
constexpr u64 kFingerprintSeed = 0x14650FB0739D0383ull;
}

// Words 0, 1, 4 and 6 start at the seed and the rest at zero. fingerprint_reset must rebuild
// exactly this state, or frames after a reset would not compare with those of a fresh process.
PsxFrameFingerprint s_fp = {{kFingerprintSeed, kFingerprintSeed, 0, 0, kFingerprintSeed, 0, kFingerprintSeed, 0}, 0};
PsxFingerprintEntry s_fp_ring[PSX_FP_RING_ENTRIES];
u32 s_fp_head = 0;
u64 s_fp_total = 0;
int s_fp_reset_on_load = 0;
PsxDirtyBreak g_dirty_break;

namespace {

constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
constexpr int kTimelineDisplay = 8;
constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;
constexpr size_t kVramWords = PSX_DISPLAY_RING_VRAM_BYTES / sizeof(u16);
constexpr int kRegSp = 29;
constexpr int kRegRa = 31;
constexpr int kRegA0 = 4;
constexpr u32 kCop0Sr = 12;
constexpr u32 kCop0Cause = 13;
constexpr u32 kCop0Epc = 14;

struct SnapshotSlot {
    int active;
    u32 address;
};

struct DisplayRing {
    int switch_read;
    int enabled;
    // PSX_DISPLAY_RING_SLOTS VRAM copies, allocated when a client first asks for display history:
    // until then no frame is copied (a whole VRAM each, read back from the GPU side).
    u16 *pixels;
    PsxDisplaySlot slots[PSX_DISPLAY_RING_SLOTS];
};

CPUState *s_cpu = nullptr;
SnapshotSlot s_snapshots[PSX_SNAPSHOT_SLOTS];
DisplayRing s_display;

void fingerprint_reset(void)
{
    std::memset(&s_fp, 0, sizeof s_fp);
    s_fp.words[0] = s_fp.words[1] = s_fp.words[4] = s_fp.words[6] = kFingerprintSeed;
}

void fill_frame_record(PsxFrameRecord *r, u64 frame)
{
    // Clearing first leaves the reserved fields, dispatch_count and the bytes of unused snapshot
    // slots at zero instead of stack contents.
    std::memset(r, 0, sizeof *r);
    r->frame = static_cast<u32>(frame);
    r->verify = -1;
    std::memcpy(r->gpr, s_cpu->gpr, sizeof r->gpr);
    r->hi = s_cpu->hi;
    r->lo = s_cpu->lo;
    r->sr = s_cpu->cop0[kCop0Sr];
    r->cause = s_cpu->cop0[kCop0Cause];
    r->epc = s_cpu->cop0[kCop0Epc];
    r->i_stat = i_stat;
    r->i_mask = i_mask;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    r->display_x = static_cast<u16>(info.display_x);
    r->display_y = static_cast<u16>(info.display_y);
    r->display_w = static_cast<u16>(info.width);
    r->display_h = static_cast<u16>(info.height);
    r->display_off = static_cast<u8>(info.disabled ? 1 : 0);
    r->pad = sio_get_pad_buttons();
    r->sio_stat = sio_peek_stat();
    r->sio_ctrl = sio_peek_ctrl();
    // No dispatch counter feeds the record: the running total stands at the frame number.
    r->total_dispatches = frame;
    std::strcpy(r->last_function, "(no tracking)");
    for (int slot = 0; slot < PSX_SNAPSHOT_SLOTS; ++slot) {
        const SnapshotSlot &s = s_snapshots[slot];
        r->snapshot_address[slot] = s.address;
        // The address is stored even for an inactive slot, but its bytes stay zero. Address 0
        // counts as unset even when the slot is active.
        if (!s.active || s.address == 0) continue;
        psx_read_bytes(s.address, r->snapshot[slot], PSX_SNAPSHOT_BYTES);
    }
}

// Reads the environment once and keeps the answer until debug_runtime_reset clears switch_read.
// Only a value starting with '0' switches the ring off; an unset variable leaves it on.
bool display_ring_enabled(void)
{
    if (!s_display.switch_read) {
        const char *text = std::getenv("PSX_DISPLAY_RING");
        s_display.enabled = !(text && text[0] == '0');
        s_display.switch_read = 1;
    }
    return s_display.enabled != 0;
}

void display_ring_allocate(void)
{
    s_display.pixels = static_cast<u16 *>(std::malloc(static_cast<size_t>(PSX_DISPLAY_RING_SLOTS) * PSX_DISPLAY_RING_VRAM_BYTES));
    // After a failed allocation pixels stays null, so the next debug_display_ring_start tries
    // again.
    if (!s_display.pixels) return;
    for (u32 i = 0; i < PSX_DISPLAY_RING_SLOTS; ++i) s_display.slots[i].vram = s_display.pixels + static_cast<size_t>(i) * kVramWords;
}

void display_ring_free(void)
{
    std::free(s_display.pixels);
    s_display.pixels = nullptr;
    // The slots point into the freed block, so they are cleared with it.
    for (PsxDisplaySlot &slot : s_display.slots) slot = PsxDisplaySlot{};
}

void record_display(u64 frame)
{
    if (!display_ring_enabled() || debug_capture_frozen()) return;
    // The mask stands in for a modulo only because the slot count is a power of two: frame 130
    // goes to slot 130 & 63 = 2.
    const u32 index = static_cast<u32>(frame & (PSX_DISPLAY_RING_SLOTS - 1));
    PsxDisplaySlot &slot = s_display.slots[index];
    slot.frame = frame;
    // Cleared before the early returns below, so a frame with the display off cannot pass off the
    // picture of 64 frames earlier as its own.
    slot.valid = 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return;
    // Noted even while the ring has no pixels. Y goes in the high half and X in the low: x 0, y
    // 240 gives 0x00F00000.
    gpu_timeline_note(kTimelineDisplay, 0, (static_cast<u32>(info.display_y) << 16) | static_cast<u32>(info.display_x));
    if (!s_display.pixels) return;
    slot.info = info;
    u16 *copy = s_display.pixels + static_cast<size_t>(index) * kVramWords;
    // The GL side holds what was drawn; in 24-bit mode (an MDEC picture uploaded straight into
    // VRAM) or without that side the CPU copy is the picture.
    if (info.depth24 || !gl_renderer_fbo_peek_deferred(0, 0, kVramWidth, kVramHeight, copy))
        std::memcpy(copy, gpu_get_vram(), PSX_DISPLAY_RING_VRAM_BYTES);
    slot.valid = 1;
}

void record_fingerprint(u64 frame)
{
    PsxFingerprintEntry &e = s_fp_ring[s_fp_head];
    // Frame 0 is stored as 1, which tells it apart from an entry that is still zero.
    e.frame_plus_one = static_cast<u32>(frame + 1);
    std::memcpy(e.words, s_fp.words, sizeof e.words);
    e.count = s_fp.count;
    e.cycle = psx_get_cycle_count();
    ++s_fp_total;
    s_fp_head = (s_fp_head + 1) % PSX_FP_RING_ENTRIES;
}

// Measures the cycles from a dispatch of the anchor to the next dispatch of the end address:
// entered at cycle 1000 and left at 1250, it records 250. Passing the anchor again inside the
// region does not restart the measurement. Reaching the limit disarms the watch.
void cycle_watch_region(PsxCycWatch &w, u32 physical, u64 cycle)
{
    if (!w.in_region) {
        if (physical != w.anchor_phys) return;
        w.in_region = 1;
        w.region_start = cycle;
        return;
    }
    if (physical != w.end_phys) return;
    w.ring[w.hits] = {w.hits, physical, cycle - w.region_start};
    ++w.hits;
    w.in_region = 0;
    if (w.hits >= w.limit) w.armed = 0;
}

void cycle_watch_point(PsxCycWatch &w, u32 physical, u64 cycle)
{
    if (physical != w.anchor_phys) return;
    // The bound keeps the write inside the limit; the hit is counted either way.
    if (w.hits < w.limit) w.ring[w.hits] = {w.hits, physical, cycle};
    ++w.hits;
    if (w.hits >= w.limit) w.armed = 0;
}

void cycle_watch(u32 target)
{
    PsxCycWatch &w = g_cyc_watch;
    const u64 cycle = psx_get_cycle_count();
    // Dropping the segment bits lets the cached and uncached mirrors match alike: 0x80012340 and
    // 0xA0012340 both become 0x00012340. The watch addresses must be stored in this form.
    const u32 physical = target & kPhysicalMask;
    // One dispatch can be reported twice (the fallback and the path it falls to).
    if (physical == w.last_pc && cycle == w.last_cycle) return;
    w.last_pc = physical;
    w.last_cycle = cycle;
    // An end address of 0 selects point mode, which records the absolute cycle of each anchor hit
    // instead of a duration.
    if (w.end_phys != 0)
        cycle_watch_region(w, physical, cycle);
    else
        cycle_watch_point(w, physical, cycle);
}

} // namespace

// Keeps the pointer, not a copy, so the CPU state must outlive its registration.
void debug_server_set_cpu(CPUState *cpu)
{
    s_cpu = cpu;
    debug_cpu_ptr = cpu;
}

u32 debug_guest_sp(void) { return s_cpu ? s_cpu->gpr[kRegSp] : 0; }

void debug_server_record_frame(void)
{
    const u64 frame = s_frame_count;
    if (debug_server_fmv_quiet()) {
        // The count still advances while recording is quiet, so the skipped frames leave older
        // records in their slots; debug_frame_record_get rejects those by their frame number.
        g_debug_rings.history_count = frame + 1;
        return;
    }
    if (!g_debug_rings.frame_history || !s_cpu) return;
    PsxFrameRecord record;
    fill_frame_record(&record, frame);
    std::memcpy(&g_debug_rings.frame_history[frame % PSX_FRAME_HISTORY_ENTRIES], &record, sizeof record);
    record_display(frame);
    g_debug_rings.history_count = frame + 1;
    record_fingerprint(frame);
}

int debug_frame_record_get(u64 frame, PsxFrameRecord *out)
{
    if (!g_debug_rings.frame_history || frame >= g_debug_rings.history_count) return 0;
    std::memcpy(out, &g_debug_rings.frame_history[frame % PSX_FRAME_HISTORY_ENTRIES], sizeof *out);
    // Frames 5 and 36,005 share slot 5, so the stored number decides whether the record asked for
    // is still there. The output has been overwritten even when the answer is 0.
    return out->frame == static_cast<u32>(frame) ? 1 : 0;
}

void debug_snapshot_slot_set(int slot, int active, u32 address)
{
    if (slot < 0 || slot >= PSX_SNAPSHOT_SLOTS) return;
    s_snapshots[slot] = {active ? 1 : 0, address};
}

void debug_snapshot_slot_get(int slot, int *active, u32 *address)
{
    const bool known = slot >= 0 && slot < PSX_SNAPSHOT_SLOTS;
    *active = known ? s_snapshots[slot].active : 0;
    *address = known ? s_snapshots[slot].address : 0;
}

void debug_display_slot_get(u32 index, PsxDisplaySlot *out) { *out = s_display.slots[index & (PSX_DISPLAY_RING_SLOTS - 1)]; }

// An answer of 0 covers a ring allocated just now, one switched off and a failed allocation alike.
int debug_display_ring_start(void)
{
    if (s_display.pixels) return 1;
    if (display_ring_enabled()) display_ring_allocate();
    return 0;
}

// A new arm forgets the last capture; the hit count keeps counting across arms.
void debug_dirty_break_arm(u32 lo, u32 hi)
{
    const u64 hits = g_dirty_break.hits;
    g_dirty_break = PsxDirtyBreak{};
    g_dirty_break.hits = hits;
    g_dirty_break.lo = lo;
    g_dirty_break.hi = hi;
    g_dirty_break.active = 1;
}

u32 debug_server_dirty_break_maybe_pause(u32 target, CPUState *cpu)
{
    // Runs ahead of the break's early return, so the watch works whether or not a break is armed.
    if (g_cyc_watch.armed) cycle_watch(target);
    if (!g_dirty_break.active) return 0;
    PsxDirtyBreak &b = g_dirty_break;
    // Compares the full address without masking, so a mirror of the same code does not match. The
    // target equal to hi is already outside.
    if (target < b.lo || target >= b.hi) return 0;
    ++b.hits;
    // Disarming on the first hit keeps later dispatches from overwriting the captured registers
    // before they are read.
    b.active = 0;
    b.target = target;
    b.ra = cpu ? cpu->gpr[kRegRa] : 0;
    b.a0 = cpu ? cpu->gpr[kRegA0] : 0;
    b.a1 = cpu ? cpu->gpr[kRegA0 + 1] : 0;
    b.a2 = cpu ? cpu->gpr[kRegA0 + 2] : 0;
    b.a3 = cpu ? cpu->gpr[kRegA0 + 3] : 0;
    b.sp = cpu ? cpu->gpr[kRegSp] : 0;
    b.frame = s_frame_count;
    return 1;
}

int debug_server_note_savestate_loaded(void)
{
    // The input route hears of every load, even when no fingerprint reset is armed.
    debug_input_route_note_savestate_loaded();
    if (!s_fp_reset_on_load) return 0;
    s_fp_reset_on_load = 0;
    fingerprint_reset();
    // The ring's old entries stay in memory; only head and total start over, so readers must go by
    // s_fp_total.
    s_fp_head = 0;
    s_fp_total = 0;
    return 1;
}

int debug_server_check_watchpoints(void) { return 0; }
int debug_server_is_connected(void) { return 0; }
void debug_server_wait_if_paused(void) {}

// Leaves g_debug_rings and g_cyc_watch untouched, as neither is owned here.
void debug_runtime_reset(void)
{
    s_cpu = nullptr;
    debug_cpu_ptr = nullptr;
    std::memset(s_snapshots, 0, sizeof s_snapshots);
    s_display.switch_read = 0;
    display_ring_free();
    fingerprint_reset();
    std::memset(s_fp_ring, 0, sizeof s_fp_ring);
    s_fp_head = 0;
    s_fp_total = 0;
    s_fp_reset_on_load = 0;
    g_dirty_break = PsxDirtyBreak{};
}
