// Disc image reader: opening (CHD, cue sheet, single image), laying out the sector run, and
// reading sectors and synthesised subchannel Q records.
#include "disc/iso_reader.h"

#include "disc/chd/chd.h"
#include "disc/cue_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace PS1 {
namespace fs = std::filesystem;

namespace {

constexpr u8 kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr u32 kRawSectorBytes = 2352;
constexpr u32 kCookedSectorBytes = 2048;
// No CD is longer than 100 minutes; a layout past that comes from a damaged or hostile image.
constexpr u64 kMaxDiscSectors = 100ull * 60 * 75;
constexpr int kMaxChdTracks = 99;
constexpr u32 kNoHunk = 0xFFFFFFFFu;
// Read-ahead starts on the third consecutive hunk: a directory listing or a file's first sectors
// never start it, a streamed file or a whole-image digest does.
constexpr u32 kSequentialMissesBeforeReadAhead = 2;
constexpr unsigned kReadAheadHunksPerThread = 4;
// Decoded hunks waiting ahead of the reader use at most about this much memory.
constexpr u32 kReadAheadBytes = 8u << 20;
// A sequential reader of a track file reads up to this many sectors (150 KB raw) in one call.
constexpr u32 kMaxRunSectors = 64;

const char *const kChdTrackTypes[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                      "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

u8 to_bcd(u32 v) { return (u8)((v / 10) * 16 + v % 10); }

std::optional<CHDTrackMode> chd_track_mode(const char *type)
{
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(type, kChdTrackTypes[i]) == 0)
            return (CHDTrackMode)i;
    return std::nullopt;
}

// Where the 2048 bytes of user data sit in a CHD frame of each track type. Frames that hold the
// whole sector read as a raw track file reads them: audio from byte 24 as well, so a sector gives
// the same bytes from a .chd as from its .bin.
u32 chd_user_data_offset(CHDTrackMode mode)
{
    switch (mode) {
    case CHDTrackMode::Mode1Raw:
        return 16;
    case CHDTrackMode::Mode2Raw:
    case CHDTrackMode::Audio:
        return 24;
    case CHDTrackMode::Mode2:
    case CHDTrackMode::Mode2FormMix:
        return 8;
    default:
        return 0; // cooked types store the user data from the frame's first byte
    }
}

struct ChdTrackText {
    long long number = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
};

// Reads entry i of the CD track metadata: 1 found, 0 end of the list, -1 failure.
int read_chd_track_text(chd_file *file, u32 i, ChdTrackText &t)
{
    char text[256] = {};
    if (chd_get_metadata(file, CDROM_TRACK_METADATA2_TAG, i, text, 255, nullptr, nullptr,
                         nullptr) == CHDERR_NONE)
        return std::sscanf(text,
                           "TRACK:%lld TYPE:%63s SUBTYPE:%63s FRAMES:%lld PREGAP:%lld PGTYPE:%63s "
                           "PGSUB:%63s POSTGAP:%lld",
                           &t.number, t.type, t.subtype, &t.frames, &t.pregap, t.pgtype, t.pgsub,
                           &t.postgap) == 8
                   ? 1
                   : -1;
    std::memset(text, 0, sizeof text);
    const chd_error err = chd_get_metadata(file, CDROM_TRACK_METADATA_TAG, i, text, 255, nullptr,
                                           nullptr, nullptr);
    if (err == CHDERR_METADATA_NOT_FOUND)
        return 0;
    if (err != CHDERR_NONE)
        return -1;
    return std::sscanf(text, "TRACK:%lld TYPE:%63s SUBTYPE:%63s FRAMES:%lld", &t.number, t.type,
                       t.subtype, &t.frames) == 4
               ? 1
               : -1;
}

// Opens the CHD and lays out its tracks; false with why set when it cannot be mounted.
bool open_chd_state(const std::string &path, CHDState &state, std::vector<CDTrack> &tracks, std::string &why)
{
    const chd_error opened = chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &state.file);
    if (opened != CHDERR_NONE) {
        why = "it does not open as a CHD (error " + std::to_string((int)opened) + ")";
        return false;
    }
    why = "its CHD tracks cannot be laid out as a CD";
    const chd_header *header = chd_get_header(state.file);
    if (!header || !header->hunkbytes || header->hunkbytes % CD_FRAME_SIZE)
        return false;
    state.hunk_bytes = header->hunkbytes;
    state.frames_per_hunk = header->hunkbytes / CD_FRAME_SIZE;
    state.hunk_buffer.resize(header->hunkbytes);
    state.cached_hunk = kNoHunk;

