// Flat interface of the disc reader. This is where the mod runtime's changes to the disc
// (appended extents, a plug-in CD-DA layout, sector patches) meet the image, where every sector
// read is timed for the diagnostics, and where a damaged image is told to the player: at mount
// when it is shorter than its volume, and once per cause when a sector it should hold cannot be
// read.
#include "disc/iso_reader_c.h"

#include "disc/cdrom_hooks.h"
#include "disc/iso_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Serves sector, CD audio and subchannel reads and the track table of a mounted image, letting the
// hook layer add to or replace what the image itself says. A data read asks the appended extent
// first and falls back to the image, and the reason for a failure stays in the handle.
// iso_sector_unreadable turns that kept reason into a message, so it has to be asked before
// another sector read replaces it. The handle owns the reader and its list of told causes from
// iso_open to iso_close, while the total of told causes outlives every mount.
struct iso_handle {
    PS1::ISOReader reader;
    std::string path;                        // the image as it was mounted
    PS1::SectorFaultInfo fault;              // why the last failed read failed
    std::vector<PS1::SectorFaultInfo> told; // causes already told
};

namespace {

constexpr int kCookedBytes = 2048;
constexpr int kRawBytes = 2352;

bool has_extent(u32 extent_start) { return extent_start != 0; }

// Half-open range: the start belongs to the extent, the count the hook returns for that start does
// not. A start of 0 means no extent.
bool in_extent(u32 lba)
{
    const u32 start = hook_mod_runtime_disc_extent_start();
    return start && lba >= start && lba < hook_mod_runtime_disc_sector_count(start);
}

// Two decimal digits at most: 42 gives 4 * 16 + 2 = 0x42, while 100 would give 0xA0, which is no
// longer BCD.
u8 to_bcd(u32 v) { return (u8)((v / 10) * 16 + v % 10); }

// The index is stored as it comes, without BCD conversion, so callers pass only 0 or 1. Bytes 10
// and 11 are left to finish_subq_record, which therefore runs last.
void build_q(u8 q[12], u8 control, u32 track, u8 index, u32 relative, u32 lba)
{
    q[0] = control;
    q[1] = to_bcd(track);
    q[2] = index;
    PS1::write_bcd_msf(q + 3, relative);
    q[6] = 0;
    // Absolute disc time runs 150 sectors (two seconds at 75 a second) ahead of the LBA, so LBA 0
    // reads 00:02:00.
    PS1::write_bcd_msf(q + 7, lba + 150);
    PS1::finish_subq_record(q);
}

// Presents the extent as one more data track after the image's last. Callers check in_extent
// first, otherwise lba - start would wrap.
void extent_record(iso_handle *h, u32 lba, u8 q[12])
{
    const u32 start = hook_mod_runtime_disc_extent_start();
    build_q(q, 0x41, h->reader.TrackCount() + 1, 1, lba - start, lba);
}

int read_data(iso_handle *h, u32 lba, u8 *buffer, int length, bool raw)
{
    const int needed = raw ? kRawBytes : kCookedBytes;
    if (!h || !buffer || length < needed)
        return 0;
    const u64 start = hook_host_span_begin();
    // Cleared first, so that a sector the extent supplies does not leave an earlier read's fault
    // behind.
    h->fault = PS1::SectorFaultInfo{};
    bool ok = hook_mod_runtime_read_disc_extent(lba, raw ? 1 : 0, buffer, length) != 0;
    if (!ok) {
        ok = raw ? h->reader.ReadRawSector(lba, buffer) : h->reader.ReadSector(lba, buffer);
        h->fault = h->reader.LastFault();
    }
    // Closed before the failure return, so failed reads are timed too.
    hook_host_span_end(HOST_SPAN_DISC_READ, start, lba);
    if (!ok)
        return 0;
    // Patches apply to extent and image sectors alike. The hook gets the sector's size, not the
    // buffer's, which may be larger.
    hook_mod_runtime_patch_disc_sector(lba, raw ? 1 : 0, buffer, needed);
    return 1;
}

bool source_clock_tape_set()
{
    const char *value = std::getenv("PSX_CD_SOURCE_CLOCK_TAPE");
    return value && *value;
}

bool q_arguments_ok(iso_handle *h, u8 *q, int q_size, int *flag_out)
{
    return h && q && flag_out && q_size >= 12;
}

// Causes told since the program started, over every mount.
u32 s_causes_told = 0;

// One line per cause and mount: a game that retries the sector, or reads on through a damaged
// hunk, does not repeat it.
void tell_fault_once(iso_handle *h, u32 lba)
{
    // Compares the fault, not lba: sectors that fail with an equal fault share one line, which
    // names the first of them.
    if (std::find(h->told.begin(), h->told.end(), h->fault) != h->told.end())
        return;
    h->told.push_back(h->fault);
    ++s_causes_told;
    std::fprintf(stderr, "quillfern: disc image %s: sector %u cannot be read: %s\n", h->path.c_str(), lba,
                 h->reader.FaultReason(h->fault).c_str());
}

} // namespace

