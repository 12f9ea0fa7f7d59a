/*
 * Pins how configuration text turns into numbers: line-count presets, aspect ratios, pad modes,
 * TOML numbers and hex strings. The preset and aspect parts run tables of cases through
 * parameterized fixtures, with a PrintTo overload for each case type; the rest call one function
 * with literal inputs. No test shares state with another, so order does not matter. Refusals are
 * checked as closely as successes: out values must stay put, and the pad mode and hex errors are
 * compared word for word.
 */
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <toml.hpp>

#include "config/config_values.h"
#include "config/psx_ir_presets.h"

using namespace QuillfernV4;

namespace {

// An empty value means the text must be refused. Accepted texts share one signed number: "auto" is
// -2, "Display" is -1, a scale Nx is -(100 + N), so 32x gives -132, and a line count stands for
// itself.
struct IrCase {
    const char *text;
    std::optional<s32> value;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside IrCase.
// Streaming a null char pointer is undefined, hence the "(null)".
void PrintTo(const IrCase &c, std::ostream *os)
{
    *os << '"' << (c.text ? c.text : "(null)") << '"';
}

class IrParse : public ::testing::TestWithParam<IrCase> {};

TEST_P(IrParse, ParsesPresetsAndLineCounts)
{
    const IrCase &c = GetParam();
    // No accepted case yields 12345, so an untouched out value can be told from a written one.
    s32 out = 12345;
    const bool ok = psx_ir_parse(c.text, &out);
    ASSERT_EQ(ok, c.value.has_value()) << (c.text ? c.text : "(null)");
    EXPECT_EQ(out, c.value.value_or(12345)) << "a refused text must leave the out value alone";
}

// The limit is on the value, not on the digits: 08640 passes, 8641 does not. At the low end 2 is
// accepted and a typed 1 is refused, although "NATIVE" yields 1.
INSTANTIATE_TEST_SUITE_P(Cases, IrParse,
                         ::testing::Values(IrCase{"auto", -2}, IrCase{"Display", -1}, IrCase{"1x", -101},
                                           IrCase{"32x", -132}, IrCase{"4K", 2160}, IrCase{"NATIVE", 1},
                                           IrCase{"1080P", 1080}, IrCase{"08640", 8640}, IrCase{"8640", 8640},
                                           IrCase{"2", 2}, IrCase{"8641", std::nullopt}, IrCase{"86400", std::nullopt},
                                           IrCase{"1", std::nullopt}, IrCase{"0", std::nullopt},
                                           IrCase{"+720", std::nullopt}, IrCase{"720 ", std::nullopt},
                                           IrCase{"2.5x", std::nullopt}, IrCase{"", std::nullopt},
                                           // 2^32 + 2: wraps to 2 in 32 bits unless reading stops
                                           // as soon as the value passes 8640.
                                           IrCase{"4294967298", std::nullopt},
                                           IrCase{nullptr, std::nullopt}));

// The checked rows fit a table whose row i, up to 31, holds the scale i + 1 with the value -(101 +
// i), so row 31 gives -132. A row inserted ahead of these shifts the indexes and fails here.
TEST(IrPresets, TableHoldsScalesThenNamedRows)
{
    EXPECT_STREQ(k_psx_ir_presets[0].label, "1x (Native)");
    EXPECT_STREQ(k_psx_ir_presets[1].label, "2x");
    EXPECT_EQ(k_psx_ir_presets[31].value, -132);
    EXPECT_STREQ(k_psx_ir_presets[32].name, "native");
    EXPECT_STREQ(k_psx_ir_presets[36].label, "4K");
    EXPECT_STREQ(k_psx_ir_presets[39].label, "Match display");
    EXPECT_EQ(k_psx_ir_presets[40].value, -2);
}

struct AspectCase {
    const char *text;
    bool ok;
    s32 w;
    s32 h;
};

void PrintTo(const AspectCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class AspectRatio : public ::testing::TestWithParam<AspectCase> {};

TEST_P(AspectRatio, AcceptsOnlyWholeNumbersBetweenFourThirdsAndThirtyTwoNinths)
{
    const AspectCase &c = GetParam();
    // No accepted case yields -7, so it shows a write by a refused text, even one with a good
    // first number such as "16:".
    s32 w = -7;
    s32 h = -7;
    ASSERT_EQ(parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
    EXPECT_EQ(w, c.ok ? c.w : -7);
    EXPECT_EQ(h, c.ok ? c.h : -7);
}

// Both ends of the range count: 4:3 and 32:9 pass, while 5:4 (1.25) and 33:9 (3.67) fall outside.
// 160:90 and 100:30 have ratios inside it and fail all the same, as their sides have three digits.
INSTANTIATE_TEST_SUITE_P(Cases, AspectRatio,
                         ::testing::Values(AspectCase{"16:9", true, 16, 9}, AspectCase{"21:9", true, 21, 9},
                                           AspectCase{"4:3", true, 4, 3}, AspectCase{"32:9", true, 32, 9},
                                           AspectCase{" 16:9", true, 16, 9}, AspectCase{"16:+9", true, 16, 9},
                                           AspectCase{"99:99", false, 0, 0}, AspectCase{"100:30", false, 0, 0},
                                           AspectCase{"16 :9", false, 0, 0}, AspectCase{"16:9 ", false, 0, 0},
                                           AspectCase{"5:4", false, 0, 0}, AspectCase{"33:9", false, 0, 0},
                                           AspectCase{"160:90", false, 0, 0}, AspectCase{"16:", false, 0, 0},
                                           AspectCase{":9", false, 0, 0}, AspectCase{"169", false, 0, 0},
                                           AspectCase{"99999999999:9", false, 0, 0}));

// The second argument is the answer for text that is not recognised. "negcon" is such a text here,
// so it yields the 2 passed in.
TEST(PadMode, GameTomlSpelling)
{
    EXPECT_EQ(pad_mode_from_string("DIGITAL", 1), 2);
    EXPECT_EQ(pad_mode_from_string("analog", 2), 1);
    EXPECT_EQ(pad_mode_from_string("negcon", 2), 2);
    EXPECT_EQ(pad_mode_from_string("", 1), 1);
}

TEST(PadMode, HybridIsRefusedWithItsExactMessage)
{
    for (const char *text : {"hybrid", "Hybrid"}) {
        try {
            pad_mode_from_string(text, 1);
            FAIL() << "no exception for " << text;
        } catch (const std::runtime_error &e) {
            // Both spellings must give this same text, so the message does not echo the input.
            EXPECT_STREQ(e.what(), "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod "
                                   "policy, not a game.toml value. Use \"analog\" or \"digital\" here.");
        }
    }
}

// Unlike the game.toml spelling, this one knows "negcon" and turns "hybrid" into 1 instead of
// throwing; the fallback of 2 proves that the 1 is a real match.
TEST(PadMode, SettingsSpellingAndNames)
{
    EXPECT_EQ(pad_mode_from_settings_string("NegCon", 1), 3);
    EXPECT_EQ(pad_mode_from_settings_string("hybrid", 2), 1);
    EXPECT_EQ(pad_mode_from_settings_string("Digital", 1), 2);
    EXPECT_EQ(pad_mode_from_settings_string("", 2), 2);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(3), "negcon");
    EXPECT_STREQ(pad_mode_to_string(1), "analog");
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

TEST(TomlNumber, AcceptsIntegersAndFloatsOnly)
{
    const toml::value table = toml::table{{"i", 2}, {"f", 1.5}, {"s", "2"}};
    EXPECT_EQ(toml_number(table, "i"), 2.0);
    EXPECT_EQ(toml_number(table, "f"), 1.5);
    EXPECT_THROW(toml_number(table, "s"), toml::type_error);
    EXPECT_THROW(toml_number(table, "missing"), std::out_of_range);
}

TEST(ParseHex, FollowsStoulSemantics)
{
    EXPECT_EQ(parse_hex("1F00", "f"), 7936u);
    EXPECT_EQ(parse_hex("0x1F00", "f"), 7936u);
    EXPECT_EQ(parse_hex("0X1f00", "f"), 7936u);
    EXPECT_EQ(parse_hex("1F zz", "f"), 31u);
    EXPECT_EQ(parse_hex("  80010000", "f"), 0x80010000u);
    // stoul negates in unsigned arithmetic, so -1 wraps to the largest value. The expected number
    // needs a 64-bit unsigned long.
    EXPECT_EQ(parse_hex("-1", "f"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(parse_hex("FFFFFFFFFFFFFFFF", "f"), 0xFFFFFFFFFFFFFFFFull);
}

TEST(ParseHex, FailuresNameTheFieldTheTextAndStoul)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // The last text is 2^64, one past the largest value. stoul itself reports that as out_of_range
    // and the other two as invalid_argument, yet the caller must see a runtime_error for all
    // three.
    const Case cases[] = {
        {"zz", "config field 'game.load_address': expected hex string, got 'zz' (stoul)"},
        {"", "config field 'game.load_address': expected hex string, got '' (stoul)"},
        {"10000000000000000", "config field 'game.load_address': expected hex string, got '10000000000000000' (stoul)"},
    };
    for (const Case &c : cases) {
        try {
            parse_hex(c.text, "game.load_address");
            FAIL() << "no exception for '" << c.text << "'";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
