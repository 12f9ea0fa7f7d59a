// Disc image reader: a CHD, a cue sheet with its track files, or one raw or cooked image, seen
// as a linear run of CD sectors addressed by LBA, with a small ISO 9660 file reader on top.
//
// An instance belongs to one thread at a time. Its only threads of its own are the CHD
// read-ahead workers, which decode into their own buffers and hand hunks over under a lock.
#ifndef PSX_ISO_READER_H
#define PSX_ISO_READER_H

#include "core/psx_types.h"
#include "disc/cd_sector_check.h"
#include "disc/chd_read_ahead.h"
#include "disc/disc_file.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace PS1 {

struct CDTrack {
    s32 number = 1;
    bool audio = false;
    u32 start_lba = 0;  // INDEX 01: where the track's own data starts
    u32 pregap_lba = 0; // where its pregap starts; start_lba when there is none
};

// One track file of a cue sheet or the single image, kept open while the image is open.
struct BinSegment {
    std::string path;
    DiscFile stream;
    u32 first_lba = 0;
    u32 sector_count = 0; // whole sectors in the file
    bool raw = false;     // 2352-byte sectors; false for 2048-byte cooked ones
};

// Track file sectors read ahead of a sequential reader in one call each: a run doubles while the
// reads go on sector after sector (up to a bounded buffer) and falls back to a single sector after
// a jump, so random access reads no more than it asks for.
struct BinRun {
    s32 segment = -1; // whose sectors are held; -1 for none
    u64 first = 0;    // file sector of the first one held
    u32 held = 0;     // whole sectors held
    u32 sector_bytes = 0;
    u32 length = 1;   // sectors the last read asked for
    s32 last_segment = -1;
    u64 last_sector = 0;
    u64 checked = 0;  // bit i: held sector i passed its checks (a run holds at most 64)
    // Room for the longest run, made by the first read and never cleared: only the sectors held
    // are read back, so the pages a short run never reaches are never touched.
    std::unique_ptr<u8[]> bytes;
};

// Spans tile the disc from LBA 0 without gaps or overlaps.
struct BinSpan {
    u32 lba = 0;
    u32 count = 0;
    s32 segment = -1; // index into the segments; -1 for silence no file holds
    u32 file_sector = 0;
};

// The TYPE words of CHD track metadata, in this order.
enum class CHDTrackMode : u8 {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

struct CHDSpan {
    u32 lba = 0;
    u32 count = 0;
    u64 chd_frame = 0;
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool present = false; // false for pregap silence the CHD does not store
};

struct CHDState {
    chd_file *file = nullptr;
    u32 hunk_bytes = 0;
    u32 frames_per_hunk = 0;
    u32 cached_hunk = 0xFFFFFFFFu;
    // The hunk of the last read that failed to decode, and why.
    u32 failed_hunk = 0xFFFFFFFFu;
    chd_error failed_error = CHDERR_NONE;
    u32 total_frames = 0;
    std::vector<u8> hunk_buffer;
    std::vector<CHDSpan> spans;

    // Read-ahead: started once the reader has missed the cache on a few consecutive hunks, with
    // up to read_ahead_threads workers (0: never).
    unsigned read_ahead_threads = 0;
    u32 last_missed_hunk = 0xFFFFFFFFu;
    u32 sequential_misses = 0;
    std::unique_ptr<ChdReadAhead> read_ahead;

