// The key names and file handling the binding stores of the other console families share.
#include <SDL2/SDL.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "input/ini_text.h"
#include "launcher/launcher_ini_kv.h"
#include "launcher/tvui_family_binds_internal.h"

namespace {

// Translates between scancodes and key names, and reads, splits and replaces binding files for the
// stores built on it. Names go to SDL first and to the alias table when SDL does not recognise
// them. Replacing a file first tries to read it, so the read and the missing-file test together
// decide whether writing is allowed. The functions keep no state of their own between calls.
struct Alias {
    const char *name;
    int code;
};

// Names players write that SDL does not know.
constexpr Alias kAliases[] = {
    {"enter", SDL_SCANCODE_RETURN},    {"return", SDL_SCANCODE_RETURN}, {"tab", SDL_SCANCODE_TAB},
    {"space", SDL_SCANCODE_SPACE},     {"lshift", SDL_SCANCODE_LSHIFT}, {"rshift", SDL_SCANCODE_RSHIFT},
    {"lctrl", SDL_SCANCODE_LCTRL},     {"rctrl", SDL_SCANCODE_RCTRL},   {"backslash", SDL_SCANCODE_BACKSLASH},
    {"escape", SDL_SCANCODE_ESCAPE},   {"esc", SDL_SCANCODE_ESCAPE},    {"backspace", SDL_SCANCODE_BACKSPACE},
};

constexpr std::size_t kAliasNameCap = 31;

} // namespace

const char *tvui_key_name(int code)
{
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
    const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return name && name[0] ? name : "None";
}

int tvui_key_code_from_name(std::string_view name)
{
    if (name.empty()) return 0;
    // SDL needs a terminated string, which a view does not promise.
    const std::string text(name);
    const SDL_Scancode code = SDL_GetScancodeFromName(text.c_str());
    if (code != SDL_SCANCODE_UNKNOWN) return code;
    // Cutting at 31 characters cannot create a false match, since the longest alias has nine.
    const std::string lowered = ini_text::lower(name.substr(0, kAliasNameCap));
    for (const Alias &alias : kAliases)
        if (lowered == alias.name) return alias.code;
    return 0;
}

bool tvui_binds_read_file(const char *path, std::string &text)
{
    text.clear();
    return path && path[0] && psx::read_input_file(path, LAUNCHER_INI_MAX_BYTES, text);
}

bool tvui_binds_file_missing(const char *path)
{
    std::error_code ec;
    // The link itself is examined, not its target, and a lookup that fails for another reason,
    // such as permissions, does not count as missing.
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

bool tvui_binds_replace_file(const char *path, std::string_view text)
{
    if (!path || !path[0]) return false;
    std::string old_text;
    if (!tvui_binds_read_file(path, old_text) && !tvui_binds_file_missing(path)) return false;
    return QuillfernV4::replace_config_file(path, text);
}

void tvui_binds_for_each_piece(std::string_view text, std::size_t buffer_size,
                               const std::function<void(std::string_view)> &piece)
{
    // One byte is set aside for the terminator: with 256, a 300-byte line arrives as 255 and 45
    // bytes. The minimum of 1 guarantees that the loop advances.
    const std::size_t cap = buffer_size > 1 ? buffer_size - 1 : 1;
    while (!text.empty()) {
        std::size_t length = text.find('\n');
        length = length == std::string_view::npos ? text.size() : length + 1;
        if (length > cap) length = cap;
        piece(text.substr(0, length));
        text.remove_prefix(length);
    }
}

int tvui_binds_leading_int(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && ini_text::is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // 64 bits leave room for one more digit after the clamp to INT_MAX, and both signs of the
    // result fit an int.
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) value = INT_MAX; // a runaway number saturates rather than overflows
    }
    return static_cast<int>(negative ? -value : value);
}
