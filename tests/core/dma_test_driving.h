// The DMA channel registers by channel number, and the steps tests drive a channel with.
#pragma once

#include "core/dma.h"
#include "core/psx_cycles.h"

namespace dma_test {

inline u32 madr(int n) { return 0x1F801080 + 0x10 * n; }
inline u32 bcr(int n) { return madr(n) + 4; }
inline u32 chcr(int n) { return madr(n) + 8; }

inline void start(int n, u32 address, u32 block, u32 control)
{
    dma_write(madr(n), address);
    dma_write(bcr(n), block);
    dma_write(chcr(n), control);
}

inline bool busy(int n) { return (dma_read(chcr(n)) & (1u << 24)) != 0; }

// Lets the guest clock run and the devices catch up with it.
inline void pass(u32 cycles)
{
    psx_advance_cycles(cycles);
    psx_devices_mmio_sync();
}

} // namespace dma_test
