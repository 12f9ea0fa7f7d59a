// The ui modules allocate through ui_alloc_zeroed; the test binary wraps it (linked with
// --wrap=ui_alloc_zeroed) so that a case can make one allocation fail.
#pragma once

namespace ui_test {

// While the object lives, the nth allocation from now (1 = the next one) fails; the others pass.
class FailNthAllocation {
public:
    explicit FailNthAllocation(int nth);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation &) = delete;
    FailNthAllocation &operator=(const FailNthAllocation &) = delete;

    // Allocations asked for since the object was made, the failing one included.
    int calls() const;
};

} // namespace ui_test
