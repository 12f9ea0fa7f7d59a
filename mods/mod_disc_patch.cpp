// What the drive reads once a plan is committed: the plan's guarded disc writes and overlays over
// every sector, the extents that plug-ins append behind the stock disc, and the audio-track layout
// they may put in place of the disc's own tracks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "mods/mod_api.h"
#include "mods/mod_disc_view.h"
#include "mods/mod_runtime.h"

namespace QuillfernV4 {

namespace {

// In a raw sector the user data follows 12 sync bytes and 4 header bytes. Mode 2 adds an 8-byte
// subheader, hence 24 here against 16 for mode 1.
constexpr u32 kMode2UserOffset = 24;
constexpr u32 kMode1UserOffset = 16;
constexpr u32 kForm1PassMinimum = kMode2UserOffset + kUserSectorBytes;
constexpr u8 kSubmodeForm2 = 0x20;
constexpr u32 kLeadIn = 150;
// Extents end within 100 minutes of time code; audio tracks one frame earlier.
constexpr u64 kTimeCodeFrames = 450000;
// 100 minutes × 60 seconds × 75 frames gives 450,000, so the audio limit is one frame less.
constexpr u64 kAudioTimeCodeFrames = 449999;
constexpr u32 kMaxImageTracks = 98;
// The layout reports one track more than it appends, so 98 appended tracks give 99, the highest
// track number a CD can have.
constexpr std::size_t kMaxAppendedTracks = 98;

// One pass's view of the plan. The maps list, per LBA, indices into the plan's writes or overlays.
// Both are references into the runtime state, so a PassTables must not outlive it. Offsets count
// from the start of the disc in units of sector_bytes per sector, so raw and user offsets are
// different address spaces.
struct PassTables {
    ModPatchTarget target;
    const std::map<u32, std::vector<u64>> &writes;
    const std::map<u32, std::vector<u64>> &overlays;
    u64 sector_bytes;
};

PassTables tables_for(const RuntimeMods &s, bool raw)
{
    if (raw)
        return {ModPatchTarget::disc_raw, s.raw_write_index, s.raw_overlay_index, kRawSectorBytes};
    return {ModPatchTarget::disc_user, s.user_write_index, s.user_overlay_index, kUserSectorBytes};
}

const std::vector<u64> *listed_under(const std::map<u32, std::vector<u64>> &index, u32 lba)
{
    if (index.empty())
        return nullptr;
    const auto found = index.find(lba);
    return found == index.end() ? nullptr : &found->second;
}

// Copies the part of bytes placed at `position` that falls inside [start, end) of the buffer.
void copy_intersection(u8 *buffer, u64 start, u64 end, u64 position, const std::vector<u8> &bytes)
{
    // Example: for a buffer covering [100, 200) and 20 bytes placed at 90, from is 100 and to is
    // 110, so bytes 10 to 19 land at the buffer's start.
    if (position >= end || bytes.empty())
        return;
    const u64 from = std::max(start, position);
    const u64 to = std::min(end, position + bytes.size());
    if (from >= to)
        return;
    std::memcpy(buffer + (from - start), bytes.data() + (from - position), to - from);
}

// The writes of the pass kind listed under the LBA whose guard lies wholly inside the buffer.
template <typename Visit>
bool for_each_write(const RuntimeMods &s, const PassTables &tables, u32 lba, u64 start, u64 end, const Visit &visit)
{
    const std::vector<u64> *listed = listed_under(tables.writes, lba);
    if (!listed)
        return true;
    for (u64 index : *listed) {
        if (index >= s.plan.writes.size())
            continue;
        const ModResolution::Write &write = s.plan.writes[index];
        // The earlier tests establish offset < end, so the subtraction cannot wrap. A write whose
        // guard crosses the buffer's end is passed over by both the checking and the applying
        // walk, so the two always treat the same set.
        if (write.target != tables.target || write.offset < start || write.offset >= end ||
            write.expected.size() > end - write.offset)
            continue;
        if (!visit(write))
            return false;
    }
    return true;
}

// Rejection covers the whole plan, not just this sector: patch_committed_disc_sector returns at
// once while the flag is set, and read_effective_user_sector reports failure.
void reject_plan(RuntimeMods &s, u32 lba, u64 offset_in_sector)
{
    std::fprintf(stderr, "quillfern: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay disabled)\n",
                 s.plan.fingerprint.c_str(), lba, static_cast<std::size_t>(offset_in_sector));
    s.disc_overlay_rejected = true;
}

void apply_write(u8 *buffer, u64 start, u64 end, const ModResolution::Write &write)
{
    // Without fields the replacement is copied as one block. With fields only those pieces are
    // written, each relative to the write's offset, and the bytes between them keep what the disc
    // had.
    if (write.fields.empty()) {
        copy_intersection(buffer, start, end, write.offset, write.replacement);
        return;
    }
    for (const ModResolution::Write::Field &field : write.fields)
        copy_intersection(buffer, start, end, write.offset + field.offset, field.bytes);
}

// One pass over the buffer; false when a guard failed (the plan is then rejected).
bool run_pass(RuntimeMods &s, u32 lba, bool raw, u8 *buffer, u32 length)
{
    const PassTables tables = tables_for(s, raw);
    const u64 start = static_cast<u64>(lba) * tables.sector_bytes;
    // At most one sector is patched, even when the caller's buffer is longer.
    const u64 end = start + std::min<u64>(length, tables.sector_bytes);
    // Record patches go in before the guards are compared, so a write's expected bytes must match
    // the sector as it stands after them. They are user-data positions and have no part in a raw
    // pass.
    if (!raw)
        for (const RecordPatch &patch : s.record_patches)
            copy_intersection(buffer, start, end, patch.position, patch.bytes);
    // Every guard is checked before any write is applied. A failure therefore leaves none of this
    // pass's writes in the buffer, and a write cannot upset the guard of another that overlaps it.
    const bool guards_hold = for_each_write(s, tables, lba, start, end, [&](const ModResolution::Write &write) {
        if (std::memcmp(buffer + (write.offset - start), write.expected.data(), write.expected.size()) == 0)
            return true;
        reject_plan(s, lba, write.offset - start);
        return false;
    });
    if (!guards_hold)
        return false;
    for_each_write(s, tables, lba, start, end, [&](const ModResolution::Write &write) {
        apply_write(buffer, start, end, write);
        return true;
    });
    // Overlays carry no guard and come last, so they win over writes at the same bytes. Among
    // themselves the later one in the list wins.
    if (const std::vector<u64> *listed = listed_under(tables.overlays, lba))
        for (u64 index : *listed)
            if (index < s.plan.overlays.size())
                copy_intersection(buffer, start, end, s.plan.overlays[index].offset, s.plan.overlays[index].payload);
    return true;
}

bool is_form1(const u8 *raw, u32 length)
{
    // The length test must come first, as it keeps the header reads inside the buffer and leaves
    // room for the user data that the second pass patches. Byte 15 is the mode and byte 18 the
    // submode.
    return length >= kForm1PassMinimum && raw[15] == 2 && (raw[18] & kSubmodeForm2) == 0;
}

// Two decimal digits, so value must stay below 100: 59 becomes 5 × 16 + 9 = 0x59. The time-code
// limit on extents keeps the minutes in that range.
u8 to_bcd(u32 value) { return static_cast<u8>((value / 10) * 16 + value % 10); }

// Sync pattern, BCD time of LBA + 150 and mode 2, then the extent's 2,336 bytes.
void build_raw_extent_sector(u32 lba, const u8 *sector, u8 *out)
{
    static const u8 kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(out, kSync, sizeof kSync);
    // Example: LBA 200,000 is frame 200,150, which is 44 minutes, 28 seconds and 50 frames, stored
    // as 0x44 0x28 0x50.
    const u32 frames = lba + kLeadIn;
    out[12] = to_bcd(frames / 4500);
    out[13] = to_bcd((frames / 75) % 60);
    out[14] = to_bcd(frames % 75);
    out[15] = 2;
    std::memcpy(out + 16, sector, kExtentSectorBytes);
}

// The LBA must lie in the extent, as extent_holding ensures; a lower one would wrap the
// subtraction. Widening before the multiplication keeps large extents from overflowing 32 bits.
const u8 *extent_sector(const RuntimeMods::DiscExtent &extent, u32 lba)
{
    return extent.sectors + static_cast<std::size_t>(lba - extent.first_lba) * kExtentSectorBytes;
}

bool extents_shown(const RuntimeMods &s)
{
    return s.disc_patches_enabled && !s.disc_extents.empty() && s.extent_base_lba != 0;
}

bool cdda_view_on(const RuntimeMods &s) { return s.disc_patches_enabled && !s.cdda_tracks.empty(); }

// The first LBA after the last track. The track list must not be empty.
u32 cdda_end(const RuntimeMods &s)
{
    const CddaTrack &last = s.cdda_tracks.back();
    return last.first_lba + last.sector_count;
}

const CddaTrack *cdda_track_holding(const RuntimeMods &s, u32 lba)
{
    // upper_bound finds the first track starting after the LBA, so the one before it is the only
    // candidate. With tracks at 150 and 1,150, LBA 1,149 steps back to the first, at index 999. An
    // LBA below the first track has no candidate.
    const auto after = std::upper_bound(s.cdda_tracks.begin(), s.cdda_tracks.end(), lba,
                                        [](u32 value, const CddaTrack &track) { return value < track.first_lba; });
    if (after == s.cdda_tracks.begin())
        return nullptr;
    const CddaTrack &track = *(after - 1);
    return lba - track.first_lba < track.sector_count ? &track : nullptr;
}

// The sector count of the installed image for the first extent: 0 when it does not open, has more
// than 98 tracks or no sectors.
u32 image_sector_count_for_extents(const RuntimeMods &s)
{
    const std::filesystem::path &image = installed_disc_path(s);
    if (image.empty())
        return 0;
    PS1::ISOReader reader;
    if (!reader.Open(image.string()) || reader.TrackCount() > kMaxImageTracks)
        return 0;
    return reader.GetSectorCount();
}

// A mode 2 sector stores its 4-byte subheader twice, and an extent sector begins with both copies.
// One mismatch refuses the whole extent.
bool subheaders_repeat(const u8 *sectors, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        const u8 *sector = sectors + static_cast<std::size_t>(i) * kExtentSectorBytes;
        if (std::memcmp(sector, sector + 4, 4) != 0)
            return false;
    }
    return true;
}

// The running plug-in's resource bytes from `offset` when at least `needed` follow it.
const u8 *resource_span(const char *resource, u64 offset, u64 needed)
{
    const u8 *bytes = nullptr;
    u32 length = 0;
    // Testing offset > length first keeps length - offset from wrapping. The result points into
    // the resource itself; extents and tracks store that pointer without copying, so the bytes
    // must stay in place while they can be read.
    if (!psx_mod_current_resource_bytes(resource, &bytes, &length) || offset > length || length - offset < needed)
        return nullptr;
    return bytes + offset;
}

bool append_disc_extent(const char *resource, u64 offset, u32 sector_count, u32 &first_lba)
{
    RuntimeMods &s = state();
    if (!s.activation_open || sector_count == 0 || !resource || !resource[0])
        return false;
    const u8 *sectors = resource_span(resource, offset, static_cast<u64>(sector_count) * kExtentSectorBytes);
    if (!sectors)
        return false;
    // Only the first extent opens the image to learn where the stock disc ends. Later ones reuse
    // that base and start where the previous extent stopped, which keeps the list sorted and free
    // of gaps, as extent_holding needs.
    const u32 base = s.disc_extents.empty() ? image_sector_count_for_extents(s) : s.extent_base_lba;
    const u32 first = s.disc_extents.empty() ? base : extents_end(s);
    // A base of 0 means the image gave no usable count. Example for the limit: an extent starting
    // at 300,000 may hold at most 149,850 sectors, since the 150 lead-in frames count too.
    if (base == 0 || static_cast<u64>(first) + sector_count + kLeadIn > kTimeCodeFrames)
        return false;
    if (!subheaders_repeat(sectors, sector_count))
        return false;
    // State changes only after every check has passed, and the base is stored after the push, so a
    // refused or throwing append leaves both as they were.
    s.disc_extents.push_back({first, sector_count, sectors});
    s.extent_base_lba = base;
    first_lba = first;
    return true;
}

// Appends one track of the layout behind the last one (the first at 150).
bool append_audio_track(u32 sector_count, u32 source_lba, const u8 *sectors, u32 &first_lba)
{
    RuntimeMods &s = state();
    if (s.cdda_tracks.size() >= kMaxAppendedTracks || sector_count == 0)
        return false;
    // Each track starts where the last one ends, so the list stays sorted for cdda_track_holding.
    const u32 first = s.cdda_tracks.empty() ? kLeadIn : cdda_end(s);
    if (static_cast<u64>(first) + sector_count + kLeadIn > kAudioTimeCodeFrames)
        return false;
    s.cdda_tracks.push_back({first, sector_count, source_lba, sectors});
    first_lba = first;
    return true;
}

// The installed image, opened once per call for its audio tracks.
class ImageTracks {
public:
    // The sectors of audio track `number`, from its start to the next track's pregap or the end.
    bool audio_range(u32 number, u32 &start, u32 &count)
    {
        // The image is opened on the first entry that needs it, so a call using only resources
        // never touches it. Setting opened_ before the attempt means a failed open is not retried
        // for later entries.
        if (!opened_) {
            opened_ = true;
            const std::filesystem::path &image = installed_disc_path(state());
            open_ = !image.empty() && reader_.Open(image.string());
        }
        if (!open_ || number > reader_.TrackCount() || !reader_.TrackIsAudio(static_cast<s32>(number)))
            return false;
        start = reader_.TrackStartLBA(static_cast<s32>(number));
        // Example: a track starting at 10,000 whose successor has its pregap at 24,850 yields
        // 14,850 sectors; the pregap is left out.
        const u32 end = number < reader_.TrackCount() ? reader_.TrackPregapLBA(static_cast<s32>(number) + 1)
                                                      : reader_.GetSectorCount();
        if (end <= start)
            return false;
        count = end - start;
        return true;
    }

private:
    PS1::ISOReader reader_;
    bool opened_ = false;
    bool open_ = false;
};

bool append_cdda_entry(const ZIDOviCddaTrack &entry, ImageTracks &image, u32 &first_lba, u32 &sector_count)
{
    // An entry takes one of two forms: a resource with an offset and a sector count, or an image
    // track number with both of those zero. Mixed forms are refused. Image tracks are stored with
    // null sectors and their source LBA, which is how mod_runtime_read_cdda_sector tells them
    // apart.
    if (entry.resource) {
        if (!entry.resource[0] || entry.track != 0 || entry.sector_count == 0)
            return false;
        const u8 *sectors =
            resource_span(entry.resource, entry.offset, static_cast<u64>(entry.sector_count) * kRawSectorBytes);
        sector_count = entry.sector_count;
        return sectors && append_audio_track(entry.sector_count, 0, sectors, first_lba);
    }
    u32 start = 0;
    if (entry.offset != 0 || entry.sector_count != 0 || entry.track == 0 ||
        !image.audio_range(entry.track, start, sector_count))
        return false;
    return append_audio_track(sector_count, start, nullptr, first_lba);
}

bool append_cdda_tracks(const ZIDOviCddaTrack *tracks, u32 count, u32 *first_lbas, u32 *sector_counts)
{
    RuntimeMods &s = state();
    if (!s.activation_open || !tracks || s.cdda_tracks.size() + count > kMaxAppendedTracks)
        return false;
    ImageTracks image;
    // A failure part way leaves the earlier entries appended and their outputs filled in;
    // psx_mod_append_cdda_tracks undoes both.
    for (u32 i = 0; i < count; ++i) {
        u32 first = 0, sectors = 0;
        if (!append_cdda_entry(tracks[i], image, first, sectors))
            return false;
        first_lbas[i] = first;
        sector_counts[i] = sectors;
    }
    return true;
}

} // namespace

