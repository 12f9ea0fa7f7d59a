// Memory-card file reader: any file at a card's path either loads with the image being its first
// 131,072 bytes, or leaves the slot absent with the file untouched. Without an extension codec only
// a file of exactly 131,072 bytes is a card; with a codec that keeps what it was shown, a longer one
// loads too, and a written sector is then published with the file's tail kept behind the image,
// or refused with the file untouched when the tail is longer than an extension may be. The
// launcher's summary agrees with the loader.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/memcard.h"
#include "tests/support/fuzz_scratch.h"

namespace {

std::string card_path() { return (fuzz_support::scratch_folder("memcard_fuzz") / "card.mcd").string(); }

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

// The codec that keeps a card's extension: what it was shown at load is what it saves.
std::vector<std::uint8_t> g_kept;

int keep_extension(int, const u8 *, const u8 *extension, u32 length)
{
    g_kept.assign(extension, extension + length);
    return 0;
}

int save_kept(int, const u8 *, u8 *out, u32 capacity)
{
    if (g_kept.size() > capacity)
        return -1;
    if (!g_kept.empty())
        std::memcpy(out, g_kept.data(), g_kept.size());
    return (int)g_kept.size();
}

// One binding of the card, with or without the codec.
void load_and_publish(const std::string &path, const std::uint8_t *data, std::size_t size, bool codec)
{
    write_file(path, data, size);
    memcard_reset();
    g_kept.clear();
    if (codec)
        memcard_set_extension_codec(keep_extension, save_kept);
    const MemcardSlotSpec specs[MEMCARD_SLOTS] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, specs);

    const bool loads = codec ? size >= MEMCARD_IMAGE_BYTES : size == MEMCARD_IMAGE_BYTES;
    check(memcard_is_present(0) == (int)loads);
    MemcardSummary summary;
    check(memcard_summary_path(path.c_str(), &summary) == 0);
    check(summary.exists == 1 && summary.size == (std::int64_t)size && summary.total_blocks == 15);
    check(summary.formatted == (int)(size >= MEMCARD_IMAGE_BYTES && data[0] == 0x4D && data[1] == 0x43));
    if (!loads) {
        check(memcard_flush_at_exit() == 0);
        const std::vector<std::uint8_t> after = read_file(path);
        check(after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0));
        return;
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = card_path();
    load_and_publish(path, data, size, false);
    load_and_publish(path, data, size, true);
    memcard_reset();
    return 0;
}
