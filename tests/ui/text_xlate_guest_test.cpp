// The running game's side of text translation: the function-entry hook over a 2 MiB fake RAM and a
// CPU state, the fixed-address passes, VRAM patches over a fake VRAM, and the debug report.
// Guest RAM, VRAM and the bless bookkeeping are reached through wrapped symbols (see
// CMakeLists.txt), so every guest write the module makes is seen here.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/memory.h"
#include "ui/text_xlate.h"
#include "ui/text_xlate_tables.h"

namespace fs = std::filesystem;

namespace {

// A power of two, so that kRamBytes - 1 = 0x1FFFFF serves as the address mask in SetUp and in the
// helpers below.
constexpr u32 kRamBytes = 2u << 20;
std::vector<u8> s_ram(kRamBytes);
bool s_ram_present = true;
std::vector<std::pair<u32, u32>> s_kernel_notes;                 // offset, length
std::vector<std::pair<u32, std::vector<u8>>> s_text_blesses;    // address, bytes
u16 s_vram[512][1024];

} // namespace

extern "C" {
// C linkage keeps these names unmangled, as the linker's symbol wrapping needs. Clearing
// s_ram_present makes this one return null, which stands for a machine without RAM.
u8 *__wrap_memory_get_ram_ptr(void) { return s_ram_present ? s_ram.data() : nullptr; }
void __wrap_psx_kernel_bless_note_range(u32 address, u32 length) { s_kernel_notes.push_back({address, length}); }
void __wrap_dirty_ram_text_bless(u32 address, const u8 *bytes, u32 length)
{
    // The bytes are copied during the call, so a test can compare them later whatever the module
    // does with its buffer afterwards.
    s_text_blesses.push_back({address, std::vector<u8>(bytes, bytes + length)});
}
// Coordinates wrap at 1024 columns and 512 rows, so no x or y can index outside s_vram.
u16 __wrap_gr_vram_read(int x, int y) { return s_vram[y & 511][x & 1023]; }
void __wrap_gr_vram_write(int x, int y, u32 pixel) { s_vram[y & 511][x & 1023] = static_cast<u16>(pixel); }
}