    u64 cur = 0, frame = 0;
    for (int i = 0; i < kMaxChdTracks; ++i) {
        ChdTrackText t;
        const int found = read_chd_track_text(state.file, (u32)i, t);
        if (found < 0)
            return false;
        if (found == 0)
            break;
        const auto mode = chd_track_mode(t.type);
        if (t.number != i + 1 || t.frames < 1 || !mode || t.frames > (long long)kMaxDiscSectors ||
            t.pregap > (long long)kMaxDiscSectors)
            return false;
        const u64 frames = (u64)t.frames;
        u64 data_lba = cur, stored_pregap = 0;
        if (t.pregap > 0 && t.pgtype[0] != 'V' && t.pgtype[0] != 'v') {
            state.spans.push_back({(u32)cur, (u32)t.pregap, 0, *mode, false});
            data_lba = cur + (u64)t.pregap;
        } else if (t.pregap > 0) {
            stored_pregap = std::min<u64>((u64)t.pregap, frames);
        }
        // A postgap is never stored; it lies on the disc after the track as a cue sheet's POSTGAP
        // does, so the tracks after it sit where the same disc's cue sheet puts them.
        const u64 postgap = t.postgap > 0 ? (u64)t.postgap : 0;
        if (data_lba + frames + postgap > kMaxDiscSectors)
            return false;
        state.spans.push_back({(u32)data_lba, (u32)frames, frame, *mode, true});
        tracks.push_back({(s32)t.number, *mode == CHDTrackMode::Audio,
                          (u32)(data_lba + stored_pregap), (u32)cur});
        cur = data_lba + frames;
        if (postgap) {
            state.spans.push_back({(u32)cur, (u32)postgap, 0, *mode, false});
            cur += postgap;
        }
        frame = (frame + frames + 3) / 4 * 4;
    }
    if (tracks.empty())
        return false;
    state.total_frames = (u32)cur;
    return true;
}

s32 sector_hint_for_file(const QuillfernV4::CueSheet *sheet, std::size_t file_index)
{
    if (!sheet)
        return kSectorHintUnknown;
    s32 hint = kSectorHintUnknown;
    for (const auto &track : sheet->tracks) {
        if (track.file_index != file_index || !track.sector_size)
            continue;
        if (hint == kSectorHintUnknown)
            hint = (s32)track.sector_size;
        else if (hint != (s32)track.sector_size)
            return kSectorHintMixed;
    }
    return hint;
}

// Lays the track files out as one sector run: file data, silent pregaps and postgaps.
class Layout {
public:
    Layout(std::vector<BinSpan> &spans, std::vector<CDTrack> &tracks, bool capped)
        : spans_(spans), tracks_(tracks), capped_(capped)
    {
    }

    bool add_file(std::vector<BinSegment> &segments, s32 seg,
                  const std::vector<QuillfernV4::CueTrackRef> &cue_tracks)
    {
        BinSegment &segment = segments[(std::size_t)seg];
        segment.first_lba = (u32)t_;
        u64 pos = 0;
        const u64 n = segment.sector_count;
        std::vector<const QuillfernV4::CueTrackRef *> mine;
        for (const auto &track : cue_tracks)
            if (track.file_index == (std::size_t)seg)
                mine.push_back(&track);
        for (std::size_t k = 0; k < mine.size(); ++k) {
            const auto &track = *mine[k];
            const u64 start = file_start(track);
            const u64 end = start >= pos ? std::min(start, n) : pos;
            if (pos < end && !data(seg, pos, end))
                return false;
            pos = std::max(pos, end);
            const u64 pregap_lba = t_;
            if (track.pregap && !silence(track.pregap))
                return false;
            const u64 start_lba = track.index1 > pos ? t_ + (track.index1 - pos) : t_;
            if (capped_ && start_lba > kMaxDiscSectors)
                return false;
            tracks_.push_back({track.number, track.audio, (u32)start_lba, (u32)pregap_lba});
            if (!track.postgap)
                continue;
            u64 stop = n;
            if (k + 1 < mine.size())
                stop = std::min(std::max(file_start(*mine[k + 1]), pos), n);
            if (pos < stop && !data(seg, pos, stop))
                return false;
            pos = std::max(pos, stop);
            if (!silence(track.postgap))
                return false;
        }
        return pos >= n || data(seg, pos, n);
    }

