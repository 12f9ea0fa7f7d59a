/*
 * Keeps the latest presented frames in a fixed array indexed by a running total modulo its size,
 * so that a full ring overwrites its oldest record. A commit clears the slot, stores the caller's
 * figures and adds the widescreen debug figures; readers ask by sequence number. Nothing is
 * locked.
 */
#include "host/present_ring.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "geometry/ws_diagnostics.h"
#include "host/host_frame.h"

// Stops the build when a changed field alters the record's size.
static_assert(sizeof(PsxPresentRecord) == 28);

namespace {

constexpr u64 kBackdropRecentFrames = 7;

PsxPresentRecord s_pres_ring[PSX_PRESENT_RING_SIZE];
u64 s_pres_ring_total = 0;

u16 clamp_u16(u64 v) { return static_cast<u16>(std::min<u64>(v, 0xFFFF)); }

void fill_widescreen_figures(PsxPresentRecord *r)
{
    GpuWsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    r->native_wide_extra = ws.nw_extra > 0 ? clamp_u16(static_cast<u64>(ws.nw_extra)) : 0;
    r->ws_game_mode = static_cast<u8>(ws.game_mode != 0);
    r->ws_native_43 = static_cast<u8>(ws.present_native_43 != 0);
    // Stamps keep the low 32 bits of the frame counter: their age is the wrapping difference.
    r->frames_since_ws_tag = static_cast<s32>(static_cast<u32>(ws.cur_frame) - ws.last_tag_frame);
    r->gte_vertices_prev = clamp_u16(ws.gte_verts);
    r->ovh_prev = clamp_u16(ws.ovh_prims);
    // The difference holds across the 32-bit rollover: frame 2 with stamp 4,294,967,294 gives an
    // age of 4, which is recent.
    const u32 backdrop_age = static_cast<u32>(ws.cur_frame) - ws.backdrop.eval_frame;
    r->backdrop_recent = ws.backdrop.rects != 0 && backdrop_age < kBackdropRecentFrames ? 1 : 0;
}

} // namespace

extern "C" {

PsxPresentRecord *present_ring_commit(u8 kind, u16 display_width, u16 picture_height, u16 presented_width)
{
    PsxPresentRecord *r = &s_pres_ring[s_pres_ring_total % PSX_PRESENT_RING_SIZE];
    *r = PsxPresentRecord{};
    r->frame = static_cast<u32>(s_frame_count);
    r->display_width = display_width;
    r->picture_height = picture_height;
    r->presented_width = presented_width;
    r->kind = kind;
    fill_widescreen_figures(r);
    ++s_pres_ring_total;
    // Points into the ring itself, so amendments land in the kept record; the slot is reused 4,096
    // commits later.
    return r;
}

u64 present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(u64 seq, PsxPresentRecord *out)
{
    // With 5,000 records written, 904 to 4,999 can be read.
    if (!out || seq >= s_pres_ring_total || s_pres_ring_total - seq > PSX_PRESENT_RING_SIZE) return 0;
    *out = s_pres_ring[seq % PSX_PRESENT_RING_SIZE];
    return 1;
}

void present_ring_reset(void)
{
    s_pres_ring_total = 0;
    std::fill(std::begin(s_pres_ring), std::end(s_pres_ring), PsxPresentRecord{});
}

} // extern "C"
