// Game passwords of another console family: a line in a text file, or a checked record inside the
// game's save file. The save file is the player's, so the record is read through the outside-input
// opener and believed only when every byte of it checks out.
#include "launcher/launcher_model_features.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/input_file.h"
#include "launcher/launcher_model_internal.h"

namespace {

constexpr size_t kRecordSize = 22;
constexpr size_t kDigits = 12;
constexpr u8 kRecordVersion = 1;
const char kRecordTag[] = "VESKPASS";
// The first line of the text file is at most 127 characters; a longer file is read only this far.
constexpr size_t kTextPrefix = 128;

bool nonempty(const char *text) { return text && text[0]; }

u8 check_byte(const u8 *digits)
{
    u8 h = digits[0] ^ 0x9A;
    for (size_t i = 1; i < kDigits; ++i) h = static_cast<u8>(h * 33) ^ digits[i];
    return h;
}

bool digit_valid(u8 digit) { return digit >= 1 && digit <= 8; }

off_t record_offset(const LauncherModel *m)
{
    return m->game.password_save_offset > 0 ? m->game.password_save_offset : 0;
}

void reload_from_text(LauncherModel *m)
{
    std::string prefix;
    if (!nonempty(m->game.password_text_path) ||
        !psx::read_input_file_prefix(m->game.password_text_path, UINT64_MAX, kTextPrefix, prefix))
        return;
    const size_t line_end = prefix.find_first_of("\r\n");
    if (line_end != std::string::npos) prefix.resize(line_end);
    lm_copy(m->game.password_text, prefix.c_str());
}

bool read_record(const char *path, off_t offset, u8 record[kRecordSize])
{
    std::uint64_t size = 0;
    const int fd = psx::open_input_file(path, UINT64_MAX, &size);
    if (fd < 0) return false;
    const ssize_t got = ::pread(fd, record, kRecordSize, offset);
    ::close(fd);
    return got == static_cast<ssize_t>(kRecordSize);
}

void reload_from_save(LauncherModel *m)
{
    u8 record[kRecordSize];
    if (!read_record(m->game.password_save_path, record_offset(m), record)) return;
    const u8 *digits = record + 9;
    if (std::memcmp(record, kRecordTag, 8) != 0 || record[8] != kRecordVersion) return;
    for (size_t i = 0; i < kDigits; ++i)
        if (!digit_valid(digits[i])) return;
    if (record[21] != check_byte(digits)) return;
    std::snprintf(m->game.password_text, sizeof m->game.password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", digits[0],
                  digits[1], digits[2], digits[3], digits[4], digits[5], digits[6], digits[7], digits[8], digits[9],
                  digits[10], digits[11]);
}

// Exactly twelve digits 1..8; spaces, tabs, line ends and '-' may separate them.
bool parse_digits(const char *text, u8 digits[kDigits])
{
    size_t count = 0;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '-') continue;
        if (*p < '1' || *p > '8' || count == kDigits) return false;
        digits[count++] = static_cast<u8>(*p - '0');
    }
    return count == kDigits;
}

void commit_to_text(const LauncherModel *m, const char *text)
{
    if (!nonempty(m->game.password_text_path)) return;
    FILE *file = std::fopen(m->game.password_text_path, "w");
    if (!file) return;
    std::fprintf(file, "%s\n", text ? text : "");
    std::fclose(file);
}

// Opens the save file for update (created when missing), refusing anything but a regular file.
int open_save_for_update(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void commit_to_save(const LauncherModel *m, const u8 digits[kDigits])
{
    u8 record[kRecordSize];
    std::memcpy(record, kRecordTag, 8);
    record[8] = kRecordVersion;
    std::memcpy(record + 9, digits, kDigits);
    record[21] = check_byte(digits);

    const int fd = open_save_for_update(m->game.password_save_path);
    if (fd < 0) return;
    const off_t offset = record_offset(m);
    const off_t minimum = m->game.password_save_size > 0 ? m->game.password_save_size : 2048;
    const off_t required = std::max(minimum, offset + static_cast<off_t>(kRecordSize));
    struct stat st;
    const bool sized = ::fstat(fd, &st) == 0 && (st.st_size >= required || ::ftruncate(fd, required) == 0);
    if (sized) (void)!::pwrite(fd, record, kRecordSize, offset);
    ::close(fd);
}

} // namespace

extern "C" {

void launcher_model_password_reload(LauncherModel *m)
{
    if (!m) return;
    m->game.password_text[0] = '\0';
    if (nonempty(m->game.password_save_path))
        reload_from_save(m);
    else
        reload_from_text(m);
}

void launcher_model_password_commit(LauncherModel *m, const char *text)
{
    if (!m) return;
    if (!nonempty(m->game.password_save_path)) {
        commit_to_text(m, text);
        launcher_model_password_reload(m);
        return;
    }
    u8 digits[kDigits];
    if (!parse_digits(text, digits)) return;
    commit_to_save(m, digits);
    launcher_model_password_reload(m);
}

} // extern "C"
