// The GPU timeline. No lock: notes come from the emulation thread and the OpenGL presenting
// thread, and readers reject any index that total has moved past.
#include "debug/frame_trace.h"

#include "core/frame_count.h"
#include "core/psx_cycles.h"

namespace {

GpuTimelineEvent s_ring[PSX_GPU_TIMELINE_ENTRIES];
u64 s_total = 0;
int s_frozen = 0;

} // namespace

void gpu_timeline_note(int kind, u32 value, u32 extra)
{
    if (s_frozen) return;
    const u64 index = s_total;
    GpuTimelineEvent &e = s_ring[index & (PSX_GPU_TIMELINE_ENTRIES - 1)];
    // The committed count: the presenting thread may note too, and must not read the running
    // code's local counter.
    e.cycle = psx_cycle_count;
    e.frame = static_cast<u32>(s_frame_count);
    e.value = value;
    e.extra = extra;
    e.kind = static_cast<u8>(kind);
    __atomic_store_n(&s_total, index + 1, __ATOMIC_RELEASE);
}

int gpu_timeline_set_frozen(int frozen)
{
    s_frozen = frozen != 0;
    return s_frozen;
}

u64 gpu_timeline_total(void) { return __atomic_load_n(&s_total, __ATOMIC_ACQUIRE); }

int gpu_timeline_get(u64 index, GpuTimelineEvent *out)
{
    const u64 total = gpu_timeline_total();
    if (!out || index >= total || total - index > PSX_GPU_TIMELINE_ENTRIES) return 0;
    *out = s_ring[index & (PSX_GPU_TIMELINE_ENTRIES - 1)];
    return gpu_timeline_total() - index <= PSX_GPU_TIMELINE_ENTRIES;
}

const char *gpu_timeline_kind_name(u8 kind)
{
    static const char *const kNames[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                         "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}
