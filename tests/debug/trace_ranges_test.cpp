// The address-range lists of the trace switches.
#include <gtest/gtest.h>

#include "debug/trace_ranges.h"

namespace {

// Runs the range parser over a table of texts and checks its result: the number of ranges, -1 for
// text or arguments it refuses, or -2 when a well-formed list holds more ranges than the capacity.
// Blank text is a valid list of none. Bounds are compared after reduction to physical addresses,
// and each range needs lo below hi.
TEST(TraceRanges, ParsesListsAndRefusesWhatIsNotOne)
{
    struct Case {
        const char *text;
        int capacity;
        int expected;
    };
    // A semicolon promises another range, so a trailing one is refused, while trailing blanks are
    // fine. Signs are refused, even a plus.
    const Case cases[] = {
        {"0x80010000,0x80020000;  0x1000 , 0x2000", 4, 2},
        {"0x80010000,0x80020000;  0x1000 , 0x2000", 1, -2},
        {"0x80010000,0x80020000;  0x1000 , 0x2000", 2, 2},
        {"0x2000,0x1000", 4, -1},        // hi below lo
        {"0x1000,0x1000", 4, -1},        // empty range
        {"0x80001000,0x00001000", 4, -1}, // the same physical address
        {"   \t ", 4, 0},
        {"", 4, 0},
        {"0x1000,0x2000;", 4, -1},
        {"0x1000,0x2000;  ", 4, -1},
        {"0x1000,0x2000  ", 4, 1},
        {"0x1000,0x2000 ; 0x3000,0x4000", 4, 2},
        {"-0x1000,0x2000", 4, -1},
        {"0x1000,-0x2000", 4, -1},
        {"0x1000 0x2000", 4, -1},
        {"0x1000,", 4, -1},
        {"0x1000,0x2000x", 4, -1},
        {"0x1000,0x100000000", 4, -1},   // above 32 bits
        {"0x1000,99999999999999999999999", 4, -1},
        {"+16,32", 4, -1},
        {"010,020", 4, 1},
        {"0x1000,0x2000", 0, -2},
        {"0x1000,0x2000", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Four slots match the largest capacity in the table.
        PsxTraceRange ranges[4] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, ranges, c.capacity), c.expected);
    }
    PsxTraceRange one[1] = {};
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, one, 1), -1);
    // The text is a good list, so the null output array alone causes the refusal.
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 1), -1);
}

TEST(TraceRanges, StoresPhysicalBoundsInOrder)
{
    PsxTraceRange ranges[4] = {};
    ASSERT_EQ(psx_debug_parse_trace_ranges("0x80010000,0x80020000;  0x1000 , 0x2000", ranges, 4), 2);
    EXPECT_EQ(ranges[0].lo, 0x10000u);
    EXPECT_EQ(ranges[0].hi, 0x20000u);
    EXPECT_EQ(ranges[1].lo, 0x1000u);
    EXPECT_EQ(ranges[1].hi, 0x2000u);
    // The same array is filled again from slot 0.
    ASSERT_EQ(psx_debug_parse_trace_ranges("010,020", ranges, 4), 1);
    EXPECT_EQ(ranges[0].lo, 8u) << "a leading 0 is octal";
    EXPECT_EQ(ranges[0].hi, 16u);
}

} // namespace