// Same search as cdda_track_holding, relying on extents in ascending order. The returned pointer
// refers into disc_extents, so a later append may invalidate it.
const RuntimeMods::DiscExtent *extent_holding(const RuntimeMods &s, u32 lba)
{
    const auto after =
        std::upper_bound(s.disc_extents.begin(), s.disc_extents.end(), lba,
                         [](u32 value, const RuntimeMods::DiscExtent &extent) { return value < extent.first_lba; });
    if (after == s.disc_extents.begin())
        return nullptr;
    const RuntimeMods::DiscExtent &extent = *(after - 1);
    return lba - extent.first_lba < extent.sector_count ? &extent : nullptr;
}

u32 extents_end(const RuntimeMods &s)
{
    if (s.disc_extents.empty())
        return 0;
    return s.disc_extents.back().first_lba + s.disc_extents.back().sector_count;
}

// The effective path takes precedence when set. The result is a reference into the state, and may
// be empty.
const std::filesystem::path &installed_disc_path(const RuntimeMods &s)
{
    return s.effective_disc_path.empty() ? s.committed_disc_path : s.effective_disc_path;
}

void patch_committed_disc_sector(u32 lba, bool raw, u8 *buffer, u32 length)
{
    RuntimeMods &s = state();
    if (!s.initialized || s.disc_overlay_rejected || !buffer || length == 0)
        return;
    if (!raw) {
        run_pass(s, lba, false, buffer, length);
        return;
    }
    // Decided before the raw pass, because raw writes may alter the mode or submode byte and must
    // not change whether the user pass runs.
    const bool user_pass = is_form1(buffer, length);
    // Raw changes go in first, so user guards see the sector after them. A failed raw pass skips
    // the user pass.
    if (run_pass(s, lba, true, buffer, length) && user_pass)
        run_pass(s, lba, false, buffer + kMode2UserOffset, kUserSectorBytes);
}

