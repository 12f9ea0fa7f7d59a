// The settings and bookkeeping of the projection extensions; the arithmetic that uses them runs in
// the perspective transform (gte_commands.cpp). Everything here belongs to the emulation thread
// except the post-processing capture, which the presenter reads from its own thread through a
// sequence counter.
#include "geometry/gte_projection.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "core/core_hooks.h"
#include "geometry/gte_extensions.h"
#include "geometry/widescreen.h"

namespace Quillfern::GTE {
namespace {

// Keeps the ratios, thresholds and counters in one state record, which the setters fill and the
// per-vertex queries read. For a projected vertex, gte_horizontal_scale picks the squeeze, the
// dome widening or neither from the screen depth and the stored return address, so that address
// has to be set before the call. Unless the call is sandboxed it also feeds the statistics and the
// probe. The capture is a separate record: one writer publishes a tuple between two increments of
// a counter, and a reader discards what it read if the counter moved or the capture was toggled.
constexpr int kMaxDomeSites = 32;
constexpr int kProbeSlots = 48;
// Drops the top three address bits, so one location seen through KUSEG, KSEG0 or KSEG1 compares
// equal: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr u32 kGuestAddressMask = 0x1FFFFFFFu;
// Larger than any 16-bit SZ value, so the first sample replaces it.
constexpr u32 kNoMinimum = 0x7FFFFFFFu;

struct DepthStats {
    u32 min_sz = kNoMinimum;
    u32 max_sz = 0;
    u32 count = 0;
    u32 far_count = 0;
};

struct ProbeSlot {
    // A count of 0 marks a free slot. The address is the return address as received, segment bits
    // included.
    u32 address, count, largest_sz;
};

struct ProjectionState {
    s64 fov_num = 1, fov_den = 1;
    s64 xnum = 1, xden = 1;
    bool suppress = false;
    // Signed 64-bit, so comparing it with an unsigned depth stays a signed comparison; a negative
    // threshold makes every vertex far.
    s64 far_threshold = 900;
    DepthStats stats;
    bool dome_expand = false;
    s64 dome_num = 1, dome_den = 1;
    // Masked addresses of the call instructions themselves, not of the places they return to.
    u32 dome_sites[kMaxDomeSites] = {};
    int dome_site_count = 0;
    u32 caller_ra = 0;
    bool probe_on = false;
    u32 probe_threshold = 4000;
    ProbeSlot probe[kProbeSlots] = {};
    ProjectionView view{};
    bool netplay_warned = false;
};

ProjectionState g_state;

// The capture record. Its fields are atomics (relaxed) so that the presenter's reads are defined;
// the sequence counter and the full fences give it a consistent tuple.
struct PostfxCapture {
    std::atomic<u32> state{0};  // bit 0: capture on; the other bits count changes of the flag
    std::atomic<u32> sequence{0};
    // The value of state under which the tuple was written. The reader compares it with the
    // current one, so a tuple from before a toggle is not taken for a fresh one.
    std::atomic<u32> published_state{0};
    std::atomic<s32> h{0}, ofx{0}, ofy{0};
    // The last tuple published (emulation thread only).
    u32 last_state = 0;
    s32 last_h = 0, last_ofx = 0, last_ofy = 0;
};

PostfxCapture g_capture;

void full_fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

bool is_identity(const s32 rotation[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (rotation[r][c] != (r == c ? 0x1000 : 0)) return false;
    return true;
}

// A MIPS call returns past its delay slot, 8 bytes after the call instruction. A return address of
// 0x80012348 therefore matches a configured site of 0x80012340.
bool is_dome_site(u32 caller_ra) {
    const u32 site = (caller_ra - 8) & kGuestAddressMask;
    for (int i = 0; i < g_state.dome_site_count; ++i)
        if (g_state.dome_sites[i] == site) return true;
    return false;
}

void take_depth(u32 sz3) {
    DepthStats &stats = g_state.stats;
    if (sz3 < stats.min_sz) stats.min_sz = sz3;
    if (sz3 > stats.max_sz) stats.max_sz = sz3;
    ++stats.count;
}

void probe_vertex(u32 sz3) {
    if (!g_state.probe_on || sz3 < g_state.probe_threshold) return;
    ProbeSlot *free_slot = nullptr;
    for (ProbeSlot &slot : g_state.probe) {
        // Slots fill from the front and are not freed one by one, so an address that has a slot is
        // found before the first free one.
        if (slot.count != 0 && slot.address == g_state.caller_ra) {
            free_slot = &slot;
            break;
        }
        if (slot.count == 0 && !free_slot) free_slot = &slot;
    }
    // With all slots taken by other addresses, a new caller is dropped rather than evicting one.
    if (!free_slot) return;
    ++free_slot->count;
    free_slot->address = g_state.caller_ra;
    if (sz3 > free_slot->largest_sz) free_slot->largest_sz = sz3;
}

bool dome_ratio_active() { return g_state.dome_expand && g_state.dome_num != g_state.dome_den; }

}  // namespace

// Compares the two terms, so 2 / 2 counts as off just like 1 / 1.
bool gte_fov_scale_active() { return g_state.fov_num != g_state.fov_den; }

u32 gte_scaled_h(u32 h) {
    if (!gte_fov_scale_active() || h == 0) return h;
    if (hook_psx_netplay_active()) {
        if (!g_state.netplay_warned) {
            g_state.netplay_warned = true;
            std::fputs("quillfern: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    // The product is formed in 64 bits and truncated: H 341 at 3 / 4 gives 1023 / 4 = 255. The
    // clamp keeps a nonzero H nonzero and within its 16-bit register.
    const s64 scaled = static_cast<s64>(h) * g_state.fov_num / g_state.fov_den;
    return static_cast<u32>(scaled < 1 ? 1 : scaled > 0xFFFF ? 0xFFFF : scaled);
}

const ProjectionView &gte_projection_view() { return g_state.view; }

// When this is true, gte_horizontal_scale would return x0 with ratios of 1 / 1 and record nothing.
// The probe counts as busy because it has to see vertices even when no ratio applies.
bool gte_horizontal_scale_idle() {
    return g_state.xnum == g_state.xden && !dome_ratio_active() && !g_state.probe_on;
}

bool gte_postfx_capture_on() { return (g_capture.state.load(std::memory_order_relaxed) & 1u) != 0; }

bool gte_present_native_43() {
    return (g_state.xnum != g_state.xden || dome_ratio_active()) && gpu_ws_present_native_43() != 0;
}

// Works out the scaled x0, the ratio applied to it and the ratio to record. With a 3 / 4 squeeze,
// x0 = 1000 becomes 750; a far vertex under a 48 / 36 dome ratio goes from 900 to 1200. With
// native_43 set x0 stays as it is, but the probe still runs.
HorizontalScale gte_horizontal_scale(s64 x0, u32 sz3, bool native_43, bool sandboxed) {
    HorizontalScale out{x0, 1, 1, 1, 1};
    const bool far = sz3 >= g_state.far_threshold;
    const bool squeeze = g_state.xnum != g_state.xden;
    const bool dome_ratio = dome_ratio_active();

    // Stays true when the squeeze block is skipped, which is how a dome site escapes the squeeze
    // and still reaches the widening below.
    bool dome_step = true;
    if (squeeze && !native_43 && !is_dome_site(g_state.caller_ra)) {
        dome_step = false;
        bool exempt = false;
        if (g_state.suppress) {
            if (!sandboxed) take_depth(sz3);
            if (far) {
                if (!sandboxed) ++g_state.stats.far_count;
                exempt = true;
                // An exempt far vertex was not squeezed, so it may still be widened. A squeezed
                // one keeps dome_step false, which stops the two ratios from compounding.
                dome_step = g_state.dome_expand;
            }
        }
        if (!exempt) {
            out.x0 = x0 * g_state.xnum / g_state.xden;
            out.num = out.record_num = g_state.xnum;
            out.den = out.record_den = g_state.xden;
        }
    }
    if (dome_step && dome_ratio && !native_43) {
        if (!sandboxed) take_depth(sz3);
        if (far) {
            if (!sandboxed) ++g_state.stats.far_count;
            out.x0 = x0 * g_state.dome_num / g_state.dome_den;
            out.num = g_state.dome_num;
            out.den = g_state.dome_den;
        }
    }
    const bool squeezed = out.record_num != 1 || out.record_den != 1;
    if (!squeezed && dome_ratio && !native_43 && far) {
        out.record_num = g_state.dome_num;
        out.record_den = g_state.dome_den;
    }
    // A sandboxed call leaves no trace in the statistics or the probe, so replaying a projection
    // does not count its vertices again.
    if (!sandboxed) probe_vertex(sz3);
    return out;
}

void gte_postfx_projection_capture(u32 h, s32 ofx, s32 ofy) {
    PostfxCapture &c = g_capture;
    const u32 state = c.state.load(std::memory_order_relaxed);
    if (!(state & 1u)) return;
    const s32 hs = static_cast<s32>(h);
    // Skips the write when nothing changed. The state is part of the comparison, so the first
    // projection after switching on again is published even with identical numbers.
    if (state == c.last_state && hs == c.last_h && ofx == c.last_ofx && ofy == c.last_ofy) return;
    c.sequence.fetch_add(1);  // odd: a write is under way
    full_fence();
    c.h.store(hs, std::memory_order_relaxed);
    full_fence();
    c.ofx.store(ofx, std::memory_order_relaxed);
    full_fence();
    c.ofy.store(ofy, std::memory_order_relaxed);
    full_fence();
    c.published_state.store(state, std::memory_order_relaxed);
    full_fence();
    c.sequence.fetch_add(1);  // even again
    c.last_state = state;
    c.last_h = hs;
    c.last_ofx = ofx;
    c.last_ofy = ofy;
}

}  // namespace Quillfern::GTE

using namespace Quillfern::GTE;

extern "C" {

void gte_set_fov_scale(int num, int den) {
    const bool usable = num > 0 && den > 0;
    g_state.fov_num = usable ? num : 1;
    g_state.fov_den = usable ? den : 1;
}

void gte_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        g_state.xnum = g_state.xden = 1;
        return;
    }
    // For 16:9 this is 36 / 48, reduced by 12 to 3 / 4; for 4:3 it is 12 / 12, so 1 / 1 and no
    // squeeze. Widening before multiplying keeps large arguments from overflowing.
    const s64 xnum = 4 * static_cast<s64>(den), xden = 3 * static_cast<s64>(num);
    const s64 divisor = std::gcd(xnum, xden);
    g_state.xnum = xnum / divisor;
    g_state.xden = xden / divisor;
}

int gte_ws_set_suppress(int on) {
    g_state.suppress = on != 0;
    return g_state.suppress ? 1 : 0;
}

void gte_ws_set_far_threshold(int threshold) { g_state.far_threshold = threshold; }

int gte_ws_get_far_threshold(void) { return static_cast<int>(g_state.far_threshold); }

void gte_ws_get_sz_stats(u32 *min_sz, u32 *max_sz, u32 *count, u32 *far_count) {
    const DepthStats &stats = g_state.stats;
    if (min_sz) *min_sz = stats.count == 0 ? 0 : stats.min_sz;
    if (max_sz) *max_sz = stats.max_sz;
    if (count) *count = stats.count;
    if (far_count) *far_count = stats.far_count;
    // The reset happens even when all four pointers are null.
    g_state.stats = DepthStats{};
}

void gte_ws_set_dome_expand(int on, int num, int den) {
    g_state.dome_expand = on != 0;
    const s64 wide = 3 * static_cast<s64>(num), narrow = 4 * static_cast<s64>(den);
    // A positive narrow below wide also implies a positive num, so bad arguments fall back to 1 /
    // 1. 16:9 gives 48 / 36, left unreduced; 4:3 gives 12 against 12 and does not widen.
    const bool widens = narrow > 0 && narrow < wide;
    g_state.dome_num = widens ? wide : 1;
    g_state.dome_den = widens ? narrow : 1;
}

void gte_ws_configure_dome_sites(const u32 *pcs, int count) {
    // A null list or a negative count clears the sites; entries past the 32nd are ignored.
    const int kept = !pcs ? 0 : count < 0 ? 0 : count > kMaxDomeSites ? kMaxDomeSites : count;
    for (int i = 0; i < kept; ++i) g_state.dome_sites[i] = pcs[i] & kGuestAddressMask;
    g_state.dome_site_count = kept;
}

void gte_dome_probe(int on, int threshold) {
    g_state.probe_on = on != 0;
    if (threshold > 0) g_state.probe_threshold = static_cast<u32>(threshold);
    // Only switching on clears the slots, so the results can still be dumped after switching off.
    if (g_state.probe_on) std::memset(g_state.probe, 0, sizeof(g_state.probe));
}

int gte_dome_probe_dump(int *addresses, int *counts, int *largest_sz, int n) {
    int written = 0;
    for (const ProbeSlot &slot : g_state.probe) {
        if (written >= n) break;
        if (slot.count == 0) continue;
        if (addresses) addresses[written] = static_cast<int>(slot.address);
        if (counts) counts[written] = static_cast<int>(slot.count);
        if (largest_sz) largest_sz[written] = static_cast<int>(slot.largest_sz);
        ++written;
    }
    return written;
}

void gte_set_caller_return_address(u32 address) { g_state.caller_ra = address; }

u32 gte_get_caller_return_address(void) { return g_state.caller_ra; }

void gte_render_pose_set(const GteRenderPose *pose) {
    if (!pose) return;
    ProjectionView &view = g_state.view;
    view.pose = *pose;
    // An enabled pose with an identity rotation leaves rotate false, though the stored pose keeps
    // its enabled flag.
    view.rotate = pose->enabled != 0 && !is_identity(pose->rotation);
    std::memcpy(view.offset, pose->view_offset, sizeof(view.offset));
}

void gte_render_pose_get(GteRenderPose *pose) {
    if (pose) *pose = g_state.view.pose;
}

void gte_render_view_set(int x, int y, int z) {
    ProjectionView &view = g_state.view;
    const s32 offset[3] = {x, y, z};
    std::memcpy(view.offset, offset, sizeof(view.offset));
    // The offset lives in two places; writing both keeps gte_render_pose_get in step with
    // gte_render_view_get.
    std::memcpy(view.pose.view_offset, offset, sizeof(view.pose.view_offset));
}

void gte_render_view_get(int *x, int *y, int *z) {
    const s32 *offset = g_state.view.offset;
    if (x) *x = offset[0];
    if (y) *y = offset[1];
    if (z) *z = offset[2];
}

void gte_postfx_projection_enable(int on) {
    PostfxCapture &c = g_capture;
    const u32 old = c.state.load(std::memory_order_relaxed);
    if (((old & 1u) != 0) == (on != 0)) return;
    // Adds one to the change count in the upper bits and sets bit 0 anew: 0 becomes 3 when
    // switched on, 4 when switched off, then 7.
    c.state.store(((old + 2u) & ~1u) | (on ? 1u : 0u), std::memory_order_relaxed);
    full_fence();
}

int gte_postfx_projection_read(int *h, int *ofx, int *ofy) {
    if (!h || !ofx || !ofy) return 0;
    const PostfxCapture &c = g_capture;
    const u32 state = c.state.load(std::memory_order_relaxed);
    if (!(state & 1u)) return 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const u32 before = c.sequence.load();
        // An odd count means a write is under way. The attempt is used up rather than waited out,
        // so the reader never blocks.
        if (before & 1u) continue;
        full_fence();
        const u32 published = c.published_state.load(std::memory_order_relaxed);
        const s32 read_h = c.h.load(std::memory_order_relaxed);
        const s32 read_ofx = c.ofx.load(std::memory_order_relaxed);
        const s32 read_ofy = c.ofy.load(std::memory_order_relaxed);
        full_fence();
        // The tuple stands only if no write began meanwhile, it was published under the state seen
        // at the start, and that state still holds.
        if (c.sequence.load() != before || published != state ||
            c.state.load(std::memory_order_relaxed) != state)
            continue;
        *h = read_h;
        *ofx = read_ofx;
        *ofy = read_ofy;
        return 1;
    }
    return 0;
}

void gte_projection_reset(void) {
    // Atomics cannot be assigned as a whole, so the capture fields are reset one by one below.
    g_state = ProjectionState{};
    PostfxCapture &c = g_capture;
    c.state.store(0);
    c.sequence.store(0);
    c.published_state.store(0);
    c.h.store(0);
    c.ofx.store(0);
    c.ofy.store(0);
    c.last_state = 0;
    c.last_h = c.last_ofx = c.last_ofy = 0;
}

}  // extern "C"
