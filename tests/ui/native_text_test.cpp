// The native text catalog's file rules, the strict UTF-8 decoder and the layout of translated
// messages into glyph codes, one table of cases per function.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/native_text.h"

namespace {

using QuillfernV4::native_text_encode;
using QuillfernV4::native_text_utf8;
using QuillfernV4::NativeGlyphMap;
using QuillfernV4::NativeTextCatalog;
using QuillfernV4::NativeTextLayout;

// Sixteen hex digits written four times: 64 lower-case characters, the length and case the hash
// rule accepts. The bad hashes in EntryRules are this text with one property changed.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One entry object with every field given as raw JSON text, so that a case can put any type in any
// field or leave a field out (an empty text).
struct RawEntry {
    std::string id = "\"m001\"";
    std::string original = "\"Hello\"";
    std::string translation = "\"Bonjour\"";
    std::string sha256 = "\"" + kSha + "\"";
};

// Pastes the field texts together without checking or escaping them, so a wrong type or a
// malformed value reaches the loader exactly as the case wrote it.
std::string entry_json(const RawEntry &entry)
{
    std::string out = "{";
    const auto field = [&out](const char *key, const std::string &value) {
        if (value.empty()) return;
        // The opening brace alone has size 1, so a comma is added only once a field has been
        // written. With the id left out the object starts {"original": and not {,"original":,
        // which would fail as malformed JSON instead of as a missing id.
        if (out.size() > 1) out += ",";
        out += std::string("\"") + key + "\":" + value;
    };
    field("id", entry.id);
    field("original", entry.original);
    field("translation", entry.translation);
    field("source_sha256", entry.sha256);
    return out + "}";
}

// The language and the schema are raw JSON text too: a language passed as 7 becomes a number, one
// passed as "\"fr\"" a string. An empty list of entries gives "entries":[].
std::string catalog_json(const std::vector<std::string> &entries, const std::string &language = "\"fr\"",
                         const std::string &schema = "1")
{
    std::string list;
    for (const std::string &entry : entries) list += (list.empty() ? "" : ",") + entry;
    return "{\"schema\":" + schema + ",\"language\":" + language + ",\"entries\":[" + list + "]}";
}

std::string json_string(const std::string &text)
{
    return "\"" + text + "\"";
}

// A loaded catalog shows its entries; a failed load after it leaves nothing behind.
TEST(NativeTextCatalog, LoadsEntriesAndForgetsThemWhenALaterLoadFails)
{
    RawEntry second;
    second.id = json_string("m002");
    second.original = json_string("Caf\\u00e9");
    second.translation = json_string("");
    NativeTextCatalog catalog;
    // A successful load has to clear the message of an earlier failure; starting from an empty
    // string would not show that.
    std::string error = "stale";
    ASSERT_TRUE(catalog.load(catalog_json({entry_json(RawEntry{}), entry_json(second)}), "fr", error));
    EXPECT_EQ(error, "");
    // The entry is read through this pointer only before the second load, which empties the
    // catalog.
    const QuillfernV4::NativeTextEntry *first = catalog.find("m001");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, "m001");
    EXPECT_EQ(first->original, "Hello");
    EXPECT_EQ(first->translation, "Bonjour");
    EXPECT_EQ(first->source_sha256, kSha);
    ASSERT_NE(catalog.find("m002"), nullptr);
    EXPECT_EQ(catalog.find("m002")->original, "Caf\xC3\xA9");
    EXPECT_EQ(catalog.find("m002")->translation, "");
    EXPECT_EQ(catalog.find("m003"), nullptr);
    // IDs are compared byte for byte, so the case of a letter counts.
    EXPECT_EQ(catalog.find("M001"), nullptr);

    // The first of the two entries is valid by itself and fails only through its repeated id. That
    // m001 is then gone shows both that the old entries were dropped and that the new ones read
    // before the failure were not kept.
    EXPECT_FALSE(catalog.load(catalog_json({entry_json(RawEntry{}), entry_json(RawEntry{})}), "fr", error));
    EXPECT_EQ(catalog.find("m001"), nullptr);
    EXPECT_EQ(catalog.find("m002"), nullptr);
}

