// Persistent game options: arming, the store hook, saving at exit and the debug report.
#include "config/game_options.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "config/atomic_write.h"
#include "config/guest_address.h"
#include "config/input_file.h"
#include "config/toml_file.h"
#include "config/utf8.h"
#include "core/memory.h"

namespace {

constexpr size_t kPathCapacity = 1024;
constexpr size_t kNameCapacity = 32;
constexpr int kLinePiece = 256; // pieces of at most 255 characters

s32 g_count = 0;
char g_path[kPathCapacity];
u32 g_addr[GAME_OPTIONS_MAX];
u8 g_size[GAME_OPTIONS_MAX];
char g_name[GAME_OPTIONS_MAX][kNameCapacity];
s32 g_vmin[GAME_OPTIONS_MAX];
s32 g_vmax[GAME_OPTIONS_MAX];
u32 g_loaded[GAME_OPTIONS_MAX];
u8 g_loaded_valid[GAME_OPTIONS_MAX];
s32 g_have_file = 0;
s32 g_dbg_fopen = 0;
s32 g_dbg_matched = 0;
s32 g_dbg_rejected = 0;
s32 g_dbg_ver_bad = 0;

void reset_state()
{
    g_count = 0;
    g_path[0] = '\0';
    g_have_file = 0;
    g_dbg_fopen = 0;
    g_dbg_matched = 0;
    g_dbg_rejected = 0;
    g_dbg_ver_bad = 0;
    std::memset(g_loaded_valid, 0, sizeof g_loaded_valid);
}

bool is_utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cut to what fits, but never inside a UTF-8 character: a name cut there would no longer be
// text, and the values file could not be written with it.
void keep_name(char (&out)[kNameCapacity], const char *name)
{
    size_t length = std::strlen(name);
    if (length >= kNameCapacity) {
        length = kNameCapacity - 1;
        while (length > 0 && is_utf8_continuation(name[length])) --length;
    }
    std::memcpy(out, name, length);
    out[length] = '\0';
}

// Why a name cannot stand as a key of the values file ("" when it can): the file is read line
// by line, the key ends at the first "=", and a line starting with "#" is a comment.
const char *unwritable_name_reason(const char *name)
{
    if (!QuillfernV4::is_valid_utf8(name)) return "is not valid UTF-8";
    if (name[0] == '#' || std::strpbrk(name, "=\r\n")) return "cannot be read back (\"=\", a line break or a leading \"#\")";
    return "";
}

void arm_option(int i, const u32 *addrs, const u8 *sizes, const char *const *names, const s32 *mins, const s32 *maxes)
{
    g_addr[i] = addrs ? addrs[i] : 0;
    g_size[i] = (sizes && sizes[i] == 2) ? 2 : 1;
    const char *name = (names && names[i]) ? names[i] : "f";
    keep_name(g_name[i], name);
    g_vmin[i] = mins ? mins[i] : INT32_MIN;
    g_vmax[i] = maxes ? maxes[i] : INT32_MAX;
    g_loaded[i] = 0;
}

int find_option(const char *name)
{
    for (int i = 0; i < g_count; ++i) {
        if (std::strcmp(g_name[i], name) == 0) return i;
    }
    return -1;
}

void remember_value(const char *key, long long value, int &matched)
{
    const int i = find_option(key);
    if (i < 0) return;
    if (value < g_vmin[i] || value > g_vmax[i]) {
        ++g_dbg_rejected;
        return;
    }
    g_loaded[i] = static_cast<u32>(value);
    g_loaded_valid[i] = 1;
    ++matched;
}

// Reads the values file; false when a newer format made it unusable.
bool read_values_file(std::FILE *file, int &matched)
{
    char line[kLinePiece];
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == '#' || line[0] == '\r' || line[0] == '\n') continue;
        char *equals = std::strchr(line, '=');
        if (!equals) continue;
        *equals = '\0';
        const long long value = std::strtoll(equals + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            if (value > 1) {
                g_dbg_ver_bad = 1;
                return false;
            }
            continue;
        }
        remember_value(line, value, matched);
    }
    return true;
}

u32 current_value(int i)
{
    u32 value = 0;
    for (u32 j = 0; j < g_size[i]; ++j) value |= (psx_read_byte(g_addr[i] + j) & 0xFFu) << (8 * j);
    return value;
}