    u32 total() const { return (u32)t_; }

private:
    static u64 file_start(const QuillfernV4::CueTrackRef &track)
    {
        return track.has_index0 ? track.index0 : track.index1;
    }
    bool advance(u64 count)
    {
        t_ += count;
        return !capped_ || t_ <= kMaxDiscSectors;
    }
    bool data(s32 seg, u64 from, u64 to)
    {
        spans_.push_back({(u32)t_, (u32)(to - from), seg, (u32)from});
        return advance(to - from);
    }
    bool silence(u64 count)
    {
        if (capped_ && t_ + count > kMaxDiscSectors)
            return false;
        spans_.push_back({(u32)t_, (u32)count, -1, 0});
        return advance(count);
    }

    std::vector<BinSpan> &spans_;
    std::vector<CDTrack> &tracks_;
    bool capped_;
    u64 t_ = 0;
};

const BinSpan *find_span(const std::vector<BinSpan> &spans, u32 lba)
{
    for (const auto &span : spans)
        if (lba >= span.lba && (u64)lba < (u64)span.lba + span.count)
            return &span;
    return nullptr;
}

// The bytes of one whole sector of a track file, from the run held or from a new read; null when
// the file does not hold it (it shrank since it was opened, or a read failed). A read that comes
// back short, at the file's end, keeps the whole sectors it got.
const u8 *run_sector(BinRun &run, const BinSegment &segment, s32 seg, u64 sector)
{
    const bool sequential = seg == run.last_segment && sector == run.last_sector + 1;
    run.last_segment = seg;
    run.last_sector = sector;
    if (seg == run.segment && sector >= run.first && sector - run.first < run.held)
        return run.bytes.get() + (std::size_t)(sector - run.first) * run.sector_bytes;
    const u32 sector_bytes = segment.raw ? kRawSectorBytes : kCookedSectorBytes;
    run.length = sequential ? std::min(run.length * 2, kMaxRunSectors) : 1;
    if (!run.bytes)
        run.bytes = std::make_unique_for_overwrite<u8[]>((std::size_t)kMaxRunSectors * kRawSectorBytes);
    const std::size_t got = segment.stream.read_some_at(sector * sector_bytes, run.bytes.get(),
                                                        (std::size_t)run.length * sector_bytes);
    run.segment = seg;
    run.first = sector;
    run.held = (u32)(got / sector_bytes);
    run.sector_bytes = sector_bytes;
    run.checked = 0;
    return run.held ? run.bytes.get() : nullptr;
}

// The checks of a raw sector the run holds, made once while it holds it.
CdSectorCheck check_run_sector(BinRun &run, const u8 *bytes)
{
    const u64 bit = 1ull << ((std::size_t)(bytes - run.bytes.get()) / run.sector_bytes);
    if (run.checked & bit)
        return CdSectorCheck::Holds;
    const CdSectorCheck check = cd_sector_check(bytes);
    if (check == CdSectorCheck::Holds)
        run.checked |= bit;
    return check;
}

const CHDSpan *find_chd_span(const std::vector<CHDSpan> &spans, u32 lba)
{
    for (const auto &span : spans)
        if (lba >= span.lba && (u64)lba < (u64)span.lba + span.count)
            return &span;
    return nullptr;
}

// Decoded hunks waiting ahead of the reader fit the memory budget, and each worker has a few.
std::unique_ptr<ChdReadAhead> start_read_ahead(const CHDState &chd)
{
    const u32 slots = std::max<u32>(2, kReadAheadBytes / chd.hunk_bytes);
    const unsigned threads = std::clamp<unsigned>(chd.read_ahead_threads, 1, slots / 2);
    const unsigned depth = std::min<unsigned>(threads * kReadAheadHunksPerThread, slots - threads);
    return std::make_unique<ChdReadAhead>(chd.file, threads, depth);
}