namespace {

// Register numbers of the MIPS calling convention: the first two arguments, the stack pointer and
// the return address.
constexpr int kA0 = 4, kA1 = 5, kSp = 29, kRa = 31;
constexpr u32 kSp0 = 0x801FFF00u;
constexpr u32 kCopyAt = 0x801FF600u; // (kSp0 - 0x900) rounded down to 8
constexpr u32 kText = 0x80040000u;

// Two kana: あ い.
const std::vector<u8> kTwoKana = {0x82, 0xA0, 0x82, 0xA2};

// The mask drops the segment bits, so 0x80040000 reads from offset 0x40000. The length is not
// checked: offset plus n must stay within the 2 MiB.
std::vector<u8> ram_at(u32 addr, std::size_t n)
{
    const u32 off = addr & 0x1FFFFFu;
    return std::vector<u8>(s_ram.begin() + off, s_ram.begin() + off + n);
}

// Uses the same address folding as ram_at and has no bounds check either, so the last byte must
// still lie inside RAM.
void put_ram(u32 addr, const std::vector<u8> &bytes)
{
    std::memcpy(s_ram.data() + (addr & 0x1FFFFFu), bytes.data(), bytes.size());
}

std::vector<u8> cat(std::vector<u8> a, const std::vector<u8> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hex(const std::vector<u8> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (u8 b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The size is also the capacity told to the report, so a small value shows how output is cut. The
// string is then shrunk to the returned length, which leaves out the unused rest of the buffer.
std::string report(const char *sub, int size = 1 << 20)
{
    std::string out(static_cast<std::size_t>(size), '\0');
    const int n = text_xlate_debug_json(sub, out.data(), size);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

nlohmann::json stats() { return nlohmann::json::parse(report("stats")); }

class TextXlateGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mask is a global shared with the rest of the test program, so its old value is kept
        // here and put back in TearDown.
        saved_mask_ = g_psx_ram_mask;
        g_psx_ram_mask = kRamBytes - 1;
        std::fill(s_ram.begin(), s_ram.end(), 0);
        std::memset(s_vram, 0, sizeof s_vram);
        s_ram_present = true;
        s_kernel_notes.clear();
        s_text_blesses.clear();
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        text_xlate::reset_for_tests();
        // Process id and test name together give each test its own directory, also when a death
        // test runs the same test again in a child process.
        root_ = fs::temp_directory_path() / ("xlate_guest." + std::to_string(getpid()) + "." +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "translations");
        cpu_ = CPUState{};
        // A usable stack pointer is needed for a redirect, since the copy is placed 0x900 below
        // it. Tests that want no redirect set it to 0.
        cpu_.gpr[kSp] = kSp0;
        cpu_.gpr[kRa] = 0x80012344u;
    }

    void TearDown() override
    {
        text_xlate::reset_for_tests();
        unsetenv("PSX_XLATE_CAPTURE");
        fs::remove_all(root_);
        g_psx_ram_mask = saved_mask_;
    }

    // Writes the translation file and loads it in English; capture as asked.
    void load(const std::string &toml, bool capture = false)
    {
        // Opening the file truncates it, so a second load in one test replaces the first set of
        // records. The temporary stream closes here, before the init call reads the directory.
        std::ofstream(root_ / "translations" / "t.toml") << toml;
        setenv("PSX_XLATE_CAPTURE", capture ? "1" : "0", 1);
        ::testing::internal::CaptureStderr();
        text_xlate_init(root_.c_str(), "en");
        ::testing::internal::GetCapturedStderr();
    }

    // The text goes into a TOML basic string unescaped, so callers write TOML escapes themselves:
    // \\n in the C++ source reaches the file as \n and is parsed as a line feed.
    static std::string entry(const std::vector<u8> &src, const std::string &en, const char *term = "nul")
    {
        return "[[entry]]\nsrc_hex = \"" + hex(src) + "\"\nen = \"" + en + "\"\nterm = \"" + term + "\"\n";
    }

    // Puts the string with its terminator at kText and passes it in a1.
    void call_with(const std::vector<u8> &guest_bytes, u32 entry_pc = 0x80050000u)
    {
        // The bytes must include their terminator; nothing is added here. Setting a1 again on each
        // call matters, because a redirect leaves it pointing at the copy. a0 keeps whatever the
        // test put there.
        put_ram(kText, guest_bytes);
        cpu_.gpr[kA1] = kText;
        text_xlate_on_dispatch(&cpu_, entry_pc);
    }

    // Run in a fresh process: the switches are read once per process.
    void allow_nul_case()
    {
        // The switch has to be in the environment before the module first asks for it, hence the
        // first statement. The result travels to the parent test as the exit status, 0 for a
        // redirect.
        setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
        const std::vector<u8> with_05 = {0x82, 0xA0, 0x05, 0x82, 0xA2};
        load(entry(with_05, "Hi"));
        call_with(cat(with_05, {0}));
        std::exit(cpu_.gpr[kA1] == kCopyAt ? 0 : 1);
    }

    void little_endian_case()
    {
        setenv("PSX_XLATE_LE", "1", 1);
        load(entry(kTwoKana, "Hi!"));
        call_with(cat(kTwoKana, {0}));
        // Each code is swapped: 82 67 becomes 67 82, 82 89 becomes 89 82 and 81 49 becomes 49 81.
        // The single 00 terminator makes seven bytes.
        std::exit(hex(ram_at(kCopyAt, 7)) == "67828982498100" ? 0 : 1);
    }

    fs::path root_;
    CPUState cpu_{};
    u32 saved_mask_ = 0;
};

// ---- Switches ----

TEST_F(TextXlateGuest, WithCaptureAndTranslationOffTheHookChangesNothingAndCountsNothing)
{
    put_ram(kText, cat(kTwoKana, {0}));
    const std::vector<u8> before = s_ram;
    cpu_.gpr[kA0] = kText;
    cpu_.gpr[kA1] = kText;
    const CPUState regs = cpu_;
    // 600 calls go past the 512th, where a fixed-address pass would be due, so the check covers
    // that path as well as the argument path.
    for (int i = 0; i < 600; ++i) text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(std::memcmp(&regs, &cpu_, sizeof cpu_), 0);
    EXPECT_TRUE(s_ram == before);
    EXPECT_TRUE(s_kernel_notes.empty());
    EXPECT_EQ(stats()["calls"], 0);
    EXPECT_EQ(stats()["distinct_captured"], 0);
}

TEST_F(TextXlateGuest, WithoutGuestRamTheHookReturnsAtOnce)
{
    load(entry(kTwoKana, "Hi"), true);
    s_ram_present = false;
    cpu_.gpr[kA1] = kText;
    text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(cpu_.gpr[kA1], kText);
    // The call counter stays at 0 too, so the RAM check comes before any counting.
    EXPECT_EQ(stats()["calls"], 0);
}

// ---- Reading ----

TEST_F(TextXlateGuest, ReadsTwoKanaAndRejectsTooFewCharacters)
{
    // Both strings have an entry. When the second is left alone, the reason is therefore that it
    // was not read as a string, not that a translation was lacking.
    load(entry(kTwoKana, "Hi") + entry({0x82, 0xA0, 'A'}, "Ho"), true);
    call_with(cat(kTwoKana, {0}));
    EXPECT_EQ(cpu_.gpr[kA1], kCopyAt) << "two kana followed by 00 are read and matched by their hash";
    const nlohmann::json captured = nlohmann::json::parse(report("all"));
    ASSERT_EQ(captured.size(), 1u);
    // Sixteen hexadecimal digits and the terminating zero.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(text_xlate::source_hash(kTwoKana.data(), kTwoKana.size())));
    EXPECT_EQ(captured[0]["hash"], hash);

    call_with({0x82, 0xA0, 'A', 0});
    EXPECT_EQ(cpu_.gpr[kA1], kText) << "one double-byte and two counted characters are no string";
}

TEST_F(TextXlateGuest, Reads511BytesAndRejects512)
{
    // Each length has its own entry, so an unchanged a1 after the second call shows the length
    // limit at work and not a failed lookup.
    const std::vector<u8> s511(511, 'A'), s512(512, 'A');
    load(entry(s511, "Hi") + entry(s512, "Ho"));
    call_with(cat(s511, {0}));
    EXPECT_EQ(cpu_.gpr[kA1], kCopyAt);
    cpu_.gpr[kSp] = kSp0;
    // Wipes the first copy, so that nothing of it is left in the scratch area when the longer
    // string is tried.
    put_ram(kCopyAt, std::vector<u8>(16, 0));
    call_with(cat(s512, {0}));
    EXPECT_EQ(cpu_.gpr[kA1], kText);
}

TEST_F(TextXlateGuest, ADoubleByteCharacterNeedsItsTrailByteInRam)
{
    // The string ends where RAM ends: the next address has bit 23 set.
    const u32 at = 0x007FFFFCu;
    // The string fills offsets 0x1FFFFC to 0x1FFFFF, the last four bytes of RAM. The address after
    // it is 0x00800000; masked without a check it would wrap to offset 0 and supply a false trail
    // byte.
    g_psx_ram_mask = 0x1FFFFF;
    load(entry({'A', 'B', 'C', 0x82}, "Hi"));
    put_ram(at, {'A', 'B', 'C', 0x82});
    cpu_.gpr[kA0] = at;
    text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(cpu_.gpr[kA0], kCopyAt) << "a stray lead byte at the end of RAM is kept, the string ends there";
}

// ---- Redirect ----

TEST_F(TextXlateGuest, RedirectsATranslatedArgumentToACopyBelowTheStack)
{
    // The copy itself holds two kana-like codes (82 67 82 89) and has an entry of its own: only the
    // scratch ring keeps it from being captured and translated again.
    load(entry(kTwoKana, "Hi") + entry({0x82, 0x67, 0x82, 0x89}, "Yo"), true);
    // 0x801FFF03 - 0x900 = 0x801FF603, which rounds down to 0x801FF600, the same kCopyAt as with
    // the aligned stack pointer.
    cpu_.gpr[kSp] = kSp0 + 3; // rounding down to 8
    call_with(cat(kTwoKana, {0}));
    ASSERT_EQ(cpu_.gpr[kA1], kCopyAt);
    EXPECT_EQ(ram_at(kCopyAt, 6), (std::vector<u8>{0x82, 0x67, 0x82, 0x89, 0x00, 0x00}));
    EXPECT_EQ(stats()["hits"], 1);
    // Every byte written went to the kernel-bless bookkeeping, one byte at a time.
    ASSERT_EQ(s_kernel_notes.size(), 5u);
    // The notes carry RAM offsets without segment bits. Five of them cover four text bytes and one
    // 00; the sixth byte compared above is just cleared RAM.
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(s_kernel_notes[i], std::make_pair((kCopyAt & 0x1FFFFFu) + i, 1u));
    EXPECT_TRUE(s_text_blesses.empty());

    // Passes the copy back as a guest function would when it hands the pointer on, once at its
    // start and once one character in. Neither may count as a hit or add a captured string.
    for (const u32 inside : {kCopyAt, kCopyAt + 2}) {
        cpu_.gpr[kA1] = inside;
        text_xlate_on_dispatch(&cpu_, 0x80050000u);
        EXPECT_EQ(cpu_.gpr[kA1], inside);
    }
    EXPECT_EQ(stats()["hits"], 1);
    EXPECT_EQ(stats()["distinct_captured"], 1);
}

TEST_F(TextXlateGuest, LeavesTheArgumentAloneWhenTheCopyCannotBeMade)
{
    load(entry(kTwoKana, "Hi") + entry({'a', 'b', 'c'}, std::string(257, 'x')) + entry({'d', 'e', 'f'}, "\\n") +
         entry({'g', 'h', 'i'}, "Hia"));
    // The two edge cases share a destination: 0x808008FF - 0x900 = 0x807FFFFF, rounded down to
    // 0x807FFFF8. "Hia" takes 6 bytes, and 6 + 2 more reaches 0x80800000, outside RAM. "Hi" takes
    // 4 and ends at 0x807FFFFE, inside. 257 letters need 514 bytes, over the 512 limit. A lone
    // line feed yields no bytes in a 00-ended copy.
    struct Case {
        const char *why;
        u32 sp;
        std::vector<u8> guest;
        bool redirected;
    } cases[] = {
        {"stack pointer below 0x80001000", 0x80000FFFu, cat(kTwoKana, {0}), false},
        {"copy would start outside RAM", 0x80800900u, cat(kTwoKana, {0}), false},
        {"dest + length + 2 just outside RAM", 0x808008FFu, {'g', 'h', 'i', 0}, false},
        {"dest + length + 2 just inside RAM", 0x808008FFu, cat(kTwoKana, {0}), true},
        {"copy longer than 512 bytes", kSp0, {'a', 'b', 'c', 0}, false},
        {"copy empty after framing", kSp0, {'d', 'e', 'f', 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        s_kernel_notes.clear();
        cpu_.gpr[kSp] = c.sp;
        call_with(c.guest);
        EXPECT_EQ(cpu_.gpr[kA1], c.redirected ? 0x807FFFF8u : kText);
        // A refused copy must leave no partial write behind: no notes at all, against four text
        // bytes and a terminator for the one that succeeds.
        EXPECT_EQ(s_kernel_notes.size(), c.redirected ? 5u : 0u);
    }
    EXPECT_EQ(stats()["hits"], 1);
}

TEST_F(TextXlateGuest, TheTerminatorKindFramesTheCopy)
{
    const std::vector<u8> ffff_src = {0x82, 0xA4, 0x82, 0xA6};
    // The guest string below ends in 00 although its entry says ffff, so here the entry's kind
    // picks the framing. A line feed is FE FF in that kind. In the nul kind it is dropped, while
    // \\f becomes 30 FC and \\r becomes 10 FC.
    load(entry(ffff_src, "A\\nB", "ffff") + entry(kTwoKana, "A\\nB\\fC\\r"));
    call_with(cat(ffff_src, {0}));
    ASSERT_EQ(cpu_.gpr[kA1], kCopyAt);
    EXPECT_EQ(hex(ram_at(kCopyAt, 8)), "8260feff8261ffff");

    call_with(cat(kTwoKana, {0}));
    ASSERT_EQ(cpu_.gpr[kA1], kCopyAt);
    EXPECT_EQ(hex(ram_at(kCopyAt, 12)), "8260826130fc826210fc0000");
}

TEST_F(TextXlateGuest, AGuestStringEndedByFfffKeepsItsOwnTerminator)
{
    // The entry has the default kind nul, yet the copy must get FE FF and FF FF because the
    // guest's own string ends that way. Together with the test above, either side can ask for the
    // ffff framing.
    load(entry(kTwoKana, "A\\nB"));
    call_with(cat(kTwoKana, {0xFF, 0xFF}));
    ASSERT_EQ(cpu_.gpr[kA1], kCopyAt);
    EXPECT_EQ(hex(ram_at(kCopyAt, 8)), "8260feff8261ffff");
}

TEST_F(TextXlateGuest, AControlByteInTheGuestStringBlocksTranslationUnlessItEndsWithFfff)
{
    const std::vector<u8> with_05 = {0x82, 0xA0, 0x05, 0x82, 0xA2};
    const std::vector<u8> with_lf_and_10 = {0x82, 0xA0, 0x0A, 0x10, 0x82, 0xA2};
    // The sources include the control bytes, so each lookup would match. What differs between the
    // calls is the control byte and how the guest string ends.
    load(entry(with_05, "Hi", "ffff") + entry(with_lf_and_10, "Ho"));
    call_with(cat(with_05, {0}));
    EXPECT_EQ(cpu_.gpr[kA1], kText) << "00-ended with 0x05, whatever the entry's term";
    call_with(cat(with_05, {0xFF, 0xFF}));
    EXPECT_EQ(cpu_.gpr[kA1], kCopyAt);
    call_with(cat(with_lf_and_10, {0}));
    EXPECT_EQ(cpu_.gpr[kA1], kCopyAt) << "0A and 10 are no obstacle";
}

// The switch is read once per process: the case runs in a fresh process of its own.
TEST_F(TextXlateGuest, AllowNulLetsAControlByteThrough)
{
    // The threadsafe style starts the test program afresh for the child instead of just forking,
    // so a switch value already read by an earlier test in this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(allow_nul_case(), ::testing::ExitedWithCode(0), "");
}

// ---- Character mapping ----

TEST_F(TextXlateGuest, TranslationsAreWrittenLeadByteFirst)
{
    // In the last case the literal is split before the final A, because a hexadecimal escape takes
    // in all hex digits that follow it and would swallow the letter. Its four-byte sequence gives
    // four spaces, one per byte, so nine codes come out in all.
    struct Case {
        std::string text;
        std::string copy;
    } cases[] = {
        {"Hi!", "826782898149"},
        {"Az09", "8260829a824f8258"},
        {"\\\"$%&'()*+,-./:;<=>?@[]_", "816881908193819581668169816a8196817b8143817c8144815e"
                                      "8146814781838181818481488197816d816e815f"},
        {" #\\\\^`{}~", "81408140814081408140814081408140"},
        // Full-width forms fold to ASCII (U+FF5E to "~", a full-width space); other code points,
        // U+3000 and the four bytes of a four-byte sequence (no lead this decoder knows) become
        // full-width spaces.
        {"\xEF\xBC\xA1\xEF\xBD\x9E\xE3\x80\x80\xC3\xA9\xF0\x9F\x98\x80" "A",
         "826081408140814081408140814081408260"},
    };
    std::string toml;
    std::vector<std::vector<u8>> sources;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The second byte changes with the index (A0, A2, A4 and so on), which gives each case a
        // source of its own while it remains two readable kana.
        sources.push_back({0x82, static_cast<u8>(0xA0 + 2 * i), 0x82, 0xA2});
        toml += entry(sources.back(), cases[i].text);
    }
    // The fourth case's text is written in TOML escapes; the brackets case too.
    load(toml);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].copy);
        cpu_.gpr[kSp] = kSp0;
        call_with(cat(sources[i], {0}));
        ASSERT_EQ(cpu_.gpr[kA1], kCopyAt);
        // Two digits make one byte, and one more byte is read for the terminator: the 12 digits of
        // the first case mean 7 bytes.
        EXPECT_EQ(hex(ram_at(kCopyAt, cases[i].copy.size() / 2 + 1)), cases[i].copy + "00");
    }
}

TEST_F(TextXlateGuest, LittleEndianSwitchWritesTheLowByteFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(little_endian_case(), ::testing::ExitedWithCode(0), "");
}

// ---- Fixed-address passes ----

constexpr u32 kLabel = 0x80060000u;

// Addresses are written in decimal, which TOML takes as a plain integer. The width is in bytes and
// may be larger than the source, which covers just the start of the label.
std::string glyph_label(u32 addr, u32 width, const std::vector<u8> &src, const std::string &en)
{
    return "[[glyph_label]]\naddr = " + std::to_string(addr) + "\nwidth = " + std::to_string(width) + "\nsrc_hex = \"" +
           hex(src) + "\"\nen = \"" + en + "\"\n";
}

TEST_F(TextXlateGuest, GlyphLabelsAreWrittenLowByteFirstWithinTheirEvenWidth)
{
    put_ram(kLabel, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x77, 0x55});
    put_ram(kLabel + 16, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x55});
    // Width 7 is rounded down to 6, room for exactly three codes, so 77 survives. In the second
    // label \"Hi\" uses 4 of 8 bytes and the rest is filled with two full-width spaces, 40 81 40
    // 81.
    load(glyph_label(kLabel, 7, kTwoKana, "Hi!") + glyph_label(kLabel + 16, 8, kTwoKana, "Hi"));
    text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(hex(ram_at(kLabel, 8)), "6782898249817755") << "the seventh byte is left as it was";
    EXPECT_EQ(hex(ram_at(kLabel + 16, 9)), "678289824081408155");
    ASSERT_EQ(s_text_blesses.size(), 2u);
    // Text blesses carry the physical address, with the segment bits removed, and come once per
    // label for its whole range. The kernel notes are per byte: 6 + 8 = 14.
    EXPECT_EQ(s_text_blesses[0].first, kLabel & 0x1FFFFFFFu);
    EXPECT_EQ(hex(s_text_blesses[0].second), "678289824981");
    EXPECT_EQ(s_text_blesses[1].first, (kLabel + 16) & 0x1FFFFFFFu);
    EXPECT_EQ(hex(s_text_blesses[1].second), "6782898240814081");
    EXPECT_EQ(s_kernel_notes.size(), 14u);
    EXPECT_EQ(stats()["glyph_patched"], 2);
    EXPECT_EQ(stats()["glyph_pending"], 0);
}