// Gives a sector's user data as the plan leaves it. It does not consult disc_patches_enabled, so
// extents and patches show here before the drive's view is switched on.
bool read_effective_user_sector(PS1::ISOReader &reader, u32 lba, u8 *out)
{
    const RuntimeMods &s = state();
    if (const RuntimeMods::DiscExtent *extent = extent_holding(s, lba)) {
        // Skips the 8 subheader bytes in front of the user data.
        std::memcpy(out, extent_sector(*extent, lba) + 8, kUserSectorBytes);
        patch_committed_disc_sector(lba, false, out, kUserSectorBytes);
        return !s.disc_overlay_rejected;
    }
    u8 raw[kRawSectorBytes];
    if (reader.ReadRawSector(lba, raw)) {
        const bool mode1 = raw[15] == 1;
        // Form 2 sectors are refused, as they hold no user data of the standard layout.
        if (!mode1 && !is_form1(raw, kRawSectorBytes))
            return false;
        patch_committed_disc_sector(lba, true, raw, kRawSectorBytes);
        std::memcpy(out, raw + (mode1 ? kMode1UserOffset : kMode2UserOffset), kUserSectorBytes);
        // The raw call runs its user pass for mode 2 form 1 only, so mode 1 data needs one of its
        // own.
        if (mode1)
            patch_committed_disc_sector(lba, false, out, kUserSectorBytes);
    } else {
        if (!reader.ReadSector(lba, out))
            return false;
        // Only user data was read here, so the plan's raw writes and overlays have nothing to act
        // on.
        patch_committed_disc_sector(lba, false, out, kUserSectorBytes);
    }
    // The reference sees the live state, so a rejection raised by the calls above makes this read
    // fail.
    return !s.disc_overlay_rejected;
}

