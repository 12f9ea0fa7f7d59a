// The package-level helpers: ids, versions, canonical integers, hex bytes, option values,
// channel names, encodings and the ordered_integer constraint.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package.h"

namespace QuillfernV4 {
namespace {

// Checks the small parsers, validators, name tables and lookups that work on package values in
// memory, with no files involved. Many of the tests walk a table of inputs with expected results,
// so a new case is usually one more row. Several helpers return a bool and store their result
// through a reference, so tests start that variable at a value that shows whether it was written.
// Options for the value and lookup tests come from integer_option, and the ordering rule has a
// fixture that feeds it values through a callback.
TEST(ModPackageHelpers, ValidIdTable)
{
    // An id has 1 to 96 characters: 96 pass and 97 fail. A dot may not come first or last but may
    // repeat inside, as in "a..b", while a dash may stand anywhere, even alone. Capitals, spaces,
    // slashes and non-ASCII letters are refused.
    const struct {
        std::string text;
        bool valid;
    } rows[] = {
        {std::string(96, 'a'), true}, {std::string(97, 'a'), false}, {"", false},     {".a", false},
        {"a.", false},                {"A", false},                  {"a..b", true},  {"a-", true},
        {"x_9.y-z", true},            {"a b", false},                {"a/b", false},  {"é", false},
        {".", false},                 {"-", true},
    };
    for (const auto &row : rows) EXPECT_EQ(valid_id(row.text), row.valid) << '"' << row.text << '"';
}

TEST(ModPackageHelpers, ValidSha256)
{
    // Exactly 64 lowercase hex digits are needed. A capital A is refused although it has the same
    // numeric value, so a digest has one spelling and can be compared as text.
    const std::string good(64, 'a');
    EXPECT_TRUE(valid_sha256(good));
    EXPECT_TRUE(valid_sha256("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(valid_sha256(std::string(63, 'a')));
    EXPECT_FALSE(valid_sha256(std::string(65, 'a')));
    EXPECT_FALSE(valid_sha256(std::string(63, 'a') + "A"));
    EXPECT_FALSE(valid_sha256(std::string(63, 'a') + "g"));
}

TEST(ModPackageHelpers, ParseSemverTable)
{
    // Three numbers are required, and leading zeros are tolerated. The first dash starts the
    // pre-release part and later ones belong to it, so "1.2.3-alpha-1" yields "alpha-1", and a
    // dash with nothing after it yields an empty part. A number one above the signed 64-bit
    // maximum makes the whole version invalid; it is not clamped.
    const struct {
        const char *text;
        bool valid;
        s64 major, minor, patch;
        const char *pre_release;
    } rows[] = {
        {"01.2.3", true, 1, 2, 3, ""},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-alpha-1", true, 1, 2, 3, "alpha-1"},
        {"1.0.0-beta.10", true, 1, 0, 0, "beta.10"},
        {"0.0.0", true, 0, 0, 0, ""},
        {"9223372036854775807.0.0", true, std::numeric_limits<s64>::max(), 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"1.2.3+b", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"+1.2.3", false, 0, 0, 0, ""},
        {" 1.2.3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const auto &row : rows) {
        const SemanticVersion v = parse_semver(row.text);
        EXPECT_EQ(v.valid, row.valid) << row.text;
        // The number columns of invalid rows are fillers: what the parts hold after a failed parse
        // is not promised here.
        if (!row.valid) continue;
        EXPECT_EQ(v.major, row.major) << row.text;
        EXPECT_EQ(v.minor, row.minor) << row.text;
        EXPECT_EQ(v.patch, row.patch) << row.text;
        EXPECT_EQ(v.pre_release, row.pre_release) << row.text;
    }
}

TEST(ModPackageHelpers, CompareSemverTable)
{
    // The three parts compare as numbers, so 1.10.0 is above 1.9.0, and a pre-release sorts below
    // its release. Pre-release parts compare as text, unlike standard SemVer: "beta.10" is below
    // "beta.2" because '1' comes before '2'. Equal does not mean the same text, as "01.2.3"
    // against "1.2.3" shows. If either side is not a version the raw strings are compared, which
    // puts "x" above "1.0.0".
    const struct {
        const char *a;
        const char *b;
        int sign;
    } rows[] = {
        {"1.10.0", "1.9.0", 1},
        {"1.0.0-rc1", "1.0.0", -1},
        {"1.0.0", "1.0.0-rc1", 1},
        {"1.0.0-beta.10", "1.0.0-beta.2", -1},
        {"x", "1.0.0", 1},
        {"1.2.3-", "1.2.3", 0},
        {"01.2.3", "1.2.3", 0},
        {"2.0.0", "10.0.0", -1},
        {"1.2.3", "1.2.4", -1},
        {"1.3.0", "1.2.9", 1},
        {"1.2", "1.2.0", -1}, // not a version: bytewise, shorter first on a common prefix
    };
    for (const auto &row : rows) {
        const int result = compare_semver(row.a, row.b);
        // Only the sign of the result is a promise, so it is reduced to -1, 0 or 1 first: a result
        // of 5 gives 1 - 0 = 1.
        EXPECT_EQ((result > 0) - (result < 0), row.sign) << row.a << " vs " << row.b;
    }
}

TEST(ModPackageHelpers, ParseCanonicalInt64Table)
{
    // Each value has one accepted spelling, so "+5", "05", "-0" and padded text fail although they
    // name a number. The lowest value needs care in a parser: its magnitude, 9223372036854775808,
    // does not fit a positive s64. The twenty-digit row is too large even for an unsigned 64-bit
    // integer.
    const struct {
        const char *text;
        bool ok;
        s64 value;
    } rows[] = {
        {"-9223372036854775808", true, std::numeric_limits<s64>::min()},
        {"9223372036854775807", true, std::numeric_limits<s64>::max()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"0", true, 0},
        {"-5", true, -5},
        {"42", true, 42},
        {"+5", false, 0},
        {" 5", false, 0},
        {"05", false, 0},
        {"-0", false, 0},
        {"5 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1e3", false, 0},
    };
    for (const auto &row : rows) {
        // No row expects 12345, so a parser that returned true without storing its result would be
        // caught. After a refusal the value is not checked.
        s64 value = 12345;
        EXPECT_EQ(parse_canonical_int64(row.text, value), row.ok) << '"' << row.text << '"';
        if (row.ok) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

TEST(ModPackageHelpers, ParseHexBytes)
{
    std::vector<u8> bytes;
    // Spaces and underscores are skipped, so they may group the digits freely, and both letter
    // cases are read.
    ASSERT_TRUE(parse_hex_bytes("de ad_BE ef", bytes));
    EXPECT_EQ(bytes, (std::vector<u8>{0xDE, 0xAD, 0xBE, 0xEF}));
    // Separators may even split the two digits of one byte: the digits 0 to 5 pair up as 01, 23
    // and 45 whatever whitespace lies between them.
    ASSERT_TRUE(parse_hex_bytes("0\t1\n2\v3\f4\r5", bytes));
    EXPECT_EQ(bytes, (std::vector<u8>{0x01, 0x23, 0x45}));
    // Separators alone are valid input for zero bytes. The three bytes of the previous call must
    // be gone, so the output is replaced, not appended to.
    ASSERT_TRUE(parse_hex_bytes(" _ ", bytes));
    EXPECT_TRUE(bytes.empty());
    // An odd digit count, a letter past f and a 0x prefix each fail; the x is neither a digit nor
    // a separator.
    EXPECT_FALSE(parse_hex_bytes("abc", bytes));
    EXPECT_FALSE(parse_hex_bytes("0g", bytes));
    EXPECT_FALSE(parse_hex_bytes("0x00", bytes));
}

// Builds an integer option with the given limits and leaves feature, id and label for the caller
// to set. Nothing is checked here, so a test can also build an unusable option, such as one with
// step 0.
ModOption integer_option(s64 min, s64 max, s64 step)
{
    ModOption option;
    option.type = ModOptionType::integer;
    option.min = min;
    option.max = max;
    option.step = step;
    return option;
}

TEST(ModPackageHelpers, ValidOptionValue)
{
    // A value must lie within the limits and a whole number of steps from min. 3 is off the steps,
    // 15 is on them but above max, and "05" fails on its spelling although 5 is allowed.
    const ModOption stepped = integer_option(0, 10, 5);
    for (const char *yes : {"0", "5", "10"}) EXPECT_TRUE(valid_option_value(stepped, yes)) << yes;
    for (const char *no : {"3", "15", "05", "-5", "", "true"}) EXPECT_FALSE(valid_option_value(stepped, no)) << no;

    // The whole signed range: the distance from min only fits an unsigned difference.
    const ModOption full = integer_option(std::numeric_limits<s64>::min(), std::numeric_limits<s64>::max(), 1);
    EXPECT_TRUE(valid_option_value(full, "9223372036854775807"));
    EXPECT_TRUE(valid_option_value(full, "-9223372036854775808"));
    // Steps count from min, not from zero. One step of 2^63 - 1 from -2^63 lands on -1, which is
    // accepted; 0 is 2^63 away from min, one more than a whole step.
    const ModOption wide_step = integer_option(std::numeric_limits<s64>::min(), std::numeric_limits<s64>::max(),
                                               std::numeric_limits<s64>::max());
    EXPECT_TRUE(valid_option_value(wide_step, "-1"));
    EXPECT_FALSE(valid_option_value(wide_step, "0"));

    EXPECT_FALSE(valid_option_value(integer_option(0, 10, 0), "0")); // step below 1 accepts nothing

    // The type is left as constructed, which shows that a new ModOption is boolean. Its values are
    // the exact lowercase words.
    ModOption boolean;
    EXPECT_TRUE(valid_option_value(boolean, "true"));
    EXPECT_TRUE(valid_option_value(boolean, "false"));
    EXPECT_FALSE(valid_option_value(boolean, "True"));

    ModOption choice;
    choice.type = ModOptionType::choice;
    // Each choice is a value followed by its label. Only the value is accepted, so "high" passes
    // and the label "High" does not.
    choice.choices = {{"low", "Low"}, {"high", "High"}};
    EXPECT_TRUE(valid_option_value(choice, "high"));
    EXPECT_FALSE(valid_option_value(choice, "High"));
}

TEST(ModPackageHelpers, ChannelNames)
{
    // Starts at a channel other than stable, so the failed lookup can be seen to leave the
    // variable as it was. Names match by exact case.
    ModChannel channel = ModChannel::developer;
    EXPECT_FALSE(mod_channel_from_name("Stable", channel));
    EXPECT_EQ(channel, ModChannel::developer);
    ASSERT_TRUE(mod_channel_from_name("experimental", channel));
    EXPECT_EQ(channel, ModChannel::experimental);
    ASSERT_TRUE(mod_channel_from_name("stable", channel));
    EXPECT_EQ(channel, ModChannel::stable);
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A number outside the enumeration still yields a usable string, "stable", and not a null
    // pointer.
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
}

TEST(ModPackageHelpers, EncodingsAndPredicateOps)
{
    // Width counts the bytes an encoding occupies, not the size of its value: mips_lui_ori_u32
    // takes 8 bytes but still holds at most 4294967295. One cannot be worked out from the other.
    const struct {
        const char *name;
        ModValueEncoding encoding;
        u32 width;
        u64 max;
    } rows[] = {
        {"u8", ModValueEncoding::u8, 1, 255},
        {"u16le", ModValueEncoding::u16le, 2, 65535},
        {"u32le", ModValueEncoding::u32le, 4, 4294967295u},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 8, 4294967295u},
    };
    for (const auto &row : rows) {
        ModValueEncoding encoding = ModValueEncoding::u8;
        ASSERT_TRUE(parse_value_encoding(row.name, encoding)) << row.name;
        EXPECT_EQ(encoding, row.encoding);
        EXPECT_EQ(encoding_width(encoding), row.width);
        EXPECT_EQ(encoding_max_value(encoding), row.max);
    }
    ModValueEncoding encoding = ModValueEncoding::u16le;
    EXPECT_FALSE(parse_value_encoding("U8", encoding));
    // A value that is no known encoding has width 0 and maximum 0, so callers of these two
    // functions must allow for zero.
    EXPECT_EQ(encoding_width(static_cast<ModValueEncoding>(9)), 0u);
    EXPECT_EQ(encoding_max_value(static_cast<ModValueEncoding>(9)), 0u);

    // The names stand in the order of the enumerators, since each parsed op is compared with its
    // index: "lt" must be 2. Reordering the enumeration means reordering this list.
    const char *names[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    for (u32 i = 0; i < 6; ++i) {
        ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
        ASSERT_TRUE(parse_integer_predicate_op(names[i], op)) << names[i];
        EXPECT_EQ(static_cast<u32>(op), i);
    }
    ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
    EXPECT_FALSE(parse_integer_predicate_op("==", op));
}

TEST(ModPackageHelpers, Lookups)
{
    // The lookups return pointers into the package's own vectors, so the checks compare addresses.
    // Such a pointer goes stale when its vector reallocates, which is why the package is complete
    // before the first lookup.
    ModPackage package;
    package.features.resize(2);
    package.features[0].id = "a";
    package.features[1].id = "b";
    ModOption first = integer_option(0, 1, 1);
    first.feature = "a";
    first.id = "x";
    first.label = "first";
    // Both options keep the id "x" and differ in feature, so a lookup by id alone would return the
    // wrong one for "b".
    ModOption second = first;
    second.feature = "b";
    second.label = "second";
    package.options = {first, second};
    package.resources.resize(1);
    package.resources[0].feature = "b";
    package.resources[0].id = "r";

    EXPECT_EQ(find_feature(package, "b"), &package.features[1]);
    EXPECT_EQ(find_feature(package, "c"), nullptr);
    EXPECT_EQ(find_option(package, "b", "x"), &package.options[1]);
    EXPECT_EQ(find_option(package, "c", "x"), nullptr);
    EXPECT_EQ(find_resource(package, "b", "r"), &package.resources[0]);
    EXPECT_EQ(find_resource(package, "a", "r"), nullptr);
}

// A constraint over three keys, of which only "lo" and "hi" have an option with a label;
// "unlabelled" has none, so messages must fall back to the key itself. googletest builds a new
// object for each test, so a test may change constraint_ without affecting the next.
class ConstraintSatisfied : public ::testing::Test {
protected:
    ConstraintSatisfied()
    {
        for (const char *id : {"lo", "hi"}) {
            ModOption option = integer_option(-100, 100, 1);
            option.feature = "f";
            option.id = id;
            option.label = std::string(id) == "lo" ? "Low bound" : "High bound";
            package_.options.push_back(option);
        }
        constraint_.feature = "f";
        constraint_.options = {"lo", "hi", "unlabelled"};
    }

    // Runs the constraint with the given texts as the current values. The callback answers "lo"
    // and "hi" by name and returns third for any other key. It refers to this call's own
    // parameters, so it must not be kept after the call.
    bool check(std::string lo, std::string hi, std::string third, std::string *message)
    {
        return constraint_satisfied(package_, constraint_, [&](const std::string &key) {
            return key == "lo" ? lo : (key == "hi" ? hi : third);
        }, message);
    }

    ModPackage package_;
    ModConstraint constraint_;
};

TEST_F(ConstraintSatisfied, NamesTheFirstFailingPairByLabelElseKey)
{
    std::string message;
    EXPECT_TRUE(check("1", "1", "2", &message));
    EXPECT_TRUE(message.empty());
    // The default order is nondecreasing, checked pair by pair from the left. Here 5 > 3 fails at
    // once; in the next case 1 <= 3 holds and 3 > 2 fails, so the message names the second pair.
    EXPECT_FALSE(check("5", "3", "9", &message));
    EXPECT_EQ(message, "Low bound must be less than or equal to High bound");
    EXPECT_FALSE(check("1", "3", "2", &message));
    EXPECT_EQ(message, "High bound must be less than or equal to unlabelled");

    constraint_.direction = ModOrderDirection::nonincreasing;
    // Equal neighbours pass in this direction too. The lowest s64 as last value means the values
    // have to be compared directly, since 3 minus that number would overflow.
    EXPECT_TRUE(check("3", "3", "-9223372036854775808", &message));
    EXPECT_FALSE(check("1", "3", "0", &message));
    EXPECT_EQ(message, "Low bound must be greater than or equal to High bound");
    EXPECT_FALSE(check("1", "3", "0", nullptr));
}

TEST_F(ConstraintSatisfied, NonIntegerValuesAndOtherKinds)
{
    std::string message;
    // Text that is no integer gets a message of its own instead of one that blames the order of a
    // pair.
    EXPECT_FALSE(check("1", "two", "3", &message));
    EXPECT_EQ(message, "constraint references a non-integer value");

    // With one key there is no pair to compare, so the constraint holds even though "x" is not a
    // number.
    constraint_.options = {"lo"};
    EXPECT_TRUE(check("x", "y", "z", &message));

    // Cleared because the text of the earlier failure could still be there. A constraint of
    // another kind is answered with false and leaves the message empty.
    message.clear();
    constraint_.kind = ModConstraintKind::requires_feature;
    EXPECT_FALSE(check("1", "2", "3", &message));
    EXPECT_TRUE(message.empty());
}

} // namespace
} // namespace QuillfernV4
