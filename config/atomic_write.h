// Replacing files so that readers never see them half written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace psx {

// Writes bytes to "<target>.<pid>.tmp" beside the target, flushes and renames it over the target.
// An existing target's permission bits carry over to the new file. On failure the temporary file
// is removed, the target is untouched and *error (when given) says why.
// Before it writes, temporaries of the same target left by a process that no longer runs (killed
// mid-write, or stopped by a file-size limit) are removed: see remove_stale_temporaries.
bool atomic_write_file(const std::filesystem::path &target, std::string_view bytes, std::string *error = nullptr);

// Writes all `length` bytes to the descriptor, again after an interrupted or short write. False at
// the first failing write (errno says why) or at one that writes nothing.
bool write_all(int fd, const void *data, std::size_t length);

// Puts a temporary file that a streaming writer finished beside the target in the target's place:
// its bytes reach the disk first, then one rename makes it the target, so that a crash leaves the
// old file or the new one, never an empty or cut-short one. 0, or the errno of the failing step;
// on failure the temporary stays where it is, for the caller to remove or to try again.
int publish_temporary_file(const std::filesystem::path &temporary, const std::filesystem::path &target);

// Whether a failed publish was refused by what stands in the target's place (a folder), which the
// caller may remove before one more try. A failure to put the bytes on the disk never is: the
// target must then stay as it was.
bool publish_blocked_by_target(int error);

// The file that a target which is a symbolic link stands for, all its links followed (a file that
// may not exist yet); the target itself otherwise. A writer that replaces a player's file writes
// there, so that the link stays a link and the file it names, wherever it lies, gets the bytes.
std::filesystem::path link_destination(const std::filesystem::path &target);

// atomic_write_file of the target's link_destination: through a symbolic link, the file it names
// is replaced, its temporary file beside it.
bool atomic_write_through_link(const std::filesystem::path &target, std::string_view bytes,
                               std::string *error = nullptr);

// Removes the regular files beside `target` named "<target's file name><infix><pid><rest>" whose
// pid is a positive number that names no running process and whose rest rest_matches accepts:
// the temporaries a writer of that naming left behind when it was killed mid-write.
void remove_stale_temporaries(const std::filesystem::path &target, std::string_view infix,
                              bool (*rest_matches)(std::string_view rest));

} // namespace psx

namespace QuillfernV4 {

// How the configuration writers store a file the player owns: an existing target that cannot be
// written, or that is no regular file (a folder, a FIFO, a device), is left alone (false);
// otherwise missing folders are created and the file is replaced through
// psx::atomic_write_through_link. A failed write says so on standard error.
bool replace_config_file(const std::filesystem::path &target, std::string_view bytes);

} // namespace QuillfernV4
