// The recording side of the CD-ROM port harness: the link sends every psx_irq_raise here first.
#include "cdrom_harness.h"

#include "cdrom_read_harness.h"
#include "core/interrupts.h"

namespace cdrom_test {

std::vector<IrqRaise> &raises()
{
    static std::vector<IrqRaise> recorded;
    return recorded;
}

std::vector<u8> &dma_ram()
{
    static std::vector<u8> ram;
    return ram;
}

} // namespace cdrom_test

extern "C" {
void __real_psx_irq_raise(int line, int detail);

void __wrap_psx_irq_raise(int line, int detail)
{
    cdrom_test::raises().push_back({line, detail, psx_cycle_count});
    __real_psx_irq_raise(line, detail);
}
}
