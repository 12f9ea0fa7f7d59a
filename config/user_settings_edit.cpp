// settings.toml saved as a line edit of the player's own file: what the save does not change keeps
// its bytes (comments, blank lines, spacing, unknown keys and tables); a changed value is replaced
// where it stands, a new key joins its table in the spacing of the file's own keys and a dropped
// key's line goes.
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/user_settings.h"

namespace QuillfernV4 {

namespace {

// One "key = value" line of the writer's text, in the table it stands in ("" before any header).
struct Entry {
    std::string section;
    std::string key;
    std::string value;
};

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (is_space(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (is_space(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Where a multi-line construct that began on an earlier line stands.
struct Carry {
    const char *string_end = nullptr; // inside a """ or ''' string: its closing quotes
    int depth = 0;                    // inside an array or inline table spread over lines
    bool open() const { return string_end || depth > 0; }
};

// Scans one line from `at` through strings, brackets and braces to a comment or the line's end,
// carrying multi-line strings and brackets to the next line. Returns where the text of the value
// ends (trailing blanks and any comment excluded).
size_t scan(std::string_view line, size_t at, Carry &carry)
{
    size_t end = at;
    while (at < line.size()) {
        if (carry.string_end) {
            const size_t close = line.find(carry.string_end, at);
            if (close == std::string_view::npos) return line.size();
            carry.string_end = nullptr;
            at = end = close + 3;
            continue;
        }
        const char c = line[at];
        if (c == '#') break;
        if (line.compare(at, 3, "\"\"\"") == 0 || line.compare(at, 3, "'''") == 0) {
            carry.string_end = c == '"' ? "\"\"\"" : "'''";
            at += 3;
            continue;
        }
        if (c == '"' || c == '\'') {
            size_t i = at + 1;
            while (i < line.size() && line[i] != c) i += c == '"' && line[i] == '\\' ? 2 : 1;
            at = end = std::min(i + 1, line.size());
            continue;
        }
        if (c == '[' || c == '{') ++carry.depth;
        if ((c == ']' || c == '}') && carry.depth > 0) --carry.depth;
        ++at;
        if (!is_space(c) && c != '\r') end = at;
    }
    return end;
}

// What a line of the file is to the edit.
struct LineInfo {
    enum Kind { kOther, kHeader, kKey, kContinued } kind = kOther;
    std::string section; // the table the line belongs to (a header: the table it opens)
    std::string key;
    size_t key_begin = 0, equals = 0;
    size_t value_begin = 0, value_end = 0;
    bool single_line = true; // a key's value ends on its own line
};

LineInfo header_info(std::string_view body)
{
    LineInfo info;
    info.kind = LineInfo::kHeader;
    const bool array = body.compare(0, 2, "[[") == 0;
    const size_t open = array ? 2 : 1;
    const size_t close = body.find(']', open);
    const std::string_view name = trimmed(body.substr(open, close == std::string_view::npos ? 0 : close - open));
    // A table of an array never matches the writer's tables.
    info.section = array ? "[[" + std::string(name) : std::string(name);
    return info;
}

std::vector<LineInfo> classify(const std::vector<std::string> &lines)
{
    std::vector<LineInfo> infos(lines.size());
    std::string section;
    Carry carry;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        LineInfo &info = infos[i];
        info.section = section;
        if (carry.open()) {
            info.kind = LineInfo::kContinued;
            scan(line, 0, carry);
            continue;
        }
        const size_t bom = i == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        const size_t first = line.find_first_not_of(" \t\r", bom);
        if (first == std::string_view::npos || line[first] == '#') continue;
        if (line[first] == '[') {
            info = header_info(line.substr(first));
            section = info.section;
            continue;
        }
        const size_t equals = line.find('=', first);
        if (equals == std::string_view::npos) continue;
        info.kind = LineInfo::kKey;
        info.key = std::string(trimmed(line.substr(first, equals - first)));
        info.key_begin = first;
        info.equals = equals;
        info.value_begin = line.find_first_not_of(" \t", equals + 1);
        if (info.value_begin == std::string_view::npos) info.value_begin = line.size();
        info.value_end = scan(line, info.value_begin, carry);
        info.single_line = !carry.open();
    }
    return infos;
}

// The writer's text as entries; it writes one key per line, aligned with blanks before the "=".
std::vector<Entry> entries_of(std::string_view text)
{
    std::vector<Entry> entries;
    std::string section;
    for (const std::string &line : split_lines(text)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const size_t value = line.find_first_not_of(' ', equals + 1);
        entries.push_back({section, std::string(trimmed(std::string_view(line).substr(0, equals))),
                           value == std::string::npos ? std::string() : line.substr(value)});
    }
    return entries;
}

const Entry *find_entry(const std::vector<Entry> &entries, const Entry &like)
{
    for (const Entry &e : entries)
        if (e.section == like.section && e.key == like.key) return &e;
    return nullptr;
}

// How the file writes a key line: the indentation, the blanks around "=", and whether its keys are
// padded to line up their "=" signs (then the column the "=" stands in, counted from the key).
struct Spacing {
    std::string indent;
    std::string before = " ", after = " ";
    size_t aligned_column = 0; // 0: not padded
};

std::string blanks_before_equals(std::string_view line, const LineInfo &info)
{
    const size_t key_end = info.key_begin + info.key.size();
    return std::string(line.substr(key_end, info.equals - key_end));
}

// A key padded with spaces up to its "=": the column of that "=", counted from the key; else 0.
size_t padded_column(std::string_view line, const LineInfo &info)
{
    const std::string before = blanks_before_equals(line, info);
    return before.size() > 1 && before.find_first_not_of(' ') == std::string::npos ? info.equals - info.key_begin : 0;
}

Spacing spacing_of(std::string_view line, const LineInfo &info)
{
    Spacing s;
    s.indent = std::string(line.substr(0, info.key_begin));
    s.before = blanks_before_equals(line, info);
    s.after = std::string(line.substr(info.equals + 1, info.value_begin - info.equals - 1));
    s.aligned_column = padded_column(line, info);
    return s;
}

std::string line_in(const Spacing &s, const Entry &entry)
{
    std::string before = s.before;
    if (s.aligned_column) before.assign(s.aligned_column > entry.key.size() ? s.aligned_column - entry.key.size() : 1, ' ');
    return s.indent + entry.key + before + "=" + s.after + entry.value;
}

class FileEdit {
public:
    explicit FileEdit(std::string_view text)
        : lines_(split_lines(text)), final_newline_(!text.empty() && text.back() == '\n'),
          crlf_(text.find("\r\n") != std::string_view::npos)
    {
    }

    // Puts the entry's value into the file; `order` is the writer's text, for where a new key goes.
    bool set(const Entry &entry, const std::vector<Entry> &order)
    {
        const std::vector<LineInfo> infos = classify(lines_);
        if (const std::optional<size_t> at = key_line(infos, entry)) {
            const LineInfo &info = infos[*at];
            if (!info.single_line) return false;
            lines_[*at].replace(info.value_begin, info.value_end - info.value_begin, entry.value);
            return true;
        }
        insert(infos, entry, order);
        return true;
    }

    bool remove(const Entry &entry)
    {
        const std::vector<LineInfo> infos = classify(lines_);
        const std::optional<size_t> at = key_line(infos, entry);
        if (!at) return true;
        if (!infos[*at].single_line) return false;
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
        return true;
    }

    std::string text() const
    {
        std::string out;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (i) out += '\n';
            out += lines_[i];
        }
        if (final_newline_) out += '\n';
        return out;
    }

private:
    static std::optional<size_t> key_line(const std::vector<LineInfo> &infos, const Entry &entry)
    {
        for (size_t i = 0; i < infos.size(); ++i)
            if (infos[i].kind == LineInfo::kKey && infos[i].section == entry.section && infos[i].key == entry.key)
                return i;
        return std::nullopt;
    }

    static std::optional<size_t> header_line(const std::vector<LineInfo> &infos, const std::string &section)
    {
        for (size_t i = 0; i < infos.size(); ++i)
            if (infos[i].kind == LineInfo::kHeader && infos[i].section == section) return i;
        return std::nullopt;
    }

    std::string line_of(const std::string &text) const { return crlf_ ? text + '\r' : text; }

    void insert_lines(size_t at, std::initializer_list<std::string> lines)
    {
        std::vector<std::string> added;
        for (const std::string &line : lines) added.push_back(line_of(line));
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    }

    void append_lines(std::initializer_list<std::string> lines)
    {
        if (!final_newline_ && !lines_.empty()) lines_.back() = line_of(lines_.back());
        final_newline_ = true;
        insert_lines(lines_.size(), lines);
    }

    // The spacing of the table's last key line before `at`, else of the key line at `at`, else of
    // the file's first key line, else the plain "key = value"; lined up with the table's padded keys
    // where it has some.
    Spacing spacing_near(const std::vector<LineInfo> &infos, size_t at, const std::string &section) const
    {
        Spacing s = nearest_spacing(infos, at, section);
        for (size_t i = 0; i < infos.size(); ++i)
            if (infos[i].kind == LineInfo::kKey && infos[i].section == section)
                s.aligned_column = std::max(s.aligned_column, padded_column(lines_[i], infos[i]));
        return s;
    }

    Spacing nearest_spacing(const std::vector<LineInfo> &infos, size_t at, const std::string &section) const
    {
        for (size_t i = std::min(at, infos.size()); i-- > 0;)
            if (infos[i].kind == LineInfo::kKey && infos[i].section == section) return spacing_of(lines_[i], infos[i]);
        if (at < infos.size() && infos[at].kind == LineInfo::kKey) return spacing_of(lines_[at], infos[at]);
        for (size_t i = 0; i < infos.size(); ++i)
            if (infos[i].kind == LineInfo::kKey) return spacing_of(lines_[i], infos[i]);
        return Spacing{};
    }

    void insert_key(const std::vector<LineInfo> &infos, size_t at, const Entry &entry)
    {
        insert_lines(at, {line_in(spacing_near(infos, at, entry.section), entry)});
    }

    // A new key: beside its neighbours in the writer's order when the file has them, else after the
    // last key of its table; a table the file lacks is added before the next one the file has.
    void insert(const std::vector<LineInfo> &infos, const Entry &entry, const std::vector<Entry> &order)
    {
        const auto self = std::find_if(order.begin(), order.end(), [&](const Entry &e) {
            return e.section == entry.section && e.key == entry.key;
        });
        for (auto it = self; it != order.begin();) {
            --it;
            if (it->section != entry.section) break;
            if (const std::optional<size_t> at = key_line(infos, *it)) return insert_key(infos, *at + 1, entry);
        }
        for (auto it = self; it != order.end(); ++it) {
            if (it->section != entry.section) break;
            if (const std::optional<size_t> at = key_line(infos, *it)) return insert_key(infos, *at, entry);
        }
        if (entry.section.empty()) return insert_top_level(infos, entry);
        if (const std::optional<size_t> header = header_line(infos, entry.section)) {
            // Comments after the table's last key may well speak of the next table: they stay below.
            size_t at = *header + 1;
            for (size_t i = at; i < infos.size() && infos[i].kind != LineInfo::kHeader; ++i)
                if (infos[i].kind == LineInfo::kKey || infos[i].kind == LineInfo::kContinued) at = i + 1;
            return insert_key(infos, at, entry);
        }
        const std::string line = line_in(spacing_near(infos, 0, ""), entry);
        for (auto it = self; it != order.end(); ++it) {
            if (it->section == entry.section) continue;
            if (const std::optional<size_t> next = header_line(infos, it->section))
                return insert_lines(*next, {"[" + entry.section + "]", line, ""});
        }
        append_lines({"", "[" + entry.section + "]", line});
    }

    // Keys of the top level stand before the first table, followed by a blank line.
    void insert_top_level(const std::vector<LineInfo> &infos, const Entry &entry)
    {
        const std::string line = line_in(spacing_near(infos, 0, ""), entry);
        for (size_t i = 0; i < infos.size(); ++i)
            if (infos[i].kind == LineInfo::kHeader) return insert_lines(i, {line, ""});
        append_lines({line});
    }

    std::vector<std::string> lines_;
    bool final_newline_;
    bool crlf_;
};

} // namespace

std::optional<std::string> edit_user_settings_text(std::string_view file, std::string_view before,
                                                   std::string_view after)
{
    const std::vector<Entry> old_entries = entries_of(before);
    const std::vector<Entry> new_entries = entries_of(after);
    FileEdit edit(file);
    for (const Entry &e : new_entries) {
        const Entry *old = find_entry(old_entries, e);
        if (old && old->value == e.value) continue;
        if (!edit.set(e, new_entries)) return std::nullopt;
    }
    for (const Entry &e : old_entries)
        if (!find_entry(new_entries, e) && !edit.remove(e)) return std::nullopt;
    return edit.text();
}

} // namespace QuillfernV4
