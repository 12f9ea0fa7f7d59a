// A generated disc that compresses the way a game disc does, for the whole-disc reading benchmarks:
// an ISO 9660 data track (made by genisoimage from generated files, stored as Mode 2 Form 1
// sectors) holding code-like, table-like and image-like files, followed by CD-audio tracks of
// generated tones. It is written as one .bin under a cue sheet and as a CHD by the tests' own
// writer, so the same sectors can be read from both.
#pragma once

#include "core/psx_types.h"
#include "tests/disc/chd_writer.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace disc_bench {

// How the generated disc is made. The sizes are in 2352-byte frames.
struct RealisticDiscShape {
    u32 data_frames = 60'000;  // the ISO 9660 track, files and file system together
    u32 audio_tracks = 5;
    u32 audio_frames = 30'000; // all audio tracks together
};

// Where one hunk's bytes lie in a written CHD and how the writer stored them.
struct StoredHunk {
    u8 kind = 0; // the compressor slot, or disc_test::kHunkRaw
    u64 offset = 0;
    u32 length = 0;
};

// What a written CHD holds: each codec slot's hunks and the stored size against the raw size.
struct ChdMix {
    std::string name; // the codec names joined with '+'
    std::array<u32, disc_test::kHunkKinds> hunks_by_kind{};
    u64 file_bytes = 0;
    u64 logical_bytes = 0;
    std::vector<StoredHunk> stored; // in hunk order; empty when a kept file predates the list
};

class RealisticDisc {
public:
    // Files go to dir. With keep, files already there from an earlier run of the same shape are
    // used again (and nothing is removed at the end); otherwise dir is removed with the object.
    RealisticDisc(std::filesystem::path dir, const RealisticDiscShape &shape, bool keep);
    ~RealisticDisc();
    RealisticDisc(const RealisticDisc &) = delete;
    RealisticDisc &operator=(const RealisticDisc &) = delete;

    // False when genisoimage is missing or a file cannot be written.
    bool ready() const { return ready_; }
    u32 sectors() const { return sectors_; }
    std::filesystem::path cue() const;
    std::filesystem::path bin() const;
    // The CHD of the disc with these codecs in slots 0..3, written on first use.
    std::filesystem::path chd(const disc_test::ChdCodecs &codecs, ChdMix *mix = nullptr);

private:
    bool build();
    std::string stem() const;

    std::filesystem::path dir_;
    RealisticDiscShape shape_;
    bool keep_;
    bool ready_ = false;
    u32 sectors_ = 0;
};

// The shape PSX_CHD_BENCH_FRAMES asks for (two thirds data, one third audio), else the default.
RealisticDiscShape shape_from_environment();

} // namespace disc_bench
