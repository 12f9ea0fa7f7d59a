/*
 * Turns a thumbnail of one fixed size into its file bytes and back, word by word in little-endian
 * order, so the same picture gives the same bytes on any host.
 */
#include "states/savestate_thumb_file.h"

#include "core/psx_le.h"

namespace {

constexpr u32 kPixels = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
constexpr u32 kHeaderBytes = 12;

} // namespace

void savestate_thumb_encode(const u32 *pixels, u8 *out)
{
    psx_le32_put(out, SAVESTATE_THUMB_MAGIC);
    psx_le32_put(out + 4, SAVESTATE_THUMB_W);
    psx_le32_put(out + 8, SAVESTATE_THUMB_H);
    for (u32 i = 0; i < kPixels; ++i)
        psx_le32_put(out + kHeaderBytes + 4 * i, pixels[i]);
}

int savestate_thumb_decode(const u8 *bytes, size_t length, u32 *pixels)
{
    // The exact length is settled before any header word is read, so a short file is refused
    // without touching its bytes.
    if (!bytes || !pixels || length != SAVESTATE_THUMB_FILE_BYTES)
        return 0;
    if (psx_le32_get(bytes) != SAVESTATE_THUMB_MAGIC || psx_le32_get(bytes + 4) != SAVESTATE_THUMB_W ||
        psx_le32_get(bytes + 8) != SAVESTATE_THUMB_H)
        return 0;
    for (u32 i = 0; i < kPixels; ++i)
        pixels[i] = psx_le32_get(bytes + kHeaderBytes + 4 * i);
    return 1;
}