TEST_F(TextXlateGuest, GlyphLabelsWaitForTheirSourceBytesAndTheEvery512thCall)
{
    load(glyph_label(kLabel, 4, kTwoKana, "Hi"));
    text_xlate_on_dispatch(&cpu_, 0x80050000u); // call 0: the pass runs, the bytes are not there
    EXPECT_EQ(stats()["glyph_pending"], 1);
    put_ram(kLabel, kTwoKana);
    // The first call was number 0, so this loop makes calls 1 to 511. The source bytes are in
    // place throughout, and the label still has to wait for call 512.
    for (int call = 1; call < 512; ++call) text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(ram_at(kLabel, 4), kTwoKana) << "no pass between the multiples of 512";
    text_xlate_on_dispatch(&cpu_, 0x80050000u); // previous count 512
    EXPECT_EQ(hex(ram_at(kLabel, 4)), "67828982");
    EXPECT_EQ(stats()["glyph_pending"], 0);
}

// Having ram_addr is what makes this entry a message patched in place, besides being one for the
// argument hook.
std::string message(u32 addr, const std::vector<u8> &src, const std::string &en, const char *term)
{
    return "[[entry]]\nsrc_hex = \"" + hex(src) + "\"\nen = \"" + en + "\"\nterm = \"" + term +
           "\"\nram_addr = " + std::to_string(addr) + "\n";
}

