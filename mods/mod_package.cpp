/*
 * Turns the short texts of a mod manifest into checked values, finds records inside a ModPackage
 * and tests option values against their rules. The functions keep no state, so they can be called
 * in any order. Numbers pass through two parsers that refuse overflow before it happens: a lenient
 * one for version parts, and a canonical one that both valid_option_value and constraint_satisfied
 * use. Bad text is reported by a false, or by a valid flag left unset, rather than by an
 * exception.
 */
#include "mods/mod_package.h"

#include <algorithm>
#include <limits>

namespace QuillfernV4 {

namespace {

constexpr std::size_t kMaxIdLength = 96;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_'; }

// The whole text as digits whose value fits a signed 64-bit integer (leading zeros allowed).
bool parse_version_number(std::string_view digits, s64 &out)
{
    if (digits.empty()) return false;
    constexpr u64 limit = static_cast<u64>(std::numeric_limits<s64>::max());
    u64 value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return false;
        const u64 digit = static_cast<u64>(c - '0');
        // Tests before multiplying, because value * 10 + digit must not pass limit. With value
        // 922337203685477580 the digit 7 is accepted and gives exactly 2^63 - 1, while 8 lowers
        // the quotient to 922337203685477579 and is refused.
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = static_cast<s64>(value);
    return true;
}

int hex_value(char c)
{
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hex_separator(char c)
{
    return c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Number> int three_way(Number a, Number b) { return a < b ? -1 : (b < a ? 1 : 0); }

int compare_bytes(std::string_view a, std::string_view b)
{
    // char_traits<char> compares as unsigned char, like memcmp.
    const int c = a.compare(b);
    return three_way(c, 0);
}

std::string option_name(const ModPackage &package, const std::string &feature, const std::string &key)
{
    // A key without an option record stands for itself, so constraint_satisfied can still name it
    // in its message.
    const ModOption *option = find_option(package, feature, key);
    return option ? option->label : key;
}

} // namespace

bool valid_id(std::string_view text)
{
    if (text.empty() || text.size() > kMaxIdLength) return false;
    // With the outer dots refused, neither "." nor ".." can be an id, though "a..b" passes.
    if (text.front() == '.' || text.back() == '.') return false;
    return std::all_of(text.begin(), text.end(), is_id_char);
}

bool valid_sha256(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), is_lower_hex);
}

SemanticVersion parse_semver(std::string_view text)
{
    SemanticVersion version;
    std::string_view core = text;
    // Only the first dash splits the text: "1.2.0-rc-1" gives the core "1.2.0" and the pre-release
    // "rc-1".
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        core = text.substr(0, dash);
    }
    s64 *const parts[3] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) return version;
        const std::string_view digits = last ? core : core.substr(0, dot);
        if (!parse_version_number(digits, *parts[i])) return version;
        if (!last) core = core.substr(dot + 1);
    }
    version.valid = true;
    return version;
}

int compare_semver(std::string_view a, std::string_view b)
{
    const SemanticVersion va = parse_semver(a);
    const SemanticVersion vb = parse_semver(b);
    if (!va.valid || !vb.valid) return compare_bytes(a, b);
    if (va.major != vb.major) return three_way(va.major, vb.major);
    if (va.minor != vb.minor) return three_way(va.minor, vb.minor);
    if (va.patch != vb.patch) return three_way(va.patch, vb.patch);
    const bool a_pre = !va.pre_release.empty();
    const bool b_pre = !vb.pre_release.empty();
    // With equal numbers a pre-release ranks below its release: "1.0.0-rc" against "1.0.0" gives
    // -1. Two plain releases fall through to comparing two empty texts and get 0.
    if (a_pre != b_pre) return a_pre ? -1 : 1;
    return compare_bytes(va.pre_release, vb.pre_release);
}

bool parse_canonical_int64(std::string_view text, s64 &out)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 19) return false;
    // A lone "0" is the one text that may begin with a zero digit, so each number has a single
    // spelling.
    if (digits.front() == '0' && (digits.size() > 1 || negative)) return false;
    // The magnitude, checked against 2^63 (negative) or 2^63 - 1 before it is turned signed.
    const u64 limit = static_cast<u64>(std::numeric_limits<s64>::max()) + (negative ? 1u : 0u);
    u64 magnitude = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return false;
        const u64 digit = static_cast<u64>(c - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // Two's complement negation in unsigned arithmetic; the conversion back is exact in C++20.
    out = static_cast<s64>(negative ? (~magnitude + 1) : magnitude);
    return true;
}

// Walks the text once with high holding the first digit of an unfinished pair, or -1 when none is
// waiting. Separators are skipped even inside a pair, so "a_b 0c" gives the bytes 0xAB and 0x0C.
// An odd count of digits or a foreign character returns false, and out may then hold the bytes
// finished so far.
bool parse_hex_bytes(std::string_view text, std::vector<u8> &out)
{
    out.clear();
    int high = -1;
    for (const char c : text) {
        if (is_hex_separator(c)) continue;
        const int nibble = hex_value(c);
        if (nibble < 0) return false;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<u8>((high << 4) | nibble));
            high = -1;
        }
    }
    return high < 0;
}