// Opens the drive-facing functions below; until then they leave sectors unpatched and report no
// extents or audio layout.
void mod_runtime_enable_disc_patches() { state().disc_patches_enabled = true; }

} // namespace QuillfernV4

using namespace QuillfernV4;

extern "C" {

void mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, int length)
{
    if (state().disc_patches_enabled && length > 0)
        patch_committed_disc_sector(lba, raw != 0, buffer, static_cast<u32>(length));
}

// Returns 1 when the sector was filled from an extent and 0 when the LBA is not in one. The bytes
// come as appended, without the plan's patches.
int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buffer, int buffer_length)
{
    const RuntimeMods &s = state();
    const int needed = raw ? static_cast<int>(kRawSectorBytes) : static_cast<int>(kUserSectorBytes);
    if (!buffer || buffer_length < needed || !extents_shown(s))
        return 0;
    const RuntimeMods::DiscExtent *extent = extent_holding(s, lba);
    if (!extent)
        return 0;
    const u8 *sector = extent_sector(*extent, lba);
    if (raw)
        build_raw_extent_sector(lba, sector, buffer);
    else
        std::memcpy(buffer, sector + 8, kUserSectorBytes);
    return 1;
}

u32 mod_runtime_disc_extent_start(void)
{
    const RuntimeMods &s = state();
    return s.disc_patches_enabled && !s.disc_extents.empty() ? s.extent_base_lba : 0;
}