// The size cap counts bytes of text: 8 MiB of a valid catalog (padded with blanks) is read, one
// byte more is refused before the parser sees it.
TEST(NativeTextCatalog, ReadsEightMebibytesAndRefusesOneByteMore)
{
    // 8 * 1024 * 1024 bytes.
    constexpr std::size_t kCap = 8388608;
    std::string text = catalog_json({entry_json(RawEntry{})});
    // JSON allows blanks after the root value, so the padding changes the size and leaves the
    // catalog valid.
    text.resize(kCap, ' ');
    NativeTextCatalog catalog;
    std::string error;
    EXPECT_TRUE(catalog.load(text, "fr", error)) << error;
    EXPECT_NE(catalog.find("m001"), nullptr);

    // One blank takes the text to 8388609 bytes. It is still valid JSON, so the refusal can only
    // come from the size.
    text.push_back(' ');
    EXPECT_FALSE(catalog.load(text, "fr", error));
    EXPECT_EQ(error, "Translation catalog exceeds 8 MiB");
    EXPECT_EQ(catalog.find("m001"), nullptr);

    // Not even valid JSON: the size alone decides.
    EXPECT_FALSE(catalog.load(std::string(kCap + 1, '['), "fr", error));
    // A parser would have refused the run of brackets with a message of its own; getting the size
    // message shows that the cap is checked first.
    EXPECT_EQ(error, "Translation catalog exceeds 8 MiB");
}

struct HeaderCase {
    const char *name;
    std::string json;
    // The language passed to load. Empty means that the caller accepts the catalog's language
    // whatever it is, though the catalog must still name one: the cases with an empty, numeric or
    // missing language fail even so.
    std::string requested;
    bool loads;
};

TEST(NativeTextCatalog, HeaderRules)
{
    // The entries as a bare array, for the cases that write the header by hand because
    // catalog_json cannot leave out a key.
    const std::string entries = "[" + entry_json(RawEntry{}) + "]";
    // The schema is compared as a number, so 1.0 passes while the text "1" and true do not. The
    // language must match exactly, including case. A list without entries is a valid catalog, but
    // the key itself has to be there and hold an array.
    const HeaderCase cases[] = {
        {"language matches", catalog_json({entry_json(RawEntry{})}), "fr", true},
        {"no language requested", catalog_json({entry_json(RawEntry{})}), "", true},
        {"other language requested", catalog_json({entry_json(RawEntry{})}), "de", false},
        {"language differs in case", catalog_json({entry_json(RawEntry{})}), "FR", false},
        {"schema 1.0", catalog_json({entry_json(RawEntry{})}, "\"fr\"", "1.0"), "fr", true},
        {"schema 2", catalog_json({entry_json(RawEntry{})}, "\"fr\"", "2"), "fr", false},
        {"schema as text", catalog_json({entry_json(RawEntry{})}, "\"fr\"", "\"1\""), "fr", false},
        {"schema true", catalog_json({entry_json(RawEntry{})}, "\"fr\"", "true"), "fr", false},
        {"schema missing", "{\"language\":\"fr\",\"entries\":" + entries + "}", "fr", false},
        {"empty language", catalog_json({entry_json(RawEntry{})}, "\"\""), "", false},
        {"language a number", catalog_json({entry_json(RawEntry{})}, "7"), "", false},
        {"language missing", "{\"schema\":1,\"entries\":" + entries + "}", "", false},
        {"root an array", "[" + catalog_json({}) + "]", "fr", false},
        {"root a string", "\"fr\"", "fr", false},
        {"root a number", "1", "fr", false},
        {"entries an object", "{\"schema\":1,\"language\":\"fr\",\"entries\":{}}", "fr", false},
        {"entries missing", "{\"schema\":1,\"language\":\"fr\"}", "fr", false},
        {"no entries", catalog_json({}), "fr", true},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        NativeTextCatalog catalog;
        std::string error = "stale";
        EXPECT_EQ(catalog.load(c.json, c.requested, error), c.loads);
        // Each header failure gives this one message, so the trace name is what tells the cases
        // apart.
        EXPECT_EQ(error, c.loads ? "" : "Expected native-text schema 1 and the selected language");
        // The check is limited to refused catalogs; a loaded one normally holds m001, apart from
        // the case without entries.
        if (!c.loads) {
            EXPECT_EQ(catalog.find("m001"), nullptr);
        }
    }
}

