// Cue sheets: FILE, TRACK, INDEX, PREGAP and POSTGAP lines read into a plain record.
#ifndef PSX_CUE_SHEET_H
#define PSX_CUE_SHEET_H

#include "core/psx_types.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace QuillfernV4 {

struct CueFileRef {
    std::string name;           // as written in the cue (letter case and backslashes kept)
    std::filesystem::path path; // what the name resolves to below the cue's folder
    bool binary = false;        // the type word is BINARY (any case)
    bool exists = false;        // path exists and is not a directory
    // The name leaves the cue sheet's folder (an absolute path, or ".." above it): such a file is
    // never looked at, and counts as missing.
    bool outside = false;
    int line = 0; // the cue line of the FILE, from 1
};

struct CueTrackRef {
    s32 number = 0;
    bool audio = false;
    std::size_t file_index = 0; // last FILE before the track's INDEX 01
    u32 index1 = 0;             // frames from the start of its file
    u32 index0 = 0;
    bool has_index0 = false;
    u32 pregap = 0;       // frames of silence before the track, not stored in the file
    u32 postgap = 0;      // frames of silence after the track, not stored in the file
    u32 sector_size = 0;  // 2048, 2336 or 2352; 0 when the TRACK type does not say
};

struct CueSheet {
    bool ok = false; // the cue file could be opened
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    // ok, at least one FILE, and every FILE binary and present.
    bool usable() const;
    bool has_non_binary_file() const;
    // The first FILE whose name leaves the cue sheet's folder; null when none does.
    const CueFileRef *file_outside_folder() const;
    // FILE index of the first data track; 0 when there is none.
    std::size_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path &cue_path);
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &base_folder,
                                                const std::string &name);
// extension includes the dot (".cue"); compared ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path &path, const char *extension);

} // namespace QuillfernV4

#endif