// Keeps the read-ahead in step with the reader: after a jump it drops what it holds, while the
// reader moves from hunk to hunk it stays a few hunks ahead, and it starts only once the reader
// has gone sequentially for a while.
void follow_reader(CHDState &chd, u32 hunk)
{
    // Missing the same hunk again means its decoding failed: the reader has not moved.
    if (hunk == chd.last_missed_hunk)
        return;
    const bool sequential = chd.last_missed_hunk != kNoHunk && hunk == chd.last_missed_hunk + 1;
    chd.last_missed_hunk = hunk;
    chd.sequential_misses = sequential ? chd.sequential_misses + 1 : 0;
    if (!sequential) {
        if (chd.read_ahead)
            chd.read_ahead->drop();
        return;
    }
    if (!chd.read_ahead && chd.read_ahead_threads &&
        chd.sequential_misses >= kSequentialMissesBeforeReadAhead)
        chd.read_ahead = start_read_ahead(chd);
    if (chd.read_ahead)
        chd.read_ahead->ahead_of(hunk);
}

// Fills the hunk buffer with the hunk, from the read-ahead when it decoded it already.
chd_error load_hunk(CHDState &chd, u32 hunk)
{
    const bool taken = chd.read_ahead && chd.read_ahead->take(hunk, chd.hunk_buffer);
    follow_reader(chd, hunk);
    return taken ? CHDERR_NONE : chd_read(chd.file, hunk, chd.hunk_buffer.data());
}

// Why a CHD sector did not read: it lies outside every span, or its hunk failed (a hunk that does
// not decompress or fails its CRC-16 is damaged; any other error leaves it unreadable).
SectorFaultInfo chd_fault(const CHDState &chd, u32 lba)
{
    if (!find_chd_span(chd.spans, lba))
        return {SectorFault::PastImageEnd, 0};
    const SectorFault kind = chd.failed_error == CHDERR_DECOMPRESSION_ERROR ? SectorFault::ChdHunkDamaged
                                                                            : SectorFault::ChdHunkUnreadable;
    return {kind, chd.failed_hunk};
}

// CHD keeps CD audio big-endian; a .bin holds little-endian samples.
void swap_sample_bytes(u8 *sector)
{
    for (u32 i = 0; i < kRawSectorBytes; i += 2) {
        u16 sample;
        std::memcpy(&sample, sector + i, 2);
        sample = (u16)((sample << 8) | (sample >> 8));
        std::memcpy(sector + i, &sample, 2);
    }
}

} // namespace

CHDState::~CHDState()
{
    read_ahead.reset(); // its workers read the file
    if (file)
        chd_close(file);
}

unsigned default_read_ahead_threads()
{
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 1 ? std::min(4u, hardware - 1) : 0;
}

void write_bcd_msf(u8 *out, u32 frames)
{
    out[0] = to_bcd(frames / 4500);
    out[1] = to_bcd((frames / 75) % 60);
    out[2] = to_bcd(frames % 75);
}

