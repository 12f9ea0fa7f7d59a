// The reference raster's tail of the GPU save-state section ("ISR1", 92 bytes while the raster
// profile is on, else empty).
#include "core/interrupts.h"
#include "core/interrupts_reference.h"
#include "core/psx_le.h"

namespace {
// Puts a 12-byte header of tag, version and undelivered count before the raster image, and on
// reading checks header and image before applying either.
constexpr u32 kRasterTag = 0x31525349; // "ISR1"
constexpr u32 kImageOffset = 12;

// The reader compares versions, so a state saved with the GPUSTAT model on is refused with it off,
// and the reverse.
u32 tail_version() { return interrupts_gpustat_model_active() ? 3 : 1; }
} // namespace

extern "C" {

u32 interrupts_source_snapshot_bytes(void) { return interrupts_raster_comparison_active() ? PSX_RASTER_TAIL_BYTES : 0; }

void interrupts_source_snapshot_write(u8 *dst)
{
    if (!interrupts_raster_comparison_active())
        return;
    psx_le32_put(dst, kRasterTag);
    psx_le32_put(dst + 4, tail_version());
    psx_le32_put(dst + 8, interrupts_raster_undelivered());
    interrupts_raster_wire_write(dst + kImageOffset);
}

int interrupts_source_snapshot_read(const u8 *src, u32 size, int apply)
{
    if (size != interrupts_source_snapshot_bytes())
        return 0;
    // Reached just when the raster is off, so a null src is acceptable here.
    if (size == 0)
        return 1;
    if (src == nullptr || psx_le32_get(src) != kRasterTag || psx_le32_get(src + 4) != tail_version())
        return 0;
    const u32 undelivered = psx_le32_get(src + 8);
    // The raster stops the run at a second undelivered rise, so 0 and 1 are the possible counts.
    if (undelivered >= 2 || !interrupts_raster_image_valid(src + kImageOffset))
        return 0;
    if (apply)
        interrupts_raster_take_image(src + kImageOffset, undelivered);
    return 1;
}

} // extern "C"
