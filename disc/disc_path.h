// What to mount for the disc path the player chose, which file holds the data track, and why.
#ifndef PSX_DISC_PATH_H
#define PSX_DISC_PATH_H

#include <filesystem>
#include <string>

namespace QuillfernV4 {

struct DiscPathResolution {
    std::filesystem::path requested_path; // the chosen path, made absolute
    std::filesystem::path mount_path;     // what the image reader opens
    std::filesystem::path data_path;      // the file that holds the data track
    bool uses_cue = false;                // mount_path is a usable cue sheet
    bool owning_cue_found = false;        // a track image was chosen; its cue is mounted instead
    bool fell_back = false;               // the chosen cue was unusable; an image is mounted
    std::string explanation;              // a sentence for the player; empty when nothing to say
};

// Never fails: every outcome is described by the returned record.
DiscPathResolution resolve_disc_path(const std::filesystem::path &chosen);

} // namespace QuillfernV4

// The file that will be mounted for a chosen disc path (resolve_disc_path's mount_path): a bare
// track image becomes the cue sheet that owns it, and so on.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &path);

#endif