// The expected message doubles as the expected result: an empty one means that load must return
// true.
struct EntryCase {
    const char *name;
    std::vector<RawEntry> entries;
    std::string error; // empty when the catalog loads
};

// The argument is JSON text, not the id itself. with_id("") leaves the key out, whereas
// with_id(json_string("")) writes an empty string; both are refused, but they are different
// inputs.
RawEntry with_id(std::string id)
{
    RawEntry entry;
    entry.id = std::move(id);
    return entry;
}

RawEntry with_original(std::string original)
{
    RawEntry entry;
    entry.original = std::move(original);
    return entry;
}

// The translation is the one text that may be empty. It still has to be present and a string, so a
// missing key and null are refused.
RawEntry with_translation(std::string translation)
{
    RawEntry entry;
    entry.translation = std::move(translation);
    return entry;
}

RawEntry with_sha256(std::string sha256)
{
    RawEntry entry;
    entry.sha256 = std::move(sha256);
    return entry;
}

TEST(NativeTextCatalog, EntryRules)
{
    // The two sides of the length limit: 160 bytes load, 161 do not, and the message repeats the
    // long id uncut.
    const std::string id160(160, 'x');
    const std::string id161(161, 'x');
    std::string upper_sha = kSha;
    // Index 10 holds an 'a', so the text keeps its 64 hex digits and only the case of one of them
    // is wrong.
    upper_sha[10] = 'A';
    // The hash is a number here. The entry gets an id of its own so that the failure names m003
    // and is not taken for a duplicate of m001.
    RawEntry bad_third = with_sha256("7");
    bad_third.id = json_string("m003");
    const EntryCase cases[] = {
        {"unique ids", {with_id(json_string("m001")), with_id(json_string("m002"))}, ""},
        {"ids differ only in case", {with_id(json_string("m001")), with_id(json_string("M001"))}, ""},
        {"duplicate id", {with_id(json_string("m001")), with_id(json_string("m001"))},
         "Invalid or duplicate translation ID: m001"},
        {"160-byte id", {with_id(json_string(id160))}, ""},
        {"161-byte id", {with_id(json_string(id161))}, "Invalid or duplicate translation ID: " + id161},
        {"empty id", {with_id(json_string(""))}, "Invalid or duplicate translation ID: "},
        {"id a number", {with_id("12")}, "Invalid or duplicate translation ID: "},
        {"id missing", {with_id("")}, "Invalid or duplicate translation ID: "},
        {"original empty", {with_original(json_string(""))}, "Invalid or duplicate translation ID: m001"},
        {"original missing", {with_original("")}, "Invalid or duplicate translation ID: m001"},
        {"original an array", {with_original("[]")}, "Invalid or duplicate translation ID: m001"},
        {"translation empty", {with_translation(json_string(""))}, ""},
        {"translation missing", {with_translation("")}, "Invalid or duplicate translation ID: m001"},
        {"translation null", {with_translation("null")}, "Invalid or duplicate translation ID: m001"},
        {"upper-case hex digit", {with_sha256(json_string(upper_sha))}, "Missing source SHA-256: m001"},
        {"63 hex digits", {with_sha256(json_string(kSha.substr(1)))}, "Missing source SHA-256: m001"},
        {"65 hex digits", {with_sha256(json_string(kSha + "0"))}, "Missing source SHA-256: m001"},
        {"non-hex letter", {with_sha256(json_string("g" + kSha.substr(1)))}, "Missing source SHA-256: m001"},
        {"hash missing", {with_sha256("")}, "Missing source SHA-256: m001"},
        {"NUL in original", {with_original(json_string("a\\u0000b"))}, "m001: Invalid UTF-8 text"},
        {"NUL in translation", {with_translation(json_string("\\u0000"))}, "m001: Invalid UTF-8 text"},
        {"bad third entry", {with_id(json_string("m001")), with_id(json_string("m002")), bad_third},
         "Missing source SHA-256: m003"},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> entries;
        for (const RawEntry &entry : c.entries) entries.push_back(entry_json(entry));
        NativeTextCatalog catalog;
        std::string error = "stale";
        EXPECT_EQ(catalog.load(catalog_json(entries), "fr", error), c.error.empty());
        EXPECT_EQ(error, c.error);
        // The duplicate and the bad third entry matter most here: m001 was read without fault
        // before the failure and must be gone all the same.
        if (!c.error.empty()) {
            EXPECT_EQ(catalog.find("m001"), nullptr);
        }
    }
}