TEST_F(TextXlateGuest, InPlaceMessagesAreCutToTheirSourceAndTerminated)
{
    const u32 at = 0x80070000u;
    // The five-byte source has an odd length, so two-byte codes can fill only 4 bytes of it. The
    // 99 bytes after each string show how far the writes reach.
    const std::vector<u8> five = {0x82, 0xA0, 0x82, 0xA2, 0x41};
    put_ram(at, cat(kTwoKana, {0x99, 0x99}));
    put_ram(at + 32, cat(five, {0x99, 0x99, 0x99}));
    put_ram(at + 64, cat(five, {0x99, 0x99, 0x99}));
    put_ram(at + 96, cat(five, {0x99, 0x99, 0x99}));
    // \"Hello\" needs 10 bytes and is cut to \"He\" in 4. In the second message A and the line
    // feed fill 4 bytes, so B is dropped. The last record expects 42 where RAM holds 41, and so it
    // must wait.
    load(message(at, kTwoKana, "Hello", "nul") + message(at + 32, five, "A\\nB", "ffff") +
         message(at + 64, five, "H", "none") + message(at + 96, {0x82, 0xA0, 0x82, 0xA2, 0x42}, "Hi", "nul"));
    text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(hex(ram_at(at, 6)), "678285820099") << "cut at a character boundary, then 00";
    EXPECT_EQ(hex(ram_at(at + 32, 8)), "6082feffffff9999") << "line feed FE FF, cut to 4 of 5 bytes, then FF FF";
    EXPECT_EQ(hex(ram_at(at + 64, 6)), "678282a24199") << "kind none: no padding, no terminator";
    EXPECT_EQ(ram_at(at + 96, 5), five) << "source bytes differ: pending";
    ASSERT_EQ(s_text_blesses.size(), 3u);
    EXPECT_EQ(s_text_blesses[0].first, at & 0x1FFFFFFFu);
    // The blessed range is two bytes longer than the text even when a single 00 is written: 4 + 2
    // = 6 here, and 2 + 2 = 4 for the message of kind none.
    EXPECT_EQ(s_text_blesses[0].second.size(), 6u) << "written length + 2";
    EXPECT_EQ(s_text_blesses[2].second.size(), 4u);
    EXPECT_EQ(stats()["msg_inplace_patched"], 3);
    EXPECT_EQ(stats()["msg_inplace_pending"], 1);
}