void finish_subq_record(u8 q[12])
{
    u16 crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= (u16)(q[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (u16)((crc << 1) ^ 0x1021) : (u16)(crc << 1);
    }
    crc = (u16)~crc;
    q[10] = (u8)(crc >> 8);
    q[11] = (u8)crc;
}

bool read_chd_raw(CHDState &chd, u32 lba, u8 *out, CHDTrackMode *mode_out)
{
    const CHDSpan *span = find_chd_span(chd.spans, lba);
    if (!span)
        return false;
    if (mode_out)
        *mode_out = span->mode;
    if (!span->present) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    const u64 frame = span->chd_frame + (lba - span->lba);
    const u64 hunk = frame / chd.frames_per_hunk;
    const u64 offset = (frame % chd.frames_per_hunk) * CD_FRAME_SIZE;
    if (hunk > 0xFFFFFFFEull || offset + kRawSectorBytes > chd.hunk_buffer.size()) {
        chd.failed_hunk = (u32)std::min<u64>(hunk, 0xFFFFFFFFull);
        chd.failed_error = CHDERR_HUNK_OUT_OF_RANGE;
        return false;
    }
    if (hunk != chd.cached_hunk) {
        // The buffer may hold part of the failed hunk now: nothing is cached, the next read of
        // this hunk (or of the one cached before) decodes again.
        chd.cached_hunk = kNoHunk;
        const chd_error error = load_hunk(chd, (u32)hunk);
        if (error != CHDERR_NONE) {
            chd.failed_hunk = (u32)hunk;
            chd.failed_error = error;
            return false;
        }
        chd.cached_hunk = (u32)hunk;
    }
    std::memcpy(out, chd.hunk_buffer.data() + offset, kRawSectorBytes);
    if (span->mode == CHDTrackMode::Audio)
        swap_sample_bytes(out);
    return true;
}

bool stored_file_is_raw(const DiscFile &stream, u64 size, s32 sector_hint, bool *raw_out)
{
    if (sector_hint == kSectorHintMixed || sector_hint == 2336)
        return false;
    if (sector_hint == (s32)kRawSectorBytes) {
        *raw_out = true;
        return true;
    }
    if (sector_hint != kSectorHintUnknown) {
        *raw_out = false;
        return true;
    }
    u8 head[12] = {};
    const std::size_t got = stream.read_some_at(0, head, sizeof head);
    *raw_out = got == sizeof head ? std::memcmp(head, kSync, sizeof kSync) == 0
                                  : size % kRawSectorBytes == 0;
    return true;
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

bool ISOReader::Refuse(const std::string &why)
{
    open_error = why;
    return false;
}

void ISOReader::Close()
{
    opened = false;
    volume_id.clear();
    bin_path.clear();
    root_lba = root_size = 0;
    volume_sectors = 0;
    last_fault = SectorFaultInfo{};
    last_fault_lba = 0;
    tracks.clear();
    segments.clear();
    spans.clear();
    bin_run = BinRun{};
    total_sectors = 0;
    chd.reset();
}

bool ISOReader::Open(const std::string &path)
{
    Close();
    open_error.clear();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return Refuse("it does not exist");
    const bool ok = QuillfernV4::path_has_extension_ci(path, ".chd") ? OpenChd(path)
                                                                      : OpenTrackFiles(path);
    if (!ok) {
        const std::string why = open_error;
        Close();
        return Refuse(why);
    }
    opened = true;
    // A disc without a file system (an audio CD) still opens; only file access is empty.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_lba = root_size = volume_sectors = 0;
    }
    return true;
}

bool ISOReader::OpenChd(const std::string &path)
{
    auto state = std::make_unique<CHDState>();
    state->read_ahead_threads = read_ahead_threads;
    std::vector<CDTrack> chd_tracks;
    std::string why;
    if (!open_chd_state(path, *state, chd_tracks, why))
        return Refuse(why);
    tracks = std::move(chd_tracks);
    bin_path = path;
    chd = std::move(state);
    return true;
}

bool ISOReader::OpenTrackFiles(const std::string &path)
{
    std::optional<QuillfernV4::CueSheet> sheet;
    std::vector<std::string> files;
    if (QuillfernV4::path_has_extension_ci(path, ".cue")) {
        sheet = QuillfernV4::parse_cue_sheet(path);
        if (!sheet->ok)
            return Refuse("the cue sheet cannot be read");
        if (sheet->files.empty())
            return Refuse("the cue sheet names no track file");
        if (sheet->has_non_binary_file())
            return Refuse("the cue sheet names a track file that is not BINARY");
        if (const QuillfernV4::CueFileRef *outside = sheet->file_outside_folder())
            return Refuse("line " + std::to_string(outside->line) + " of the cue sheet names a track file outside "
                          "its folder: " + outside->name);
        for (const auto &file : sheet->files)
            files.push_back(file.path.string());
    } else {
        files.push_back(path);
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        // A folder, a FIFO or a device is never a track file.
        BinSegment segment;
        segment.path = files[i];
        const std::string which = sheet ? "its track file " + files[i] : std::string("it");
        std::string why;
        if (!segment.stream.open(files[i], kMaxDiscImageBytes, &why))
            return Refuse(which + " does not open: " + why);
        const u64 size = segment.stream.size();
        if (size < 1)
            return Refuse(which + " is empty");
        const s32 hint = sector_hint_for_file(sheet ? &*sheet : nullptr, i);
        if (!stored_file_is_raw(segment.stream, size, hint, &segment.raw))
            return Refuse(which + " holds 2336-byte or mixed sectors");
        const u64 sectors = size / (segment.raw ? kRawSectorBytes : kCookedSectorBytes);
        if (sectors > 0xFFFFFFFFull)
            return Refuse(which + " is too large for a CD");
        segment.sector_count = (u32)sectors;
        segments.push_back(std::move(segment));
    }

    static const std::vector<QuillfernV4::CueTrackRef> kNoTracks;
    const auto &cue_tracks = sheet ? sheet->tracks : kNoTracks;
    Layout layout(spans, tracks, sheet.has_value());
    for (std::size_t seg = 0; seg < segments.size(); ++seg)
        if (!layout.add_file(segments, (s32)seg, cue_tracks))
            return Refuse("its tracks run past 100 minutes");
    total_sectors = layout.total();
    if (tracks.empty())
        tracks.push_back({1, false, 0, 0});
    bin_path = files.front();
    return true;
}

std::optional<BinSpan> ISOReader::SpanForLBA(u32 lba) const
{
    const BinSpan *span = find_span(spans, lba);
    return span ? std::optional<BinSpan>(*span) : std::nullopt;
}

void ISOReader::SetReadAheadThreads(unsigned threads)
{
    read_ahead_threads = threads;
    if (chd) {
        chd->read_ahead.reset();
        chd->read_ahead_threads = threads;
    }
}

ChdReadAheadStats ISOReader::GetReadAheadStats() const
{
    return chd && chd->read_ahead ? chd->read_ahead->stats() : ChdReadAheadStats{};
}

u32 ISOReader::GetSectorCount() const
{
    if (!opened)
        return 0;
    return chd ? chd->total_frames : total_sectors;
}

bool ISOReader::Fail(u32 lba, SectorFault kind, u32 where)
{
    const bool within_volume = lba < volume_sectors;
    last_fault_lba = lba;
    last_fault = kind == SectorFault::PastImageEnd && !within_volume ? SectorFaultInfo{} : SectorFaultInfo{kind, where};
    return false;
}

std::string ISOReader::FaultReason(const SectorFaultInfo &fault) const
{
    char text[96];
    switch (fault.kind) {
    case SectorFault::PastImageEnd:
        std::snprintf(text, sizeof text, "the image ends at sector %u, before its volume's %u sectors",
                      GetSectorCount(), GetVolumeSectorCount());
        return text;
    case SectorFault::TrackFileShort:
        return "its track file " + TrackFilePath(fault.where) + " is shorter than when it was mounted";
    case SectorFault::ChdHunkDamaged:
        std::snprintf(text, sizeof text, "CHD hunk %u fails its CRC check", fault.where);
        return text;
    case SectorFault::ChdHunkUnreadable:
        std::snprintf(text, sizeof text, "CHD hunk %u cannot be read from the file", fault.where);
        return text;
    case SectorFault::SectorEdcFails:
        return "it fails its EDC check";
    case SectorFault::SectorEccFails:
        return "it fails its ECC check";
    case SectorFault::None:
        break;
    }
    return {};
}

bool ISOReader::ReadSector(u32 lba, u8 *buffer)
{
    last_fault = SectorFaultInfo{};
    if (!opened || !buffer)
        return false;
    if (chd) {
        u8 raw[kRawSectorBytes];
        CHDTrackMode mode = CHDTrackMode::Mode1;
        if (!read_chd_raw(*chd, lba, raw, &mode)) {
            const SectorFaultInfo fault = chd_fault(*chd, lba);
            return Fail(lba, fault.kind, fault.where);
        }
        if (!ChdSectorHolds(lba, raw, mode))
            return false;
        std::memcpy(buffer, raw + chd_user_data_offset(mode), kCookedSectorBytes);
        return true;
    }
    const BinSpan *span = find_span(spans, lba);
    if (!span)
        return Fail(lba, SectorFault::PastImageEnd);
    if (span->segment < 0) {
        std::memset(buffer, 0, kCookedSectorBytes);
        return true;
    }
    const BinSegment &segment = segments[(std::size_t)span->segment];
    const u64 sector = (u64)(lba - span->lba) + span->file_sector;
    const u8 *bytes = run_sector(bin_run, segment, span->segment, sector);
    if (!bytes)
        return Fail(lba, SectorFault::TrackFileShort, (u32)span->segment);
    if (segment.raw && !RawSectorHolds(lba, bytes))
        return false;
    // Raw files always deliver the Mode 2 Form 1 user data position.
    std::memcpy(buffer, bytes + (segment.raw ? 24 : 0), kCookedSectorBytes);
    return true;
}

bool ISOReader::ReadRawSector(u32 lba, u8 *buffer)
{
    last_fault = SectorFaultInfo{};
    if (!opened || !buffer)
        return false;
    if (chd) {
        CHDTrackMode mode = CHDTrackMode::Mode1;
        if (read_chd_raw(*chd, lba, buffer, &mode))
            return ChdSectorHolds(lba, buffer, mode);
        const SectorFaultInfo fault = chd_fault(*chd, lba);
        return Fail(lba, fault.kind, fault.where);
    }
    const BinSpan *span = find_span(spans, lba);
    if (!span)
        return Fail(lba, SectorFault::PastImageEnd);
    if (span->segment < 0) {
        std::memset(buffer, 0, kRawSectorBytes);
        return true;
    }
    const BinSegment &segment = segments[(std::size_t)span->segment];
    if (!segment.raw)
        return false;
    const u64 sector = (u64)(lba - span->lba) + span->file_sector;
    const u8 *bytes = run_sector(bin_run, segment, span->segment, sector);
    if (!bytes)
        return Fail(lba, SectorFault::TrackFileShort, (u32)span->segment);
    if (!RawSectorHolds(lba, bytes))
        return false;
    std::memcpy(buffer, bytes, kRawSectorBytes);
    return true;
}

std::string ISOReader::TrackFilePath(u32 index) const
{
    return index < segments.size() ? segments[index].path : std::string();
}

const CDTrack *ISOReader::FindTrack(s32 number) const
{
    for (const auto &track : tracks)
        if (track.number == number)
            return &track;
    return nullptr;
}

// The track whose pregap or data holds the sector is an audio track.
bool ISOReader::InAudioTrack(u32 lba) const
{
    const CDTrack *holder = nullptr;
    for (const auto &track : tracks)
        if (track.pregap_lba <= lba && (!holder || track.pregap_lba >= holder->pregap_lba))
            holder = &track;
    return holder && holder->audio;
}

// Audio carries no checks of its own: only data sectors are checked, once each while the run
// holds them.
bool ISOReader::RawSectorHolds(u32 lba, const u8 *bytes)
{
    return InAudioTrack(lba) || SectorChecksHold(lba, check_run_sector(bin_run, bytes));
}

bool ISOReader::ChdSectorHolds(u32 lba, const u8 *raw, CHDTrackMode mode)
{
    return mode == CHDTrackMode::Audio || SectorChecksHold(lba, cd_sector_check(raw));
}

bool ISOReader::SectorChecksHold(u32 lba, CdSectorCheck check)
{
    switch (check) {
    case CdSectorCheck::Holds:
        return true;
    case CdSectorCheck::EdcFails:
        return Fail(lba, SectorFault::SectorEdcFails, lba);
    case CdSectorCheck::EccFails:
        return Fail(lba, SectorFault::SectorEccFails, lba);
    }
    return true;
}

u32 ISOReader::TrackStartLBA(s32 number) const
{
    const CDTrack *t = FindTrack(number);
    return t ? t->start_lba : 0;
}

u32 ISOReader::TrackPregapLBA(s32 number) const
{
    const CDTrack *t = FindTrack(number);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(s32 number) const
{
    const CDTrack *t = FindTrack(number);
    return t && t->audio;
}

bool ISOReader::ReadSubChannelQ(u32 lba, u8 *q, bool *flag_out) const
{
    if (!opened || !q || !flag_out)
        return false;
    s32 current = 1;
    for (const auto &track : tracks) {
        if (track.pregap_lba > lba)
            break;
        current = track.number;
    }
    const CDTrack *entry = FindTrack(current);
    u8 index = 1;
    u32 relative = lba;
    if (entry) {
        index = lba >= entry->start_lba ? 1 : 0;
        relative = index ? lba - entry->start_lba : entry->start_lba - lba;
    }
    q[0] = entry && entry->audio ? 0x01 : 0x41;
    q[1] = to_bcd((u32)current);
    q[2] = index;
    write_bcd_msf(q + 3, relative);
    q[6] = 0;
    write_bcd_msf(q + 7, lba + 150);
    finish_subq_record(q);
    *flag_out = true;
    return true;
}

bool ISOReader::ReadSourceSubChannelQ(u32 lba, u8 *q, bool *flag_out) const
{
    return ReadSubChannelQ(lba, q, flag_out);
}

bool ISOReader::FirstFileIsRaw(const std::string &path, bool *raw_out)
{
    if (!raw_out)
        return false;
    std::string file = path;
    s32 hint = kSectorHintUnknown;
    if (QuillfernV4::path_has_extension_ci(path, ".cue")) {
        const auto sheet = QuillfernV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty() || sheet.files.front().outside)
            return false;
        file = sheet.files.front().path.string();
        hint = sector_hint_for_file(&sheet, 0);
    }
    DiscFile stream;
    if (!stream.open(file))
        return false;
    return stream.size() >= 1 && stored_file_is_raw(stream, stream.size(), hint, raw_out);
}

} // namespace PS1
