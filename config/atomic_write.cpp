#include "config/atomic_write.h"

#include <cstdio>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace psx {

namespace {

// The bytes reach the disk before the rename makes them the target, so that a crash right after
// never leaves an empty or cut-short file in the target's place.
bool write_whole_file(const fs::path &path, std::string_view bytes)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fflush(out) == 0 && ok;
    ok = ok && ::fsync(::fileno(out)) == 0;
    return std::fclose(out) == 0 && ok;
}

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
    tmp += ".";
    tmp += std::to_string(::getpid());
    tmp += ".tmp";

    std::error_code ec;
    if (!write_whole_file(tmp, bytes)) {
        fs::remove(tmp, ec);
        set_error(error, "temporary write failed");
        return false;
    }
    const fs::file_status existing = fs::status(target, ec);
    if (!ec && fs::exists(existing)) fs::permissions(tmp, existing.permissions(), ec);

    fs::rename(tmp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        set_error(error, ec.message());
        return false;
    }
    return true;
}

} // namespace psx

namespace QuillfernV4 {

namespace {

// The file a symlinked target stands for; the target itself otherwise.
fs::path link_destination(const fs::path &target)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
    const fs::path resolved = fs::weakly_canonical(target, ec);
    return ec ? target : resolved;
}

} // namespace

bool replace_config_file(const fs::path &target, std::string_view bytes)
{
    const fs::path destination = link_destination(target);
    std::error_code ec;
    if (fs::exists(fs::status(destination, ec)) && ::access(destination.c_str(), W_OK) != 0) return false;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    return psx::atomic_write_file(destination, bytes);
}

} // namespace QuillfernV4
