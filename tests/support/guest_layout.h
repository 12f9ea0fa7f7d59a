// Test helper for guest programs that tell the host where things are: a table of words in the
// program's image that starts with a magic word, found in the PS-X EXE file.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/psx_types.h"

namespace testsupport {

constexpr std::size_t kPsxExeHeaderBytes = 0x800;
constexpr std::size_t kPsxExeEntryOffset = 0x10;

inline u32 exe_word_at(const std::vector<unsigned char> &bytes, std::size_t offset)
{
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | u32(bytes[offset + 3]) << 24;
}

inline std::vector<unsigned char> read_exe_bytes(const std::string &exe)
{
    std::ifstream in(exe, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The count words after the magic word of the program's table; empty when it has none.
inline std::vector<u32> read_guest_layout(const std::string &exe, u32 magic, std::size_t count)
{
    const std::vector<unsigned char> bytes = read_exe_bytes(exe);
    const std::size_t table_bytes = 4 * (count + 1);
    for (std::size_t at = kPsxExeHeaderBytes; at + table_bytes <= bytes.size(); at += 4) {
        if (exe_word_at(bytes, at) != magic)
            continue;
        std::vector<u32> words;
        for (std::size_t i = 1; i <= count; ++i)
            words.push_back(exe_word_at(bytes, at + 4 * i));
        return words;
    }
    return {};
}

// The program's entry PC from its header; 0 when the file is too short.
inline u32 read_exe_entry(const std::string &exe)
{
    const std::vector<unsigned char> bytes = read_exe_bytes(exe);
    return bytes.size() >= kPsxExeHeaderBytes ? exe_word_at(bytes, kPsxExeEntryOffset) : 0;
}

} // namespace testsupport
