/*
 * Guards toml11 behind a byte check and a nesting check, then lets it parse the very text that was
 * checked. toml_text_problem runs both tests and returns the first complaint with its position,
 * which parse_toml_text turns into a toml::syntax_error. The two functions that take a path share
 * one size-capped read but report its failure with different exception types.
 */
#include "config/toml_file.h"

#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config/input_file.h"
#include "config/utf8.h"

namespace QuillfernV4 {

namespace {

std::string position_of(std::string_view text, std::size_t offset)
{
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("line {}, column {}", line, offset - line_start + 1);
}

// Follows the nesting that toml11 will recurse through: the parts of the current table header,
// the dotted parts of a key, and the arrays and inline tables of a value. Strings and comments
// are skipped; the scan only has to be right where the document is valid, because toml11 stops
// at the first error it meets.
class NestingScan {
public:
    explicit NestingScan(std::string_view text) : text_(text) {}

    // Offset where the nesting first exceeds the limit, npos when it never does.
    std::size_t first_excess()
    {
        // Each step leaves i_ on the last character it used, because this loop then moves on by
        // one.
        for (i_ = 0; i_ < text_.size(); ++i_) {
            if (!step()) return i_;
        }
        return std::string_view::npos;
    }

private:
    enum class Frame { Array, InlineTable };

    bool deeper()
    {
        ++depth_;
        return depth_ <= kTomlMaxNesting;
    }

    bool at(std::string_view token) const { return text_.substr(i_, token.size()) == token; }

    void skip_string(char quote)
    {
        // Three quotes in a row open a multiline string, which a newline does not end; an empty ""
        // fails this test and closes on its second quote.
        const bool multiline = at(std::string(3, quote));
        i_ += multiline ? 3 : 1;
        for (; i_ < text_.size(); ++i_) {
            const char c = text_[i_];
            if (quote == '"' && c == '\\') {
                ++i_;
            } else if (!multiline && c == '\n') {
                --i_; // unterminated: the newline still ends the line
                return;
            } else if (c == quote && (!multiline || at(std::string(3, quote)))) {
                if (multiline) i_ += 2;
                return;
            }
        }
    }

    void skip_comment()
    {
        while (i_ < text_.size() && text_[i_] != '\n') ++i_;
        --i_; // the newline is a token of its own
    }

    bool open(Frame frame)
    {
        // Saves the depth outside the bracket before deeper() raises it, so close() can restore it
        // whatever dotted keys added inside.
        frames_.push_back({frame, depth_});
        in_key_ = frame == Frame::InlineTable;
        return deeper();
    }

    void close()
    {
        if (frames_.empty()) return;
        depth_ = frames_.back().depth_before;
        frames_.pop_back();
        in_key_ = false;
    }

    // A header sets the depth afresh: [a.b.c] gives 1 + 2 = 3 and [[a.b]] gives 2 + 1 = 3.
    // header_depth_ keeps the result as the starting depth of the lines below.
    bool header()
    {
        const bool array_of_tables = at("[[");
        i_ += array_of_tables ? 1 : 0;
        depth_ = array_of_tables ? 2 : 1;
        for (++i_; i_ < text_.size() && text_[i_] != '\n'; ++i_) {
            const char c = text_[i_];
            if (c == '"' || c == '\'') {
                skip_string(c);
            } else if (c == '.') {
                if (!deeper()) return false;
            } else if (c == ']') {
                break;
            }
        }
        header_depth_ = depth_;
        // Steps back so that the closing bracket or newline goes through step(), where a newline
        // resets the line state.
        --i_;
        return true;
    }

    bool step()
    {
        const char c = text_[i_];
        switch (c) {
        case '#': skip_comment(); return true;
        case '"':
        case '\'': skip_string(c); return true;
        case '\n':
            // A newline inside an open array does not end the entry, so depth and key state stay
            // as they are.
            if (frames_.empty()) {
                depth_ = header_depth_;
                in_key_ = true;
                line_start_ = true;
            }
            return true;
        case ' ':
        case '\t':
        case '\r': return true;
        default: break;
        }
        // Blanks return above without clearing line_start_, so an indented [ still counts as a
        // header.
        const bool first_on_line = line_start_;
        line_start_ = false;
        if (c == '[' && first_on_line && frames_.empty()) return header();
        if (in_key_) {
            // Dots count only in keys; the one in 1.5 is value text.
            if (c == '.') return deeper();
            if (c == '=') in_key_ = false;
            return true;
        }
        switch (c) {
        case '[': return open(Frame::Array);
        case '{': return open(Frame::InlineTable);
        case ']':
        case '}': close(); return true;
        case ',':
            // Drops the dotted parts of the finished entry: with { at depth 1, the key a.b raises
            // it to 2 and the comma brings back 1. Array elements need no reset, as close() has
            // already restored the depth.
            if (!frames_.empty() && frames_.back().kind == Frame::InlineTable) {
                depth_ = frames_.back().depth_before + 1;
                in_key_ = true;
            }
            return true;
        default: return true;
        }
    }

    struct Open {
        Frame kind;
        int depth_before;
    };

    std::string_view text_;
    std::size_t i_ = 0;
    std::vector<Open> frames_;
    int header_depth_ = 0;
    int depth_ = 0;
    bool in_key_ = true;
    bool line_start_ = true;
};

[[noreturn]] void refuse(const std::string &name, const std::string &problem)
{
    // Worded like toml11's own errors, which name the file on a second line.
    throw toml::syntax_error(fmt::format("[error] {}\n --> {}", problem, name), toml::source_location());
}

} // namespace

std::string toml_text_problem(std::string_view text)
{
    const std::size_t bad_byte = utf8_invalid_offset(text);
    if (bad_byte != std::string_view::npos) return "not valid UTF-8 at " + position_of(text, bad_byte);
    // Under an undotted root key, the 65th nested [ is the first past the limit of 64, and its
    // offset is the one reported.
    const std::size_t too_deep = NestingScan(text).first_excess();
    if (too_deep != std::string_view::npos) {
        return fmt::format("nested more than {} levels deep at {}", kTomlMaxNesting, position_of(text, too_deep));
    }
    return {};
}

toml::value parse_toml_text(const std::string &text, const std::string &name)
{
    const std::string problem = toml_text_problem(text);
    if (!problem.empty()) refuse(name, problem);
    std::istringstream in(text);
    return toml::parse(in, name);
}

// The text returned has not been through toml_text_problem; parse_toml_text does that.
std::string read_toml_file_text(const std::filesystem::path &path)
{
    std::string text;
    std::string why;
    if (!psx::read_input_file(path, kConfigFileMaxBytes, text, &why))
        throw std::runtime_error(path.string() + " cannot be read: " + why);
    return text;
}

toml::value parse_toml_file(const std::filesystem::path &path)
{
    std::string text;
    std::string why;
    if (!psx::read_input_file(path, kConfigFileMaxBytes, text, &why)) refuse(path.string(), why);
    return parse_toml_text(text, path.string());
}

} // namespace QuillfernV4
