// Per-return hashes of every 4 KiB page of main RAM, and whole-RAM dumps at chosen frames, for
// finding where a reference run's memory first parts from the reference emulator's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "states/input_route_file.h"
#include "states/source_capture.h"
#include "states/source_capture_internal.h"

namespace source_capture {
namespace {

// Appends one row of 512 page hashes per call to a tab-separated table and, for listed frames,
// also writes all 2 MiB of RAM to a separate file. The settings are read from the environment at
// the first call and kept in s_ram, so later changes to them have no effect. The table is opened
// only once a frame number and a RAM pointer have passed their checks. Failures go to fatal(), and
// the code after those calls counts on it not returning.
constexpr u32 kPageBytes = 4096;
constexpr u32 kRamBytes = 2 * 1024 * 1024;
constexpr u32 kPages = kRamBytes / kPageBytes;
constexpr u32 kSnapshotsMax = 64;

struct RamCapture {
    bool initialised, enabled;
    u32 limit;
    u32 snapshot_frames[kSnapshotsMax];
    u32 snapshot_count;
    FILE *pages;
};
RamCapture s_ram;

bool already_listed(u32 frame)
{
    for (u32 i = 0; i < s_ram.snapshot_count; ++i)
        if (s_ram.snapshot_frames[i] == frame)
            return true;
    return false;
}

// Frame numbers separated by single commas; an empty value names none.
void read_snapshot_frames()
{
    const char *text = std::getenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
    if (!text || !text[0])
        return;
    for (const char *entry = text;;) {
        const char *comma = std::strchr(entry, ',');
        const char *end = comma ? comma : entry + std::strlen(entry);
        u32 frame = 0;
        // The full-table test comes first, so a 65th entry is refused before the store below could
        // run past the array. s_ram.limit must already be set, as it bounds each entry. A repeat
        // such as "5,5" is refused.
        if (s_ram.snapshot_count == kSnapshotsMax || !parse_frame(entry, end, s_ram.limit, &frame) ||
            already_listed(frame))
            fatal("PSX_SOURCE_RAM_SNAPSHOT_FRAMES is not a list of distinct frames within the limit (at most 64)");
        s_ram.snapshot_frames[s_ram.snapshot_count++] = frame;
        if (!comma)
            return;
        entry = comma + 1;
    }
}

void open_pages_file()
{
    s_ram.pages = create("ram-pages.tsv");
    std::fprintf(s_ram.pages, "# psx-ram-pages-v1 page_bytes=%u ram_bytes=%u hash=fnv1a64\nframe\tcycle", kPageBytes,
                 kRamBytes);
    // Column headings are the pages' byte offsets in hex: 000000, 001000 and so on up to 1FF000.
    for (u32 page = 0; page < kPages; ++page)
        std::fprintf(s_ram.pages, "\t%06X", page * kPageBytes);
    std::fputc('\n', s_ram.pages);
    if (std::fflush(s_ram.pages) != 0)
        fatal("cannot write ram-pages.tsv");
}

void write_pages_row(const u8 *ram, u32 frame, u64 cycle)
{
    std::fprintf(s_ram.pages, "%u\t%llu", frame, (unsigned long long)cycle);
    for (u32 page = 0; page < kPages; ++page)
        std::fprintf(s_ram.pages, "\t%016llX", (unsigned long long)input_route_page_hash(ram + page * kPageBytes));
    std::fputc('\n', s_ram.pages);
    // ferror catches a failed print earlier in the row, which a later successful flush could hide.
    if (std::ferror(s_ram.pages) || std::fflush(s_ram.pages) != 0)
        fatal("cannot write ram-pages.tsv");
}

void dump_ram(const u8 *ram, u32 frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "ram-frame-%06u.bin", frame);
    FILE *f = create(name);
    const bool written = std::fwrite(ram, 1, kRamBytes, f) == kRamBytes;
    // fclose stands first so that the file is closed even after a short write.
    if (std::fclose(f) != 0 || !written)
        fatal("cannot write a RAM dump");
}

} // namespace
} // namespace source_capture

extern "C" void source_ram_page_probe(u32 frame, u64 cycle)
{
    using namespace source_capture;
    if (!s_ram.initialised) {
        s_ram.initialised = true;
        s_ram.enabled = setting_is_one("PSX_SOURCE_RAM_PAGE_PROBE");
        if (s_ram.enabled) {
            s_ram.limit = frame_limit("PSX_SOURCE_RAM_MAX_FRAMES");
            read_snapshot_frames();
        }
    }
    if (!s_ram.enabled)
        return;
    const u8 *ram = memory_get_ram_ptr();
    if (frame == 0 || frame > s_ram.limit)
        fatal("frame return outside PSX_SOURCE_RAM_MAX_FRAMES");
    if (!ram)
        fatal("no guest RAM to hash");
    if (!s_ram.pages)
        open_pages_file();
    write_pages_row(ram, frame, cycle);
    if (already_listed(frame))
        dump_ram(ram, frame);
}
