// Resident packs: title code names files of the mounted disc, and gets their whole contents (and
// blobs its derive callback computes from them) in host memory. A verified copy is kept in a cache
// file ("QFRNES01") so that the next start with the same disc, content plan and description loads
// it instead of reading and hashing every file again.
//
// Prepare, emit and reads of a pack run on one thread at a time (the emulation thread); nothing
// here holds a lock.
#pragma once

#include <array>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/psx_types.h"

struct PSXResidentSink;

// Called once per file while a pack is built: `data` holds `length` bytes (the file padded to whole
// sectors); `stock` is 1 when the file matched its expected size and digest. Non-zero = success.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink *sink, u32 file_index, const u8 *data, u32 length, u32 stock,
                                   void *user);

struct PSXResidentFile {
    const char *path;   // on the disc, non-empty
    u32 size;           // expected byte size, 0 = any
    const char *sha256; // 64 lower-case hex digits of the sector-padded contents, or null
};

struct PSXResidentSpec {
    u32 struct_size;             // at least 72
    const char *title;           // names the cache folder: no '.', '/', ':' or '\'
    const char *format;          // names the pack files: letters, digits, '_', '-' and '.'
    const PSXResidentFile *files;
    u32 file_count;              // at least 1
    u32 strict;                  // 1: a file with an expected digest must match it
    u32 max_file_bytes;          // 0 = 737,280,000
    PSXResidentDeriveFn derive;  // may be null
    void *user;                  // handed to derive
    u32 keep;                    // older packs of the format kept in the folder; 0 = 3
};

struct PSXResidentPack {
    struct FileRec {
        u32 lba;
        u32 size;   // as the disc's directory gives it
        u32 length; // size rounded up to whole 2,048-byte sectors
        u32 stock;
        u32 blob;
    };
    struct DerivedRec {
        u32 file;
        u32 value;
        std::array<u8, 16> tag;
        u32 blob;
    };
    struct Blob {
        u64 offset; // in the payload, a multiple of 16
        u32 length;
        std::array<u8, 32> sha256;
    };

    std::vector<u8> payload;                // a loaded pack's blobs at their offsets
    std::vector<std::vector<u8>> blob_data; // a built pack's blobs, one vector each
    u64 built_size = 0;
    bool separate_blobs = false;
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<u32> lba_index; // file indices by ascending lba
    u32 modified = 0;           // files whose stock is 0
};

struct PSXResidentSink {
    PSXResidentPack *pack = nullptr;
    std::map<std::array<u8, 32>, u32> digests; // contents already stored, to their blob
    u32 file_count = 0;
    std::string error;
};

// The pack these files and derivations describe, or null (an invalid request, or a failure
// recorded in the status record).
// The pointer stays valid until the next prepare of the same title and format.
PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec);
// Adds a blob derived from file `file` (16 tag bytes, or null for zeros). 1 added, 0 refused.
int psx_resident_emit(PSXResidentSink *sink, u32 file, u32 value, const u8 *tag, const u8 *data, u32 length);

// ---- Reading a pack ----
// Every query takes a null pack, and an index at or past the count, as "nothing": 0 or null, with
// the outputs left as they were. Pointers handed out live as long as the pack.

u32 psx_resident_file_count(const PSXResidentPack *pack);
// The file's bytes (padded to whole sectors); `size` gets its byte size, `length` the padded one.
const u8 *psx_resident_file(const PSXResidentPack *pack, u32 index, u32 *size, u32 *length);
u32 psx_resident_file_lba(const PSXResidentPack *pack, u32 index);
u32 psx_resident_file_stock(const PSXResidentPack *pack, u32 index);
u32 psx_resident_modified_files(const PSXResidentPack *pack);
// The bytes of sector `lba` inside the file that holds it, when `bytes` from there stay within the
// file's padded length; `file_index` (may be null) gets that file. Null otherwise.
const u8 *psx_resident_find_lba(const PSXResidentPack *pack, u32 lba, u32 bytes, u32 *file_index);
u32 psx_resident_derived_count(const PSXResidentPack *pack);
// A derived blob's bytes; each output may be null (`tag` takes 16 bytes).
const u8 *psx_resident_derived(const PSXResidentPack *pack, u32 index, u32 *file, u32 *value, u8 *tag,
                               u32 *length);

// Guest addresses [start, end).
struct PSXResidentRange {
    u32 start;
    u32 end;
};
// 1 when the SHA-256 of the guest bytes of every range, in order, written as 64 lower-case hex
// digits, equals `sha256`. A range whose end lies below its start fails the match.
int psx_resident_guest_ranges_match(const PSXResidentRange *ranges, u32 count, const char *sha256);

// ---- Read events and reports ----

// Appends a read event to the ring of the newest 8,192. `op` is kept, not copied: it must outlive
// the event (a literal, as a rule); null or empty reads "?".
void psx_resident_record(const char *op, s32 file, u32 lba, u32 bytes, int served);
// JSON reports for the debug server, written NUL-terminated into `buffer` only when they fit
// whole; 0 (buffer untouched) otherwise, so the caller can retry with a larger one.
int psx_resident_status_json(char *buffer, int capacity);
// Events whose host frame lies in [frame_lo, frame_hi], the newest `max_entries` of them.
int psx_resident_events_json(char *buffer, int capacity, u64 frame_lo, u64 frame_hi, u32 max_entries);

namespace QuillfernV4 {

// One per (title, format) pair, created on its first valid prepare and never removed.
struct ResidentRecord {
    std::string title;
    std::string format;
    std::string state;
    std::string error;
    std::string path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0.0;
};
std::deque<ResidentRecord> &resident_records();

using ResidentKey = std::array<u8, 32>;

// Loads a cache file and checks it whole against the key and file count; null for any fault.
// The event ring empty and its running count back at 0; the product never resets it.
void resident_events_clear_for_tests();

std::unique_ptr<PSXResidentPack> resident_load_cache_file(const std::filesystem::path &path, const ResidentKey &key,
                                                          u32 file_count);

} // namespace QuillfernV4