TEST_F(TextXlateGuest, InPlaceMessagesArePaddedWithFullWidthSpaces)
{
    const u32 at = 0x80070000u;
    const std::vector<u8> six = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};
    put_ram(at, cat(six, {0x99, 0x99}));
    // H takes 2 of the 6 source bytes, two spaces stored as 40 81 fill the other 4, and the 00
    // goes just past the source.
    load(message(at, six, "H", "nul"));
    text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(hex(ram_at(at, 8)), "67824081408100" "99");
}

TEST_F(TextXlateGuest, SeparatorsHoldingAFullWidthSpaceBecomeFfff)
{
    const u32 at = 0x80080000u;
    // 40 81 is the full-width space 81 40 stored low byte first. The second record holds 40 82,
    // which differs in one byte and must stay pending.
    put_ram(at, {0x40, 0x81});
    put_ram(at + 8, {0x40, 0x82});
    load("[[msg_sep]]\naddr = " + std::to_string(at) + "\n[[msg_sep]]\naddr = " + std::to_string(at + 8) + "\n");
    text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(hex(ram_at(at, 2)), "ffff");
    EXPECT_EQ(hex(ram_at(at + 8, 2)), "4082");
    ASSERT_EQ(s_text_blesses.size(), 1u);
    EXPECT_EQ(s_text_blesses[0], std::make_pair(at & 0x1FFFFFFFu, std::vector<u8>{0xFF, 0xFF}));
    EXPECT_EQ(text_xlate::tables_snapshot().msg_sep_pending, 1);
}

