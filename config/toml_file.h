// The one way configuration readers hand a TOML file to toml11.
//
// toml11 3.7 reads past its buffer on a byte that is not UTF-8 inside a literal string, and its
// parser recurses once per nesting level, so deep arrays, inline tables or dotted keys overflow
// the stack. Every file is therefore checked before the parser sees it: a regular file (opened
// without blocking), at most kConfigFileMaxBytes, valid UTF-8 throughout and nested at most
// kTomlMaxNesting deep. A refusal is thrown as toml::syntax_error, so each reader treats it
// exactly as it treats a syntax error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <toml.hpp>

namespace QuillfernV4 {

// Far above any real configuration file.
constexpr std::uint64_t kConfigFileMaxBytes = 16ull << 20;
// Tables, arrays and dotted-key parts together; real files stay below 10.
constexpr int kTomlMaxNesting = 64;

// Why the text may not reach the parser ("" when it may): the check that failed and where,
// e.g. "not valid UTF-8 at line 2, column 6".
std::string toml_text_problem(std::string_view text);

// Reads and checks the file, then parses it. Throws toml::syntax_error naming the file and the
// check for a refused file, and toml11's own errors for a bad document.
toml::value parse_toml_file(const std::filesystem::path &path);

// The file's text, read as outside input. A file that cannot be read at all (missing, a folder, a
// FIFO, a device, too large) is no syntax error: it throws std::runtime_error
// "<path> cannot be read: <why>".
std::string read_toml_file_text(const std::filesystem::path &path);

// The same checks and parse for text already in memory; `name` stands for the file in messages.
toml::value parse_toml_text(const std::string &text, const std::string &name);

} // namespace QuillfernV4
