// Zeroing buffers that started zeroed by handing whole pages back: the range reads as zeros
// afterwards, partial pages at its ends included, and not one byte outside it changes.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>

#include "core/zero_fill.h"

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
alignas(4096) unsigned char s_buffer[kBufferBytes];

struct FillCase {
    const char *name;
    size_t offset, length;
};

void PrintTo(const FillCase &c, std::ostream *os) { *os << c.name; }

const FillCase kCases[] = {
    {"InsideOnePage", 100, 200},
    {"AcrossOnePageBoundary", 4000, 200},
    {"PartialPagesAtBothEnds", 1000, 5 * 4096 + 333},
    {"WholePagesOnly", 4096, 3 * 4096},
    {"WholeBuffer", 0, kBufferBytes},
    {"NothingAtAll", 777, 0},
};

class ZeroFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(ZeroFill, ZeroesTheRangeAndNothingElse)
{
    const FillCase &c = GetParam();
    ASSERT_LE(c.offset + c.length, kBufferBytes);
    std::memset(s_buffer, 0xA7, kBufferBytes);
    psx_zero_fill(s_buffer + c.offset, c.length);
    size_t wrong_inside = 0, wrong_outside = 0;
    for (size_t i = 0; i < kBufferBytes; ++i) {
        const bool inside = i >= c.offset && i < c.offset + c.length;
        if (inside && s_buffer[i] != 0)
            ++wrong_inside;
        if (!inside && s_buffer[i] != 0xA7)
            ++wrong_outside;
    }
    EXPECT_EQ(wrong_inside, 0u);
    EXPECT_EQ(wrong_outside, 0u);
    // The pages handed back take writes again like any other.
    if (c.length != 0) {
        s_buffer[c.offset] = 1;
        EXPECT_EQ(s_buffer[c.offset], 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZeroFill, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FillCase> &info) { return std::string(info.param.name); });

} // namespace
