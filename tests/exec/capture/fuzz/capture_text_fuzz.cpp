// The capture text as the history's inline record takes it: any bytes give an answer. What comes
// out is the input without the whitespace outside strings, so minifying it again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exec/capture_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string once;
    const bool whole = overlay_capture_minify(text, once);
    if (once.size() > text.size()) std::abort();
    if (whole) {
        std::string twice;
        if (!overlay_capture_minify(once, twice) || twice != once) std::abort();
    }
    return 0;
}
