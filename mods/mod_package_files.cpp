/*
 * Loads package files whole into memory, judges archive entry names by their text, and turns text
 * into a SHA-256 hex string. The three functions keep no shared state and need no call order. Only
 * loading reports a reason for failure; the name check just answers yes or no.
 */
#include "mods/mod_package_files.h"

#include <unistd.h>

#include <limits>

#include "config/input_file.h"
#include "disc/psx_sha256.h"

namespace QuillfernV4 {

namespace {

constexpr std::size_t kMaxArchiveNameBytes = 512;

// Always returns false, so a caller can store the message and fail in one expression; a null error
// drops the text.
bool set_error(std::string *error, std::string text)
{
    if (error) *error = std::move(text);
    return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

bool read_file(const std::filesystem::path &path, std::vector<u8> &out, std::string *error)
{
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(path, std::numeric_limits<std::uint64_t>::max(), &size);
    if (fd < 0) return set_error(error, "cannot open " + path.string());
    if (size > kModFileMaxBytes) {
        ::close(fd);
        return set_error(error, "archive is too large");
    }
    // The cap is checked first, so an oversized file never causes this allocation.
    out.resize(static_cast<std::size_t>(size));
    const bool whole = psx::read_exactly(fd, out.data(), out.size());
    ::close(fd);
    return whole || set_error(error, "cannot read " + path.string());
}

bool safe_archive_name(std::string_view name)
{
    if (name.empty() || name.size() > kMaxArchiveNameBytes) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() > 1 && is_ascii_letter(name[0]) && name[1] == ':') return false;
    // The operating system ends a name at its first NUL: what it would open is not what was judged.
    if (name.find('\0') != std::string_view::npos) return false;
    // Normalising first lets a/../b pass as b, while a/../../b becomes ../b and a/.. becomes ".",
    // both refused below. A trailing slash leaves an empty last part, also refused.
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
    for (const std::filesystem::path &part : normal) {
        const std::string &text = part.native();
        if (text.empty() || text == "." || text == "..") return false;
    }
    return true;
}

std::string fingerprint_text(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    u8 digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    std::string hex;
    hex.reserve(64);
    for (const u8 byte : digest) {
        // High half first: 0xA5 becomes "a5".
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

} // namespace QuillfernV4
