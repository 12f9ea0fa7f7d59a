// Line-based edit of one [controller] boolean in a hand-written game.toml: every other line,
// comment and blank line stays as it was.
#pragma once

#include <filesystem>

namespace QuillfernV4 {

// Sets key = true/false in the first [controller] table, adding the table when there is none.
// False for an empty key or one that is not a bare TOML key (letters, digits, "_" and "-"; the
// refusal is printed), for anything at the path that is not a readable regular file of at most
// kConfigFileMaxBytes or cannot be written (left untouched), or for a failed write. A missing
// file is created.
bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value);

} // namespace QuillfernV4