u32 mod_runtime_disc_sector_count(u32 sector_count)
{
    const RuntimeMods &s = state();
    // Taking the maximum means extents can lengthen the disc the caller knows but never shorten
    // it.
    return extents_shown(s) ? std::max(sector_count, extents_end(s)) : sector_count;
}

int mod_runtime_cdda_track_count(void)
{
    const RuntimeMods &s = state();
    // The extra one is track 1, which has no entry in cdda_tracks.
    return cdda_view_on(s) ? static_cast<int>(s.cdda_tracks.size()) + 1 : 0;
}

// Track 0 asks for the end of the layout and track 1 starts at LBA 0. Appended tracks begin at
// number 2, hence the index n - 2: with three of them, n = 4 reads entry 2 and n = 5 returns 0.
u32 mod_runtime_cdda_track_start(int n)
{
    const RuntimeMods &s = state();
    if (!cdda_view_on(s) || n < 0 || static_cast<std::size_t>(n) > s.cdda_tracks.size() + 1)
        return 0;
    if (n == 0)
        return cdda_end(s);
    return n == 1 ? 0 : s.cdda_tracks[static_cast<std::size_t>(n) - 2].first_lba;
}

// Returns 1 when the buffer was filled from a resource, 2 when the caller must read the image at
// *source_lba instead, with the buffer untouched, and 0 when no track holds the LBA. Example: a
// track at 150 with source LBA 10,000 maps LBA 160 to 10,010.
int mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, int buffer_length, u32 *source_lba)
{
    if (source_lba)
        *source_lba = 0;
    const RuntimeMods &s = state();
    if (!buffer || !source_lba || buffer_length < static_cast<int>(kRawSectorBytes) || !cdda_view_on(s))
        return 0;
    const CddaTrack *track = cdda_track_holding(s, lba);
    if (!track)
        return 0;
    const u32 index = lba - track->first_lba;
    if (!track->sectors) {
        *source_lba = track->source_lba + index;
        return 2;
    }
    std::memcpy(buffer, track->sectors + static_cast<std::size_t>(index) * kRawSectorBytes, kRawSectorBytes);
    return 1;
}

