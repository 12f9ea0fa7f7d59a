// Memory-card file reader: any file at a card's path either loads (131,072 bytes or more) with the
// image being its first 131,072 bytes, or leaves the slot absent; a written sector is then
// published with the file's tail kept behind the image, or refused with the file untouched when
// the tail is longer than an extension may be. The launcher's summary agrees with the loader.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/memcard.h"

namespace {

char g_dir[] = "/tmp/memcard_fuzz.XXXXXX";

std::string card_path() { return std::string(g_dir) + "/card.mcd"; }

void remove_scratch()
{
    ::unlink(card_path().c_str());
    ::rmdir(g_dir);
}

const char *scratch_dir()
{
    static const bool made = [] {
        if (!mkdtemp(g_dir))
            std::abort();
        std::atexit(remove_scratch);
        return true;
    }();
    (void)made;
    return g_dir;
}

void write_file(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();
}

std::vector<std::uint8_t> read_file(const std::string &path)
{
    std::vector<std::uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        std::abort();
    std::uint8_t buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    std::fclose(f);
    return out;
}

void check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    scratch_dir();
    const std::string path = card_path();
    write_file(path, data, size);
    memcard_reset();
    const MemcardSlotSpec specs[MEMCARD_SLOTS] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, specs);

    const bool loads = size >= MEMCARD_IMAGE_BYTES;
    check(memcard_is_present(0) == (int)loads);
    MemcardSummary summary;
    check(memcard_summary_path(path.c_str(), &summary) == 0);
    check(summary.exists == 1 && summary.size == (std::int64_t)size && summary.total_blocks == 15);
    check(summary.formatted == (int)(loads && data[0] == 0x4D && data[1] == 0x43));
    if (!loads) {
        check(read_file(path).size() == size);
        return 0;
    }

    std::vector<std::uint8_t> image(MEMCARD_IMAGE_BYTES);
    check(memcard_export_raw(0, image.data()) == 0);
    check(std::memcmp(image.data(), data, MEMCARD_IMAGE_BYTES) == 0);

    const u32 sector = (u32)(data[2] | data[3] << 8) % MEMCARD_SECTORS;
    const std::vector<std::uint8_t> written(MEMCARD_SECTOR_BYTES, (std::uint8_t)~data[4]);
    check(memcard_write_sector(0, sector, written.data()) == 0);
    memcard_flush(0);
    const std::vector<std::uint8_t> after = read_file(path);
    if (size - MEMCARD_IMAGE_BYTES > MEMCARD_EXTENSION_MAX) {
        check(memcard_last_flush_result(0) == MEMCARD_FLUSH_REFUSED);
        check(after.size() == size && std::memcmp(after.data(), data, size) == 0);
    } else {
        check(memcard_last_flush_result(0) == MEMCARD_FLUSH_OK);
        std::memcpy(image.data() + sector * MEMCARD_SECTOR_BYTES, written.data(), MEMCARD_SECTOR_BYTES);
        check(after.size() == size);
        check(std::memcmp(after.data(), image.data(), MEMCARD_IMAGE_BYTES) == 0);
        check(std::memcmp(after.data() + MEMCARD_IMAGE_BYTES, data + MEMCARD_IMAGE_BYTES, size - MEMCARD_IMAGE_BYTES) == 0);
    }
    memcard_reset();
    return 0;
}
