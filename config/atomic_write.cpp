/*
 * Replaces files by writing the new bytes to a temporary beside the target, forcing them to disk
 * and renaming it into place. The temporary's name holds the writer's process id, by which a later
 * write to the same target recognises and deletes what a dead process left behind. Symbolic links
 * are resolved before the write, since a rename onto a link would replace the link and not the
 * file it names.
 */
#include "config/atomic_write.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace psx {

namespace {

// The bytes reach the disk before the rename makes them the target, so that a crash right after
// never leaves an empty or cut-short file in the target's place. 0, or the errno of the first
// failing step.
int write_whole_file(const fs::path &path, std::string_view bytes)
{
    // Cleared so that a failure which sets no errno is reported as EIO and not as a value left
    // from earlier code.
    errno = 0;
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return errno ? errno : EIO;
    int error = 0;
    // Keeps the first error while later steps still run, so the stream is closed even after a
    // failed write.
    auto note = [&error](bool step_ok) {
        if (!step_ok && !error) error = errno ? errno : EIO;
    };
    note(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size());
    note(std::fflush(out) == 0);
    if (!error) note(::fsync(::fileno(out)) == 0);
    note(std::fclose(out) == 0);
    return error;
}

// Digits only, and not too many for a process id.
bool parse_pid(std::string_view text, long &pid)
{
    // Nine digits give at most 999999999, so the sum below cannot overflow even a 32-bit long.
    if (text.empty() || text.size() > 9) return false;
    pid = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        pid = pid * 10 + (c - '0');
    }
    // Zero is refused because kill would take it as the caller's own process group.
    return pid > 0;
}

// A process id that names no running process (another user's process still counts as running).
bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

bool atomic_temporary_rest(std::string_view rest) { return rest == ".tmp"; }

void set_error(std::string *error, const std::string &text)
{
    if (error) *error = text;
}

} // namespace

bool atomic_write_file(const fs::path &target, std::string_view bytes, std::string *error)
{
    if (target.empty() || !target.has_filename()) {
        set_error(error, "destination has no filename");
        return false;
    }
    fs::path tmp = target;
    // Appends to the name without a separator: "a.toml" in process 4321 becomes "a.toml.4321.tmp".
    // It stays in the target's folder because rename cannot cross file systems. The "." and ".tmp"
    // must match what the cleanup below looks for.
    tmp += ".";
    tmp += std::to_string(::getpid());
    tmp += ".tmp";

    remove_stale_temporaries(target, ".", atomic_temporary_rest);
    std::error_code ec;
    if (const int failed = write_whole_file(tmp, bytes); failed != 0) {
        fs::remove(tmp, ec);
        set_error(error, std::string("temporary write failed: ") + std::strerror(failed));
        return false;
    }
    // The bits are copied before the rename, so the target never appears with default ones. A
    // failed copy does not stop the save, as rename sets ec anew.
    const fs::file_status existing = fs::status(target, ec);
    if (!ec && fs::exists(existing)) fs::permissions(tmp, existing.permissions(), ec);

    fs::rename(tmp, target, ec);
    if (ec) {
        // A separate code, so that the removal does not overwrite the rename error reported below.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        set_error(error, ec.message());
        return false;
    }
    return true;
}

bool write_all(int fd, const void *data, std::size_t length)
{
    const char *at = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, at, length);
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since retrying it could loop forever.
        if (written <= 0) return false;
        at += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

int publish_temporary_file(const fs::path &temporary, const fs::path &target)
{
    errno = 0;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno ? errno : EIO;
    const bool synced = ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int sync_error = errno ? errno : EIO;
    ::close(fd);
    if (!synced) return sync_error;
    errno = 0;
    return ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : (errno ? errno : EIO);
}

bool publish_blocked_by_target(int error) { return error == EISDIR || error == ENOTEMPTY || error == EEXIST; }

fs::path link_destination(const fs::path &target)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
    const fs::path resolved = fs::weakly_canonical(target, ec);
    return ec ? target : resolved;
}

bool atomic_write_through_link(const fs::path &target, std::string_view bytes, std::string *error)
{
    return atomic_write_file(link_destination(target), bytes, error);
}

void remove_stale_temporaries(const fs::path &target, std::string_view infix, bool (*rest_matches)(std::string_view))
{
    const std::string prefix = target.filename().string() + std::string(infix);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view after = std::string_view(name).substr(prefix.size());
        // For "a.toml.4321.tmp" the text after the prefix is "4321.tmp", which gives four digits
        // and the rest ".tmp". When there are only digits the search returns npos, which min cuts
        // to the length.
        const std::size_t digits = std::min(after.find_first_not_of("0123456789"), after.size());
        long pid = 0;
        if (!parse_pid(after.substr(0, digits), pid) || !rest_matches(after.substr(digits))) continue;
        // This process's own temporaries may still be in use. lstat keeps a link from passing as
        // the regular file it points to.
        struct stat st {};
        if (pid == ::getpid() || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !process_gone(pid))
            continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

} // namespace psx

namespace QuillfernV4 {

bool replace_config_file(const fs::path &target, std::string_view bytes)
{
    const fs::path destination = psx::link_destination(target);
    std::error_code ec;
    const fs::file_status existing = fs::status(destination, ec);
    // Rename needs write permission on the folder only, so without the access check a read-only
    // file would be replaced.
    if (fs::exists(existing) && (!fs::is_regular_file(existing) || ::access(destination.c_str(), W_OK) != 0))
        return false;
    // An error here is not examined, because a missing folder makes the temporary write below fail
    // and be reported.
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    std::string error;
    if (psx::atomic_write_file(destination, bytes, &error)) return true;
    std::fprintf(stderr, "quillfern: %s was not saved (%s); the file on disk is unchanged\n", destination.c_str(),
                 error.c_str());
    return false;
}

} // namespace QuillfernV4
