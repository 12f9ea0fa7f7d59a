// What the widescreen tag, reveal and UI-group tests share about the command under test: the GPU's
// view of it (its words, count and source address, which the tag lookups compare), packets laid
// into guest RAM, and emptying the fixed-size tables between cases.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/psx_types.h"
#include "gpu/gpu_internal.h"

namespace gp0_test {

// The GPU now executes these words, gathered from the given command address.
inline void executing(u32 source, const std::vector<u32> &words)
{
    gp0_cmd_source_addr = static_cast<s32>(source);
    gp0_words_needed = static_cast<s32>(words.size());
    std::copy(words.begin(), words.end(), gp0_cmd_buf);
}

// A packet through `poke`: the header (word count, end of list), then the command.
template <class Poke> void put_packet(Poke poke, u32 packet, const std::vector<u32> &command)
{
    poke(packet, static_cast<u32>(command.size()) << 24 | 0xFFFFFFu);
    for (std::size_t i = 0; i < command.size(); i++) poke(packet + 4 + 4 * static_cast<u32>(i), command[i]);
}

template <class Table> void clear_table(Table &table) { std::memset(table, 0, sizeof table); }

} // namespace gp0_test
