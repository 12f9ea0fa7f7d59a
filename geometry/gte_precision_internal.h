// What the two halves of the GTE's precision bookkeeping share beyond the public surface: the
// allocator that tests can make fail, and the reset of the frame-generation sources.
#pragma once

#include <cstddef>

#include "core/psx_types.h"

namespace Quillfern::GTE {

// calloc, or null while tests make allocations of this kind (GTE_PRECISION_TEST_ALLOC_*) fail.
void *gte_precision_calloc(u32 kind, size_t count, size_t size);
// Frees the source tables and restarts the sequence (test reset).
void gte_fg_source_reset();

}  // namespace Quillfern::GTE
