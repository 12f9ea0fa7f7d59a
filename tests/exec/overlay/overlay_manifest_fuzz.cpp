// libFuzzer target: the overlay manifest reader on arbitrary text, and the cache-name parser on
// the same bytes taken as a file name.
#include <cstdlib>
#include <string>

#include "exec/overlay_cache_names.h"
#include "exec/overlay_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int count = 0;
    u64 pair = 0;
    int has_pair = 0, provenance = 0;
    u32 segment = 0;
    ManFunc *funcs = parse_manifest_text(reinterpret_cast<const char *>(data), size, &count, &pair, &has_pair,
                                         &provenance, &segment);
    for (int i = 0; i < count; ++i)
        (void)man_structurally_valid(&funcs[i]);
    std::free(funcs);
    const std::string name(reinterpret_cast<const char *>(data), size < 64 ? size : 64);
    (void)psx_overlay_cache_name_parse(name.c_str(), nullptr, nullptr);
    return 0;
}