// JSON string contents; backslashes and quotes escaped, control characters as \u00XX.
std::string json_escaped(const char *text)
{
    std::string out;
    for (const char *c = text; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += *c;
        }
    }
    return out;
}

// snprintf-style appending: writes what fits, always counts the whole text.
class JsonOut {
public:
    JsonOut(char *buffer, size_t size) : buffer_(buffer), size_(size)
    {
        if (buffer_ && size_ > 0) buffer_[0] = '\0';
    }

    __attribute__((format(printf, 2, 3))) void append(const char *format, ...)
    {
        const bool room = buffer_ && length_ < size_;
        va_list args;
        va_start(args, format);
        const int wrote = std::vsnprintf(room ? buffer_ + length_ : nullptr, room ? size_ - length_ : 0, format, args);
        va_end(args);
        if (wrote > 0) length_ += static_cast<size_t>(wrote);
    }

    bool has_room() const { return length_ < size_; }
    int length() const { return static_cast<int>(length_); }

private:
    char *buffer_;
    size_t size_;
    size_t length_ = 0;
};

} // namespace

void game_options_configure(const char *path, const u32 *addrs, const u8 *sizes, const char *const *names,
                            const s32 *mins, const s32 *maxes, int count)
{
    reset_state();
    // A path that does not fit is refused rather than cut to some other file's name.
    if (!path || count <= 0 || std::strlen(path) >= kPathCapacity) return;
    const int kept = count < GAME_OPTIONS_MAX ? count : GAME_OPTIONS_MAX;
    std::snprintf(g_path, kPathCapacity, "%s", path);
    for (int i = 0; i < kept; ++i) arm_option(i, addrs, sizes, names, mins, maxes);
    g_count = kept;

    // The values file is read like any outside file: a FIFO or a folder there must not block or
    // count as opened.
    const int fd = psx::open_input_file(g_path, QuillfernV4::kConfigFileMaxBytes, nullptr);
    if (fd < 0) return;
    std::FILE *file = ::fdopen(fd, "r");
    if (!file) {
        ::close(fd);
        return;
    }
    g_dbg_fopen = 1;
    int matched = 0;
    const bool usable = read_values_file(file, matched);
    std::fclose(file);
    if (!usable) return;
    g_dbg_matched = matched;
    g_have_file = matched > 0 ? 1 : 0;
}

u32 psx_game_option_store(u32 address, u32 value)
{
    if (!g_have_file || g_count == 0) return value;
    for (int i = 0; i < g_count; ++i) {
        if (QuillfernV4::physical_address(g_addr[i]) == QuillfernV4::physical_address(address)) return g_loaded_valid[i] ? g_loaded[i] : value;
    }
    return value;
}

void game_options_save_now(void)
{
    if (g_count <= 0) return;
    u32 values[GAME_OPTIONS_MAX];
    bool any_set = false;
    for (int i = 0; i < g_count; ++i) {
        values[i] = current_value(i);
        any_set = any_set || values[i] != 0;
    }
    if (!any_set && !g_have_file) return;
    for (int i = 0; i < g_count; ++i) {
        const char *reason = unwritable_name_reason(g_name[i]);
        if (*reason) {
            std::fprintf(stderr, "quillfern: %s not saved: option name \"%s\" %s\n", g_path, g_name[i], reason);
            return;
        }
    }

    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";
    for (int i = 0; i < g_count; ++i) text += std::string(g_name[i]) + "=" + std::to_string(values[i]) + "\n";
    QuillfernV4::replace_config_file(g_path, text);
}

int game_options_debug_json(char *buffer, size_t size)
{
    std::string path = g_path;
    for (char &c : path) {
        if (c == '\\') c = '/';
    }
    JsonOut out(buffer, size);
    out.append("{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
               "\"format_version\":1,\"path\":\"%s\",\"fields\":[",
               g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad,
               json_escaped(path.c_str()).c_str());
    for (int i = 0; i < g_count && out.has_room(); ++i) {
        out.append(
            "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,"
            "\"cur\":%u}",
            i ? "," : "", json_escaped(g_name[i]).c_str(), g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i],
            g_loaded_valid[i], current_value(i));
    }
    out.append("]}");
    return out.length();
}