TEST_F(TextXlateGuest, FixedAddressRecordsOutsideRamAreNeverWritten)
{
    const u32 edge = 0x007FFFFFu; // its next byte has bit 23 set
    // 40 is the first byte of a separator's full-width space, so the record looks right up to the
    // end of RAM. The byte after it would be at 0x00800000, which must not be read or written as
    // RAM.
    put_ram(edge, {0x40});
    load("[[msg_sep]]\naddr = " + std::to_string(edge) + "\n" + glyph_label(0x1F800000u, 4, kTwoKana, "Hi"));
    text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_TRUE(s_kernel_notes.empty());
    EXPECT_EQ(stats()["glyph_pending"], 1);
}

// ---- VRAM patches ----

std::string vram_patch(int x, int y, u16 src, u16 repl)
{
    // Repeats one pixel 256 times for the 16 by 16 block, low byte first: 0x1234 becomes 3412 in
    // the hex text.
    auto pixels = [](u16 p) {
        std::string one = hex({static_cast<u8>(p & 0xFF), static_cast<u8>(p >> 8)}), all;
        for (int i = 0; i < 256; ++i) all += one;
        return all;
    };
    return "[[vram_patch]]\nx = " + std::to_string(x) + "\ny = " + std::to_string(y) + "\nw = 16\nh = 16\nsrc_hex = \"" +
           pixels(src) + "\"\nen_hex = \"" + pixels(repl) + "\"\n";
}

void fill_vram(int x, int y, int w, int h, u16 pixel)
{
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) s_vram[row][col] = pixel;
}

TEST_F(TextXlateGuest, AnUploadAppliesTheMatchingPatchesWhollyInsideIt)
{
    fill_vram(512, 0, 128, 64, 0x1234);
    s_vram[8 + 15][600 + 15] = 0x4321; // spoils the third patch
    load(vram_patch(520, 8, 0x1234, 0x7FFF) + vram_patch(570, 8, 0x1234, 0x7C00) + vram_patch(540, 8, 0x1234, 0x03E0) +
         vram_patch(600, 8, 0x1234, 0x001F));
    // The rectangle covers columns 512 to 575. The patches at 520 and 540 end at 535 and 555 and
    // fit, the one at 570 sticks out, and the one at 600 lies outside.
    EXPECT_EQ(text_xlate_vram_upload(512, 0, 64, 64), 2);
    EXPECT_EQ(s_vram[8][520], 0x7FFF);
    EXPECT_EQ(s_vram[23][535], 0x7FFF);
    EXPECT_EQ(s_vram[24][535], 0x1234);
    EXPECT_EQ(s_vram[8][570], 0x1234) << "570 + 16 reaches past 576";
    EXPECT_EQ(s_vram[8][540], 0x03E0);

    // Now columns go up to 639, so 570 fits and is applied. The patch at 600 fits as well, but its
    // last pixel was set to 0x4321 above and no longer equals the source.
    EXPECT_EQ(text_xlate_vram_upload(512, 0, 128, 64), 1) << "the earlier two no longer hold their source";
    EXPECT_EQ(s_vram[8][570], 0x7C00);
    EXPECT_EQ(s_vram[8][600], 0x1234) << "a patch whose pixels differ is skipped";
    EXPECT_EQ(stats()["vram_applied"], 3);
}

TEST_F(TextXlateGuest, VpatchAppliesEveryPatchWhateverTheRectangle)
{
    fill_vram(0, 0, 64, 64, 0x1111);
    load(vram_patch(16, 16, 0x1111, 0x2222));
    // Asking for this report is itself what applies the patches; no upload call is made in this
    // test.
    const nlohmann::json out = nlohmann::json::parse(report("vpatch"));
    EXPECT_EQ(out["applied_now"], 1);
    EXPECT_EQ(out["patches"], nlohmann::json::parse(R"([{"x":16,"y":16,"w":16,"h":16,"applied":1}])"));
    EXPECT_EQ(s_vram[16][16], 0x2222);
}

// ---- Capture ----

TEST_F(TextXlateGuest, CaptureNeedsAPrecedingTerminatorAndJapaneseText)
{
    load("", true);
    // The texts all differ, since a repeated string would raise the count of its record and not
    // the number of distinct ones. Of the five-character texts, one has 2 kana and 2 kanji, 4 of
    // 5, and the other 2 kana and 1 kanji, 3 of 5. Four kana bytes are under half of 9 and exactly
    // half of 8.
    struct Case {
        const char *why;
        std::vector<u8> before; // the bytes just before the string
        std::vector<u8> text;
        bool captured;
    } cases[] = {
        {"after 00", {0x00}, kTwoKana, true},
        {"after FF FF", {0xFF, 0xFF}, {0x83, 0x41, 0x83, 0x43}, true},
        {"after one FF", {0x41, 0xFF}, {0x82, 0xA4, 0x82, 0xA6}, false},
        {"mid-string", {0x41}, {0x82, 0xA8, 0x82, 0xA9}, false},
        {"one kana", {0x00}, {0x82, 0xA0, 0x88, 0x9F}, false},
        {"kanji and kana, 4/5 Japanese", {0x00}, {0x82, 0xAA, 0x82, 0xAB, 0x88, 0x9F, 0x88, 0xA0, 0x84, 0x40}, true},
        {"under 4/5 Japanese", {0x00}, {0x82, 0xAC, 0x82, 0xAD, 0x84, 0x40, 0x84, 0x41, 0x88, 0x9F}, false},
        {"Japanese bytes under half", {0x00}, {0x82, 0xAE, 0x82, 0xAF, 'a', 'b', 'c', 'd', 'e'}, false},
        {"Japanese bytes exactly half", {0x00}, {0x82, 0xB0, 0x82, 0xB1, 'a', 'b', 'c', 'd'}, true},
        {"only 82 4F and above is kana", {0x00}, {0x82, 0x4F, 0x82, 0x4E, 0x82, 0x40}, false},
    };
    std::size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Places the lead-in so that it ends right before kText, where the hook looks for the end
        // of a preceding string.
        put_ram(kText - static_cast<u32>(c.before.size()), c.before);
        call_with(cat(c.text, {0}));
        expected += c.captured;
        EXPECT_EQ(stats()["distinct_captured"], expected);
    }
    // At the start of RAM the address before is outside it.
    put_ram(0x00000000u, cat({0x82, 0xB2, 0x82, 0xB3}, {0}));
    // a0 is still 0 from SetUp, so both argument registers name this string. It must add one
    // distinct record, not two.
    cpu_.gpr[kA1] = 0;
    text_xlate_on_dispatch(&cpu_, 0x80050000u);
    EXPECT_EQ(stats()["distinct_captured"], expected + 1);
}

