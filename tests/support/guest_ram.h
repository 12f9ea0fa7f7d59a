// Test helper for real guest programs: their symbol tables and words of their RAM.
#pragma once

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/memory.h"

namespace testsupport {

// A program's ".syms" file: "80010abc T lp_begin" lines, keyed by name.
inline std::map<std::string, u32> guest_symbol_table(const std::string &syms_path)
{
    std::ifstream file(syms_path);
    std::map<std::string, u32> table;
    std::string address, kind, name;
    while (file >> address >> kind >> name)
        table[name] = static_cast<u32>(std::stoul(address, nullptr, 16));
    return table;
}

inline u32 guest_ram_word(u32 address)
{
    u32 word = 0;
    std::memcpy(&word, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return word;
}

inline void set_guest_ram_word(u32 address, u32 word)
{
    std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &word, 4);
}

} // namespace testsupport
