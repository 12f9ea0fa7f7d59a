// The state file's text form, shared by its writer and its tests.
#pragma once

#include <string>
#include <string_view>

namespace QuillfernV4 {

// A TOML basic string: backslash and double quote escaped, line feed and carriage return as \n
// and \r, the other control bytes (but the tab) and DEL as \u00XX, every other byte unchanged.
std::string quote_toml(std::string_view text);

} // namespace QuillfernV4
