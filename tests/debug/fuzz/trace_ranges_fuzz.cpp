// The trace switches' range lists: any text is parsed without a crash or a read past its end, and
// whatever is stored is a set of physical ranges with lo below hi.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    return 0;
}