iso_handle *iso_open(const char *path)
{
    if (!path)
        return nullptr;
    auto *h = new iso_handle;
    if (!h->reader.Open(path)) {
        delete h;
        return nullptr;
    }
    h->path = path;
    const u32 sectors = h->reader.GetSectorCount();
    const u32 volume = h->reader.GetVolumeSectorCount();
    // A short image still mounts. With 1000 sectors and a volume of 1200, sectors 0 to 999 remain
    // readable. This line is not counted in s_causes_told.
    if (volume > sectors)
        std::fprintf(stderr,
                     "quillfern: disc image %s is shorter than its volume: %u sectors where its volume descriptor "
                     "says %u; sectors %u and on cannot be read\n",
                     path, sectors, volume, sectors);
    return h;
}

int iso_sector_unreadable(iso_handle *h, u32 lba)
{
    if (!h || h->fault.kind == PS1::SectorFault::None)
        return 0;
    tell_fault_once(h, lba);
    // Still 1 when the cause was told before; only the message is limited to once.
    return 1;
}

u32 iso_unreadable_causes_told(void) { return s_causes_told; }

void iso_close(iso_handle *h) { delete h; }

int iso_source_bin_path(iso_handle *h, char *dest, int dest_size)
{
    if (!h || !dest || dest_size <= 0)
        return 0;
    const std::string path = h->reader.GetBinPath();
    // Equality is refused because the terminator needs a byte: 255 characters fit a 256-byte
    // buffer, 256 do not.
    if (path.empty() || path.size() >= (std::size_t)dest_size)
        return 0;
    std::memcpy(dest, path.c_str(), path.size() + 1);
    return 1;
}

int iso_read_sector(iso_handle *h, u32 lba, u8 *buffer, int buffer_length)
{
    return read_data(h, lba, buffer, buffer_length, false);
}

int iso_read_raw_sector(iso_handle *h, u32 lba, u8 *buffer, int buffer_length)
{
    return read_data(h, lba, buffer, buffer_length, true);
}

int iso_read_cdda_sector(iso_handle *h, u32 lba, u8 *buffer, int buffer_length)
{
    if (!h || !buffer || buffer_length < kRawBytes)
        return 0;
    if (!hook_mod_runtime_cdda_track_count())
        return iso_read_raw_sector(h, lba, buffer, buffer_length);
    h->fault = PS1::SectorFaultInfo{};
    u32 source = 0;
    // 1 means the hook filled the buffer, 2 that the image's sector at source holds the audio.
    // Anything else fails with the fault still clear, so iso_sector_unreadable answers 0.
    switch (hook_mod_runtime_read_cdda_sector(lba, buffer, buffer_length, &source)) {
    case 1:
        return 1;
    case 2:
        if (h->reader.ReadRawSector(source, buffer))
            return 1;
        h->fault = h->reader.LastFault();
        return 0;
    default:
        return 0;
    }
}

int iso_read_subq(iso_handle *h, u32 lba, u8 *q, int q_size, int *flag_out)
{
    if (!q_arguments_ok(h, q, q_size, flag_out))
        return 0;
    bool flag = false;
    if (source_clock_tape_set()) {
        // In this mode the image must yield a record even for an extent sector, whose built record
        // then replaces it.
        if (!h->reader.ReadSourceSubChannelQ(lba, q, &flag))
            return 0;
        if (in_extent(lba))
            extent_record(h, lba, q);
    } else if (in_extent(lba)) {
        extent_record(h, lba, q);
    } else if (!h->reader.ReadSubChannelQ(lba, q, &flag)) {
        return 0;
    }
    *flag_out = 1;
    return 1;
}

