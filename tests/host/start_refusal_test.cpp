#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/crash_trace.h"
#include "host/run_modes.h"
#include "host/start_messages.h"
#include "host/start_refusal.h"

namespace {

class StartRefusal : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_start_refusal_reset();
        g_headless = 1; // never a message box from a test
        s_start_interactive = 0;
    }
    void TearDown() override
    {
        psx_start_refusal_reset();
        g_headless = 0;
    }
};

std::string refusal_json(size_t size = 4096)
{
    std::vector<char> buf(size + 1, '#');
    const size_t n = psx_start_refusal_json(buf.data(), size);
    return std::string(buf.data(), n);
}

std::string launcher_json()
{
    char buf[2048];
    const size_t n = psx_start_launcher_status_json(buf, sizeof buf);
    return std::string(buf, n);
}

std::string without_folders(const std::string &text, size_t cap = 512)
{
    std::vector<char> buf(cap + 8, '#');
    psx_start_refusal_without_folders(buf.data(), cap, text.c_str());
    return std::string(buf.data());
}

// ---- the record ------------------------------------------------------------------------------

TEST_F(StartRefusal, FirstRefusalWinsUntilReset)
{
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    psx_start_refusal_set("", "Title", "ignored: no kind");
    psx_start_refusal_set(nullptr, "Title", "ignored: no kind");
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);

    psx_start_refusal_set("no_disc", "No disc selected", "Choose a disc.");
    psx_start_refusal_set("wrong_disc", "Disc verification failed", "second");
    EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
    EXPECT_EQ(refusal_json(), R"({"kind": "no_disc", "title": "No disc selected", "message": "Choose a disc."})");

    psx_start_refusal_reset();
    EXPECT_EQ(psx_start_refusal_kind(), nullptr);
    EXPECT_EQ(refusal_json(), "null");
    psx_start_refusal_set("wrong_disc", "Disc verification failed", nullptr);
    EXPECT_EQ(refusal_json(), R"({"kind": "wrong_disc", "title": "Disc verification failed", "message": ""})");
}

TEST_F(StartRefusal, FieldsAreCutToTheirCapacityAndLoseFolders)
{
    const std::string long_kind(60, 'k');
    const std::string long_title(200, 't');
    psx_start_refusal_set(long_kind.c_str(), long_title.c_str(), "Could not read /home/me/games/disc.cue\nTry again.");
    EXPECT_EQ(std::string(psx_start_refusal_kind()), std::string(47, 'k'));
    const nlohmann::json j = nlohmann::json::parse(refusal_json());
    EXPECT_EQ(j["title"], std::string(95, 't'));
    EXPECT_EQ(j["message"], "Could not read disc.cue\nTry again.");
}

TEST_F(StartRefusal, LauncherRows)
{
    EXPECT_EQ(launcher_json(), "null");
    psx_start_note_launcher("bios", "BIOS ok: /srv/bios/scph1001.bin");
    psx_start_note_launcher("BIOS", "ignored: rows match exactly");
    psx_start_note_launcher("cpu", "ignored");
    psx_start_note_launcher(nullptr, "ignored");
    EXPECT_EQ(launcher_json(), R"({"bios": "BIOS ok: scph1001.bin", "disc": ""})");
    psx_start_note_launcher("disc", "No disc");
    psx_start_note_launcher("bios", nullptr);
    EXPECT_EQ(launcher_json(), R"({"bios": "", "disc": "No disc"})");
    psx_start_refusal_reset();
    EXPECT_EQ(launcher_json(), "null");
}

// ---- refuse_start and launcher_warning -------------------------------------------------------

TEST_F(StartRefusal, RefuseStartReportsAndReturnsOne)
{
    psx_crash_trace_set_exit_origin("not_yet");
    ::testing::internal::CaptureStderr();
    const int status = refuse_start("no_disc", "No disc selected", "Choose a disc first.", s_player_message_seq);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "quillfern: start refused (no_disc)\n");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "start_refused");
    EXPECT_EQ(refusal_json(), R"({"kind": "no_disc", "title": "No disc selected", "message": "Choose a disc first."})");
}

TEST_F(StartRefusal, RefusalAfterAWarningRecordsTheWarning)
{
    const int seq = s_player_message_seq;
    ::testing::internal::CaptureStderr();
    launcher_warning("Already running", "Another program of this game is running from this folder.");
    const int status = refuse_start("already_running", "Own title", "Own message", seq);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(s_player_message_seq, seq + 1);
    EXPECT_EQ(s_player_message_title, "Already running");
    EXPECT_EQ(err, "Already running: Another program of this game is running from this folder.\n"
                   "quillfern: start refused (already_running)\n");
    EXPECT_EQ(refusal_json(), R"({"kind": "already_running", "title": "Already running", )"
                              R"("message": "Another program of this game is running from this folder."})");
}

// ---- the folder remover ----------------------------------------------------------------------

