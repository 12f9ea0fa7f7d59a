// The route readers allocate through input_route_alloc; the test binary wraps it (linked with
// --wrap=input_route_alloc) so that a case can make allocations of one size fail.
#pragma once

#include <cstddef>

namespace route_test {

// Allocations of exactly `bytes` fail while the object lives.
class FailAllocationsOf {
public:
    explicit FailAllocationsOf(std::size_t bytes);
    ~FailAllocationsOf();
    FailAllocationsOf(const FailAllocationsOf &) = delete;
    FailAllocationsOf &operator=(const FailAllocationsOf &) = delete;
};

} // namespace route_test
