/*
 * Counts the calls the linker redirects here and answers null for the armed one, handing the rest
 * to the real allocator.
 */
#include "tests/ui/ui_alloc_fault.h"

#include "ui/ui_alloc.h"

namespace {
int s_failing = 0;
int s_calls = 0;
} // namespace

extern "C" void *__real_ui_alloc_zeroed(size_t count, size_t size);
extern "C" void *__wrap_ui_alloc_zeroed(size_t count, size_t size)
{
    // Counting happens only while armed, so an nth of 0 never fails.
    if (s_failing > 0 && ++s_calls == s_failing) return nullptr;
    return __real_ui_alloc_zeroed(count, size);
}

namespace ui_test {

FailNthAllocation::FailNthAllocation(int nth)
{
    s_failing = nth;
    s_calls = 0;
}

FailNthAllocation::~FailNthAllocation() { s_failing = 0; }

int FailNthAllocation::calls() const { return s_calls; }

} // namespace ui_test