TEST_F(StartRefusal, FolderRemoverCases)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"Cannot open /a/b/c.bin for reading\nCheck the disc.", "Cannot open c.bin for reading\nCheck the disc."},
        {"C:\\x\\y.bin rest", "y.bin rest"},
        {"word:/x/y", "word:/x/y"},   // a word before the colon is no drive letter
        {"1C:\\x\\y", "1C:\\x\\y"},   // nor a letter glued to a digit
        {"(C:/x/y.iso)", "(y.iso)"},  // a letter after punctuation is
        {"/only", "/only"},           // one slash in the line: no path
        {"see /a/b", "see b"},
        {"open \\\\server\\share\\f.iso now", "open f.iso now"},
        {"net \\\\\\a\\b", "net b"}, // a run of three backslashes starts at its first
        {"path=/a/b/c", "path=c"},
        {"x\t/a/b", "x\tb"},
        {"'/a/b' and \"/c/d\"", "'d\""},        // the first path reaches to the last separator
        {"/ a/b", "/ a/b"},                     // a slash before a space starts nothing
        {"//a/b", "//a/b"},                     // nor one before a second slash
        {"a/b/c", "a/b/c"},                     // a slash inside a word starts nothing
        {"one /x/a\ntwo /y/b\n", "one a\ntwo b\n"}, // each line on its own
        {"\n\n/a/b", "\n\nb"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(without_folders(c.text), c.expected) << "text: " << c.text;
    EXPECT_EQ(without_folders(std::string()), "");
    char buf[8] = "xxxxxxx";
    psx_start_refusal_without_folders(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "");
}

TEST_F(StartRefusal, FolderRemoverNeverWritesPastTheCapacity)
{
    const char *texts[] = {"see /a/b", "Cannot open /a/b/c.bin\nCheck the disc.", "C:\\x\\y.bin rest", "plain text"};
    for (const char *text : texts) {
        const size_t len = std::strlen(text);
        for (size_t cap = 0; cap <= len + 2; ++cap) {
            char buf[64];
            std::memset(buf, '#', sizeof buf);
            psx_start_refusal_without_folders(buf, cap, text);
            if (cap == 0) {
                EXPECT_EQ(buf[0], '#') << "a capacity of 0 writes nothing";
                continue;
            }
            const size_t out_len = std::strlen(buf);
            EXPECT_LT(out_len, cap) << text << " cap " << cap;
            EXPECT_EQ(std::string(buf), without_folders(text).substr(0, out_len)) << "a cut keeps the start";
            for (size_t k = cap; k < sizeof buf; ++k) ASSERT_EQ(buf[k], '#') << text << " cap " << cap;
        }
    }
    psx_start_refusal_without_folders(nullptr, 16, "see /a/b");
}

// ---- JSON ------------------------------------------------------------------------------------

TEST_F(StartRefusal, JsonBufferSizes)
{
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(psx_start_refusal_json(buf, 0), 0u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(psx_start_refusal_json(nullptr, 16), 0u);
    EXPECT_EQ(refusal_json(5), "null");
    EXPECT_EQ(refusal_json(4), "");

    psx_start_refusal_set("no_disc", "No disc selected", "x");
    const std::string whole = R"({"kind": "no_disc", "title": "No disc selected", "message": "x"})";
    EXPECT_EQ(refusal_json(), whole);
    EXPECT_EQ(refusal_json(whole.size() + 1), whole) << "an exact fit, NUL included";
    EXPECT_EQ(refusal_json(whole.size()), "null") << "never a truncated object";
    EXPECT_EQ(refusal_json(9), "null");
    EXPECT_EQ(refusal_json(4), "");
    EXPECT_EQ(refusal_json(1), "");
    for (size_t size = 1; size <= whole.size(); ++size) {
        const std::string s = refusal_json(size);
        EXPECT_TRUE(s == "null" || s.empty()) << size;
    }
}

TEST_F(StartRefusal, JsonStringEscapes)
{
    struct Case {
        std::string title;
        std::string json;
    };
    const Case cases[] = {
        {"\xFF", R"("\u00ff")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},           // two-byte letter passes
        {"\xE2\x82\xAC and \xF0\x9F\x98\x80", "\"\xE2\x82\xAC and \xF0\x9F\x98\x80\""},
        {"a\r\nb", R"("a\nb")"},                        // CR vanishes, LF escaped
        {"q\"b\\", R"("q\"b\\")"},
        {"tab\there\x01", R"("tab here ")"},
        {"\x7F", "\"\x7F\""},
        {"\xC1\xBF", R"("\u00c1\u00bf")"},             // overlong lead
        {"\xE0\x80\xAF", R"("\u00e0\u0080\u00af")"},    // overlong three-byte form
        {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},    // a surrogate
        {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"}, // beyond U+10FFFF
        {"\xC3", R"("\u00c3")"},                         // cut short
        {"\xE2\x82", R"("\u00e2\u0082")"},
    };
    for (const Case &c : cases) {
        psx_start_refusal_reset();
        psx_start_refusal_set("k", c.title.c_str(), "");
        EXPECT_EQ(refusal_json(), R"({"kind": "k", "title": )" + c.json + R"(, "message": ""})") << c.json;
    }
}

// Any bytes in the texts give valid JSON (or "null"), however small the buffer.
TEST_F(StartRefusal, JsonOfRandomTextsIsAlwaysValid)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::string title(rng() % 120, '\0');
        std::string message(rng() % 1200, '\0');
        for (char &c : title) c = static_cast<char>(1 + rng() % 255);
        for (char &c : message) c = static_cast<char>(1 + rng() % 255);
        psx_start_refusal_reset();
        psx_start_refusal_set("kind", title.c_str(), message.c_str());
        const size_t size = 5 + rng() % 3000;
        const std::string out = refusal_json(size);
        ASSERT_LT(out.size(), size);
        ASSERT_TRUE(nlohmann::json::accept(out)) << out;
    }
}

} // namespace
