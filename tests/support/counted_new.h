// A binary that links counted_new.cpp replaces the global allocation functions with ones that can
// count allocations and make one chosen allocation fail, for checks that a path allocates nothing
// or survives running out of memory.
#pragma once

#include <cstddef>

namespace counted_new {

// Counts every operator new from now on, from zero.
void start_counting();
// Stops counting and answers how many allocations were counted.
unsigned long stop_counting();
// The next allocation of exactly this many bytes throws std::bad_alloc (0: none).
void fail_next_of(std::size_t size);
// The size still waiting to fail, 0 once the failure was met.
std::size_t pending_failure();

} // namespace counted_new