int iso_read_cdda_subq(iso_handle *h, u32 lba, u8 *q, int q_size, int *flag_out)
{
    if (!q_arguments_ok(h, q, q_size, flag_out))
        return 0;
    bool flag = false;
    if (!h->reader.ReadSourceSubChannelQ(lba, q, &flag))
        return 0;
    const int m = hook_mod_runtime_cdda_track_count();
    if (m) {
        int g = 1;
        // Finds the last track starting at or before lba, which relies on ascending starts. With
        // starts 0, 1000 and 5000, LBA 4999 stops at n = 3 and stays in track 2, at distance 3999.
        for (int n = 1; n <= m; ++n) {
            if (hook_mod_runtime_cdda_track_start(n) > lba)
                break;
            g = n;
        }
        const u32 start = hook_mod_runtime_cdda_track_start(g);
        const bool audio = g > 1 && g <= m;
        // Only track 1 can start after lba, since g defaults to it. The record then has index 0
        // and the distance left to the start, without unsigned wrap.
        const u32 distance = lba >= start ? lba - start : start - lba;
        build_q(q, audio ? 0x01 : 0x41, (u32)g, lba >= start ? 1 : 0, distance, lba);
    } else if (in_extent(lba)) {
        extent_record(h, lba, q);
    }
    *flag_out = 1;
    return 1;
}

u32 iso_sector_count(iso_handle *h)
{
    return h ? hook_mod_runtime_disc_sector_count(h->reader.GetSectorCount()) : 0;
}

int iso_track_count(iso_handle *h)
{
    if (!h)
        return 1;
    return (int)h->reader.TrackCount() + (has_extent(hook_mod_runtime_disc_extent_start()) ? 1 : 0);
}

u32 iso_track_start_lba(iso_handle *h, int track)
{
    if (!h)
        return 0;
    const u32 extent = hook_mod_runtime_disc_extent_start();
    // The extent takes the number after the image's last track: 4 on a three-track image.
    if (has_extent(extent) && track == (int)h->reader.TrackCount() + 1)
        return extent;
    return h->reader.TrackStartLBA(track);
}

u32 iso_track_pregap_lba(iso_handle *h, int track)
{
    if (!h)
        return 0;
    const u32 extent = hook_mod_runtime_disc_extent_start();
    // The extent has no pregap of its own, so its pregap and start are the same sector.
    if (has_extent(extent) && track == (int)h->reader.TrackCount() + 1)
        return extent;
    return h->reader.TrackPregapLBA(track);
}

int iso_track_is_audio(iso_handle *h, int track)
{
    return h && h->reader.TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(iso_handle *h)
{
    const int m = hook_mod_runtime_cdda_track_count();
    // A plug-in layout replaces the whole table, the extent's track included.
    return m ? m : iso_track_count(h);
}

u32 iso_cdda_track_start_lba(iso_handle *h, int track)
{
    return hook_mod_runtime_cdda_track_count() ? hook_mod_runtime_cdda_track_start(track)
                                          : iso_track_start_lba(h, track);
}

u32 iso_cdda_track_pregap_lba(iso_handle *h, int track)
{
    return hook_mod_runtime_cdda_track_count() ? hook_mod_runtime_cdda_track_start(track)
                                          : iso_track_pregap_lba(h, track);
}

int iso_cdda_track_is_audio(iso_handle *h, int track)
{
    const int m = hook_mod_runtime_cdda_track_count();
    if (m)
        return track > 1 && track <= m ? 1 : 0;
    return iso_track_is_audio(h, track);
}

u32 iso_cdda_sector_count(iso_handle *h)
{
    // With a layout, the hook's start for track 0 serves as the disc's sector count, and the
    // handle is not consulted.
    return hook_mod_runtime_cdda_track_count() ? hook_mod_runtime_cdda_track_start(0) : iso_sector_count(h);
}
