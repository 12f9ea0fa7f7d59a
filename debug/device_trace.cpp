// The device event trace: every raised interrupt with its guest cycle and frame. Emulation thread
// only; the ring is static and zero-filled, so its pages are committed only once written.
#include <algorithm>

#include "core/frame_count.h"
#include "debug/parity_trace.h"
#include "debug/ring_pages.h"

static_assert(sizeof(DeviceTraceRecord) == 32, "the device record layout is what readers of the dumps expect");

namespace {

int s_armed = 0;
u64 s_seq = 0;
DeviceTraceRecord s_ring[DEVICE_TRACE_RING_ENTRIES];

} // namespace

void device_trace_arm(int on) { s_armed = on ? 1 : 0; }
int device_trace_is_armed(void) { return s_armed; }
u64 device_trace_total(void) { return s_seq; }

void device_trace_reset(void)
{
    ring_pages_clear(s_ring, sizeof s_ring);
    s_seq = 0;
}

void device_trace_note(u32 source, u32 value)
{
    if (!s_armed) return;
    s_ring[s_seq & (DEVICE_TRACE_RING_ENTRIES - 1)] = {s_seq, parity_host_cycle(), parity_host_frame(), source, value, 0};
    ++s_seq;
}

int device_trace_get(DeviceTraceRecord *out, int max)
{
    if (!out || max <= 0) return 0;
    const u64 n = std::min<u64>({static_cast<u64>(max), s_seq, DEVICE_TRACE_RING_ENTRIES});
    for (u64 i = 0; i < n; ++i) out[i] = s_ring[(s_seq - n + i) & (DEVICE_TRACE_RING_ENTRIES - 1)];
    return static_cast<int>(n);
}

const char *device_source_str(u32 source)
{
    static const char *const kLines[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1",
                                         "timer2", "sio0", "sio1", "spu", "pio"};
    return source < sizeof kLines / sizeof kLines[0] ? kLines[source] : "?";
}