    CHDState() = default;
    CHDState(const CHDState &) = delete;
    CHDState &operator=(const CHDState &) = delete;
    ~CHDState();
};

struct ISOFileEntry {
    std::string name; // identifier without the ";1" version suffix
    u32 lba = 0;
    u32 size = 0;
    bool is_directory = false;
};

// Why the last failed read could not give its sector, when the image should hold it: the image
// ends before its volume does (`where` unused), a track file holds fewer sectors than it did at
// open (`where`: the track file's index), a CHD hunk fails its check or cannot be read from the
// file (`where`: the hunk), or a raw data sector fails its EDC or its ECC (`where`: the sector;
// checked alike in track files and in CHD images, so a sector reads the same from either).
// None for a sector that is simply not on the disc: past the end of the image and of its volume,
// or a raw read of cooked sectors.
enum class SectorFault : u8 {
    None,
    PastImageEnd,
    TrackFileShort,
    ChdHunkDamaged,
    ChdHunkUnreadable,
    SectorEdcFails,
    SectorEccFails,
};

struct SectorFaultInfo {
    SectorFault kind = SectorFault::None;
    u32 where = 0;
    bool operator==(const SectorFaultInfo &) const = default;
};

// Sector-size hint of a track file: what its cue tracks name.
constexpr s32 kSectorHintUnknown = 0;
constexpr s32 kSectorHintMixed = -1;

// Worker threads a reader decodes CHD hunks ahead with unless told otherwise: up to four, leaving
// one hardware thread to the reader.
unsigned default_read_ahead_threads();

// The 2352 bytes of a CHD sector (CD audio as little-endian samples); mode_out is optional.
bool read_chd_raw(CHDState &chd, u32 lba, u8 *out, CHDTrackMode *mode_out);
// Whether a track file holds raw 2352-byte sectors. False when the file cannot be mounted
// (2336-byte or mixed sector sizes).
bool stored_file_is_raw(const DiscFile &stream, u64 size, s32 sector_hint, bool *raw_out);

// Subchannel Q helpers: minutes, seconds and frames of a frame count as three BCD bytes, and the
// record's inverted CRC-16 (polynomial 0x1021, initial value 0) over bytes 0-9, high byte first.
void write_bcd_msf(u8 *out, u32 frames);
void finish_subq_record(u8 q[12]);

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader &) = delete;
    ISOReader &operator=(const ISOReader &) = delete;

    bool Open(const std::string &path);
    void Close();
    bool IsOpen() const { return opened; }
    // Why the last Open failed ("it is empty", "the cue sheet names no track file", ...); empty
    // after one that worked.
    const std::string &OpenError() const { return open_error; }

    bool ReadSector(u32 lba, u8 *buffer);    // 2048 bytes of user data
    bool ReadRawSector(u32 lba, u8 *buffer); // the whole 2352-byte sector
    std::optional<BinSpan> SpanForLBA(u32 lba) const;
    u32 GetSectorCount() const;
    // The sector count the primary volume descriptor gives its volume; 0 without one.
    u32 GetVolumeSectorCount() const { return volume_sectors; }
    // Why the last ReadSector or ReadRawSector that answered false failed (None after a success).
    SectorFaultInfo LastFault() const { return last_fault; }
    // The sector of the last read that answered false.
    u32 LastFaultLba() const { return last_fault_lba; }
    // Why a fault keeps a sector from being read, to follow "sector N cannot be read: ".
    std::string FaultReason(const SectorFaultInfo &fault) const;
    // The path of a track file (the image itself when there is one file); empty for another index.
    std::string TrackFilePath(u32 index) const;

    // Worker threads for decoding CHD hunks ahead of sequential reads (0: decode on the reading
    // thread only); applies to the open image at once and to later ones. Workers start only once
    // reads run sequentially and stop when the image is closed.
    void SetReadAheadThreads(unsigned threads);
    // All zero while no workers run.
    ChdReadAheadStats GetReadAheadStats() const;

    u32 TrackCount() const { return (u32)tracks.size(); }
    u32 TrackStartLBA(s32 number) const;
    u32 TrackPregapLBA(s32 number) const;
    bool TrackIsAudio(s32 number) const;

    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    std::pair<u32, u32> GetRootDirectory() const { return {root_lba, root_size}; }

    // A synthesised subchannel Q record (12 bytes); flag_out is set on success.
    bool ReadSubChannelQ(u32 lba, u8 *q, bool *flag_out) const;
    bool ReadSourceSubChannelQ(u32 lba, u8 *q, bool *flag_out) const;

    static bool FirstFileIsRaw(const std::string &path, bool *raw_out);

    // ISO 9660.
    bool ParseVolumeDescriptor();
    static u32 Read733(const u8 *field);
    bool ParseDirectoryRecord(const u8 *record, ISOFileEntry &entry) const;
    std::vector<ISOFileEntry> ListFilesByLBA(u32 lba, u32 length);
    std::vector<ISOFileEntry> ListFiles(const std::string &directory);
    bool FindFile(const std::string &path, ISOFileEntry &entry);
    std::size_t ReadFile(const std::string &path, u8 *buffer, std::size_t limit);
    u32 GetFileSize(const std::string &path);

private:
    bool OpenChd(const std::string &path);
    bool OpenTrackFiles(const std::string &path);
    const CDTrack *FindTrack(s32 number) const;
    bool InAudioTrack(u32 lba) const;
    bool RawSectorHolds(u32 lba, const u8 *bytes);
    bool ChdSectorHolds(u32 lba, const u8 *raw, CHDTrackMode mode);
    bool SectorChecksHold(u32 lba, CdSectorCheck check);
    bool Fail(u32 lba, SectorFault kind, u32 where = 0);
    bool Refuse(const std::string &why);

    bool opened = false;
    std::string volume_id;
    std::string bin_path;
    u32 root_lba = 0;
    u32 root_size = 0;
    u32 volume_sectors = 0;
    SectorFaultInfo last_fault;
    u32 last_fault_lba = 0;
    std::string open_error;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::vector<BinSpan> spans;
    BinRun bin_run;
    u32 total_sectors = 0;
    std::unique_ptr<CHDState> chd;
    unsigned read_ahead_threads = default_read_ahead_threads();
};

} // namespace PS1

#endif