// An entry that is not an object is refused like an entry without an id.
TEST(NativeTextCatalog, EntriesMustBeObjects)
{
    // The bad entry follows a valid one, so the missing m001 afterwards shows that a refused
    // catalog keeps no part of itself. With no object there is no id to report, and the message
    // ends after the colon.
    for (const char *entry : {"\"m001\"", "1", "[]", "null"}) {
        SCOPED_TRACE(entry);
        NativeTextCatalog catalog;
        std::string error;
        EXPECT_FALSE(catalog.load(catalog_json({entry_json(RawEntry{}), entry}), "fr", error));
        EXPECT_EQ(error, "Invalid or duplicate translation ID: ");
        EXPECT_EQ(catalog.find("m001"), nullptr);
    }
}

// Malformed JSON fails with the parser's own message (not pinned), leaving the catalog empty.
TEST(NativeTextCatalog, MalformedJsonFails)
{
    const std::string good = catalog_json({entry_json(RawEntry{})});
    // In order: no text, an unclosed object, a catalog without its last brace, one brace too many,
    // a trailing comma, a comment after the root, an overlong byte pair inside a string, and 500
    // arrays that are opened and not closed.
    const std::string cases[] = {
        "",
        "{",
        good.substr(0, good.size() - 1),
        good + "}",
        "{\"schema\":1,\"language\":\"fr\",\"entries\":[],}",
        "{\"schema\":1,\"language\":\"fr\",\"entries\":[]} // comment",
        "{\"schema\":1,\"language\":\"fr\xC0\x80\",\"entries\":[]}",
        std::string(500, '['),
    };
    for (const std::string &json : cases) {
        // Cuts the trace to 80 characters, which matters for the 500 brackets; substr also accepts
        // the empty text.
        SCOPED_TRACE(json.substr(0, 80));
        NativeTextCatalog catalog;
        std::string error;
        // Fills the catalog first, so that the lookup at the end finds nothing because the failed
        // load emptied it.
        ASSERT_TRUE(catalog.load(good, "fr", error));
        EXPECT_FALSE(catalog.load(json, "fr", error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(catalog.find("m001"), nullptr);
    }
}

// Nesting is held to 200 levels (a catalog needs three): a catalog with an extra key of
// 199 nested arrays (200 levels with the root) loads, one level more does not.
TEST(NativeTextCatalog, NestingIsLimitedTo200Levels)
{
    const auto with_nested = [](int arrays) {
        // The innermost value is a string with an escaped quote, a ] and a { in it. Those are text
        // and add or close no level; a depth count that took them for structure would go wrong.
        std::string extra = std::string(static_cast<std::size_t>(arrays), '[') + "\"\\\"]{\" " +
                            std::string(static_cast<std::size_t>(arrays), ']');
        return "{\"extra\":" + extra + ",\"schema\":1,\"language\":\"fr\",\"entries\":[" + entry_json(RawEntry{}) +
               "]}";
    };
    NativeTextCatalog catalog;
    std::string error;
    // The unknown key "extra" is accepted, so depth is the only difference between the two loads:
    // 199 arrays and the root make 200 levels, 200 arrays make 201.
    EXPECT_TRUE(catalog.load(with_nested(199), "fr", error)) << error;
    EXPECT_FALSE(catalog.load(with_nested(200), "fr", error));
    EXPECT_EQ(catalog.find("m001"), nullptr);
}

// --- UTF-8 ---------------------------------------------------------------------------------------

struct Utf8Case {
    const char *name;
    // A std::string with its own length, because one case has a NUL in the middle: a plain literal
    // would end at "A".
    std::string bytes;
    std::vector<u32> code_points; // when it decodes
    std::string error;            // empty when it decodes
};

TEST(NativeTextUtf8, DecodesStrictly)
{
    // The valid rows take the first and last code point of the two-, three- and four-byte forms,
    // and both neighbours of the surrogates, D7FF and E000. C0 and C1 are refused as start bytes,
    // while longer overlong forms are decoded first and fail on their value: E0 9F BF gives 0x7FF,
    // below 0x800, and F0 8F BF BF gives 0xFFFF, below 0x10000. F4 90 80 80 gives 0x110000, just
    // past the last code point.
    const Utf8Case cases[] = {
        {"empty", "", {}, ""},
        {"ASCII", "A~\x7F\x01", {0x41, 0x7E, 0x7F, 0x01}, ""},
        {"two bytes", "\xC2\x80\xC3\xA9\xDF\xBF", {0x80, 0xE9, 0x7FF}, ""},
        {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
         {0x800, 0x20AC, 0xD7FF, 0xE000, 0xFFFF}, ""},
        {"four bytes", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", {0x10000, 0x1F600, 0x10FFFF}, ""},
        {"C0 80", "\xC0\x80", {}, "Invalid UTF-8 text"},
        {"C1 BF", "\xC1\xBF", {}, "Invalid UTF-8 text"},
        {"lone continuation", "A\x80", {}, "Invalid UTF-8 text"},
        {"F5 start", "\xF5\x80\x80\x80", {}, "Invalid UTF-8 text"},
        {"FF", "\xFF", {}, "Invalid UTF-8 text"},
        {"NUL byte", std::string("A\0B", 3), {}, "Invalid UTF-8 text"},
        {"E2 82", "\xE2\x82", {}, "Truncated UTF-8 text"},
        {"C3 at the end", "AB\xC3", {}, "Truncated UTF-8 text"},
        {"F0 9F 98", "\xF0\x9F\x98", {}, "Truncated UTF-8 text"},
        {"E2 28 A1", "\xE2\x28\xA1", {}, "Invalid UTF-8 continuation"},
        {"C3 28", "\xC3\x28", {}, "Invalid UTF-8 continuation"},
        {"F0 9F 28 80", "\xF0\x9F\x28\x80", {}, "Invalid UTF-8 continuation"},
        {"E2 C3 A9", "\xE2\xC3\xA9", {}, "Invalid UTF-8 continuation"},
        {"surrogate ED A0 80", "\xED\xA0\x80", {}, "Invalid Unicode scalar"},
        {"surrogate ED BF BF", "\xED\xBF\xBF", {}, "Invalid Unicode scalar"},
        {"overlong E0 80 80", "\xE0\x80\x80", {}, "Invalid Unicode scalar"},
        {"overlong E0 9F BF", "\xE0\x9F\xBF", {}, "Invalid Unicode scalar"},
        {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", {}, "Invalid Unicode scalar"},
        {"F4 90 80 80", "\xF4\x90\x80\x80", {}, "Invalid Unicode scalar"},
        {"first failure wins", "\xE2\x28\xA1\xC0\x80", {}, "Invalid UTF-8 continuation"},
    };
    for (const Utf8Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The leftover value shows that the decoder replaces the output instead of appending to
        // it, and that it empties it on failure, even when valid characters came before the bad
        // byte.
        std::vector<u32> code_points = {0xDEAD};
        std::string error = "stale";
        EXPECT_EQ(native_text_utf8(c.bytes, code_points, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(code_points, c.code_points);
    }
}

// --- Encoding ------------------------------------------------------------------------------------

constexpr u16 kSpaceCode = 0x0100;
// The marks, the space code, the code bits and the letter codes (at most 26, 0x1A) share no bit,
// so a wrong or missing one shows up in the emitted code.
constexpr u16 kLineBits = 0x1000;
constexpr u16 kPageBits = 0x2000;
constexpr u16 kEndBits = 0x8000;
constexpr u16 kCodeBits = 0x0200 | 0x0400; // code_bits_a | code_bits_b

// Only the two dimensions vary between cases. The code bits are given as two separate values, and
// an emitted code must carry both.
NativeTextLayout layout(u32 line_width, u32 lines_per_page)
{
    NativeTextLayout out;
    out.line_width = line_width;
    out.lines_per_page = lines_per_page;
    out.space_code = kSpaceCode;
    out.line_break_bits = kLineBits;
    out.page_break_bits = kPageBits;
    out.end_bits = kEndBits;
    out.code_bits_a = 0x0200;
    out.code_bits_b = 0x0400;
    return out;
}

// A..Z as glyph codes 1..26.
NativeGlyphMap letters()
{
    NativeGlyphMap map;
    // Lower case, accented letters and the space are left out on purpose of the cases: the first
    // two must be reported as unsupported, and the space is emitted from the layout's space_code
    // without needing an entry here.
    for (u32 c = 'A'; c <= 'Z'; ++c) map[c] = static_cast<u16>(c - 'A' + 1);
    return map;
}

// The code of letter `c` as emitted, before any mark.
constexpr u16 g(char c)
{
    // g('C') is 3 | 0x0600 = 0x0603. It has to stay constexpr: the tables OR marks onto it inside
    // braces, where the int result may narrow to u16 only as a constant.
    return static_cast<u16>((c - 'A' + 1) | kCodeBits);
}

// 0x0100 | 0x0600 = 0x0700: a space carries the code bits like a letter.
constexpr u16 kSpace = kSpaceCode | kCodeBits;

struct EncodeCase {
    const char *name;
    std::string text;
    NativeTextLayout layout;
    std::vector<u16> codes; // when it encodes
    std::string error;      // empty when it encodes
};

TEST(NativeTextEncode, LaysOutMessages)
{
    // The last code of a message closes its page as well, so it carries 0xA000; a final F becomes
    // 0xA606.
    const u16 end = kEndBits | kPageBits;
    // Breaks have no code of their own; they are marks on the last glyph before them. At width 5,
    // "AB CD" fills the line, so the space before EF is dropped and D takes the line mark. At
    // width 2 with two lines, D ends the second line and takes the page mark instead. A line
    // without glyphs has nothing to carry a mark, hence the errors for empty lines. The layout
    // limits are 1 to 1024 glyphs and 1 to 128 lines.
    const EncodeCase cases[] = {
        {"wrap drops the space", "AB CD EF", layout(5, 2),
         {g('A'), g('B'), kSpace, g('C'), g('D') | kLineBits, g('E'), g('F') | end}, ""},
        {"wrap onto a new page", "AB CD EF", layout(2, 2),
         {g('A'), g('B') | kLineBits, g('C'), g('D') | kPageBits, g('E'), g('F') | end}, ""},
        {"line feeds fill a page", "A\nB\nC", layout(5, 2), {g('A') | kLineBits, g('B') | kPageBits, g('C') | end}, ""},
        {"form feed ends the page", "A\fB\nC", layout(5, 3),
         {g('A') | kPageBits, g('B') | kLineBits, g('C') | end}, ""},
        {"one line per page", "A\nB", layout(5, 1), {g('A') | kPageBits, g('B') | end}, ""},
        {"leading space dropped", " A", layout(5, 2), {g('A') | end}, ""},
        {"space after a line feed dropped", "A\n B", layout(5, 2), {g('A') | kLineBits, g('B') | end}, ""},
        {"word fills the line", "ABCDE", layout(5, 2), {g('A'), g('B'), g('C'), g('D'), g('E') | end}, ""},
        {"six-glyph word", "ABCDEF", layout(5, 2), {}, "A translated word exceeds the native line width"},
        {"six-glyph word after a space", "A BCDEFG", layout(5, 2), {},
         "A translated word exceeds the native line width"},
        {"ends with a line feed", "A\n", layout(5, 2), {}, "Translation ends with an empty line/page"},
        {"ends with a form feed", "A\f", layout(5, 2), {}, "Translation ends with an empty line/page"},
        {"only a space", " ", layout(5, 2), {}, "Translation ends with an empty line/page"},
        {"two line feeds", "A\n\nB", layout(5, 2), {}, "Empty translated line/page"},
        {"starts with a line feed", "\nA", layout(5, 2), {}, "Empty translated line/page"},
        {"starts with a form feed", "\fA", layout(5, 2), {}, "Empty translated line/page"},
        {"unmapped letter", "CAF\xC3\xA9", layout(5, 2), {}, "Unsupported native glyph U+00E9"},
        {"unmapped lower case", "a", layout(5, 2), {}, "Unsupported native glyph U+0061"},
        {"unmapped astral", "\xF0\x9F\x98\x80", layout(5, 2), {}, "Unsupported native glyph U+1F600"},
        {"empty text", "", layout(5, 2), {}, "Empty translated message"},
        {"invalid UTF-8", "A\xC0\x80", layout(5, 2), {}, "Invalid UTF-8 text"},
        {"width 0", "A", layout(0, 2), {}, "Invalid native text layout"},
        {"width 1025", "A", layout(1025, 2), {}, "Invalid native text layout"},
        {"0 lines per page", "A", layout(5, 0), {}, "Invalid native text layout"},
        {"129 lines per page", "A", layout(5, 129), {}, "Invalid native text layout"},
        {"width 1024, 128 lines", "A", layout(1024, 128), {g('A') | end}, ""},
        {"width 1", "A B", layout(1, 2), {g('A') | kLineBits, g('B') | end}, ""},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // On failure the output must be empty, not half written: in "A BCDEFG" the A fits before
        // the long word is refused.
        std::vector<u16> codes = {0xDEAD};
        std::string error = "stale";
        EXPECT_EQ(native_text_encode(c.text, letters(), c.layout, codes, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(codes, c.codes);
    }
}

// A message holds at most 32,768 codes: 32 full lines of 1,024 glyphs fit, one glyph more does not.
TEST(NativeTextEncode, HoldsAtMost32768Codes)
{
    std::string text;
    // The 31 line feeds become marks on the glyphs before them and add no codes, so the total is
    // 32 * 1024 = 32768.
    for (int line = 0; line < 32; ++line) text += (line ? "\n" : "") + std::string(1024, 'A');
    std::vector<u16> codes;
    std::string error;
    ASSERT_TRUE(native_text_encode(text, letters(), layout(1024, 128), codes, error)) << error;
    ASSERT_EQ(codes.size(), 32768u);
    EXPECT_EQ(codes.back(), g('A') | kEndBits | kPageBits);
    // With 128 lines to a page the 32 lines stay on one page, so the first line ends with a line
    // mark and not a page mark.
    EXPECT_EQ(codes[1023], g('A') | kLineBits);

    // The new line feed again costs nothing; the single letter makes it 32769 codes.
    text += "\nA";
    EXPECT_FALSE(native_text_encode(text, letters(), layout(1024, 128), codes, error));
    EXPECT_EQ(error, "Translated message exceeds native buffer limit");
    // The vector still held the 32768 codes of the successful call, so the failing call must have
    // cleared it.
    EXPECT_TRUE(codes.empty());
}

} // namespace