// The pointer leads into package.features, so it lasts only until that vector changes or the
// package goes away. Among duplicate ids the first wins.
const ModFeature *find_feature(const ModPackage &package, std::string_view feature)
{
    for (const ModFeature &candidate : package.features) {
        if (candidate.id == feature) return &candidate;
    }
    return nullptr;
}

const ModOption *find_option(const ModPackage &package, std::string_view feature, std::string_view option)
{
    for (const ModOption &candidate : package.options) {
        if (candidate.feature == feature && candidate.id == option) return &candidate;
    }
    return nullptr;
}

const ModResource *find_resource(const ModPackage &package, std::string_view feature, std::string_view resource)
{
    for (const ModResource &candidate : package.resources) {
        if (candidate.feature == feature && candidate.id == resource) return &candidate;
    }
    return nullptr;
}

bool valid_option_value(const ModOption &option, std::string_view value)
{
    switch (option.type) {
    case ModOptionType::boolean: return value == "true" || value == "false";
    case ModOptionType::choice:
        return std::any_of(option.choices.begin(), option.choices.end(),
                           [&](const ModChoice &choice) { return choice.value == value; });
    case ModOptionType::integer: {
        s64 number = 0;
        if (!parse_canonical_int64(value, number)) return false;
        if (number < option.min || number > option.max || option.step < 1) return false;
        // Subtracting as unsigned gives the true distance even where the signed difference would
        // overflow, since number is not below min here. With min -10 and step 5, the value 5 lies
        // 15 away and passes, while 7 lies 17 away, leaves 2 and is refused.
        const u64 distance = static_cast<u64>(number) - static_cast<u64>(option.min);
        return distance % static_cast<u64>(option.step) == 0;
    }
    }
    return false;
}

const char *mod_channel_name(ModChannel channel)
{
    switch (channel) {
    case ModChannel::stable: return "stable";
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    }
    return "stable";
}

bool mod_channel_from_name(std::string_view name, ModChannel &out)
{
    // Goes through mod_channel_name, so both directions share one set of spellings.
    for (const ModChannel channel : {ModChannel::stable, ModChannel::experimental, ModChannel::developer}) {
        if (name == mod_channel_name(channel)) {
            out = channel;
            return true;
        }
    }
    return false;
}

bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint,
                          const ModOptionValueGetter &value_of, std::string *message)
{
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    const bool nondecreasing = constraint.direction == ModOrderDirection::nondecreasing;
    // Adding to i instead of subtracting from size() keeps an empty list from wrapping. Comparing
    // neighbours is enough because the order is transitive: nondecreasing 3, 5, 4 passes the first
    // pair and fails at the second. Equal neighbours pass in both directions, and a list of fewer
    // than two options holds without asking value_of.
    for (std::size_t i = 0; i + 1 < constraint.options.size(); ++i) {
        const std::string &a = constraint.options[i];
        const std::string &b = constraint.options[i + 1];
        s64 value_a = 0;
        s64 value_b = 0;
        if (!parse_canonical_int64(value_of(a), value_a) || !parse_canonical_int64(value_of(b), value_b)) {
            if (message) *message = "constraint references a non-integer value";
            return false;
        }
        if (nondecreasing ? value_a <= value_b : value_a >= value_b) continue;
        if (message) {
            *message = option_name(package, constraint.feature, a) +
                       (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
                       option_name(package, constraint.feature, b);
        }
        return false;
    }
    return true;
}

bool parse_value_encoding(std::string_view name, ModValueEncoding &out)
{
    static constexpr std::pair<std::string_view, ModValueEncoding> kNames[] = {
        {"u8", ModValueEncoding::u8},
        {"u16le", ModValueEncoding::u16le},
        {"u32le", ModValueEncoding::u32le},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
    };
    for (const auto &[text, encoding] : kNames) {
        if (name == text) {
            out = encoding;
            return true;
        }
    }
    return false;
}

bool parse_integer_predicate_op(std::string_view name, ModIntegerPredicateOp &out)
{
    static constexpr std::pair<std::string_view, ModIntegerPredicateOp> kNames[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
        {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
    };
    for (const auto &[text, op] : kNames) {
        if (name == text) {
            out = op;
            return true;
        }
    }
    return false;
}

u32 encoding_width(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 0;
}

// The limit cannot be worked out from encoding_width: the LUI/ORI pair is 8 bytes wide but holds
// 32 bits.
u64 encoding_max_value(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::u8: return 0xFF;
    case ModValueEncoding::u16le: return 0xFFFF;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFF;
    }
    return 0;
}

} // namespace QuillfernV4
