// Writing one texture dump of a DuckStation-style pack: a PNG written under a temporary name beside
// its target and then published under the target name, so that a reader never sees half a file and
// a dump already there (ours, another writer's or the user's) is never overwritten. C++, for the
// pack's own worker and tests.
#pragma once

#include <string>

#include "texpacks/duckstation_texture_pack_record.h"

namespace duck_pack {

// Writes `image` to `target_path`, the pack's "dumps" folder plus a canonical name and ".png".
// Only that last folder is ever created, and only inside a folder that exists; a "dumps" that is a
// symbolic link is refused. Answers an empty text when the dump was published or the target
// already exists (a symbolic link there counts as existing and is left alone), otherwise the
// failure's text. No temporary file is left behind on any path. Safe to call from several threads:
// the PNG bytes of one dump at a time are written, across all packs.
std::string write_dump(const std::string &target_path, const Image &image);
// Makes the pack's "dumps" folder as write_dump would, before any dump is due: an empty text when
// it is there (or was made), otherwise the failure's text.
std::string prepare_dump_folder(const std::string &folder);

} // namespace duck_pack
