// The "HDT1" tracking block: any bytes are accepted or refused whole, never a crash. A block that
// loads is written back byte for byte, and the loaded tracking survives writes over it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "texpacks/hd_texture_pack.h"
#include "texpacks/hd_texture_pack_record.h"

namespace {

struct PackDeleter {
    void operator()(HdTexturePack *pack) const { hd_texture_pack_destroy(pack); }
};

void check_index(const HdTexturePack &pack)
{
    for (const hd_pack::Upload &upload : pack.uploads)
        if (pack.serial_map.count(upload.serial) != 1 || upload.fragments.empty()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::unique_ptr<HdTexturePack, PackDeleter> pack(new HdTexturePack());
    const int valid = hd_texture_pack_tracking_state_check(data, size);
    if (hd_texture_pack_tracking_state_load(pack.get(), data, size) != valid) std::abort();
    if (!valid) {
        if (pack->next_serial != 1 || !pack->uploads.empty()) std::abort();
        return 0;
    }
    check_index(*pack);
    std::uint8_t *state = nullptr;
    std::size_t length = 0;
    if (!hd_texture_pack_tracking_state_save(pack.get(), &state, &length)) std::abort();
    const bool same = length == size && std::memcmp(state, data, size) == 0;
    std::free(state);
    if (!same) std::abort();

    char text[256];
    hd_texture_pack_debug_uploads_at(pack.get(), 10, 10, text, sizeof text);
    const std::uint16_t words[4] = {1, 2, 3, 4};
    hd_texture_pack_invalidate(pack.get(), 1000, 500, 100, 30);
    hd_texture_pack_track_upload(pack.get(), 8, 8, 2, 2, words, 4, nullptr);
    check_index(*pack);
    return 0;
}
