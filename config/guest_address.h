// Guest addresses as the configuration files and executables give them: a segment in the top
// three bits (KUSEG 0x00000000, KSEG0 0x80000000, KSEG1 0xA0000000) over a physical address.
#pragma once

#include "core/psx_types.h"

namespace QuillfernV4 {

constexpr u32 kPhysicalMask = 0x1FFFFFFFu;
constexpr u32 kSegmentMask = 0xE0000000u;

// The KUSEG, KSEG0 and KSEG1 forms of one location give the same physical address.
constexpr u32 physical_address(u32 address)
{
    return address & kPhysicalMask;
}

constexpr u32 address_segment(u32 address)
{
    return address & kSegmentMask;
}

// Physical address below 8 MiB, the main-RAM window; the segment bits are not looked at.
constexpr bool in_main_ram_window(u32 address)
{
    return (address & 0x1F800000u) == 0;
}

// A multiple of 4 in the main-RAM window, in any segment.
constexpr bool aligned_main_ram(u32 address)
{
    return in_main_ram_window(address) && address % 4 == 0;
}

} // namespace QuillfernV4
