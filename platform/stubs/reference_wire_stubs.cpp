// Stand-ins for the reference GPU service's state wires until that service is built: its raster
// records are those of a cold start (line phase 3212 cycles, 263 lines, display 16..256, in
// blank), and its service state is zero. Readers accept what the writers give.
#include <cstring>

#include "core/psx_le.h"
#include "states/boot_state_sections.h"

namespace {

void cold_raster(u8 *r)
{
    std::memset(r, 0, PSX_RASTER_RECORD_BYTES);
    psx_le32_put(r + 20, 3212); // remaining
    psx_le32_put(r + 36, 263);  // lines
    psx_le32_put(r + 48, 16);   // start
    psx_le32_put(r + 52, 256);  // end
    psx_le32_put(r + 56, 1);    // blank
}

} // namespace

void source_gpu_raster_wire_write(u8 *out)
{
    cold_raster(out);
    cold_raster(out + PSX_RASTER_RECORD_BYTES);
}
int source_gpu_raster_wire_read(const u8 *payload, u32 length)
{
    return payload && length == PSX_SOURCE_GPU_RASTER_WIRE_BYTES;
}
void source_gpu_service_wire_write(u8 *out) { std::memset(out, 0, PSX_SOURCE_GPU_SERVICE_WIRE_BYTES); }
int source_gpu_service_wire_read(const u8 *payload, u32 length)
{
    return payload && length == PSX_SOURCE_GPU_SERVICE_WIRE_BYTES;
}
void source_gpu_runtime_rederive_returns(void) {}
