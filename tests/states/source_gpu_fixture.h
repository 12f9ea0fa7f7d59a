// Set-up shared by the reference-timing GPU service tests. The service starts cold once per
// process and then stays on, so every test installs the cold state again through the service's
// own wire readers, with the guest clock and the dispatch sink under the test's control. The
// wire images are read and written at the offsets of their published layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_le.h"
#include "states/boot_state_sections.h"
#include "states/source_cpu_boundary.h"
#include "states/source_gpu_runtime.h"

namespace sgt {

inline void set_cycle(u64 cycle)
{
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cycle_count = cycle;
}

// A raster record image (80 bytes).
struct Raster {
    u8 b[PSX_RASTER_RECORD_BYTES] = {};
    u64 cycle() const { return psx_le64_get(b); }
    void set_cycle(u64 c)
    {
        psx_le64_put(b, c);
        psx_le32_put(b + 16, (u32)((c * 103896) & 0xFFFF));
    }
    u64 vblank_cycle() const { return psx_le64_get(b + 8); }
    u32 get(u32 offset) const { return psx_le32_get(b + offset); }
    void set(u32 offset, u32 v) { psx_le32_put(b + offset, v); }
    u32 fraction() const { return get(16); }
    u32 remaining() const { return get(20); }
    u32 line_phase() const { return get(24); }
    u32 scanline() const { return get(32); }
    u32 lines() const { return get(36); }
    u32 field() const { return get(40); }
    u32 blank() const { return get(56); }
    u32 vblank_count() const { return get(60); }
    u32 y_offset() const { return get(68); }
    u32 readout_y() const { return get(72); }
};

enum RasterField : u32 {
    kFraction = 16, kRemaining = 20, kLinePhase = 24, kLineParity = 28, kScanline = 32, kLines = 36,
    kField = 40, kMode = 44, kStart = 48, kEnd = 52, kBlank = 56, kVblankCount = 60, kYStart = 64,
    kYOffset = 68, kReadoutY = 72, kReadoutField = 76
};

enum ServiceField : u32 {
    kServiceCycle = 0, kGpuDue = 8, kDmaDue = 16, kFrameRequest = 24, kLine0Seen = 32, kRequestPending = 36,
    kFrameReturns = 40, kBudget = 44, kQueued = 48, kPhase = 52, kLastCommand = 56, kCommandClock = 60,
    kClipX0 = 68, kClipY0 = 72, kClipX1 = 76, kClipY1 = 80, kOffsetX = 84, kOffsetY = 88, kTexpage = 92,
    kTextureWindow = 96, kMaskBits = 100, kDisplayMode = 104, kDmaDirection = 108, kInterlaceAllowed = 112,
    kSkipParity = 116, kPolygonCount = 120, kQuadCount = 124, kPolylineActive = 128, kPolylineCommand = 132,
    kPolylineColour = 136, kPolylineVertex = 140, kVertices = 144, kTransferWords = 192, kDispatchKind = 196,
    kDispatchWords = 200, kDispatchData = 204, kError = 252, kQueue = 256
};

// A service wire image (384 bytes).
struct Service {
    u8 b[PSX_SOURCE_GPU_SERVICE_WIRE_BYTES] = {};
    u32 get(u32 offset) const { return psx_le32_get(b + offset); }
    s32 sget(u32 offset) const { return (s32)get(offset); }
    u64 get64(u32 offset) const { return psx_le64_get(b + offset); }
    void set(u32 offset, u32 v) { psx_le32_put(b + offset, v); }
    void set64(u32 offset, u64 v) { psx_le64_put(b + offset, v); }
    void queue(std::initializer_list<u32> words)
    {
        u32 n = 0;
        for (u32 w : words) set(kQueue + 4 * n++, w);
        set(kQueued, n);
    }
};

inline Raster live_raster(int draw = 0)
{
    u8 wire[PSX_SOURCE_GPU_RASTER_WIRE_BYTES];
    source_gpu_raster_wire_write(wire);
    Raster r;
    std::memcpy(r.b, wire + (draw ? PSX_RASTER_RECORD_BYTES : 0), PSX_RASTER_RECORD_BYTES);
    return r;
}

inline Service live_service()
{
    Service s;
    source_gpu_service_wire_write(s.b);
    return s;
}

inline bool install(const Raster &service_raster, const Raster &draw_raster)
{
    u8 wire[PSX_SOURCE_GPU_RASTER_WIRE_BYTES];
    std::memcpy(wire, service_raster.b, PSX_RASTER_RECORD_BYTES);
    std::memcpy(wire + PSX_RASTER_RECORD_BYTES, draw_raster.b, PSX_RASTER_RECORD_BYTES);
    return source_gpu_raster_wire_read(wire, sizeof wire) == 1;
}

inline bool install(const Service &s) { return source_gpu_service_wire_read(s.b, sizeof s.b) == 1; }

// What the fake sink was handed, and the order of sink calls and DMA-model services.
struct SinkCall {
    u32 kind;
    std::vector<u32> words;
};

struct Log {
    std::vector<SinkCall> calls;
    std::vector<std::string> events; // "sink <kind>" and "dma <cycle> gpu_due <due>"
    s32 extra_cost = 0;
};

extern Log g_log;
extern Raster g_cold_raster;
extern Service g_cold_service;

s32 fake_sink(const SourceGpuDispatch *record);

// The service on and in its cold state at cycle 0, with the fake sink and an empty log.
void reset_service();

inline void gp0(std::initializer_list<u32> words)
{
    for (u32 w : words) source_gpu_runtime_gp0(w);
}

inline void advance_to(u64 cycle)
{
    set_cycle(cycle);
    source_gpu_runtime_advance();
}

class SourceGpuService : public ::testing::Test {
protected:
    void SetUp() override { reset_service(); }
    void TearDown() override
    {
        i_mask = 0;
        set_cycle(0);
    }
};

} // namespace sgt
