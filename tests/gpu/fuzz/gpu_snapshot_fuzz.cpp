// The GPU save-state section reader under libFuzzer: any bytes handed to it are either refused
// or loaded into a state that the GP0 port, GPUREAD and GPUSTAT then run through without fault.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool powered_on = false;
    if (!powered_on) {
        gr_set_backend(GR_SOFTWARE);
        gpu_init();
        powered_on = true;
    }
    std::vector<u8> section(data, data + size);
    if (gpu_snapshot_read(section.data(), (u32)section.size()) == 1) {
        // Run what a loaded state might hold open: arguments, transfer data, polyline vertices.
        for (u32 i = 0; i < 64; i++) gpu_write_gp0(0x00010001u * i);
        for (int i = 0; i < 8; i++) gpu_read_gpuread();
        gpu_read_gpustat();
        gpu_write_gp1(0x01000000u);
    }
    return 0;
}
