// Resident pack cache files lie in a folder other programs can write to: any bytes are loaded and
// verified without a crash, a hang or a read outside the file. The key and file count are taken from
// the input itself so that inputs get past the header checks (seeds in fuzz/seeds/resident).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/mod_resident.h"
#include "tests/support/fuzz_scratch.h"

namespace {

const std::string &scratch_file()
{
    static const std::string path = (fuzz_support::scratch_folder("resident_fuzz") / "pack.cache").string();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = scratch_file();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written)
        return 0;
    QuillfernV4::ResidentKey key{};
    u32 file_count = 1;
    if (size >= 56) {
        std::memcpy(key.data(), data + 24, key.size());
        file_count = data[12] | data[13] << 8 | data[14] << 16 | static_cast<u32>(data[15]) << 24;
    }
    const auto pack = QuillfernV4::resident_load_cache_file(path, key, file_count);
    if (pack) {
        for (const PSXResidentPack::FileRec &f : pack->files) {
            const PSXResidentPack::Blob &blob = pack->blobs[f.blob];
            if (blob.offset + blob.length > pack->payload.size())
                std::abort();
        }
    }
    return 0;
}
