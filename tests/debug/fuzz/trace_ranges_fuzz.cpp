// The trace switches' range lists, boot write-ring ranges and function-trace filter: any text is
// parsed without a crash or a read past its end, and whatever is stored is a set of physical
// ranges with lo below hi.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/trace_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    PsxTraceRange ranges[8];
    const int n = psx_debug_parse_trace_ranges(text.c_str(), ranges, 8);
    if (n < -2 || n > 8) std::abort();
    for (int i = 0; i < n; ++i)
        if (ranges[i].lo >= ranges[i].hi || ranges[i].hi > 0x1FFFFFFFu) std::abort();

    PsxTraceRange boot[PSX_BOOT_RANGES_MAX];
    char error[96];
    const int b = debug_parse_wtrace_boot_ranges(text.c_str(), boot, error, sizeof error);
    if (b < -1 || b == 0 || b > PSX_BOOT_RANGES_MAX) std::abort();
    if (b < 0 && std::strlen(error) > 95) std::abort();
    for (int i = 0; i < b; ++i)
        if (boot[i].lo >= boot[i].hi || boot[i].hi > 0x1FFFFFFFu) std::abort();

    u32 lo = 0, hi = 0;
    if (debug_parse_fn_filter(text.c_str(), &lo, &hi) && lo >= hi) std::abort();
    return 0;
}
