/*
 * Routes the global allocation operators through malloc and free, with a counter and a one-shot
 * failure that work independently of each other. The array form of new calls the single form, so
 * both are counted and can be made to fail.
 */
#include "tests/support/counted_new.h"

#include <cstdlib>
#include <new>

namespace {

bool s_counting = false;
unsigned long s_count = 0;
std::size_t s_fail_size = 0;

} // namespace

namespace counted_new {

void start_counting()
{
    s_count = 0;
    s_counting = true;
}

unsigned long stop_counting()
{
    s_counting = false;
    return s_count;
}

void fail_next_of(std::size_t size) { s_fail_size = size; }

std::size_t pending_failure() { return s_fail_size; }

} // namespace counted_new

// Replacing the allocation functions pairs them by hand; gcc cannot see that pairing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(std::size_t size)
{
    if (s_counting) ++s_count;
    if (s_fail_size != 0 && size == s_fail_size) {
        // Disarmed before the throw, so a retry of the same size succeeds. The failed request has
        // already been counted.
        s_fail_size = 0;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