int psx_mod_append_disc_extent(const char *resource, u64 offset, u32 sector_count, u32 *first_lba)
{
    if (first_lba)
        *first_lba = 0;
    if (!first_lba)
        return 0;
    // The exception is turned into a plain failure so that it does not cross the C interface.
    try {
        return append_disc_extent(resource, offset, sector_count, *first_lba) ? 1 : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int psx_mod_append_cdda_tracks(const ZIDOviCddaTrack *tracks, u32 count, u32 *first_lbas, u32 *sector_counts)
{
    // The count is bounded before the fills below, which write that many entries to each output
    // array.
    if (count == 0 || count > kMaxAppendedTracks || !first_lbas || !sector_counts)
        return 0;
    std::fill(first_lbas, first_lbas + count, 0u);
    std::fill(sector_counts, sector_counts + count, 0u);
    std::vector<CddaTrack> &appended = state().cdda_tracks;
    // All or nothing: the size before the call marks where to cut back if any entry fails.
    const std::size_t before = appended.size();
    bool ok = false;
    try {
        ok = append_cdda_tracks(tracks, count, first_lbas, sector_counts);
    } catch (const std::exception &) {
        ok = false;
    }
    if (ok)
        return 1;
    // The minimum keeps resize from growing the list with empty tracks should it have become
    // shorter than before.
    appended.resize(std::min(before, appended.size()));
    std::fill(first_lbas, first_lbas + count, 0u);
    std::fill(sector_counts, sector_counts + count, 0u);
    return 0;
}

} // extern "C"