TEST_F(TextXlateGuest, KnownStringsAreCountedWithTheirLatestCall)
{
    load(entry(kTwoKana, "Hi"), true);
    // With a stack pointer of 0 no copy can be made, but the string still has an entry, so the
    // record is marked xl all the same.
    cpu_.gpr[kSp] = 0; // no redirect: keeps a1 on the guest string
    call_with(cat(kTwoKana, {0}), 0x80050000u);
    cpu_.gpr[kRa] = 0x80099990u;
    put_ram(kText + 64, cat(kTwoKana, {0}));
    cpu_.gpr[kA0] = kText + 64;
    // The second call passes the same bytes from another address and in the other register.
    // Records go by content, so this raises the count to 2 and replaces address, pc and ra.
    cpu_.gpr[kA1] = 0;
    text_xlate_on_dispatch(&cpu_, 0x80051111u);
    const nlohmann::json all = nlohmann::json::parse(report("all"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["count"], 2);
    EXPECT_EQ(all[0]["addr"], "80040040");
    EXPECT_EQ(all[0]["pc"], "80051111");
    EXPECT_EQ(all[0]["ra"], "80099990");
    EXPECT_EQ(all[0]["xl"], true);
}

TEST_F(TextXlateGuest, TheInventoryStopsGrowingAt60000Records)
{
    load("", true);
    // Distinct strings of two kana and two kanji each: 83 40+i 83 41 88 9F+j ...
    u32 made = 0;
    // Each value of a gives 189 * 63 = 11907 strings, so 60001 of them need six values, 9F down to
    // 9A. That is one more than the inventory takes.
    for (u32 a = 0x9F; a >= 0x88 && made < 60001; --a)
        for (u32 b = 0x40; b <= 0xFC && made < 60001; ++b)
            for (u32 c = 0x40; c <= 0x7E && made < 60001; ++c, ++made)
                call_with({0x83, 0x40, 0x83, 0x41, static_cast<u8>(a), static_cast<u8>(b), static_cast<u8>(a),
                           static_cast<u8>(c), 0});
    EXPECT_EQ(stats()["distinct_captured"], 60000);
    // The first string is still counted.
    call_with({0x83, 0x40, 0x83, 0x41, 0x9F, 0x40, 0x9F, 0x40, 0});
    // 60000 records of well over 100 characters do not fit the default 1 MiB, so 16 MiB are given;
    // otherwise the list would be cut and the size check fail.
    const nlohmann::json all = nlohmann::json::parse(report("all", 1 << 24));
    ASSERT_EQ(all.size(), 60000u);
    bool seen_twice = false;
    for (const nlohmann::json &rec : all) seen_twice |= rec["count"] == 2;
    EXPECT_TRUE(seen_twice);
}

// ---- Report ----

TEST_F(TextXlateGuest, StatsListItsMembersInOrder)
{
    // Fills the first label's source so it is patched on the one call below. The second label and
    // the message find zeros and stay pending, and no upload happens, so vram_applied is 0.
    put_ram(kLabel, kTwoKana);
    load(entry(kTwoKana, "Hi") + glyph_label(kLabel, 4, kTwoKana, "Hi") + glyph_label(kLabel + 8, 4, kTwoKana, "Ho") +
             message(0x80070000u, kTwoKana, "Hi", "nul") + vram_patch(0, 0, 1, 2),
         true);
    call_with(cat(kTwoKana, {0}));
    // Compared as text and not as parsed JSON, because parsing would lose the order of the
    // members.
    EXPECT_EQ(report(nullptr),
              "{\"lang\":\"en\",\"apply\":true,\"capture\":true,\"table_entries\":1,\"distinct_captured\":1,"
              "\"calls\":1,\"hits\":1,\"glyph_labels\":2,\"glyph_patched\":1,\"glyph_pending\":1,"
              "\"vram_patches\":1,\"vram_applied\":0,\"msg_inplace\":1,\"msg_inplace_patched\":0,"
              "\"msg_inplace_pending\":1}");
    EXPECT_EQ(report("stats"), report(nullptr));
}

TEST_F(TextXlateGuest, CapturedStringsAreReportedInTheirForm)
{
    const std::vector<u8> other = {0x82, 0xA4, 0x82, 0xA6};
    load(entry(kTwoKana, "Hi"), true);
    cpu_.gpr[kSp] = 0;
    call_with(cat(kTwoKana, {0}), 0x80050000u);
    put_ram(kText + 32, cat(other, {0xFF, 0xFF}));
    cpu_.gpr[kA1] = kText + 32;
    text_xlate_on_dispatch(&cpu_, 0x80050010u);

    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "[{\"hash\":\"%016llx\",\"addr\":\"80040020\",\"pc\":\"80050010\",\"ra\":\"80012344\",\"len\":4,"
                  "\"count\":1,\"term\":\"ffff\",\"xl\":false,\"hex\":\"82a482a6\"}]",
                  static_cast<unsigned long long>(text_xlate::source_hash(other.data(), other.size())));
    EXPECT_EQ(report("todo"), expected);
    EXPECT_EQ(nlohmann::json::parse(report("anything")).size(), 2u);
}

