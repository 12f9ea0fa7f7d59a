// libFuzzer target: the cross probe's watch list parsed from arbitrary text (the debug command's
// "targets" and PSX_XPROBE_WATCH), then the report written into a small buffer.
#include <string>

#include "exec/dispatch_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    dirty_ram_xprobe_watch_set(text.c_str());
    u32 address = 0;
    for (int i = 0; dirty_ram_xprobe_watch_get(i, &address); ++i)
        if (i >= PSX_XPROBE_WATCH_MAX)
            __builtin_trap();
    char report[512];
    (void)dirty_ram_xprobe_json(report, sizeof report);
    return 0;
}
