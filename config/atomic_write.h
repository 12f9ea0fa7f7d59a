// Replacing files so that readers never see them half written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace psx {

// Writes bytes to "<target>.<pid>.tmp" beside the target, flushes and renames it over the target.
// An existing target's permission bits carry over to the new file. On failure the temporary file
// is removed, the target is untouched and *error (when given) says why.
bool atomic_write_file(const std::filesystem::path &target, std::string_view bytes, std::string *error = nullptr);

} // namespace psx

namespace QuillfernV4 {

// How the configuration writers store a file the player owns: an existing target that cannot be
// written is left alone (false); otherwise missing folders are created and the file is replaced
// through psx::atomic_write_file, following a symlinked target so the link stays a link.
bool replace_config_file(const std::filesystem::path &target, std::string_view bytes);

} // namespace QuillfernV4
