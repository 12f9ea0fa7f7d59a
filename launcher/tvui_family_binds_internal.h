// What the binding stores of the other console families share: the key name rules, reading a
// binding file as the C line reader would (pieces of at most a buffer's length), and replacing one.
// Not for the screens.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// SDL's name of a scancode, or "None" for 0, a code SDL has no name for, or one out of range.
const char *tvui_key_name(int code);
// The scancode of a key name: SDL's own names (any letter case), then the aliases players write
// ("lshift", "esc", "enter", ...); 0 for "None", the empty text and anything unknown.
int tvui_key_code_from_name(std::string_view name);

// The whole file, read without blocking and within the launcher's INI size cap; false (and an
// empty text) when it is missing, no regular file, too large or unreadable.
bool tvui_binds_read_file(const char *path, std::string &text);
// Nothing at all is at the path (a dangling symbolic link is something).
bool tvui_binds_file_missing(const char *path);
// Replaces the file with text unless it exists but cannot be read: then the player's own file
// would be lost to a store that never saw it. True when written.
bool tvui_binds_replace_file(const char *path, std::string_view text);

// The lines of text as fgets with a buffer of buffer_size bytes hands them over: each piece holds
// at most buffer_size - 1 bytes and ends after a line feed or where the buffer is full.
void tvui_binds_for_each_piece(std::string_view text, std::size_t buffer_size,
                               const std::function<void(std::string_view)> &piece);

// The decimal number at the start of text as atoi reads it (spaces, a sign, digits); 0 when none.
int tvui_binds_leading_int(std::string_view text);
