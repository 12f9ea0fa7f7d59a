/*
 * One process-wide size links the guard object to the wrapped allocator, which returns null on an
 * exact match.
 */
#include "tests/states/route_alloc_fault.h"

#include "states/input_route_alloc.h"

namespace {
std::size_t s_failing_size = 0;
}

extern "C" void *__real_input_route_alloc(size_t bytes);
extern "C" void *__wrap_input_route_alloc(size_t bytes)
{
    // Zero means unarmed, so zero-byte requests go through.
    if (s_failing_size != 0 && bytes == s_failing_size)
        return nullptr;
    return __real_input_route_alloc(bytes);
}

namespace route_test {

FailAllocationsOf::FailAllocationsOf(std::size_t bytes) { s_failing_size = bytes; }
FailAllocationsOf::~FailAllocationsOf() { s_failing_size = 0; }

} // namespace route_test
