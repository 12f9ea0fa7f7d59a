// The thumbnail file of a save slot: any bytes decode to a picture or to nothing, and a picture
// encodes back to exactly the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "states/savestate_thumb_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static std::vector<u32> pixels(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
    static std::vector<u8> bytes(SAVESTATE_THUMB_FILE_BYTES);
    // Inputs of 12 to 15 bytes stand for a full-size file that begins with them and repeats them,
    // so that the fuzzer reaches the pixels without writing 48 KiB.
    std::vector<u8> file(data, data + size);
    if (size >= 12 && size < 16) {
        file.resize(SAVESTATE_THUMB_FILE_BYTES);
        for (std::size_t i = size; i < file.size(); ++i) file[i] = data[i % size];
    }
    if (!savestate_thumb_decode(file.data(), file.size(), pixels.data())) return 0;
    savestate_thumb_encode(pixels.data(), bytes.data());
    if (file.size() != bytes.size() || std::memcmp(file.data(), bytes.data(), bytes.size()) != 0) std::abort();
    return 0;
}
