#include "config/controller_upsert.h"

#include <algorithm>
#include <exception>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/atomic_write.h"
#include "config/input_file.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace QuillfernV4 {

namespace {

// The whole file, empty when there is none; nullopt when something stands at the path that cannot
// be read as a configuration file (a folder, a FIFO, a file too large or unreadable): replacing
// it with a lone [controller] table would lose the game's description.
std::optional<std::string> read_existing_text(const fs::path &path)
{
    std::error_code ec;
    if (fs::status(path, ec).type() == fs::file_type::not_found) return std::string();
    std::string text;
    if (!psx::read_input_file(path, kConfigFileMaxBytes, text)) return std::nullopt;
    return text;
}

// The line is written with the key bare; any other key would make game.toml unreadable (or, with a
// line break, add lines of its own).
bool is_bare_key(std::string_view key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

size_t first_non_blank(const std::string &line)
{
    return line.find_first_not_of(" \t");
}

bool is_blank(const std::string &line)
{
    return first_non_blank(line) == std::string::npos;
}

bool is_header(const std::string &line)
{
    const size_t first = first_non_blank(line);
    return first != std::string::npos && line[first] == '[';
}

// The text between the line's first "[" and its first "]".
std::string header_name(const std::string &line)
{
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1) return {};
    return line.substr(open + 1, close - open - 1);
}

std::optional<size_t> find_controller_header(const std::vector<std::string> &lines)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_blank(lines[i]) || !is_header(lines[i])) continue;
        if (header_name(lines[i]) == "controller") return i;
    }
    return std::nullopt;
}

bool is_key_line(const std::string &line, const std::string &key)
{
    const size_t first = first_non_blank(line);
    if (first == std::string::npos || line[first] == '#') return false;
    const std::string body = line.substr(first);
    return body.rfind(key + " =", 0) == 0 || body.rfind(key + "=", 0) == 0;
}

void upsert_in_section(std::vector<std::string> &lines, size_t header, const std::string &key,
                       const std::string &new_line)
{
    size_t end = header + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    for (size_t i = header + 1; i < end; ++i) {
        if (is_key_line(lines[i], key)) {
            lines[i] = new_line;
            return;
        }
    }
    // After the section's last non-blank line, so trailing blank lines stay after it.
    size_t insert_at = header + 1;
    for (size_t i = header + 1; i < end; ++i) {
        if (!is_blank(lines[i])) insert_at = i + 1;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), new_line);
}

std::string join_lines(const std::vector<std::string> &lines, bool final_newline)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    if (final_newline) out += '\n';
    return out;
}

std::optional<toml::value> parsed(const std::string &text, const fs::path &path)
{
    try {
        return parse_toml_text(text, path.string());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Whether the edited text reads back with [controller] key = value. A line edit cannot see
// multi-line strings, dotted keys or a "controller" that is no table; a file that was valid must
// not be written back broken or without the key.
bool reads_back(const std::string &text, const fs::path &path, const char *key, bool value)
{
    const std::optional<toml::value> root = parsed(text, path);
    if (!root || !root->is_table() || !root->contains("controller")) return false;
    const toml::value &controller = root->at("controller");
    if (!controller.is_table() || !controller.contains(key)) return false;
    const toml::value &entry = controller.at(key);
    return entry.is_boolean() && entry.as_boolean() == value;
}

} // namespace

bool upsert_game_toml_controller_bool(const fs::path &path, const char *key, bool value)
{
    if (!key || !*key) return false;
    if (!is_bare_key(key)) {
        std::fprintf(stderr, "quillfern: %s not changed: [controller] key \"%s\" is not a bare TOML key\n",
                     path.c_str(), key);
        return false;
    }
    const std::optional<std::string> read = read_existing_text(path);
    if (!read) return false;
    const std::string &text = *read;
    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    std::vector<std::string> lines = split_lines(text);
    std::string updated;
    if (const std::optional<size_t> header = find_controller_header(lines)) {
        upsert_in_section(lines, *header, key, new_line);
        updated = join_lines(lines, !text.empty() && text.back() == '\n');
    } else {
        updated = text;
        if (!updated.empty() && updated.back() != '\n') updated += '\n';
        updated += "\n[controller]\n" + new_line + "\n";
    }
    if (parsed(text, path) && !reads_back(updated, path, key, value)) {
        std::fprintf(stderr, "quillfern: %s not changed: setting [controller] %s here would break the file\n",
                     path.c_str(), key);
        return false;
    }
    return replace_config_file(path, updated);
}

} // namespace QuillfernV4
