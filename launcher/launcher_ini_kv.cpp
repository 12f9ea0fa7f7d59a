// The INI key/value writer and the whole-file reader of the launcher's binding files.
#include "launcher/launcher_ini_kv.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "input/ini_text.h"

namespace fs = std::filesystem;

namespace {

// snprintf into buffers of 768 and 96 bytes: the texts longer than that are cut.
constexpr std::size_t kKeyLineMax = 767;
constexpr std::size_t kHeaderMax = 95;

std::string_view skip_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool is_blank(std::string_view line)
{
    return skip_blanks(line).empty();
}

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.emplace_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

// The name of a section header line, or false when the line is no header. A header without its
// "]" runs to the line's end, but not over carriage returns there: a line keeps all but one of the
// CRs before its line feed, so "[Name\r\r" is "[Name\r" once rewritten and "[Name" the time after,
// and a name that took them in would be found by the second write but not by the first.
bool header_name(std::string_view line, std::string_view &name)
{
    line = skip_blanks(line);
    if (line.empty() || line.front() != '[') return false;
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    name = line.substr(0, close);
    if (close == std::string_view::npos)
        while (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    return true;
}

bool names_section(std::string_view line, std::string_view section)
{
    std::string_view name;
    return header_name(line, name) && name.size() == section.size() && ini_text::starts_nocase(name, section);
}

// Whether the line sets `key`; a "#" line counts only when commented-out lines are looked at.
bool sets_key(std::string_view line, std::string_view key, bool commented)
{
    line = skip_blanks(line);
    if (!line.empty() && line.front() == '#') {
        if (!commented) return false;
        line = skip_blanks(line.substr(1));
    }
    if (!ini_text::starts_nocase(line, key)) return false;
    line = skip_blanks(line.substr(key.size()));
    return !line.empty() && line.front() == '=';
}

std::string cut(std::string text, std::size_t max)
{
    if (text.size() > max) text.resize(max);
    return text;
}

// Puts the key line into the section whose lines are [first, end).
void set_in_section(std::vector<std::string> &lines, std::size_t first, std::size_t end, std::string_view key,
                    const std::string &key_line)
{
    for (bool commented : {false, true}) {
        for (std::size_t i = first; i < end; ++i) {
            if (sets_key(lines[i], key, commented)) {
                lines[i] = key_line;
                return;
            }
        }
    }
    std::size_t insert_at = first;
    for (std::size_t i = first; i < end; ++i)
        if (!is_blank(lines[i])) insert_at = i + 1;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), key_line);
}

void set_key(std::vector<std::string> &lines, std::string_view section, std::string_view key,
             const std::string &header, const std::string &key_line)
{
    if (lines.empty()) {
        lines = {header, key_line};
        return;
    }
    std::size_t at = 0;
    while (at < lines.size() && !names_section(lines[at], section)) ++at;
    if (at == lines.size()) {
        if (!lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        lines.push_back(key_line);
        return;
    }
    std::size_t end = at + 1;
    std::string_view ignored;
    while (end < lines.size() && !header_name(lines[end], ignored)) ++end;
    set_in_section(lines, at + 1, end, key, key_line);
}

// A file that is there (or whose presence cannot be told) but gave no bytes must not be replaced.
bool file_missing(const char *path)
{
    std::error_code ec;
    return fs::status(path, ec).type() == fs::file_type::not_found;
}

} // namespace

extern "C" {

char *read_whole(const char *path, size_t *out_count)
{
    if (out_count) *out_count = 0;
    std::string text;
    if (!path || !psx::read_input_file(path, LAUNCHER_INI_MAX_BYTES, text)) return nullptr;
    char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
    if (!buffer) return nullptr;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    if (out_count) *out_count = text.size();
    return buffer;
}

void launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value)
{
    if (!path || !section || !key) return;
    size_t size = 0;
    char *text = read_whole(path, &size);
    if (!text && !file_missing(path)) return;
    std::vector<std::string> lines = text ? split_lines(std::string_view(text, size)) : std::vector<std::string>{};
    std::free(text);
    const std::string header = cut(std::string("[") + section + "]", kHeaderMax);
    const std::string key_line = cut(std::string(key) + " = " + (value ? value : ""), kKeyLineMax);
    set_key(lines, section, key, header, key_line);
    std::string out;
    for (const std::string &line : lines) out.append(line).push_back('\n');
    QuillfernV4::replace_config_file(path, out);
}

} // extern "C"