TEST_F(TextXlateGuest, LongStringsKeepTheirFirst96Bytes)
{
    load("", true);
    std::vector<u8> text;
    // 100 kana make 200 bytes. len must report all of them, while hex stops after 96 bytes, which
    // are 48 whole characters.
    for (int i = 0; i < 100; ++i) text.insert(text.end(), {0x82, static_cast<u8>(0xA0 + (i % 80))});
    call_with(cat(text, {0}));
    const nlohmann::json all = nlohmann::json::parse(report("all"));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["len"], 200);
    EXPECT_EQ(all[0]["hex"], hex(std::vector<u8>(text.begin(), text.begin() + 96)));
}

TEST_F(TextXlateGuest, GlyphReportAndReload)
{
    load("");
    EXPECT_EQ(report("glyph"), "[]");
    // The quotes pass through two escapings: TOML turns \\\" into a plain quote, and the report
    // escapes it again for JSON.
    load(entry(kTwoKana, "Hi") + entry({0x82, 0xA4, 0x82, 0xA6}, "Ho") + glyph_label(kLabel, 4, kTwoKana, "Say \\\"hi\\\""));
    EXPECT_EQ(report("glyph"), "[{\"addr\":\"80060000\",\"width\":4,\"patched\":false,\"en\":\"Say \\\"hi\\\"\"}]");
    std::ofstream(root_ / "translations" / "u.toml") << entry({0x82, 0xA8, 0x82, 0xA9}, "Yo");
    ::testing::internal::CaptureStderr();
    // Reload reads the directory again: two entries from t.toml and one from the new u.toml make
    // 3. The glyph label is not counted among them.
    EXPECT_EQ(report("reload"), "{\"reloaded\":true,\"entries\":3}");
    ::testing::internal::GetCapturedStderr();
}

TEST_F(TextXlateGuest, NoBufferMeansNothingWritten)
{
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", out, 0), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", out, -1), 0);
    EXPECT_EQ(out[0], 'x');
}

TEST_F(TextXlateGuest, EveryCutOfTheListsIsValidJson)
{
    // The 300-letter label makes one long item next to a short one, so the cut falls both inside
    // an item and between items as the size grows.
    load(glyph_label(kLabel, 4, kTwoKana, std::string(300, 'g')) + glyph_label(kLabel + 8, 4, kTwoKana, "b") +
             vram_patch(0, 0, 1, 2) + vram_patch(16, 0, 1, 2) + vram_patch(32, 0, 1, 2),
         true);
    for (u32 i = 0; i < 40; ++i) {
        // Each text has 4 + 150 + 2 + 160 = 316 bytes, of which 166 are Japanese. The kanji tail
        // lifts it over the half that capture asks for, and the second byte keeps the 40 texts
        // distinct.
        std::vector<u8> text = {0x83, static_cast<u8>(0x40 + i), 0x83, 0x41};
        text.insert(text.end(), 150, 'a' + static_cast<u8>(i % 26));
        text.insert(text.end(), {0x88, 0x9F});
        std::vector<u8> kanji(160, 0x88);
        for (std::size_t k = 1; k < kanji.size(); k += 2) kanji[k] = 0x9F;
        call_with(cat(cat(text, kanji), {0}));
    }
    ASSERT_EQ(stats()["distinct_captured"], 40);
    for (const char *sub : {"all", "glyph", "vpatch"}) {
        // Starts at 3, room for an empty list and its terminating zero. Each size up to 700 is
        // tried, then steps of 37 keep the run short.
        for (int size = 3; size < 9000; size += (size < 700 ? 1 : 37)) {
            SCOPED_TRACE(std::string(sub) + " " + std::to_string(size));
            const std::string out = report(sub, size);
            ASSERT_LT(out.size(), static_cast<std::size_t>(size));
            if (std::string(sub) == "vpatch" && out.empty()) continue; // no room for the object's head
            ASSERT_TRUE(nlohmann::json::accept(out)) << out;
        }
    }
    // Strings: no record starts with fewer than 512 bytes left.
    // Strings: no record starts with fewer than 512 bytes left, and the list goes on while 512 are.
    const std::string out = report("all", 2000);
    // A record here is 322 characters plus a comma. The fifth begins with its comma at 1292,
    // leaving 708; after it the text stands at 1615, leaving 385, too few for a sixth.
    const std::size_t last = out.rfind("{\"hash\"");
    ASSERT_NE(last, std::string::npos);
    // Counts from the comma before the last record. A first record would stand at index 1, right
    // after the bracket, with no comma to step back over.
    EXPECT_GE(2000 - (last > 1 ? last - 1 : last), 512u);
    EXPECT_LT(2000 - (out.size() - 1), 512u);
    EXPECT_LT(nlohmann::json::parse(out).size(), 40u);
}

} // namespace
