// DuckStation-style replacement names: any text is a valid name or rejected without touching the
// key; a valid name formats to a canonical name that parses back to the same key.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "texpacks/duckstation_texture_names.h"
#include "texpacks/duckstation_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string name(reinterpret_cast<const char *>(data), size);
    DuckTextureKey key;
    std::memset(&key, 0x5A, sizeof key);
    DuckTextureKey before = key;
    if (!duck_texture_parse_name(name.c_str(), &key)) {
        if (std::memcmp(&key, &before, sizeof key) != 0) std::abort();
        return 0;
    }
    char canonical[256];
    if (!duck_texture_format_name(&key, canonical, sizeof canonical)) std::abort();
    if (duck_pack::stem(key) != canonical) std::abort();
    DuckTextureKey again;
    if (!duck_texture_parse_name(canonical, &again) || std::memcmp(&again, &key, sizeof key) != 0) std::abort();
    return 0;
}
