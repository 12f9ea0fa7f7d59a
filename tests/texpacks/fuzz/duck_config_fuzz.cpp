// config.yaml texts: any text is read without a crash or a hang, options stay within their
// storage rules and the notes text stays capped.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "texpacks/duckstation_texture_pack_record.h"

// The fuzzer reads config texts into packs of its own and never destroys one through the pack's
// entry points, so no dump is ever flushed.
extern "C" int duck_texture_pack_flush_dumps(DuckTexturePack *, char *, size_t) { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    DuckTexturePack pack;
    pack.root = "/nonexistent-duck-pack";
    pack.replacement_dir = "/nonexistent-duck-pack/replacements";
    duck_pack::apply_config_text(pack, std::string_view(reinterpret_cast<const char *>(data), size));
    if (pack.hash_cache_entries > 4096 || pack.hash_cache_bytes > (64u << 20) || pack.worker.budget > (64u << 20))
        std::abort();
    // One note past the cap: its text holds at most a whole line.
    if (pack.notes.size() > duck_pack::kMaxNotesText + 2 + 4096 + 64) std::abort();
    if (!pack.entries.empty()) std::abort(); // no alias target exists
    return 0;
}
